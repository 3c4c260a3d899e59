// Start-up as a user meets it: the diagnostic switches, the overlay self-test, the bar shortcut,
// and Alt+N already taken by another program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { launchKavri, onEnd, readImage, screenshot, startDesktop, track, until, waitForWindows, x } from './harness.mjs';

const bin = process.env.KAVRI_BIN;
const holdShortcut = bin && path.join(path.dirname(bin), 'tests', 'app', 'hold_shortcut');

async function ended(kavri, timeoutMs = 60000) {
  const result = await Promise.race([kavri.exited, new Promise((r) => setTimeout(() => r(null), timeoutMs))]);
  assert.ok(result, `kavri ended within ${timeoutMs} ms`);
  return result;
}

test('--act-check moves the pointer and reports it, before any window opens', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  for (const args of [['--act-check'], ['--list', '--act-check', '--ring']]) {
    const kavri = await launchKavri(desktop, { args });
    onEnd(t, () => kavri.stop());
    const { code } = await ended(kavri);
    assert.equal(code, 0);
    const lines = kavri.output().trim().split('\n');
    assert.equal(lines[0], 'AXIsProcessTrusted: true');
    assert.match(lines[1], /^pointer at \d+,\d+$/);
    assert.deepEqual(lines.slice(2), ['move call: accepted', 'pointer actually moved: true'], args.join(' '));
  }
});

test('--list prints the primary display and ends', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { args: ['--list'] });
  onEnd(t, () => kavri.stop());
  const { code } = await ended(kavri);
  assert.equal(code, 0);
  const line = kavri.output().split('\n').find((l) => l.endsWith('  PRIMARY'));
  assert.ok(line, `a PRIMARY line in:\n${kavri.output()}`);
  assert.match(line, /^display\d+ +\S.* 1280x800px +1280x800pt @\(0,0\)  PRIMARY$/);
  assert.equal(line.indexOf(' 1280x800px'), Math.max(8, line.indexOf(' ')) + 1 + 22, 'the name column is 22 wide');
});

test('--ring has the overlay paint the test ring in the middle of the primary display and ends with 0', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const started = Date.now();
  const kavri = await launchKavri(desktop, { args: ['--ring'] });
  onEnd(t, () => kavri.stop());

  // The overlay page reports what it drew: 220 x 80 around the middle of the 1280 x 800 display.
  await until(() => kavri.output().includes('overlay painted: ring 530,360 220x80'),
    { timeoutMs: 60000, what: 'the overlay to paint the ring' });
  const paintedAt = Date.now();
  const { code } = await ended(kavri);
  assert.equal(code, 0);
  // The ring goes out 0.7 s after the overlay page says it listens, and the program ends by itself
  // five seconds after the ring. Timed from the program's own line "overlay painted: ready" to its
  // end, as those events came: the page's report of the ring comes as late as a loaded machine
  // draws it, which is no part of the program's five seconds.
  const afterReady = (kavri.endedAt() - kavri.seenAt('overlay painted: ready')) / 1000;
  assert.ok(afterReady > 3.7 && afterReady < 8.7, `ended ${afterReady} s after the overlay page said it listens`);
  t.diagnostic(`ring painted ${(paintedAt - started) / 1000} s after launch; ended ${(kavri.endedAt() - started) / 1000} s after launch`);
});

// What a person sees: the ring's green border on screen. The overlay page reports the ring
// painted, yet its pixels do not reach the composited screen here yet.
test('--ring shows the ring on screen', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { args: ['--ring'] });
  onEnd(t, () => kavri.stop());
  await until(() => kavri.output().includes('overlay painted: ring'), { timeoutMs: 60000, what: 'the ring' });
  const green = ([r, g, b]) => g > 150 && g > r + 60 && g > b + 30;
  // The ring stays until the program ends, five seconds on: looked for as long as it runs.
  const shot = await until(async () => {
    const running = kavri.running();
    const image = await readImage(await screenshot(desktop, 'ring'));
    if (green(image.pixel(531, 400))) return image;
    if (!running) throw new Error('the program ended before its ring reached the screen');
    return null;
  }, { timeoutMs: 30000, intervalMs: 200, what: 'the green ring on screen' });
  assert.ok(green(shot.pixel(748, 400)), 'right border is green');
  assert.ok(green(shot.pixel(640, 361)), 'top border is green');
  assert.ok(!green(shot.pixel(400, 400)), 'left of the ring is not green');
});

test('Alt+N opens and closes the bar', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop);
  onEnd(t, () => kavri.stop());
  const role = (ws, r) => ws.find((w) => w.role === r);
  await waitForWindows(desktop, kavri.pid, (ws) => role(ws, 'main')?.shown && role(ws, 'spotlight'),
    { timeoutMs: 60000 });
  const bar = async () => role(await waitForWindows(desktop, kavri.pid, () => true), 'spotlight');
  assert.equal((await bar()).shown, false);

  await x(desktop, 'xdotool', 'key', 'alt+n');
  await until(async () => (await bar()).shown, { timeoutMs: 20000, what: 'the bar to open' });
  await x(desktop, 'xdotool', 'key', 'alt+n');
  await until(async () => !(await bar()).shown, { timeoutMs: 20000, what: 'the bar to close' });
  // Without Alt, N is an ordinary key. Once opened, the bar is not mapped again, not even out of
  // sight: a page that was shown has had its first paint.
  await x(desktop, 'xdotool', 'key', 'n');
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal((await bar()).mapped, false);
});

test('Alt+N held by another program ends start-up with 101', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const holder = spawn(holdShortcut, [], { env: desktop.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const held = track(holder, 'hold_shortcut');
  onEnd(t, () => held.stop());
  await new Promise((resolve, reject) => {
    holder.stdout.on('data', (d) => { if (String(d).includes('holding')) resolve(); });
    holder.once('exit', () => reject(new Error('hold_shortcut ended')));
  });

  const kavri = await launchKavri(desktop);
  onEnd(t, () => kavri.stop());
  const { code } = await ended(kavri);
  assert.equal(code, 101);
  assert.match(kavri.output(),
    /^error while building kavri: failed to register the shortcut Alt\+N: another program already holds it$/m);
});
