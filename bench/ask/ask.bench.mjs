// One question as the user feels it: the real program on a 2560 x 1440 X desktop with a busy
// picture on the root, a signed-in session and the stand-in service on 127.0.0.1. Each round
// opens the bar, types a question and presses Return; the time runs from the key press to the
// overlay's "painted" report of the service's first ring. The bar must stay hidden for 180 ms
// before the capture, and the stand-in sends the ring after a fixed wait, like a service that
// answers quickly; the stand-in's own time to take in a request of the same size is measured in
// the same run with a bare HTTP POST. What is left over is the program's own share. Prints
// medians; asserts nothing. KAVRI_BIN names the program.
import { execFile, spawn } from 'node:child_process';
import http from 'node:http';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchKavri, screenshot, startDesktop, until, waitForWindows, x } from '../../tests/e2e/harness.mjs';
import { startStandin } from '../../tests/e2e/standin.mjs';

const width = 2560, height = 1440, rounds = 7;
const hiddenMs = 180;
// The ring is the stand-in's first line. A real service thinks for a second or more; in that
// time the bar comes back and redraws itself, work that would otherwise land on the ring.
const standinDelayMs = 400;
const floorRounds = 5;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const byRole = (windows) => Object.fromEntries(windows.filter((w) => w.role).map((w) => [w.role, w]));
const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const run = (cmd, args, env) => new Promise((resolve, reject) => {
  execFile(cmd, args, { env, timeout: 60000 }, (err) => (err ? reject(err) : resolve()));
});

// Milliseconds from sending a POST of `body` to the first bytes of the answer's body.
const firstLine = (url, body) => new Promise((resolve, reject) => {
  const start = performance.now();
  const request = http.request(url, { method: 'POST', headers: { 'Content-Type': 'application/json',
    'Content-Length': body.length } }, (response) => {
    response.once('data', () => { resolve(performance.now() - start); response.destroy(); });
    response.once('error', reject);
  });
  request.setTimeout(30000, () => request.destroy(new Error('the stand-in did not answer')));
  request.once('error', reject);
  request.end(body);
});

const modelSize = [1000, 500];
const line = (value) => `${JSON.stringify(value)}\n`;
// A ring in another place for each question, so that each one is painted anew.
const answer = (round) => {
  const ring = { label: 'Save', box: [300, 100 + 100 * round, 350, 180 + 100 * round] };
  const result = {
    found: true, highlight: ring, confidence: 0.9, say: 'Save is in the toolbar.', label: 'Save', actions: [],
    note: '', rejected: [], model_size: modelSize, also: [], timing: { model_s: 0.1, total_s: 0.2 },
    cue: { instruction: 'Click Save.', why: 'It keeps your work.', expected: 'The title loses its star.' },
  };
  return { status: 200, content_type: 'application/x-ndjson', chunks: [
    { data: line({ type: 'ring', highlight: ring, model_size: modelSize }), delay_ms: standinDelayMs },
    { data: line({ type: 'done', result }), delay_ms: 50 },
  ] };
};
const script = [{ method: 'POST', path: '/ground/stream',
  answers: Array.from({ length: rounds + floorRounds }, (_, i) => answer(i)) }];

const work = await mkdtemp(path.join(tmpdir(), 'kavri-ask-bench-'));
const stops = [];
let kavriOutput = null;
let standin = null;
let desktop = null;
try {
  const scriptFile = path.join(work, 'script.json');
  await writeFile(scriptFile, JSON.stringify(script));
  standin = await startStandin(scriptFile);
  stops.push(() => standin.stop());
  const dataHome = path.join(work, 'data');
  await mkdir(path.join(dataHome, 'com.kavri.kavri'), { recursive: true, mode: 0o700 });
  const session = { access_token: 'bench-access', refresh_token: 'bench-refresh',
    expires_at: Math.floor(Date.now() / 1000) + 3600, account: { id: 'user-ada', email: 'ada@example.com' } };
  await writeFile(path.join(dataHome, 'com.kavri.kavri', 'session.json'), JSON.stringify(session), { mode: 0o600 });

  desktop = await startDesktop({ width, height });
  stops.push(() => desktop.stop());
  // A busy desktop: a fractal picture in a window over the whole screen.
  const picture = path.join(work, 'desktop.png');
  await run('convert', ['-size', `${width}x${height}`, 'plasma:fractal', '-blur', '0x1', picture], desktop.env);
  const viewer = spawn('display', ['-geometry', '+0+0', '-title', 'busy desktop', picture],
    { env: desktop.env, stdio: 'ignore' });
  stops.push(async () => { try { process.kill(viewer.pid, 'SIGTERM'); } catch {} });
  await sleep(2000);

  await x(desktop, 'xdotool', 'mousemove', '5', String(height - 5));
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
  stops.push(() => kavri.stop());
  kavriOutput = () => kavri.output();
  await waitForWindows(desktop, kavri.pid, (ws) => byRole(ws).main?.mapped && byRole(ws).overlay?.mapped,
    { timeoutMs: 60000 });
  await until(() => kavri.output().includes('overlay painted: ready'), { timeoutMs: 60000, what: 'the overlay page' });

  // Return goes through one xdotool kept running, reading commands as they come: starting a
  // new xdotool takes it about 100 ms before it sends a key.
  const keys = spawn('xdotool', ['-'], { env: desktop.env, stdio: ['pipe', 'ignore', 'ignore'] });
  stops.push(async () => { try { keys.stdin.end(); process.kill(keys.pid, 'SIGTERM'); } catch {} });
  const painted = () => kavri.output().split('overlay painted: ring').length - 1;
  const took = [];
  const captures = [];
  for (let round = 0; round < rounds; round++) try {
    // After an answer the bar may still be open, and active or not; otherwise Alt+N shows it.
    // Alt+N is pressed again only when the bar stayed hidden for two seconds.
    let lastPress = 0;
    await until(async () => {
      const w = byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
      const active = Number((await x(desktop, 'xdotool', 'getactivewindow').catch(() => '0')).trim());
      if (w?.mapped && active === w.id) return true;
      if (w?.mapped) await x(desktop, 'xdotool', 'windowactivate', String(w.id)).catch(() => {});
      else if (performance.now() - lastPress > 2000) {
        await x(desktop, 'xdotool', 'key', 'alt+n');
        lastPress = performance.now();
      }
      return false;
    }, { timeoutMs: 30000, what: `the bar to be shown and active (question ${round + 1})` });
    await sleep(500);  // the page puts the caret in its input on "focus-input"
    await x(desktop, 'xdotool', 'key', 'ctrl+a');
    await x(desktop, 'xdotool', 'type', '--delay', '5', `Where is Save? ${round}`);
    await sleep(300);  // the typed letters are drawn, as a person pauses before Return
    const before = painted();
    const start = performance.now();
    keys.stdin.write('key --delay 0 Return\n');
    await until(() => painted() > before, { timeoutMs: 30000, intervalMs: 1, what: 'the ring to be painted' });
    took.push(performance.now() - start);
    const timing = [...kavri.output().matchAll(/ask timing: capture (\d+\.\d+)s/g)].at(-1);
    if (timing) captures.push(Number(timing[1]) * 1000);
    await sleep(1500);  // the answer settles
  } catch (error) {
    console.log(`ask: question ${round + 1} did not finish: ${error.message}`);
    if (process.env.KAVRI_BENCH_LOG) {
      console.log(`  the screen: ${await screenshot(desktop, 'ask-bench-stopped').catch(() => 'none')}`);
      console.log(`  the stand-in saw ${(await standin.requests().catch(() => [])).length} requests`);
    }
    break;
  }
  if (!took.length) throw new Error("no question was answered");

  // The floor: the stand-in's own time to take in a request body as large as the program's and
  // send the ring line, from a bare HTTP POST in the same run.
  const sent = (await standin.requests()).filter((r) => r.target === '/ground/stream');
  const bytes = sent.at(-1)?.body_bytes ?? 0;
  const probe = Buffer.from(JSON.stringify({ image: 'A'.repeat(Math.max(0, bytes - 12)) }));
  const floor = [];
  for (let i = 0; i < floorRounds; i++) floor.push(await firstLine(`${standin.base}/ground/stream`, probe) - standinDelayMs);
  const whole = median(took);
  const service = median(floor);
  console.log(`ask: ${took.length} of ${rounds} questions at ${width}x${height} on a busy desktop`);
  console.log(`  Return to ring painted, median ${whole.toFixed(1)} ms (each: ${took.map((t) => t.toFixed(0)).join(', ')})`);
  console.log(`  the hide ${hiddenMs} ms + the stand-in's wait ${standinDelayMs} ms`);
  console.log(`  the stand-in's own time for a ${(bytes / 1e6).toFixed(2)} MB request (a bare POST): median ${service.toFixed(1)} ms`);
  console.log(`  native share beyond them: ${(whole - hiddenMs - standinDelayMs - service).toFixed(1)} ms (budget 30 ms)`);
  if (captures.length) console.log(`  the program's own capture line, median ${median(captures).toFixed(0)} ms`);
} finally {
  // KAVRI_BENCH_LOG names a file for the program's own log, to see where the time went.
  if (process.env.KAVRI_BENCH_LOG && kavriOutput) await writeFile(process.env.KAVRI_BENCH_LOG, kavriOutput());
  for (const stop of stops.reverse()) await stop().catch(() => {});
  await rm(work, { recursive: true, force: true });
}
