// The course page in the real browser: start labels from the progress count, "Start again",
// the series box and the next part, publish and delete, late pages, the cache and a screenshot.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail } from './harness/index.mjs';
import { startCoursesService, card, doc } from './harness/service-courses.mjs';
import { openCourses, text, visible, until, untilHere } from './fixtures/courses-open.mjs';

const h = await startHarness({ mounts: { '/tests-ui/': new URL('.', import.meta.url).pathname } });
after(() => h.stop());

const series = (part) => ({ id: 'gain', title: 'Gain staging', part });
const courses = () => [
  card('g1', { title: 'Setting levels', series: series(1), step_count: 10 }),
  card('g3', { title: 'Headroom for mastering', series: series(3) }),
  card('solo', { title: 'Cutting mud', step_count: 10 }),
  card('own', { title: 'My own course', mine: true, published: true }),
  card('g2', { title: 'Gain before plugins', series: series(2), mine: true, published: false }),
];

async function shelfOf(svc, opts) {
  const p = await openCourses(h, svc, opts);
  await p.reload();
  await until(p, () => document.querySelectorAll('.lib-cell').length === 4);
  return p;
}

async function openCell(p, id) {
  await p.pw.click(`.lib-cell[data-id="${id}"]`);
  await until(p, (want) => !document.querySelector('#lib-page').classList.contains('hidden')
    && document.querySelector('#lib-page').dataset.id === want && document.querySelector('.lib-page-title, .lib-page-error'), `page ${id}`, { arg: id });
}

const startText = (p) => text(p, '.lib-start');

test('the start button reads the progress count: 0, 3 and 10 of 10 done; "Start again" resets first', async () => {
  const svc = await startCoursesService(h, { courses: courses() });
  const cases = [[0, 'Start course'], [3, 'Resume · 3 of 10 done'], [10, 'Start again']];
  for (const [done, label] of cases) {
    const p = await shelfOf(svc, { shell: { course_progress: value(done) } });
    await openCell(p, 'solo');
    assert.equal(await startText(p), label, `${done} done`);
    assert.deepEqual(p.shell.calls('course_progress').map((c) => c.args), [{ courseId: 'solo' }]);
    await p.pw.click('.lib-start');
    await p.shell.waitForCall('open_spotlight');
    const order = p.shell.names().filter((n) => n === 'reset_progress' || n === 'open_spotlight');
    assert.deepEqual(order, done === 10 ? ['reset_progress', 'open_spotlight'] : ['open_spotlight'], `${done} done`);
    assert.deepEqual(p.shell.calls('open_spotlight')[0].args, { courseId: 'solo' });
    if (done === 10) assert.deepEqual(p.shell.calls('reset_progress')[0].args, { courseId: 'solo' });
    await p.close();
  }

  // A failed reset does not open the bar and says why; a failed progress count reads as none done.
  const p = await shelfOf(svc, { shell: { course_progress: value(10), reset_progress: fail('Could not reset.') } });
  await openCell(p, 'solo');
  await p.pw.click('.lib-start');
  await until(p, () => document.querySelector('.lib-start-note').textContent === 'Could not reset.');
  assert.equal(p.shell.calls('open_spotlight').length, 0);
  await p.close();
  const q = await shelfOf(svc, { shell: { course_progress: fail('no progress') } });
  await openCell(q, 'solo');
  assert.equal(await startText(q), 'Start course');
  await q.close();
});

test('the page shows the document: part, summary, meta, learn, needs, steps, series box and the next part', async () => {
  const svc = await startCoursesService(h, {
    courses: courses(),
    docs: {
      g1: doc(card('g1', { title: 'Setting levels', series: series(1), step_count: 3 }), {
        learn: ['Read a meter', 'Leave headroom'], requires: { setup: 'A session with a few tracks.', plugins: ['Meter', 'Trim'] },
      }),
    },
  });
  const p = await shelfOf(svc);
  await openCell(p, 'g1');
  assert.equal(await text(p, '.lib-page-part'), 'Part 01 · Gain staging');
  assert.equal(await text(p, '.lib-page-title'), 'Setting levels');
  assert.equal(await text(p, '.lib-summary'), 'What Setting levels teaches, in one line.');
  assert.equal(await text(p, '.lib-meta'), 'Mixer · Beginner · 10 steps · 10 min');
  assert.deepEqual(await p.pw.$$eval('.lib-pair .lib-box', (b) => b.map((x) => x.innerText.split('\n').filter(Boolean))), [
    ["WHAT YOU'LL LEARN", 'Read a meter', 'Leave headroom'],
    ['BEFORE YOU START', 'A session with a few tracks.', 'Plugins: Meter, Trim'],
  ]);
  assert.deepEqual(await p.pw.$$eval('.lib-steps li', (l) => l.map((x) => x.textContent)),
    ['01Step 1 of Setting levels', '02Step 2 of Setting levels', '03Step 3 of Setting levels']);
  assert.equal(await text(p, '.lib-steps .label'), '3 steps');
  // Shelf parts 1 and 3; part 2 is the account's draft, known from the drafts count.
  assert.equal(await text(p, '.lib-series .label'), 'A series · 3 parts');
  assert.deepEqual(await p.pw.$$eval('.lib-series-part', (b) => b.map((x) => [x.textContent, x.disabled, x.getAttribute('aria-current')])), [
    ['01Setting levelsThis one', true, 'page'], ['02Gain before pluginsDraft', false, null], ['03Headroom for mastering', false, null],
  ]);
  assert.equal(await p.pw.$eval('.lib-next', (b) => b.innerText.replace(/\s+/g, ' ').trim()), 'NEXT IN THIS JOURNEY · PART 03 Headroom for mastering');
  assert.equal(await visible(p, '#lib-shelf-view'), false);
  const named = () => p.pw.evaluate(() => ['course-title', 'course-cover'].map((n) => [...document.querySelectorAll('*')]
    .filter((e) => getComputedStyle(e).viewTransitionName === n).map((e) => e.className)));
  assert.deepEqual(await named(), [['display lib-page-title'], ['lib-cover lib-cover-wide']], 'the page alone carries the travelling names');

  // A part of the series opens its page and keeps the scroll position; a draft part gets a cover.
  await p.pw.evaluate(() => { document.querySelector('#content').scrollTop = 10; });
  const top = await p.pw.evaluate(() => document.querySelector('#content').scrollTop);
  await p.pw.evaluate(() => document.querySelector('.lib-series-part:nth-child(2)').click());
  await until(p, () => document.querySelector('#lib-page').dataset.id === 'g2');
  assert.equal(await p.pw.evaluate(() => document.querySelector('#content').scrollTop), top);
  assert.equal(await p.pw.getAttribute('.lib-cover-wide', 'data-scene'),
    await p.pw.getAttribute('.lib-cell[data-id="g1"] .lib-cover', 'data-scene'), 'the draft part takes its series scene');
  assert.equal(await p.pw.$eval('.lib-cover-wide .lib-cover-num', () => true).catch(() => false), false, 'and no number');
  assert.equal(await text(p, '.lib-owned'), 'Yours, and a draft: only you can see it. It is not on the shelf until you publish it.');

  // Back: the shelf comes back at its place.
  await p.pw.click('.lib-back');
  await until(p, () => document.querySelector('#lib-page').classList.contains('hidden'));
  assert.equal(await visible(p, '#lib-shelf-view'), true);
  assert.equal(await p.pw.$eval('#lib-page', (e) => e.childElementCount), 0);
  assert.deepEqual(await named(), [[], []], 'a cell that is not on the shelf any more carries nothing');
  await openCell(p, 'g1');
  await p.pw.click('.lib-back');
  await until(p, () => document.querySelector('#lib-page').classList.contains('hidden'));
  assert.deepEqual(await named(), [['lib-cell-title'], ['lib-cover']], 'the names travel back into the cell');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('two pages opened quickly show only the second; a page that cannot be fetched says why', async () => {
  const svc = await startCoursesService(h, { courses: courses() });
  const p = await shelfOf(svc);
  const slow = svc.hold((req) => req.path === '/courses/g1');
  await p.pw.click('.lib-cell[data-id="g1"]');
  await slow.seen;
  await openCell(p, 'solo');
  slow.release();
  await p.pw.waitForTimeout(200);
  assert.equal(await text(p, '.lib-page-title'), 'Cutting mud');

  await p.pw.click('.lib-back');
  svc.on((req) => (req.path === '/courses/g3' ? { status: 404, json: { detail: 'That course is gone.' } } : undefined));
  await p.pw.click('.lib-cell[data-id="g3"]');
  await until(p, () => document.querySelector('.lib-page-error')?.textContent === 'That course is gone.');
  assert.equal(await visible(p, '.lib-back'), true);
  await p.close();
});

test('pages come from the cache while the card is as new; a changed updated_at fetches again', async () => {
  const list = courses();
  const svc = await startCoursesService(h, { courses: list });
  const p = await shelfOf(svc);
  await p.pw.hover('.lib-cell[data-id="solo"]');
  await untilHere(() => svc.requests().some((r) => r.path === '/courses/solo'));
  await openCell(p, 'solo');
  assert.equal(svc.requests().filter((r) => r.path === '/courses/solo').length, 1, 'fetched ahead once, opened from the memo');
  await until(p, () => JSON.parse(localStorage.getItem('kavri.cache.v1.u1') ?? '{}').docs?.solo !== undefined);
  await p.close();

  // A new window: same storage, same cards: no request; then the card changes: asked again.
  const stored = await (async () => {
    const q = await shelfOf(svc);
    await q.pw.hover('.lib-cell[data-id="solo"]');
    await untilHere(() => svc.requests().some((r) => r.path === '/courses/solo'));
    await until(q, () => JSON.parse(localStorage.getItem('kavri.cache.v1.u1') ?? '{}').docs?.solo !== undefined);
    const s = await q.pw.evaluate(() => localStorage.getItem('kavri.cache.v1.u1'));
    await q.close();
    return s;
  })();
  const before = svc.requests().filter((r) => r.path === '/courses/solo').length;
  const r = await shelfOf(svc, { storage: { 'kavri.cache.v1.u1': stored } });
  await openCell(r, 'solo');
  assert.equal(svc.requests().filter((x) => x.path === '/courses/solo').length, before, 'read from the cache');
  await r.pw.click('.lib-back');
  svc.put({ ...svc.course('solo'), updated_at: '2026-02-02T00:00:00Z', title: 'Cutting mud, again' });
  await r.reload();
  await until(r, () => document.querySelector('.lib-cell[data-id="solo"] .lib-cell-title').textContent === 'Cutting mud, again');
  await openCell(r, 'solo');
  assert.equal(svc.requests().filter((x) => x.path === '/courses/solo').length, before + 1, 'asked again');
  await r.close();
});

test('a page fetched ahead for last time\'s card is fetched again once the shelf brings a newer card', async () => {
  const svc = await startCoursesService(h, { courses: courses() });
  const p = await shelfOf(svc);
  await p.pw.hover('.lib-cell[data-id="solo"]');
  await until(p, () => JSON.parse(localStorage.getItem('kavri.cache.v1.u1') ?? '{}').docs?.solo !== undefined);
  const stored = await p.pw.evaluate(() => localStorage.getItem('kavri.cache.v1.u1'));
  await p.close();

  svc.put({ ...svc.course('solo'), updated_at: '2026-02-02T00:00:00Z', title: 'Cutting mud, again' });
  const r = await openCourses(h, svc, { storage: { 'kavri.cache.v1.u1': stored } });
  const list = svc.hold((req) => req.path === '/library');
  const loaded = r.reload();
  let before;
  try {
    await list.seen;
    // Last time's cards are drawn while the list is on its way; the page is fetched ahead from them.
    await until(r, () => document.querySelectorAll('.lib-cell').length === 4);
    before = svc.requests().filter((x) => x.path === '/courses/solo').length;
    await r.pw.hover('.lib-cell[data-id="solo"]');
  } finally {
    list.release();
  }
  await loaded;
  await until(r, () => document.querySelector('.lib-cell[data-id="solo"] .lib-cell-title').textContent === 'Cutting mud, again');
  await openCell(r, 'solo');
  assert.equal(svc.requests().filter((x) => x.path === '/courses/solo').length, before + 1, 'asked for the newer page');
  assert.equal(await text(r, '.lib-page-title'), 'Cutting mud, again');
  await r.close();
});

test('publish: an unconfirmed change says so; a confirmed one redraws, reloads the shelf and tells the Studio', async () => {
  const svc = await startCoursesService(h, { courses: courses() });
  const p = await shelfOf(svc);
  await openCell(p, 'own');
  assert.equal(await text(p, '.lib-flip'), 'Unpublish');
  assert.equal(await p.pw.getAttribute('.lib-flip', 'title'), 'Take it off the shelf. It goes back to being your draft.');
  const off = svc.on((req) => (req.path === '/courses/own/unpublish' ? { json: { course: { ...svc.course('own') } } } : undefined));
  await p.pw.click('.lib-flip');
  await until(p, () => document.querySelector('.lib-flip').textContent === 'The service did not confirm the change.');
  assert.equal(await p.pw.$eval('.lib-flip', (b) => b.disabled), false);
  assert.equal(await text(p, '.lib-owned'), 'Yours, and published: everyone signed in to Kavri can find it here.');
  assert.deepEqual(await p.pw.evaluate(() => window.coursesLog), []);
  off();

  const shelfLoads = () => svc.requests().filter((r) => r.query.includes('show=published')).length;
  const loads = shelfLoads();
  await p.pw.click('.lib-flip');
  await until(p, () => document.querySelector('.lib-flip')?.textContent === 'Publish');
  const post = svc.requests().find((r) => r.method === 'POST' && r.path === '/courses/own/unpublish');
  assert.ok(post, 'the change was sent');
  assert.equal(await text(p, '.lib-owned'), 'Yours, and a draft: only you can see it. It is not on the shelf until you publish it.');
  assert.equal(await p.pw.getAttribute('.lib-flip', 'title'), 'Put it on the shelf, for everyone signed in to Kavri.');
  await untilHere(() => shelfLoads() === loads + 1);
  await until(p, () => window.coursesLog.length === 1);
  assert.deepEqual(await p.pw.evaluate(() => window.coursesLog), [['changed']]);
  await until(p, () => !document.querySelector('.lib-cell[data-id="own"]'), 'the draft leaves the shelf');
  await p.close();
});

test('delete needs two clicks within 4 s; losing focus or waiting disarms it', async () => {
  const svc = await startCoursesService(h, { courses: courses() });
  const p = await shelfOf(svc);
  await openCell(p, 'own');
  const deletes = () => svc.requests().filter((r) => r.method === 'DELETE').length;
  assert.equal(await p.pw.getAttribute('.lib-delete', 'title'), 'Deletes it for everyone, and their progress with it.');

  await p.pw.click('.lib-delete');
  assert.equal(await text(p, '.lib-delete'), 'Delete for good?');
  await p.pw.click('.lib-page-title');
  await until(p, () => document.querySelector('.lib-delete').textContent === 'Delete', 'a click elsewhere disarms');

  await p.pw.click('.lib-delete');
  await p.pw.waitForTimeout(2000);
  assert.equal(await text(p, '.lib-delete'), 'Delete for good?', 'still armed before 4 s');
  await until(p, () => document.querySelector('.lib-delete').textContent === 'Delete', '4 s without a click disarm it');
  assert.equal(deletes(), 0);

  // A refused delete puts the sentence on the button.
  const off = svc.on((req) => (req.method === 'DELETE' ? { status: 403, json: { detail: 'Only its owner can delete it.' } } : undefined));
  await p.pw.click('.lib-delete');
  await p.pw.click('.lib-delete');
  await until(p, () => document.querySelector('.lib-delete').textContent === 'Only its owner can delete it.');
  assert.equal(await p.pw.$eval('.lib-delete', (b) => b.disabled), false);
  off();

  await p.pw.click('.lib-delete');
  await p.pw.click('.lib-delete');
  await until(p, () => document.querySelector('#lib-page').classList.contains('hidden'));
  assert.equal(deletes(), 2);
  await until(p, () => !document.querySelector('.lib-cell[data-id="own"]'));
  await until(p, () => window.coursesLog.length === 1);
  assert.deepEqual(await p.pw.evaluate(() => window.coursesLog), [['changed']]);
  await p.close();
});

test('outside the app a course page cannot be fetched and says why', async () => {
  const svc = await startCoursesService(h, { courses: courses() });
  const p = await openCourses(h, svc, { shell: false });
  await p.pw.evaluate(() => window.courses.show('solo'));
  await until(p, () => !document.querySelector('#lib-page').classList.contains('hidden'));
  assert.equal(await text(p, '.lib-page-error'), 'Sign in inside the Kavri app to use this.');
  await p.close();
});

test('screenshot: a course page', async () => {
  const svc = await startCoursesService(h, {
    courses: courses(),
    docs: {
      g1: doc(card('g1', { title: 'Setting levels', series: series(1), step_count: 5 }), {
        summary: 'Set every track so the mix has room to breathe before a single plugin goes on.',
        learn: ['Read the peak meter', 'Leave 6 dB of headroom', 'Trim before you fade'],
        requires: { setup: 'A session with a few recorded tracks.', plugins: ['Meter', 'Trim'] },
      }),
    },
  });
  const p = await shelfOf(svc, { width: 1100, height: 1300, shell: { course_progress: value(3) } });
  await openCell(p, 'g1');
  await p.pw.waitForFunction(() => [...document.images].every((i) => i.complete), null, { timeout: 5000 });
  await p.pw.waitForTimeout(600);
  await p.screenshot({ file: 'courses-page.png' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('storage full: the older half of the kept pages goes and the cache is written once more, else kept in memory', async () => {
  const svc = await startCoursesService(h, { courses: courses() });
  const kept = Object.fromEntries(['a', 'b', 'c', 'd', 'e', 'f'].map((id) => [id, { course: card(id, { published: true }), doc: { pad: 'x'.repeat(400) } }]));
  // A quota: the cache entry fits only while it holds at most three of these pages.
  const quota = (limit) => `(() => {
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) {
      if (k.startsWith('kavri.cache.v1.') && String(v).length > ${limit}) throw new DOMException('full', 'QuotaExceededError');
      return set.call(this, k, v);
    };
  })();`;
  const seeded = JSON.stringify({ cards: [], docs: kept });
  const p = await shelfOf(svc, { storage: { 'kavri.cache.v1.u1': seeded }, init: quota(seeded.length - 1) });
  await until(p, () => JSON.parse(localStorage.getItem('kavri.cache.v1.u1')).cards.length === 4, 'written after shrinking');
  assert.deepEqual(await p.pw.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('kavri.cache.v1.u1')).docs)), ['d', 'e', 'f']);
  await p.close();

  // Nothing fits: the page goes on from memory, and what was stored stays as it was.
  const q = await shelfOf(svc, { storage: { 'kavri.cache.v1.u1': seeded }, init: quota(10) });
  await openCell(q, 'solo');
  await q.pw.waitForTimeout(400);
  assert.equal(await q.pw.evaluate(() => localStorage.getItem('kavri.cache.v1.u1')), seeded);
  assert.deepEqual(q.errors, []);
  await q.close();
});
