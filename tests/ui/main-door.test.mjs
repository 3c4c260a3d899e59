// The main window's front door: the form's modes and messages, paintUser and the sign-out paths.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail, hold } from './harness/index.mjs';
import { openMain, serviceRoutes, ACCOUNT } from './harness/main-page.mjs';

const h = await startHarness();
after(() => h.stop());
const svc = await h.standin(serviceRoutes());
const DONE = { 'kavri.onboarded.v1': 'done' };

const text = (p, sel) => p.pw.locator(sel).innerText();
const doorGone = (p) => p.pw.waitForFunction(() => document.getElementById('door').classList.contains('gone'), null, { timeout: 20000 });
const doorBack = (p) => p.pw.waitForFunction(() => !document.getElementById('door').classList.contains('gone'), null, { timeout: 20000 });
const msg = (p) => p.pw.evaluate(() => {
  const m = document.getElementById('door-msg');
  return { text: m.textContent, bad: m.classList.contains('bad'), hidden: m.classList.contains('hidden') };
});
const controlsDisabled = (p) => p.pw.evaluate(() =>
  ['door-submit', 'door-google', 'door-switch', 'door-forgot'].map((id) => document.getElementById(id).disabled));
const focused = (p) => p.pw.evaluate(() => document.activeElement?.id);

test('the form refuses blanks before invoking anything', async () => {
  const p = await openMain(h, { backend: svc.url });
  await p.pw.waitForTimeout(1500); // let the hands assemble for the picture
  await p.screenshot({ file: 'main/door.png' });
  await p.pw.fill('#door-email', '   ');
  await p.pw.fill('#door-password', 'secret');
  await p.pw.click('#door-submit');
  assert.deepEqual(await msg(p), { text: 'Enter your email address.', bad: true, hidden: false });
  assert.equal(await focused(p), 'door-email');

  await p.pw.fill('#door-email', 'ada@example.com');
  await p.pw.fill('#door-password', '');
  await p.pw.press('#door-email', 'Enter');
  assert.deepEqual(await msg(p), { text: 'Enter your password.', bad: true, hidden: false });
  assert.equal(await focused(p), 'door-password');

  await p.pw.click('#door-switch');
  assert.equal(await text(p, '#door-title'), 'Make an\naccount.');
  await p.pw.click('#door-submit');
  assert.equal((await msg(p)).text, 'Enter your password.');
  assert.deepEqual(p.shell.calls('sign_in').length + p.shell.calls('sign_up').length, 0);
});

test('reset mode: no password, the same panel for every address, text never markup', async () => {
  const p = await openMain(h, { backend: svc.url, shell: { reset_password: value(null) } });
  await p.pw.click('#door-forgot');
  assert.equal(await text(p, '#door-title'), 'Reset your\npassword.');
  assert.equal(await text(p, '#door-submit'), 'Send reset link');
  for (const sel of ['#door-password', '#door-google', '#door-or', '#door-forgot-row']) {
    assert.equal(await p.pw.isVisible(sel), false, `${sel} hidden in reset mode`);
  }
  const address = '<img src=x onerror="window.owned=1">@example.com';
  await p.pw.fill('#door-email', `  ${address} `);
  await p.pw.click('#door-submit');
  await p.pw.waitForSelector('#door-sent:not(.hidden)');
  assert.deepEqual(p.shell.calls('reset_password')[0].args, { email: address });
  assert.equal(await text(p, '#door-sent-title'), 'Check your email.');
  assert.equal(await text(p, '#door-sent-body'), `If ${address} has a Kavri account, a link to choose a new password is on its way.`);
  assert.equal(await text(p, '#door-sent-body b'), address);
  assert.equal(await p.pw.evaluate(() => window.owned ?? null), null);
  await p.pw.click('#door-back');
  assert.equal(await text(p, '#door-title'), 'Learn it on your\nown screen.');
  assert.equal(await p.pw.isVisible('#door-password'), true);
});

test('sign-up with confirmation shows the sent panel; without it signs straight in', async () => {
  const p = await openMain(h, { backend: svc.url, shell: {
    sign_up: value({ account: null, needs_confirmation: true }),
  } });
  await p.pw.click('#door-switch');
  await p.pw.fill('#door-email', 'new@example.com');
  await p.pw.fill('#door-password', 'pw pw ');
  await p.pw.click('#door-submit');
  await p.pw.waitForSelector('#door-sent:not(.hidden)');
  assert.deepEqual(p.shell.calls('sign_up')[0].args, { email: 'new@example.com', password: 'pw pw ' }, 'the password is never trimmed');
  assert.equal(await text(p, '#door-sent-body'), 'We sent a confirmation link to new@example.com. Open it, then come back and sign in.');
  assert.equal(await p.pw.evaluate(() => document.getElementById('door').classList.contains('gone')), false);

  const q = await openMain(h, { backend: svc.url, storage: DONE, shell: {
    sign_up: value({ account: { id: 'u-9', email: 'new@example.com' }, needs_confirmation: false }),
  } });
  await q.pw.click('#door-switch');
  await q.pw.fill('#door-email', 'new@example.com');
  await q.pw.fill('#door-password', 'pw');
  await q.pw.click('#door-submit');
  await doorGone(q);
  assert.equal(await q.pw.inputValue('#door-password'), '');
  assert.equal(await text(q, '#side-account-label'), 'new@example.com');
});

test('a failed sign-in shows the native sentence, keeps the password, enables the controls again', async () => {
  const p = await openMain(h, { backend: svc.url, shell: { sign_in: hold() } });
  await p.pw.fill('#door-email', ' ada@example.com ');
  await p.pw.fill('#door-password', 'wrong');
  await p.pw.click('#door-submit');
  const held = await p.shell.held('sign_in');
  assert.deepEqual(held.args, { email: 'ada@example.com', password: 'wrong' });
  assert.deepEqual(await msg(p), { text: 'Signing in…', bad: false, hidden: false });
  assert.deepEqual(await controlsDisabled(p), [true, true, true, true]);
  held.reject('That email and password do not match.');
  await p.pw.waitForFunction(() => !document.getElementById('door-submit').disabled, null, { timeout: 20000 });
  assert.deepEqual(await msg(p), { text: 'That email and password do not match.', bad: true, hidden: false });
  assert.deepEqual(await controlsDisabled(p), [false, false, false, false]);
  assert.equal(await p.pw.inputValue('#door-password'), 'wrong');
});

test('Google: the waiting line while the browser is out, then signed in', async () => {
  const p = await openMain(h, { backend: svc.url, storage: DONE, shell: { sign_in_with_google: hold() } });
  await p.pw.click('#door-google');
  const held = await p.shell.held('sign_in_with_google');
  assert.deepEqual(await msg(p), { text: 'Finish signing in with Google in your browser, then come back here.', bad: false, hidden: false });
  assert.deepEqual(await controlsDisabled(p), [true, true, true, true]);
  held.resolve(ACCOUNT);
  await doorGone(p);
  assert.deepEqual(await controlsDisabled(p), [false, false, false, false]);

  const q = await openMain(h, { backend: svc.url, shell: { sign_in_with_google: fail('Google sign-in timed out.') } });
  await q.pw.click('#door-google');
  await q.pw.waitForFunction(() => document.getElementById('door-msg').classList.contains('bad'), null, { timeout: 20000 });
  assert.equal((await msg(q)).text, 'Google sign-in timed out.');
});

test('signing out in another window brings the front door back in mode in', async () => {
  const p = await openMain(h, { backend: svc.url, storage: DONE, shell: { auth_state: value(ACCOUNT) } });
  await doorGone(p);
  await p.shell.emit('auth-changed', null);
  await doorBack(p);
  assert.equal(await text(p, '#door-title'), 'Learn it on your\nown screen.');
  assert.deepEqual(await msg(p), { text: '', bad: false, hidden: true });
  assert.equal(await text(p, '#user-text'), 'Not signed in.');
  assert.equal(await text(p, '#side-account-label'), 'Sign in');
  assert.equal(await p.pw.evaluate(() => document.documentElement.dataset.creator), 'no');
});

test('a 401 from the service signs out everywhere', async () => {
  const refusing = await h.standin(serviceRoutes({ 'GET /me': { status: 401, json: { detail: 'Your session has ended.' } } }));
  const p = await openMain(h, { backend: refusing.url, storage: DONE, shell: {
    auth_state: value(ACCOUNT),
    // the native side answers sign_out by telling every window; the page may ask before
    // openMain has returned, so the handler takes the page it is given
    sign_out: (args, call, page) => { setTimeout(() => page.shell.emit('auth-changed', null), 0); return value(null); },
  } });
  await p.shell.waitForCall('sign_out');
  await doorBack(p);
  assert.equal(await text(p, '#user-text'), 'Not signed in.');
  assert.equal(await p.pw.isVisible('#ln-today'), false);
});

test('a new account goes Home and reloads; the same account again only re-reads the allowance', async () => {
  const p = await openMain(h, { backend: svc.url, storage: DONE, shell: { auth_state: value(ACCOUNT) } });
  await doorGone(p);
  const meCount = () => svc.requests.filter((r) => r.path === '/me' && r.method === 'GET').length;
  await p.pw.waitForFunction(() => !document.getElementById('ln-today').classList.contains('hidden'), null, { timeout: 20000 });
  await p.pw.click('#side-account');
  assert.equal(await p.pw.isVisible('#v-account'), true);
  const before = meCount();
  const libraryBefore = svc.requests.filter((r) => r.path === '/library').length;
  await p.shell.emit('auth-changed', ACCOUNT);
  for (let i = 0; i < 200 && meCount() === before; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(meCount(), before + 1, 'the allowance is read again');
  assert.equal(await p.pw.isVisible('#v-account'), true, 'the same account stays where it was');
  assert.equal(svc.requests.filter((r) => r.path === '/library').length, libraryBefore, 'nothing reloads');

  await p.shell.emit('auth-changed', { id: 'u-2', email: '' });
  await p.pw.waitForSelector('#v-home:not(.hidden)');
  assert.equal(await p.pw.isVisible('#v-account'), false);
  assert.equal(await text(p, '#side-account-label'), 'Signed in');
});

// The main window draws directly: an animated filter or layout property repaints the whole stage at
// every frame, and an endless CSS animation makes a frame at every refresh of the display, so the
// door's ambience sets only opacity and transform, of a lit copy of the hands that shows them as
// the filter would, from a page timer on ticks shared by the breath and the glow: each frame has a
// large fixed cost, so both move in the same few frames.
const ambience = (p, ms) => p.pw.evaluate((ms) => new Promise((resolve) => {
  const door = document.getElementById('door');
  const lits = [...document.querySelectorAll('#door-hands canvas.lit')];
  const base = document.querySelector('#door-hands canvas:not(.lit)');
  const glowEl = document.getElementById('door-glow');
  const changed = new Set();
  const seen = { lit: new Set(), glow: new Set() };
  const times = { lit: [], glow: [] };
  const styles = (el) => new Map([...el.style].map((name) => [name, el.style.getPropertyValue(name)]));
  const last = new Map([glowEl, ...lits].map((el) => [el, styles(el)]));
  const watch = new MutationObserver((records) => {
    for (const r of records) {
      const now = styles(r.target);
      const before = last.get(r.target);
      for (const name of new Set([...now.keys(), ...before.keys()])) if (now.get(name) !== before.get(name)) changed.add(name);
      last.set(r.target, now);
      const part = r.target === glowEl ? 'glow' : 'lit';
      seen[part].add(r.target.style.opacity);
      times[part].push(performance.now());
    }
  });
  for (const el of [glowEl, ...lits]) watch.observe(el, { attributes: true, attributeFilter: ['style'] });
  // The lit copy against the picture put through the filter over the door's black, in the cells of
  // the picture that it fills.
  const worst = (() => {
    if (!lits.length || !base) return null;
    const want = document.createElement('canvas');
    want.width = base.width; want.height = base.height;
    const g = want.getContext('2d');
    g.fillStyle = '#000';
    g.fillRect(0, 0, want.width, want.height);
    g.filter = 'brightness(1.22) saturate(1.1)';
    g.drawImage(base, 0, 0);
    const d = base.width / base.clientWidth;
    let worst = 0, cells = 0;
    for (const lit of lits) {
      const [x, y] = [(parseFloat(lit.style.left) || 0) * d, (parseFloat(lit.style.top) || 0) * d];
      const a = g.getImageData(x, y, lit.width, lit.height).data;
      const b = lit.getContext('2d').getImageData(0, 0, lit.width, lit.height).data;
      for (let i = 0; i < a.length; i += 4 * 7) {
        if (b[i + 3] === 0) continue;
        cells++;
        for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(a[i + c] - b[i + c]));
      }
    }
    return { worst, cells, litArea: lits.reduce((n, l) => n + l.width * l.height, 0), stageArea: base.width * base.height };
  })();
  setTimeout(() => {
    watch.disconnect();
    const glow = getComputedStyle(glowEl);
    resolve({
      animations: document.getAnimations().filter((a) => door.contains(a.effect?.target)).length,
      properties: [...changed].sort(),
      steps: { lit: seen.lit.size, glow: seen.glow.size },
      times,
      litOpacity: [...new Set(lits.map((c) => getComputedStyle(c).opacity))],
      glow: [glow.opacity, glow.transform],
      worst,
    });
  }, ms);
}), ms);

test('the door breathes and glows in steps of opacity and transform only, and stands still with reduced motion', async () => {
  const door = async (opts, ms) => {
    const p = await openMain(h, { backend: svc.url, ...opts });
    await p.pw.waitForFunction(() => document.querySelector('#door-hands canvas'), null, { timeout: 20000 });
    await p.pw.waitForTimeout(2500); // the picture assembles
    return ambience(p, ms);
  };
  // Over 5 s the breath (9 s) and the glow (4.8 s) each take many levels, on the same ticks, and
  // never two frames closer than a tick: changes that come together are one frame.
  const moving = await door({}, 5000);
  assert.equal(moving.animations, 0, 'no CSS animation in the door');
  assert.deepEqual(moving.properties, ['opacity', 'transform']);
  assert.ok(moving.steps.lit >= 4 && moving.steps.glow >= 5, `both swell in levels (${JSON.stringify(moving.steps)})`);
  const frames = [...moving.times.lit, ...moving.times.glow].sort((a, b) => a - b)
    .reduce((ticks, t) => (ticks.length && t - ticks.at(-1) < 30 ? ticks : [...ticks, t]), []);
  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  assert.ok(Math.min(...gaps) > 300, `the ambience's frames are a tick apart (gaps ${gaps.map(Math.round)})`);
  const alone = moving.times.lit.filter((t) => !moving.times.glow.some((u) => Math.abs(u - t) < 30));
  assert.deepEqual(alone, [], 'the breath moves only in the glow\'s frames');
  assert.ok(moving.worst, 'the hands have a lit copy');
  assert.ok(moving.worst.cells > 100, `the picture has blocks (${moving.worst.cells})`);
  assert.ok(moving.worst.worst <= 3, `the lit copy is the filtered picture (worst channel off by ${moving.worst.worst})`);
  assert.ok(moving.worst.litArea < moving.worst.stageArea * 0.6, 'the lit copy covers only the hands, not the whole stage');

  const still = await door({ reducedMotion: 'reduce' }, 2000);
  assert.deepEqual([still.animations, still.properties], [0, []]);
  assert.deepEqual([still.litOpacity, still.glow], [['0'], ['0.5', 'none']]);
});

// The engine blinks a focused field's caret for as long as it has the focus, a frame of the window
// at each blink; the desktop's own fields stop after 10 s without typing, and so does the door.
test('the caret rests after 10 s without typing; the field keeps the focus and the first key types', async () => {
  const p = await openMain(h, { backend: svc.url });
  const field = () => p.pw.evaluate(() => ({ id: document.activeElement?.id, readOnly: document.activeElement?.readOnly }));
  await p.pw.waitForFunction(() => document.activeElement?.id === 'door-email', null, { timeout: 20000 });
  assert.deepEqual(await field(), { id: 'door-email', readOnly: false });
  await p.pw.waitForFunction(() => document.activeElement.readOnly, null, { timeout: 15000, polling: 200 });
  assert.equal((await field()).id, 'door-email', 'resting, the field keeps the focus');
  await p.pw.keyboard.type('ada@example.com');
  assert.equal(await p.pw.inputValue('#door-email'), 'ada@example.com', 'the first key types');
  assert.deepEqual(await field(), { id: 'door-email', readOnly: false });
  await p.pw.keyboard.press('Tab');
  assert.deepEqual(await field(), { id: 'door-password', readOnly: false });
});
