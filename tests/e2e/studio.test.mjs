// The Studio road of the test build, against the stand-in's course shelf: a course maker picks
// "Use a video I already have" (a three-second H.264 MP4, tests/e2e/fixtures/clip.mp4, made with
// GStreamer's x264enc and mp4mux), the Studio uploads it, has it prepared, asks its status and
// has the steps written; the editor shows the steps beside the video, which plays in the
// program's own engine; Publish saves and publishes; the course is then in Your courses and in
// Courses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { onEnd, until, waitForWindows, x } from './harness.mjs';
import { blue, click, clickUntil, findPixels, nav, shot } from './mainpage.mjs';
import { signedInTestBuild } from './testbuild.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const maker = { id: 'user-ada', email: 'ada@example.com' };
const me = { ...maker, can_create: true, allowance: { unlimited: true, used: 0 } };
const sent = async (standin, method, prefix) =>
  (await standin.requests()).filter((r) => r.method === method && r.target.startsWith(prefix));
// How different two pictures are inside a rectangle of the screen: the share of pixels that changed.
function changed(a, b, [x0, y0, x1, y1]) {
  let n = 0, d = 0;
  for (let py = y0; py < y1; py += 2) {
    for (let px = x0; px < x1; px += 2) {
      const p = a.pixel(px, py), q = b.pixel(px, py);
      n += 1;
      if (Math.abs(p[0] - q[0]) + Math.abs(p[1] - q[1]) + Math.abs(p[2] - q[2]) > 60) d += 1;
    }
  }
  return d / n;
}

test('a course maker turns a video into a published course in the Studio',
  async (t) => {
  const { work, standin, desktop, kavri, main } = await signedInTestBuild(t,
    { name: 'studio', account: maker, rules: [{ method: 'GET', path: '/me', answers: [{ json: me }] }] });
  onEnd(t, () => writeFile(path.join(here, 'screens', 'studio-kavri.log'), kavri.output()));
  const video = path.join(work, 'Rename a layer.mp4');
  await copyFile(path.join(here, 'fixtures', 'clip.mp4'), video);

  // The Studio is the third view for a course maker; its band offers the two ways in.
  const studio = nav(main, 2);
  const band = await clickUntil(desktop, studio.x, studio.y,
    // "New recording", lower in its band than Home's "Open the bar".
    async () => findPixels(await shot(desktop, 'studio-front'), main, [200, 250, 940, 300], blue), 'the Studio');
  const chooser = async () => (await waitForWindows(desktop, kavri.pid, () => true))
    .find((w) => w.shown && !['main', 'spotlight', 'recctl', 'overlay'].includes(w.role));
  await clickUntil(desktop, band.x1 + 120, band.cy, chooser, 'the file chooser');
  await x(desktop, 'xdotool', 'key', 'ctrl+l');
  await sleep(300);
  await x(desktop, 'xdotool', 'type', '--delay', '10', video);
  // The chooser's Open button, at its lower right corner, opens the typed file.
  for (let i = 0; i < 4; i += 1) {
    const w = await chooser();
    if (!w) break;
    await sleep(800);
    await click(desktop, w.x + w.width - 50, w.y + w.height - 29);
    await sleep(1500);
  }
  assert.equal(await chooser(), undefined, 'the file chooser took the video');
  await sleep(3000);
  await shot(desktop, 'studio-after-chooser');

  // Review: "Make it a course" (blue) builds it.
  const make = await until(async () => findPixels(await shot(desktop, 'studio-review'), main, [200, 60, 940, 640], blue),
    { timeoutMs: 30000, intervalMs: 500, what: 'Make it a course' });
  await clickUntil(desktop, make.cx, make.cy, async () => (await sent(standin, 'POST', '/create/write')).length > 0,
    'the build to reach the write stage');

  const upload = (await sent(standin, 'POST', '/storage/v1/object/recordings/'))[0];
  assert.match(upload.target, /^\/storage\/v1\/object\/recordings\/user-ada\/\d+-[0-9a-f]{8}\.mp4$/);
  assert.equal(upload.headers['content-type'], 'video/mp4');
  assert.equal(upload.body_bytes, (await stat(video)).size, 'the whole video');
  const prepare = JSON.parse((await sent(standin, 'POST', '/create/prepare'))[0].body);
  assert.deepEqual(prepare, { path: upload.target.replace('/storage/v1/object/recordings/', ''), mime: 'video/mp4' });
  assert.equal((await sent(standin, 'POST', '/create/status')).length, 1, 'asked once while processing');
  const written = await until(async () => {
    const r = (await standin.requests()).find((q) => q.method === 'POST' && q.target === '/create/write');
    return r;
  });
  assert.ok(JSON.parse(written.body).ticket.startsWith('ticket-'));

  // The editor: the steps beside the video; a click on the video plays it, and the picture moves.
  const editor = await until(async () => {
    const img = await shot(desktop, 'studio-editor');
    return findPixels(img, main, [200, 0, 940, 80], blue) ? img : null;
  }, { timeoutMs: 30000, intervalMs: 500, what: 'the editor with its Publish button' });
  const frame = [main.x + 230, main.y + 120, main.x + 560, main.y + 320];  // the video, left of the steps
  await click(desktop, Math.round((frame[0] + frame[2]) / 2), Math.round((frame[1] + frame[3]) / 2));
  const playing = await until(async () => {
    await sleep(700);
    const a = await shot(desktop, 'studio-editor-playing');
    await sleep(700);
    const b = await shot(desktop, 'studio-editor-playing-later');
    return changed(a, b, frame) > 0.002 ? b : null;
  }, { timeoutMs: 30000, intervalMs: 200, what: 'the video to play' });
  assert.ok(changed(editor, playing, frame) > 0.002, 'the picture is not the paused one');

  // Publish: saved first, then published. A saved course reloads the Courses shelf at once.
  const asked = (show) => standin.requests().then((rs) => rs.filter((r) => r.target.startsWith(`/library?show=${show}`)));
  const publishedBefore = (await asked('published')).length;
  const publish = findPixels(await shot(desktop, 'studio-before-publish'), main, [200, 0, 940, 80], blue);
  await clickUntil(desktop, publish.cx, publish.cy,
    async () => (await standin.requests()).some((r) => r.method === 'POST' && /^\/courses\/[^/]+\/publish$/.test(r.target)),
    'the publish request');
  const id = (await standin.requests()).find((r) => r.method === 'POST' && r.target.endsWith('/publish')).target.split('/')[2];
  const saves = await sent(standin, 'PUT', `/courses/${id}`);
  assert.equal(saves.length, 1, 'the built draft is saved before it is published');
  assert.equal(JSON.parse(saves[0].body).doc.steps.length, 3);
  await sleep(1500);
  await shot(desktop, 'studio-published');

  // Your courses (back to the Studio's front) and Courses list it.
  const mineBefore = (await asked('mine')).length;
  await x(desktop, 'xdotool', 'key', 'Escape');
  await until(async () => (await asked('mine')).length > mineBefore, { timeoutMs: 20000, what: 'Your courses again' });
  await sleep(1500);
  await shot(desktop, 'studio-your-courses');
  const courses = nav(main, 1);
  await click(desktop, courses.x, courses.y);
  await until(async () => (await asked('published')).length > publishedBefore,
    { timeoutMs: 20000, what: 'the Courses shelf asked again after the publish' });
  await sleep(2000);
  await shot(desktop, 'studio-courses');
  const shelf = await (await fetch(`${standin.base}/library?show=published`)).json();
  assert.ok(shelf.courses.some((c) => c.id === id && c.published), 'the course is on the shelf');
});
