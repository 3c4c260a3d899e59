// Signing in through the front door of the real program, against the stand-in sign-in service:
// the typed address and password reach the sign-in service, the page goes past the door, and the
// session is still there when the program starts again. A session.json that is no file of ours does
// not hold start-up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lstat, mkdir, mkdtemp, rm, stat, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchKavri, onEnd, startDesktop, until, waitForWindows, x } from './harness.mjs';
import { startStandin } from './standin.mjs';
import { account, doorSetting, doorShown, onboardingShown, shot, signInAtDoor } from './door.mjs';

// The main window once shown, and a screenshot taken when `ready` holds for it.
async function mainWindow(desktop, kavri) {
  const ws = await waitForWindows(desktop, kavri.pid, (list) => list.some((w) => w.role === 'main' && w.shown),
    { timeoutMs: 60000 });
  return ws.find((w) => w.role === 'main');
}

test('sign in at the front door, then the session survives a restart', async (t) => {
  const { standin, desktop } = await doorSetting(t, 'kavri-signin-');

  const env = { KAVRI_BACKEND: standin.base };
  const first = await launchKavri(desktop, { env });
  onEnd(t, () => first.stop());
  let main = await mainWindow(desktop, first);
  await until(async () => doorShown(await shot(desktop, 'signin-door'), main),
    { timeoutMs: 60000, intervalMs: 500, what: 'the front door' });

  // The door puts the caret in its email field itself; Tab goes on to the password.
  await signInAtDoor(desktop, main, 'signin-signed-in');

  const sessionFile = path.join(first.dirs.XDG_DATA_HOME, 'com.kavri.kavri', 'session.json');
  assert.ok((await stat(sessionFile)).isFile(), 'the session is kept in the data folder');

  // The sign-in service got the address trimmed and the password as typed.
  const grants = (await standin.requests()).filter((r) => r.target === '/auth/v1/token?grant_type=password');
  assert.equal(grants.length, 1);
  assert.deepEqual(JSON.parse(grants[0].body), { email: account.email, password: 'correct horse' });

  // Started again on the same folders, the program is signed in without the door.
  await first.stop({ keepHome: true });
  const second = await launchKavri(desktop, { env: { ...env, ...first.dirs } });
  onEnd(t, async () => { await second.stop(); await rm(first.home, { recursive: true, force: true }); });
  main = await mainWindow(desktop, second);
  // The page asks the native side for the account as it starts: the stored session answers.
  await until(async () => onboardingShown(await shot(desktop, 'signin-restarted'), main),
    { timeoutMs: 30000, intervalMs: 500, what: 'the restarted page past the front door' });
  assert.equal((await standin.requests()).filter((r) => r.target.startsWith('/auth/v1/token')).length, 1,
    'no second sign-in');
});

// The door's caret stops blinking 10 s after the last key, as the desktop's own fields do (each
// blink is a frame of the window); the field keeps the focus and the very first key types.
test('the door\'s caret rests after 10 s without a key, and the first key still types', async (t) => {
  const { standin, desktop } = await doorSetting(t, 'kavri-caret-');
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base } });
  onEnd(t, () => kavri.stop());
  const main = await mainWindow(desktop, kavri);
  await until(async () => doorShown(await shot(desktop, 'caret-door'), main),
    { timeoutMs: 60000, intervalMs: 500, what: 'the front door' });
  // The form's column, left of the picture: only the caret could change there. Still over more than
  // a blink's period (600 ms on, 600 off) means resting.
  const column = async (name) => {
    const img = await shot(desktop, name);
    let sum = 0;
    for (let py = main.y + 150; py < main.y + 560; py += 1) {
      for (let px = main.x + 40; px < main.x + 330; px += 1) {
        const [r, g, b] = img.pixel(px, py);
        sum = (sum * 31 + r * 7 + g * 3 + b) % 2147483647;
      }
    }
    return sum;
  };
  // Uneven gaps, so that shots which take about a blink's period each cannot all fall on one phase.
  const still = async () => {
    const seen = new Set();
    const start = Date.now();
    for (const [i, gap] of [0, 170, 430, 90, 610, 260, 350, 520].entries()) {
      await new Promise((resolve) => setTimeout(resolve, gap));
      seen.add(await column(`caret-column-${i}`));
    }
    return seen.size === 1 && Date.now() - start > 1500;
  };
  await new Promise((resolve) => setTimeout(resolve, 10000));
  await until(still, { timeoutMs: 60000, intervalMs: 500, what: 'the caret to rest' });

  await x(desktop, 'xdotool', 'type', '--delay', '20', account.email);
  await x(desktop, 'xdotool', 'key', 'Tab');
  await x(desktop, 'xdotool', 'type', '--delay', '20', 'correct horse');
  await x(desktop, 'xdotool', 'key', 'Return');
  await until(async () => onboardingShown(await shot(desktop, 'caret-signed-in'), main),
    { timeoutMs: 20000, intervalMs: 500, what: 'the page to go past the front door' });
  const grants = (await standin.requests()).filter((r) => r.target === '/auth/v1/token?grant_type=password');
  assert.deepEqual(grants.map((g) => JSON.parse(g.body)), [{ email: account.email, password: 'correct horse' }],
    'every key reached the fields, the first included');
});

// A session.json that is a pipe or a link to an endless device must not hold start-up: it reads
// as nobody signed in, the front door shows, and the file is left as it was.
test('a hostile session.json reads as signed out and start-up goes on', async (t) => {
  const work = await mkdtemp(path.join(tmpdir(), 'kavri-hostile-'));
  onEnd(t, () => rm(work, { recursive: true, force: true }));
  const scriptFile = path.join(work, 'script.json');
  await writeFile(scriptFile, JSON.stringify([]));
  const standin = await startStandin(scriptFile);
  onEnd(t, () => standin.stop());
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());

  const kinds = [
    { name: 'pipe', make: (file) => x(desktop, 'mkfifo', '-m', '600', file), is: (s) => s.isFIFO() },
    { name: 'zero', make: (file) => symlink('/dev/zero', file), is: (s) => s.isSymbolicLink() },
  ];
  for (const kind of kinds) {
    const dataHome = path.join(work, kind.name);
    const folder = path.join(dataHome, 'com.kavri.kavri');
    await mkdir(folder, { recursive: true, mode: 0o700 });
    const sessionFile = path.join(folder, 'session.json');
    await kind.make(sessionFile);
    const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
    try {
      const main = await mainWindow(desktop, kavri);
      await until(async () => doorShown(await shot(desktop, `signin-hostile-${kind.name}`), main),
        { timeoutMs: 60000, intervalMs: 500, what: `the front door with a session.json that is a ${kind.name}` });
      assert.ok(kind.is(await lstat(sessionFile)), `the ${kind.name} is left as it was`);
    } finally {
      await kavri.stop();
    }
  }
});
