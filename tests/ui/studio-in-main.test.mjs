// Your courses inside the real main page: a creator's Studio lists their own courses under the
// band, the View button opens the course's page under Courses, and signing out clears the list.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value } from './harness/index.mjs';
import { openMain, ACCOUNT } from './harness/main-page.mjs';
import { startCoursesService, card } from './harness/service-courses.mjs';
import { until } from './fixtures/studio/page-open.mjs';

const h = await startHarness();
after(() => h.stop());

test('a creator sees Your courses in the Studio; View opens the course page; sign-out empties the list', async () => {
  const svc = await startCoursesService(h, {
    courses: [
      card('own', { title: 'My draft', mine: true, published: false, updated_at: new Date().toISOString() }),
      card('live', { title: 'My live course', mine: true, published: true, updated_at: new Date().toISOString() }),
      card('theirs', { title: 'Someone else', mine: false }),
    ],
    routes: { 'GET /me': { json: { can_create: true, allowance: { unlimited: true, used: 0, limit: 0, remaining: 0 } } } },
  });
  const p = await openMain(h, {
    backend: svc.url, width: 1100, height: 760, reducedMotion: 'reduce',
    storage: { 'kavri.onboarded.v1': 'done' },
    shell: { auth_state: value(ACCOUNT), course_progress: value(0), open_spotlight: value(null), sign_out: value(null),
      recording_status: value({ phase: 'idle' }) },
  });
  await until(p, () => document.documentElement.dataset.creator === 'yes', 'the creator flag');
  await p.pw.click('.nav-item[data-view="record"]');
  await until(p, () => document.querySelectorAll('#studio-list .mine-row').length === 2, 'Your courses loaded');
  assert.equal(await p.pw.$eval('#studio-list', (el) => el.parentElement.id), 'v-record');
  assert.deepEqual(await p.pw.$$eval('#studio-list .mine-title', (t) => t.map((e) => e.textContent)), ['My draft', 'My live course']);
  await p.pw.waitForTimeout(300);
  await p.screenshot({ file: 'studio/main-studio.png' });

  await p.pw.hover('#studio-list .mine-row[data-id="live"]');
  await p.pw.click('#studio-list .mine-row[data-id="live"] .mine-view');
  await until(p, () => !document.querySelector('#v-library').classList.contains('hidden')
    && document.querySelector('#lib-page')?.dataset.id === 'live', 'the course page');

  await p.shell.emit('auth-changed', null);
  await until(p, () => document.querySelectorAll('#studio-list .mine-row, #studio-list .tab').length === 0, 'the list cleared');
  assert.deepEqual(p.errors, []);
  await p.close();
});
