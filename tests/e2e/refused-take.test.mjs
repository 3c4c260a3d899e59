// A take that the recorder refuses (this build records on no system yet) still shows the floating
// recording control, and hides it again: the display server maps it and unmaps it, as an X client
// watching the control's window sees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { track, until, onEnd, waitForWindows } from './harness.mjs';
import { blue, click, clickUntil, findPixels, nav, shot } from './mainpage.mjs';
import { signedInTestBuild } from './testbuild.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const maker = { id: 'user-ada', email: 'ada@example.com' };
const me = { ...maker, can_create: true, allowance: { unlimited: true, used: 0 } };
const byRole = (windows) => Object.fromEntries(windows.filter((w) => w.role).map((w) => [w.role, w]));

// An X client that selects the structure events of one window and notes their names, in order.
function watchWindow(desktop, id) {
  const child = track(spawn('xev', ['-id', String(id), '-event', 'structure'],
    { env: desktop.env, stdio: ['ignore', 'pipe', 'pipe'] }), 'xev');
  return {
    events: () => [...child.output().matchAll(/^(\w+Notify) event/gm)].map((m) => m[1]),
    stop: () => child.stop(),
  };
}

test('a refused take maps the recording control and unmaps it again', async (t) => {
  const { desktop, kavri, main } = await signedInTestBuild(t,
    { name: 'refused-take', account: maker, rules: [{ method: 'GET', path: '/me', answers: [{ json: me }] }] });
  const control = byRole(await waitForWindows(desktop, kavri.pid, (ws) => ws.some((w) => w.role === 'recctl'))).recctl;
  assert.equal(control.shown, false, 'hidden until a take');
  const watcher = watchWindow(desktop, control.id);
  onEnd(t, () => watcher.stop());
  await sleep(1000);  // xev has selected its events

  // The Studio's "New recording" opens the source sheet; the display is picked, then "Record
  // this screen", the sheet's blue button at its lower right.
  const studio = nav(main, 2);
  const band = await clickUntil(desktop, studio.x, studio.y,
    async () => findPixels(await shot(desktop, 'refused-take-studio'), main, [200, 250, 940, 300], blue), 'the Studio');
  await click(desktop, band.cx, band.cy);
  // The display's card: its picture holds nearly all of the desktop's grey in the window (a few
  // pixels of text share it), so the middle of the grey pixels lies on the card.
  const screenCard = await until(async () => {
    const img = await shot(desktop, 'refused-take-sheet');
    const xs = [], ys = [];
    for (let py = main.y + 60; py < main.y + 600; py += 2) {
      for (let px = main.x + 60; px < main.x + 880; px += 2) {
        if (img.pixel(px, py).every((c) => c >= 126 && c <= 130)) { xs.push(px); ys.push(py); }
      }
    }
    if (xs.length < 200) return null;
    const middle = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
    return { cx: middle(xs), cy: middle(ys) };
  }, { timeoutMs: 30000, intervalMs: 500, what: "the source sheet with the display's picture" });
  await sleep(1000);
  await click(desktop, screenCard.cx, screenCard.cy);
  const record = await until(async () => findPixels(await shot(desktop, 'refused-take-picked'), main, [470, 320, 940, 640], blue),
    { timeoutMs: 20000, intervalMs: 500, what: 'Record this screen' });
  await click(desktop, record.cx, record.cy);

  await until(() => {
    const events = watcher.events();
    const mapped = events.indexOf('MapNotify');
    return mapped >= 0 && events.indexOf('UnmapNotify', mapped) > mapped;
  }, { timeoutMs: 30000, what: 'the control mapped, then unmapped' });
  await sleep(1000);
  const after = byRole(await waitForWindows(desktop, kavri.pid, () => true));
  assert.equal(after.recctl.shown, false, 'the control is hidden again');
  assert.equal(after.main.shown, true, 'the main window is back');
  await shot(desktop, 'refused-take-after');
});
