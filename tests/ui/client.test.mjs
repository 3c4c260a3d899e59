// The pages' client in the browser: api's failures and their sentences, bearer, invoke, auth.js.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness, value, fail } from './harness/index.mjs';
import { openPage, FIXTURES } from './harness/main-page.mjs';

const h = await startHarness({ mounts: { '/fixtures/': FIXTURES } });
const servers = [];
after(async () => {
  for (const s of servers) { s.closeAllConnections?.(); await new Promise((r) => s.close(r)); }
  await h.stop();
});

// A loopback server that answers headers and then never finishes the body.
async function stallingServer() {
  const s = http.createServer((req, res) => {
    const cors = { 'access-control-allow-origin': req.headers.origin ?? '*',
      'access-control-allow-headers': 'authorization, content-type' };
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    res.writeHead(200, { ...cors, 'content-type': 'application/json' });
    res.write('{"partial":');
  });
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  servers.push(s);
  return `http://127.0.0.1:${s.address().port}`;
}

// A port that nothing listens on.
async function deadUrl() {
  const s = http.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const port = s.address().port;
  await new Promise((r) => s.close(r));
  return `http://127.0.0.1:${port}`;
}

// Runs api(path, opts) in the page; gives {value} or {message, status, trouble}.
const callApi = (p, path, opts) => p.pw.evaluate(async ([path, opts]) => {
  const c = await import('/client.js');
  try { return { value: await c.api(path, opts) }; } catch (e) {
    return { message: e.message, status: e.status, trouble: e instanceof c.Trouble };
  }
}, [path, opts]);

test('api: answers and refusals become values and sentences', async () => {
  const svc = await h.standin({
    'GET /ok': { json: { a: 1 } },
    'DELETE /gone': { status: 204 },
    'GET /html': { text: '<html>oops</html>' },
    'GET /refused': { status: 403, json: { detail: 'You may not see this course.' } },
    'GET /library': { status: 500, json: { detail: 42 } },
    'GET /blank': { status: 429, json: { detail: '' } },
    'GET /plain500': { status: 502, text: 'Bad gateway' },
    'POST /courses/x/publish': (req) => ({ json: { got: req.json, type: req.headers['content-type'] } }),
  });
  const p = await openPage(h, '/fixtures/blank.html', { backend: svc.url });
  const rows = [
    ['/ok', {}, { value: { a: 1 } }],
    ['/gone', { method: 'DELETE' }, { value: null }],
    ['/html', {}, { message: 'The service answered 200 but not with JSON.', status: 200, trouble: true }],
    ['/refused', {}, { message: 'You may not see this course.', status: 403, trouble: true }],
    ['/library?show=mine&limit=100', {}, { message: 'The service answered 500 for /library.', status: 500, trouble: true }],
    ['/blank', {}, { message: 'The service answered 429 for /blank.', status: 429, trouble: true }],
    ['/plain500', {}, { message: 'The service answered 502 for /plain500.', status: 502, trouble: true }],
    ['/courses/x/publish', { method: 'POST', body: { on: true } }, { value: { got: { on: true }, type: 'application/json' } }],
  ];
  for (const [path, opts, want] of rows) assert.deepEqual(await callApi(p, path, opts), want, path);
  const sent = svc.requests.filter((r) => r.method !== 'OPTIONS');
  assert.ok(sent.every((r) => r.headers.authorization === 'Bearer token-1'), 'every request carries the bearer token');
  assert.equal(sent.find((r) => r.path === '/ok').headers['content-type'], undefined, 'no body, no content type');
  assert.equal(p.shell.calls('sign_out').length, 0);
});

test('api: a 401 signs out everywhere and still gives the service sentence', async () => {
  const svc = await h.standin({ 'GET /me': { status: 401, json: { detail: 'Your session has ended.' } } });
  const p = await openPage(h, '/fixtures/blank.html', { backend: svc.url });
  assert.deepEqual(await callApi(p, '/me'), { message: 'Your session has ended.', status: 401, trouble: true });
  await p.shell.waitForCall('sign_out');
});

test('api: nothing is sent without a token', async () => {
  const svc = await h.standin({ 'GET /me': { json: {} } });
  const inside = await openPage(h, '/fixtures/blank.html', { backend: svc.url, shell: { access_token: fail('Sign in to use Kavri.') } });
  assert.deepEqual(await callApi(inside, '/me'), { message: 'Sign in to use Kavri.', status: 401, trouble: true });
  const outside = await openPage(h, '/fixtures/blank.html', { backend: svc.url, shell: false });
  assert.deepEqual(await callApi(outside, '/me'), { message: 'Sign in inside the Kavri app to use this.', status: 401, trouble: true });
  assert.equal(svc.requests.length, 0);
});

test('api: no answer in time, a stalled body and an unreachable service', async () => {
  const slow = await h.standin({ 'GET /slow': { json: {}, delayMs: 1500 } });
  const host = (u) => u.replace('http://', '');
  let p = await openPage(h, '/fixtures/blank.html', { backend: slow.url });
  assert.deepEqual(await callApi(p, '/slow', { timeout: 200 }),
    { message: `The Kavri service did not answer in time (${host(slow.url)}).`, status: 0, trouble: true });
  assert.equal(p.shell.calls('service_health').length, 0, 'a time-out is not a reachability question');

  const stall = await stallingServer();
  p = await openPage(h, '/fixtures/blank.html', { backend: stall });
  assert.deepEqual(await callApi(p, '/me', { timeout: 300 }),
    { message: `The Kavri service did not answer in time (${host(stall)}).`, status: 0, trouble: true });

  const dead = await deadUrl();
  p = await openPage(h, '/fixtures/blank.html', { backend: dead, shell: { service_health: value(null) } });
  assert.deepEqual(await callApi(p, '/me'), { status: 0, trouble: true,
    message: 'The Kavri service is running, but this window is not allowed to call it. The service has to permit the app\u2019s origin.' });
  p = await openPage(h, '/fixtures/blank.html', { backend: dead, shell: { service_health: fail('Cannot reach the Kavri service.') } });
  assert.deepEqual(await callApi(p, '/me'), { message: `Cannot reach the Kavri service on ${host(dead)}.`, status: 0, trouble: true });
});

test('the base address: trailing slashes trimmed, loopback fallback when unset or empty', async () => {
  const svc = await h.standin({ 'GET /me': { json: { ok: true } } });
  const base = (p) => p.pw.evaluate(async () => (await import('/client.js')).BASE);
  let p = await openPage(h, '/fixtures/blank.html', { backend: `${svc.url}///` });
  assert.equal(await base(p), svc.url);
  assert.deepEqual(await callApi(p, '/me'), { value: { ok: true } });
  assert.equal(svc.requests.at(-1).path, '/me');
  for (const backend of [undefined, '']) {
    p = await openPage(h, '/fixtures/blank.html', { backend });
    assert.equal(await base(p), 'http://127.0.0.1:8765');
  }
  // env.js is written by the build from its service address setting (cmake/settings.cmake).
  const envJs = path.resolve(fileURLToPath(import.meta.url), '../../..', process.env.KAVRI_BUILD_DIR ?? 'build',
    'settings/kavri_settings/pages/env.js');
  const built = (await readFile(envJs, 'utf8')).match(/^window\.__KAVRI_BACKEND__ = "([^"]+)";\n$/)?.[1];
  assert.ok(built, `${envJs} sets the address`);
  p = await openPage(h, 'main.html', { files: { 'env.js': envJs } });
  assert.equal(await base(p), built, 'main.html takes the address from env.js');
});

test('invoke outside the app, and the sign-in module over the commands', async () => {
  let p = await openPage(h, '/fixtures/blank.html', { shell: false });
  assert.deepEqual(await p.pw.evaluate(async () => {
    const c = await import('/client.js');
    const a = await import('/auth.js');
    const r = await c.invoke('auth_state').then(() => 'resolved', (e) => e.message);
    return [c.inApp(), r, await a.currentUser()];
  }), [false, 'Not running inside Kavri.', null]);

  p = await openPage(h, '/fixtures/blank.html', { shell: {
    auth_state: fail('broken'),
    sign_in: fail({ message: 'That email and password do not match.' }),
    sign_up: value({ account: null, needs_confirmation: true }),
    reset_password: value(null),
    sign_out: fail('already out'),
  } });
  const got = await p.pw.evaluate(async () => {
    const a = await import('/auth.js');
    const seen = [];
    await a.onChange((acc) => seen.push(acc));
    window.__kavriStandin.emit('auth-changed', { id: 'u', email: 'e' });
    window.__kavriStandin.emit('auth-changed', undefined);
    return {
      current: await a.currentUser(),
      signIn: await a.signIn('a@b.c', 'pw').then(() => 'resolved', (e) => e instanceof Error && e.message),
      signUp: await a.signUp('a@b.c', 'pw'),
      reset: await a.resetPassword('a@b.c'),
      signOut: await a.signOut(),
      seen,
    };
  });
  assert.deepEqual(got, { current: null, signIn: 'That email and password do not match.',
    signUp: { user: null, needsConfirmation: true }, reset: null, signOut: undefined,
    seen: [{ id: 'u', email: 'e' }, null] });
  assert.deepEqual(p.shell.calls('sign_in')[0].args, { email: 'a@b.c', password: 'pw' });
  assert.deepEqual(p.shell.calls('reset_password')[0].args, { email: 'a@b.c' });
});
