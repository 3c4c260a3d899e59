// The screen is read only when a command asks for a capture: the real program, watched through
// the X server's RECORD extension (kavri-xprobe record), reads no pixel of the screen while it
// starts and waits, and reads it once a question is asked; --list and --act-check end without
// getting ready to capture at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { launchKavri, onEnd, startDesktop, until, x } from './harness.mjs';
import { openBarByKey, programReady } from './program.mjs';
import { scriptedService } from './testbuild.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const probeBin = () => process.env.KAVRI_XPROBE
  ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'tests', 'xprobe', 'kavri-xprobe');

// The recorder on the desktop: seen() lists the requests recorded so far, once the server has
// handed over everything it did before the call.
async function recordScreenReads(t, desktop) {
  const child = spawn(probeBin(), ['record'], { env: desktop.env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  onEnd(t, async () => {
    child.stdin.end();
    if (await Promise.race([exited.then(() => true), sleep(3000).then(() => false)])) return;
    // Still unreaped, so the handle names our own recorder.
    child.kill('SIGKILL');
    await exited;
  });
  await until(() => out.includes('ready\n'), { timeoutMs: 20000, what: `the recorder (${out})` });
  return {
    async seen() {
      const syncs = out.split('synced\n').length;
      child.stdin.write('sync\n');
      await until(() => out.split('synced\n').length > syncs, { timeoutMs: 20000, what: 'the recorder to catch up' });
      return out.split('\n').map((l) => l.match(/^(\w+) pid=(\S+)$/)).filter(Boolean)
        .map(([, request, pid]) => ({ request, pid }));
    },
  };
}

const reads = (seen, pid) => seen.filter((r) => r.pid === String(pid) && /GetImage$/.test(r.request));

test('the program reads no pixel of the screen until a question asks for a capture', async (t) => {
  const result = {
    found: false, highlight: null, confidence: 0.1, say: 'Nothing like that here.', label: '', actions: [],
    note: '', rejected: [], model_size: [1000, 500], also: [], timing: { model_s: 0.1, total_s: 0.2 },
  };
  const script = [{ method: 'POST', path: '/ground/stream', answers: [{
    status: 200, content_type: 'application/x-ndjson',
    chunks: [{ data: `${JSON.stringify({ type: 'done', result })}\n`, delay_ms: 0 }] }] }];
  const { standin, dataHome } = await scriptedService(t, { name: 'screen-reads', script });

  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const recorder = await recordScreenReads(t, desktop);
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
  onEnd(t, () => kavri.stop());
  await programReady(desktop, kavri);
  await sleep(3000);  // the program has got ready for its first capture by now
  const started = await recorder.seen();
  assert.deepEqual(reads(started, kavri.pid), [], 'no screen read while the program starts and waits');
  assert.ok(started.some((r) => r.pid === String(kavri.pid) && r.request.startsWith('ShmAttach')),
    'the recorder sees the program: it has given the server its segments');

  await openBarByKey(desktop, kavri);
  await sleep(500);  // the page puts the caret in its input on "focus-input"
  assert.deepEqual(reads(await recorder.seen(), kavri.pid), [], 'opening the bar reads no pixel either');
  await x(desktop, 'xdotool', 'type', '--delay', '20', 'Where is Save?');
  await x(desktop, 'xdotool', 'key', 'Return');
  await until(() => /ask timing: capture/.test(kavri.output()), { timeoutMs: 30000, what: 'the question' });
  assert.equal(reads(await recorder.seen(), kavri.pid).length, 1, 'the question reads the screen once');
});

test('--list and --act-check end without getting ready to capture', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const recorder = await recordScreenReads(t, desktop);
  for (const args of [['--list'], ['--act-check']]) {
    // Each run is short: its own requests are told by its process id, or by none when the
    // server could no longer name a client that had already gone.
    const kavri = await launchKavri(desktop, { args });
    onEnd(t, () => kavri.stop());
    const ended = await Promise.race([kavri.exited, sleep(30000).then(() => null)]);
    assert.equal(ended?.code, 0, `${args[0]} ends by itself: ${kavri.output()}`);
    const own = (await recorder.seen()).filter((r) => r.pid === String(kavri.pid) || r.pid === '?');
    assert.deepEqual(own, [], `${args[0]} neither reads the screen nor gives the server a segment`);
  }
});
