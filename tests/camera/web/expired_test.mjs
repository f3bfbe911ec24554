// A session past its lifetime (the camera runs with a short one here) is
// refused, and its changes leave the registry as it was.
import test from 'node:test';
import assert from 'node:assert/strict';
import { SessionClient, admin, registry } from './client.mjs';

test('an expired session changes nothing', async () => {
  const session = await SessionClient.login(admin);
  assert.equal((await session.ask('GET', '/api/v1/overlays')).status, 200);
  await new Promise((r) => setTimeout(r, 2500));
  const before = registry();
  const late = await session.ask('POST', '/api/v1/overlays', { kind: 'text', text: 'late' });
  assert.deepEqual([late.status, late.body.error], [401, 'unauthorized']);
  assert.ok(registry().equals(before));
});
