// The take's player: its source, seeking, position and length, on a real short video.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness/index.mjs';

const h = await startHarness({ mounts: { '/fixtures/': new URL('./fixtures/', import.meta.url).pathname } });
after(() => h.stop());
const T = { timeout: 60000 };

test('load, seek, now and duration on a chosen video; a recorded take plays from its asset URL', async () => {
  const p = await h.open('fixtures/studio/review.html');
  await p.pw.waitForFunction(() => window.ready, null, T);
  const before = await p.pw.evaluate(() => ({ now: review.now(), duration: review.duration() }));
  assert.deepEqual(before, { now: 0, duration: 0 }, 'nothing loaded');
  await p.pw.evaluate(async () => {
    const blob = await makeVideo(1500);
    const v = document.getElementById('video');
    const loaded = new Promise((r) => v.addEventListener('loadedmetadata', r, { once: true }));
    review.load({ blob, name: 'made.webm', bytes: blob.size });
    await loaded;
    if (!Number.isFinite(v.duration)) { // some WebM files learn their length only once sought to the end
      const known = new Promise((r) => v.addEventListener('durationchange', r, { once: true }));
      v.currentTime = 1e6;
      await known;
      v.currentTime = 0;
    }
  });
  const firstSrc = await p.pw.evaluate(() => document.getElementById('video').src);
  assert.match(firstSrc, /^blob:/);
  const d = await p.pw.evaluate(() => review.duration());
  assert.ok(d > 1 && d < 2.5, `length ${d}`);

  const seekTo = (t, opts) => p.pw.evaluate(async ([t, opts]) => {
    const v = document.getElementById('video');
    const was = v.currentTime;
    review.seek(t, opts);
    if (v.currentTime !== was) await new Promise((r) => v.addEventListener('seeked', r, { once: true }));
    return { now: review.now(), paused: v.paused };
  }, [t, opts]);
  assert.deepEqual(await seekTo(0.8, { play: false }), { now: 0.8, paused: true });
  assert.deepEqual(await seekTo(Number.NaN, { play: false }), { now: 0.8, paused: true }, 'a time that is no number does nothing');
  assert.deepEqual(await seekTo('1', { play: false }), { now: 0.8, paused: true });
  assert.deepEqual(await seekTo(-4, { play: false }), { now: 0, paused: true }, 'never below 0');
  const playing = await seekTo(0.2);
  assert.equal(playing.paused, false, 'plays by default');
  await p.screenshot({ file: 'studio-a/review-player.png' });

  // The chosen file's URL is given back when the next take loads.
  const revoked = await p.pw.evaluate(async (url) => {
    review.load({ path: '/cache/recordings/recording-2.mov', label: 'Mixer', bytes: 0, seconds: 3, audio: true });
    try { await fetch(url); return false; } catch { return true; }
  }, firstSrc);
  assert.equal(revoked, true);
  const after = await p.pw.evaluate(() => ({ src: document.getElementById('video').getAttribute('src'), facts: document.getElementById('facts').textContent }));
  assert.equal(after.src, `${h.origin}/__asset__/${encodeURIComponent('/cache/recordings/recording-2.mov')}`);
  assert.equal(after.facts, 'Mixer · 0:03 · with narration');
});
