import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness, value, fail, hold, later, near } from './index.mjs';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');
const h = await startHarness({ mounts: { '/fixtures/': fixtures } });
after(() => h.stop());

test('invoke is recorded in order and answered from the script', async () => {
  const p = await h.open('/fixtures/probe.html', {
    shell: { add: (args) => value(args.a + args.b), bad: fail('That went wrong.'), slow: later(50, value('late')) },
  });
  const out = await p.pw.evaluate(async () => {
    const s = window.__KAVRI_SHELL__;
    const r = [await s.invoke('add', { a: 2, b: 3 })];
    try { await s.invoke('bad', {}); } catch (e) { r.push(typeof e, e); }
    r.push(await s.invoke('slow'), await s.invoke('other', { x: 1 }), await s.version());
    r.push(s.assetUrl('/tmp/a b.webm'));
    return r;
  });
  assert.deepEqual(out.slice(0, 6), [5, 'string', 'That went wrong.', 'late', null, '0.0.0-test']);
  assert.match(out[6], /\/__asset__\/%2Ftmp%2Fa%20b\.webm$/);
  assert.deepEqual(p.shell.names(), ['add', 'bad', 'slow', 'other']);
  assert.deepEqual(p.shell.calls('other')[0].args, { x: 1 });
  assert.equal(p.shell.calls('slow')[0].args, null);
  await p.close();
});

test('held answers wait for the test; one-shot answers come before the standing one', async () => {
  const p = await h.open('/fixtures/probe.html', { shell: { ask: hold(), n: value('standing') } });
  p.shell.answerOnce('n', value('first'), fail('second'));
  await p.pw.evaluate(() => {
    const s = window.__KAVRI_SHELL__;
    window.got = [];
    s.invoke('ask', { q: 1 }).then((v) => window.got.push(['ask', v]), (e) => window.got.push(['ask!', e]));
  });
  const held = await p.shell.held('ask');
  assert.deepEqual(held.args, { q: 1 });
  assert.deepEqual(await p.pw.evaluate(() => window.got), []);
  held.reject('Held and refused.');
  await p.pw.waitForFunction(() => window.got.length === 1);
  assert.deepEqual(await p.pw.evaluate(() => window.got), [['ask!', 'Held and refused.']]);
  const ns = await p.pw.evaluate(async () => {
    const s = window.__KAVRI_SHELL__, r = [];
    for (let i = 0; i < 3; i++) r.push(await s.invoke('n').catch((e) => `!${e}`));
    return r;
  });
  assert.deepEqual(ns, ['first', '!second', 'standing']);
  await p.close();
});

test('events reach the page listeners; unlisten removes them', async () => {
  const p = await h.open('/fixtures/probe.html');
  await p.shell.waitForListener('ping');
  assert.equal(await p.shell.emit('ping', { n: 1 }), 1);
  assert.deepEqual(await p.pw.evaluate(() => window.probe.events), [{ event: 'ping', id: 0, payload: { n: 1 } }]);
  await p.pw.evaluate(async () => { (await window.__KAVRI_SHELL__.listen('x', () => {}))(); });
  assert.equal(await p.shell.listeners('x'), 0);
  await p.close();
});

test('no shell when asked; backend global and a CORS stand-in service', async () => {
  const svc = await h.standin({ 'POST /thing': (req) => ({ status: 201, json: { got: req.json } }) });
  const p = await h.open('/fixtures/probe.html', { shell: false, backend: svc.url });
  const out = await p.pw.evaluate(async () => {
    const r = await fetch(`${window.__KAVRI_BACKEND__}/thing`, {
      method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer t' }, body: '{"a":1}' });
    return [typeof window.__KAVRI_SHELL__, r.status, await r.json()];
  });
  assert.deepEqual(out, ['undefined', 201, { got: { a: 1 } }]);
  assert.deepEqual(svc.requests.map((r) => r.method), ['OPTIONS', 'POST']);
  assert.equal(svc.requests[1].headers.authorization, 'Bearer t');
  await p.close();
});

test('static server: module content type and no escape from the folder', async () => {
  const js = await fetch(h.url('/fixtures/probe.js'));
  assert.match(js.headers.get('content-type'), /^text\/javascript/);
  const html = await fetch(h.url('/fixtures/probe.html'));
  assert.match(html.headers.get('content-type'), /^text\/html/);
  assert.equal((await fetch(`${h.origin}/fixtures/..%2F..%2Fpackage.json`)).status, 404);
  assert.equal((await fetch(`${h.origin}/missing.png`)).status, 404);
});

for (const dpr of [1, 2]) {
  test(`pixels at device pixel ratio ${dpr}`, async () => {
    const p = await h.open('/fixtures/probe.html', { dpr, width: 100, height: 80 });
    assert.equal(await p.pw.evaluate(() => devicePixelRatio), dpr);
    const px = await p.pixels();
    assert.equal(px.width, 100 * dpr);
    assert.deepEqual(px.bounds(near([255, 0, 0], 8)), { x: 10 * dpr, y: 20 * dpr, w: 30 * dpr, h: 40 * dpr });
    await p.close();
  });
}
