// One question as the user feels it: the real program on an X desktop with a busy picture on the
// root, a signed-in session and the stand-in service on 127.0.0.1, at 1920x1080, 2560x1440 and
// 3840x2160 (KAVRI_BENCH_SIZES="1920x1080 ..." picks others). Each round opens the bar with
// Alt+N from closed, types a question and presses Return. The open is timed from the key press
// to the first change the bar makes on the screen and to the last one before the screen stands
// still. The question is timed to the screen: from Return to the ring's first visible frame on
// the composited root (the probe polls the ring's left border every 2 ms), from the stand-in
// writing the ring's line to that frame, and from that frame to the overlay's "painted" report.
// The bar must stay hidden for 180 ms before the capture, and the stand-in sends the ring after a
// fixed wait, like a service that answers quickly; the stand-in's own time to take in a request
// of the same size is measured in the same run with a bare HTTP POST. What is left over is the
// program's own share. The first open and the first question after start are printed apart from
// the median of the later ones, with their ratio. With KAVRI_BENCH_LOG set, each question's
// Return, ring line and first frame on the screen are also printed on the monotonic clock, to
// line up with a trace of the processes. Asserts nothing. KAVRI_BIN names the program;
// kavri-xprobe (built with the tests) presses the keys and watches.
import { execFile, spawn } from 'node:child_process';
import http from 'node:http';
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launchKavri, screenshot, startDesktop, until, waitForWindows, x } from '../../tests/e2e/harness.mjs';
import { startStandin } from '../../tests/e2e/standin.mjs';
import { benchHome } from '../hosts.mjs';

const sizes = (process.env.KAVRI_BENCH_SIZES ?? '1920x1080 2560x1440 3840x2160').split(/\s+/).filter(Boolean)
  .map((s) => s.split('x').map(Number));
const rounds = Number(process.env.KAVRI_BENCH_ROUNDS ?? 16);
const hiddenMs = 180;
// The ring is the stand-in's first line. A real service thinks for a second or more; in that
// time the bar comes back and redraws itself, work that would otherwise land on the ring.
const standinDelayMs = 400;
const floorRounds = 5;
const probeBin = process.env.KAVRI_XPROBE
  ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'tests', 'xprobe', 'kavri-xprobe');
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
// A ring in another place for each question, so that each one is painted anew; high on the
// screen, above the bar, whose own changes would otherwise show in the watched border.
const ringBox = (round) => [40, 100 + 50 * (round % 16), 90, 180 + 50 * (round % 16)];
const answer = (round) => {
  const ring = { label: 'Save', box: ringBox(round) };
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

async function bench(width, height) {
const { work, dataHome, scriptFile } = await benchHome(script);
const stops = [];
let kavriOutput = null;
let standin = null;
let desktop = null;
try {
  standin = await startStandin(scriptFile);
  stops.push(() => standin.stop());

  desktop = await startDesktop({ width, height });
  stops.push(() => desktop.stop());
  // A busy desktop: a fractal picture in a window over the whole screen.
  const picture = path.join(work, 'desktop.png');
  await run('convert', ['-size', `${width}x${height}`, 'plasma:fractal', '-blur', '0x1', picture], desktop.env);
  const viewer = spawn('display', ['-geometry', '+0+0', '-title', 'busy desktop', picture],
    { env: desktop.env, stdio: 'ignore' });
  stops.push(async () => { try { viewer.kill('SIGTERM'); } catch {} });
  await sleep(2000);

  await x(desktop, 'xdotool', 'mousemove', '5', String(height - 5));
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
  stops.push(() => kavri.stop());
  kavriOutput = () => kavri.output();
  await waitForWindows(desktop, kavri.pid, (ws) => byRole(ws).main?.shown && byRole(ws).overlay?.shown,
    { timeoutMs: 60000 });
  await until(() => kavri.output().includes('overlay painted: ready'), { timeoutMs: 60000, what: 'the overlay page' });

  // Alt+N and Return go through the probe, which watches from the press on: a band across the
  // middle of the screen, where the bar appears, or the ring's border.
  const watcher = spawn(probeBin, ['watch'], { env: desktop.env, stdio: ['pipe', 'pipe', 'ignore'] });
  stops.push(async () => { try { watcher.stdin.end(); watcher.kill('SIGTERM'); } catch {} });
  let probeOut = '';
  watcher.stdout.on('data', (d) => { probeOut += d; });
  const openWatched = async () => {
    const seen = probeOut.split('\n').length;
    watcher.stdin.write(`key alt+n 0 ${height / 2 - 2} ${width} 4\n`);
    const answer = await until(() => probeOut.split('\n').slice(seen - 1, -1).at(0),
      { timeoutMs: 20000, intervalMs: 20, what: 'the probe to watch the bar open' });
    const m = answer.match(/^shown (\S+) settled (\S+)/);
    return m ? { shown: Number(m[1]), settled: Number(m[2]) } : null;
  };
  const spotlight = async () => byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
  const painted = () => kavri.output().split('overlay painted: ring').length - 1;
  const took = [];
  const screen = [];
  const opens = [];
  const captures = [];
  for (let round = 0; round < rounds; round++) try {
    // Each round opens the bar from closed: an answer leaves it open, and Alt+N closes it.
    await until(async () => {
      // Mapped outside the screen, the bar is being painted out of sight at start, not open.
      const w = await spotlight();
      if (!w?.shown) return true;
      await x(desktop, 'xdotool', 'key', 'alt+n');
      await sleep(500);
      return false;
    }, { timeoutMs: 30000, what: `the bar to close (question ${round + 1})` });
    await sleep(1000);  // the overlay and the desktop are drawn again
    const opened = await openWatched();
    if (opened) opens.push({ round, ...opened });
    else console.log(`ask: open ${round + 1} changed nothing on the screen`);
    // The bar must be shown and active before typing; Alt+N is pressed again only when it
    // stayed hidden for two seconds.
    let lastPress = performance.now();
    await until(async () => {
      const w = await spotlight();
      const active = Number((await x(desktop, 'xdotool', 'getactivewindow').catch(() => '0')).trim());
      if (w?.shown && active === w.id) return true;
      if (w?.shown) await x(desktop, 'xdotool', 'windowactivate', String(w.id)).catch(() => {});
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
    const sentBefore = standin.output().split('\n').length;
    // The ring on the screen, box [top, left, bottom, right] of the model's image, with room for
    // its pop-in from 118 % of its size; its first frame is the first that changes 16 pixels
    // there (the ring fades in, and nothing else moves on that part of the screen).
    const [top, left, bottom, right] = ringBox(round);
    const rx = left * width / modelSize[0], ry = top * height / modelSize[1];
    const rw = (right - left) * width / modelSize[0], rh = (bottom - top) * height / modelSize[1];
    const seen = probeOut.split('\n').length;
    const start = performance.now();
    watcher.stdin.write(`key Return ${Math.round(rx - 0.12 * rw)} ${Math.round(ry - 0.12 * rh)} ` +
      `${Math.round(1.24 * rw)} ${Math.round(1.24 * rh)} 16\n`);
    await until(() => painted() > before, { timeoutMs: 30000, intervalMs: 1, what: 'the ring to be painted' });
    const paintedAt = performance.now();
    took.push(paintedAt - start);
    const reply = await until(() => probeOut.split('\n').slice(seen - 1, -1).at(0),
      { timeoutMs: 30000, intervalMs: 5, what: 'the probe to see the ring' });
    const m = reply.match(/^shown (\S+) settled \S+ start (\S+)/);
    const ringLine = standin.output().split('\n').slice(sentBefore - 1).map((l) => l.match(/^sent chunk 0 (\S+)/))
      .find(Boolean);
    if (m) {
      const shownMono = Number(m[2]) + Number(m[1]);
      // On the monotonic clock, so that a trace taken beside the run (perf -k CLOCK_MONOTONIC)
      // can be cut at each question's ring line and at its first frame on the screen.
      if (process.env.KAVRI_BENCH_LOG) {
        console.log(`  question ${round + 1}: Return at ${Number(m[2]).toFixed(3)} ms, the ring's line at ` +
          `${ringLine ? Number(ringLine[1]).toFixed(3) : 'n/a'} ms, the ring on the screen at ${shownMono.toFixed(3)} ms (monotonic)`);
      }
      screen.push({ round, shown: Number(m[1]), afterLine: ringLine ? shownMono - Number(ringLine[1]) : null,
        paintedAfter: paintedAt - start - Number(m[1]) });
    } else console.log(`ask: question ${round + 1}: the ring never changed the screen`);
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
  // The stand-in's list holds every picture; on a loaded machine its answer is read again when
  // the connection breaks off.
  const requests = async () => {
    for (let attempt = 1; ; attempt++) {
      try { return await standin.requests(); } catch (error) { if (attempt >= 3) throw error; await sleep(1000); }
    }
  };
  const sent = (await requests()).filter((r) => r.target === '/ground/stream');
  const bytes = sent.at(-1)?.body_bytes ?? 0;
  const probe = Buffer.from(JSON.stringify({ image: 'A'.repeat(Math.max(0, bytes - 12)) }));
  const floor = [];
  for (let i = 0; i < floorRounds; i++) floor.push(await firstLine(`${standin.base}/ground/stream`, probe) - standinDelayMs);
  const service = median(floor);
  const share = (ms) => ms - hiddenMs - standinDelayMs - service;
  const later = took.slice(1);
  const ratio = (first, rest) => (rest > 0 ? `${(first / rest).toFixed(2)}x` : 'n/a');
  console.log(`ask: ${took.length} of ${rounds} questions at ${width}x${height} on a busy desktop, load ${(await readFile('/proc/loadavg', 'utf8')).trim()}`);
  if (opens[0]?.round === 0) {
    const [first, ...rest] = opens;
    const shown = median(rest.map((o) => o.shown)), settled = median(rest.map((o) => o.settled));
    console.log(`  Alt+N to the bar on the screen: first ${first.shown.toFixed(1)} ms (settled ${first.settled.toFixed(1)} ms)`);
    if (rest.length) {
      console.log(`    later ones, median ${shown.toFixed(1)} ms (settled ${settled.toFixed(1)} ms), ` +
        `each: ${rest.map((o) => o.shown.toFixed(0)).join(', ')}`);
      console.log(`    first against later: ${ratio(first.shown, shown)} shown, ${ratio(first.settled, settled)} settled`);
    }
  }
  console.log(`  Return to ring painted: first ${took[0].toFixed(1)} ms` +
    (later.length ? `, later ones median ${median(later).toFixed(1)} ms (each: ${later.map((t) => t.toFixed(0)).join(', ')})` : ''));
  console.log(`  the hide ${hiddenMs} ms + the stand-in's wait ${standinDelayMs} ms`);
  console.log(`  the stand-in's own time for a ${(bytes / 1e6).toFixed(2)} MB request (a bare POST): median ${service.toFixed(1)} ms`);
  console.log(`  native share beyond them: first ${share(took[0]).toFixed(1)} ms` +
    (later.length ? `, later ones median ${share(median(later)).toFixed(1)} ms, ` +
      `first against later ${ratio(share(took[0]), share(median(later)))} (budget 30 ms)` : ''));
  if (screen.length) {
    const fmt = (v) => (v === null || v === undefined ? 'n/a' : v.toFixed(1));
    const report = (name, pick, budget) => {
      const first = screen[0].round === 0 ? pick(screen[0]) : null;
      const steady = screen.filter((o) => o.round > 0).map(pick).filter((v) => v !== null && v !== undefined);
      console.log(`  ${name}: first ${fmt(first)} ms, later ones median ${steady.length ? fmt(median(steady)) : 'n/a'} ms` +
        (steady.length && first !== null ? `, first against later ${ratio(first, median(steady))}` : '') +
        (budget ? ` (budget ${budget})` : '') + `; each: ${steady.map((v) => v.toFixed(0)).join(', ')}`);
    };
    console.log('  to the screen (the ring\'s first visible frame on the composited root):');
    report('Return to the ring on the screen', (o) => o.shown);
    report('the stand-in\'s ring line to the ring on the screen', (o) => o.afterLine, '40 ms');
    report('native share to the screen', (o) => o.shown - hiddenMs - standinDelayMs - service,
      { 1920: '30 ms', 2560: '40 ms', 3840: '50 ms' }[width] ?? '');
    report('the ring on the screen to "painted" (negative: reported before it showed)', (o) => o.paintedAfter);
  }
  if (captures.length) {
    console.log(`  the program's own capture line: first ${captures[0].toFixed(0)} ms` +
      (captures.length > 1 ? `, later ones median ${median(captures.slice(1)).toFixed(0)} ms` : ''));
  }
} finally {
  // KAVRI_BENCH_LOG names a file for the program's own log, to see where the time went.
  if (process.env.KAVRI_BENCH_LOG && kavriOutput) await writeFile(process.env.KAVRI_BENCH_LOG, kavriOutput());
  for (const stop of stops.reverse()) await stop().catch(() => {});
  await rm(work, { recursive: true, force: true });
}
}

for (const [width, height] of sizes) {
  try { await bench(width, height); } catch (error) { console.log(`ask: ${width}x${height} did not finish: ${error.message}`); }
}
