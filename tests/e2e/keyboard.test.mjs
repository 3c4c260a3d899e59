// The keyboard alone in the real program: signing in at the front door, the first-use welcome's
// Continue and "Start using Kavri", and the Studio's source sheet, each with key presses only
// (xdotool) once the layer or sheet is on screen. The web engine keeps the focus on a control
// that was made inert or hidden, so a focus left behind shows here as keys that do nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchKavri, onEnd, startDesktop, until, waitForWindows, x } from './harness.mjs';
import { startTestService, testBuild } from './testbuild.mjs';
import { account, doorShown } from './door.mjs';
import { blue, clickUntil, findPixels, mainWindow, nav, shot } from './mainpage.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const key = (desktop, name) => x(desktop, 'xdotool', 'key', name);

// The test build's service (the pages call it from their own origin): the password grant, and
// an account that may make courses.
const rules = [
  { method: 'POST', path: '/auth/v1/token?grant_type=password',
    answers: [{ status: 200, json: { access_token: 'e2e-access', refresh_token: 'e2e-refresh', token_type: 'bearer',
      expires_in: 3600, user: account } }] },
  { method: 'GET', path: '/me', answers: [{ json: { ...account, can_create: true, allowance: { unlimited: true, used: 0 } } }] },
];

// Places in the main window (940 x 640). The welcome's last step has the wide blue "Open the
// bar"; its first step the narrow "Continue". Home has the blue "Open the bar" high in its band,
// the Studio its blue "New recording" lower in its band. The source sheet dims everything under
// it, so the band's blue goes dark while the sheet is open; a chosen source card is edged in the
// style sheet's light blue.
const welcomeButton = (img, main) => (doorShown(img, main) ? null : findPixels(img, main, [0, 300, 940, 640], blue));
const narrowBlue = (img, main) => {
  const b = welcomeButton(img, main);
  return b && b.x1 - b.x0 <= 120 ? b : null;
};
const wideBlue = (img, main) => {
  const b = welcomeButton(img, main);
  return b && b.x1 - b.x0 > 120 ? b : null;
};
const homeShown = (img, main) => findPixels(img, main, [80, 120, 500, 280], blue);
const studioBand = (img, main) => findPixels(img, main, [200, 250, 940, 300], blue);
const lightBlue = ([r, g, b]) => b > 200 && r < 130 && g < 150 && b - g > 90;
const chosenCard = (img, main) => findPixels(img, main, [60, 60, 880, 600], lightBlue, 40);

test('keys alone: through sign-in and the welcome to Home, and into the Studio\'s source sheet and out', async (t) => {
  const build = await testBuild();
  const work = await mkdtemp(path.join(tmpdir(), 'kavri-keyboard-'));
  onEnd(t, () => rm(work, { recursive: true, force: true }));
  const standin = await startTestService(build, work, rules);
  onEnd(t, () => standin.stop());
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { bin: build.program });
  onEnd(t, () => kavri.stop());
  const main = await mainWindow(desktop, kavri);
  await until(async () => doorShown(await shot(desktop, 'keyboard-door'), main),
    { timeoutMs: 60000, intervalMs: 500, what: 'the front door' });

  // Address, Tab, password, Enter (the door puts the caret in its email field itself): the
  // welcome comes up with the focus on its Continue.
  await x(desktop, 'xdotool', 'type', '--delay', '20', account.email);
  await key(desktop, 'Tab');
  await x(desktop, 'xdotool', 'type', '--delay', '20', 'correct horse');
  await key(desktop, 'Return');
  await until(async () => narrowBlue(await shot(desktop, 'keyboard-welcome'), main),
    { timeoutMs: 30000, intervalMs: 500, what: 'the welcome past the front door' });
  await sleep(800);  // the door's fade
  await key(desktop, 'Return');
  await until(async () => wideBlue(await shot(desktop, 'keyboard-welcome-last'), main),
    { timeoutMs: 15000, intervalMs: 500, what: 'Enter to go on to the welcome\'s last step' });
  // Tab from "Open the bar" to "Start using Kavri", Enter: Home, and the focus on its first control.
  await key(desktop, 'Tab');
  await key(desktop, 'Return');
  await until(async () => homeShown(await shot(desktop, 'keyboard-home'), main),
    { timeoutMs: 15000, intervalMs: 500, what: 'Tab and Enter to end the welcome' });

  // The Studio, and its sheet opened by a click on "New recording": the sheet has the focus, so
  // Tab goes to its first source card (not to "Use a video I already have" under it) and Enter
  // chooses that card.
  const studio = nav(main, 2);
  const band = await clickUntil(desktop, studio.x, studio.y,
    async () => studioBand(await shot(desktop, 'keyboard-studio'), main), 'the Studio');
  await clickUntil(desktop, band.cx, band.cy,
    async () => !studioBand(await shot(desktop, 'keyboard-sheet'), main), 'the source sheet');
  // The sources list at once; wait until the sheet's picture holds still (the cards are drawn).
  let last = null;
  await until(async () => {
    const img = await shot(desktop, 'keyboard-sheet');
    const b = findPixels(img, main, [60, 60, 880, 600], ([r, g, b]) => r + g + b > 120, 1);
    const same = last && b && b.y1 === last.y1;
    last = b;
    return same;
  }, { timeoutMs: 20000, intervalMs: 800, what: 'the source cards' });
  assert.equal(chosenCard(await shot(desktop, 'keyboard-sheet'), main), null, 'no card is chosen yet');
  await key(desktop, 'Tab');
  await key(desktop, 'Return');
  await until(async () => chosenCard(await shot(desktop, 'keyboard-sheet-chosen'), main),
    { timeoutMs: 15000, intervalMs: 500, what: 'Tab and Enter to choose the first source card' });
  const others = (await waitForWindows(desktop, kavri.pid, () => true))
    .filter((w) => w.shown && !['main', 'spotlight', 'recctl', 'overlay'].includes(w.role));
  assert.deepEqual(others, [], 'no file chooser opened from under the sheet');

  // Esc closes the sheet and gives the focus back to "New recording": Enter opens it again.
  await key(desktop, 'Escape');
  await until(async () => studioBand(await shot(desktop, 'keyboard-sheet-closed'), main),
    { timeoutMs: 15000, intervalMs: 500, what: 'Esc to close the sheet' });
  await key(desktop, 'Return');
  await until(async () => !studioBand(await shot(desktop, 'keyboard-sheet-again'), main),
    { timeoutMs: 15000, intervalMs: 500, what: 'Enter on New recording to open the sheet again' });
  await key(desktop, 'Escape');
});
