// The update road of the test build, against the stand-in's feed: the watch finds 9.9.9, the
// main window offers it, and "Restart to update" installs it. A package signed by another key is
// never written nor run and the program runs on; one signed by the build's own key is written
// owner-only, started with --passive, and the program ends with exit code 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchKavri, onEnd, startDesktop, until } from './harness.mjs';
import { blue, click, findPixels, mainWindow, pastOnboarding, shot } from './mainpage.mjs';
import { makeKey, sign, signedInAs, startTestService, testBuild } from './testbuild.mjs';

const account = { id: 'user-ada', email: 'ada@example.com' };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The package: an installer that notes how it was started and exits.
const installer = '#!/bin/sh\nprintf "%s\\n" "$0" "$@" > "$KAVRI_E2E_INSTALLED"\n';

const release = (build, signature) => [
  { method: 'GET', path: '/releases/latest.json', answers: [{ json: { version: '9.9.9', notes: 'Faster courses.',
    url: `${build.service}/releases/kavri-9.9.9.run`, signature } }] },
  { method: 'GET', path: '/releases/kavri-9.9.9.run',
    answers: [{ body: installer, content_type: 'application/octet-stream' }] },
];

async function filesBelow(folder) {
  const names = await readdir(folder, { recursive: true }).catch(() => []);
  return names.map((n) => path.join(folder, n));
}

// Starts the program, takes it past the welcome and presses the "Restart to update" that the
// watch's own offer brings, 8 s after start.
async function offerAndInstall(desktop, build, work, name) {
  const dataHome = path.join(work, `${name}-data`);
  await signedInAs(dataHome, account);
  const mark = path.join(work, `${name}-installed`);
  const kavri = await launchKavri(desktop, { bin: build.program,
    env: { XDG_DATA_HOME: dataHome, KAVRI_E2E_INSTALLED: mark } });
  const main = await mainWindow(desktop, kavri);
  await pastOnboarding(desktop, main, name);
  // The offer puts a bar with a blue "Restart to update" above the view.
  const restart = await until(async () => findPixels(await shot(desktop, `update-${name}-offer`), main, [200, 8, 940, 90], blue),
    { timeoutMs: 30000, intervalMs: 500, what: 'the watch\'s offer' });
  await click(desktop, restart.cx, restart.cy);
  return { kavri, mark };
}

test('a badly signed update is refused unwritten; a signed one starts with --passive and the program ends with 0',
  async (t) => {
    const build = await testBuild();
    const work = await mkdtemp(path.join(tmpdir(), 'kavri-update-'));
    onEnd(t, () => rm(work, { recursive: true, force: true }));
    const packageFile = path.join(work, 'kavri-9.9.9.run');
    await writeFile(packageFile, installer);
    await makeKey(build, path.join(work, 'other.secret'), path.join(work, 'other.pub'));
    const badSignature = await sign(build, path.join(work, 'other.secret'), packageFile, '9.9.9');
    const goodSignature = await sign(build, build.secret_key, packageFile, '9.9.9');

    const standin = await startTestService(build, work, release(build, badSignature));
    onEnd(t, () => standin.stop());
    const desktop = await startDesktop();
    onEnd(t, () => desktop.stop());

    // Signed by another key: the install fails, nothing is written or started, the program runs on.
    const first = await offerAndInstall(desktop, build, work, 'bad');
    onEnd(t, () => first.kavri.stop());
    await until(() => first.kavri.output().includes('kavri: update install failed: '),
      { timeoutMs: 30000, what: 'the refused install' });
    const staging = path.join(first.kavri.dirs.XDG_CACHE_HOME, 'com.kavri.kavri', 'updates');
    assert.deepEqual((await filesBelow(staging)).filter((f) => f.endsWith('installer')), [], 'no installer was written');
    await sleep(1000);
    await assert.rejects(stat(first.mark), 'the package never ran');
    assert.equal(first.kavri.exited && await Promise.race([first.kavri.exited, sleep(200).then(() => 'running')]),
      'running', 'the program keeps running');
    const fetched = (await standin.requests()).filter((r) => r.target === '/releases/kavri-9.9.9.run');
    assert.equal(fetched.length, 1, 'the package was downloaded once, then refused');
    await first.kavri.stop();

    // Signed by the build's key: written owner-only, started with --passive, the program ends with 0.
    await standin.script(release(build, goodSignature));
    const second = await offerAndInstall(desktop, build, work, 'good');
    onEnd(t, () => second.kavri.stop());
    const ended = await Promise.race([second.kavri.exited, sleep(30000).then(() => null)]);
    assert.deepEqual(ended, { code: 0, signal: null }, 'the program ends with exit code 0');
    const started = (await until(async () => (await readFile(second.mark, 'utf8').catch(() => '')) || null,
      { timeoutMs: 10000, what: 'the installer to run' })).trim().split('\n');
    const [program, ...args] = started;
    assert.deepEqual(args, ['--passive']);
    const secondStaging = path.join(second.kavri.dirs.XDG_CACHE_HOME, 'com.kavri.kavri', 'updates');
    assert.ok(program.startsWith(secondStaging + path.sep), `the installer is in the cache's updates folder: ${program}`);
    assert.equal((await stat(program)).mode & 0o777, 0o700, 'the installer is owner-only');
    assert.equal((await stat(path.dirname(program))).mode & 0o777, 0o700, 'in an owner-only folder');
    assert.equal(await readFile(program, 'utf8'), installer, 'the package exactly as signed');
  });
