// The watch's offer is never lost: the test build starts again and again with its web process
// paused (SIGSTOP) from before the watch's check, 8 s after start, until after it; every start
// shows the offer once the process runs again, and so does the main page loaded again after the
// web process was killed. KAVRI_E2E_UPDATE_STARTS sets the number of starts (3; each takes about half a minute).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { childrenOf, launchKavri, onEnd, signalProcess, startDesktop, until } from './harness.mjs';
import { blue, findPixels, mainWindow, pastOnboarding, shot } from './mainpage.mjs';
import { sign, signedInAs, startTestService, testBuild } from './testbuild.mjs';

const account = { id: 'user-ada', email: 'ada@example.com' };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const starts = Number(process.env.KAVRI_E2E_UPDATE_STARTS ?? 3);
const feedPath = '/releases/latest.json';

const webProcesses = async (root) =>
  (await childrenOf(root)).filter((p) => p.name.startsWith('WebKitWebProc'));

// The offer's bar, with its blue "Restart to update", above the view.
const offerShown = async (desktop, main, name) =>
  findPixels(await shot(desktop, name), main, [200, 8, 940, 90], blue);

test(`the watch's offer shows in ${starts} starts with the web process paused around it, and after a reload`,
  { timeout: (starts + 2) * 150000 }, async (t) => {
    const build = await testBuild();
    const work = await mkdtemp(path.join(tmpdir(), 'kavri-update-road-'));
    onEnd(t, () => rm(work, { recursive: true, force: true }));
    const packageFile = path.join(work, 'kavri-9.9.9.run');
    await writeFile(packageFile, '#!/bin/sh\nexit 0\n');
    const signature = await sign(build, build.secret_key, packageFile, '9.9.9');
    const standin = await startTestService(build, work, [{ method: 'GET', path: feedPath,
      answers: [{ json: { version: '9.9.9', notes: 'Faster courses.', url: `${build.service}/releases/kavri-9.9.9.run`,
        signature } }] }]);
    onEnd(t, () => standin.stop());
    const desktop = await startDesktop();
    onEnd(t, () => desktop.stop());
    const dataHome = path.join(work, 'data');
    await signedInAs(dataHome, account);
    const feedAsked = async () => (await standin.requests()).filter((r) => r.target === feedPath).length;

    const report = [];
    let last = null;
    for (let start = 1; start <= starts; start += 1) {
      const kavri = await launchKavri(desktop, { bin: build.program, env: { XDG_DATA_HOME: dataHome } });
      onEnd(t, () => kavri.stop());
      const launched = Date.now();
      const asked = await feedAsked();
      const [web] = await until(async () => {
        const found = await webProcesses(kavri.pid);
        return found.length > 0 ? found : null;
      }, { timeoutMs: 30000, what: 'the web process' });
      // Paused well before the watch's check, kept paused until 8 s have passed and the check
      // (and so the offer's send) is over.
      await sleep(Math.max(0, 3000 - (Date.now() - launched)));
      assert.ok(signalProcess(web, 'SIGSTOP'), 'the web process was paused');
      const stopped = Date.now();
      let resumed;
      try {
        await until(async () => (await feedAsked()) > asked, { timeoutMs: 60000, what: "the watch's check" });
        await sleep(Math.max(1500, 8000 - (Date.now() - stopped)));
      } finally {
        signalProcess(web, 'SIGCONT');
        resumed = Date.now();
      }
      const main = await mainWindow(desktop, kavri);
      await pastOnboarding(desktop, main, `update-road-${start}`);
      const shown = await until(() => offerShown(desktop, main, `update-road-${start}`),
        { timeoutMs: 30000, intervalMs: 500, what: `the offer in start ${start}` }).catch(() => null);
      report.push({ start, paused_s: (resumed - stopped) / 1000, shown: !!shown });
      if (start < starts) await kavri.stop();
      else last = { kavri, main };
    }
    console.log(JSON.stringify(report));
    assert.deepEqual(report.filter((r) => !r.shown), [], 'the offer showed in every start');

    // The web process killed after the offer: the main page is loaded again (it asks for the
    // service's health as it starts) and offers it again.
    const { kavri, main } = last;
    const health = async () => (await standin.requests()).filter((r) => r.target === '/health').length;
    const healthBefore = await health();
    const [web] = await webProcesses(kavri.pid);
    assert.ok(signalProcess(web, 'SIGKILL'), 'the web process was killed');
    await until(() => kavri.output().includes('The page of the main window stopped: its web process crashed.'),
      { timeoutMs: 30000, what: "the main page's end" });
    await until(async () => (await health()) > healthBefore, { timeoutMs: 60000, what: 'the main page, loaded again' });
    await sleep(2000);
    await until(() => offerShown(desktop, main, 'update-road-reloaded'),
      { timeoutMs: 60000, intervalMs: 500, what: 'the offer after the reload' });
    assert.equal(await feedAsked(), starts, 'the feed was asked once a start, and never again for the reload');
  });
