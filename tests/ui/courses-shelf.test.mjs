// The Courses shelf in the real browser: loading by turns, the cache, failures, "Show more",
// search, pills, the drafts count and a screenshot.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value } from './harness/index.mjs';
import { startCoursesService, card } from './harness/service-courses.mjs';
import { openCourses, shelfTitles, text, visible, until, untilHere } from './fixtures/courses-open.mjs';

const h = await startHarness({ mounts: { '/tests-ui/': new URL('.', import.meta.url).pathname } });
after(() => h.stop());

const journey = (sid, title, n, extra = {}) =>
  Array.from({ length: n }, (_, i) => card(`${sid}${i + 1}`, { title: `${title} ${i + 1}`, series: { id: sid, title, part: i + 1 }, ...extra }));

const shelfCourses = () => [
  ...journey('gain', 'Gain staging', 3, { app: 'Mixer', tags: ['mixing'] }),
  card('eq', { title: 'Cutting mud', app: 'Mixer', tags: ['low end'] }),
  card('lufs', { title: 'Hitting the target', app: 'Meter', tags: ['loudness'] }),
  card('sat', { title: 'Warm saturation', app: 'Mixer', tags: ['mixing', 'saturation'] }),
  card('lone', { title: 'Bus compression 2', app: 'Mixer', series: { id: 'bus', title: 'Bus work', part: 2 } }),
];

test('the shelf draws journeys, singles with lone parts, pills and the count; pills filter without a request', async () => {
  const svc = await startCoursesService(h, { courses: shelfCourses() });
  const p = await openCourses(h, svc);
  await p.reload();
  await until(p, () => document.querySelectorAll('.lib-cell').length === 7);
  assert.equal(await text(p, '#lib-count'), '7 published');
  assert.deepEqual(await shelfTitles(p), [
    ['Gain staging', ['Gain staging 1', 'Gain staging 2', 'Gain staging 3']],
    ['Single courses', ['Cutting mud', 'Hitting the target', 'Warm saturation', 'Bus compression 2']],
  ]);
  assert.deepEqual(await p.pw.$$eval('.lib-cell-part', (els) => els.map((e) => e.textContent)), ['Part 02 · Bus work']);
  assert.deepEqual(await p.pw.$$eval('.lib-section:first-child .lib-cover-num', (els) => els.map((e) => e.textContent)), ['01', '02', '03']);
  assert.equal(await p.pw.getAttribute('.lib-cell[data-id="eq"]', 'aria-label'), 'Cutting mud, Mixer · Beginner · 4 steps · 10 min');
  assert.deepEqual(await p.pw.$$eval('.lib-pill', (els) => els.map((e) => e.textContent)), [
    'All7', 'Meter1', 'Mixer6', 'Distortion1', 'Loudness1', 'Mixing4',
  ]);
  const before = svc.requests().length;
  await p.pw.click('.lib-pill[data-pick="mixing"]');
  assert.deepEqual(await shelfTitles(p), [
    ['Gain staging', ['Gain staging 1', 'Gain staging 2', 'Gain staging 3']], ['Single courses', ['Cutting mud']],
  ]);
  assert.equal(await p.pw.getAttribute('.lib-pill[data-pick="mixing"]', 'aria-pressed'), 'true');
  assert.equal(await text(p, '#lib-count'), '7 published', 'the count is of the loaded cards');
  assert.equal(svc.requests().length, before, 'a pill asks nothing');

  // The chosen pill's courses go away on a reload: back to All.
  svc.remove('eq'); for (const id of ['gain1', 'gain2', 'gain3']) svc.remove(id);
  await p.reload();
  await until(p, () => document.querySelectorAll('.lib-cell').length === 3);
  assert.equal(await p.pw.getAttribute('.lib-pill[data-pick="all"]', 'aria-pressed'), 'true');
  assert.equal(await p.pw.$('.lib-pill[data-pick="mixing"]'), null);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a late answer of an older turn changes nothing', async () => {
  const svc = await startCoursesService(h, { courses: shelfCourses() });
  const p = await openCourses(h, svc);
  await p.reload();
  await until(p, () => document.querySelectorAll('.lib-cell').length === 7);
  const slow = svc.hold((req) => req.path === '/library' && req.query.includes('q=mud'));
  await p.pw.fill('#lib-q', 'mud');
  await slow.seen;
  await p.pw.fill('#lib-q', 'target');
  await until(p, () => document.querySelector('#lib-count').textContent === '1 course found');
  assert.deepEqual(await shelfTitles(p), [['Single courses', ['Hitting the target']]]);
  slow.release({ status: 503, json: { detail: 'Too late.' } });
  const held2 = svc.hold((req) => req.path === '/library' && req.query.includes('q=warm'));
  await p.pw.fill('#lib-q', 'warm');
  await held2.seen;
  await p.pw.fill('#lib-q', 'target');
  await untilHere(() => svc.requests().filter((r) => r.query.includes('q=target')).length === 2);
  await p.pw.waitForTimeout(100);
  held2.release({ json: { courses: [card('x', { title: 'Stale answer' })], has_more: true } });
  await p.pw.waitForTimeout(200);
  assert.deepEqual(await shelfTitles(p), [['Single courses', ['Hitting the target']]]);
  assert.equal(await text(p, '#lib-count'), '1 course found');
  assert.equal(await visible(p, '#lib-error'), false, 'the older failure says nothing');
  assert.equal(await visible(p, '#lib-more'), false);
  await p.close();
});

test('a failure with cards on screen keeps them and says so; otherwise the shelf empties', async () => {
  const svc = await startCoursesService(h, { courses: shelfCourses() });
  const p = await openCourses(h, svc);
  await p.reload();
  await until(p, () => document.querySelectorAll('.lib-cell').length === 7);
  const off = svc.on((req) => (req.path === '/library' ? { status: 503, json: { detail: 'The library is resting.' } } : undefined));
  await p.reload();
  await until(p, () => !document.querySelector('#lib-error').classList.contains('hidden'));
  assert.equal(await text(p, '#lib-error'), 'The library is resting. Showing the courses from last time.');
  assert.equal(await p.pw.$$eval('.lib-cell', (e) => e.length), 7);
  assert.equal(await visible(p, '#lib-drafts'), false, 'no drafts count after a failed load');

  await p.pw.fill('#lib-q', 'mud');
  await until(p, () => document.querySelector('#lib-error').textContent === 'The library is resting.');
  assert.equal(await p.pw.$$eval('.lib-cell', (e) => e.length), 0, 'a failed search empties the shelf');
  assert.equal(await visible(p, '#lib-empty'), false);
  assert.equal(await visible(p, '#lib-pills'), false);
  off();
  await p.close();
});

test('"Show more" asks for the next offset and appends; a failed one keeps the cards', async () => {
  const many = Array.from({ length: 130 }, (_, i) => card(`c${String(i).padStart(3, '0')}`, { title: `Course ${String(i).padStart(3, '0')}` }));
  const svc = await startCoursesService(h, { courses: many });
  const p = await openCourses(h, svc);
  await p.reload();
  await until(p, () => document.querySelectorAll('.lib-cell').length === 100);
  assert.equal(await text(p, '#lib-count'), '100+ published');
  assert.equal(await visible(p, '#lib-more'), true);
  await p.pw.click('#lib-more');
  await until(p, () => document.querySelectorAll('.lib-cell').length === 130);
  const shelfAsks = svc.requests().filter((r) => r.path === '/library' && r.query.includes('show=published'));
  assert.deepEqual(shelfAsks.map((r) => r.query), ['?show=published&limit=100&offset=0', '?show=published&limit=100&offset=100']);
  assert.equal(await text(p, '#lib-count'), '130 published');
  assert.equal(await visible(p, '#lib-more'), false);

  // A failed "Show more": the cards stay, the button stays hidden, the message shows.
  for (let i = 130; i < 250; i++) svc.put(card(`c${i}`, { title: `Course ${i}` }));
  await p.reload();
  await until(p, () => document.querySelector('#lib-count').textContent === '100+ published');
  svc.on((req) => (req.query.includes('offset=100') ? { status: 500, json: {} } : undefined));
  await p.pw.click('#lib-more');
  await until(p, () => !document.querySelector('#lib-error').classList.contains('hidden'));
  assert.equal(await text(p, '#lib-error'), 'The service answered 500 for /library.');
  assert.equal(await p.pw.$$eval('.lib-cell', (e) => e.length), 100);
  assert.equal(await visible(p, '#lib-more'), false);
  await p.close();
});

test('search waits for a quiet field, is form-encoded, and Esc empties it and loads at once', async () => {
  const svc = await startCoursesService(h, { courses: shelfCourses() });
  const p = await openCourses(h, svc);
  await p.reload();
  await until(p, () => document.querySelectorAll('.lib-cell').length === 7);
  const asks = () => svc.requests().filter((r) => r.path === '/library' && r.query.includes('show=published')).map((r) => r.query);
  // The page's clock is ours here, so a loaded machine cannot stretch the gaps between keys.
  await p.pw.clock.install();
  await p.pw.clock.pauseAt(Date.now() + 1000);
  for (const ch of 'gain st') {
    await p.pw.evaluate((c) => {
      const f = document.querySelector('#lib-q');
      f.value += c;
      f.dispatchEvent(new InputEvent('input', { bubbles: true, data: c, inputType: 'insertText' }));
    }, ch);
    await p.pw.clock.runFor(150);
  }
  assert.equal(asks().length, 1, `nothing asked while typing: ${asks()}`);
  await p.pw.clock.runFor(60);
  await untilHere(() => asks().length === 2);
  await until(p, () => document.querySelector('#lib-count').textContent === '3 courses found');
  assert.deepEqual(asks(), ['?show=published&limit=100&offset=0', '?show=published&limit=100&offset=0&q=gain+st'],
    'one request after the last key, the blank form-encoded');
  await p.pw.clock.resume();

  await p.pw.fill('#lib-q', 'nothing like this');
  await until(p, () => !document.querySelector('#lib-empty').classList.contains('hidden'));
  assert.equal(await text(p, '#lib-empty'), 'Nothing matchesTry fewer words, or clear the search with Esc.');
  assert.equal(await text(p, '#lib-count'), '0 courses found');

  const beforeEsc = asks().length;
  const escaped = await p.pw.evaluate(() => {
    let reached = false;
    document.addEventListener('keydown', () => { reached = true; }, { once: true });
    const f = document.querySelector('#lib-q');
    f.focus();
    f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    return { reached, value: f.value };
  });
  assert.deepEqual(escaped, { reached: false, value: '' });
  // The cached shelf may draw before the service has even seen the request: wait for both.
  await untilHere(() => asks().length === beforeEsc + 1, 'Esc loads at once');
  assert.equal(asks().at(-1), '?show=published&limit=100&offset=0');
  await until(p, () => document.querySelector('#lib-count').textContent === '7 published');
  const n = asks().length;
  const reachedEmpty = await p.pw.evaluate(() => {
    let reached = false;
    document.addEventListener('keydown', () => { reached = true; }, { once: true });
    document.querySelector('#lib-q').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    return reached;
  });
  await p.pw.waitForTimeout(300);
  assert.equal(reachedEmpty, true, 'Esc in an empty field goes on');
  assert.equal(asks().length, n, 'and loads nothing');
  await p.close();
});

test('the draft count pages the own courses and stops at an empty page even if the service says more', async () => {
  const mine = [card('d1', { mine: true, published: false }), card('d2', { mine: true, published: false }),
    card('d3', { mine: true, published: false }), card('m1', { mine: true, published: true })];
  const svc = await startCoursesService(h, { courses: [...shelfCourses(), ...mine] });
  // A service that keeps saying there is more: pages of two, then empty pages, all "has_more".
  svc.on((req) => {
    if (req.path !== '/library' || !req.query.includes('show=mine')) return undefined;
    const offset = Number(new URLSearchParams(req.query).get('offset'));
    return { json: { courses: mine.slice(offset, offset + 2), has_more: true } };
  });
  const p = await openCourses(h, svc);
  await p.reload();
  await until(p, () => !document.querySelector('#lib-drafts').classList.contains('hidden'));
  assert.equal(await text(p, '#lib-drafts'), '3 drafts in Studio');
  const mineAsks = svc.requests().filter((r) => r.query.includes('show=mine')).map((r) => r.query);
  assert.deepEqual(mineAsks, ['?show=mine&limit=100&offset=0', '?show=mine&limit=100&offset=2', '?show=mine&limit=100&offset=4']);
  await p.pw.click('#lib-drafts');
  assert.deepEqual(await p.pw.evaluate(() => window.coursesLog), [['studio']]);
  await p.close();
});

test('a cold start draws the cached shelf before the network; clear removes every account cache', async () => {
  const cached = [card('old1', { title: 'From last time' }), card('old2', { title: 'Also from last time' })];
  const svc = await startCoursesService(h, { courses: shelfCourses() });
  const p = await openCourses(h, svc, {
    storage: {
      'kavri.cache.v1.u1': JSON.stringify({ cards: cached, docs: {} }),
      'kavri.cache.v1.someone-else': '{}',
      'kavri.onboarded.v1': 'done',
    },
  });
  const slow = svc.hold((req) => req.path === '/library' && req.query.includes('show=published'));
  const loading = p.reload();
  await slow.seen;
  assert.deepEqual(await shelfTitles(p), [['Single courses', ['From last time', 'Also from last time']]]);
  await until(p, () => document.querySelector('#lib-shelf').classList.contains('dim'), 'dims after 180 ms');
  slow.release();
  await loading;
  await until(p, () => document.querySelectorAll('.lib-cell').length === 7);
  assert.equal(await p.pw.evaluate(() => document.querySelector('#lib-shelf').classList.contains('dim')), false);
  await until(p, () => JSON.parse(localStorage.getItem('kavri.cache.v1.u1')).cards.length === 7, 'the new shelf is stored');

  await p.pw.evaluate(() => window.courses.clear());
  assert.deepEqual(await p.pw.evaluate(() => Object.keys(localStorage).sort()), ['kavri.onboarded.v1']);
  assert.equal(await p.pw.$$eval('.lib-cell', (e) => e.length), 0);
  assert.equal(await p.pw.$$eval('.lib-pill', (e) => e.length), 0);
  assert.equal(await visible(p, '#lib-drafts'), false);
  await p.close();
});

test('screenshot: the shelf', async () => {
  const courses = [
    ...journey('gain', 'Gain staging', 4, { tags: ['mixing'] }),
    ...journey('drum', 'Drums that hit', 3, { app: 'Beats', tags: ['drums'], level: 'intermediate' }),
    card('eq', { title: 'Cutting mud', tags: ['low end'] }),
    card('lufs', { title: 'Hitting the loudness target', app: 'Meter', tags: ['loudness'], level: 'advanced' }),
    card('sat', { title: 'Warm saturation', tags: ['saturation'] }),
    card('lone', { title: 'Parallel compression', series: { id: 'bus', title: 'Bus work', part: 2 } }),
  ];
  const svc = await startCoursesService(h, { courses: [...courses, card('dr', { mine: true, published: false })] });
  const p = await openCourses(h, svc, { width: 1100, height: 900 });
  await p.reload();
  await until(p, () => document.querySelectorAll('.lib-cell').length === 11);
  await p.pw.waitForFunction(() => [...document.images].every((i) => i.complete), null, { timeout: 5000 });
  await p.pw.waitForTimeout(500);
  await p.screenshot({ file: 'courses-shelf.png' });
  await p.pw.evaluate(() => { document.querySelector('#content').scrollTop = 620; });
  await p.screenshot({ file: 'courses-shelf-lower.png' });
  assert.deepEqual(p.errors, []);
  await p.close();
});
