// The Studio's source sheet: the picker's cards, late answers of older refreshes, the pictures and
// their cache, and the Record button that follows the chosen source.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail, hold } from './harness/index.mjs';
import { openMain, serviceRoutes, ACCOUNT } from './harness/main-page.mjs';

const h = await startHarness();
after(() => h.stop());
const T = { timeout: 60000 };
const IDLE = { phase: 'idle', label: '', started_ms: null, countdown: null, control_in_shot: false, audio_dropped: false, stop_keys: '⌘⇧Esc' };
const MIXER = { id: 11, kind: 'window', name: 'Mixer', detail: 'Session 1' };
const NOTES = { id: 12, kind: 'window', name: 'Notes', detail: '<b>Untitled</b>' };
const SCREEN = { id: 1, kind: 'display', name: 'Built-in display', detail: '1920 × 1080' };
const PIC = (n) => `data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=#${n}`;

async function openSheet(shell) {
  const svc = await h.standin(serviceRoutes({ 'GET /me': { json: { can_create: true, allowance: { unlimited: true, used: 0 } } } }));
  const p = await openMain(h, { backend: svc.url, storage: { 'kavri.onboarded.v1': 'done' }, width: 1100, height: 760,
    shell: { auth_state: value(ACCOUNT), recording_status: value(IDLE), ...shell } });
  await p.pw.waitForFunction(() => document.getElementById('door').classList.contains('gone')
    && document.documentElement.dataset.creator === 'yes', null, T);
  await p.pw.click('.nav-item[data-view="record"]');
  await p.pw.click('text=New recording');
  return p;
}

const cards = (p) => p.pw.evaluate(() => [...document.querySelectorAll('.pick-group')].map((g) => ({
  group: g.querySelector('.label').textContent,
  cards: [...g.querySelectorAll('.pick-card')].map((c) => ({
    name: c.querySelector('.pick-name').textContent, detail: c.querySelector('.pick-detail').textContent,
    tip: c.title, chosen: c.classList.contains('chosen'),
    pic: c.querySelector('.pick-shot img')?.getAttribute('src') ?? c.querySelector('.pick-ph')?.textContent,
  })),
})));
const recordButton = (p) => p.pw.evaluate(() => {
  const b = document.querySelector('.rec-sheet-card .actions button.primary');
  return { text: b.textContent, disabled: b.disabled };
});

test('cards by group, with tooltips and placeholders; nothing to record says what to do', async () => {
  const p = await openSheet({ recording_sources: value([SCREEN, MIXER, NOTES]), recording_thumbnail: fail('That window drew nothing.') });
  await p.pw.waitForSelector('.pick-card');
  const win = 'Records this window where it is now. Keep it in place while you record.';
  assert.deepEqual(await cards(p), [
    { group: 'Windows', cards: [
      { name: 'Mixer', detail: 'Session 1', tip: win, chosen: false, pic: 'Window' },
      { name: 'Notes', detail: '<b>Untitled</b>', tip: win, chosen: false, pic: 'Window' }] },
    { group: 'Entire screen', cards: [{ name: 'Built-in display', detail: '1920 × 1080', tip: 'Records everything on this display.', chosen: false, pic: 'Display' }] },
  ]);
  assert.deepEqual(await recordButton(p), { text: 'Record', disabled: true });
  await p.pw.click('.pick-card:has-text("Built-in display")');
  assert.deepEqual(await recordButton(p), { text: 'Record this screen', disabled: false });
  await p.pw.click('.pick-card:has-text("Notes")');
  assert.deepEqual(await recordButton(p), { text: 'Record Notes', disabled: false });
  assert.deepEqual((await cards(p))[0].cards.map((c) => c.chosen), [false, true]);

  p.shell.answer('recording_sources', value([]));
  await p.pw.click('.rec-sheet-head button');
  await p.pw.waitForSelector('.pick-empty');
  assert.equal(await p.pw.textContent('.pick-empty'), 'Nothing to record was found. Open the app you want to teach, then refresh.');
  assert.deepEqual(await recordButton(p), { text: 'Record', disabled: true });

});

test('a list that cannot be had says so inside the open sheet, and Try again lists anew', async () => {
  const p = await openSheet({ recording_sources: value([MIXER]), recording_thumbnail: fail('No picture.') });
  await p.pw.click('.pick-card:has-text("Mixer")');
  assert.deepEqual(await recordButton(p), { text: 'Record Mixer', disabled: false });
  p.shell.answer('recording_sources', fail('The window list is not available.'));
  await p.pw.click('.rec-sheet-head button');
  await p.pw.waitForSelector('.rec-sheet-card .pick-failed', T);
  const failure = await p.pw.evaluate(() => {
    const line = document.querySelector('.rec-sheet-card .pick-failed');
    return { text: line.textContent, bad: line.classList.contains('bad'), seen: line.checkVisibility(),
      again: document.querySelector('.rec-sheet-card .pick-again')?.textContent, cards: document.querySelectorAll('.pick-card').length,
      chooseNote: document.querySelector('.rec-choose-note').textContent };
  });
  assert.deepEqual(failure, { text: 'Could not list what to record. The window list is not available.', bad: true, seen: true,
    again: 'Try again', cards: 0, chooseNote: '' });
  assert.deepEqual(await recordButton(p), { text: 'Record', disabled: true }, 'no source stays chosen that the sheet no longer shows');
  await p.screenshot({ file: 'studio/picker-failed.png' });

  p.shell.answer('recording_sources', value([MIXER, SCREEN]));
  await p.pw.click('.pick-again');
  await p.pw.waitForSelector('.pick-card', T);
  assert.equal(p.shell.calls('recording_sources').length, 3);
  assert.equal(await p.pw.$('.pick-failed'), null);
  assert.deepEqual((await cards(p)).map((g) => g.group), ['Windows', 'Entire screen']);
});

test('a refresh keeps the chosen source while it is listed, and loses it when it is not', async () => {
  const p = await openSheet({ recording_sources: value([MIXER, SCREEN]), recording_thumbnail: fail('none') });
  await p.pw.click('.pick-card:has-text("Mixer")');
  p.shell.answer('recording_sources', value([{ ...MIXER, detail: 'Session 2' }, NOTES]));
  await p.pw.click('.rec-sheet-head button');
  await p.pw.waitForSelector('.pick-card:has-text("Session 2")');
  assert.deepEqual(await recordButton(p), { text: 'Record Mixer', disabled: false });
  assert.equal((await cards(p))[0].cards[0].chosen, true);
  p.shell.answer('recording_sources', value([NOTES]));
  await p.pw.click('.rec-sheet-head button');
  await p.pw.waitForFunction(() => document.querySelectorAll('.pick-card').length === 1, null, T);
  assert.deepEqual(await recordButton(p), { text: 'Record', disabled: true });
});

test('an older refresh cannot draw over a newer one: neither its list nor its pictures', async () => {
  const p = await openSheet({ recording_sources: hold(), recording_thumbnail: hold() });
  const oldList = await p.shell.held('recording_sources');
  await p.pw.click('.rec-sheet-head button');
  const newList = await p.shell.held('recording_sources');
  newList.resolve([MIXER, SCREEN]);
  await p.pw.waitForSelector('.pick-card');
  oldList.resolve([NOTES]);
  const thumbs = [await p.shell.held('recording_thumbnail'), await p.shell.held('recording_thumbnail')];
  assert.deepEqual(thumbs.map((t) => t.args.source).sort(), [1, 11], 'every listed source is asked at once');
  await new Promise((r) => setTimeout(r, 150));
  assert.deepEqual((await cards(p)).map((g) => g.cards.map((c) => c.name)), [['Mixer'], ['Built-in display']]);

  // A third refresh begins; the second's pictures arrive late and are dropped.
  await p.pw.click('.rec-sheet-head button');
  const third = await p.shell.held('recording_sources');
  for (const t of thumbs) t.resolve(PIC(`old-${t.args.source}`));
  third.resolve([MIXER, SCREEN]);
  const mine = [await p.shell.held('recording_thumbnail'), await p.shell.held('recording_thumbnail')];
  await new Promise((r) => setTimeout(r, 150));
  assert.deepEqual((await cards(p)).flatMap((g) => g.cards.map((c) => c.pic)), ['Window', 'Display']);

  // The current ones fill in; a text that is no picture and a failure leave the placeholder.
  const bySource = Object.fromEntries(mine.map((t) => [t.args.source, t]));
  bySource[11].resolve(PIC('mixer'));
  bySource[1].resolve('not a picture');
  await p.pw.waitForSelector('.pick-shot img');
  assert.deepEqual((await cards(p)).flatMap((g) => g.cards.map((c) => c.pic)), [PIC('mixer'), 'Display']);

  // Drawn again, a card shows its cached picture at once, before its new one arrives.
  await p.pw.click('.rec-sheet-head button');
  (await p.shell.held('recording_sources')).resolve([SCREEN, MIXER]);
  await p.pw.waitForFunction(() => document.querySelector('.pick-group .label').textContent === 'Windows'
    && document.querySelectorAll('.pick-card').length === 2, null, T);
  assert.deepEqual((await cards(p)).flatMap((g) => g.cards.map((c) => c.pic)), [PIC('mixer'), 'Display']);
  (await p.shell.held('recording_thumbnail')).reject('That window drew nothing.');
  (await p.shell.held('recording_thumbnail')).reject('That window drew nothing.');
  await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual((await cards(p)).flatMap((g) => g.cards.map((c) => c.pic)), [PIC('mixer'), 'Display']);
});

test('the sheet opens once, closes once, and refreshes when the window comes back', async () => {
  const p = await openSheet({ recording_sources: value([MIXER]), recording_thumbnail: fail('none') });
  await p.pw.waitForSelector('.pick-card');
  await p.pw.evaluate(() => document.querySelector('.rec-front button.primary').click()); // opening an open sheet
  const n = p.shell.calls('recording_sources').length;
  assert.equal(n, 1);
  const mics = p.shell.calls('permissions_state').length;
  await p.pw.evaluate(() => window.dispatchEvent(new Event('focus')));
  await p.shell.waitForCall('recording_sources', { count: 2 });
  await p.shell.waitForCall('permissions_state', { count: mics + 1 });
  await p.pw.click('.rec-sheet-card button:has-text("Cancel")');
  await p.pw.evaluate(() => window.dispatchEvent(new Event('focus')));
  await p.pw.evaluate(() => document.querySelector('.nav-item[data-view="home"]').click());
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(p.shell.calls('recording_sources').length, 2, 'a closed sheet is not refreshed');
  await p.screenshot({ file: 'studio-a/home-after.png' });
});
