// The real program starts its update watch from the setup hook: the first check comes about 8 s
// after start, fails here (the feed is out of reach) with its line, and the program runs on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchKavri, onEnd, startDesktop, until, waitForWindows } from './harness.mjs';

test('the update watch checks after start, logs the failed check and the program keeps running', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const started = Date.now();
  const kavri = await launchKavri(desktop);
  onEnd(t, () => kavri.stop());

  // The setup hook runs once the windows exist; the check comes 8 s after it.
  await waitForWindows(desktop, kavri.pid, (ws) => ws.some((w) => w.role === 'main' && w.shown), { timeoutMs: 60000 });
  const line = 'kavri: update check failed: could not read the update feed: ';
  await until(() => kavri.output().includes(line), { timeoutMs: 60000, intervalMs: 200, what: 'the failed update check' });
  const seconds = (Date.now() - started) / 1000;
  assert.ok(seconds >= 7.5, `the first check waits 8 s (came after ${seconds.toFixed(1)} s)`);
  assert.equal(kavri.output().split(line).length - 1, 1, 'one check, the next one is hours away');
  const exit = await Promise.race([kavri.exited, new Promise((r) => setTimeout(() => r(null), 500))]);
  assert.equal(exit, null, 'the program keeps running');
});
