// Home, Account and the sidebar: allowance, creator right, version and updates, health, platform parts.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail, hold } from './harness/index.mjs';
import { openMain, serviceRoutes, ACCOUNT } from './harness/main-page.mjs';

const h = await startHarness();
after(() => h.stop());
const T = { timeout: 60000 };
const DONE = { 'kavri.onboarded.v1': 'done' };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const line = (p, id) => p.pw.evaluate((id) => {
  const dot = document.querySelector(`#${id}-dot`);
  return { text: document.getElementById(`${id}-text`).textContent,
    dot: dot.classList.contains('ok') ? 'ok' : dot.classList.contains('warn') ? 'warn' : 'plain' };
}, id);
const creator = (p) => p.pw.evaluate(() => document.documentElement.dataset.creator ?? null);

async function signedIn(svc, extra = {}) {
  const p = await openMain(h, { backend: svc.url, storage: DONE, ...extra,
    shell: { auth_state: value(ACCOUNT), ...(extra.shell ?? {}) } });
  await p.pw.waitForFunction(() => document.getElementById('door').classList.contains('gone'), null, T);
  return p;
}

test('the allowance texts and the creator right from GET /me', async () => {
  const svc = await h.standin(serviceRoutes());
  const p = await signedIn(svc);
  const rows = [
    [{ can_create: false, allowance: { unlimited: true, used: 1, limit: 0, remaining: 0 } }, 'ok', 'Unlimited. 1 message today.', 'no'],
    [{ can_create: true, allowance: { unlimited: true, used: 0, limit: 0, remaining: 0 } }, 'ok', 'Unlimited. 0 messages today.', 'yes'],
    [{ can_create: false, allowance: { unlimited: false, used: 20, limit: 20, remaining: 0 } }, 'warn', '20 of 20 messages used. Resets at midnight UTC.', 'no'],
    [{ allowance: { unlimited: false, used: 3, limit: 20, remaining: 17 } }, 'ok', '3 of 20 messages used. Resets at midnight UTC.', 'no'],
  ];
  for (const [me, dot, text, made] of rows) {
    svc.route('GET /me', { json: me });
    await p.shell.emit('auth-changed', ACCOUNT);
    await p.pw.waitForFunction((t) => document.getElementById('today-text').textContent === t, text, T);
    assert.deepEqual(await line(p, 'today'), { text, dot }, text);
    assert.equal(await creator(p), made);
  }
  svc.route('GET /me', { json: { can_create: true, allowance: { unlimited: true, used: 2 } } });
  await p.shell.emit('auth-changed', ACCOUNT);
  await p.pw.waitForFunction(() => document.documentElement.dataset.creator === 'yes', null, T);
  svc.route('GET /me', { status: 503, json: { detail: 'The service is busy. Try again in a minute.' } });
  await p.shell.emit('auth-changed', ACCOUNT);
  await p.pw.waitForFunction(() => document.getElementById('today-text').textContent.startsWith('The service is busy'), null, T);
  assert.equal((await line(p, 'today')).dot, 'warn');
  assert.equal(await creator(p), 'yes', 'a failure leaves the creator right as it was');
});

test('a learner never reaches the Studio; a creator does until the right goes', async () => {
  const svc = await h.standin(serviceRoutes());
  const p = await signedIn(svc);
  await p.pw.waitForFunction(() => document.documentElement.dataset.creator === 'no', null, T);
  for (const sel of ['.nav-item[data-view="record"]', '#home-record', '#tile-make']) {
    assert.equal(await p.pw.isVisible(sel), false, sel);
  }
  svc.route('GET /me', { json: { can_create: true, allowance: { unlimited: true, used: 0 } } });
  await p.shell.emit('auth-changed', ACCOUNT);
  await p.pw.waitForSelector('.nav-item[data-view="record"]', { state: 'visible', ...T });
  await p.pw.click('.nav-item[data-view="record"]');
  assert.equal(await p.pw.isVisible('#v-record'), true);
  svc.route('GET /me', { json: { can_create: false, allowance: { unlimited: true, used: 0 } } });
  await p.shell.emit('auth-changed', ACCOUNT);
  await p.pw.waitForSelector('#v-home:not(.hidden)', T);
  assert.equal(await p.pw.isVisible('#v-record'), false);
  await p.pw.click('#tile-follow');
  assert.equal(await p.pw.isVisible('#v-library'), true);
  assert.equal(await p.pw.getAttribute('.nav-item[data-view="library"]', 'aria-current'), 'page');
});

test('Home opens the bar; the version line, update checks and the offer', async () => {
  const svc = await h.standin(serviceRoutes());
  const p = await signedIn(svc, { shell: { check_for_update: value({ current: '1.4.17', available: null }) } });
  await p.pw.click('#home-open');
  assert.deepEqual((await p.shell.waitForCall('open_spotlight')).args, {});
  assert.equal(await p.pw.locator('#home-open kbd').textContent(), 'Alt+N');
  await p.pw.click('#side-account');
  await p.pw.waitForFunction(() => document.getElementById('version-text').textContent === 'Kavri 0.0.0-test', null, T);
  await p.pw.click('#version-check');
  await p.pw.waitForFunction(() => document.getElementById('version-text').textContent.includes('latest'), null, T);
  assert.deepEqual(await line(p, 'version'), { text: 'Kavri 1.4.17. This is the latest version.', dot: 'plain' });
  assert.equal(await p.pw.isVisible('#update-bar'), false);
  assert.equal(await p.pw.isVisible('#version-install'), false);

  p.shell.answer('check_for_update', fail('Could not check for updates right now. Kavri will try again next launch.'));
  await p.pw.click('#version-check');
  await p.pw.waitForFunction(() => document.getElementById('version-text').textContent.startsWith('Could not'), null, T);
  assert.equal((await line(p, 'version')).dot, 'warn');
  assert.equal(await p.pw.isEnabled('#version-check'), true);

  await p.shell.emit('update-available', { current: '1.4.17', available: '1.5.0' });
  await p.pw.waitForSelector('#update-bar:not(.hidden)', T);
  assert.deepEqual(await line(p, 'version'), { text: 'Kavri 1.5.0 is ready. You have 1.4.17.', dot: 'ok' });
  assert.equal(await p.pw.locator('#update-bar-text').textContent(), 'Kavri 1.5.0 is ready. Restart to get it.');
  assert.equal(await p.pw.evaluate(() => document.getElementById('nav-account-dot').classList.contains('ok')), true);
  await p.screenshot({ file: 'main/account.png' });

  await p.shell.emit('update-available', { current: '1.4.17', available: null });
  await p.pw.waitForSelector('#update-bar.hidden', { state: 'attached', ...T });
  assert.equal(await p.pw.evaluate(() => document.getElementById('nav-account-dot').classList.contains('ok')), false);
});

test('an offer the shell kept reaches the page as it listens, and the version that follows does not hide it', async () => {
  const svc = await h.standin(serviceRoutes());
  const p = await signedIn(svc, { kept: { 'update-available': { current: '1.4.17', available: '1.5.0' } } });
  await p.pw.waitForSelector('#update-bar:not(.hidden)', T);
  assert.equal(await p.pw.locator('#update-bar-text').textContent(), 'Kavri 1.5.0 is ready. Restart to get it.');
  await p.pw.click('#side-account');
  await sleep(300);
  assert.deepEqual(await line(p, 'version'), { text: 'Kavri 1.5.0 is ready. You have 1.4.17.', dot: 'ok' });
});

test('the notice of pages loaded again after a pause shows above the view until OK, and a null one shows nothing', async () => {
  const svc = await h.standin(serviceRoutes());
  const message = 'Kavri\'s window stopped working several times in a row, so Kavri waited a moment and opened it again.';
  const p = await signedIn(svc, { kept: { 'pages-restarted': { message } } });
  await p.pw.waitForSelector('#restart-bar:not(.hidden)', T);
  assert.equal(await p.pw.locator('#restart-bar-text').textContent(), message);
  assert.equal(await p.pw.getAttribute('#restart-bar', 'role'), 'alert');
  await p.screenshot({ file: 'main/restart-notice.png' });
  await p.pw.click('#restart-bar-ok');
  await p.pw.waitForSelector('#restart-bar.hidden', { state: 'attached', ...T });

  const calm = await signedIn(svc, { kept: { 'pages-restarted': null } });
  await sleep(300);
  assert.equal(await calm.pw.isVisible('#restart-bar'), false);
});

test('the notice comes above every layer, the front door and a first run\'s welcome, with the focus on its OK', async () => {
  const svc = await h.standin(serviceRoutes());
  const message = 'Kavri\'s window stopped working several times in a row, so Kavri waited a moment and opened it again.';
  const cases = [
    { layer: 'onb', shell: { auth_state: value(ACCOUNT) }, back: 'Continue' },
    { layer: 'door', shell: {}, back: 'door-email' },
  ];
  for (const c of cases) {
    const p = await openMain(h, { backend: svc.url, shell: c.shell, reducedMotion: 'reduce', kept: { 'pages-restarted': { message } } });
    await p.pw.waitForFunction((id) => !document.getElementById(id).classList.contains('gone')
      && (id === 'door' || document.getElementById('door').classList.contains('gone')), c.layer, T);
    await sleep(400);
    const seen = await p.pw.evaluate(() => {
      const box = document.getElementById('restart-bar').getBoundingClientRect();
      const hit = (x, y) => document.getElementById('restart-bar').contains(document.elementFromPoint(x, y));
      return { shown: box.width > 0, onTop: hit(box.left + box.width / 2, box.top + box.height / 2) && hit(box.right - 20, box.top + box.height / 2),
        focus: document.activeElement?.id };
    });
    assert.deepEqual(seen, { shown: true, onTop: true, focus: 'restart-bar-ok' }, c.layer);
    await p.screenshot({ file: `main/restart-notice-${c.layer}.png` });
    await p.pw.keyboard.press('Enter');
    await p.pw.waitForSelector('#restart-bar.hidden', { state: 'attached', ...T });
    const after = await p.pw.evaluate(() => { const el = document.activeElement; return el.id || el.textContent.trim(); });
    assert.equal(after, c.back, `${c.layer}: the keyboard goes back to the layer on show`);
    await p.close();
  }
});

test('installing: download progress in both places, a failure gives the buttons back', async () => {
  const svc = await h.standin(serviceRoutes());
  const p = await signedIn(svc, { shell: { install_update: hold() } });
  await p.shell.emit('update-available', { current: '1.4.17', available: '1.5.0' });
  await p.pw.waitForSelector('#update-bar:not(.hidden)', T);
  await p.pw.click('#update-bar-install');
  const held = await p.shell.held('install_update');
  const texts = () => p.pw.evaluate(() => [document.getElementById('version-text').textContent, document.getElementById('update-bar-text').textContent]);
  const enabled = () => p.pw.evaluate(() => ['version-install', 'update-bar-install', 'version-check'].map((id) => !document.getElementById(id).disabled));
  assert.deepEqual(await texts(), ['Downloading…', 'Downloading…']);
  assert.deepEqual(await enabled(), [false, false, false]);
  const rows = [
    [{ downloaded: 1048576, total: 5242880 }, 'Downloading… 1.0 of 5.0 MB'],
    [{ downloaded: 1572864, total: null }, 'Downloading… 1.5 MB'],
    [{ downloaded: 1048576, total: 0 }, 'Downloading… 1.0 MB'],
    [{ downloaded: 0 }, 'Downloading… 0.0 MB'],
  ];
  for (const [progress, want] of rows) {
    await p.shell.emit('update-progress', progress);
    assert.deepEqual(await texts(), [want, want], JSON.stringify(progress));
  }
  const sorry = 'The update could not be installed. Kavri is unchanged; try again later.';
  held.reject(sorry);
  await p.pw.waitForFunction(() => !document.getElementById('version-check').disabled, null, T);
  assert.deepEqual(await texts(), [sorry, sorry]);
  assert.deepEqual(await enabled(), [true, true, true]);
  assert.equal((await line(p, 'version')).dot, 'warn');
});

test('the connection line, and signing out from Account', async () => {
  const svc = await h.standin(serviceRoutes());
  let page;
  const p = await signedIn(svc, { shell: {
    service_health: fail('Cannot reach the Kavri service.'),
    sign_out: () => { setTimeout(() => page.shell.emit('auth-changed', null), 0); return value(null); },
  } });
  page = p;
  await p.pw.click('#side-account');
  await p.pw.waitForSelector('#ln-conn:not(.hidden)', T);
  assert.equal(await p.pw.locator('#conn-text').textContent(), 'Kavri cannot reach its service right now. Check your connection and try again.');
  assert.deepEqual(await line(p, 'user'), { text: ACCOUNT.email, dot: 'ok' });
  p.shell.answer('service_health', value(null));
  await p.pw.click('.nav-item[data-view="home"]');
  await p.pw.click('.nav-item[data-view="account"]');
  await p.pw.waitForSelector('#ln-conn.hidden', { state: 'attached', ...T });
  await p.pw.click('#sign-out');
  await p.pw.waitForFunction(() => !document.getElementById('door').classList.contains('gone'), null, T);
  assert.equal(await p.pw.isVisible('#ln-signout'), false);

  const outside = await openMain(h, { backend: svc.url, shell: false });
  await outside.pw.waitForFunction(() => document.getElementById('conn-text').textContent !== '', null, T);
  assert.equal(await outside.pw.locator('#conn-text').textContent(), 'This page is open outside the Kavri app.');
});

test('Linux shows no permission parts and reads permissions only while they are on screen', async () => {
  const svc = await h.standin(serviceRoutes());
  const p = await signedIn(svc, { shell: { permissions_state: value({ screen: 'denied', accessibility: 'denied', microphone: 'denied' }) } });
  assert.equal(await p.pw.evaluate(() => document.documentElement.dataset.os), 'linux');
  assert.equal(await p.pw.evaluate(() => document.documentElement.dataset.platform), 'other');
  await p.pw.waitForSelector('#v-home:not(.hidden)', T);
  await p.screenshot({ file: 'main/home.png' });
  assert.equal(await p.pw.isVisible('#home-warning'), false);
  await p.pw.click('#side-account');
  assert.equal(await p.pw.locator('.perm-row:visible').count(), 0);
  assert.equal(await p.pw.isVisible('text=Permissions'), false);
  assert.equal(await p.pw.locator('#v-account .lede').first().innerText(), 'Who is signed in, what is left today, and which version you have.');
  const count = () => p.shell.calls('permissions_state').length;
  let before = count();
  await sleep(3500);
  assert.ok(count() > before, 'polled while Account is open');
  await p.pw.click('.nav-item[data-view="home"]');
  await sleep(200);
  before = count();
  await sleep(3500);
  assert.equal(count(), before, 'no reading while neither Account nor onboarding shows');
});

test('macOS permission rows: the paint rules, asking, and the way to the settings', async () => {
  const svc = await h.standin(serviceRoutes());
  const p = await signedIn(svc, { os: 'mac', shell: {
    permissions_state: value({ screen: 'denied', accessibility: 'undetermined', microphone: 'denied' }),
    request_permission: value(null),
  } });
  await p.pw.click('#side-account');
  const row = (kind) => p.pw.evaluate((kind) => {
    const r = document.querySelector(`#perm-account .perm-row[data-kind="${kind}"]`);
    const dot = r.querySelector('.dot');
    return { state: r.querySelector('.value').textContent, buttons: [...r.querySelectorAll('.btns button')].map((b) => b.textContent),
      dot: dot.classList.contains('ok') ? 'ok' : dot.classList.contains('warn') ? 'warn' : 'plain' };
  }, kind);
  await p.pw.waitForFunction(() => document.querySelector('#perm-account .perm-row .value').textContent !== 'checking…', null, T);
  assert.deepEqual(await row('screen'), { state: 'Not allowed yet.', buttons: ['Allow', 'Open Settings'], dot: 'warn' });
  assert.deepEqual(await row('accessibility'), { state: 'Not asked yet.', buttons: ['Allow'], dot: 'plain' });
  assert.deepEqual(await row('microphone'), { state: 'Not allowed. Turn it on in System Settings.', buttons: ['Open Settings'], dot: 'plain' });
  assert.equal(await p.pw.isVisible('#v-account >> text=Permissions'), true);

  // asking again for a spent prompt sends the person to the settings 1.2 s later
  await p.pw.click('#perm-account .perm-row[data-kind="screen"] button:has-text("Allow")');
  assert.deepEqual((await p.shell.waitForCall('request_permission')).args, { kind: 'screen' });
  assert.deepEqual((await p.shell.waitForCall('open_permission_settings')).args, { kind: 'screen' });
  await p.pw.waitForFunction(() => document.querySelector('#perm-account .perm-row[data-kind="screen"] .value').textContent.startsWith('Turn'), null, T);
  assert.deepEqual(await row('screen'), { state: 'Turn Kavri on in the list, then come back.',
    buttons: ['Allow', 'Open Settings', 'Restart Kavri'], dot: 'warn' });
  await p.pw.click('#perm-account .perm-row[data-kind="screen"] button:has-text("Restart Kavri")');
  await p.shell.waitForCall('restart_app');

  p.shell.answer('permissions_state', value({ screen: 'granted', accessibility: 'granted', microphone: 'granted' }));
  await p.pw.waitForFunction(() => document.querySelector('#perm-account .perm-row[data-kind="screen"] .value').textContent === 'Allowed.', null, T);
  assert.deepEqual(await row('screen'), { state: 'Allowed.', buttons: [], dot: 'ok' });
  await p.pw.click('.nav-item[data-view="home"]');
  assert.equal(await p.pw.isVisible('#home-warning'), false);
});
