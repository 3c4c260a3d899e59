// Onboarding in the main window: steps in use per platform, the stored step, finishing.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value } from './harness/index.mjs';
import { openMain, serviceRoutes, ACCOUNT } from './harness/main-page.mjs';

const h = await startHarness();
after(() => h.stop());
const svc = await h.standin(serviceRoutes());
const T = { timeout: 60000 };

const state = (p) => p.pw.evaluate(() => ({
  shown: !document.getElementById('onb').classList.contains('gone'),
  pips: document.querySelectorAll('#onb-pips .pip').length,
  lit: document.querySelectorAll('#onb-pips .pip.on').length,
  step: [...document.querySelectorAll('.onb-step')].filter((s) => !s.classList.contains('hidden')).map((s) => s.dataset.step).join(),
  title: document.querySelector('.onb-step:not(.hidden) h1')?.textContent,
  stored: localStorage.getItem('kavri.onboarding.step'),
  done: localStorage.getItem('kavri.onboarded.v1'),
}));
const waitShown = (p) => p.pw.waitForFunction(() => !document.getElementById('onb').classList.contains('gone'), null, T);

test('Windows and Linux have two steps; a stored step not in use moves on', async () => {
  for (const os of ['windows', 'linux']) {
    const p = await openMain(h, { os, backend: svc.url, shell: { auth_state: value(ACCOUNT) } });
    await waitShown(p);
    assert.deepEqual(await state(p), { shown: true, pips: 2, lit: 1, step: '0', title: 'Welcome to Kavri', stored: '0', done: null }, os);
    if (os === 'linux') await p.screenshot({ file: 'main/onboarding.png' });
    assert.equal(await p.pw.locator('.onb-step[data-step="0"] kbd').first().textContent(), 'Alt+N');
    await p.pw.click('.onb-step[data-step="0"] [data-next]');
    assert.deepEqual(await state(p), { shown: true, pips: 2, lit: 2, step: '2', title: 'Try it now', stored: '2', done: null }, os);
    assert.equal(await p.pw.isVisible('.onb-step[data-step="0"] .studio-only'), false, 'learners see no Make one tile');
  }
  const q = await openMain(h, { os: 'windows', backend: svc.url, storage: { 'kavri.onboarding.step': '1' },
    shell: { auth_state: value(ACCOUNT) } });
  await waitShown(q);
  const s = await state(q);
  assert.equal(s.step, '2');
  assert.equal(s.title, 'Try it now');
  assert.equal(s.stored, '2');
});

test('macOS has three steps with the permission rows', async () => {
  const p = await openMain(h, { os: 'mac', backend: svc.url, storage: { 'kavri.onboarding.step': '1' }, shell: {
    auth_state: value(ACCOUNT),
    permissions_state: value({ screen: 'denied', accessibility: 'undetermined', microphone: 'granted' }),
  } });
  await waitShown(p);
  const s = await state(p);
  assert.deepEqual([s.pips, s.lit, s.step, s.title], [3, 2, '1', 'Let Kavri see your screen']);
  await p.pw.waitForFunction(() => document.getElementById('onb-perm-continue').disabled, null, T);
  assert.equal(await p.pw.getAttribute('#onb-perm-continue', 'title'), 'Allow Screen Recording first, or skip for now.');
  assert.equal(await p.pw.isVisible('#onb-perm-skip'), true);
  assert.equal(await p.pw.locator('#perm-onb .perm-row[data-kind="accessibility"]').innerText().then((t) => t.includes('Not asked yet.')), true);
  assert.equal(await p.pw.locator('.onb-step[data-step="2"] kbd').first().textContent(), '⌥N');
});

test('finishing stores done, forgets the step, opens the bar, and is not shown again', async () => {
  const p = await openMain(h, { backend: svc.url, storage: { 'kavri.onboarding.step': '2' }, shell: { auth_state: value(ACCOUNT) } });
  await waitShown(p);
  await p.pw.click('#onb-open');
  const call = await p.shell.waitForCall('open_spotlight');
  assert.deepEqual(call.args, {});
  const s = await state(p);
  assert.deepEqual([s.shown, s.done, s.stored], [false, 'done', null]);
  assert.equal(await p.pw.isVisible('#v-home'), true);
  // the same profile after a restart: another sign-in does not see it again
  await p.pw.reload();
  await p.shell.waitForListener('auth-changed', T);
  await p.pw.waitForFunction(() => document.getElementById('door').classList.contains('gone'), null, T);
  assert.equal((await state(p)).shown, false);
});

test('signing out hides onboarding; the next sign-in shows it at the stored step', async () => {
  const p = await openMain(h, { backend: svc.url, shell: { auth_state: value(ACCOUNT) } });
  await waitShown(p);
  await p.pw.click('.onb-step[data-step="0"] [data-next]');
  await p.shell.emit('auth-changed', null);
  await p.pw.waitForFunction(() => document.getElementById('onb').classList.contains('gone'), null, T);
  await p.shell.emit('auth-changed', { id: 'u-3', email: 'b@example.com' });
  await waitShown(p);
  assert.equal((await state(p)).step, '2');
  await p.pw.click('#onb-done');
  assert.equal((await state(p)).done, 'done');
  assert.equal(p.shell.calls('open_spotlight').length, 0);
});
