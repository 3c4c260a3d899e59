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
// window. With --app-peer, a second peer opens the same pages as Chromium app windows (--app):
// the first page is the app window, the others are opened from it.
//
// With KAVRI_BENCH_SMAPS=folder, every reading also writes each process's /proc/PID/smaps there,
// as <host>-<size>-<run>-<phase>-<name>-<pid>.smaps, for a breakdown by mapping.
//
//   KAVRI_BIN=build/kavri [KAVRI_BASELINE_BIN=/path/to/old/kavri] [KAVRI_BENCH_RUNS=5]
//     [KAVRI_BENCH_SIZES=1920x1080,2560x1440] [KAVRI_BENCH_SMAPS=folder] [KAVRI_BENCH_SETTLE_MS=4000]
//     node views_bench.mjs [--peer] [--app-peer]
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { launchKavri, startDesktop, until, waitForWindows, x } from '../../tests/e2e/harness.mjs';
import { startStandin } from '../../tests/e2e/standin.mjs';
import { CHROMIUM, UI_DIR } from '../../tests/ui/harness/index.mjs';
import { startStaticServer } from '../../tests/ui/harness/server.mjs';
import { installStandin } from '../../tests/ui/harness/shell-standin.js';
import { chromium } from '../../tests/ui/node_modules/playwright-core/index.mjs';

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

// The process and every descendant, by walking /proc's parent links once. A chromium process is
// named by its --type (browser for none), as its command line says.
async function processTree(root) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const [state, ppid] = stat.slice(close + 2).split(' ');
    if (state !== 'Z') parents.set(Number(entry), { ppid: Number(ppid), comm });
  }
  const tree = [];
  const within = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 64; p = parents.get(p)?.ppid ?? 0, hops++) if (p === root) return true;
    return false;
  };
  for (const [pid, { comm, ppid }] of parents) {
    if (!within(pid)) continue;
    let name = comm;
    if (/chrom/i.test(comm)) {
      // Chromium rewrites its children's command lines as one text, spaces between the arguments.
      const args = (await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '')).split(/[\0 ]/);
      const type = args.find((a) => a.startsWith('--type='))?.slice(7) ?? 'browser';
      const sub = args.find((a) => a.startsWith('--utility-sub-type='))?.slice(19).split('.').pop();
      name = `chromium ${type}${sub ? ` ${sub}` : ''}`;
    }
    tree.push({ pid, ppid, name });
  }
  return tree;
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
const activeWindow = async (desktop) => (await x(desktop, 'xdotool', 'getactivewindow').catch(() => '')).trim();
const count = (text, what) => text.split(what).length - 1;

// One step towards the bar open and focused (open) or closed: Escape closes it when it has the
// focus; the shortcut opens it, and closes it when it is open without the focus. True once there.
async function barTurn(desktop, bar, open) {
  const mapped = await isMapped(desktop, bar);
  const focused = mapped && await activeWindow(desktop) === bar;
  if (open ? focused : !mapped) return true;
  await x(desktop, 'xdotool', 'key', !open && focused ? 'Escape' : 'alt+n');
  for (let i = 0; i < 20; i++) {
    await sleep(500);
    const now = await isMapped(desktop, bar);
    if (now !== mapped || (open && now && await activeWindow(desktop) === bar)) break;
  }
  return false;
}

// One start of one build: the two start-up times and the three memory readings.
async function once(bin, size) {
  const home = await signedInHome();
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

// The flags that keep chromium off the network, as the page tests use them, with a window.
const peerFlags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-popup-blocking'];
const askAnswer = { ok: true, say: 'Save is in the toolbar.', detail: '', label: 'Save', actions: [], action: null,
  verify: '', step: null, total: null, complete: false, context_id: 1, cue: null, exploration: null,
  lesson_step: null, next_step: false };

// One start of chromium with the four pages in windows of the program's sizes, idle and asked the
// same questions: the bar's ask is answered as the shell does, with a partial answer to the bar,
// a ring to the overlay and the answer.
async function oncePeer(size, { app = false } = {}) {
  const desktop = await startDesktop(size);
  const server = await startStaticServer({ '/': UI_DIR });
  const profile = app ? await mkdtemp(path.join(tmpdir(), 'kavri-bench-peer-')) : null;
  let browser;
  try {
    const options = { executablePath: CHROMIUM, headless: false, env: desktop.env, timeout: 60000,
      handleSIGINT: true, handleSIGTERM: true, handleSIGHUP: true };
    let context;
    if (app) {
      // An app window is the persistent context's first page; the pages open from it.
      context = await chromium.launchPersistentContext(profile, { ...options, viewport: null,
        args: [...peerFlags, `--app=${server.origin}/kavri.css`] });
      browser = context;
    } else {
      browser = await chromium.launch({ ...options, args: peerFlags });
      context = await browser.newContext({ viewport: null });
    }
    const pages = {};
    let rings = 0;
    const emit = (page, event, payload) =>
      page.evaluate(([e, p]) => window.__kavriStandin.emit(e, p), [event, payload]).catch(() => 0);
    await context.exposeBinding('__kavriStandinInvoke', async ({ page }, cmd, args) => {
      if (cmd === 'painted' && String(args?.what).startsWith('ring ')) rings++;
      if (cmd === 'resize_spotlight' && page === pages.spotlight) {
        await page.evaluate(([w, h]) => window.resizeTo(w + outerWidth - innerWidth, h + outerHeight - innerHeight),
          [Number(args?.width) || 704, Number(args?.height) || 167]).catch(() => {});
      }
      if (cmd === 'ask' && page === pages.spotlight) {
        await emit(page, 'answer-partial', 'Looking at your screen…');
        await emit(pages.overlay, 'ring', { x: 640, y: 480, w: 128, h: 80, label: 'Save' });
        return { ok: true, value: askAnswer };
      }
      return { ok: true, value: null };
    });
    await context.addInitScript(installStandin, { shell: true, version: '0.0.0-bench', assetBase: `${server.origin}/__asset__/` });
    const appWindow = async () => {
      for (let i = 0; i < 300; i++) {
        const page = context.pages().find((pg) => pg.url().endsWith('/kavri.css'));
        if (page) return page;
        await sleep(100);
      }
      throw new Error('chromium opened no app window');
    };
    const launcher = app ? await appWindow() : await context.newPage();
    if (!app) await launcher.goto(`${server.origin}/kavri.css`);
    await launcher.waitForLoadState('load', { timeout: 30000 });
    const windows = [
      ['main', 'main.html', 940, 640, Math.round((size.width - 940) / 2), Math.round((size.height - 640) / 2)],
      ['spotlight', 'spotlight.html', 704, 167, Math.round((size.width - 704) / 2), Math.round(size.height / 4)],
      ['recctl', 'record/control.html', 340, 52, 0, 0],
      ['overlay', 'overlay.html', size.width, size.height, 0, 0],
    ];
    for (const [label, page, w, h, left, top] of windows) {
      const opened = context.waitForEvent('page', { timeout: 30000 });
      await launcher.evaluate(([url, name, feat]) => { window.open(url, name, feat); },
        [`${server.origin}/${page}`, label, `popup,width=${w},height=${h},left=${left},top=${top}`]);
      pages[label] = await opened;
      await pages[label].waitForLoadState('load', { timeout: 30000 });
    }
    if (!app) await launcher.close();
    await pages.spotlight.waitForFunction(() => window.__kavriStandin?.count('focus-input') > 0, null, { timeout: 30000 });
    await sleep(settleMs);
    // playwright starts chromium's browser process as a child of this one.
    const root = (await processTree(process.pid)).find((p) => p.ppid === process.pid && p.name === 'chromium browser')?.pid;
    if (!root) throw new Error('chromium\'s browser process is not among this process\'s children');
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
    await browser?.close().catch(() => {});
    await server.close();
    await desktop.stop();
    if (profile) await rm(profile, { recursive: true, force: true });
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
  console.log(`    ${'all, each run'.padEnd(32)}${phases.map(([k]) => col(s.phases[k].runs.join('|'))).join('')}`);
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
