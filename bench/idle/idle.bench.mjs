// What the program's processes spend while a person only looks: CPU seconds per 60 s of every
// process of the program (kavri and its web processes, read from /proc) in each state, on the
// real program under Xvfb + openbox + xcompmgr with only software GL, against the stand-in service:
//   signed out   the front door, its hands breathing and its glow pulsing;
//   signed in    Home, past the first-use welcome;
//   asked        after a question answered, the bar dismissed;
//   working      the bar open while a slow answer streams in, its working band turning;
//   recording    the recording control shown (the Chromium peer only: on this system the program
//                refuses a take at once, so its control is never up for long).
// The Chromium peer (bench/hosts.mjs) hosts the same pages in the same states in the same run,
// and the table gives each host's figure and the program's ratio to the peer. Runs alternate
// between hosts. KAVRI_BASELINE_BIN adds an older program, for a before and after.
// KAVRI_BENCH_TOGETHER=1 runs the hosts at the same time instead, each on a desktop of its own,
// so that each reading of a state falls in the same minute: on a machine whose load swings
// from one minute to the next, readings taken in turn differ by more than a change of a tenth.
//
//   KAVRI_BIN=build/kavri [KAVRI_BASELINE_BIN=/old/kavri] [KAVRI_BENCH_SIZES=1920x1080,2560x1440]
//     [KAVRI_BENCH_SECONDS=60] [KAVRI_BENCH_STATES=out,home,asked,working,recording] [KAVRI_BENCH_NO_PEER=1]
//     [KAVRI_BENCH_TOGETHER=1] node bench/idle/idle.bench.mjs
import { rm } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { launchKavri, startDesktop, until, x } from '../../tests/e2e/harness.mjs';
import { mainWindow, pastOnboarding } from '../../tests/e2e/mainpage.mjs';
import { startStandin } from '../../tests/e2e/standin.mjs';
import { account, barTurn, benchHome, processTree, startPeer, windowWithRole } from '../hosts.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sizes = (process.env.KAVRI_BENCH_SIZES ?? '1920x1080,2560x1440').split(',').map((s) => {
  const [width, height] = s.trim().split('x').map(Number);
  if (!(width >= 640 && width <= 7680 && height >= 480 && height <= 4320)) throw new Error(`a desktop size as 1920x1080, not "${s}"`);
  return { width, height };
});
const seconds = Math.max(5, Math.min(600, Number(process.env.KAVRI_BENCH_SECONDS ?? 60)));
const STATES = [
  ['out', 'signed out'], ['home', 'signed in (Home)'], ['asked', 'after a question, bar dismissed'],
  ['working', 'the bar working (slow answer)'], ['recording', 'recording control shown'],
];
const wanted = new Set((process.env.KAVRI_BENCH_STATES ?? STATES.map(([k]) => k).join(',')).split(',').map((s) => s.trim()));
const states = STATES.filter(([k]) => wanted.has(k));
// The front door's picture assembles and the welcome fades before a reading starts.
const settleMs = 6000;
const ticksPerSecond = 100;  // USER_HZ, as /proc/PID/stat counts

const line = (value) => `${JSON.stringify(value)}\n`;
const found = { label: 'Save', box: [300, 500, 350, 600] };
const result = (say) => ({ found: true, highlight: found, confidence: 0.9, say, label: 'Save', actions: [], note: '',
  rejected: [], model_size: [1000, 500], also: [], timing: { model_s: 0.1, total_s: 0.2 },
  cue: { instruction: 'Click Save.', why: 'It keeps your work.', expected: 'The title loses its star.' } });
// The first question is answered at once; the second streams its words for longer than a reading.
const streamSeconds = seconds + 30;
const script = [{
  method: 'POST', path: '/ground/stream',
  answers: [
    { status: 200, content_type: 'application/x-ndjson', chunks: [
      { data: line({ type: 'say', text: 'Looking at your screen…' }), delay_ms: 0 },
      { data: line({ type: 'ring', highlight: found, model_size: [1000, 500] }), delay_ms: 100 },
      { data: line({ type: 'done', result: result('Save is in the toolbar.') }), delay_ms: 100 },
    ] },
    { status: 200, content_type: 'application/x-ndjson', chunks: [
      ...Array.from({ length: Math.ceil(streamSeconds / 2) }, (_, i) =>
        ({ data: line({ type: 'say', text: `Still looking${'.'.repeat(1 + (i % 3))}` }), delay_ms: i === 0 ? 0 : 2000 })),
      { data: line({ type: 'done', result: result('Save is in the toolbar.') }), delay_ms: 100 },
    ] },
  ],
}];

// CPU seconds per 60 s of the tree under `root` over the next `seconds`, and each process's share.
// A process that starts within the reading counts from nothing; one that ends is left out.
async function cpuOver(root) {
  const before = new Map((await processTree(root)).map((p) => [p.pid, p.ticks]));
  const start = performance.now();
  await sleep(seconds * 1000);
  const after = await processTree(root);
  const per60 = 60 / ((performance.now() - start) / 1000);
  const each = new Map();
  for (const p of after) {
    const used = ((p.ticks - (before.get(p.pid) ?? 0)) / ticksPerSecond) * per60;
    each.set(p.name, (each.get(p.name) ?? 0) + used);
  }
  return { all: [...each.values()].reduce((a, b) => a + b, 0), each: Object.fromEntries(each) };
}

const count = (text, what) => text.split(what).length - 1;

// The program through the states: signed out on one start, the others on a signed-in start.
async function program(bin, size) {
  const out = {};
  const started = [];
  const run = async (signedIn) => {
    const home = await benchHome(script, { signedIn });
    const standin = await startStandin(home.scriptFile);
    const desktop = await startDesktop(size);
    const kavri = await launchKavri(desktop, { bin, env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: home.dataHome } });
    started.push(async () => {
      await kavri.stop();
      await desktop.stop();
      await standin.stop();
      await rm(home.work, { recursive: true, force: true });
    });
    await until(() => kavri.output().includes('overlay painted: ready'), { timeoutMs: 90000, what: 'the overlay page' });
    return { desktop, kavri, main: await mainWindow(desktop, kavri) };
  };
  try {
    if (wanted.has('out')) {
      const { kavri } = await run(false);
      await sleep(settleMs);
      out.out = await cpuOver(kavri.pid);
    }
    const signedIn = ['home', 'asked', 'working'].some((k) => wanted.has(k));
    if (signedIn) {
      const { desktop, kavri, main } = await run(true);
      // Named by the display, so that hosts run together do not share a screenshot's file.
      await pastOnboarding(desktop, main, `idle-bench-${desktop.display.replace(/\W/g, '')}`);
      await sleep(settleMs);
      if (wanted.has('home')) out.home = await cpuOver(kavri.pid);
      const bar = await windowWithRole(desktop, kavri.pid, 'spotlight');
      const ask = async (what) => {
        await until(() => barTurn(desktop, bar, true), { timeoutMs: 90000, intervalMs: 1000, what: `the bar for ${what}` });
        await sleep(500);
        await x(desktop, 'xdotool', 'type', '--delay', '20', 'Where is Save?');
        await x(desktop, 'xdotool', 'key', 'Return');
      };
      // Always asked, so that the slow answer is the stand-in's second.
      const rings = count(kavri.output(), 'overlay painted: ring ');
      await ask('the question');
      await until(() => count(kavri.output(), 'overlay painted: ring ') > rings, { timeoutMs: 60000, what: 'the answer ring' });
      await sleep(1500);
      await until(() => barTurn(desktop, bar, false), { timeoutMs: 90000, intervalMs: 1000, what: 'the bar closed' });
      await sleep(settleMs);
      if (wanted.has('asked')) out.asked = await cpuOver(kavri.pid);
      if (wanted.has('working')) {
        await ask('the slow question');
        await sleep(5000);  // the capture, and the first words
        out.working = await cpuOver(kavri.pid);
      }
    }
    return out;
  } finally {
    for (const stop of started.reverse()) await stop().catch(() => {});
  }
}

const answer = (say) => ({ ok: true, say, detail: '', label: 'Save', actions: [], action: null, verify: '', step: null,
  total: null, complete: false, context_id: 1, cue: null, exploration: null, lesson_step: null, next_step: false });

// The peer through the same states, its commands answered as the shell answers them. Its windows
// cannot be hidden, so the dismissed bar stays on the screen, idle, as a page the program has
// hidden would be.
async function peer(size) {
  const out = {};
  const stage = { signedIn: false, slow: false };
  const onInvoke = async (page, cmd, args, pages) => {
    if (cmd === 'auth_state') return stage.signedIn ? account : null;
    if (cmd !== 'ask' || page !== pages.spotlight) return null;
    if (stage.slow) {
      // Words every 2 s for longer than a reading, as the stand-in streams the slow answer.
      for (let i = 0; i < Math.ceil(streamSeconds / 2) && stage.slow; i++) {
        await one.emit(page, 'answer-partial', `Still looking${'.'.repeat(1 + (i % 3))}`);
        await sleep(2000);
      }
      return answer('Save is in the toolbar.');
    }
    await one.emit(page, 'answer-partial', 'Looking at your screen…');
    await one.emit(pages.overlay, 'ring', { x: 640, y: 480, w: 128, h: 80, label: 'Save' });
    return answer('Save is in the toolbar.');
  };
  let one = null;
  const open = async (signedIn) => {
    stage.signedIn = signedIn;
    one = await startPeer(size, { onInvoke, storage: signedIn ? { 'kavri.onboarded.v1': 'done' } : undefined });
    await sleep(settleMs);
    return one;
  };
  try {
    if (wanted.has('out') || wanted.has('recording')) {
      const p = await open(false);
      if (wanted.has('out')) out.out = await cpuOver(p.root);
      if (wanted.has('recording')) {
        // The signed-out door stays behind it, as in the program during a take the main window is hidden:
        // the door is taken away so that only the control moves.
        await p.pages.main.evaluate(() => document.getElementById('door')?.classList.add('gone'));
        await p.emit(p.pages.recctl, 'recording-state', { phase: 'recording', started_ms: Date.now(), stop_keys: 'Ctrl+Shift+2' });
        await sleep(settleMs);
        out.recording = await cpuOver(p.root);
      }
      await p.stop();
      one = null;
    }
    if (['home', 'asked', 'working'].some((k) => wanted.has(k))) {
      const p = await open(true);
      if (wanted.has('home')) out.home = await cpuOver(p.root);
      const ask = async () => {
        await p.emit(p.pages.spotlight, 'focus-input', null);
        await p.pages.spotlight.fill('#q', 'Where is Save?');
        await p.pages.spotlight.press('#q', 'Enter');
      };
      await ask();
      await sleep(1500);
      await p.emit(p.pages.spotlight, 'interaction-dismissed', null);
      await sleep(settleMs);
      if (wanted.has('asked')) out.asked = await cpuOver(p.root);
      if (wanted.has('working')) {
        stage.slow = true;
        await ask();
        await sleep(5000);
        out.working = await cpuOver(p.root);
        stage.slow = false;
      }
      await p.stop();
      one = null;
    }
    return out;
  } finally {
    await one?.stop().catch(() => {});
  }
}

const bin = process.env.KAVRI_BIN;
if (!bin) throw new Error('KAVRI_BIN names the kavri executable');
const hosts = [['this build', (size) => program(bin, size)]];
if (process.env.KAVRI_BASELINE_BIN) hosts.push(['baseline', (size) => program(process.env.KAVRI_BASELINE_BIN, size)]);
if (!process.env.KAVRI_BENCH_NO_PEER) hosts.push(['chromium peer', (size) => peer(size)]);

const together = Boolean(process.env.KAVRI_BENCH_TOGETHER);
const f = (v) => (v === undefined ? '-' : v.toFixed(2));
const col = (t, n = 12) => String(t).padStart(n);
for (const [i, size] of sizes.entries()) {
  const results = new Map();
  const loads = [];
  loads.push(loadavg()[0]);
  if (together) {
    const all = await Promise.all(hosts.map(([, measure]) => measure(size)));
    hosts.forEach(([name], k) => results.set(name, all[k]));
  }
  // Alternating from one size to the next, so that a change in the machine's load falls on each alike.
  for (const [name, measure] of together ? [] : i % 2 ? [...hosts].reverse() : hosts) {
    results.set(name, await measure(size));
    loads.push(loadavg()[0]);
  }
  loads.push(loadavg()[0]);
  console.log(`== idle CPU at ${size.width}x${size.height}: CPU-s per 60 s, all processes of each host, ${seconds} s readings;` +
    ` load average ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}`);
  const names = [...results.keys()];
  const ratios = names.filter((n) => n !== 'chromium peer' && results.has('chromium peer')).map((n) => `${n}/peer`);
  if (results.has('baseline')) ratios.push('build/baseline');
  console.log(`  ${'state'.padEnd(34)}${names.map((n) => col(n, 15)).join('')}${ratios.map((r) => col(r, 17)).join('')}`);
  for (const [key, label] of states) {
    const v = (n) => results.get(n)?.[key]?.all;
    const cells = names.map((n) => col(f(v(n)), 15));
    const rs = names.filter((n) => n !== 'chromium peer' && results.has('chromium peer'))
      .map((n) => col(v(n) !== undefined && v('chromium peer') > 0 ? (v(n) / v('chromium peer')).toFixed(2) : '-', 17));
    if (results.has('baseline')) rs.push(col(v('baseline') > 0 && v('this build') !== undefined ? (v('this build') / v('baseline')).toFixed(2) : '-', 17));
    console.log(`  ${label.padEnd(34)}${cells.join('')}${rs.join('')}`);
  }
  for (const [name, r] of results) {
    for (const [key, label] of states) {
      if (!r[key]) continue;
      const parts = Object.entries(r[key].each).filter(([, v]) => v >= 0.005).sort((a, b) => b[1] - a[1]);
      console.log(`    ${name}, ${label}: ${parts.map(([n, v]) => `${n} ${v.toFixed(2)}`).join(', ')}`);
    }
  }
}
