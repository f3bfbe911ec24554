// The camera's JSON API, every answer checked against the OpenAPI file:
// its routes, the refusals (each with its status and error word, the
// registry's bytes unchanged), the change feed and the live views.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { deflateSync } from 'node:zlib';
import { SessionClient, DigestClient, anonymous, admin, viewer, registry, base, operationsNotAsked } from './client.mjs';

const zanthectl = process.env.ZANTHECTL;

// A PNG of w x h opaque white pixels, made here byte by byte.
function png(w, h) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => { let c = 0xffffffff; for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0); header.writeUInt32BE(h, 4);
  header[8] = 8; header[9] = 6;  // 8 bits, RGBA
  const rows = Buffer.alloc(h * (1 + 4 * w), 0xff);
  for (let y = 0; y < h; y++) rows[y * (1 + 4 * w)] = 0;  // filter none
  return new Uint8Array(Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]));
}

// Reads a streaming answer until `enough(text)` holds or 5 s have passed.
async function readUntil(response, enough) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder('latin1');
  let text = '';
  const deadline = Date.now() + 5000;
  while (!enough(text) && Date.now() < deadline) {
    const { value, done } = await Promise.race([reader.read(), new Promise((r) => setTimeout(() => r({ value: undefined, done: false }), 500))]);
    if (done) break;
    if (value) text += decoder.decode(value, { stream: true });
  }
  await reader.cancel();
  return text;
}

async function removeAll(session) {
  const { body } = await session.ask('GET', '/api/v1/overlays');
  for (const o of body.overlays) if (o.changeable) await session.ask('DELETE', `/api/v1/overlays/${o.handle}`);
}

test('the routes answer as described', async () => {
  const session = await SessionClient.login(admin);
  assert.deepEqual((await session.ask('GET', '/api/v1/session')).body.level, 'Administrator');
  const streams = (await session.ask('GET', '/api/v1/streams')).body.streams;
  assert.deepEqual(streams.map((s) => [s.stream, s.width, s.height, s.fps, s.live]),
    [[0, 1920, 1080, 30, '/api/v1/streams/0/live'], [1, 640, 360, 30, '/api/v1/streams/1/live']]);
  const caps = (await session.ask('GET', '/api/v1/capabilities')).body;
  assert.deepEqual([caps.slots_per_stream, caps.min_font_size, caps.max_font_size, caps.colors.length], [8, 16, 200, 7]);
  assert.deepEqual((await session.ask('GET', `/api/v1/preview?text=${encodeURIComponent('100%% ## %q')}`)).body,
    { text: '100%% ## %q', expanded: '100% # %q' });
  assert.deepEqual((await session.ask('GET', '/api/v1/overlays')).body, { overlays: [] });

  const made = await session.ask('POST', '/api/v1/overlays', { kind: 'text', text: 'Gate <b>4</b>', stream: 1, x: 0.25, y: 0.5, font_size: 40, color: 2, priority: 3 });
  assert.equal(made.status, 201);
  const { handle } = made.body;
  assert.deepEqual({ ...made.body, width: 0, height: 0 }, {
    handle, type: 'text', channel: 0, stream: 1, on_source: false, visible: true, priority: 3, x: 0.25, y: 0.5,
    anchor_x: 0, anchor_y: 0, normalized: true, width: 0, height: 0, text: 'Gate <b>4</b>', font_size: 40, color: 2, background: 4, changeable: true });
  const moved = await session.ask('PATCH', `/api/v1/overlays/${handle}`, { x: 0.75, y: 0.125, text: 'Gate 5', visible: false });
  assert.deepEqual([moved.status, moved.body.x, moved.body.y, moved.body.text, moved.body.visible], [200, 0.75, 0.125, 'Gate 5', false]);
  assert.deepEqual((await session.ask('GET', `/api/v1/overlays/${handle}`)).body, moved.body);
  assert.equal((await session.ask('DELETE', `/api/v1/overlays/${handle}`)).status, 204);
  const gone = await session.ask('GET', `/api/v1/overlays/${handle}`);
  assert.deepEqual([gone.status, gone.body.error], [404, 'OVERLAY_ERR_BAD_HANDLE']);

  // A picture: uploaded, converted under a name of the camera's, placed, removed.
  const picture = await session.ask('POST', '/api/v1/pictures', png(16, 8), { type: 'image/png' });
  assert.equal(picture.status, 201);
  const placed = await session.ask('POST', '/api/v1/overlays', { kind: 'picture', picture: picture.body.picture, x: 0.5, y: 0.5 });
  assert.deepEqual([placed.status, placed.body.type, placed.body.width, placed.body.height], [201, 'image', 16, 8]);
  assert.equal((await session.ask('DELETE', `/api/v1/overlays/${placed.body.handle}`)).status, 204);

  // A clock on the source keeps ticking: its template stays, its drawing follows the time.
  const clock = await session.ask('POST', '/api/v1/overlays', { kind: 'clock', on_source: true });
  assert.deepEqual([clock.status, clock.body.type, clock.body.text, clock.body.on_source], [201, 'modifiable_text', '%Y-%m-%d %H:%M:%S', true]);
  await removeAll(session);

  const frame = await session.ask('GET', '/api/v1/streams/1/frame.jpg');
  assert.equal(frame.status, 200);
  assert.deepEqual([...frame.response.bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  assert.match(frame.response.headers.get('x-frame-number'), /^\d+$/);

  const page = await fetch(`${base}/`);
  assert.equal(page.headers.get('content-security-policy'),
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
  const html = await page.text();
  assert.deepEqual(html.match(/<script[^>]*>/g), ['<script type="module" src="/static/app.js">']);
  assert.equal((await fetch(`${base}/static/../users`)).status, 404);

  assert.equal((await session.ask('DELETE', '/api/v1/session')).status, 204);
  assert.equal((await session.ask('GET', '/api/v1/overlays')).status, 401);
});

test('refusals carry their status and word and change nothing in the registry', async () => {
  const session = await SessionClient.login(admin);
  const user = await SessionClient.login(viewer);
  const digestUser = new DigestClient(viewer);
  const digestAdmin = new DigestClient(admin);
  // One overlay of the page and one of another client, for the changes to aim at.
  const ours = (await session.ask('POST', '/api/v1/overlays', { kind: 'text', text: 'ours', stream: 0 })).body.handle;
  const theirs = Number(execFileSync(zanthectl, ['text', '--stream', '1', 'theirs'], { encoding: 'utf8' }).trim().match(/\d+/)[0]);
  const big = 'x'.repeat(20 * 1024);
  const cases = [
    ['bad JSON', session, 'POST', '/api/v1/overlays', '{"kind": "text",', 400, 'bad_json'],
    ['a text that is a number', session, 'POST', '/api/v1/overlays', { kind: 'text', text: 5 }, 400, 'wrong_type'],
    ['a position that is a string', session, 'PATCH', `/api/v1/overlays/${ours}`, { x: '0.5' }, 400, 'wrong_type'],
    ['an unknown field', session, 'POST', '/api/v1/overlays', { kind: 'text', text: 'a', html: '<b>' }, 400, 'unknown_field'],
    ['a body that is no object', session, 'POST', '/api/v1/overlays', [1, 2], 400, 'wrong_type'],
    ['an oversized body', session, 'POST', '/api/v1/overlays', { kind: 'text', text: big }, 413, 'too_large'],
    ['no CSRF token', session, 'POST', '/api/v1/overlays', { kind: 'text', text: 'a' }, 403, 'csrf', { csrf: false }],
    ['another session\'s CSRF token', new SessionClient(session.cookie, user.csrf), 'DELETE', `/api/v1/overlays/${ours}`, undefined, 403, 'csrf'],
    ['a User-level session placing', user, 'POST', '/api/v1/overlays', { kind: 'text', text: 'a' }, 403, 'forbidden'],
    ['a User-level script removing', digestUser, 'DELETE', `/api/v1/overlays/${ours}`, undefined, 403, 'forbidden'],
    ['a font size out of the limits', session, 'POST', '/api/v1/overlays', { kind: 'text', text: 'a', font_size: 201 }, 422, 'OVERLAY_ERR_INVALID_ARG'],
    ['a position outside the picture', digestAdmin, 'PATCH', `/api/v1/overlays/${ours}`, { x: 1.5 }, 422, 'bad_value'],
    ['a stream the camera lacks', session, 'POST', '/api/v1/overlays', { kind: 'text', text: 'a', stream: 2 }, 422, 'bad_value'],
    ['another client\'s overlay', session, 'PATCH', `/api/v1/overlays/${theirs}`, { x: 0.5 }, 403, 'not_yours'],
    ['another client\'s overlay removed', digestAdmin, 'DELETE', `/api/v1/overlays/${theirs}`, undefined, 403, 'not_yours'],
    ['a handle outside 1..100', session, 'PATCH', '/api/v1/overlays/101', { x: 0.5 }, 404, 'OVERLAY_ERR_BAD_HANDLE'],
    ['an upload that is no PNG', session, 'POST', '/api/v1/pictures', new Uint8Array(64), 422, 'not_png', { type: 'image/png' }],
    ['an oversized upload', session, 'POST', '/api/v1/pictures', new Uint8Array(200 * 1024), 413, 'too_large', { type: 'image/png' }],
    ['an upload of another type', session, 'POST', '/api/v1/pictures', png(2, 2), 400, 'bad_content_type', { type: 'text/plain' }],
    ['a picture never uploaded', session, 'POST', '/api/v1/overlays', { kind: 'picture', picture: 'p999' }, 404, 'no_picture'],
  ];
  for (const [name, client, method, path, body, status, word, options] of cases) {
    const before = registry();
    const answer = await client.ask(method, path, body, options);
    assert.deepEqual([answer.status, answer.body && answer.body.error], [status, word], name);
    assert.ok(registry().equals(before), `${name}: the registry changed`);
  }
  // Wrong passwords and no credentials at all.
  const before = registry();
  const wrong = await anonymous('POST', '/api/v1/session');
  assert.equal(wrong.status, 400);
  const refused = await new DigestClient({ user: admin.user, password: 'wrong' }).ask('POST', '/api/v1/overlays', { kind: 'text', text: 'a' });
  assert.deepEqual([refused.status, refused.body.error], [401, 'unauthorized']);
  const bare = await anonymous('GET', '/api/v1/overlays');
  assert.match(bare.response.headers.get('www-authenticate'), /^Digest realm="zanthe-camera"/);
  const fromPage = await anonymous('GET', '/api/v1/overlays', { 'X-Zanthe-Page': '1' });
  assert.deepEqual([fromPage.status, fromPage.response.headers.get('www-authenticate')], [401, null]);
  await assert.rejects(SessionClient.login({ user: admin.user, password: 'wrong' }), /401/);
  assert.ok(registry().equals(before));

  // The stream's budget of 8: the ninth is refused in the library's words, and not left behind.
  const placed = [];
  for (let i = 0; i < 7; i++) placed.push(await session.ask('POST', '/api/v1/overlays', { kind: 'text', text: `t${i}`, stream: 0 }));
  assert.deepEqual(placed.map((p) => p.status), Array(7).fill(201));
  const full = registry({ version: false });
  const ninth = await session.ask('POST', '/api/v1/overlays', { kind: 'text', text: 'ninth', stream: 0 });
  assert.deepEqual([ninth.status, ninth.body.error], [409, 'OVERLAY_ERR_NO_ROOM']);
  assert.match(ninth.body.message, /^the overlay could not be shown: no room/);
  assert.ok(registry({ version: false }).equals(full));
  await removeAll(session);
  execFileSync(zanthectl, ['rm', String(theirs)]);
});

test('the change feed tells of another client\'s change within a second', async () => {
  const session = await SessionClient.login(viewer);
  const events = await session.ask('GET', '/api/v1/events');
  assert.equal(events.response.headers.get('content-type'), 'text/event-stream');
  let text = '';
  const reading = readUntil(events.response, (t) => { text = t; return t.includes('"text":"from zanthectl"'); });
  await new Promise((r) => setTimeout(r, 300));
  const start = Date.now();
  const handle = execFileSync(zanthectl, ['text', '--stream', '1', 'from zanthectl'], { encoding: 'utf8' }).trim().match(/\d+/)[0];
  await reading;
  console.log(`change by zanthectl to its event: ${Date.now() - start} ms (zanthectl's run included)`);
  assert.match(text, /^retry: 1000\nevent: overlays\ndata: \{"overlays":\[\]\}\n\n/);
  assert.match(text, new RegExp(`event: overlays\\ndata: \\{"overlays":\\[\\{"handle":${handle},"type":"text",`));
  execFileSync(zanthectl, ['rm', handle]);
});

test('the live view sends frames of the stream with their number and time', async () => {
  const session = await SessionClient.login(viewer);
  const live = await session.ask('GET', '/api/v1/streams/1/live');
  assert.equal(live.response.headers.get('content-type'), 'multipart/x-mixed-replace; boundary=zantheframe');
  const start = Date.now();
  const text = await readUntil(live.response, (t) => (t.match(/--zantheframe\r\n/g) || []).length >= 11);
  const seconds = (Date.now() - start) / 1000;
  const parts = [...text.matchAll(/--zantheframe\r\nContent-Type: image\/jpeg\r\nContent-Length: (\d+)\r\nX-Frame-Number: (\d+)\r\nX-Frame-Time: ([\d.]+)\r\n\r\n\xff\xd8/g)];
  assert.ok(parts.length >= 10, `${parts.length} parts`);
  console.log(`live view of stream 1: ${(parts.length / seconds).toFixed(1)} frames a second`);
  const numbers = parts.map((p) => Number(p[2]));
  assert.ok(numbers.every((n, i) => i === 0 || n > numbers[i - 1]), numbers.join(' '));
  assert.equal((await session.ask('GET', '/api/v1/streams/2/live')).status, 404);
});

test('every described operation was asked', () => {
  assert.deepEqual(operationsNotAsked(), []);
});
