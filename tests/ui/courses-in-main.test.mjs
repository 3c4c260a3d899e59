// The Courses view inside the real main page: signing in loads the shelf, the sidebar opens it,
// a course page starts the course in the bar, choosing Courses again returns to the shelf, and
// signing out clears every account's cache. main.html (or kavri.css) carries the view's CSS from
// the mount note, which the fixture page of the other Courses tests reads.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness, value } from './harness/index.mjs';
import { openMain, ACCOUNT } from './harness/main-page.mjs';
import { startCoursesService, card } from './harness/service-courses.mjs';
import { text, visible, until } from './fixtures/courses-open.mjs';

const h = await startHarness();
after(() => h.stop());

const read = (rel) => readFileSync(new URL(rel, import.meta.url), 'utf8');
const CSS = read('./courses-mount.md').match(/```css\n([\s\S]*?)```/)[1];

test('main.html or kavri.css carries the Courses CSS of the mount note', () => {
  const sheets = read('../../ui/main.html') + read('../../ui/kavri.css');
  const absent = CSS.split('\n').filter((line) => line.trim() && !sheets.includes(line));
  assert.deepEqual(absent, []);
});

const series = (part) => ({ id: 'gain', title: 'Gain staging', part });
const courses = [
  card('g1', { title: 'Setting levels', series: series(1), step_count: 6, tags: ['mixing'] }),
  card('g2', { title: 'Gain before plugins', series: series(2), tags: ['mixing'] }),
  card('g3', { title: 'Headroom for mastering', series: series(3), tags: ['mastering'] }),
  card('eq', { title: 'Cutting mud', tags: ['low end'] }),
  card('lufs', { title: 'Hitting the loudness target', app: 'Meter', tags: ['loudness'], level: 'advanced' }),
  card('draft', { title: 'Work in progress', mine: true, published: false }),
];

test('signed in, the Courses view shows the shelf; a page starts the course; sign-out clears the caches', async () => {
  const svc = await startCoursesService(h, {
    courses,
    routes: { 'GET /me': { json: { can_create: true, allowance: { unlimited: true, used: 0, limit: 0, remaining: 0 } } } },
  });
  const p = await openMain(h, {
    backend: svc.url, width: 1100, height: 760,
    storage: { 'kavri.onboarded.v1': 'done', 'kavri.cache.v1.someone-else': '{"cards":[]}' },
    shell: { auth_state: value(ACCOUNT), course_progress: value(2), open_spotlight: value(null), sign_out: value(null) },
  });
  await until(p, () => document.querySelectorAll('#v-library .lib-cell').length === 5, 'the shelf loaded on sign-in');
  await p.pw.click('.nav-item[data-view="library"]');
  await until(p, () => !document.querySelector('#v-library').classList.contains('hidden'));
  assert.equal(await text(p, '#lib-count'), '5 published');
  assert.equal(await text(p, '#lib-drafts'), '1 draft in Studio');
  assert.equal(await visible(p, '#lib-drafts'), true, 'a creator sees the drafts link');
  await p.pw.waitForFunction(() => [...document.images].every((i) => i.complete), null, { timeout: 5000 });
  await p.pw.waitForTimeout(700);
  await p.screenshot({ file: 'courses-main-shelf.png' });

  await p.pw.click('.lib-cell[data-id="g1"]');
  await until(p, () => document.querySelector('#lib-page .lib-start'));
  assert.equal(await text(p, '.lib-start'), 'Resume · 2 of 6 done');
  await p.pw.waitForTimeout(400);
  await p.screenshot({ file: 'courses-main-page.png' });
  await p.pw.click('.lib-start');
  await p.shell.waitForCall('open_spotlight');
  assert.deepEqual(p.shell.calls('open_spotlight')[0].args, { courseId: 'g1' });

  // Courses chosen again while a page is open: back to the shelf.
  await p.pw.click('.nav-item[data-view="library"]');
  await until(p, () => document.querySelector('#lib-page').classList.contains('hidden'));
  assert.equal(await visible(p, '#lib-shelf-view'), true);

  await until(p, () => localStorage.getItem('kavri.cache.v1.u-1') !== null, 'the shelf is cached for the account');
  await p.shell.emit('auth-changed', null);
  await until(p, () => !Object.keys(localStorage).some((k) => k.startsWith('kavri.cache.v1.')), 'every cache removed');
  assert.equal(await p.pw.$$eval('#v-library .lib-cell', (e) => e.length), 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the chosen pill and the search text stay across a sign-out and a sign-in with the same account', async () => {
  const svc = await startCoursesService(h, { courses });
  const p = await openMain(h, {
    backend: svc.url, width: 1100, height: 760, storage: { 'kavri.onboarded.v1': 'done' },
    shell: { auth_state: value(ACCOUNT), course_progress: value(0) },
  });
  const cells = () => p.pw.$$eval('#v-library .lib-cell', (els) => els.map((e) => e.dataset.id));
  const pressed = () => p.pw.$$eval('.lib-pill[aria-pressed="true"]', (els) => els.map((e) => e.dataset.pick));
  const signOutAndIn = async () => {
    await p.shell.emit('auth-changed', null);
    await until(p, () => !document.getElementById('door').classList.contains('gone'), 'the front door');
    await p.shell.emit('auth-changed', ACCOUNT);
  };
  await until(p, () => document.querySelectorAll('#v-library .lib-cell').length === 5, 'the shelf');
  await p.pw.click('.nav-item[data-view="library"]');
  await p.pw.click('.lib-pill[data-pick="app:Meter"]');
  assert.deepEqual(await cells(), ['lufs']);

  await signOutAndIn();
  await until(p, () => document.querySelectorAll('#v-library .lib-pill').length > 0, 'the pills again');
  assert.deepEqual(await pressed(), ['app:Meter']);
  assert.deepEqual(await cells(), ['lufs']);

  // A search typed just before the sign-out is what the next account's shelf asks for.
  await p.pw.click('.nav-item[data-view="library"]');
  await p.pw.click('.lib-pill[data-pick="all"]');
  await p.pw.fill('#lib-q', 'mud');
  await signOutAndIn();
  await until(p, () => document.querySelectorAll('#v-library .lib-cell').length === 1, 'the search again');
  assert.equal(await p.pw.inputValue('#lib-q'), 'mud');
  assert.deepEqual(await cells(), ['eq']);
  assert.deepEqual(p.errors, []);
  await p.close();
});
