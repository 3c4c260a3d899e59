// Closing a window through the window manager hides it and keeps its page: the main window closed
// with Alt+F4 comes back from the bar's home button where it was, its page as it was, and Ctrl+Q
// there ends the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchKavri, onEnd, readImage, screenshot, startDesktop, until, waitForWindows, x } from './harness.mjs';
import { activeWindow, byRole, openBarByKey, programReady } from './program.mjs';
import { blue, findPixels, mainWindow, pastOnboarding } from './mainpage.mjs';
import { scriptedService } from './testbuild.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('Alt+F4 hides the main window; the bar\'s home button brings it back with its page; Ctrl+Q quits', async (t) => {
  const { dataHome } = await scriptedService(t, { name: 'window-close', script: [] });
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { env: { XDG_DATA_HOME: dataHome } });
  onEnd(t, () => kavri.stop());
  const main = await mainWindow(desktop, kavri);
  await pastOnboarding(desktop, main, 'window-close');
  await programReady(desktop, kavri);
  // Home, with its blue "Open the bar", as the page drew it.
  const home = (img) => findPixels(img, main, [80, 120, 500, 280], blue);
  const before = home(await readImage(await screenshot(desktop, 'window-close-before')));
  assert.ok(before, 'Home is shown');

  await x(desktop, 'xdotool', 'windowactivate', '--sync', String(main.id));
  await until(async () => (await activeWindow(desktop)) === main.id, { what: 'the main window active' });
  await x(desktop, 'xdotool', 'key', 'alt+F4');
  const closed = await until(async () => {
    const w = byRole(await waitForWindows(desktop, kavri.pid, () => true)).main;
    return w && !w.shown ? w : null;
  }, { timeoutMs: 20000, what: 'the main window to leave the screen' });
  assert.equal(closed.id, main.id, 'the same window, kept');
  await sleep(500);
  assert.ok(kavri.running(), 'the program runs on');

  // The bar's home button: Shift+Tab from the bar's input reaches it.
  await openBarByKey(desktop, kavri);
  await sleep(300);
  await x(desktop, 'xdotool', 'key', 'shift+Tab');
  await x(desktop, 'xdotool', 'key', 'Return');
  const back = await until(async () => {
    const w = byRole(await waitForWindows(desktop, kavri.pid, () => true)).main;
    return w?.shown ? w : null;
  }, { timeoutMs: 20000, what: 'the main window back on the screen' });
  assert.equal(back.id, main.id);
  assert.deepEqual([back.x, back.y, back.width, back.height], [main.x, main.y, main.width, main.height], 'where it was');
  // Its page is on the screen as it was: Home, drawn, not a blank view.
  const again = await until(async () => home(await readImage(await screenshot(desktop, 'window-close-back'))),
    { timeoutMs: 20000, intervalMs: 500, what: 'Home drawn again' });
  assert.ok(Math.abs(again.cx - before.cx) <= 2 && Math.abs(again.cy - before.cy) <= 2, 'the same button in the same place');
  assert.ok(!kavri.output().includes('The page of the main window stopped'), 'the page was not loaded again');

  // Ctrl+Q in the main window ends the program.
  await x(desktop, 'xdotool', 'windowactivate', '--sync', String(main.id));
  await until(async () => (await activeWindow(desktop)) === main.id, { what: 'the main window active again' });
  await x(desktop, 'xdotool', 'key', 'ctrl+q');
  const ended = await Promise.race([kavri.exited, sleep(20000).then(() => null)]);
  assert.deepEqual(ended, { code: 0, signal: null }, 'the program ended by itself');
});
