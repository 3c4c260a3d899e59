// The real program starts on a desktop with a compositor: its four windows, which are shown, the
// main page painted, and the overlay letting the desktop show through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchKavri, onEnd, readImage, screenshot, startDesktop, until, waitForWindows } from './harness.mjs';

const same = (a, b, tolerance = 8) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

test('kavri starts with main and overlay shown, spotlight and recctl hidden', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const before = await readImage(await screenshot(desktop, 'startup-desktop'));

  const kavri = await launchKavri(desktop);
  onEnd(t, () => kavri.stop());

  const byRole = (windows) => Object.fromEntries(windows.filter((w) => w.role).map((w) => [w.role, w]));
  const windows = byRole(await waitForWindows(desktop, kavri.pid, (ws) => {
    const w = byRole(ws);
    return w.main?.shown && w.overlay?.shown && w.spotlight && w.recctl;
  }, { timeoutMs: 60000 }));
  assert.equal(windows.main.shown, true);
  assert.equal(windows.overlay.shown, true);
  assert.equal(windows.spotlight.shown, false);
  assert.equal(windows.recctl.shown, false);
  const size = (w) => [w.width, w.height];
  assert.deepEqual(size(windows.main), [940, 640]);
  assert.deepEqual(size(windows.spotlight), [704, 167]);
  assert.deepEqual(size(windows.recctl), [340, 52]);
  // The setup hook has placed the overlay over the primary display, the whole screen here; its
  // window covers only what it draws, nothing yet: a small window at the display's origin.
  assert.ok(windows.overlay.width <= 8 && windows.overlay.height <= 8, `overlay ${size(windows.overlay)}`);
  assert.ok(Math.abs(windows.main.x - (desktop.width - 940) / 2) <= 2, `main is centred (x=${windows.main.x})`);
  assert.deepEqual([windows.overlay.x, windows.overlay.y], [0, 0]);

  // The main window's page is painted over it: opaque where the desktop would otherwise show.
  const inside = (px, py) => [windows.main.x + px, windows.main.y + py];
  const points = [[4, 4], [470, 320], [930, 630]];
  const painted = await until(async () => {
    const shot = await readImage(await screenshot(desktop, 'startup'));
    return points.every(([px, py]) => !same(shot.pixel(...inside(px, py)), before.pixel(...inside(px, py)))) ? shot : null;
  }, { timeoutMs: 60000, intervalMs: 500, what: 'the main page to be painted' });

  // Outside the main window the desktop shows through.
  for (const [px, py] of [[10, 10], [desktop.width - 10, 10], [10, desktop.height - 10], [desktop.width - 10, desktop.height - 10]]) {
    assert.ok(same(painted.pixel(px, py), before.pixel(px, py)),
      `desktop at ${px},${py} shows through the overlay: ${painted.pixel(px, py)} vs ${before.pixel(px, py)}`);
  }
});
