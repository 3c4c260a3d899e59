// The take's player: the timeline rules under node, then the player in the browser on a small
// WebM clip (12.5 s) with steps at 5 s and 10 s: ticks, the now-playing panel, keys, scrubbing,
// the speed cycle, refresh and reset.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness/index.mjs';
import { openStudio, until } from './fixtures/studio/page-open.mjs';
import { clock } from '../../ui/record/course-model.js';
import { timed, currentOf, previousAt, nextAt, nextSpeed, percent, clampTime, rangeText, panelWords } from '../../ui/record/player.js';

const h = await startHarness({ mounts: { '/tests-ui/': new URL('.', import.meta.url).pathname } });
after(() => h.stop());

const at = (...times) => times.map((t, i) => ({ key: `k${i}`, n: i + 1, at: t }));

test('the timeline rules', () => {
  const two = at(5, 10);
  const cases = [
    ['current at 9.74', currentOf(two, 9.74)?.at, 5],
    ['current at 9.75', currentOf(two, 9.75)?.at, 10],
    ['current before the first', currentOf(two, 4.7), null],
    ['page up at 10.3', previousAt(two, 10.3), 5],
    ['page up at 10.6', previousAt(two, 10.6), 10],
    ['page up before the first', previousAt(two, 3), 0],
    ['page down at 1', nextAt(two, 1), 5],
    ['page down at 4.8', nextAt(two, 4.8), 10],
    ['page down after the last', nextAt(two, 10), null],
    ['percent', percent(3, 12), 25],
    ['percent of a zero length', percent(0.5, 0), 50],
    ['percent past the end', percent(20, 12), 100],
    ['percent before the start', percent(-1, 12), 0],
    ['clamp past the end', clampTime(15, 12), 12],
    ['clamp below 0', clampTime(-3, 12), 0],
    ['clamp not a number', clampTime(NaN, 12), 0],
  ];
  for (const [what, got, want] of cases) assert.equal(got, want, what);
  assert.deepEqual([1, 1.5, 2, 0.5, 0.75].map(nextSpeed), [1.5, 2, 0.5, 1, 1]);
});

test('the list is read as a timeline: untimed entries left out, moments in time order, ties in list order', () => {
  const entries = [
    { key: 'a', at: 0 }, { key: 'b', at: 12 }, { key: 'c', at: 5 }, { key: 'd', at: null }, { key: 'e', at: NaN },
    { key: 'f', at: 5 }, { key: 'g' },
  ];
  const list = timed(entries);
  assert.deepEqual(list.map((e) => e.key), ['a', 'c', 'f', 'b']);
  // Out of list order, 13 s is still the step at 12 s, and Page Down from 1 s reaches 5 s first.
  assert.equal(currentOf(list, 13).key, 'b');
  assert.equal(nextAt(list, 1), 5);
  assert.deepEqual(timed(undefined), []);
});

test('the now-playing panel words and the range', () => {
  assert.deepEqual(panelWords(null), ['Before the first step', 'Play, or click a tick on the line, to see each step beside the moment it happens.', '']);
  const cases = [
    [{ n: 1, at: 5, end: 10, title: 'Open', do: 'Click Open.', see: 'A dialog.' }, ['Step 01 · 0:05 → 0:10', 'Click Open.', 'Then: A dialog.']],
    [{ n: 12, at: 65, end: null, title: 'Save', do: '  ', look: true }, ['Step 12 · 1:05 · needs a look', 'Save', '']],
    [{ n: 3, at: 0, title: '', do: '' }, ['Step 03 · 0:00', 'This step has no instruction yet.', '']],
  ];
  for (const [entry, want] of cases) assert.deepEqual(panelWords(entry), want, JSON.stringify(entry));
  assert.equal(rangeText({ at: 3725, end: 3726 }), '1:02:05 → 1:02:06');
});

// ---------------------------------------------------------------------------------------------

const STEPS = [
  { key: 'k1', n: 1, at: 5, end: 10, title: 'Open the mixer', do: 'Open the mixer window.', see: 'The channel strips.', look: false },
  { key: 'k2', n: 2, at: 10, end: null, title: 'Lower the drums', do: 'Pull the drum fader down.', see: '', look: true },
  { key: 'k3', n: 3, at: null, end: null, title: 'Untimed', do: 'No moment.', see: '', look: false },
];

async function withPlayer(opts = {}, entries = STEPS) {
  const p = await openStudio(h, { reducedMotion: 'reduce', width: 720, height: 560, ...opts });
  await p.pw.evaluate(async (list) => {
    const { playerParts, mountPlayer } = await import('/record/player.js');
    const parts = playerParts();
    const video = Object.assign(document.createElement('video'), { muted: true });
    video.style.width = '100%';
    const frame = document.createElement('div');
    frame.className = 'frame';
    frame.append(video);
    document.getElementById('v-record').append(frame, parts.root);
    parts.add.classList.remove('hidden');
    window.entries = list;
    window.playerLog = [];
    window.parts = parts;
    window.video = video;
    window.player = mountPlayer({ video, frame, ...parts }, {
      steps: () => window.entries,
      onStep: (key) => window.playerLog.push(['step', key]),
      onTime: (t) => { window.lastTime = t; },
      addAt: (t) => window.playerLog.push(['add', t]),
    });
    window.player.draw();
    const blob = await (await fetch('/tests-ui/fixtures/studio/clip.webm')).blob();
    video.src = URL.createObjectURL(blob);
  }, entries);
  await until(p, () => window.video.readyState >= 1 && window.video.duration > 12 && Number.isFinite(window.video.duration), 'metadata');
  await until(p, () => window.video.currentTime > 0, 'the start nudge');
  return p;
}

const state = (p) => p.pw.evaluate(() => ({
  pos: window.video.currentTime,
  paused: window.video.paused,
  ticks: [...window.parts.ticks.children].map((t) => `${t.dataset.key}${t.classList.contains('flag') ? '!' : ''}${t.classList.contains('current') ? '*' : ''}`),
  panel: window.parts.panel.classList.contains('hidden') ? null
    : [window.parts.head.textContent, window.parts.body.textContent, window.parts.see.classList.contains('hidden') ? '' : window.parts.see.textContent],
  span: !window.parts.span.classList.contains('hidden'),
  time: window.parts.time.textContent,
}));

const press = async (p, key) => { await p.pw.focus('.pl-scrub'); await p.pw.keyboard.press(key); };

test('after the metadata: the nudge past 0, the ticks, the slider and the muted panel', async () => {
  const p = await withPlayer();
  const s = await state(p);
  assert.ok(Math.abs(s.pos - 0.001) < 1e-6, `position ${s.pos}`);
  assert.deepEqual(s.ticks, ['k1', 'k2!']);
  assert.deepEqual(s.panel, ['Before the first step', 'Play, or click a tick on the line, to see each step beside the moment it happens.', '']);
  assert.equal(s.span, false);
  const length = await p.pw.evaluate(() => window.video.duration);
  assert.equal(s.time, `0:00 / ${clock(length)}`);
  assert.deepEqual(await p.pw.$eval('.pl-scrub', (e) => [e.getAttribute('aria-label'), e.getAttribute('aria-valuemax'), e.getAttribute('aria-valuetext')]),
    ['Position in the recording', String(Math.round(length)), `0:00 of ${clock(length)}`]);
  // The second tick sits at 10 s of the length.
  const [left, len] = await p.pw.evaluate(() => [parseFloat(window.parts.ticks.children[1].style.left), window.video.duration]);
  assert.ok(Math.abs(left - (10 / len) * 100) < 0.01, `tick at ${left}%`);
  await p.close();
});

test('keys on the scrubber move the position and name the current step', async () => {
  const p = await withPlayer();
  await press(p, 'PageDown');
  let s = await state(p);
  assert.equal(s.pos, 5);
  assert.deepEqual(s.panel, ['Step 01 · 0:05 → 0:10', 'Open the mixer window.', 'Then: The channel strips.']);
  assert.deepEqual(s.ticks, ['k1*', 'k2!']);
  assert.equal(s.span, true);
  await press(p, 'PageDown');
  s = await state(p);
  assert.equal(s.pos, 10);
  assert.deepEqual(s.panel, ['Step 02 · 0:10 · needs a look', 'Pull the drum fader down.', '']);
  // After the last step Page Down does nothing; Page Up from 10.3 goes to 5, from 10.6 to 10.
  await press(p, 'PageDown');
  assert.equal((await state(p)).pos, 10);
  for (const [from, want] of [[10.3, 5], [10.6, 10], [3, 0]]) {
    await p.pw.evaluate((t) => { window.video.currentTime = t; }, from);
    await press(p, 'PageUp');
    assert.equal((await state(p)).pos, want, `Page Up from ${from}`);
  }
  await press(p, 'ArrowRight');
  assert.equal((await state(p)).pos, 5);
  await press(p, 'ArrowLeft');
  await press(p, 'ArrowLeft');
  assert.equal((await state(p)).pos, 0);
  await press(p, 'End');
  const len = await p.pw.evaluate(() => window.video.duration);
  assert.equal((await state(p)).pos, len);
  await press(p, 'ArrowRight');
  assert.equal((await state(p)).pos, len);
  await press(p, 'Home');
  assert.equal((await state(p)).pos, 0);
  // A step becomes current 0.25 s before its moment, and each change is announced once.
  await p.pw.evaluate(() => { window.playerLog.length = 0; window.video.currentTime = 9.74; });
  await until(p, () => window.parts.head.textContent.startsWith('Step 01'));
  await p.pw.evaluate(() => { window.video.currentTime = 9.76; });
  await until(p, () => window.parts.head.textContent.startsWith('Step 02'));
  await p.pw.evaluate(() => { window.video.currentTime = 9.9; });
  await until(p, () => window.video.seeking === false);
  assert.deepEqual(await p.pw.evaluate(() => window.playerLog), [['step', 'k1'], ['step', 'k2']]);
  await p.close();
});

test('scrubbing: a tick lands on its moment; a drag pauses and plays again only if it was playing', async () => {
  const p = await withPlayer();
  const box = await p.pw.$eval('.pl-scrub', (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  const tick = await p.pw.$eval('.pl-tick[data-key="k2"]', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
  await p.pw.mouse.move(tick.x, tick.y);
  await until(p, () => !window.parts.tip.classList.contains('hidden'));
  assert.equal(await p.pw.$eval('.pl-tip', (t) => [...t.children].map((c) => c.textContent).join('|')), '02 · 0:10|Lower the drums');
  await p.pw.mouse.down();
  await p.pw.mouse.up();
  assert.equal((await state(p)).pos, 10);
  await p.pw.mouse.move(box.x + box.w / 2, box.y - 40);
  await until(p, () => window.parts.tip.classList.contains('hidden'));

  // Playing, then a drag from a quarter to the middle: paused all along, playing after.
  await p.pw.evaluate(() => window.video.play());
  await until(p, () => !window.video.paused);
  const y = box.y + box.h / 2;
  await p.pw.mouse.move(box.x + box.w * 0.25, y);
  await p.pw.mouse.down();
  assert.equal((await state(p)).paused, true);
  await p.pw.mouse.move(box.x + box.w * 0.4, y, { steps: 3 });
  await p.pw.mouse.move(box.x + box.w * 0.5, y, { steps: 3 });
  const mid = await state(p);
  assert.equal(mid.paused, true);
  const len = await p.pw.evaluate(() => window.video.duration);
  assert.ok(Math.abs(mid.pos - len / 2) < 0.3, `dragged to ${mid.pos}`);
  await p.pw.mouse.up();
  await until(p, () => !window.video.paused, 'playing again');
  await p.pw.evaluate(() => window.video.pause());

  // Paused before the drag: still paused after it.
  await p.pw.mouse.move(box.x + box.w * 0.1, y);
  await p.pw.mouse.down();
  await p.pw.mouse.move(box.x + box.w * 0.2, y, { steps: 2 });
  await p.pw.mouse.up();
  await p.pw.waitForTimeout(150);
  const after = await state(p);
  assert.equal(after.paused, true);
  assert.ok(Math.abs(after.pos - len * 0.2) < 0.3, `dragged to ${after.pos}`);
  await p.close();
});

test('play, the frame, speed and "Add a step here"', async () => {
  const p = await withPlayer();
  const label = () => p.pw.$eval('.pl-play', (b) => b.getAttribute('aria-label'));
  assert.equal(await label(), 'Play');
  await p.pw.click('.pl-play');
  await until(p, () => !window.video.paused);
  assert.equal(await label(), 'Pause');
  await p.pw.click('.frame video');
  await until(p, () => window.video.paused);
  assert.equal(await label(), 'Play');

  const speeds = [];
  for (let i = 0; i < 4; i++) {
    await p.pw.click('.pl-speed');
    speeds.push(await p.pw.evaluate(() => `${window.parts.speed.textContent}=${window.video.playbackRate}`));
  }
  assert.deepEqual(speeds, ['1.5×=1.5', '2×=2', '0.5×=0.5', '1×=1']);
  assert.equal(await p.pw.$eval('.pl-speed', (b) => b.title), 'Playback speed');

  await p.pw.evaluate(() => { window.video.currentTime = 6.5; });
  await p.pw.click('.pl-play');
  await until(p, () => !window.video.paused);
  await p.pw.click('.pl-add');
  const [[kind, t]] = await p.pw.evaluate(() => window.playerLog.filter((e) => e[0] === 'add'));
  assert.equal(kind, 'add');
  assert.ok(t >= 6.5 && t < 9, `added at ${t}`);
  assert.equal(await p.pw.evaluate(() => window.video.paused), true);
  await p.close();
});

test('refresh rewrites the words in place; draw rereads the ticks; reset empties everything', async () => {
  const p = await withPlayer();
  await press(p, 'PageDown');
  const before = await p.pw.evaluate(() => { window.firstTick = window.parts.ticks.children[0]; return window.parts.body.textContent; });
  assert.equal(before, 'Open the mixer window.');
  await p.pw.evaluate(() => { window.entries = window.entries.map((e) => (e.key === 'k1' ? { ...e, do: 'Open the mixer, then look.' } : e)); window.player.refresh(); });
  assert.equal(await p.pw.evaluate(() => window.parts.body.textContent), 'Open the mixer, then look.');
  assert.equal(await p.pw.evaluate(() => window.parts.ticks.children[0] === window.firstTick), true);

  // No timed steps: no ticks and no panel.
  await p.pw.evaluate(() => { window.entries = [{ key: 'x', n: 1, at: null, title: 'T' }]; window.player.draw(); });
  let s = await state(p);
  assert.deepEqual(s.ticks, []);
  assert.equal(s.panel, null);
  assert.equal(s.span, false);

  await p.pw.evaluate(() => { window.entries = [{ key: 'y', n: 1, at: 2, end: null, title: 'Only' }]; window.player.draw(); });
  assert.deepEqual((await state(p)).ticks, ['y*']);
  await p.pw.click('.pl-speed');
  await p.pw.evaluate(() => window.player.reset());
  s = await state(p);
  assert.deepEqual(s.ticks, []);
  assert.equal(s.panel, null);
  assert.equal(s.span, false);
  assert.equal(await p.pw.evaluate(() => `${window.parts.speed.textContent}=${window.video.playbackRate}`), '1×=1');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('without a source the controls do nothing', async () => {
  const p = await openStudio(h, {});
  await p.pw.evaluate(async () => {
    const { playerParts, mountPlayer } = await import('/record/player.js');
    const parts = playerParts();
    const video = document.createElement('video');
    document.getElementById('v-record').append(video, parts.root);
    window.video = video;
    window.player = mountPlayer({ video, frame: video, ...parts }, { steps: () => [{ key: 'a', n: 1, at: 1 }] });
    window.player.draw();
  });
  await p.pw.click('.pl-play');
  await p.pw.focus('.pl-scrub');
  await p.pw.keyboard.press('End');
  assert.deepEqual(await p.pw.evaluate(() => [window.video.paused, window.video.currentTime, document.querySelectorAll('.pl-tick').length]), [true, 0, 0]);
  assert.equal(await p.pw.$eval('.pl-time', (t) => t.textContent), '0:00 / 0:00');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('screenshot of the player on a step', async () => {
  const p = await withPlayer();
  await p.pw.evaluate(() => { window.video.currentTime = 6; });
  await until(p, () => window.parts.head.textContent.startsWith('Step 01'));
  const tick = await p.pw.$eval('.pl-tick[data-key="k2"]', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + 1, y: r.y + 5 }; });
  await p.pw.mouse.move(tick.x, tick.y);
  await until(p, () => !window.parts.tip.classList.contains('hidden'));
  await p.screenshot({ file: 'studio/player.png' });
  await p.close();
});
