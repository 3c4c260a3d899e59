// The act road through the real program and real X input, against a small application that the
// test starts (kavri-xprobe target): the stand-in service proposes a step on one of its controls,
// the bar's "Show the move" draws it without input, "Do it for me" performs it while the bar is
// hidden and reads whether the screen changed there. A covered target is refused before any
// input; with every core kept busy, a click on a control that does not change still reads
// unverified and one on a control that does reads verified.
//
// The busy part runs only when asked: KAVRI_E2E_BUSY_RUNS=N runs it (still, then changing) N
// times. It is off by default: its loops keep every core busy, so the end-to-end test that runs
// beside it (the runner takes two at a time) would be slowed and judged under the same load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { cpus } from 'node:os';
import path from 'node:path';
import { launchKavri, onEnd, readImage, screenshot, screensDir, startDesktop, track, until, waitForWindows, x } from './harness.mjs';
import { byRole, openBarByKey, programReady } from './program.mjs';
import { scriptedService } from './testbuild.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const probeBin = () => process.env.KAVRI_XPROBE
  ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'tests', 'xprobe', 'kavri-xprobe');
const busyRuns = Number(process.env.KAVRI_E2E_BUSY_RUNS ?? 0);
const UNVERIFIED = ', but nothing on screen changed; input was sent, but the result is unverified. Check your attempt before continuing.';

// The application's places, in its window (kavri-xprobe target).
const CHANGES = { x: 20, y: 20, w: 200, h: 80 };
const STILL = { x: 20, y: 130, w: 200, h: 80 };
const FIELD = { x: 260, y: 20, w: 200, h: 80 };
// Wide enough that the application stands beside the bar, which opens in the middle.
const SCREEN = { width: 1600, height: 900 };

// An application window: its presses as they came, and the text typed into it so far.
async function startApp(t, desktop, args) {
  const child = spawn(probeBin(), ['target', ...args.map(String)], { env: desktop.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const proc = track(child, 'xprobe');
  onEnd(t, () => { child.stdin.end(); return proc.stop(); });
  const id = Number(await until(() => proc.output().match(/^ready (\d+)$/m)?.[1], { timeoutMs: 30000, what: 'the application' }));
  const info = await until(async () => {
    const out = await x(desktop, 'xwininfo', '-id', String(id)).catch(() => '');
    return /Map State: IsViewable/.test(out) ? out : null;
  }, { what: 'the application on the screen' });
  const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  const presses = () => [...proc.output().matchAll(/^press (\d+) (-?\d+) (-?\d+) (\S+) shown=(\S+)$/gm)]
    .map((m) => ({ button: Number(m[1]), x: Number(m[2]), y: Number(m[3]), area: m[4], shown: m[5].split(',') }));
  let asked = 0;
  const text = async () => {
    asked += 1;
    child.stdin.write('text\n');
    const lines = await until(() => {
      const all = [...proc.output().matchAll(/^text (\d+) ([0-9a-f]*)$/gm)];
      return all.length >= asked ? all : null;
    }, { what: 'the typed text' });
    return Buffer.from(lines.at(-1)[2], 'hex').toString('utf8');
  };
  return { id, pid: child.pid, x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), presses, text };
}

// A place of the application as the service's box in a model image of the screen's own size.
const boxOf = (app, a) => [app.y + a.y, app.x + a.x, app.y + a.y + a.h, app.x + a.x + a.w];
const centreOf = (app, a) => [app.x + a.x + a.w / 2, app.y + a.y + a.h / 2];

function answerWith(action) {
  const highlight = { label: action.label, box: action.target };
  const result = {
    found: true, highlight, confidence: 0.9, say: `${action.label} is here.`, label: action.label, actions: [], note: '',
    rejected: [], model_size: [SCREEN.width, SCREEN.height], also: [], timing: { model_s: 0.1, total_s: 0.2 }, action,
    cue: { instruction: `Use ${action.label}.`, why: '', expected: '' },
  };
  return [{ method: 'POST', path: '/ground/stream', answers: [{ status: 200, content_type: 'application/x-ndjson',
    chunks: [{ data: `${JSON.stringify({ type: 'done', result })}\n`, delay_ms: 0 }] }] }];
}

const count = (text, part) => text.split(part).length - 1;

test('the act road on real X: preview, a verified click, a typed text, a covered target, a still control, and both under load', async (t) => {
  const { standin, dataHome } = await scriptedService(t, { name: 'act', script: [] });
  const desktop = await startDesktop(SCREEN);
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
  onEnd(t, () => kavri.stop());
  // What the program said, beside the screenshots, for a look after a failure.
  onEnd(t, async () => {
    await mkdir(screensDir, { recursive: true });
    await writeFile(path.join(screensDir, 'act-kavri.log'), kavri.output());
  });
  await programReady(desktop, kavri);
  const app = await startApp(t, desktop, [1090, 500, 480, 240]);
  await x(desktop, 'xdotool', 'windowactivate', '--sync', String(app.id));
  await openBarByKey(desktop, kavri);
  const bar = async () => byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;

  // Places in the bar's window (its panel lies 23 px in from each side), from its top-left corner:
  // its input, and the buttons of the newest answer (whose two lines of text are as long for every
  // question here). "Do it for me" is the green text in the row below them, once one has run.
  const INPUT = [173, 96], WHERE = [83, 222], SHOW = [186, 222];
  const clickAt = async ([px, py]) => {
    await x(desktop, 'xdotool', 'mousemove', '--sync', String(Math.round(px)), String(Math.round(py)));
    await sleep(150);
    await x(desktop, 'xdotool', 'click', '1');
  };
  const shownBar = () => until(async () => { const w = await bar(); return w?.shown ? w : null; },
    { timeoutMs: 30000, what: 'the bar on the screen' });
  // A click on a window without the keyboard gives it the keyboard first: the bar is given it
  // by a click on its plain text, so that the next click presses what it lands on.
  const inBar = async ([dx, dy]) => {
    const w = await shownBar();
    await clickAt([w.x + INPUT[0], w.y + INPUT[1]]);
    await sleep(300);
    return [w.x + dx, w.y + dy];
  };
  const doButton = async () => {
    const w = await shownBar();
    await clickAt([w.x + INPUT[0], w.y + INPUT[1]]);
    return until(async () => {
      const image = await readImage(await screenshot(desktop, 'act-bar'));
      for (let py = w.y + 238; py < Math.min(w.y + w.height - 53, w.y + 343); ++py) {
        for (let px = w.x + 43; px < w.x + 223; ++px) {
          const [r, g, b] = image.pixel(px, py);
          if (g > 140 && g > r + 50 && g > b + 30) return [px + 30, py + 4];
        }
      }
      return null;
    }, { timeoutMs: 20000, intervalMs: 300, what: 'Do it for me in the bar' });
  };
  const ask = async (question, action) => {
    await standin.script(answerWith(action));
    const before = count(kavri.output(), 'ask: found=true');
    await clickAt(await inBar(INPUT));
    await sleep(300);
    await x(desktop, 'xdotool', 'type', '--delay', '10', question);
    await x(desktop, 'xdotool', 'key', 'Return');
    await until(() => count(kavri.output(), 'ask: found=true') > before, { timeoutMs: 60000, what: `the answer to ${question}` });
    await sleep(500);  // the answer is drawn in the bar
  };
  const perform = async (name) => {
    const before = count(kavri.output(), 'act: ');
    await clickAt(await inBar(WHERE));  // reveals Do it for me
    await clickAt(await doButton());
    const line = await until(() => (count(kavri.output(), 'act: ') > before
      ? kavri.output().split('\n').filter((l) => l.startsWith('act: ')).at(-1) : null),
    { timeoutMs: 60000, what: `the result of ${name}` });
    await screenshot(desktop, `act-${name}`);
    return line.slice('act: '.length);
  };

  // "Show the move" draws the gesture and sends no input.
  await ask('Where is Sum?', { kind: 'click', target: boxOf(app, CHANGES), label: 'Sum' });
  const previews = count(kavri.output(), 'overlay painted: act click preview');
  await clickAt(await inBar(SHOW));
  await until(() => count(kavri.output(), 'overlay painted: act click preview') > previews,
    { timeoutMs: 60000, what: 'the preview on the overlay' });
  await until(() => kavri.output().includes('act preview: shown'), { timeoutMs: 30000, what: 'the end of the preview' });
  assert.deepEqual(app.presses(), [], 'a preview sends no input');

  // "Do it for me" (revealed by the preview) clicks once at the target's centre, with the bar
  // out of the way, and the control's change is seen.
  const before = count(kavri.output(), 'act: ');
  await clickAt(await doButton());
  await until(() => count(kavri.output(), 'act: ') > before, { timeoutMs: 60000, what: 'the click' });
  assert.match(kavri.output(), /^act: clicked Sum$/m);
  const [first] = app.presses();
  assert.deepEqual(app.presses().map(({ button, x: px, y: py, area }) => [button, px, py, area]),
    [[1, ...centreOf(app, CHANGES), 'changes']]);
  assert.ok(!first.shown.includes('spotlight'), `the bar was hidden at the press: ${first.shown}`);

  // A text goes in whole, letters off the keyboard included, in runs, and the field's change is seen.
  const typed = 'Grüße, naïve Ω — 1 + 2 = 3! '.repeat(40);
  await ask('Where do I type my name?', { kind: 'type', target: boxOf(app, FIELD), label: 'Name', text: typed });
  assert.equal(await perform('type'), `typed ${[...typed].length} characters`);
  assert.equal(await app.text(), typed);

  // A window of another application kept above everything covers the target: refused, no input.
  await ask('Where is Sum?', { kind: 'click', target: boxOf(app, CHANGES), label: 'Sum' });
  // The answer's actions are checked against the application's window, found in front at the ask.
  assert.match(kavri.output().split('\n').filter((l) => l.startsWith('ask: ')).at(-1), new RegExp(`window=0x${app.id.toString(16)}$`));
  const pressed = app.presses().length;
  const cover = await startApp(t, desktop, [app.x + 60, app.y - 10, 200, 120, 'above']);
  const stacking = await x(desktop, 'xprop', '-root', '_NET_CLIENT_LIST_STACKING');
  const covered = await perform('covered');
  // What the program and the window manager said, for a failure read from a log alone.
  const seen = () => [stacking.trim(), `app ${app.id} presses ${JSON.stringify(app.presses().slice(pressed))}`,
    `cover ${cover.id} presses ${JSON.stringify(cover.presses())}`,
    ...kavri.output().split('\n').filter((l) => /^(ask|act)/.test(l)).slice(-4)].join('\n');
  assert.equal(covered, 'refused: Another window covers the target control. Reveal it and ask again.', seen());
  assert.equal(app.presses().length, pressed, seen());
  assert.deepEqual(cover.presses(), [], seen());
  await x(desktop, 'xdotool', 'windowunmap', '--sync', String(cover.id));

  // A click on a control that does not change reads unverified.
  await ask('Where is Still?', { kind: 'click', target: boxOf(app, STILL), label: 'Still' });
  assert.equal(await perform('still'), `clicked Still${UNVERIFIED}`);
  assert.equal(app.presses().at(-1).area, 'still');

  // The same with every core busy: the program's own gesture drawing, cleared just before, must
  // not pass for a change.
  if (busyRuns === 0) return;
  const loops = [];
  onEnd(t, () => Promise.all(loops.map((loop) => loop.stop())));
  for (let i = 0; i < cpus().length; ++i) {
    loops.push(track(spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }), 'busy loop'));
  }
  const results = [];
  for (let run = 0; run < busyRuns; ++run) {
    await ask(`Where is Still? (${run})`, { kind: 'click', target: boxOf(app, STILL), label: 'Still' });
    results.push(['still', await perform(`busy-still-${run}`)]);
    await ask(`Where is Sum? (${run})`, { kind: 'click', target: boxOf(app, CHANGES), label: 'Sum' });
    results.push(['changes', await perform(`busy-changes-${run}`)]);
  }
  await Promise.all(loops.map((loop) => loop.stop()));
  assert.deepEqual(results, Array.from({ length: busyRuns }, () => [
    ['still', `clicked Still${UNVERIFIED}`], ['changes', 'clicked Sum']]).flat());
});
