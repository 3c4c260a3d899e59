// The four pages share one web process; when it dies, every page is reported, loaded again in a
// new process, and answers commands as before: the overlay reports ready, the main page asks the
// service for its health, and a question asked in the bar is answered with a ring.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { childrenOf, launchKavri, onEnd, screensDir, screenshot, signalProcess, startDesktop, until, waitForWindows, x } from './harness.mjs';
import { byRole, openBarByKey, programReady } from './program.mjs';
import { blue, findPixels, mainWindow, shot } from './mainpage.mjs';
import { scriptedService } from './testbuild.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const count = (text, part) => text.split(part).length - 1;

// The web engine's page processes started by `root` (its children: the engine spawns them itself),
// each with its start time, so that a pid the system gives again is not taken for the same process.
const webProcesses = async (root) => (await childrenOf(root)).filter((p) => p.name.startsWith('WebKitWebProc'));
const same = (a, b) => a.pid === b.pid && a.start === b.start;
const pids = (procs) => procs.map((p) => p.pid).join(' ');

const line = (value) => `${JSON.stringify(value)}\n`;
const save = { label: 'Save', box: [300, 500, 350, 600] };  // 640,480 128x80 on a 1280 x 800 screen
const script = [{
  method: 'POST', path: '/ground/stream',
  answers: [{ status: 200, content_type: 'application/x-ndjson', chunks: [
    { data: line({ type: 'done', result: {
      found: true, highlight: save, confidence: 0.9, say: 'Save is in the toolbar.', label: 'Save', actions: [],
      note: '', rejected: [], model_size: [1000, 500], also: [], timing: { model_s: 0.1, total_s: 0.2 },
      cue: { instruction: 'Click Save.', why: 'It keeps your work.', expected: 'The title loses its star.' } } }),
    delay_ms: 0 },
  ] }],
}];

test('the pages share one web process and come back, answering, after it is killed', async (t) => {
  const { standin, dataHome } = await scriptedService(t, { name: 'webprocess', script });

  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
  onEnd(t, () => kavri.stop());
  await programReady(desktop, kavri);
  const health = async () => (await standin.requests()).filter((r) => r.target === '/health').length;
  await until(async () => (await health()) > 0, { timeoutMs: 30000, what: "the main page's health request" });
  // Every page has loaded by now; the engine has started no second page process for them.
  await sleep(1000);
  const first = await webProcesses(kavri.pid);
  assert.equal(first.length, 1, `one web process for the four pages: ${pids(first)}`);

  const healthBefore = await health();
  assert.ok(signalProcess(first[0], 'SIGKILL'), 'the web process was killed');

  for (const label of ['main', 'spotlight', 'recctl', 'overlay']) {
    await until(() => kavri.output().includes(
      `The page of the ${label} window stopped: its web process crashed. It is loaded again.`),
    { timeoutMs: 30000, what: `the ${label} page's report` });
  }
  await until(() => count(kavri.output(), 'overlay painted: ready') >= 2,
    { timeoutMs: 60000, what: 'the overlay page, loaded again' });
  await until(async () => (await health()) > healthBefore,
    { timeoutMs: 30000, what: "the main page's health request, once more" });
  const second = await until(async () => {
    const now = await webProcesses(kavri.pid);
    return now.length === 1 && !same(now[0], first[0]) ? now : null;
  }, { timeoutMs: 30000, what: 'one new web process' });
  assert.ok(!same(second[0], first[0]), 'another web process');
  const windows = byRole(await waitForWindows(desktop, kavri.pid, () => true));
  assert.equal(windows.main.shown, true, 'the main window is still shown');
  assert.equal(windows.overlay.shown, true, 'the overlay is still shown');
  await screenshot(desktop, 'webprocess-reloaded');

  // The bar's page answers too: a question asked in it reaches the service and rings on the overlay.
  await openBarByKey(desktop, kavri);
  await sleep(500);  // the page puts the caret in its input on "focus-input"
  await x(desktop, 'xdotool', 'type', '--delay', '20', 'Where is Save?');
  await x(desktop, 'xdotool', 'key', 'Return');
  await until(() => kavri.output().includes('overlay painted: ring 640,480 128x80'),
    { timeoutMs: 30000, what: 'the answer ring' });
  await screenshot(desktop, 'webprocess-answer');
  assert.equal((await webProcesses(kavri.pid)).length, 1, 'still one web process');
});

// Past the limit of ends in a minute the pages are loaded again after a pause instead of staying
// empty, the main page tells the person so, and the bar answers as before.
test('a web process that ends six times in a minute: the pages come back after a pause, the main page says so, and a question rings',
  { timeout: 600000 }, async (t) => {
    const { standin, dataHome } = await scriptedService(t, { name: 'webprocess', script });
    const desktop = await startDesktop();
    onEnd(t, () => desktop.stop());
    const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
    onEnd(t, () => kavri.stop());
    onEnd(t, () => writeFile(path.join(screensDir, 'webprocess-restarts.log'), kavri.output()));
    const main = await mainWindow(desktop, kavri);
    // A first run: the welcome (its blue Continue low in the window) is up, and comes back with
    // every reload.
    const welcome = async (name) => findPixels(await shot(desktop, name), main, [0, 300, 940, 640], blue);
    await until(() => welcome('webprocess-welcome'), { timeoutMs: 60000, intervalMs: 500, what: 'the welcome' });
    await until(() => kavri.output().includes('overlay painted: ready'), { timeoutMs: 60000, what: 'the overlay page' });

    // Each end is met by a reload at once, up to five in a minute; the sixth within the minute
    // waits. A machine so slow that a minute passes before then gets further kills (bounded).
    const paused = 'The page of the main window stopped: its web process crashed. It stopped too often and is loaded again in 10 s.';
    let kills = 0;
    while (!kavri.output().includes(paused) && kills < 12) {
      const [web] = await until(async () => {
        const found = await webProcesses(kavri.pid);
        return found.length === 1 ? found : null;
      }, { timeoutMs: 30000, what: 'one web process' });
      const readyBefore = count(kavri.output(), 'overlay painted: ready');
      assert.ok(signalProcess(web, 'SIGKILL'), 'the web process was killed');
      kills += 1;
      await until(() => count(kavri.output(), 'The page of the main window stopped: ') >= kills,
        { timeoutMs: 30000, what: `the main page's end ${kills}` });
      if (kavri.output().includes(paused)) break;
      await until(() => count(kavri.output(), 'overlay painted: ready') > readyBefore,
        { timeoutMs: 60000, what: `the overlay page after end ${kills}` });
    }
    assert.ok(kavri.output().includes(paused), `a pause after ${kills} ends`);
    assert.ok(kills >= 6, `five ends in a minute are met at once (${kills} kills)`);
    for (const label of ['spotlight', 'recctl', 'overlay']) {
      await until(() => kavri.output().includes(
        `The page of the ${label} window stopped: its web process crashed. It stopped too often and is loaded again in 10 s.`),
      { timeoutMs: 30000, what: `the ${label} page's pause` });
    }
    const readyBefore = count(kavri.output(), 'overlay painted: ready');
    await until(() => count(kavri.output(), 'overlay painted: ready') > readyBefore,
      { timeoutMs: 90000, what: 'the overlay page after the pause' });
    // The main page's notice, with its blue OK, above the welcome, and the keyboard on its OK:
    // Return puts it away and leaves the welcome where it was.
    const notice = await until(async () => findPixels(await shot(desktop, 'webprocess-notice'), main, [200, 8, 940, 90], blue),
      { timeoutMs: 60000, intervalMs: 500, what: 'the notice in the main window' });
    assert.ok(notice);
    await x(desktop, 'xdotool', 'key', 'Return');
    await until(async () => !findPixels(await shot(desktop, 'webprocess-notice-ok'), main, [200, 8, 940, 90], blue),
      { timeoutMs: 20000, intervalMs: 500, what: 'the notice to go at Return' });
    assert.ok(await welcome('webprocess-welcome-after'), 'the welcome is still up');
    assert.equal(byRole(await waitForWindows(desktop, kavri.pid, () => true)).main.shown, true, 'the main window is shown');

    await openBarByKey(desktop, kavri);
    await sleep(500);
    await x(desktop, 'xdotool', 'type', '--delay', '20', 'Where is Save?');
    await x(desktop, 'xdotool', 'key', 'Return');
    await until(() => kavri.output().includes('overlay painted: ring 640,480 128x80'),
      { timeoutMs: 30000, what: 'the answer ring' });
    await screenshot(desktop, 'webprocess-restarts-answer');
  });

// A web process that ends after every pause too: the road gives up instead of pausing for ever.
// No empty window stays on the screen; a dialog says so, and closing it ends the program.
test('pages that end after every pause: the windows go, a dialog offers the ways on, and Escape ends the program',
  { timeout: 600000 }, async (t) => {
    const desktop = await startDesktop();
    onEnd(t, () => desktop.stop());
    const kavri = await launchKavri(desktop);
    onEnd(t, () => kavri.stop());
    onEnd(t, () => writeFile(path.join(screensDir, 'webprocess-gave-up.log'), kavri.output()));
    await programReady(desktop, kavri);
    const gaveUp = 'The page of the main window stopped: its web process crashed. It stopped after every pause and is not loaded again.';
    // Five ends at once and one after each of the three pauses (10 s, 30 s, 60 s), bounded. Each
    // kill waits until the pages have loaded: the engine ends the program when a web process it is
    // still starting ends.
    for (let kills = 0; kills < 16 && !kavri.output().includes(gaveUp); kills += 1) {
      const [web] = await until(async () => {
        const found = await webProcesses(kavri.pid);
        return found.length === 1 ? found : null;
      }, { timeoutMs: 30000, what: `one web process (${kills})` });
      const readyBefore = count(kavri.output(), 'overlay painted: ready');
      assert.ok(signalProcess(web, 'SIGKILL'), 'the web process was killed');
      await until(() => kavri.output().includes(gaveUp) || count(kavri.output(), 'overlay painted: ready') > readyBefore,
        { timeoutMs: 120000, intervalMs: 250, what: `the pages loaded again after end ${kills + 1}` });
    }
    assert.ok(kavri.output().includes(gaveUp), 'the road gave up');
    const shown = async () => (await waitForWindows(desktop, kavri.pid, () => true)).filter((w) => w.shown);
    let seen = [];
    const dialog = await until(async () => {
      seen = await shown();
      return seen.length === 1 && !seen[0].role ? seen[0] : null;
    }, { timeoutMs: 20000, what: 'only the dialog on the screen' }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    assert.equal(dialog.title, 'Kavri');
    await screenshot(desktop, 'webprocess-gave-up');
    await x(desktop, 'xdotool', 'windowactivate', '--sync', String(dialog.id));
    await x(desktop, 'xdotool', 'key', 'Escape');
    const ended = await Promise.race([kavri.exited, sleep(20000).then(() => null)]);
    assert.deepEqual(ended, { code: 0, signal: null }, 'the program ended by itself');
  });
