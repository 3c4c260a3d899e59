// The real program starts on a desktop with a compositor: its four windows, which are shown, the
// main page painted, and the overlay letting the desktop show through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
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
  // window covers only what it draws, nothing yet: a small see-through window at the display's
  // origin, as large as one ring with its card.
  assert.ok(windows.overlay.width <= 480 && windows.overlay.height <= 448, `overlay ${size(windows.overlay)}`);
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

// A program killed while it wrote leaves the temporary file of that write; the next start removes
// such files from the data folder and from every account's progress folder, and nothing else.
test('a start removes the temporary files that interrupted writes left, and only those', async (t) => {
  const work = await mkdtemp(path.join(tmpdir(), 'kavri-leftovers-'));
  onEnd(t, () => rm(work, { recursive: true, force: true }));
  const data = path.join(work, 'data', 'com.kavri.kavri');
  const progress = path.join(data, 'progress', 'user-ada');
  await mkdir(progress, { recursive: true, mode: 0o700 });
  const file = async (where, name, mode = 0o600) => {
    await writeFile(path.join(where, name), 'left', { mode });
    await chmod(path.join(where, name), mode);
  };
  // Written a moment ago: the program that wrote them is gone, whatever their age.
  await file(data, '.session.json.Ab12Cd');
  await file(progress, '.course-1.json.zZ9y8X');
  await file(progress, 'course-1.json');
  await file(data, 'notes.txt');
  await file(data, '.session.json.shared', 0o644);

  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { env: { XDG_DATA_HOME: path.join(work, 'data') } });
  onEnd(t, () => kavri.stop());
  await waitForWindows(desktop, kavri.pid, (ws) => ws.some((w) => w.role === 'main' && w.shown), { timeoutMs: 60000 });
  const names = async (dir) => (await readdir(dir)).sort();
  await until(async () => !(await names(data)).includes('.session.json.Ab12Cd'),
    { timeoutMs: 20000, what: "the session's temporary file to go" });
  assert.deepEqual((await names(data)).filter((n) => n !== 'webview'), ['.session.json.shared', 'notes.txt', 'progress']);
  assert.deepEqual(await names(progress), ['course-1.json']);
});
