// Many questions in a row, as a person asks them: the real program on an X desktop of
// KAVRI_BENCH_SIZE (1920x1080), signed in, against the stand-in service, with the person's
// application in front (kavri-xprobe's target window; KAVRI_BENCH_APP=0 leaves it out, and
// KAVRI_XPROBE names the probe when it is not beside KAVRI_BIN). Each question opens the bar
// with Alt+N from that application, types, presses Return, waits for the ring, lets the answer
// settle and closes the bar. After every stretch of 10 questions it prints, per question, the CPU time of
// the web process (all threads, from /proc) and of kavri, and the web process's memory not backed
// by files (anonymous and shared, from smaps_rollup), with its growth per question, and the web
// process's CPU split by its threads' kinds (the main thread, where scripts, style, layout and the
// layer updates run; the pages' compositing threads; their painting threads; the rest). At the end:
// the CPU of the last stretch against the second, and the growth per question over the run.
// KAVRI_BENCH_QUESTIONS (150) sets their number. Asserts nothing.
import { spawn } from 'node:child_process';
import { readFile, readdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { launchKavri, startDesktop, track, until, waitForWindows, x } from '../../tests/e2e/harness.mjs';
import { startStandin } from '../../tests/e2e/standin.mjs';
import { benchHome, processTree } from '../hosts.mjs';

const [width, height] = (process.env.KAVRI_BENCH_SIZE ?? '1920x1080').split('x').map(Number);
const questions = Math.max(20, Math.min(1000, Number(process.env.KAVRI_BENCH_QUESTIONS ?? 150)));
const stretch = 10;
const withApp = process.env.KAVRI_BENCH_APP !== '0';
const xprobe = process.env.KAVRI_XPROBE
  ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'tests', 'xprobe', 'kavri-xprobe');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const byRole = (windows) => Object.fromEntries(windows.filter((w) => w.role).map((w) => [w.role, w]));
const ticks = 100;  // USER_HZ

const modelSize = [1000, 500];
const line = (value) => `${JSON.stringify(value)}\n`;
const answer = (n) => {
  const ring = { label: 'Save', box: [40, 100 + 50 * (n % 16), 90, 180 + 50 * (n % 16)] };
  const result = {
    found: true, highlight: ring, confidence: 0.9, say: 'Save is in the toolbar.', label: 'Save', actions: [],
    note: '', rejected: [], model_size: modelSize, also: [], timing: { model_s: 0.1, total_s: 0.2 },
    cue: { instruction: 'Click Save.', why: 'It keeps your work.', expected: 'The title loses its star.' },
  };
  return { status: 200, content_type: 'application/x-ndjson', chunks: [
    { data: line({ type: 'ring', highlight: ring, model_size: modelSize }), delay_ms: 300 },
    { data: line({ type: 'done', result }), delay_ms: 50 },
  ] };
};

// Every process under `root`, with its name, CPU seconds and memory not backed by files (kB).
async function processes(root) {
  const out = [];
  for (const { pid, name, ticks: used } of await processTree(root)) {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
    const field = (key) => Number(rollup.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    out.push({ pid, name, cpu: used / ticks, own: field('Pss_Anon') + field('Pss_Shmem') });
  }
  return out;
}
const web = (procs) => procs.filter((p) => /WebKitWebProc/.test(p.name));

// The CPU seconds of a process's threads by kind, from their names (cut at 15 characters).
const threadKinds = [['compositing', /Compositor/], ['painting', /SkiaCPUWorker|Painting/]];
async function threadCpu(pid) {
  const out = { main: 0, compositing: 0, painting: 0 };
  for (const tid of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    const stat = await readFile(`/proc/${pid}/task/${tid}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const kind = Number(tid) === pid ? 'main' : threadKinds.find(([, re]) => re.test(comm))?.[0];
    if (kind) out[kind] += (Number(fields[11]) + Number(fields[12])) / ticks;
  }
  return out;
}
const webThreads = async (procs) => {
  const sum = { main: 0, compositing: 0, painting: 0, other: 0 };
  for (const p of web(procs)) {
    const named = await threadCpu(p.pid);
    for (const k of ['main', 'compositing', 'painting']) sum[k] += named[k];
    // The rest from the process's own total, which keeps the time of threads that have ended.
    sum.other += p.cpu - named.main - named.compositing - named.painting;
  }
  return sum;
};
const total = (procs, field) => procs.reduce((a, p) => a + p[field], 0);

const { work, dataHome, scriptFile } = await benchHome([{ method: 'POST', path: '/ground/stream',
  answers: Array.from({ length: questions + 5 }, (_, i) => answer(i)) }]);
const stops = [];
try {
  const standin = await startStandin(scriptFile);
  stops.push(() => standin.stop());
  const desktop = await startDesktop({ width, height });
  stops.push(() => desktop.stop());
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
  stops.push(() => kavri.stop());
  await until(() => kavri.output().includes('overlay painted: ready'), { timeoutMs: 60000, what: 'the overlay page' });
  await sleep(3000);
  if (withApp) {
    const child = spawn(xprobe, ['target', '40', '40', '640', '400'], { env: desktop.env, stdio: ['pipe', 'pipe', 'pipe'] });
    const app = track(child, 'xprobe');
    stops.push(() => { child.stdin.end(); return app.stop(); });
    const id = await until(() => app.output().match(/^ready (\d+)$/m)?.[1], { timeoutMs: 30000, what: 'the application' });
    await x(desktop, 'xdotool', 'windowactivate', '--sync', id);
  }
  const spotlight = async () => byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
  const rings = () => kavri.output().split('overlay painted: ring').length - 1;
  const barTo = async (open, n) => until(async () => {
    const w = await spotlight();
    if (!!w?.shown === open) return true;
    await x(desktop, 'xdotool', 'key', 'alt+n');
    await sleep(700);
    return false;
  }, { timeoutMs: 30000, what: `the bar ${open ? 'open' : 'closed'} (question ${n})` });

  const load = async () => (await readFile('/proc/loadavg', 'utf8')).trim();
  console.log(`questions: ${questions} at ${width}x${height}${withApp ? ', asked from an application' : ''}, load ${await load()}`);
  const stretches = [];
  const firstProcs = await processes(kavri.pid);
  let last = { procs: firstProcs, threads: await webThreads(firstProcs), at: 0 };
  // The web process's CPU from Return to the answer settled, summed over the stretch.
  let answering = 0;
  for (let n = 1; n <= questions; n++) {
    await barTo(true, n);
    await sleep(300);
    await x(desktop, 'xdotool', 'key', 'ctrl+a');
    await x(desktop, 'xdotool', 'type', '--delay', '5', `Where is Save? ${n}`);
    const before = rings();
    const asking = total(web(await processes(kavri.pid)), 'cpu');
    await x(desktop, 'xdotool', 'key', 'Return');
    await until(() => rings() > before, { timeoutMs: 30000, intervalMs: 20, what: `the ring of question ${n}` });
    await sleep(800);
    answering += total(web(await processes(kavri.pid)), 'cpu') - asking;
    await barTo(false, n);
    if (n % stretch) continue;
    await sleep(1000);
    const procs = await processes(kavri.pid);
    const threads = await webThreads(procs);
    const kavriCpu = (ps) => ps.find((p) => p.pid === kavri.pid)?.cpu ?? 0;
    const s = {
      from: last.at + 1, to: n,
      web: (total(web(procs), 'cpu') - total(web(last.procs), 'cpu')) / stretch,
      kavri: (kavriCpu(procs) - kavriCpu(last.procs)) / stretch,
      own: total(web(procs), 'own'),
      grew: (total(web(procs), 'own') - total(web(last.procs), 'own')) / stretch,
      answering: answering / stretch,
      threads: Object.fromEntries(Object.entries(threads).map(([k, v]) => [k, (v - last.threads[k]) / stretch])),
    };
    answering = 0;
    stretches.push(s);
    console.log(`  questions ${String(s.from).padStart(3)}–${String(s.to).padEnd(3)}: web process ${s.web.toFixed(3)} CPU-s ` +
      `a question (Return to the settled answer ${s.answering.toFixed(3)}), kavri ${s.kavri.toFixed(3)}; web process not file-backed ${(s.own / 1024).toFixed(1)} MB ` +
      `(${s.grew >= 0 ? '+' : ''}${s.grew.toFixed(0)} kB a question); load ${await load()}`);
    console.log(`    web process by thread, CPU-s a question: ${Object.entries(s.threads).map(([k, v]) => `${k} ${v.toFixed(3)}`).join(', ')}`);
    last = { procs, threads, at: n };
  }
  if (stretches.length >= 3) {
    const second = stretches[1], end = stretches.at(-1);
    const growth = (end.own - stretches[0].own) / (end.to - stretches[0].to);
    console.log(`  web process CPU a question: questions ${second.from}–${second.to} ${second.web.toFixed(3)} s, ` +
      `${end.from}–${end.to} ${end.web.toFixed(3)} s (${(end.web / second.web).toFixed(2)}x; budget 0.4 s, flat within 10 %)`);
    console.log(`  web process not file-backed, growth from question ${stretches[0].to} to ${end.to}: ` +
      `${growth.toFixed(0)} kB a question (budget 50 kB)`);
  }
} finally {
  for (const stop of stops.reverse()) await stop().catch(() => {});
  await rm(work, { recursive: true, force: true });
}
