// The player inside the Studio: its controls under a take in review (no ticks there), the ticks
// of a just-built course as soon as the editor opens, the playing step marked in the list, the
// big text following the instruction as it is typed, and "Add a step here".
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness } from './harness/index.mjs';
import { openStudio, phase, until, courseDoc, step } from './fixtures/studio/open.mjs';

const h = await startHarness();
after(() => h.stop());

const CLIP = readFileSync(new URL('./fixtures/studio/clip.webm', import.meta.url));

test('review shows the controls only; after a build the ticks, the playing step and its words follow the editor', async () => {
  const built = courseDoc([step('s1', { at: 2, do: 'Open the mixer.' }), step('s2', { at: 6, needs_review: true })]);
  const { p } = await openStudio(h, {
    reducedMotion: 'reduce',
    routes: { 'POST /create/write': { json: { course: { id: 'c-new', title: 'Mixing a song' }, doc: built } } },
  });
  await p.pw.setInputFiles('#v-record input[type=file]', { name: 'clip.webm', mimeType: 'video/webm', buffer: CLIP });
  await phase(p, 'review');
  await until(p, () => document.querySelector('.rec-video').duration > 12, 'the take\'s metadata');
  assert.deepEqual(await p.pw.evaluate(() => [
    document.querySelectorAll('.pl-tick').length,
    document.querySelector('.pl-now').classList.contains('hidden'),
    document.querySelector('.pl-add').classList.contains('hidden'),
    document.querySelector('.pl-time').textContent.startsWith('0:00 / 0:1'),
  ]), [0, true, true, true]);

  await p.pw.click('text=Make it a course');
  await phase(p, 'editing');
  assert.deepEqual(await p.pw.$$eval('.pl-tick', (t) => t.map((e) => e.className)), ['pl-tick', 'pl-tick flag']);
  assert.equal(await p.pw.$eval('.pl-add', (b) => b.classList.contains('hidden')), false);
  assert.equal(await p.pw.$eval('.pl-now-head', (e) => e.textContent), 'Before the first step');

  // Page Down on the scrubber: step 1 plays, its row is marked, the add button names the moment.
  await p.pw.focus('.pl-scrub');
  await p.pw.keyboard.press('PageDown');
  await until(p, () => document.querySelector('.ed-row[data-key]')?.classList.contains('playing'), 'the playing row');
  assert.equal(await p.pw.$eval('.pl-now-head', (e) => e.textContent), 'Step 01 · 0:02 → 0:06');
  assert.equal(await p.pw.$eval('.pl-now-do', (e) => e.textContent), 'Open the mixer.');
  assert.equal(await p.pw.$eval('.pl-add', (e) => e.textContent), 'Add a step at 0:02');

  // Typing the instruction of the playing step rewrites the big text at once.
  await p.pw.click('.ed-row:first-child .ed-row-head');
  const field = await p.pw.waitForSelector('.ed-row:first-child textarea[placeholder="What to do, with the value to set"]');
  await field.fill('Open the mixer and find the drums.');
  assert.equal(await p.pw.$eval('.pl-now-do', (e) => e.textContent), 'Open the mixer and find the drums.');

  // "Add a step here" at 4 s lands between the two and is ticked at once.
  await p.pw.evaluate(() => { document.querySelector('.rec-video').currentTime = 4; });
  await p.pw.click('.pl-add');
  await until(p, () => document.querySelectorAll('.pl-tick').length === 3, 'the new tick');
  assert.equal(await p.pw.$$eval('.ed-row', (r) => r.length), 3);
  await p.pw.evaluate(() => { document.activeElement?.blur(); document.querySelector('.rec-video').currentTime = 2.5; });
  await until(p, () => document.querySelector('.pl-now-head').textContent.startsWith('Step 01'));
  await p.screenshot({ file: 'studio/editor-player.png' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('an existing course opened from Your courses has no video: the player is reset, no ticks, no panel, 1×', async () => {
  const own = { id: 'c1', title: 'Old course', mine: true, published: false, step_count: 2, updated_at: new Date().toISOString() };
  const { p } = await openStudio(h, {
    reducedMotion: 'reduce',
    routes: {
      'GET /library': { json: { courses: [own], has_more: false } },
      'GET /courses/c1': { json: { course: own, doc: courseDoc([step('s1', { at: 1 }), step('s2', { at: 3 })]) } },
    },
  });
  await p.pw.setInputFiles('#v-record input[type=file]', { name: 'clip.webm', mimeType: 'video/webm', buffer: CLIP });
  await phase(p, 'review');
  await p.pw.click('.pl-speed');
  assert.equal(await p.pw.$eval('.pl-speed', (b) => b.textContent), '1.5×');
  await p.pw.click('text=Record again');
  await phase(p, 'choose');
  await until(p, () => document.querySelector('#studio-list .mine-row[data-id="c1"]'), 'Your courses');
  await p.pw.click('#studio-list .mine-row[data-id="c1"] .mine-title');
  await phase(p, 'editing');
  assert.deepEqual(await p.pw.evaluate(() => [
    document.querySelectorAll('.pl-tick').length,
    document.querySelector('.pl-now').classList.contains('hidden'),
    document.querySelector('.pl-add').classList.contains('hidden'),
    document.querySelector('.pl-speed').textContent,
    document.querySelector('.rec-video').playbackRate,
    document.querySelector('.rec-surface').classList.contains('no-video'),
  ]), [0, true, true, '1×', 1, true]);
  assert.deepEqual(p.errors, []);
  await p.close();
});
