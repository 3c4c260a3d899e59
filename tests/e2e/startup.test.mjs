// The real program starts on a desktop with a compositor: its four windows, which are shown, the
// main page painted from the built-in store, and the overlay letting the desktop show through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchKavri, readImage, screenshot, startDesktop, until, waitForWindows } from './harness.mjs';

const same = (a, b, tolerance = 8) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

test('kavri starts with main and overlay shown, spotlight and recctl hidden', async (t) => {
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const before = await readImage(await screenshot(desktop, 'startup-desktop'));

  const kavri = await launchKavri(desktop);
  t.after(() => kavri.stop());

  const byRole = (windows) => Object.fromEntries(windows.filter((w) => w.role).map((w) => [w.role, w]));
  const windows = byRole(await waitForWindows(desktop, kavri.pid, (ws) => {
    const w = byRole(ws);
    return w.main?.mapped && w.overlay?.mapped && w.spotlight && w.recctl;
  }, { timeoutMs: 60000 }));
  assert.equal(windows.main.mapped, true);
  assert.equal(windows.overlay.mapped, true);
  assert.equal(windows.spotlight.mapped, false);
  assert.equal(windows.recctl.mapped, false);
  assert.deepEqual([windows.main.width, windows.main.height], [940, 640]);
  assert.ok(Math.abs(windows.main.x - (desktop.width - 940) / 2) <= 2, `main is centred (x=${windows.main.x})`);
  assert.deepEqual([windows.overlay.x, windows.overlay.y], [0, 0]);

  // The main page is painted: its blank page is white edge to edge, with no "not found" text.
  const inside = (px, py) => [windows.main.x + px, windows.main.y + py];
  const painted = await until(async () => {
    const shot = await readImage(await screenshot(desktop, 'startup'));
    const points = [[4, 4], [40, 8], [470, 320], [930, 630]].map(([px, py]) => shot.pixel(...inside(px, py)));
    return points.every((p) => same(p, [255, 255, 255], 2)) ? shot : null;
  }, { timeoutMs: 60000, intervalMs: 500, what: 'the main page to be painted' });
  for (let py = 0; py < 40; py += 2) {
    for (let px = 0; px < 300; px += 2) {
      assert.ok(same(painted.pixel(...inside(px, py)), [255, 255, 255], 2), `main page pixel ${px},${py} is white`);
    }
  }

  // The overlay covers the whole screen, yet outside the main window the desktop shows through.
  for (const [px, py] of [[10, 10], [desktop.width - 10, 10], [10, desktop.height - 10], [desktop.width - 10, desktop.height - 10]]) {
    assert.ok(same(painted.pixel(px, py), before.pixel(px, py)),
      `desktop at ${px},${py} shows through the overlay: ${painted.pixel(px, py)} vs ${before.pixel(px, py)}`);
  }
});
