// Memory and start-up of the real program under Xvfb + openbox + xcompmgr, against the stand-in
// service, on a desktop of each size in KAVRI_BENCH_SIZES. For each build (KAVRI_BIN, and
// KAVRI_BASELINE_BIN when given), in alternating runs:
//   - time from exec to the main window mapped, and to the main page's first service request;
//   - the memory not backed by files (anonymous and shared memory, from /proc/PID/smaps_rollup)
//     of each process and of all together, idle after start-up, after one question answered by the
//     stand-in and after ten; PSS of all, as a second figure.
// With --peer, Debian's chromium hosts the same ui/ pages, served on loopback, in four windows of
// the same sizes on the same kind of desktop, asked the same questions through a stand-in of the
// page API; the runs alternate with the builds', and the ratios of each build to it are printed.
// Chromium cannot make the overlay's window transparent, so its overlay is an opaque full-screen
// window.
//
// With KAVRI_BENCH_SMAPS=folder, every reading also writes each process's /proc/PID/smaps there,
// as <host>-<size>-<run>-<phase>-<name>-<pid>.smaps, for a breakdown by mapping.
//
//   KAVRI_BIN=build/kavri [KAVRI_BASELINE_BIN=/path/to/old/kavri] [KAVRI_BENCH_RUNS=5]
//     [KAVRI_BENCH_SIZES=1920x1080,2560x1440] [KAVRI_BENCH_SMAPS=folder] [KAVRI_BENCH_SETTLE_MS=4000]
//     node views_bench.mjs [--peer] [--app-peer]
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import path from 'node:path';
import { launchKavri, startDesktop, until, x } from '../../tests/e2e/harness.mjs';
import { startStandin } from '../../tests/e2e/standin.mjs';
import { barTurn, benchHome, isMapped, processTree, startPeer, windowWithRole } from '../hosts.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const runs = Math.max(1, Math.min(20, Number(process.env.KAVRI_BENCH_RUNS ?? 5)));
const sizes = (process.env.KAVRI_BENCH_SIZES ?? '1920x1080,2560x1440').split(',').map((s) => {
  const [width, height] = s.trim().split('x').map(Number);
  if (!(width >= 640 && width <= 7680 && height >= 480 && height <= 4320)) throw new Error(`a desktop size as 1920x1080, not "${s}"`);
  return { width, height };
});
const withPeer = process.argv.includes('--peer');
const withAppPeer = process.argv.includes('--app-peer');
// Quiet time before a memory reading, 4 s unless KAVRI_BENCH_SETTLE_MS says otherwise.
const settleMs = Math.max(1000, Math.min(60000, Number(process.env.KAVRI_BENCH_SETTLE_MS ?? 4000)));
const questions = 10;
const question = 'Where is Save?';

const line = (value) => `${JSON.stringify(value)}\n`;
const found = { label: 'Save', box: [300, 500, 350, 600] };
const script = [{
  method: 'POST', path: '/ground/stream',
  answers: [{ status: 200, content_type: 'application/x-ndjson', chunks: [
    { data: line({ type: 'say', text: 'Looking at your screen…' }), delay_ms: 0 },
    { data: line({ type: 'ring', highlight: found, model_size: [1000, 500] }), delay_ms: 100 },
    { data: line({ type: 'done', result: {
      found: true, highlight: found, confidence: 0.9, say: 'Save is in the toolbar.', label: 'Save',
      actions: [], note: '', rejected: [], model_size: [1000, 500],
      cue: { instruction: 'Click Save.', why: 'It keeps your work.', expected: 'The title loses its star.' },
      also: [], timing: { model_s: 0.1, total_s: 0.2 } } }), delay_ms: 100 },
  ] }],
}];

// PSS, and the PSS of memory not backed by files (anonymous and shared memory: heaps, stacks,
// relocated library data, pictures). PSS splits a shared library's pages among all the processes
// on the machine that map them, so it moves with whatever else runs on the machine; the second
// is what the process itself holds.
async function rollupKb(pid) {
  const text = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  return { pss: field('Pss'), own: field('Pss_Anon') + field('Pss_Shmem') };
}

const smapsDir = process.env.KAVRI_BENCH_SMAPS;
let readingsTaken = 0;

// One reading: every process of the tree with its two figures; `label` names the smaps files.
async function memory(root, label) {
  const out = [];
  const reading = ++readingsTaken;
  for (const { pid, name } of await processTree(root)) {
    out.push({ pid, name, ...(await rollupKb(pid)) });
    if (!smapsDir) continue;
    const text = await readFile(`/proc/${pid}/smaps`, 'utf8').catch(() => '');
    const file = `${String(reading).padStart(3, '0')}-${label}-${name.replace(/[^\w.-]+/g, '_')}-${pid}.smaps`;
    await writeFile(path.join(smapsDir, file), text);
  }
  return out;
}

const count = (text, what) => text.split(what).length - 1;

// One start of one build: the two start-up times and the three memory readings.
async function once(bin, size) {
  const home = await benchHome(script);
  const standin = await startStandin(home.scriptFile);
  const desktop = await startDesktop(size);
  let kavri;
  try {
    await standin.requests();  // warm, so the first poll below is not the server's first answer
    const started = performance.now();
    kavri = await launchKavri(desktop, { bin, env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: home.dataHome } });
    let mappedMs = null, requestMs = null, mainId = null;
    // Both polled together, bounded; a poll costs a few milliseconds.
    for (let i = 0; i < 3000 && (mappedMs === null || requestMs === null); i++) {
      if (performance.now() - started > 60000) throw new Error(`${bin}: start-up took over 60 s`);
      if (requestMs === null && (await standin.requests()).some((r) => !r.target.startsWith('/__standin'))) {
        requestMs = performance.now() - started;
      }
      if (mappedMs === null) {
        mainId ??= await windowWithRole(desktop, kavri.pid, 'main');
        if (mainId && await isMapped(desktop, mainId)) mappedMs = performance.now() - started;
      }
      await sleep(5);
    }
    await until(() => kavri.output().includes('overlay painted: ready'), { timeoutMs: 60000, what: 'the overlay page' });
    await sleep(settleMs);
    const tag = (phase) => `kavri-${size.width}x${size.height}-${phase}`;
    const readings = { idle: await memory(kavri.pid, tag('idle')) };

    const bar = await windowWithRole(desktop, kavri.pid, 'spotlight');
    for (let n = 1; n <= questions; n++) {
      // As a person asks: the shortcut opens the bar, the question, the answer, and the bar is closed.
      await until(() => barTurn(desktop, bar, true), { timeoutMs: 90000, intervalMs: 1000, what: `the bar for question ${n}` });
      await sleep(500);
      const rings = count(kavri.output(), 'overlay painted: ring ');
      await x(desktop, 'xdotool', 'type', '--delay', '20', question);
      await x(desktop, 'xdotool', 'key', 'Return');
      await until(() => count(kavri.output(), 'overlay painted: ring ') > rings,
        { timeoutMs: 60000, what: `the answer ring of question ${n}` });
      // The answer's last words and the bar's growth follow the ring.
      await sleep(1000);
      await until(() => barTurn(desktop, bar, false), { timeoutMs: 90000, intervalMs: 1000, what: `the bar closed after question ${n}` });
      if (n === 1 || n === questions) await sleep(settleMs);
      if (n === 1) readings.q1 = await memory(kavri.pid, tag('q1'));
    }
    readings.q10 = await memory(kavri.pid, tag('q10'));
    return { mappedMs, requestMs, ...readings };
  } finally {
    if (kavri) {
      const engine = await processTree(kavri.pid);
      await kavri.stop({ keepHome: true });
      // The engine's processes end by themselves once the program is gone; wait for them, bounded,
      // before the next run and before the folders they write to are removed.
      for (const p of engine) {
        for (let i = 0; i < 50; i++) {
          try { process.kill(p.pid, 0); } catch { break; }
          await sleep(100);
        }
      }
      await rm(kavri.home, { recursive: true, force: true, maxRetries: 5 });
    }
    await desktop.stop();
    await standin.stop();
    await rm(home.work, { recursive: true, force: true });
  }
}

const askAnswer = { ok: true, say: 'Save is in the toolbar.', detail: '', label: 'Save', actions: [], action: null,
  verify: '', step: null, total: null, complete: false, context_id: 1, cue: null, exploration: null,
  lesson_step: null, next_step: false };

// One start of the peer, idle and asked the same questions: the bar's ask is answered as the
// shell does, with a partial answer to the bar, a ring to the overlay and the answer.
async function oncePeer(size, { app = false } = {}) {
  let rings = 0;
  const peer = await startPeer(size, {
    app,
    onInvoke: async (page, cmd, args, pages) => {
      if (cmd === 'painted' && String(args?.what).startsWith('ring ')) rings++;
      if (cmd === 'ask' && page === pages.spotlight) {
        await peer.emit(page, 'answer-partial', 'Looking at your screen…');
        await peer.emit(pages.overlay, 'ring', { x: 640, y: 480, w: 128, h: 80, label: 'Save' });
        return askAnswer;
      }
      return null;
    },
  });
  const { pages, emit, root } = peer;
  try {
    await sleep(settleMs);
    const tag = (phase) => `${app ? 'app-peer' : 'peer'}-${size.width}x${size.height}-${phase}`;
    const readings = { idle: await memory(root, tag('idle')) };
    for (let n = 1; n <= questions; n++) {
      const before = rings;
      await emit(pages.spotlight, 'focus-input', null);
      await pages.spotlight.fill('#q', question);
      await pages.spotlight.press('#q', 'Enter');
      await until(() => rings > before, { timeoutMs: 30000, what: `the peer's ring of question ${n}` });
      await sleep(n === 1 || n === questions ? settleMs : 1000);
      if (n === 1) readings.q1 = await memory(root, tag('q1'));
    }
    readings.q10 = await memory(root, tag('q10'));
    return readings;
  } finally {
    await peer.stop();
  }
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const mb = (kb) => (kb / 1024).toFixed(1);
const sum = (procs, field, pick = () => true) => procs.filter(pick).reduce((a, p) => a + p[field], 0);
const phases = [['idle', 'idle'], ['q1', '1 question'], ['q10', `${questions} questions`]];

function summary(results) {
  const pick = (f) => median(results.map(f));
  const names = [...new Set(results.flatMap((r) => phases.flatMap(([k]) => r[k].map((p) => p.name))))].sort();
  const out = { mappedMs: results[0].mappedMs === undefined ? null : pick((r) => r.mappedMs),
    requestMs: results[0].requestMs === undefined ? null : pick((r) => r.requestMs), phases: {} };
  for (const [key] of phases) {
    out.phases[key] = {
      own: pick((r) => sum(r[key], 'own')),
      pss: pick((r) => sum(r[key], 'pss')),
      each: names.map((name) => ({ name,
        count: pick((r) => r[key].filter((p) => p.name === name).length),
        own: pick((r) => sum(r[key], 'own', (p) => p.name === name)) })),
      runs: results.map((r) => mb(sum(r[key], 'own'))),
    };
  }
  return out;
}

function print(name, s) {
  console.log(name);
  if (s.mappedMs !== null) {
    console.log(`  start-up: main window mapped ${s.mappedMs.toFixed(0)} ms, main page's first request ${s.requestMs.toFixed(0)} ms`);
  }
  const col = (t) => String(t).padStart(14);
  console.log(`  ${'not file-backed, MB'.padEnd(34)}${phases.map(([, label]) => col(label)).join('')}`);
  for (const [i, { name }] of s.phases.idle.each.entries()) {
    const cells = phases.map(([k]) => { const e = s.phases[k].each[i]; return col(e.count ? `${mb(e.own)} (${e.count})` : '-'); });
    console.log(`    ${name.padEnd(32)}${cells.join('')}`);
  }
  console.log(`    ${'all'.padEnd(32)}${phases.map(([k]) => col(mb(s.phases[k].own))).join('')}`);
  console.log(`    ${'all, each run'.padEnd(32)}${phases.map(([k]) => ` ${col(s.phases[k].runs.join('|'))}`).join('')}`);
  console.log(`  ${'PSS all, MB'.padEnd(34)}${phases.map(([k]) => col(mb(s.phases[k].pss))).join('')}`);
  const growth = s.phases.q10.own - s.phases.q1.own;
  console.log(`  growth from 1 to ${questions} questions: ${growth >= 0 ? '+' : ''}${mb(growth)} MB not file-backed`);
}

const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
function compare(label, now, base) {
  console.log(`  ${label}: not file-backed ` +
    phases.map(([k, l]) => `${l} ${ratio(now.phases[k].own, base.phases[k].own)}`).join(' · ') +
    ` · PSS ` + phases.map(([k, l]) => `${l} ${ratio(now.phases[k].pss, base.phases[k].pss)}`).join(' · '));
}

if (smapsDir) await mkdir(smapsDir, { recursive: true });
const builds = [['this build', process.env.KAVRI_BIN]];
if (process.env.KAVRI_BASELINE_BIN) builds.push(['baseline', process.env.KAVRI_BASELINE_BIN]);
if (!builds[0][1]) throw new Error('KAVRI_BIN names the kavri executable');
const hosts = [...builds.map(([name, bin]) => [name, (size) => once(bin, size)])];
if (withPeer) hosts.push(['chromium peer', (size) => oncePeer(size)]);
if (withAppPeer) hosts.push(['chromium app windows', (size) => oncePeer(size, { app: true })]);

for (const size of sizes) {
  const results = new Map(hosts.map(([name]) => [name, []]));
  const loads = [];
  for (let i = 0; i < runs; i++) {
    // Alternating, so a change in the machine's load falls on every host alike.
    for (const [name, run] of i % 2 ? [...hosts].reverse() : hosts) {
      loads.push(loadavg()[0]);
      results.get(name).push(await run(size));
    }
  }
  const summaries = new Map([...results].map(([name, r]) => [name, summary(r)]));
  console.log(`== web views at ${size.width}x${size.height}: ${runs} run(s) per host, medians;` +
    ` load average ${median(loads).toFixed(1)} (${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)})`);
  for (const [name, s] of summaries) print(`${name}${builds.find((b) => b[0] === name) ? ` (${builds.find((b) => b[0] === name)[1]})` : ''}`, s);
  const now = summaries.get('this build');
  if (summaries.has('baseline')) {
    const base = summaries.get('baseline');
    compare('this build / baseline', now, base);
    console.log(`    start-up speed-up (baseline time / this time): main mapped ${ratio(base.mappedMs, now.mappedMs)}` +
      ` · main page's first request ${ratio(base.requestMs, now.requestMs)}`);
  }
  for (const peer of ['chromium peer', 'chromium app windows']) {
    if (!summaries.has(peer)) continue;
    for (const [name] of builds) compare(`${name} / ${peer}`, summaries.get(name), summaries.get(peer));
  }
}
