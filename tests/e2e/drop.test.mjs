// A file dragged from another program and dropped on the real program's main window: the
// window keeps showing the Kavri page, and the page's commands still work from that window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launchKavri, onEnd, track, until, waitForWindows, windowsOf, x } from './harness.mjs';
import { doorSetting, doorShown, shot, signInAtDoor } from './door.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const dragSourceBin = () => process.env.KAVRI_DRAG_SOURCE
  ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'tests', 'shell', 'kavri_drag_source');

// The dropped page is all magenta: any of it in the main window means the page was replaced.
const magentaIn = (img, main) => {
  for (let py = 0; py < main.height; py += 8) {
    for (let px = 0; px < main.width; px += 8) {
      const [r, g, b] = img.pixel(main.x + px, main.y + py);
      if (r > 220 && g < 40 && b > 220) return true;
    }
  }
  return false;
};

// Starts the drag source with its window at (x, y); resolves once its window is on screen.
async function startDragSource(desktop, uri, x0, y0) {
  const source = track(spawn(dragSourceBin(), [uri, String(x0), String(y0)],
    { env: desktop.env, stdio: ['ignore', 'pipe', 'pipe'] }), 'drag source');
  try {
    await until(() => source.output().includes('ready'), { timeoutMs: 30000, what: 'the drag source' });
  } catch (error) {
    await source.stop();
    throw error;
  }
  return source;
}

test('a file dropped on the main window leaves the Kavri page in place and its commands working', async (t) => {
  const { work, standin, desktop } = await doorSetting(t, 'kavri-drop-');
  const dropped = path.join(work, 'dropped.html');
  await writeFile(dropped, '<!doctype html><title>dropped</title><body style="margin:0;background:#ff00ff">dropped</body>');

  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base } });
  onEnd(t, () => kavri.stop());
  const ws = await waitForWindows(desktop, kavri.pid, (list) => list.some((w) => w.role === 'main' && w.shown),
    { timeoutMs: 60000 });
  const main = ws.find((w) => w.role === 'main');
  await until(async () => doorShown(await shot(desktop, 'drop-door'), main),
    { timeoutMs: 60000, intervalMs: 500, what: 'the front door' });

  // The source's window stands right of the main window; the drag goes from it to the page.
  const source = await startDragSource(desktop, `file://${dropped}`, 1140, 40);
  onEnd(t, () => source.stop());
  const [from] = await until(async () => {
    const found = await windowsOf(desktop, source.pid);
    return found.length && found.some((w) => w.shown) ? found.filter((w) => w.shown) : null;
  }, { what: 'the drag source window' });
  const sx = from.x + Math.floor(from.width / 2), sy = from.y + Math.floor(from.height / 2);
  const tx = main.x + Math.floor(main.width / 2), ty = main.y + Math.floor(main.height / 2);
  await x(desktop, 'xdotool', 'mousemove', String(sx), String(sy));
  await sleep(200);
  await x(desktop, 'xdotool', 'mousedown', '1');
  for (let step = 1; step <= 20; step += 1) {
    await x(desktop, 'xdotool', 'mousemove', String(Math.round(sx + (tx - sx) * step / 20)),
      String(Math.round(sy + (ty - sy) * step / 20)));
    await sleep(40);
  }
  await sleep(500);
  await x(desktop, 'xdotool', 'mouseup', '1');
  await until(() => /drop (accepted|refused)/.test(source.output()), { timeoutMs: 10000, what: 'the end of the drag' });
  assert.match(source.output(), /drop refused/, 'the window takes no file');

  // A replaced page shows its magenta within seconds (it did before drops were the shell's); for
  // as long, the door stays instead.
  for (let look = 0; look < 6; look += 1) {
    await sleep(1000);
    const after = await shot(desktop, 'drop-after');
    assert.ok(!magentaIn(after, main), 'the dropped page is not shown');
    assert.ok(doorShown(after, main), 'the front door is still shown');
  }

  // The page still speaks to the program: signing in from it goes past the door.
  await x(desktop, 'xdotool', 'windowactivate', '--sync', String(main.id));
  await x(desktop, 'xdotool', 'mousemove', String(main.x + 20), String(main.y + 20));
  await signInAtDoor(desktop, main, 'drop-signed-in');
});
