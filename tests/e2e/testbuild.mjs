// The test build of the program (tests/e2e/CMakeLists.txt): the same start-up and core as the
// product, with its service and update feed on one fixed loopback port and a release key made by
// the build. The pages of this build talk to that port, whatever KAVRI_BACKEND says.
//
//   const build = await testBuild();   // { program, service, port, secret_key, testkey, standin }
//   const standin = await startTestService(build, work, rules);   // the stand-in on the build's port
//   await signedInAs(dataHome, account)                          // a stored session for the program
//   await sign(build, build.secret_key, file, '9.9.9')          // a package's signature for the feed
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchKavri, onEnd, startDesktop } from './harness.mjs';
import { mainWindow, pastOnboarding } from './mainpage.mjs';
import { startStandin } from './standin.mjs';

export async function testBuild() {
  const file = process.env.KAVRI_TEST_BUILD
    ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'kavri_test_build.json');
  return JSON.parse(await readFile(file, 'utf8'));
}

export async function startTestService(build, work, rules = []) {
  const scriptFile = path.join(work, 'script.json');
  await writeFile(scriptFile, JSON.stringify(rules));
  return startStandin(scriptFile, { port: build.port });
}

function testkey(build, ...args) {
  return new Promise((resolve, reject) => {
    execFile(build.testkey, args, { timeout: 20000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`kavri-testkey ${args[0]}: ${err.message} ${stderr}`));
      else resolve(stdout.trim());
    });
  });
}

export const sign = (build, secretFile, file, version) => testkey(build, 'sign', secretFile, file, version);
export const makeKey = (build, secretFile, publicFile) => testkey(build, 'make', secretFile, publicFile);

// An access token shaped as the sign-in service gives it: the page reads the account id from it.
export function accessToken(account) {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${part({ alg: 'none' })}.${part({ sub: account.id, email: account.email })}.e2e`;
}

// A signed-in session in the program's data folder, as the program keeps it; `token` is the
// access token to store (by default one the page can read the account from).
export async function signedInAs(dataHome, account, token = accessToken(account)) {
  const folder = path.join(dataHome, 'com.kavri.kavri');
  await mkdir(folder, { recursive: true, mode: 0o700 });
  const session = { access_token: token, refresh_token: 'e2e-refresh',
    expires_at: Math.floor(Date.now() / 1000) + 3600, account };
  await writeFile(path.join(folder, 'session.json'), JSON.stringify(session), { mode: 0o600 });
}

// For a test of the product build against the stand-in on a free port: a work folder, the
// stand-in answering `script`, and a signed-in session in the program's data folder. Removed and
// stopped after the test.
export async function scriptedService(t, { name, script }) {
  const work = await mkdtemp(path.join(tmpdir(), `kavri-${name}-`));
  onEnd(t, () => rm(work, { recursive: true, force: true, maxRetries: 5 }));
  const scriptFile = path.join(work, 'script.json');
  await writeFile(scriptFile, JSON.stringify(script));
  const standin = await startStandin(scriptFile);
  onEnd(t, () => standin.stop());
  const dataHome = path.join(work, 'data');
  await signedInAs(dataHome, { id: 'user-ada', email: 'ada@example.com' }, 'e2e-access');
  return { work, standin, dataHome };
}

// The test build for one test: a work folder, the stand-in with `rules`, `account` signed in, a
// desktop of its own, the program and its main window, past the first-use welcome. Everything is
// stopped after the test.
export async function signedInTestBuild(t, { name, account, rules = [] }) {
  const build = await testBuild();
  const work = await mkdtemp(path.join(tmpdir(), `kavri-${name}-`));
  onEnd(t, () => rm(work, { recursive: true, force: true }));
  const standin = await startTestService(build, work, rules);
  onEnd(t, () => standin.stop());
  const dataHome = path.join(work, 'data');
  await signedInAs(dataHome, account);
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { bin: build.program, env: { XDG_DATA_HOME: dataHome } });
  onEnd(t, () => kavri.stop());
  const main = await mainWindow(desktop, kavri);
  await pastOnboarding(desktop, main, name);
  return { build, work, standin, desktop, kavri, main };
}
