// Memory stays bounded whatever the service sends: a question answered by a 300 MB line without
// a line feed, then one answered by a 300 MB error body. The program stops each read at its
// bound, answers, and its peak resident size over both stays under twice what it held at rest.
// (Sizes, not times: the bound is generous and the load of the machine does not move it.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchKavri, startDesktop, until, waitForWindows, x } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const byRole = (windows) => Object.fromEntries(windows.filter((w) => w.role).map((w) => [w.role, w]));
const kib = async (pid, field) => {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))[1]);
};
const TOTAL = 300 * 1024 * 1024;
const PIECE = Buffer.alloc(1024 * 1024, 'x');

// The service: /ground/stream answers first with an endless line, then with an endless error
// body; each is written with back-pressure until the program hangs up or TOTAL bytes went out.
function startService() {
  const sent = [];
  let asked = 0;
  const server = createServer((req, res) => {
    req.resume();
    if (req.method !== 'POST' || req.url !== '/ground/stream') {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"detail":"Not Found"}');
      return;
    }
    const turn = asked++;
    const record = { bytes: 0, closed: false };
    sent.push(record);
    res.writeHead(turn === 0 ? 200 : 503, { 'content-type': turn === 0 ? 'application/x-ndjson' : 'application/json' });
    if (turn === 0) res.write('{"type":"say","text":"');
    res.on('close', () => { record.closed = true; });
    const pump = () => {
      while (!record.closed && record.bytes < TOTAL) {
        record.bytes += PIECE.length;
        if (!res.write(PIECE)) return res.once('drain', pump);
      }
      if (!record.closed) res.end();
    };
    pump();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    base: `http://127.0.0.1:${server.address().port}`,
    sent,
    stop: () => new Promise((done) => { server.closeAllConnections(); server.close(() => done()); }),
  })));
}

test('a 300 MB answer line and a 300 MB error body leave the peak memory under twice the idle size', async (t) => {
  const work = await mkdtemp(path.join(tmpdir(), 'kavri-bounded-'));
  t.after(() => rm(work, { recursive: true, force: true }));
  const service = await startService();
  t.after(() => service.stop());

  const dataHome = path.join(work, 'data');
  await mkdir(path.join(dataHome, 'com.kavri.kavri'), { recursive: true, mode: 0o700 });
  const session = { access_token: 'e2e-access', refresh_token: 'e2e-refresh',
    expires_at: Math.floor(Date.now() / 1000) + 3600, account: { id: 'user-ada', email: 'ada@example.com' } };
  await writeFile(path.join(dataHome, 'com.kavri.kavri', 'session.json'), JSON.stringify(session), { mode: 0o600 });

  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: service.base, XDG_DATA_HOME: dataHome } });
  t.after(() => kavri.stop());
  await waitForWindows(desktop, kavri.pid, (ws) => byRole(ws).main?.mapped && byRole(ws).overlay?.mapped,
    { timeoutMs: 60000 });
  await until(() => kavri.output().includes('overlay painted: ready'), { timeoutMs: 60000, what: 'the overlay page' });

  const barActive = async () => {
    const w = byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
    const active = Number((await x(desktop, 'xdotool', 'getactivewindow').catch(() => '0')).trim());
    return Boolean(w?.mapped && active === w.id);
  };
  const ask = async (question, timings) => {
    if (!(await barActive())) await x(desktop, 'xdotool', 'key', 'alt+n');
    await until(barActive, { timeoutMs: 20000, what: 'the bar to be shown and active' });
    await sleep(500);
    await x(desktop, 'xdotool', 'type', '--delay', '20', question);
    await x(desktop, 'xdotool', 'key', 'Return');
    await until(() => kavri.output().split('ask timing: ').length - 1 >= timings,
      { timeoutMs: 120000, intervalMs: 200, what: `answer ${timings}` });
  };

  // At rest: every window up and its pages loaded, the bar opened and closed once.
  await x(desktop, 'xdotool', 'key', 'alt+n');
  await sleep(1500);
  await x(desktop, 'xdotool', 'key', 'alt+n');
  await sleep(1500);
  const idle = await kib(kavri.pid, 'VmRSS');
  await writeFile(`/proc/${kavri.pid}/clear_refs`, '5');  // the peak starts again from here

  await ask('Where is Save?', 1);
  await ask(' And now?', 2);
  const peak = await kib(kavri.pid, 'VmHWM');

  t.diagnostic(`idle ${(idle / 1024).toFixed(0)} MiB, peak ${(peak / 1024).toFixed(0)} MiB, ` +
    `sent ${service.sent.map((s) => (s.bytes / 1048576).toFixed(0)).join(' and ')} MiB`);
  assert.equal(service.sent.length, 2, 'two questions reached the service');
  for (const s of service.sent) assert.ok(s.closed && s.bytes < TOTAL, 'the program hung up before the end');
  assert.ok(peak < 2 * idle, `peak ${peak} kB under twice the idle ${idle} kB`);
  assert.equal(await Promise.race([kavri.exited, sleep(300).then(() => null)]), null, 'the program keeps running');
});
