// Finding and pressing things in the main window of the real program by what the screen shows:
// its blue primary buttons, and places measured from the window's corner (940 x 640 at start).
import { readImage, screenshot, until, waitForWindows, x } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const blue = ([r, g, b]) => b > 150 && r < 110 && g < 110;
export const shot = async (desktop, name) => readImage(await screenshot(desktop, name));

export async function mainWindow(desktop, kavri) {
  const ws = await waitForWindows(desktop, kavri.pid, (list) => list.some((w) => w.role === 'main' && w.shown),
    { timeoutMs: 60000 });
  return ws.find((w) => w.role === 'main');
}

// The box of the pixels in a rectangle of the window (window coordinates) that `test` holds for,
// in screen coordinates; null when there are fewer than `least`.
export function findPixels(img, main, [left, top, right, bottom], test, least = 20) {
  let n = 0, x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let py = main.y + top; py < Math.min(main.y + bottom, img.height); py += 2) {
    for (let px = main.x + left; px < Math.min(main.x + right, img.width); px += 2) {
      if (!test(img.pixel(px, py))) continue;
      n += 1;
      x0 = Math.min(x0, px); y0 = Math.min(y0, py); x1 = Math.max(x1, px); y1 = Math.max(y1, py);
    }
  }
  return n >= least ? { x0, y0, x1, y1, cx: Math.round((x0 + x1) / 2), cy: Math.round((y0 + y1) / 2) } : null;
}

export async function click(desktop, px, py) {
  await x(desktop, 'xdotool', 'mousemove', '--sync', String(px), String(py));
  await x(desktop, 'xdotool', 'click', '1');
}

// Waits until a blue button shows in the rectangle, and presses it.
export async function pressBlue(desktop, main, rect, name, timeoutMs = 30000) {
  const found = await until(async () => findPixels(await shot(desktop, name), main, rect, blue),
    { timeoutMs, intervalMs: 500, what: `the blue button of ${name}` });
  await click(desktop, found.cx, found.cy);
  return found;
}

// Clicks at a place until `done` holds: a page still starting can miss the first click.
export async function clickUntil(desktop, px, py, done, what, tries = 5) {
  for (let i = 0; i < tries; i += 1) {
    await click(desktop, px, py);
    const ok = await until(done, { timeoutMs: 6000, intervalMs: 400, what }).catch(() => null);
    if (ok) return ok;
  }
  throw new Error(`${what}: not after ${tries} clicks`);
}

// The first-use welcome of a signed-in account: "Continue", then "Start using Kavri" beside the
// wider blue "Open the bar"; Home follows, with the blue "Open the bar" high in its band. The
// welcome moves as the account's answer arrives, so every press looks again.
export async function pastOnboarding(desktop, main, name) {
  const home = (img) => findPixels(img, main, [80, 120, 500, 280], blue);
  await until(async () => findPixels(await shot(desktop, `${name}-welcome`), main, [0, 0, 940, 640], blue),
    { timeoutMs: 60000, intervalMs: 500, what: 'the welcome' });
  await sleep(1500);
  for (let i = 0; i < 10; i += 1) {
    const img = await shot(desktop, `${name}-welcome`);
    if (home(img)) return;
    const b = findPixels(img, main, [0, 300, 940, 640], blue);
    if (b) await click(desktop, b.x1 - b.x0 > 120 ? b.x1 + 70 : b.cx, b.cy);
    await sleep(1500);
  }
  throw new Error('the welcome did not lead to Home');
}

// The sidebar's views, from the top; the Studio is there only for an account that may make courses.
export const nav = (main, row) => ({ x: main.x + 60, y: main.y + 84 + 34 * row });
