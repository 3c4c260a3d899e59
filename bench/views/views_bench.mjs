// Memory and start-up of the real program under Xvfb + openbox + xcompmgr, against the stand-in
// service. For each build (KAVRI_BIN, and KAVRI_BASELINE_BIN when given), in alternating runs:
//   - time from exec to the main window mapped, and to the main page's first service request;
//   - PSS (from /proc/PID/smaps_rollup) of the native process, of each web engine process and of
//     all together, idle after start-up and after one question answered by the stand-in.
// Prints the medians and, with a baseline, the ratios of this build against it.
//
//   KAVRI_BIN=build/kavri [KAVRI_BASELINE_BIN=/path/to/old/kavri] [KAVRI_BENCH_RUNS=5] node views_bench.mjs
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchKavri, startDesktop, until, waitForWindows, x } from '../../tests/e2e/harness.mjs';
import { startStandin } from '../../tests/e2e/standin.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const runs = Math.max(1, Math.min(20, Number(process.env.KAVRI_BENCH_RUNS ?? 5)));
const settleMs = 4000;  // quiet time before a memory reading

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

// PSS, the private part (USS) and the PSS of memory not backed by files (anonymous and shared
// memory: heaps, stacks, relocated library data, pictures). PSS splits a shared library's pages
// among all the processes on the machine that map them, so the native figure rises as the number
// of web processes falls, and moves with whatever else runs on the machine; the third does not.
async function rollupKb(pid) {
  const text = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty'),
    own: field('Pss_Anon') + field('Pss_Shmem') };
}

// The process and every descendant, by walking /proc's parent links.
async function processTree(root) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    parents.set(Number(entry), { ppid, comm });
  }
  const tree = [];
  const within = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 64; p = parents.get(p)?.ppid ?? 0, hops++) if (p === root) return true;
    return false;
  };
  for (const [pid, { comm }] of parents) if (within(pid)) tree.push({ pid, comm });
  return tree;
}

async function memory(root) {
  const tree = await processTree(root);
  const out = { native: 0, nativeUss: 0, nativeOwn: 0, web: [], network: 0, other: 0, total: 0, totalOwn: 0 };
  for (const p of tree) {
    const { pss: kb, uss, own } = await rollupKb(p.pid);
    out.total += kb;
    out.totalOwn += own;
    if (p.pid === root) { out.native = kb; out.nativeUss = uss; out.nativeOwn = own; }
    else if (/WebKitWebProc/.test(p.comm)) out.web.push(kb);
    else if (/WebKitNetwork/.test(p.comm)) out.network += kb;
    else out.other += kb;
  }
  out.web.sort((a, b) => b - a);
  return out;
}

async function signedInHome() {
  const work = await mkdtemp(path.join(tmpdir(), 'kavri-bench-'));
  const dataHome = path.join(work, 'data');
  await mkdir(path.join(dataHome, 'com.kavri.kavri'), { recursive: true, mode: 0o700 });
  const session = { access_token: 'bench-access', refresh_token: 'bench-refresh',
    expires_at: Math.floor(Date.now() / 1000) + 3600, account: { id: 'user-ada', email: 'ada@example.com' } };
  await writeFile(path.join(dataHome, 'com.kavri.kavri', 'session.json'), JSON.stringify(session), { mode: 0o600 });
  const scriptFile = path.join(work, 'script.json');
  await writeFile(scriptFile, JSON.stringify(script));
  return { work, dataHome, scriptFile };
}

// The X window of a role among the process's windows (they exist, unmapped, before they are shown).
async function windowWithRole(desktop, pid, role) {
  const ids = (await x(desktop, 'xdotool', 'search', '--pid', String(pid)).catch(() => '')).split('\n').filter(Boolean);
  for (const id of ids) {
    const found = (await x(desktop, 'xprop', '-id', id, 'WM_WINDOW_ROLE').catch(() => '')).includes(`"${role}"`);
    if (found) return id.trim();
  }
  return null;
}
const isMapped = async (desktop, id) =>
  /Map State: IsViewable/.test(await x(desktop, 'xwininfo', '-id', id).catch(() => ''));

// One start of one build: the two start-up times and the two memory readings.
async function once(bin) {
  const home = await signedInHome();
  const standin = await startStandin(home.scriptFile);
  const desktop = await startDesktop();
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
    const idle = await memory(kavri.pid);

    await x(desktop, 'xdotool', 'key', 'alt+n');
    const bar = await windowWithRole(desktop, kavri.pid, 'spotlight');
    await until(async () => (await x(desktop, 'xdotool', 'getactivewindow').catch(() => '')).trim() === bar,
      { timeoutMs: 20000, what: 'the bar' });
    await sleep(500);
    await x(desktop, 'xdotool', 'type', '--delay', '20', 'Where is Save?');
    await x(desktop, 'xdotool', 'key', 'Return');
    await until(() => kavri.output().includes('overlay painted: ring 640,480 128x80'),
      { timeoutMs: 30000, what: 'the answer ring' });
    await sleep(settleMs);
    const asked = await memory(kavri.pid);
    return { mappedMs, requestMs, idle, asked };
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

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const mb = (kb) => (kb / 1024).toFixed(1);

function summary(results) {
  const pick = (f) => median(results.map(f));
  const reading = (key) => ({
    native: pick((r) => r[key].native),
    nativeUss: pick((r) => r[key].nativeUss),
    nativeOwn: pick((r) => r[key].nativeOwn),
    totalOwn: pick((r) => r[key].totalOwn),
    natives: results.map((r) => mb(r[key].native)),
    network: pick((r) => r[key].network),
    webCount: pick((r) => r[key].web.length),
    web: pick((r) => r[key].web.reduce((a, b) => a + b, 0)),
    each: results.map((r) => r[key].web.map(mb).join('/')),
    total: pick((r) => r[key].total),
  });
  return { mappedMs: pick((r) => r.mappedMs), requestMs: pick((r) => r.requestMs),
    idle: reading('idle'), asked: reading('asked') };
}

function print(name, s) {
  console.log(`${name}`);
  console.log(`  start-up: main window mapped ${s.mappedMs.toFixed(0)} ms, main page's first request ${s.requestMs.toFixed(0)} ms`);
  for (const [key, label] of [['idle', 'idle after start-up'], ['asked', 'after a question']]) {
    const r = s[key];
    console.log(`  PSS ${label}: all ${mb(r.total)} MB · native ${mb(r.native)} MB [${r.natives.join(' | ')}]` +
      ` (private ${mb(r.nativeUss)} MB, not file-backed ${mb(r.nativeOwn)} MB) · ` +
      `${r.webCount} web process(es) ${mb(r.web)} MB [${r.each.join(' | ')}] · network ${mb(r.network)} MB` +
      ` · all not file-backed ${mb(r.totalOwn)} MB`);
  }
}

const builds = [['this build', process.env.KAVRI_BIN]];
if (process.env.KAVRI_BASELINE_BIN) builds.push(['baseline', process.env.KAVRI_BASELINE_BIN]);
if (!builds[0][1]) throw new Error('KAVRI_BIN names the kavri executable');

const results = new Map(builds.map(([name]) => [name, []]));
for (let i = 0; i < runs; i++) {
  // Alternating, so a change in the machine's load falls on both builds alike.
  for (const [name, bin] of i % 2 ? [...builds].reverse() : builds) results.get(name).push(await once(bin));
}
const summaries = new Map([...results].map(([name, r]) => [name, summary(r)]));
console.log(`== web views: ${runs} run(s) per build, medians`);
for (const [name, s] of summaries) print(`${name} (${builds.find((b) => b[0] === name)[1]})`, s);
if (summaries.has('baseline')) {
  const now = summaries.get('this build'), base = summaries.get('baseline');
  const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
  console.log('  this build / baseline:');
  console.log(`    PSS all idle ${ratio(now.idle.total, base.idle.total)} · after a question ${ratio(now.asked.total, base.asked.total)}` +
    ` · native idle ${ratio(now.idle.native, base.idle.native)} · after a question ${ratio(now.asked.native, base.asked.native)}` +
    ` · native private idle ${ratio(now.idle.nativeUss, base.idle.nativeUss)} · after a question ${ratio(now.asked.nativeUss, base.asked.nativeUss)}` +
    ` · native not file-backed idle ${ratio(now.idle.nativeOwn, base.idle.nativeOwn)} · after a question ${ratio(now.asked.nativeOwn, base.asked.nativeOwn)}`);
  console.log(`    start-up speed-up (baseline time / this time): main mapped ${ratio(base.mappedMs, now.mappedMs)}` +
    ` · main page's first request ${ratio(base.requestMs, now.requestMs)}`);
}
