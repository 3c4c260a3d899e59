// A question asked in the bar, answered by the stand-in service: Alt+N, a typed question and
// Enter; the overlay shows the early ring and then the answer's ring where the service's boxes
// map to on the screen, and the bar grows to show the answer. Asked from another program, the
// picture sent shows that program where the bar stood, and the keyboard goes back to it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launchKavri, onEnd, readImage, screensDir, screenshot, stackedAbove, startDesktop, track, until, waitForWindows, x } from './harness.mjs';
import { activeWindow, byRole, openBarByKey, programReady } from './program.mjs';
import { scriptedService } from './testbuild.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const green = ([r, g, b]) => g > 150 && g > r + 60 && g > b + 40;
// The whole screen as a person sees it. On a loaded machine the web views and the compositor
// can show a drawing seconds after the page reported it, so every look is repeated for a while.
const screen = async (desktop, name) => readImage(await screenshot(desktop, name));

// Boxes are [top, left, bottom, right] in a 1000 x 500 picture; the screen is 1280 x 800, so a
// box maps by 1.28 across and 1.6 down.
const modelSize = [1000, 500];
const early = { label: 'File', box: [100, 200, 150, 300] };  // 256,160 128x80
// Beside the bar, which stays above the overlay and would hide a ring under it.
const final = { label: 'Save', box: [100, 750, 150, 850] };  // 960,160 128x80
const result = {
  found: true, highlight: final, confidence: 0.9, say: 'Save is in the toolbar.', label: 'Save',
  actions: [{ label: 'What else?', query: 'What else is here?' }], note: '', rejected: [], model_size: modelSize,
  cue: { instruction: 'Click Save.', why: 'It keeps your work.', expected: 'The title loses its star.' },
  also: [], timing: { model_s: 0.1, total_s: 0.2 },
};
const line = (value) => `${JSON.stringify(value)}\n`;
// How long the early ring stands alone before the answer comes.
const EARLY_RING_MS = 20000;
const script = [{
  method: 'POST', path: '/ground/stream',
  answers: [{ status: 200, content_type: 'application/x-ndjson', chunks: [
    { data: line({ type: 'say', text: 'Looking at your screen…' }), delay_ms: 0 },
    { data: line({ type: 'ring', highlight: early, model_size: modelSize }), delay_ms: 150 },
    // Long enough to look at the early ring on its own: a loaded desktop shows it late.
    { data: line({ type: 'say', text: 'Save is in the toolbar.' }), delay_ms: EARLY_RING_MS },
    { data: line({ type: 'done', result }), delay_ms: 100 },
  ] }],
}];

test('a question typed in the bar is answered with an early ring, the answer ring and the answer', async (t) => {
  const { standin, dataHome } = await scriptedService(t, { name: 'coaching', script });

  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
  onEnd(t, () => kavri.stop());
  // What the program said, beside the screenshots, for a look after a failure.
  const keepLog = async () => {
    await mkdir(screensDir, { recursive: true });
    await writeFile(path.join(screensDir, 'coaching-kavri.log'), kavri.output());
  };
  await programReady(desktop, kavri);

  const opened = await openBarByKey(desktop, kavri);
  await sleep(500);  // the page puts the caret in its input on "focus-input"
  await x(desktop, 'xdotool', 'type', '--delay', '20', 'Where is Save?');
  await x(desktop, 'xdotool', 'key', 'Return');

  // The early ring, on its own, while the service is still working.
  await until(() => kavri.output().includes('overlay painted: ring 256,160 128x80'),
    { timeoutMs: 30000, what: 'the early ring' });
  await keepLog();
  const overlay = byRole(await waitForWindows(desktop, kavri.pid, () => true)).overlay;
  // Placed over the captured screen, its window covers the ring where the screen shows it.
  assert.ok(overlay.x <= 256 && overlay.y <= 160 && overlay.x + overlay.width >= 384 && overlay.y + overlay.height >= 240 &&
    overlay.x >= 0 && overlay.y >= 0 && overlay.x + overlay.width <= 1280 && overlay.y + overlay.height <= 800,
    `the overlay's window over the ring: ${[overlay.x, overlay.y, overlay.width, overlay.height]}`);
  const earlyShot = await until(async () => {
    const image = await screen(desktop, 'coaching-early-ring');
    return green(image.pixel(257, 200)) ? image : null;
  }, { timeoutMs: EARLY_RING_MS - 2000, intervalMs: 200, what: 'the early ring on the overlay' });
  for (const [px, py] of [[257, 200], [382, 200], [320, 161], [320, 238]]) {
    assert.ok(green(earlyShot.pixel(px, py)), `early ring border at ${px},${py}: ${earlyShot.pixel(px, py)}`);
  }
  assert.ok(!green(earlyShot.pixel(961, 200)), 'no answer ring before the answer');

  // The final answer replaces it with the answer's ring and coach card.
  await until(() => kavri.output().includes('overlay painted: ring 960,160 128x80'),
    { timeoutMs: 30000, what: 'the answer ring' });
  const finalShot = await until(async () => {
    const image = await screen(desktop, 'coaching-answer');
    return green(image.pixel(961, 200)) && !green(image.pixel(257, 200)) ? image : null;
  }, { timeoutMs: 20000, intervalMs: 200, what: 'the answer ring on the overlay' });
  for (const [px, py] of [[961, 200], [1086, 200], [1024, 161], [1024, 238]]) {
    assert.ok(green(finalShot.pixel(px, py)), `answer ring border at ${px},${py}: ${finalShot.pixel(px, py)}`);
  }
  assert.match(kavri.output(), /ask: found=true label=Save action=none follow-ups=1/);
  assert.match(kavri.output(), /ask timing: capture \d+\.\d\ds · backend \d+\.\d\ds · total \d+\.\d\ds/);

  // The bar is back and has grown to hold the answer and its follow-ups.
  const answered = await until(async () => {
    const w = byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
    return w?.shown && w.height > opened.height + 20 ? w : null;
  }, { timeoutMs: 10000, what: 'the bar to grow with the answer' });
  await screenshot(desktop, 'coaching-bar-answer');
  await keepLog();
  assert.ok(answered.height > opened.height);
  // Hidden for the capture and shown again, it grew from where it stood and stays above the
  // overlay that now holds the coach card.
  assert.deepEqual([answered.x, answered.y], [opened.x, opened.y]);
  assert.ok(await stackedAbove(desktop, answered.id, overlay.id), 'the bar above the overlay');

  // The service got the question with the picture, under the stored session's token.
  const asked = (await standin.requests()).filter((r) => r.target === '/ground/stream');
  assert.equal(asked.length, 1);
  assert.equal(asked[0].headers.authorization, 'Bearer e2e-access');
  const body = JSON.parse(asked[0].body);
  assert.equal(body.target, 'Where is Save?');
  assert.equal(body.app, 'the frontmost application');
  assert.deepEqual(body.frame.screen_size, [1280, 800]);
  assert.ok(body.image.length > 1000, 'a picture of the screen');
});

test('asked from another program, the picture shows that program where the bar stood and the keyboard goes back there', async (t) => {
  const quick = [{ method: 'POST', path: '/ground/stream', answers: [{ status: 200, content_type: 'application/x-ndjson',
    chunks: [{ data: line({ type: 'ring', highlight: final, model_size: modelSize }), delay_ms: 100 },
      { data: line({ type: 'done', result }), delay_ms: 100 }] }] }];
  const { standin, dataHome } = await scriptedService(t, { name: 'coaching-app', script: quick });
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  // xev's white window stands for that program, under the whole top of the screen, where the bar opens.
  const app = track(spawn('xev', ['-geometry', '1200x500+40+40', '-name', 'person-app', '-event', 'button'],
    { env: desktop.env, stdio: ['ignore', 'pipe', 'pipe'] }), 'xev');
  onEnd(t, () => app.stop());
  const appId = Number(await until(async () => (await x(desktop, 'xdotool', 'search', '--name', '^person-app$').catch(() => ''))
    .split('\n').map((s) => s.trim()).filter(Boolean)[0], { timeoutMs: 30000, what: 'the application window' }));
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
  onEnd(t, () => kavri.stop());
  await programReady(desktop, kavri);
  await x(desktop, 'xdotool', 'windowactivate', '--sync', String(appId));

  const bar = await openBarByKey(desktop, kavri);
  await sleep(500);
  await x(desktop, 'xdotool', 'type', '--delay', '20', 'Where is Save?');
  await x(desktop, 'xdotool', 'key', 'Return');
  await until(() => kavri.output().includes('overlay painted: ring 960,160 128x80'), { timeoutMs: 30000, what: 'the answer ring' });
  const back = await until(async () => {
    const w = byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
    return w?.shown ? w : null;
  }, { timeoutMs: 10000, what: 'the bar back on the screen' });
  const panel = ([r, g, b]) => [r, g, b].every((v) => v >= 25 && v <= 60);
  await until(async () => panel((await screen(desktop, 'coaching-app-bar-back')).pixel(back.x + back.width - 100, back.y + 50)),
    { timeoutMs: 20000, intervalMs: 500, what: 'the bar painted again where it stood' });

  // The picture shows the program under the bar, and the keyboard is back with that program.
  const asked = (await standin.requests()).filter((r) => r.target === '/ground/stream');
  assert.equal(asked.length, 1);
  const picture = path.join(screensDir, 'coaching-app-picture.jpg');
  await writeFile(picture, Buffer.from(JSON.parse(asked[0].body).image, 'base64'));
  const seen = await readImage(picture);
  const { frame } = JSON.parse(asked[0].body);
  const scale = seen.width / frame.screen_size[0];
  for (const [px, py] of [[bar.x + 100, bar.y + 50], [bar.x + bar.width - 100, bar.y + 50]]) {
    const pixel = seen.pixel(Math.round((px - frame.screen_origin[0]) * scale), Math.round((py - frame.screen_origin[1]) * scale));
    assert.ok(pixel.every((v) => v > 200), `the application, not the bar, at ${px},${py} of the picture: ${pixel}`);
  }
  assert.equal(await activeWindow(desktop), appId);
});
