// The front door of the real program, shared by the tests that sign in through it: the stand-in
// sign-in service's script, where the door and the welcome after it show, and the typed sign-in.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { onEnd, readImage, screenshot, startDesktop, until, x } from './harness.mjs';
import { startStandin } from './standin.mjs';

export const account = { id: 'user-ada', email: 'ada@example.com' };
const script = [{
  method: 'POST', path: '/auth/v1/token?grant_type=password',
  answers: [{ status: 200, json: { access_token: 'e2e-access', refresh_token: 'e2e-refresh', token_type: 'bearer',
    expires_in: 3600, user: account } }],
}];

// Places in the main window's page (940 x 640): the column that the door's blue "Sign in" button
// stands in (the form moves up and down a little as messages come and go), and the blue
// "Continue" of the first-use welcome that follows the door.
const blue = ([r, g, b]) => b > 150 && r < 110 && g < 110;
export const doorShown = (img, main) => {
  for (let py = 380; py < 560; py += 4) if (blue(img.pixel(main.x + 80, main.y + py))) return true;
  return false;
};
export const onboardingShown = (img, main) => blue(img.pixel(main.x + 185, main.y + 490)) && !doorShown(img, main);
export const shot = async (desktop, name) => readImage(await screenshot(desktop, name));

// A work folder, the stand-in sign-in service answering one password grant, and a desktop; all
// stopped when the test ends.
export async function doorSetting(t, prefix) {
  const work = await mkdtemp(path.join(tmpdir(), prefix));
  onEnd(t, () => rm(work, { recursive: true, force: true }));
  const scriptFile = path.join(work, 'script.json');
  await writeFile(scriptFile, JSON.stringify(script));
  const standin = await startStandin(scriptFile);
  onEnd(t, () => standin.stop());
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  return { work, standin, desktop };
}

// Types the account's address and password into the door (whose caret is in its email field) and
// waits for the welcome behind it.
export async function signInAtDoor(desktop, main, name) {
  await x(desktop, 'xdotool', 'type', '--delay', '20', `  ${account.email}`);
  await x(desktop, 'xdotool', 'key', 'Tab');
  await x(desktop, 'xdotool', 'type', '--delay', '20', 'correct horse');
  await x(desktop, 'xdotool', 'key', 'Return');
  await until(async () => onboardingShown(await shot(desktop, name), main),
    { timeoutMs: 20000, intervalMs: 500, what: 'the page to go past the front door' });
}
