// A form, view or page that the keyboard put away hands the focus on: Enter on a control that
// makes its own part of the main window go leaves the focus on a control of what is shown now, so
// the next Tab or Enter does something. Real key presses in chromium, one case per place.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value } from './harness/index.mjs';
import { openMain, ACCOUNT } from './harness/main-page.mjs';
import { startCoursesService, card } from './harness/service-courses.mjs';

const h = await startHarness();
after(() => h.stop());
const T = { timeout: 60000 };

const svc = await startCoursesService(h, {
  courses: [card('eq', { title: 'Cutting mud' }), card('lufs', { title: 'Hitting the loudness target' })],
  routes: { 'GET /me': { json: { can_create: false, allowance: { unlimited: true, used: 0 } } } },
});
const signedOut = { shell: { reset_password: value(null), sign_up: value({ user: ACCOUNT, needs_confirmation: true }) } };
const signedIn = { storage: { 'kavri.onboarded.v1': 'done' }, shell: { auth_state: value(ACCOUNT), course_progress: value(0) } };

// The focused control (its id, else its words), the part of the page it is in,
// and whether it can be seen; a course cell goes by its course's id.
const focused = (p) => p.pw.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const part = el.closest('#door-form, #door-sent, #lib-page, .view');
  const name = el.id || el.dataset.id || el.textContent.trim().replace(/\s+/g, ' ').slice(0, 40);
  return { name, in: part?.id ?? null, seen: el.checkVisibility() && !el.closest('[inert]') };
});

// Each case: how the page opens, where the keyboard starts, then key presses, each with the state
// to wait for and where the focus must be once it is there.
const cases = [
  { name: 'Send reset link, then Back to sign in', open: signedOut, start: '#door-forgot',
    steps: [
      { keys: ['Enter'], until: () => document.getElementById('door-submit').textContent === 'Send reset link',
        focus: { name: 'door-email', in: 'door-form', seen: true } },
      { type: 'ada@example.com', keys: ['Tab', 'Enter'], until: () => !document.getElementById('door-sent').classList.contains('hidden'),
        focus: { name: 'door-back', in: 'door-sent', seen: true } },
      { keys: ['Enter'], until: () => document.getElementById('door-sent').classList.contains('hidden'),
        focus: { name: 'door-password', in: 'door-form', seen: true } },
    ] },
  { name: 'Create account with a confirmation mail', open: signedOut, start: '#door-switch',
    steps: [
      { keys: ['Enter'], until: () => document.getElementById('door-submit').textContent === 'Create account',
        focus: { name: 'door-email', in: 'door-form', seen: true } },
      { type: 'ada@example.com', keys: ['Tab'], focus: { name: 'door-password', in: 'door-form', seen: true } },
      { type: 'a long password', keys: ['Enter'], until: () => !document.getElementById('door-sent').classList.contains('hidden'),
        focus: { name: 'door-back', in: 'door-sent', seen: true } },
    ] },
  { name: 'a Home tile that opens Courses', open: signedIn, start: '#tile-follow',
    steps: [
      { keys: ['Enter'], until: () => !document.getElementById('v-library').classList.contains('hidden'),
        focus: { in: 'v-library', seen: true } },
    ] },
  { name: 'a course page opened from its cell and closed by its back link', open: signedIn,
    start: '.lib-cell[data-id="lufs"]', before: () => document.querySelector('.nav-item[data-view="library"]').click(),
    steps: [
      { keys: ['Enter'], until: () => document.querySelector('#lib-page .lib-start'),
        focus: { name: 'Courses', in: 'lib-page', seen: true } },
      { keys: ['Enter'], until: () => document.getElementById('lib-page').classList.contains('hidden'),
        focus: { name: 'lufs', in: 'v-library', seen: true } },
    ] },
];

for (const c of cases) {
  test(`keys alone: ${c.name}`, async () => {
    const p = await openMain(h, { backend: svc.url, ...c.open });
    if (c.before) await p.pw.evaluate(c.before);
    await p.pw.waitForSelector(c.start, { state: 'visible', ...T });
    await p.pw.focus(c.start);
    for (const [i, step] of c.steps.entries()) {
      if (step.type) await p.pw.keyboard.type(step.type);
      for (const k of step.keys) await p.pw.keyboard.press(k);
      if (step.until) await p.pw.waitForFunction(step.until, null, T);
      const got = await focused(p);
      const want = step.focus.name ? step.focus : { ...step.focus, name: got?.name };
      assert.deepEqual(got, want, `${c.name}, step ${i + 1}`);
    }
    assert.deepEqual(p.errors, []);
    await p.close();
  });
}
