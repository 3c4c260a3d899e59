// Memory stays bounded whatever the service sends: a question answered by a 300 MB line without
// a line feed, then one answered by a 300 MB error body. The program skips the line unkept and
// reads the answer to its end, and the bar says the answer was incomplete; it stops reading the
// error body at its bound, hangs up, and the bar says what a 503 without a detail says. Its peak
// resident size over both stays under twice what it held at rest. (Sizes, not times: the bounds
// are generous and the load of the machine does not move them.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, request } from 'node:http';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchKavri, onEnd, readImage, screensDir, screenshot, startDesktop, until, waitForWindows, x } from './harness.mjs';
import { byRole, openBarByKey, programReady } from './program.mjs';
import { startStandin } from './standin.mjs';
import { signedInAs } from './testbuild.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const kib = async (pid, field) => {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))[1]);
};
const MiB = 1024 * 1024;
const TOTAL = 300 * MiB;
const PIECE = Buffer.alloc(MiB, 'x');
// Well past the program's bounds (16 MiB for a line, 1 MiB for an error body) and the socket
// buffers between the two ends, and far short of TOTAL.
const HUNG_UP_BY = 64 * MiB;

// The answers to the questions, in turn. Each of the two large ones follows a small one that the
// bar must show alike: an answer that ends without a result (the incomplete-answer sentence),
// and a 503 whose body breaks off short of its detail (the sentence of a 503 without one).
// `readsAll`: the program takes the whole body; otherwise it hangs up within HUNG_UP_BY.
const turns = [
  { name: 'an answer that ends without a result', status: 200, type: 'application/x-ndjson', head: '', size: 0 },
  { name: 'a 300 MB answer line', status: 200, type: 'application/x-ndjson', head: '{"type":"say","text":"', size: TOTAL,
    readsAll: true, like: 0 },
  { name: 'a 503 whose body stops short', status: 503, type: 'application/json', head: '{"detail":"', size: 0 },
  { name: 'a 300 MB error body', status: 503, type: 'application/json', head: '{"detail":"', size: TOTAL, like: 2 },
];

// In front of the stand-in: /ground/stream is answered here, piece by piece with back-pressure,
// so no more than a piece is ever held; everything else goes on to the stand-in as it came.
function startFront(standinBase) {
  const upstream = new URL(standinBase);
  const sent = [];
  const server = createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/ground/stream') {
      req.resume();
      const turn = turns[Math.min(sent.length, turns.length - 1)];
      const record = { bytes: 0, hungUp: false };
      sent.push(record);
      res.on('close', () => { record.hungUp = !res.writableFinished; });
      res.writeHead(turn.status, { 'content-type': turn.type });
      res.write(turn.head);
      const pump = () => {
        while (!res.destroyed && record.bytes < turn.size) {
          record.bytes += PIECE.length;
          if (!res.write(PIECE)) return res.once('drain', pump);
        }
        if (!res.destroyed) res.end();
      };
      pump();
      return;
    }
    const forward = request({ host: upstream.hostname, port: upstream.port, method: req.method, path: req.url,
      headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    forward.on('error', () => res.destroy());
    req.pipe(forward);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    base: `http://127.0.0.1:${server.address().port}`,
    sent,
    stop: () => new Promise((done) => { server.closeAllConnections(); server.close(() => done()); }),
  })));
}

// The bar below its input line, where the answer shows: the input's caret blinks, and so does
// the scroll bar at the right edge, which fades in and out.
const INPUT_ROWS = 96;
const SCROLLBAR_COLUMNS = 24;
// The same text drawn twice can differ by a few levels at its edges; another text differs by far
// more, over hundreds of pixels.
const alike = (a, b) => a.every((v, k) => Math.abs(v - b[k]) <= 40);
function answerArea(image, bar) {
  const rows = [];
  for (let py = bar.y + INPUT_ROWS; py < bar.y + bar.height; py++) {
    for (let px = bar.x; px < bar.x + bar.width - SCROLLBAR_COLUMNS; px++) rows.push(image.pixel(px, py));
  }
  return rows;
}

test('a 300 MB answer line and a 300 MB error body leave the peak memory under twice the idle size', { timeout: 400000 }, async (t) => {
  const work = await mkdtemp(path.join(tmpdir(), 'kavri-bounded-'));
  onEnd(t, () => rm(work, { recursive: true, force: true }));
  const standin = await startStandin(null);
  onEnd(t, () => standin.stop());
  const front = await startFront(standin.base);
  onEnd(t, () => front.stop());

  const dataHome = path.join(work, 'data');
  await signedInAs(dataHome, { id: 'user-ada', email: 'ada@example.com' });

  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: front.base, XDG_DATA_HOME: dataHome } });
  // What the program said, beside the screenshots, for a look after a failure.
  onEnd(t, () => writeFile(path.join(screensDir, 'bounded-answer-kavri.log'), kavri.output()));
  onEnd(t, () => kavri.stop());
  await programReady(desktop, kavri);

  const bar = async () => byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
  // Each question in a bar of its own: opened, its earlier turns cleared, asked, and the bar as
  // it stands once the answer is shown.
  const ask = async (question, answered) => {
    // An answered bar stays up, without the focus: Alt+N puts it away and brings it back.
    if ((await bar())?.shown) {
      await x(desktop, 'xdotool', 'key', 'alt+n');
      await until(async () => !(await bar())?.shown, { timeoutMs: 20000, what: 'the bar to be put away' });
    }
    await openBarByKey(desktop, kavri);
    await sleep(500);  // the page puts the caret in its input on "focus-input"
    await x(desktop, 'xdotool', 'key', 'ctrl+k');
    await x(desktop, 'xdotool', 'type', '--delay', '20', question);
    await x(desktop, 'xdotool', 'key', 'Return');
    await until(() => kavri.output().split('ask timing: ').length - 1 >= answered,
      { timeoutMs: 130000, intervalMs: 200, what: `answer ${answered}` });
    // The page draws the answer and the bar fits it: the bar is taken once two looks a moment
    // apart agree, so a machine under load is not caught halfway through the fit.
    let last = null;
    for (let look = 0; look < 20; look++) {
      await sleep(look ? 300 : 1500);
      const w = await bar();
      const image = await readImage(await screenshot(desktop, `bounded-answer-${answered}`));
      const area = answerArea(image, w).map(String).join(' ');
      if (last && last.area === area && last.bar.width === w.width && last.bar.height === w.height) return { bar: w, image };
      last = { bar: w, image, area };
    }
    return { bar: last.bar, image: last.image };
  };

  // At rest: every window up and its pages loaded.
  await sleep(1500);
  const idle = await kib(kavri.pid, 'VmRSS');
  await writeFile(`/proc/${kavri.pid}/clear_refs`, '5');  // the peak starts again from here

  const shown = [];
  for (let i = 0; i < turns.length; i++) shown.push(await ask('Where is Save?', i + 1));
  const peak = await kib(kavri.pid, 'VmHWM');

  t.diagnostic(`idle ${(idle / 1024).toFixed(0)} MiB, peak ${(peak / 1024).toFixed(0)} MiB, ` +
    `ratio ${(peak / idle).toFixed(2)}, sent ${front.sent.map((s) => (s.bytes / MiB).toFixed(0)).join(', ')} MiB`);
  assert.equal(front.sent.length, turns.length, 'every question reached the service');
  for (const [i, turn] of turns.entries()) {
    if (!turn.size) continue;
    const s = front.sent[i];
    if (turn.readsAll) assert.ok(!s.hungUp && s.bytes === turn.size, `${turn.name}: the program read ${s.bytes} bytes to the end`);
    else assert.ok(s.hungUp && s.bytes < HUNG_UP_BY, `${turn.name}: the program hung up after ${s.bytes} bytes`);
  }
  assert.ok(peak < 2 * idle, `peak ${peak} kB under twice the idle ${idle} kB`);

  // The bar shows each large answer as it shows the small one before it, text and all; the two
  // sentences differ.
  const areas = shown.map((s) => answerArea(s.image, s.bar));
  for (const i of [0, 2]) assert.ok(new Set(areas[i].map(String)).size > 20, `${turns[i].name}: the bar shows an answer`);
  const differing = (a, b) => a.length === b.length ? a.filter((p, j) => !alike(p, b[j])).length : Infinity;
  assert.ok(differing(areas[0], areas[2]) > 100, 'the incomplete answer and the 503 read apart');
  for (const [i, turn] of turns.entries()) {
    if (turn.like === undefined) continue;
    const [s, reference] = [shown[i], shown[turn.like]];
    assert.deepEqual([s.bar.width, s.bar.height], [reference.bar.width, reference.bar.height], turn.name);
    assert.equal(differing(areas[i], areas[turn.like]), 0, `${turn.name}: the bar reads as ${turns[turn.like].name}`);
  }
  assert.match(kavri.output(), /ask timing: /);
  assert.equal(await Promise.race([kavri.exited, sleep(300).then(() => null)]), null, 'the program keeps running');
});
