// The focus ring in the program's own engine, where a focus that a script moves in answer to a
// key is not :focus-visible: in the Studio's source sheet (opened by a click, so with no ring at
// first) Tab is taken by the sheet and moved by script, and Escape hands the focus back to "New
// recording". Each of those keys must draw the ring where the focus went, on the screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { x } from './harness.mjs';
import { blue, clickUntil, findPixels, nav, shot } from './mainpage.mjs';
import { signedInTestBuild } from './testbuild.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const maker = { id: 'user-ada', email: 'ada@example.com' };
const me = { ...maker, can_create: true, allowance: { unlimited: true, used: 0 } };

// The pixels of the main window that a key turned into the ring's grey (a light hairline at 38%
// over the dark panels: every channel alike, between 85 and 140), and their box.
function ringPixels(before, after, main) {
  let n = 0, x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let py = main.y; py < main.y + main.height; py += 1) {
    for (let px = main.x; px < main.x + main.width; px += 1) {
      const [r, g, b] = after.pixel(px, py);
      const [r0, g0, b0] = before.pixel(px, py);
      if (Math.abs(r - r0) + Math.abs(g - g0) + Math.abs(b - b0) < 45) continue;
      if (Math.max(r, g, b) - Math.min(r, g, b) > 16 || r < 85 || r > 140) continue;
      n += 1;
      x0 = Math.min(x0, px); y0 = Math.min(y0, py); x1 = Math.max(x1, px); y1 = Math.max(y1, py);
    }
  }
  return { n, box: [x0, y0, x1, y1] };
}

test('in the source sheet Tab draws the ring on each control it reaches, and Escape on New recording', async (t) => {
  const { desktop, main } = await signedInTestBuild(t,
    { name: 'focus-ring', account: maker, rules: [{ method: 'GET', path: '/me', answers: [{ json: me }] }] });
  const studio = nav(main, 2);
  const button = await clickUntil(desktop, studio.x, studio.y,
    async () => findPixels(await shot(desktop, 'focus-ring-studio'), main, [200, 250, 940, 300], blue), 'the Studio');
  // "New recording" opens the sheet: its dim covers the band's blue.
  await clickUntil(desktop, button.cx, button.cy,
    async () => !findPixels(await shot(desktop, 'focus-ring-sheet'), main, [200, 250, 940, 300], blue), 'the source sheet');
  await sleep(1500);

  let before = await shot(desktop, 'focus-ring-0');
  const rings = [];
  for (let i = 1; i <= 3; i += 1) {
    await x(desktop, 'xdotool', 'key', 'Tab');
    await sleep(700);
    const after = await shot(desktop, `focus-ring-tab-${i}`);
    rings.push(ringPixels(before, after, main));
    before = after;
  }
  await x(desktop, 'xdotool', 'key', 'Escape');
  await sleep(900);
  const back = await shot(desktop, 'focus-ring-escape');

  for (const [i, ring] of rings.entries()) {
    assert.ok(ring.n >= 40, `Tab ${i + 1} in the sheet drew a ring (${ring.n} pixels of its grey)`);
  }
  // Around New recording, one to six pixels out from its blue: the ring, not the band's dark.
  let frame = 0, grey = 0;
  for (let py = button.y0 - 6; py <= button.y1 + 6; py += 1) {
    for (let px = button.x0 - 6; px <= button.x1 + 6; px += 1) {
      if (px >= button.x0 - 1 && px <= button.x1 + 1 && py >= button.y0 - 1 && py <= button.y1 + 1) continue;
      const [r, g, b] = back.pixel(px, py);
      frame += 1;
      if (Math.max(r, g, b) - Math.min(r, g, b) <= 20 && r >= 70 && r <= 160) grey += 1;
    }
  }
  assert.ok(grey / frame > 0.15, `Escape drew the ring around New recording (${grey} of ${frame} pixels around it)`);
});
