// The floating recording control in the browser: what each snapshot paints, the clock, the
// buttons and the drag handle, with the page API scripted as the native recorder would answer.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail, hold } from './harness/index.mjs';
import { elapsed, sentence } from '../../ui/record/control.js';

const h = await startHarness();
after(() => h.stop());

const open = (shell = {}) => h.open('record/control.html', {
  width: 340, height: 52, transparent: true,
  shell: { recording_status: value({ phase: 'idle' }), ...shell },
});

const look = (p) => p.pw.evaluate(() => ({
  clock: document.getElementById('clock').textContent,
  say: document.getElementById('say').textContent,
  live: document.getElementById('bar').classList.contains('live'),
  stop: !document.getElementById('stop').disabled,
  discard: !document.getElementById('discard').disabled,
}));

async function painted(p, snap) {
  await p.shell.waitForListener('recording-state');
  await p.shell.emit('recording-state', snap);
  return look(p);
}

test('the clock counts minutes without hours, from whole seconds, never below zero', () => {
  const cases = [[0, '0:00'], [499, '0:00'], [500, '0:01'], [59_400, '0:59'], [61_000, '1:01'],
    [65 * 60_000, '65:00'], [-3000, '0:00'], [NaN, '0:00']];
  for (const [ms, want] of cases) assert.equal(elapsed(ms), want, `${ms} ms`);
  assert.equal(sentence({ stop_keys: 'Win+Shift+Esc' }), 'Win+Shift+Esc also stops');
  assert.equal(sentence({ stop_keys: 'Win+Shift+Esc', control_in_shot: true }), 'Win+Shift+Esc also stops. This bar is in the video.');
});

test('as loaded: the waiting look, clock 3, "Starting", Stop disabled; the title names the page', async () => {
  const p = await open({ recording_status: hold() });
  assert.equal(await p.pw.title(), 'Kavri recording');
  assert.deepEqual(await look(p), { clock: '3', say: 'Starting', live: false, stop: false, discard: true });
  // The bar is the window's handle; the buttons keep their own pointer and tooltips.
  assert.deepEqual(await p.pw.evaluate(() => {
    const [bar, stop, discard] = ['bar', 'stop', 'discard'].map((id) => document.getElementById(id));
    return [bar.title, getComputedStyle(bar).cursor, getComputedStyle(stop).cursor, stop.title, discard.title,
      getComputedStyle(document.body).userSelect];
  }), ['Drag to move', 'grab', 'default', '', 'Stop and throw this recording away', 'none']);
  // The page asks for the state once, after it listens, and paints the answer.
  const held = await p.shell.held('recording_status');
  assert.equal(await p.shell.listeners('recording-state'), 1);
  held.resolve({ phase: 'starting', countdown: 2, stop_keys: '⌘⇧Esc' });
  await p.pw.waitForFunction(() => document.getElementById('say').textContent === 'Get ready');
  assert.equal((await look(p)).clock, '2');
  assert.equal(p.shell.calls('recording_status').length, 1);
  await p.close();
});

test('each snapshot paints its phase', async () => {
  const p = await open();
  // 'ago65' is 65 minutes before now on the page's own clock, taken just before the snapshot is
  // sent; 400 ms short of it leaves room for the event's way there.
  const started = 'ago65';
  const cases = [
    [{ phase: 'starting', countdown: 3 }, { clock: '3', say: 'Get ready', live: false, stop: false, discard: true }],
    // The refused take on this platform: a starting look with no countdown.
    [{ phase: 'starting', countdown: null }, { clock: '', say: 'Get ready', live: false, stop: false, discard: true }],
    [{ phase: 'recording', started_ms: started, stop_keys: 'Win+Shift+Esc', control_in_shot: false },
      { clock: '65:00', say: 'Win+Shift+Esc also stops', live: true, stop: true, discard: true }],
    [{ phase: 'recording', started_ms: started, stop_keys: '⌘⇧Esc', control_in_shot: true },
      { clock: '65:00', say: '⌘⇧Esc also stops. This bar is in the video.', live: true, stop: true, discard: true }],
    [{ phase: 'stopping' }, { clock: '65:00', say: 'Saving', live: false, stop: false, discard: false }],
    // Idle keeps the last words; a snapshot without a phase is idle.
    [{ phase: 'idle' }, { clock: '65:00', say: 'Saving', live: false, stop: false, discard: false }],
    [{ phase: 'recording', stop_keys: 'K' }, { clock: '0:00', say: 'K also stops', live: true, stop: true, discard: true }],
    [{}, { clock: '0:00', say: 'K also stops', live: false, stop: false, discard: false }],
  ];
  for (const [snap, want] of cases) {
    const sent = snap.started_ms === started
      ? { ...snap, started_ms: (await p.pw.evaluate(() => Date.now())) - 65 * 60_000 + 400 } : snap;
    assert.deepEqual(await painted(p, sent), want, JSON.stringify(snap));
  }
  await p.close();
});

test('the recording clock repaints from the start time, and a new snapshot stops the old timer', async () => {
  const p = await open();
  await painted(p, { phase: 'recording', started_ms: Date.now() - 1000, stop_keys: 'K' });
  await p.pw.waitForFunction(() => document.getElementById('clock').textContent === '0:03', null, { timeout: 5000 });
  await painted(p, { phase: 'stopping' });
  const frozen = (await look(p)).clock;
  await p.pw.waitForTimeout(1200);
  assert.equal((await look(p)).clock, frozen);
  await p.close();
});

test('Stop and Discard send their command once; a refused one gives the button back while the take runs', async () => {
  const p = await open({ recording_stop: hold(), recording_cancel: fail('Kavri is not recording.') });
  await painted(p, { phase: 'recording', started_ms: Date.now(), stop_keys: 'K' });
  await p.pw.click('#stop');
  await p.pw.click('#stop', { force: true });
  const held = await p.shell.held('recording_stop');
  assert.equal(p.shell.calls('recording_stop').length, 1);
  assert.equal((await look(p)).stop, false);
  held.reject('Already stopping. The recording is being saved.');
  await p.pw.waitForFunction(() => !document.getElementById('stop').disabled);

  await p.pw.click('#discard');
  await p.shell.waitForCall('recording_cancel');
  await p.pw.waitForFunction(() => !document.getElementById('discard').disabled);

  // Once the take has moved on, a refusal leaves the button as the snapshot set it.
  p.shell.answer('recording_stop', hold());
  await p.pw.click('#stop');
  const late = await p.shell.held('recording_stop');
  await painted(p, { phase: 'stopping' });
  late.reject('Already stopping. The recording is being saved.');
  await p.pw.waitForTimeout(100);
  assert.equal((await look(p)).stop, false);
  assert.deepEqual(p.shell.calls('recording_stop').map((c) => c.args), [{}, {}]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a press on the bar outside its buttons starts the window drag; a press on a button does not', async () => {
  const p = await open();
  await painted(p, { phase: 'recording', started_ms: Date.now(), stop_keys: 'K' });
  for (const sel of ['.grip', '#clock', '#say']) {
    const before = p.shell.calls('recording_drag_control').length;
    await p.pw.click(sel);
    await p.shell.waitForCall('recording_drag_control', { count: before + 1 });
  }
  // A right press moves nothing.
  await p.pw.click('#say', { button: 'right' });
  await p.pw.click('#discard');
  await p.shell.waitForCall('recording_cancel');
  assert.equal(p.shell.calls('recording_drag_control').length, 3);
  // Nothing got selected by the presses.
  assert.equal(await p.pw.evaluate(() => String(getSelection())), '');
  await p.close();
});

test('screenshots: counting down and recording', async () => {
  const p = await open();
  await painted(p, { phase: 'starting', countdown: 2 });
  await p.screenshot({ file: 'studio/control-starting.png' });
  await painted(p, { phase: 'recording', started_ms: Date.now() - 83_000, stop_keys: 'Win+Shift+Esc', control_in_shot: true });
  await p.screenshot({ file: 'studio/control-recording.png' });
  // The bar leaves the window's edge clear: the corner pixel is transparent, the middle is the bar.
  const px = await p.pixels();
  assert.ok(px.at(1, 1)[3] < 40, `corner alpha ${px.at(1, 1)[3]}`);
  assert.ok(px.at(170, 26)[3] > 200);
  await p.close();
});
