// Your courses: the pure rules under node, then the list in the browser against the stand-in
// service (paging, tabs, journeys, the publish switch, delete, Try, focus and clear).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail } from './harness/index.mjs';
import { startCoursesService, card } from './harness/service-courses.mjs';
import { openStudio, mountList, log, text, texts, until } from './fixtures/studio/page-open.mjs';
import { ageOf, drawKey, switchDone, switchStopped, journeyLine, metaOf } from '../../ui/studio.js';

const h = await startHarness({ mounts: { '/tests-ui/': new URL('.', import.meta.url).pathname } });
after(() => h.stop());

const NOW = Date.UTC(2026, 4, 20, 12, 0, 0);
const ago = (s) => new Date(NOW - s * 1000).toISOString();

test('the age of a card', () => {
  const cases = [
    [undefined, ''], ['not a date', ''], ['1970-01-01T00:00:00Z', ''], [ago(-30), 'just now'],
    [ago(30), 'just now'], [ago(59), 'just now'], [ago(60), '1 min ago'], [ago(59 * 60 + 59), '59 min ago'],
    [ago(90 * 60), '1 hour ago'], [ago(5 * 3600), '5 hours ago'], [ago(86400), '1 day ago'], [ago(13 * 86400), '13 days ago'],
  ];
  for (const [at, want] of cases) assert.equal(ageOf(at, NOW), want, String(at));
  // Past two weeks: the day and the short month in the user's locale.
  const old = ago(20 * 86400);
  assert.equal(ageOf(old, NOW), new Date(old).toLocaleDateString(undefined, { day: 'numeric', month: 'short' }));
  assert.equal(metaOf({ step_count: 1, updated_at: ago(120) }, NOW), '1 step · 2 min ago');
  assert.equal(metaOf({ step_count: 6, updated_at: null }, NOW), '6 steps');
});

test('the draw key follows the filter, ids, update times, states and titles, nothing else', () => {
  const a = [{ id: 'a', title: 'A', published: false, updated_at: 't1', step_count: 3 }];
  const base = drawKey('all', a);
  assert.equal(drawKey('all', [{ ...a[0], step_count: 9, app: 'x' }]), base);
  for (const changed of [{ id: 'b' }, { title: 'B' }, { published: true }, { updated_at: 't2' }]) {
    assert.notEqual(drawKey('all', [{ ...a[0], ...changed }]), base, JSON.stringify(changed));
  }
  assert.notEqual(drawKey('draft', a), base);
});

test('the sentences of the switch and of a journey', () => {
  assert.equal(switchDone(1, true), '1 course published. Everyone signed in to Kavri can find it under Courses.');
  assert.equal(switchDone(3, true), '3 courses published. Everyone signed in to Kavri can find them under Courses.');
  assert.equal(switchDone(1, false), '1 course back to draft. Only you can see it now.');
  assert.equal(switchDone(2, false), '2 courses back to draft. Only you can see them now.');
  assert.equal(switchStopped(0, 'No.'), 'No.');
  assert.equal(switchStopped(2, 'No.'), '2 changed, then it stopped. No.');
  const p = (published) => ({ published });
  assert.equal(journeyLine([p(true)]), 'Journey · 1 part · all published');
  assert.equal(journeyLine([p(true), p(false), p(false)]), 'Journey · 3 parts · 1 of 3 published');
  assert.equal(journeyLine([p(false), p(false)]), 'Journey · 2 parts · all drafts');
});

// ---------------------------------------------------------------------------------------------

const mine = (id, extra = {}) => card(id, { mine: true, published: false, updated_at: new Date().toISOString(), ...extra });
const series = (part, id = 'mix', title = 'Mixing basics') => ({ id, title, part });

function shelf() {
  return [
    mine('solo', { title: 'Cutting mud', published: true, step_count: 1 }),
    mine('m2', { title: 'Balance', series: series(2) }),
    mine('m1', { title: 'Levels', series: series(1), published: true }),
    mine('m3', { title: 'Panning', series: series(3) }),
    mine('lone', { title: 'Only part', series: series(1, 'eq', 'EQ journey') }),
    mine('draft', { title: 'A draft' }),
    card('other', { title: 'Not mine' }),
  ];
}

async function listed(svc, opts = {}) {
  const p = await openStudio(h, { backend: svc.url, ...opts });
  await mountList(p);
  await p.pw.evaluate(() => window.studio.reload());
  return p;
}

const groups = (p) => p.pw.$$eval('.mine-group', (gs) => gs.map((g) => [
  g.querySelector('.mine-group-head .eyebrow').textContent,
  g.querySelector('.mine-group-title').textContent,
  [...g.querySelectorAll('.mine-row')].map((r) => `${r.querySelector('.mine-lead').textContent}|${r.querySelector('.mine-title').textContent}|${r.querySelector('.mine-seen').textContent}`),
]));
const tabs = (p) => texts(p, '.mine-tabs .tab');
const libraryCalls = (svc) => svc.requests().filter((r) => r.path === '/library');

test('the list: journeys (one part too), singles, tabs with counts and the empty states', async () => {
  const svc = await startCoursesService(h, { courses: shelf() });
  const p = await listed(svc);
  await until(p, () => document.querySelectorAll('.mine-row').length === 6);
  assert.deepEqual(await tabs(p), ['All 6', 'Drafts 4', 'Published 2']);
  assert.deepEqual(await groups(p), [
    ['Journey · 3 parts · 1 of 3 published', 'Mixing basics', ['01|Levels|Everyone', '02|Balance|Only you', '03|Panning|Only you']],
    ['Journey · 1 part · all drafts', 'EQ journey', ['01|Only part|Only you']],
    ['2 courses', 'Single courses', ['|Cutting mud|Everyone', '|A draft|Only you']],
  ]);
  assert.equal(await text(p, '.mine-row[data-id="solo"] .mine-meta'), '1 step · just now');
  assert.deepEqual(libraryCalls(svc).map((r) => r.query), ['?show=mine&limit=100&offset=0']);
  assert.equal(libraryCalls(svc)[0].headers.authorization, 'Bearer token-1');

  await p.pw.click('.tab[data-filter="published"]');
  assert.deepEqual(await groups(p), [
    ['Journey · 1 part · all published', 'Mixing basics', ['01|Levels|Everyone']],
    ['1 course', 'Single courses', ['|Cutting mud|Everyone']],
  ]);
  assert.equal(await p.pw.$eval('.tab[data-filter="published"]', (t) => t.getAttribute('aria-selected')), 'true');

  // Each filter has its own empty state; no cards at all has another.
  for (const id of ['solo', 'm1']) svc.remove(id);
  await p.pw.evaluate(() => window.studio.reload());
  await until(p, () => document.querySelector('.mine-empty'));
  assert.deepEqual(await texts(p, '.mine-empty > *'), ['Nothing published', 'Publish a draft and it shows here, and under Courses for everyone.']);
  await p.pw.click('.tab[data-filter="draft"]');
  for (const id of ['m2', 'm3', 'lone', 'draft']) svc.put({ ...svc.course(id), published: true });
  await p.pw.evaluate(() => window.studio.reload());
  await until(p, () => document.querySelector('.mine-empty h3')?.textContent === 'No drafts');
  assert.equal(await text(p, '.mine-empty p'), 'Everything you have made is published.');
  for (const id of ['m2', 'm3', 'lone', 'draft']) svc.remove(id);
  await p.pw.evaluate(() => window.studio.reload());
  await until(p, () => document.querySelector('.mine-empty h3')?.textContent === 'Nothing made yet');
  assert.equal(await text(p, '.mine-empty p'), 'Record a task once, talking as you go, and it lands here as a draft.');
  assert.deepEqual(await tabs(p), ['All 0', 'Drafts 0', 'Published 0']);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('paging: 100 cards and "more" ask again, at offset 100; a full page without "more" stops; so does an empty page', async () => {
  const many = Array.from({ length: 150 }, (_, i) => mine(`c${i}`, { title: `Course ${String(i).padStart(3, '0')}` }));
  const svc = await startCoursesService(h, { courses: many });
  const p = await listed(svc);
  await until(p, () => document.querySelectorAll('.mine-row').length === 150);
  assert.deepEqual(libraryCalls(svc).map((r) => r.query), ['?show=mine&limit=100&offset=0', '?show=mine&limit=100&offset=100']);
  await p.close();

  const hundred = await startCoursesService(h, { courses: many.slice(0, 100) });
  const q = await listed(hundred);
  await until(q, () => document.querySelectorAll('.mine-row').length === 100);
  assert.equal(libraryCalls(hundred).length, 1);
  // A service that says "more" and sends nothing is not asked again.
  hundred.on((req) => (req.path === '/library' && req.query.includes('offset=100') ? { json: { courses: [], has_more: true } } : undefined));
  hundred.on((req) => (req.path === '/library' ? { json: { courses: many.slice(0, 100), has_more: true } } : undefined));
  await q.pw.evaluate(() => window.studio.reload());
  assert.equal(libraryCalls(hundred).length, 3);
  await q.close();
});

test('a reload with the same cards keeps the very same rows; a changed card redraws; the older of two loads is dropped', async () => {
  const svc = await startCoursesService(h, { courses: shelf() });
  const p = await listed(svc);
  await until(p, () => document.querySelectorAll('.mine-row').length === 6);
  await p.pw.evaluate(() => { document.querySelector('.mine-row[data-id="draft"]').dataset.seen = 'yes'; });
  await p.pw.evaluate(() => window.studio.reload());
  await until(p, () => document.querySelector('.mine-row[data-id="draft"]')?.dataset.seen === 'yes');
  // No entry animation after the first drawing.
  await p.pw.evaluate(() => window.studio.reload());
  svc.put({ ...svc.course('draft'), title: 'A draft, renamed' });
  await p.pw.evaluate(() => window.studio.reload());
  await until(p, () => document.querySelector('.mine-row[data-id="draft"] .mine-title').textContent === 'A draft, renamed');
  assert.equal(await p.pw.$eval('.mine-row[data-id="draft"]', (r) => r.dataset.seen ?? null), null);
  assert.equal(await p.pw.$$eval('.mine-list .enter', (e) => e.length), 0);

  // The first load's second page is held (the engine lets only one request per URL run, so the
  // newer load must not ask for that page); the newer load answers; the late page changes nothing.
  let firstPage = 0;
  svc.on((req) => {
    if (req.method !== 'GET' || req.path !== '/library' || !req.query.includes('offset=0')) return undefined;
    return ++firstPage === 1 ? { json: { courses: [mine('draft', { title: 'Older' })], has_more: true } } : undefined;
  });
  const held = svc.hold((req) => req.method === 'GET' && req.query.includes('offset=100'));
  const first = p.pw.evaluate(() => window.studio.reload());
  await held.seen;
  svc.put({ ...svc.course('draft'), title: 'Newest' });
  await p.pw.evaluate(() => window.studio.reload());
  await until(p, () => document.querySelector('.mine-row[data-id="draft"] .mine-title').textContent === 'Newest');
  held.release({ json: { courses: [mine('stale', { title: 'Stale' })], has_more: false } });
  await first;
  assert.equal(await p.pw.$$eval('.mine-row[data-id="stale"]', (e) => e.length), 0);
  await p.close();
});

test('the journey switch under the draft filter publishes only the drafts shown, after its question', async () => {
  const svc = await startCoursesService(h, { courses: shelf() });
  const p = await listed(svc);
  await until(p, () => document.querySelectorAll('.mine-row').length === 6);
  await p.pw.click('.tab[data-filter="draft"]');
  const sw = '.mine-journey[data-series="mix"] .mine-switch';
  assert.equal(await text(p, sw), 'Publish all 2');
  assert.equal(await p.pw.$eval(sw, (b) => b.title), 'Every part goes into Courses, for everyone signed in to Kavri.');
  await p.pw.click(sw);
  assert.equal(await text(p, sw), 'Publish 2 to everyone?');
  assert.equal(svc.requests().filter((r) => r.method === 'POST').length, 0);
  await p.pw.click(sw);
  await until(p, () => document.querySelector('.mine-note').textContent.startsWith('2 courses published'));
  assert.equal(await text(p, '.mine-note'), '2 courses published. Everyone signed in to Kavri can find them under Courses.');
  assert.deepEqual(svc.requests().filter((r) => r.method === 'POST').map((r) => r.path), ['/courses/m2/publish', '/courses/m3/publish']);
  assert.equal(svc.course('m1').published, true);
  assert.deepEqual(await log(p), [['changed']]);
  // The journey left the draft list; under All it now reads all published with "Unpublish all".
  await p.pw.click('.tab[data-filter="all"]');
  assert.equal(await text(p, '.mine-journey[data-series="mix"] .eyebrow'), 'Journey · 3 parts · all published');
  assert.equal(await text(p, sw), 'Unpublish all');
  await p.pw.click(sw);
  assert.equal(await text(p, sw), 'Back to drafts?');
  await p.pw.click(sw);
  await until(p, () => document.querySelector('.mine-note').textContent.startsWith('3 courses back to draft'));
  assert.equal(await text(p, '.mine-note'), '3 courses back to draft. Only you can see them now.');
  await p.close();
});

test('a switch that fails: at once says the reason alone and can be used again; part-way says how many changed', async () => {
  const svc = await startCoursesService(h, { courses: shelf() });
  const p = await listed(svc);
  await until(p, () => document.querySelectorAll('.mine-row').length === 6);
  const off = svc.on((req) => (req.method === 'POST' ? { status: 500, json: { detail: 'The service is busy.' } } : undefined));
  await p.pw.click('.mine-row[data-id="draft"] .mine-publish');
  await until(p, () => document.querySelector('.mine-note').textContent === 'The service is busy.');
  assert.equal(await p.pw.$eval('.mine-note', (n) => n.classList.contains('bad')), true);
  assert.equal(await p.pw.$eval('.mine-row[data-id="draft"] .mine-publish', (b) => b.disabled), false);
  off();

  // The second part's answer does not confirm: one changed, then it stopped; the first keeps its state.
  svc.on((req) => (req.path === '/courses/m3/publish' ? { json: { course: { ...svc.course('m3'), published: false } } } : undefined));
  const sw = '.mine-journey[data-series="mix"] .mine-switch';
  await p.pw.click(sw);
  await p.pw.click(sw);
  await until(p, () => document.querySelector('.mine-note').textContent.includes('stopped'));
  assert.equal(await text(p, '.mine-note'), '1 changed, then it stopped. The service did not confirm the change.');
  assert.equal(await text(p, '.mine-row[data-id="m2"] .mine-seen'), 'Everyone');
  assert.equal(await text(p, '.mine-row[data-id="m3"] .mine-seen'), 'Only you');
  assert.equal(await p.pw.$eval(sw, (b) => b.disabled), false);

  // The row's own button asks nothing and flips one card.
  await p.pw.click('.mine-row[data-id="solo"] .mine-publish');
  await until(p, () => document.querySelector('.mine-note').textContent === '1 course back to draft. Only you can see it now.');
  assert.equal(await text(p, '.mine-row[data-id="solo"] .mine-publish'), 'Publish');
  await p.close();
});

test('row tools: Edit, the title, View and Try; delete asks first, disarms on blur or after 4 s, then deletes', async () => {
  const svc = await startCoursesService(h, { courses: shelf() });
  const p = await listed(svc, { shell: { open_spotlight: fail('The bar is busy.') } });
  await until(p, () => document.querySelectorAll('.mine-row').length === 6);
  const row = '.mine-row[data-id="draft"]';
  assert.equal(await p.pw.$eval(`${row} .mine-tools`, (t) => getComputedStyle(t).visibility), 'hidden');
  await p.pw.hover(row);
  assert.equal(await p.pw.$eval(`${row} .mine-tools`, (t) => getComputedStyle(t).visibility), 'visible');
  await p.pw.click(`${row} .mine-title`);
  await p.pw.click(`${row} .mine-edit`);
  await p.pw.click(`${row} .mine-view`);
  assert.deepEqual(await log(p), [['edit', 'draft'], ['edit', 'draft'], ['view', 'draft']]);
  await p.pw.click(`${row} .mine-try`);
  assert.deepEqual((await p.shell.waitForCall('open_spotlight')).args, { courseId: 'draft' });
  await until(p, () => document.querySelector('.mine-note').textContent === 'The bar is busy.');

  const del = `${row} .mine-delete`;
  assert.equal(await p.pw.$eval(del, (b) => [b.getAttribute('aria-label'), b.title].join('|')), 'Delete A draft|Delete this draft.');
  assert.equal(await p.pw.$eval('.mine-row[data-id="solo"] .mine-delete', (b) => b.title), 'Delete it for everyone, and their progress with it.');
  await p.pw.click(del);
  assert.equal(await text(p, del), 'Delete for good?');
  await p.pw.focus('.mine-row[data-id="solo"] .mine-title');
  await until(p, (s) => !document.querySelector(s).dataset.armed && document.querySelector(s).textContent === '', 'disarmed on blur', { arg: del });
  await p.pw.click(del);
  await until(p, (s) => document.querySelector(s).dataset.armed === undefined, 'disarmed after 4 s', { arg: del, timeout: 8000 });
  assert.equal(svc.requests().filter((r) => r.method === 'DELETE').length, 0);

  await p.pw.click(del);
  await p.pw.click(del);
  await until(p, () => document.querySelector('.mine-note').textContent === 'Deleted “A draft”.');
  assert.equal(svc.course('draft'), undefined);
  assert.equal(await p.pw.$$eval(row, (r) => r.length), 0);
  assert.deepEqual((await log(p)).at(-1), ['changed']);
  // A delete the service refuses leaves the row and gives the button back.
  svc.on((req) => (req.method === 'DELETE' ? { status: 403, json: { detail: 'Only its owner can delete this course.' } } : undefined));
  // A row's tools show while the pointer is over it.
  await p.pw.hover('.mine-row[data-id="solo"]');
  await p.pw.click('.mine-row[data-id="solo"] .mine-delete');
  await p.pw.click('.mine-row[data-id="solo"] .mine-delete');
  await until(p, () => document.querySelector('.mine-note').textContent === 'Only its owner can delete this course.');
  assert.equal(await p.pw.$eval('.mine-row[data-id="solo"] .mine-delete', (b) => b.disabled), false);
  await p.close();
});

test('outside the app the list says why it cannot load, and asks nothing', async () => {
  const svc = await startCoursesService(h, { courses: shelf() });
  const p = await listed(svc, { shell: false });
  await until(p, () => document.querySelector('.mine-note')?.textContent);
  assert.equal(await text(p, '.mine-note'), 'Sign in inside the Kavri app to use this.');
  assert.equal(svc.requests().length, 0);
  await p.close();
});

test('a load failure shows under the list, which keeps what it had; the next good load clears it, other notes stay', async () => {
  const svc = await startCoursesService(h, { courses: shelf() });
  const p = await listed(svc);
  await until(p, () => document.querySelectorAll('.mine-row').length === 6);
  const off = svc.on((req) => (req.path === '/library' ? { status: 503, json: { detail: 'The library is resting.' } } : undefined));
  await p.pw.evaluate(() => window.studio.reload());
  await until(p, () => document.querySelector('.mine-note').textContent === 'The library is resting.');
  assert.equal(await p.pw.$$eval('.mine-row', (r) => r.length), 6);
  off();
  await p.pw.evaluate(() => window.studio.reload());
  await until(p, () => document.querySelector('.mine-note').classList.contains('hidden'));
  await p.pw.click('.mine-row[data-id="draft"] .mine-publish');
  await until(p, () => document.querySelector('.mine-note').textContent.startsWith('1 course published'));
  await p.pw.evaluate(() => window.studio.reload());
  assert.equal(await text(p, '.mine-note'), '1 course published. Everyone signed in to Kavri can find it under Courses.');
  await p.close();
});

test('focus marks the row for a while; clear forgets everything, and a switch finishing after it says nothing', async () => {
  const svc = await startCoursesService(h, { courses: shelf() });
  const p = await listed(svc);
  await until(p, () => document.querySelectorAll('.mine-row').length === 6);
  await p.pw.evaluate(() => window.studio.focus('m3'));
  assert.equal(await p.pw.$eval('.mine-row[data-id="m3"]', (r) => r.classList.contains('marked')), true);
  await until(p, () => !document.querySelector('.mine-row[data-id="m3"]').classList.contains('marked'), 'mark gone', { timeout: 6000 });

  const held = svc.hold((req) => req.method === 'POST' && req.path.endsWith('/publish'));
  await p.pw.click('.mine-row[data-id="draft"] .mine-publish');
  await held.seen;
  await p.pw.evaluate(() => window.studio.clear());
  held.release();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await p.pw.$$eval('.mine-list > *, .mine-tabs > *', (e) => e.length), 0);
  assert.equal(await p.pw.$eval('.mine-note', (n) => n.classList.contains('hidden')), true);
  assert.deepEqual(await log(p), []);
  // The next account's list draws afresh, with its entry animation.
  await p.pw.evaluate(() => window.studio.reload());
  await until(p, () => document.querySelectorAll('.mine-row.enter').length === 6);
  await p.close();
});

test('screenshot of Your courses', async () => {
  const svc = await startCoursesService(h, { courses: shelf().map((c, i) => ({ ...c, updated_at: new Date(Date.now() - i * 7200_000).toISOString() })) });
  const p = await listed(svc, { reducedMotion: 'reduce', height: 760 });
  await until(p, () => document.querySelectorAll('.mine-row').length === 6);
  await p.pw.hover('.mine-row[data-id="m2"]');
  await p.screenshot({ file: 'studio/your-courses.png' });
  await p.close();
});
