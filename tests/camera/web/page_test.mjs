// The page in Debian's headless Chromium: log in, see both streams move,
// place a text, drag it to the other corner and see it there in a frame
// decoded from the RTSP stream, a refused change shown with its reason,
// hide and remove it.  The screenshot is kept in ZANTHE_OUTPUT.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { base, admin } from './client.mjs';

const { chromium } = createRequire(`${process.env.ZANTHE_NODE_DIR}/`)('playwright-core');
const rtsp = process.env.ZANTHE_RTSP1.replace('rtsp://', `rtsp://${encodeURIComponent(admin.user)}:${encodeURIComponent(admin.password)}@`);

// Bright pixels of stream 1 (640x360) in the upper left and lower right
// quarters of a frame decoded from RTSP (white text on a black source): of
// the last of a new viewer's first eight frames that shows any (zeros when
// none shows it).  A viewer that gets no picture in time (seen now and then
// in a sanitizer build on a busy machine) is followed by another.
function decodeEight() {
  for (let viewer = 1; ; viewer++) {
    try {
      return execFileSync(process.env.FFMPEG, ['-v', 'error', '-rtsp_transport', 'tcp', '-i', rtsp,
        '-frames:v', '8', '-fps_mode', 'passthrough', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'],
        { timeout: 20000, maxBuffer: 1 << 23 });
    } catch (error) {
      if (error.code !== 'ETIMEDOUT' || viewer === 3) throw error;
    }
  }
}

function corners() {
  const size = 640 * 360;
  const gray = decodeEight();
  assert.equal(gray.length, 8 * size);
  let found = { upperLeft: 0, lowerRight: 0 };
  for (let f = 0; f < 8; f++) {
    const frame = gray.subarray(f * size, (f + 1) * size);
    const count = (x0, y0) => {
      let n = 0;
      for (let y = y0; y < y0 + 180; y++) for (let x = x0; x < x0 + 320; x++) if (frame[y * 640 + x] > 160) n++;
      return n;
    };
    const seen = { upperLeft: count(0, 0), lowerRight: count(320, 180) };
    if (seen.upperLeft + seen.lowerRight > 0) found = seen;
  }
  return found;
}

// A viewer of stream 1 that keeps decoding: each frame's arrival time and
// its bright pixels in the two corners, for the figure of a drop's delay.
function watchStream() {
  const size = 640 * 360;
  const viewer = spawn(process.env.FFMPEG, ['-v', 'error', '-fflags', 'nobuffer', '-flags', 'low_delay', '-rtsp_transport', 'tcp', '-i', rtsp,
    '-fps_mode', 'passthrough', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const frames = [];
  let pending = Buffer.alloc(0);
  viewer.stdout.on('data', (data) => {
    pending = Buffer.concat([pending, data]);
    while (pending.length >= size) {
      const frame = pending.subarray(0, size);
      pending = pending.subarray(size);
      let lowerRight = 0;
      for (let y = 180; y < 360; y++) for (let x = 320; x < 640; x++) if (frame[y * 640 + x] > 160) lowerRight++;
      frames.push({ at: performance.now(), lowerRight });
    }
  });
  const timer = setTimeout(() => viewer.kill('SIGKILL'), 60000);
  return { frames, stop: () => { clearTimeout(timer); viewer.kill('SIGKILL'); } };
}

// Frames until `wanted` holds for one (at most 5 decodes); the last counts.
function frameWhere(what, wanted) {
  let seen;
  for (let i = 0; i < 5; i++) {
    seen = corners();
    if (wanted(seen)) return seen;
  }
  assert.fail(`no frame showed ${what}: ${JSON.stringify(seen)}`);
}

test('a text placed, dragged, refused, hidden and removed in the page', { timeout: 240000 }, async () => {
  rmSync(path.join(process.env.ZANTHE_OUTPUT, 'web-page-failed.png'), { force: true });
  const profile = mkdtempSync(path.join(tmpdir(), 'zanthe-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM, headless: true, chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    viewport: { width: 1280, height: 1100 },
  });
  const refusedByPolicy = [];
  try {
    const page = context.pages()[0] || await context.newPage();
    page.on('console', (m) => { if (/Content Security Policy/.test(m.text())) refusedByPolicy.push(m.text()); });
    page.setDefaultTimeout(15000);
    await page.goto(base);
    await page.getByLabel('User').fill(admin.user);
    await page.getByLabel('Password').fill(admin.password);
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.getByText(`${admin.user} (Administrator)`).waitFor();

    // Both streams move: frames arrive and their numbers go up.
    for (const stream of [0, 1]) {
      await page.waitForFunction((s) => Number(document.querySelector(`.view.s${s}`).dataset.frames) >= 5, stream);
      const first = await page.locator(`#caption-${stream}`).textContent();
      await page.waitForFunction(([s, text]) => document.querySelector(`#caption-${s}`).textContent !== text, [stream, first]);
      assert.match(await page.locator(`#caption-${stream}`).textContent(), new RegExp(`^Stream ${stream} \\(\\d+x\\d+\\): frame \\d+, [\\d.]+ s$`));
    }
    // A second load with the session: from navigation to the first frame of each stream.
    await page.reload();
    await page.waitForFunction(() => [...document.querySelectorAll('.view')].every((v) => v.dataset.firstFrameMs));
    const firstFrames = await page.$$eval('.view', (views) => views.map((v) => Number(v.dataset.firstFrameMs)));
    console.log(`page load to first live frame: ${firstFrames.map((ms) => `${ms} ms`).join(', ')} (streams 0, 1)`);

    // Place a text on every stream; its words arrive as text, never as markup.
    const words = 'Gate <i>4</i>';
    await page.getByLabel('Words').first().fill(words);
    await page.locator('#preview').getByText(`Drawn as: ${words}`).waitFor();
    await page.getByLabel('Font size').first().fill('64');
    await page.getByRole('button', { name: 'Place' }).click();
    const row = page.locator('#overlays tbody tr', { hasText: words });
    await row.waitFor();
    assert.equal(await page.locator('#overlays i').count(), 0);
    const handle = await row.getAttribute('data-handle');
    assert.equal(await row.locator('td').nth(6).textContent(), words);
    const upperLeft = frameWhere('the text in the upper left', (c) => c.upperLeft > 200 && c.lowerRight === 0);

    // Drag it over stream 0's view into the lower right corner, watched by a
    // viewer that has been decoding for a while.
    const watcher = watchStream();
    const waitUntil = async (test, ms) => {
      for (const end = Date.now() + ms; !test() && Date.now() < end;) await new Promise((r) => setTimeout(r, 20));
    };
    await waitUntil(() => watcher.frames.length >= 60, 15000);
    const view = page.locator('.view.s0');
    const box = view.locator(`.box[data-handle="${handle}"]`);
    const from = await box.boundingBox();
    const area = await view.boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(area.x + area.width * 0.8, area.y + area.height * 0.85, { steps: 8 });
    const answered = page.waitForResponse((r) => r.request().method() === 'PATCH').then(() => performance.now());
    await page.mouse.up();
    const dropped = performance.now();
    const before = watcher.frames.length;
    await waitUntil(() => watcher.frames.slice(before).some((f) => f.lowerRight > 200), 3000);
    watcher.stop();
    const late = watcher.frames.slice(before);
    const shown = late.findIndex((f) => f.lowerRight > 200);
    console.log(`drop to the API's answer: ${((await answered) - dropped).toFixed(0)} ms`);
    console.log(shown < 0 ? `drop: no RTSP frame of ${late.length} showed the new place`
      : `drop to the first RTSP frame showing the new place: ${(late[shown].at - dropped).toFixed(0)} ms, frame ${shown + 1} after the drop`);
    await row.locator('td').nth(3).filter({ hasText: /^0\.[67]\d\d, 0\.[78]\d\d$/ }).waitFor();
    const lowerRight = frameWhere('the text in the lower right', (c) => c.lowerRight > 200 && c.upperLeft === 0);
    console.log(`bright pixels before ${JSON.stringify(upperLeft)}, after ${JSON.stringify(lowerRight)}`);
    await page.screenshot({ path: path.join(process.env.ZANTHE_OUTPUT, 'web-page.png'), fullPage: true });

    // The keyboard moves it too: a step of 0.01 to the right.
    const stepped = await row.locator('td').nth(3).textContent();
    await box.focus();
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(([h, before]) => {
      const cell = document.querySelector(`#overlays tr[data-handle="${h}"] td:nth-child(4)`);
      return cell && cell.textContent !== before;
    }, [handle, stepped]);
    const [x0] = stepped.split(', ').map(Number);
    const [x1] = (await row.locator('td').nth(3).textContent()).split(', ').map(Number);
    assert.equal(Math.round((x1 - x0) * 1000), 10);

    // Every control can be reached and has a name a screen reader says.
    const unnamed = await page.$$eval('input, select, button, textarea', (controls) => controls
      .filter((c) => !c.closest('[hidden]') && !c.disabled)
      .filter((c) => !(c.labels && c.labels.length) && !c.getAttribute('aria-label') && !(c.tagName === 'BUTTON' && c.textContent.trim()))
      .map((c) => c.outerHTML));
    assert.deepEqual(unnamed, []);

    // A change the library refuses is shown beside the control, in its words.
    await row.getByLabel('Font size').fill('500');
    await row.getByRole('button', { name: 'Apply' }).click();
    await row.getByRole('alert').filter({ hasText: 'OVERLAY_ERR_INVALID_ARG' }).waitFor();
    assert.match(await row.getByRole('alert').textContent(),
      /^Not changed: the text could not be changed: invalid argument .* \[OVERLAY_ERR_INVALID_ARG\] – check the values/);

    // Hidden: gone from the stream; removed: gone from the list.
    await page.getByRole('button', { name: `Hide text ${handle}: ${words}` }).click();
    await row.locator('td').nth(5).filter({ hasText: /^no$/ }).waitFor();
    frameWhere('no text', (c) => c.lowerRight === 0 && c.upperLeft === 0);
    await page.getByRole('button', { name: `Remove text ${handle}: ${words}` }).click();
    await row.waitFor({ state: 'detached' });
    await page.locator('#overlays tbody').getByText('No overlay.').waitFor();
    assert.deepEqual(refusedByPolicy, []);
  } catch (error) {
    const page = context.pages()[0];
    if (page) await page.screenshot({ path: path.join(process.env.ZANTHE_OUTPUT, 'web-page-failed.png'), fullPage: true });
    throw error;
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
});
