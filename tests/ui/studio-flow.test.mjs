// The Studio in the main page: recording through the page API's recorder, the live panel, the take
// under review, discarding and leaving, with a scripted recorder in the stand-in page API.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail, hold } from './harness/index.mjs';
import { openMain, serviceRoutes, ACCOUNT } from './harness/main-page.mjs';

const h = await startHarness();
after(() => h.stop());
const T = { timeout: 60000 };
const DONE = { 'kavri.onboarded.v1': 'done' };
const IDLE = { phase: 'idle', label: '', started_ms: null, countdown: null, control_in_shot: false, audio_dropped: false, stop_keys: '⌘⇧Esc' };
const SOURCES = [
  { id: 11, kind: 'window', name: 'Mixer', detail: 'Session 1' },
  { id: 1, kind: 'display', name: 'Built-in display', detail: '1920 × 1080' },
];
const REFUSAL = 'Kavri cannot record the screen on windows yet. Recording is macOS only for now.';
const TAKE = { path: '/home/a/.cache/com.kavri.kavri/recordings/recording-1700000000.mov', bytes: 3 * 1024 * 1024, seconds: 75.4, audio: false, salvaged: false, label: 'Mixer, Session 1' };
const snap = (extra) => ({ ...IDLE, ...extra });

async function openStudio(shell = {}, opts = {}) {
  const svc = await h.standin(serviceRoutes({ 'GET /me': { json: { can_create: true, allowance: { unlimited: true, used: 0 } } } }));
  const p = await openMain(h, { backend: svc.url, storage: DONE, width: 1100, height: 760, ...opts,
    shell: { auth_state: value(ACCOUNT), recording_status: value(IDLE), recording_sources: value(SOURCES),
      recording_thumbnail: fail('That window drew nothing.'), ...shell } });
  await p.pw.waitForFunction(() => document.getElementById('door').classList.contains('gone')
    && document.documentElement.dataset.creator === 'yes', null, T);
  await p.pw.click('.nav-item[data-view="record"]');
  await p.pw.waitForFunction(() => !document.getElementById('v-record').classList.contains('hidden')
    && !!document.getElementById('v-record').dataset.phase, null, T);
  return p;
}

// What the author sees of the flow.
const look = (p) => p.pw.evaluate(() => {
  const q = (s) => document.querySelector(s);
  const noteOf = (el) => ({ text: el.textContent, bad: el.classList.contains('bad'), shown: !el.classList.contains('hidden') });
  return {
    phase: q('#v-record').dataset.phase,
    word: q('.rec-live .rec-word').textContent,
    frontWord: q('.rec-front .rec-word').textContent,
    dot: q('.rec-live .rec-status .dot').className,
    choose: noteOf(q('.rec-choose-note')),
    sentence: q('.rec-sentence').textContent,
    clock: q('.rec-live .rec-clock').textContent,
    take: noteOf(q('.rec-take-note')),
    facts: q('.rec-facts').textContent,
    line: q('.rec-take-line').textContent,
    src: q('.rec-video').getAttribute('src') ?? '',
    front: !q('.rec-front').classList.contains('hidden'),
    live: !q('.rec-live').classList.contains('hidden'),
    surface: !q('.rec-surface').classList.contains('hidden'),
    sheet: !q('.rec-sheet').classList.contains('hidden'),
  };
});
const phaseIs = (p, phase) => p.pw.waitForFunction((ph) => document.getElementById('v-record').dataset.phase === ph, phase, T);

// A short real WebM, made by the page's own recorder from a canvas.
async function makeWebm(p, ms = 1200) {
  const bytes = await p.pw.evaluate(async (ms) => {
    const canvas = Object.assign(document.createElement('canvas'), { width: 160, height: 100 });
    const g = canvas.getContext('2d');
    const rec = new MediaRecorder(canvas.captureStream(25), { mimeType: 'video/webm;codecs=vp8' });
    const parts = [];
    rec.ondataavailable = (e) => parts.push(e.data);
    const done = new Promise((r) => { rec.onstop = r; });
    let t = 0;
    const timer = setInterval(() => { g.fillStyle = `hsl(${(t += 25) % 360} 70% 50%)`; g.fillRect(0, 0, 160, 100); }, 40);
    rec.start();
    await new Promise((r) => setTimeout(r, ms));
    rec.stop();
    await done;
    clearInterval(timer);
    return [...new Uint8Array(await new Blob(parts).arrayBuffer())];
  }, ms);
  return Buffer.from(bytes);
}
const playing = (p) => p.pw.evaluate(async () => {
  const v = document.querySelector('.rec-video');
  v.muted = true;
  await v.play();
  return !v.paused;
});

async function pickAndRecord(p, nth = 0) {
  await p.pw.click('text=New recording');
  await p.pw.waitForSelector('.pick-card');
  await p.pw.locator('.pick-card').nth(nth).click();
  await p.pw.click('.rec-sheet-card .actions button.primary');
}

test('the recorder refuses the take: whichever answer comes last, the note ends with the refusal alone', async () => {
  const p = await openStudio({ recording_start: hold() });
  const orders = {
    'events before the reply': async (held) => {
      await p.shell.emit('recording-state', snap({ phase: 'starting' }));
      await p.shell.emit('recording-state', IDLE);
      await p.shell.emit('recording-finished', { reason: 'stopped', recording: null, error: REFUSAL });
      held.reject(REFUSAL);
    },
    'reply before the events': async (held) => {
      await p.shell.emit('recording-state', snap({ phase: 'starting' }));
      held.reject(REFUSAL);
      await p.pw.waitForFunction(() => document.getElementById('v-record').dataset.phase === 'choose', null, T);
      await p.shell.emit('recording-state', IDLE);
      await p.shell.emit('recording-finished', { reason: 'stopped', recording: null, error: REFUSAL });
    },
    'the reply alone, before any event': async (held) => {
      held.reject(REFUSAL);
      await p.pw.waitForFunction(() => document.getElementById('v-record').dataset.phase === 'choose', null, T);
      await p.shell.emit('recording-state', snap({ phase: 'starting' }));
      await p.shell.emit('recording-state', IDLE);
      await p.shell.emit('recording-finished', { reason: 'stopped', recording: null, error: REFUSAL });
    },
  };
  for (const [name, run] of Object.entries(orders)) {
    await pickAndRecord(p);
    const held = await p.shell.held('recording_start');
    assert.deepEqual(held.args, { source: 11, audio: true, clicks: false }, name);
    assert.equal((await look(p)).live, true, `${name}: the live panel while starting`);
    await run(held);
    await p.pw.waitForFunction((t) => document.querySelector('.rec-choose-note').textContent === t, REFUSAL, T);
    await new Promise((r) => setTimeout(r, 150)); // any late answer would land now
    const l = await look(p);
    assert.equal(l.phase, 'choose', name);
    assert.deepEqual(l.choose, { text: REFUSAL, bad: true, shown: true }, name);
    assert.equal(l.word, 'Not recorded', name);
    assert.equal(l.frontWord, 'Not recorded', `${name}: seen on the front page`);
    assert.match(l.dot, /warn/, name);
  }
  await p.screenshot({ file: 'studio-a/refused.png' });
});

test('a countdown cancel ends in choose with no note, although the start fails afterwards', async () => {
  const p = await openStudio({ recording_start: hold(), recording_cancel: value(null) });
  await pickAndRecord(p, 1);
  const held = await p.shell.held('recording_start');
  await p.shell.emit('recording-state', snap({ phase: 'starting', countdown: 3, label: 'Built-in display' }));
  const l = await look(p);
  assert.equal(l.clock, '3');
  assert.equal(l.sentence, 'Get ready. Recording starts in a moment.');
  assert.equal(l.word, 'Starting');
  await p.pw.click('.rec-live button:has-text("Discard")');
  await p.shell.waitForCall('recording_cancel');
  await p.shell.emit('recording-finished', { reason: 'cancelled', recording: null, error: 'Cancelled before recording started.' });
  held.reject('Cancelled before recording started.');
  await phaseIs(p, 'choose');
  await new Promise((r) => setTimeout(r, 150));
  const after = await look(p);
  assert.equal(after.choose.shown, false);
  assert.equal(after.word, 'Ready');
  assert.equal(after.frontWord, 'Ready');
});

test('a start refused before any event says why; a failure without words says that there was none', async () => {
  const p = await openStudio({ recording_start: fail('That window has closed or been minimised. Pick it again.') });
  await pickAndRecord(p);
  await p.pw.waitForFunction(() => document.querySelector('.rec-choose-note').textContent !== '', null, T);
  assert.deepEqual((await look(p)).choose, { text: 'The recorder would not start. That window has closed or been minimised. Pick it again.', bad: true, shown: true });
  p.shell.answer('recording_start', fail(''));
  await pickAndRecord(p);
  await p.pw.waitForFunction(() => document.querySelector('.rec-choose-note').textContent.endsWith('No reason given.'), null, T);
  assert.equal((await look(p)).choose.text, 'The recorder would not start. No reason given.');
});

test('a take that began before the page: the live panel picks it up; in review the same snapshot changes nothing', async () => {
  // Asked at mount: a take that has run for 75 seconds by then.
  const recording = () => value(snap({ phase: 'recording', started_ms: Date.now() - 75_000, label: 'Mixer, Session 1', audio_dropped: true }));
  const p = await openStudio({ recording_status: recording, recording_stop: hold() });
  await phaseIs(p, 'recording');
  let l = await look(p);
  assert.equal(l.live, true);
  assert.equal(l.word, 'Recording');
  assert.match(l.dot, /pulse rec/);
  assert.match(l.clock, /^1:(1[5-9]|2[0-9])$/, 'counted from the start time, not from the page');
  assert.equal(l.sentence, 'Recording Mixer, Session 1. No narration: the microphone is not allowed. ⌘⇧Esc stops it from any app.');
  await p.screenshot({ file: 'studio-a/live.png' });

  // Leaving is refused and names this platform's stop shortcut.
  await p.pw.evaluate(() => document.querySelector('.nav-item[data-view="home"]').click());
  assert.equal(await p.pw.isVisible('#v-record'), true);
  assert.equal((await look(p)).sentence, 'Still recording. Stop it first (the red control, or Win+Shift+Esc).');

  await p.pw.click('.rec-live button:has-text("Stop")');
  const held = await p.shell.held('recording_stop');
  await p.shell.emit('recording-state', snap({ phase: 'stopping', label: 'Mixer, Session 1' }));
  l = await look(p);
  assert.equal(l.word, 'Saving the recording');
  assert.equal(l.sentence, 'Stopping and saving the file.');
  assert.deepEqual(await p.pw.evaluate(() => [...document.querySelectorAll('.rec-live button')].map((b) => b.disabled)), [true, true]);
  await p.shell.emit('recording-state', IDLE);
  await p.shell.emit('recording-finished', { reason: 'limit', recording: TAKE, error: null });
  held.resolve({ reason: 'limit', recording: TAKE, error: null });
  await phaseIs(p, 'review');
  l = await look(p);
  assert.equal(l.surface, true);
  assert.equal(l.take.text, 'Recording stopped itself at the twenty minute limit.');
  assert.equal(l.take.bad, false);
  assert.equal(l.facts, 'Mixer, Session 1 · 1:15 · 3.0 MB · no narration');
  assert.equal(l.line, 'Recording · Mixer, Session 1');
  assert.ok(l.src.endsWith(encodeURIComponent(TAKE.path)), l.src);
  assert.equal(await p.pw.evaluate(() => document.activeElement.textContent), 'Make it a course');
  const clockAfter = l.clock;
  await new Promise((r) => setTimeout(r, 700));
  assert.equal((await look(p)).clock, clockAfter, 'the live clock stopped with the take');

  for (const ph of ['recording', 'starting', 'stopping']) {
    await p.shell.emit('recording-state', snap({ phase: ph, started_ms: Date.now() }));
  }
  l = await look(p);
  assert.equal(l.phase, 'review');
  assert.equal(l.take.text, 'Recording stopped itself at the twenty minute limit.');
});

test('a recorded take: its notes, and Record again deletes its file before it goes', async () => {
  const p = await openStudio({ recording_discard: hold() });
  await p.shell.emit('recording-finished', { reason: 'stopped', recording: { ...TAKE, salvaged: true, seconds: null }, error: null });
  await phaseIs(p, 'review');
  const l = await look(p);
  assert.equal(l.facts, 'Mixer, Session 1 · 3.0 MB · no narration');
  assert.equal(l.take.text, 'The recorder would not stop cleanly, so this is what it had saved: it may end a few seconds before you pressed Stop. There is no narration in this take. The steps will come only from what is on screen.');
  await p.screenshot({ file: 'studio-a/review-take.png' });
  await p.pw.click('.rec-review button:has-text("Record again")');
  const held = await p.shell.held('recording_discard');
  assert.deepEqual(held.args, { path: TAKE.path });
  await new Promise((r) => setTimeout(r, 100));
  assert.equal((await look(p)).phase, 'review', 'waits for the file to go');
  held.reject('That recording is already gone.');
  await phaseIs(p, 'choose');
  assert.equal((await look(p)).word, 'Ready');
});

test('a video of my own: chosen twice loads twice, Record again only drops it, and leaving asks once', async () => {
  const p = await openStudio();
  const webm = await makeWebm(p);
  const file = { name: 'lesson.webm', mimeType: 'video/webm', buffer: webm };
  const kb = `${Math.max(1, Math.round(webm.length / 1024))} KB`;
  const srcs = [];
  for (let i = 0; i < 2; i++) {
    await p.pw.setInputFiles('.rec-front input[type=file]', file);
    await phaseIs(p, 'review');
    const l = await look(p);
    assert.equal(l.facts, `lesson.webm · ${kb}`);
    assert.equal(l.take.shown, false);
    assert.equal(l.line, 'Recording · lesson.webm');
    assert.match(l.src, /^blob:/);
    srcs.push(l.src);
    assert.equal(await p.pw.evaluate(() => document.querySelector('.rec-front input[type=file]').value), '');
    if (i === 0) {
      assert.equal(await playing(p), true);
      await p.pw.click('.rec-review button:has-text("Record again")');
      await phaseIs(p, 'choose');
      assert.equal(await p.pw.evaluate(() => document.querySelector('.rec-video').paused), true, 'a dropped take stops playing');
    }
  }
  assert.notEqual(srcs[0], srcs[1]);
  assert.equal(p.shell.calls('recording_discard').length, 0);

  // Leaving during review: asked once, then it goes, and the take is there on return.
  await p.pw.evaluate(() => document.querySelector('.nav-item[data-view="home"]').click());
  assert.equal(await p.pw.isVisible('#v-home'), false);
  assert.deepEqual((await look(p)).take, { text: 'This recording has not been made into a course. Leave again to set it aside.', bad: true, shown: true });
  assert.equal(await playing(p), true);
  await p.pw.evaluate(() => document.querySelector('.nav-item[data-view="home"]').click());
  assert.equal(await p.pw.isVisible('#v-home'), true);
  assert.equal(await p.pw.evaluate(() => document.querySelector('.rec-video').paused), true, 'a take set aside stops playing');
  await p.pw.evaluate(() => document.querySelector('.nav-item[data-view="record"]').click());
  const back = await look(p);
  assert.equal(back.phase, 'review');
  assert.equal(back.src, srcs[1]);

  // Going back with the bar's button follows the same rule; it was already asked.
  await p.pw.click('.rec-bar .rec-back');
  await phaseIs(p, 'choose');
});

test('Esc: closes the sheet first, does nothing in a text field, and goes back from review by the leave rule', async () => {
  const p = await openStudio();
  await p.pw.click('text=New recording');
  await p.pw.waitForSelector('.pick-card');
  await p.pw.keyboard.press('Escape');
  assert.equal((await look(p)).sheet, false);
  await p.pw.click('text=New recording');
  await p.pw.waitForSelector('.rec-sheet:not(.hidden)');
  await p.pw.mouse.click(10, 700); // the dimmed backdrop
  assert.equal((await look(p)).sheet, false);

  await p.pw.setInputFiles('.rec-front input[type=file]', { name: 'a.mp4', mimeType: 'video/mp4', buffer: Buffer.alloc(10) });
  await phaseIs(p, 'review');
  await p.pw.evaluate(() => { const i = document.querySelector('.rec-title'); i.classList.remove('hidden'); i.focus(); });
  await p.pw.keyboard.press('Escape');
  assert.equal((await look(p)).take.shown, false, 'Esc in a text field does nothing');
  await p.pw.evaluate(() => document.activeElement.blur());
  await p.pw.keyboard.press('Escape');
  assert.equal((await look(p)).take.text, 'This recording has not been made into a course. Leave again to set it aside.');
  await p.pw.keyboard.press('Escape');
  await phaseIs(p, 'choose');

  const prevented = await p.pw.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, true, 'Ctrl+S never reaches the web engine while the Studio is shown');
});

test('keys alone through the source sheet: the focus goes into it, stays on the chosen card, and comes back out', async () => {
  const p = await openStudio({ recording_start: value(null) });
  const focused = () => p.pw.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    const where = el.closest('.rec-sheet-card') ? 'sheet' : el.closest('.rec-live') ? 'live' : el.closest('.rec-front') ? 'front' : 'page';
    return { name: el.textContent.trim().replace(/\s+/g, ' ').slice(0, 40), where, seen: el.checkVisibility() };
  });
  await p.pw.focus('text=New recording');
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForSelector('.pick-card');
  assert.deepEqual(await focused(p), { name: 'Refresh', where: 'sheet', seen: true });
  await p.pw.keyboard.press('Tab');
  assert.deepEqual(await focused(p), { name: 'WindowMixerSession 1', where: 'sheet', seen: true });
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForFunction(() => document.querySelector('.rec-sheet-card .actions button.primary').textContent === 'Record Mixer');
  assert.deepEqual(await focused(p), { name: 'WindowMixerSession 1', where: 'sheet', seen: true }, 'the redrawn card keeps the focus');
  await p.screenshot({ file: 'studio-a/sheet-keys.png' });
  // Esc: back to the control that opened it, where Enter opens it again.
  await p.pw.keyboard.press('Escape');
  assert.equal((await look(p)).sheet, false);
  assert.deepEqual(await focused(p), { name: 'New recording', where: 'front', seen: true });
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForSelector('.rec-sheet:not(.hidden)');
  assert.deepEqual(await focused(p), { name: 'Refresh', where: 'sheet', seen: true });
  // Record, reached with Tab: the front goes, and the focus is on the live panel's first control.
  for (let i = 0; i < 12 && (await focused(p))?.name !== 'Record Mixer'; i++) await p.pw.keyboard.press('Tab');
  assert.equal((await focused(p))?.name, 'Record Mixer');
  await p.pw.keyboard.press('Enter');
  await p.shell.waitForCall('recording_start');
  await phaseIs(p, 'starting');
  assert.deepEqual(await focused(p), { name: 'Discard', where: 'live', seen: true });
  assert.deepEqual(p.errors, []);
});

test('the source sheet is modal: Tab and Shift+Tab go round its controls and never under it', async () => {
  const p = await openStudio({ recording_start: value(null) });
  // The stop: in the sheet or not, and its words.
  const stop = () => p.pw.evaluate(() => {
    const el = document.activeElement;
    return { inSheet: !!el?.closest('.rec-sheet-card'), name: el?.textContent.trim().replace(/\s+/g, ' ').slice(0, 40) ?? null };
  });
  const walk = async (key, presses) => {
    const stops = [];
    for (let i = 0; i < presses; i++) { await p.pw.keyboard.press(key); stops.push(await stop()); }
    return stops;
  };
  await p.pw.focus('text=New recording');
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForSelector('.pick-card');
  // Refresh, two cards, the voice box, Cancel (Record is disabled until a card is chosen), and round again.
  const ring = ['WindowMixerSession 1', 'DisplayBuilt-in display1920 × 1080', '', 'Cancel', 'Refresh'];
  const forward = await walk('Tab', 2 * ring.length);
  assert.deepEqual(forward.filter((s) => !s.inSheet), [], 'Tab stays in the sheet');
  assert.deepEqual(forward.map((s) => s.name), [...ring, ...ring]);
  const back = await walk('Shift+Tab', ring.length);
  assert.deepEqual(back.map((s) => s.name), ['Cancel', '', 'DisplayBuilt-in display1920 × 1080', 'WindowMixerSession 1', 'Refresh']);
  // A chosen card enables Record, which joins the ring after Cancel.
  await p.pw.keyboard.press('Tab');
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForFunction(() => !document.querySelector('.rec-sheet-card .actions button.primary').disabled);
  const chosen = await walk('Shift+Tab', 3);
  assert.deepEqual(chosen.map((s) => s.name), ['Refresh', 'Record Mixer', 'Cancel']);
  // Closed, the keyboard walks the page again.
  await p.pw.keyboard.press('Escape');
  assert.equal((await look(p)).sheet, false);
  assert.equal((await walk('Tab', 1))[0].inSheet, false);
  assert.deepEqual(p.errors, []);
});

test('Stop refused: said in the live panel; with no take left in the recorder the Studio goes back to choose', async () => {
  const p = await openStudio({ recording_status: value(snap({ phase: 'recording', started_ms: Date.now(), label: 'Mixer' })),
    recording_stop: fail('Kavri is not recording.') });
  await phaseIs(p, 'recording');
  p.shell.answer('recording_status', value(IDLE));
  await p.pw.click('.rec-live button:has-text("Stop")');
  await phaseIs(p, 'choose');
  const l = await look(p);
  assert.deepEqual(l.choose, { text: 'Kavri is not recording.', bad: true, shown: true });
  assert.equal(l.word, 'Not recorded');
});

test('Stop refused while the recorder still records: the panel stays and says so', async () => {
  const p = await openStudio({ recording_status: value(snap({ phase: 'recording', started_ms: Date.now(), label: 'Mixer' })),
    recording_stop: fail('Already stopping. The recording is being saved.') });
  await phaseIs(p, 'recording');
  await p.pw.click('.rec-live button:has-text("Stop")');
  await p.pw.waitForFunction(() => document.querySelector('.rec-sentence').classList.contains('bad'), null, T);
  const l = await look(p);
  assert.equal(l.phase, 'recording');
  assert.equal(l.sentence, 'Already stopping. The recording is being saved.');
});

test('the microphone note: granted hides it, denied and undecided offer their buttons and check again', async () => {
  const p = await openStudio({ permissions_state: value({ screen: 'granted', accessibility: 'granted', microphone: 'denied' }),
    open_permission_settings: value(null), request_permission: fail('Not now.') });
  const mic = () => p.pw.evaluate(() => { const m = document.querySelector('.rec-mic'); return { text: m.textContent, shown: !m.classList.contains('hidden'), bad: m.classList.contains('bad') }; });
  await p.pw.click('text=New recording');
  await p.pw.waitForFunction(() => !document.querySelector('.rec-mic').classList.contains('hidden'), null, T);
  assert.deepEqual(await mic(), { text: 'Kavri is not allowed to use the microphone, so this recording would have no narration. Open Settings', shown: true, bad: false });
  await p.screenshot({ file: 'studio-a/sheet-mic.png' });

  const before = p.shell.calls('permissions_state').length;
  p.shell.answer('permissions_state', value({ microphone: 'undetermined' }));
  await p.pw.click('.rec-mic button');
  assert.deepEqual((await p.shell.waitForCall('open_permission_settings')).args, { kind: 'microphone' });
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(p.shell.calls('permissions_state').length, before, 'not before 1.5 s');
  await p.pw.waitForFunction(() => document.querySelector('.rec-mic').textContent.startsWith('Kavri has not been allowed'), null, T);
  assert.equal((await mic()).text, 'Kavri has not been allowed the microphone yet. Allow');

  p.shell.answer('permissions_state', value({ microphone: 'granted' }));
  await p.pw.click('.rec-mic button');
  assert.deepEqual((await p.shell.waitForCall('request_permission')).args, { kind: 'microphone' });
  await p.pw.waitForFunction(() => document.querySelector('.rec-mic').classList.contains('hidden'), null, T);

  // Unticking the box hides the note without asking.
  p.shell.answer('permissions_state', value({ microphone: 'denied' }));
  const n = p.shell.calls('permissions_state').length;
  await p.pw.click('.rec-voice input');
  assert.equal((await mic()).shown, false);
  assert.equal(p.shell.calls('permissions_state').length, n);
  await p.pw.click('.rec-voice input');
  await p.pw.waitForFunction(() => !document.querySelector('.rec-mic').classList.contains('hidden'), null, T);
});

test('outside the app: no recorder, a note that says so, and my own video still works', async () => {
  const p = await h.open('main.html', { shell: false, width: 1100, height: 760, storage: DONE });
  await p.pw.waitForFunction(() => document.querySelector('.rec-choose-note'), null, T);
  const l = await p.pw.evaluate(() => ({
    note: document.querySelector('.rec-choose-note').textContent,
    bad: document.querySelector('.rec-choose-note').classList.contains('bad'),
    tip: document.querySelector('.rec-sheet-card .actions button.primary').title,
    disabled: document.querySelector('.rec-sheet-card .actions button.primary').disabled,
    mic: document.querySelector('.rec-mic').classList.contains('hidden'),
  }));
  assert.deepEqual(l, { note: 'This page is open outside the Kavri app, so there is no recorder. Using a video you already have still works.', bad: false,
    tip: 'Only the Kavri app can record.', disabled: true, mic: true });
  await p.pw.setInputFiles('.rec-front input[type=file]', { name: 'a.mp4', mimeType: 'video/mp4', buffer: Buffer.alloc(10) });
  await p.pw.waitForFunction(() => document.getElementById('v-record').dataset.phase === 'review', null, T);
  assert.deepEqual(p.errors, []);
});

test('another account signing in takes the previous author\'s take off the screen', async () => {
  const p = await openStudio();
  await p.pw.setInputFiles('.rec-front input[type=file]', { name: 'a.mp4', mimeType: 'video/mp4', buffer: Buffer.alloc(10) });
  await phaseIs(p, 'review');
  await p.shell.emit('auth-changed', ACCOUNT);
  assert.equal((await look(p)).phase, 'review', 'the same account (a refreshed session) keeps it');
  await p.shell.emit('auth-changed', null);
  await phaseIs(p, 'choose');
  assert.equal((await look(p)).src, '');
});

test('on macOS the hint and the refusal to leave name ⌘⇧Esc', async () => {
  const p = await openStudio({ recording_status: value(snap({ phase: 'starting', countdown: 2 })) }, { os: 'mac' });
  await phaseIs(p, 'starting');
  assert.equal(await p.pw.textContent('.rec-hint kbd'), '⌘⇧Esc');
  assert.equal((await look(p)).clock, '2');
  await p.pw.evaluate(() => document.querySelector('.nav-item[data-view="home"]').click());
  assert.equal((await look(p)).sentence, 'Still recording. Stop it first (the red control, or ⌘⇧Esc).');
  assert.equal(await p.pw.isVisible('#v-record'), true);
});
