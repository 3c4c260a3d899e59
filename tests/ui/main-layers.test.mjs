// The main window's layers and the keyboard: whatever is out of sight (a faded layer, the
// application under the front door or under onboarding) takes no focus and is left out of what
// assistive technology reads. Walked with the real Tab key in chromium.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value } from './harness/index.mjs';
import { openMain, serviceRoutes, ACCOUNT } from './harness/main-page.mjs';

const h = await startHarness();
after(() => h.stop());
const svc = await h.standin(serviceRoutes());
const T = { timeout: 60000 };

// Presses Tab `presses` times and notes where the focus went each time: the layer that holds the
// focused control, whether that layer is the one on show, and whether the control can be seen.
async function tabWalk(p, presses = 30) {
  const stops = [];
  for (let i = 0; i < presses; i++) {
    await p.pw.keyboard.press('Tab');
    stops.push(await p.pw.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body || el === document.documentElement) return null;
      const layer = el.closest('#door') ? 'door' : el.closest('#onb') ? 'onb' : el.closest('#app') ? 'app' : 'page';
      return { name: el.id || el.textContent.trim().replace(/\s+/g, ' ').slice(0, 40), layer, seen: el.checkVisibility({ opacityProperty: true }) };
    }));
  }
  return stops.filter(Boolean);
}

// The layer the user sees: the front door over everything, then onboarding, then the application.
const onShow = (p) => p.pw.evaluate(() => {
  const up = (id) => !document.getElementById(id).classList.contains('gone');
  return up('door') ? 'door' : up('onb') ? 'onb' : 'app';
});

// The names of the controls and headings that chromium's accessibility tree offers now.
async function spoken(p) {
  const cdp = await p.context.newCDPSession(p.pw);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    return nodes.filter((n) => !n.ignored && ['button', 'textbox', 'heading', 'link'].includes(n.role?.value))
      .map((n) => n.name?.value ?? '').join('\n');
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// Walks, and checks that every stop is a visible control of the layer on show.
async function onlyOnShow(p, state, mustReach) {
  const layer = await onShow(p);
  // A layer fades in; on a loaded machine its controls may still be see-through for a moment.
  await p.pw.waitForFunction((id) => getComputedStyle(document.getElementById(id)).opacity === '1', layer, T);
  const stops = await tabWalk(p);
  const strays = stops.filter((s) => s.layer !== layer || !s.seen);
  assert.deepEqual(strays, [], `${state}: focus left the ${layer} layer`);
  const names = new Set(stops.map((s) => s.name));
  for (const name of mustReach) assert.ok(names.has(name), `${state}: Tab reaches ${name}; went to ${[...names].join(', ')}`);
  return { layer, aria: await spoken(p) };
}

test('Tab stays on the layer on show, through sign-in, onboarding, its end and a sign-out', async () => {
  const p = await openMain(h, { backend: svc.url, shell: { sign_in: value(ACCOUNT) } });

  // Signed out: the front door only; nothing of the application beneath it.
  let seen = await onlyOnShow(p, 'signed out', ['door-google', 'door-email', 'door-password', 'door-submit', 'door-switch', 'door-forgot']);
  assert.equal(seen.layer, 'door');
  for (const hidden of ['Open the bar', 'Home', 'Courses', 'Welcome to Kavri']) assert.ok(!seen.aria.includes(hidden), `signed out, assistive technology reads "${hidden}"`);

  // Signing in with the keyboard brings onboarding up; the door and the app under it are out of reach.
  await p.pw.focus('#door-email');
  await p.pw.keyboard.type('ada@example.com');
  await p.pw.keyboard.press('Tab');
  await p.pw.keyboard.type('secret');
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForFunction(() => !document.getElementById('onb').classList.contains('gone'), null, T);
  seen = await onlyOnShow(p, 'onboarding', ['Continue']);
  assert.equal(seen.layer, 'onb');
  for (const hidden of ['Continue with Google', 'Open the bar', 'Courses']) assert.ok(!seen.aria.includes(hidden), `onboarding, assistive technology reads "${hidden}"`);

  // Onboarding ends with the keyboard: the application only, and none of the two layers above it.
  await p.pw.focus('.onb-step[data-step="0"] [data-next]');
  await p.pw.keyboard.press('Enter');
  await p.pw.focus('#onb-done');
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForFunction(() => document.getElementById('onb').classList.contains('gone'), null, T);
  seen = await onlyOnShow(p, 'signed in', ['Home', 'Courses', 'Account', 'home-open', 'tile-ask']);
  assert.equal(seen.layer, 'app');
  for (const hidden of ['Continue with Google', 'Start using Kavri', 'Try it now']) assert.ok(!seen.aria.includes(hidden), `signed in, assistive technology reads "${hidden}"`);

  // Signed out from elsewhere while the focus is in the application: back to the door alone.
  await p.pw.focus('#tile-ask');
  await p.shell.emit('auth-changed', null);
  await p.pw.waitForFunction(() => !document.getElementById('door').classList.contains('gone'), null, T);
  seen = await onlyOnShow(p, 'signed out again', ['door-google', 'door-submit']);
  assert.equal(seen.layer, 'door');
  assert.equal(p.shell.calls('open_spotlight').length, 0, 'no Enter ever reached a hidden control');
  assert.equal(p.shell.calls('sign_in_with_google').length, 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('signed in at start with onboarding done: the door never takes the focus', async () => {
  const p = await openMain(h, { backend: svc.url, storage: { 'kavri.onboarded.v1': 'done' }, shell: { auth_state: value(ACCOUNT) } });
  await p.pw.waitForFunction(() => document.getElementById('door').classList.contains('gone'), null, T);
  // From the last Home tile onwards, around the page and back.
  await p.pw.focus('#tile-follow');
  const seen = await onlyOnShow(p, 'signed in at start', ['Home', 'tile-ask']);
  assert.equal(seen.layer, 'app');
  await p.close();
});

// Where the keyboard is: the focused control's id or words, and whether it is on show (a layer
// that fades in counts from its first frame; one that fades out is inert at once).
const focused = (p) => p.pw.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  return { name: el.id || el.textContent.trim().replace(/\s+/g, ' ').slice(0, 40), seen: el.checkVisibility() && !el.closest('[inert]') };
});

test('keys alone: the focus goes into each layer that appears and out of each that goes', async () => {
  const p = await openMain(h, { backend: svc.url, shell: { sign_in: value(ACCOUNT) } });
  await p.pw.waitForFunction(() => document.activeElement?.id === 'door-email', null, T);
  await p.pw.keyboard.type('ada@example.com');
  await p.pw.keyboard.press('Tab');
  await p.pw.keyboard.type('secret');
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForFunction(() => document.getElementById('door').classList.contains('gone')
    && !document.getElementById('onb').classList.contains('gone'), null, T);
  // Onboarding came up with the focus on its Continue; Enter goes on, and the next step's first
  // control has the focus in its turn.
  assert.deepEqual(await focused(p), { name: 'Continue', seen: true });
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForFunction(() => !document.querySelector('.onb-step[data-step="2"]').classList.contains('hidden'), null, T);
  assert.deepEqual(await focused(p), { name: 'onb-open', seen: true });
  await p.pw.keyboard.press('Tab');
  assert.deepEqual(await focused(p), { name: 'onb-done', seen: true });
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForFunction(() => document.getElementById('onb').classList.contains('gone'), null, T);
  // Onboarding gone: the application's first control, and Tab and Enter work on from there.
  assert.deepEqual(await focused(p), { name: 'Home', seen: true });
  await p.pw.keyboard.press('Tab');
  assert.deepEqual(await focused(p), { name: 'Courses', seen: true });
  await p.pw.keyboard.press('Enter');
  await p.pw.waitForFunction(() => !document.getElementById('v-library').classList.contains('hidden'), null, T);
  await p.screenshot({ file: 'main/keys-after-onboarding.png' });
  assert.equal(p.shell.calls('open_spotlight').length, 0);

  // Signed out from elsewhere: the door's password field (the address is still there), not a
  // control of the application beneath.
  await p.shell.emit('auth-changed', null);
  await p.pw.waitForFunction(() => !document.getElementById('door').classList.contains('gone'), null, T);
  assert.deepEqual(await focused(p), { name: 'door-password', seen: true });
  // Signed in again by another window, onboarding done: the door goes and the application has the focus.
  await p.shell.emit('auth-changed', ACCOUNT);
  await p.pw.waitForFunction(() => document.getElementById('door').classList.contains('gone'), null, T);
  assert.deepEqual(await focused(p), { name: 'Home', seen: true });
  assert.deepEqual(p.errors, []);
  await p.close();
});
