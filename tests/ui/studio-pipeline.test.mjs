// The build pipeline in the browser: the storage upload, the service's three requests (and the one
// of an older service), retries that skip finished stages, stops, and the failure sentences.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value } from './harness/index.mjs';

const h = await startHarness({ mounts: { '/tests-ui/': new URL('.', import.meta.url).pathname } });
after(() => h.stop());

const b64url = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
const jwt = (claims) => `${b64url({ alg: 'none' })}.${b64url(claims)}.sig`;
const TOKEN = jwt({ sub: 'user-7', role: 'authenticated' });
const COURSE = { course: { id: 'c1', title: 'Made' }, doc: { title: 'Made', steps: [{ id: 's1', title: 'T', do: 'D' }] } };

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

// A stand-in that is both the Kavri service and the storage project; routes override the defaults.
async function open(routes = {}, { token = TOKEN, init } = {}) {
  const svc = await h.standin({});
  const defaults = {
    'GET /auth/config': { json: { supabase_url: `${svc.url}//`, anon_key: 'anon-public' } },
    'POST /storage/v1/object/recordings/*': { json: { Key: 'recordings/x' } },
    'POST /create/prepare': { json: { state: 'ACTIVE', ticket: 't-1' } },
    'POST /create/write': { json: COURSE },
  };
  for (const [key, route] of Object.entries({ ...defaults, ...routes })) svc.route(key, route);
  const p = await h.open('/tests-ui/fixtures/studio/pipeline.html', {
    backend: `${svc.url}/`, shell: { access_token: value(token), sign_out: value(null), service_health: value(null) }, init,
  });
  await p.pw.waitForFunction(() => window.ready === true, null, { timeout: 10000 });
  const run = (blob = {}, mime, done, opts) => p.pw.evaluate(([b, m, d, o]) => window.runBuild(b, m, d, o), [blob, mime, done, opts]);
  const sent = (method, prefix) => svc.requests.filter((r) => r.method === method && r.path.startsWith(prefix));
  return { p, svc, run, sent };
}

test('a fresh build uploads to the author\'s folder, has the video prepared, asks while processing, then writes', async () => {
  let asks = 0;
  const { p, run, sent } = await open({
    'POST /create/prepare': { json: { state: 'PROCESSING', ticket: 't-0' } },
    'POST /create/status': (req) => ({ json: { state: ++asks < 3 ? 'PROCESSING' : 'ACTIVE', ticket: `${req.json.ticket}+` } }),
  });
  const r = await run({ text: 'x'.repeat(5000), type: 'video/webm' });
  assert.equal(r.ok, true, r.message);
  assert.deepEqual(r.answer, COURSE);
  assert.deepEqual(r.stages, ['upload', 'prepare', 'write']);
  const [up] = sent('POST', '/storage/');
  assert.match(up.path, /^\/storage\/v1\/object\/recordings\/user-7\/\d{13}-[0-9a-f]{8}\.webm$/);
  assert.equal(up.headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(up.headers.apikey, 'anon-public');
  assert.equal(up.headers['content-type'], 'video/webm');
  assert.equal(up.headers['x-upsert'], 'false');
  assert.equal(up.body.length, 5000);
  const stored = up.path.replace('/storage/v1/object/recordings/', '');
  assert.equal(r.done.path, stored);
  assert.equal(r.done.ticket, 't-0+++');
  const [prep] = sent('POST', '/create/prepare');
  assert.deepEqual(prep.json, { path: stored, mime: 'video/webm' });
  assert.equal(prep.headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(prep.headers['content-type'], 'application/json');
  assert.deepEqual(sent('POST', '/create/status').map((q) => q.json.ticket), ['t-0', 't-0+', 't-0++']);
  assert.deepEqual(sent('POST', '/create/write')[0].json, { ticket: 't-0+++' });
  assert.ok(r.progress.length >= 1);
  assert.deepEqual(r.progress.at(-1), [1, 5000]);
  assert.equal(sent('GET', '/auth/config')[0].headers.authorization, undefined, 'the config is asked without a token');
  // The storage project is kept for the page's life.
  const again = await run({ type: 'video/webm' });
  assert.equal(again.ok, true);
  assert.equal(sent('GET', '/auth/config').length, 1);
  await p.close();
});

test('the size limit: exactly 200 MB is built, one byte more is refused before anything is sent', async () => {
  const { p, run, sent } = await open();
  const MAX = 200 * 1024 * 1024;
  const over = await run({ fake: true, size: MAX + 1 }, 'video/mp4');
  assert.deepEqual([over.ok, over.message, over.status, over.stages],
    [false, 'That recording is 200.0 MB. 200.0 MB is the most Kavri can turn into a course; record a shorter take.', 413, []]);
  assert.equal(sent('POST', '/').length, 0);
  const exact = await run({ fake: true, size: MAX }, 'video/mp4', { path: 'user-7/old.mp4' });
  assert.equal(exact.ok, true, exact.message);
  await p.close();
});

test('an older service without prepare gets one POST /create with the same path and type', async () => {
  for (const status of [404, 405]) {
    const { p, run, sent } = await open({
      'POST /create/prepare': { status, json: { detail: 'Not Found' } },
      'POST /create': { json: COURSE },
    });
    const r = await run({ type: 'video/mp4' });
    assert.equal(r.ok, true, r.message);
    assert.deepEqual(r.stages, ['upload', 'prepare', 'write']);
    const creates = sent('POST', '/create').filter((q) => q.path === '/create');
    assert.equal(creates.length, 1);
    assert.deepEqual(creates[0].json, { path: r.done.path, mime: 'video/mp4' });
    assert.equal(sent('POST', '/create/write').length, 0);
    assert.equal(r.done.ticket, undefined);
    await p.close();
  }
});

test('twenty processing answers end in the 504 sentence; the retry prepares again without uploading', async () => {
  const { p, run, sent } = await open({
    'POST /create/prepare': { json: { state: 'PROCESSING', ticket: 't' } },
    'POST /create/status': { json: { state: 'PROCESSING', ticket: 't' } },
  });
  const r = await run({ type: 'video/mp4' });
  assert.deepEqual([r.ok, r.message, r.status],
    [false, 'Google was still processing the video after several minutes. Try again; the recording is kept.', 504]);
  assert.equal(sent('POST', '/create/status').length, 20);
  assert.ok(r.done.path && !r.done.ticket);
  const retry = await run({ type: 'video/mp4' }, undefined, r.done);
  assert.equal(retry.stages[0], 'prepare');
  assert.equal(sent('POST', '/storage/').length, 1, 'the video is sent once');
  assert.equal(sent('POST', '/create/prepare').length, 2);
  await p.close();
});

test('a refused write: 429 keeps the ticket for the retry, 400/403/410 send the retry back to prepare', async () => {
  const cases = [
    [{ status: 429, json: {} }, 'You have reached the limit for making courses today. Try again tomorrow.', true],
    [{ status: 429, json: { detail: 'Only three a day on this plan.' } }, 'Only three a day on this plan.', true],
    [{ status: 410, json: { detail: 'That upload has expired.' } }, 'That upload has expired.', false],
    [{ status: 400, text: 'nope' }, 'The service answered 400 and gave no reason.', false],
    [{ status: 403, json: { detail: 42 } }, 'The service answered 403 and gave no reason.', false],
    [{ status: 503, json: {} }, 'The service answered 503 and gave no reason.', true],
  ];
  for (const [answer, sentence, keeps] of cases) {
    let writes = 0;
    const { p, run, sent } = await open({ 'POST /create/write': () => (++writes === 1 ? answer : { json: COURSE }) });
    const r = await run({ type: 'video/mp4' });
    assert.deepEqual([r.ok, r.message, r.status], [false, sentence, answer.status], sentence);
    assert.equal(r.done.ticket, keeps ? 't-1' : undefined, sentence);
    const retry = await run({ type: 'video/mp4' }, undefined, r.done);
    assert.equal(retry.ok, true, retry.message);
    assert.deepEqual(retry.stages, keeps ? ['write'] : ['prepare', 'write'], sentence);
    assert.deepEqual(sent('POST', '/create/write').map((q) => q.json.ticket), ['t-1', 't-1']);
    assert.equal(sent('POST', '/storage/').length, 1);
    await p.close();
  }
});

test('media types and stored extensions come from the blob type, else the name', async () => {
  const { p, run, sent } = await open();
  const table = await p.pw.evaluate(() => [
    ['clip.MP4', ''], ['a/b.mov', ''], ['x.qt', ''], ['x.m4v', ''], ['x.webm', ''], ['x.MKV', ''], ['x.avi', ''],
    ['x.wmv', ''], ['noext', ''], ['', ''], ['x.mp4', 'video/x-ms-wmv'], ['x.mp4', 'application/octet-stream'],
  ].map(([n, t]) => window.pipeline.mimeOf(n, new Blob([], { type: t }))));
  assert.deepEqual(table, ['video/mp4', 'video/quicktime', 'video/quicktime', 'video/mp4', 'video/webm', 'video/x-matroska',
    'video/x-msvideo', 'video/quicktime', 'video/quicktime', 'video/quicktime', 'video/x-ms-wmv', 'video/mp4']);
  await run({ name: 'clip.MP4' });
  await run({ name: 'screen.wmv', type: 'video/x-ms-wmv' });
  const [mp4, wmv] = sent('POST', '/storage/');
  assert.match(mp4.path, /\.mp4$/);
  assert.equal(mp4.headers['content-type'], 'video/mp4');
  assert.match(wmv.path, /\.mov$/);
  assert.equal(wmv.headers['content-type'], 'video/x-ms-wmv');
  await p.close();
});

test('storage refusals and a missing user id say what happened', async () => {
  const cases = [
    [{ status: 400, json: { message: 'The object exceeded the maximum allowed Size' } }, 'The upload was refused: Storage would not take a file of 1 KB.', 400],
    [{ status: 413, text: 'too big' }, 'The upload was refused: Storage would not take a file of 1 KB.', 413],
    [{ status: 409, json: { message: 'The resource already exists' } }, 'The upload was refused: The resource already exists', 409],
    [{ status: 500, text: '<html>' }, 'The upload was refused (500).', 500],
  ];
  for (const [answer, sentence, status] of cases) {
    const { p, run } = await open({ 'POST /storage/v1/object/recordings/*': answer });
    const r = await run({ text: 'y'.repeat(300), type: 'video/mp4' });
    assert.deepEqual([r.message, r.status], [sentence, status]);
    assert.equal(r.done.path, undefined);
    await p.close();
  }
  for (const token of [jwt({ role: 'anon' }), 'not-a-token', jwt({ sub: '' })]) {
    const { p, run, sent } = await open({}, { token });
    const r = await run({ type: 'video/mp4' });
    assert.deepEqual([r.message, r.status], ['Sign in again to upload a recording.', 401]);
    assert.equal(sent('POST', '/storage/').length, 0);
    await p.close();
  }
});

test('the storage project: a refusal, an answer without an address, and no service at all', async () => {
  const cases = [
    [{ status: 500, json: {} }, 'The service would not say where to upload (500).'],
    [{ json: { supabase_url: '', anon_key: 'k' } }, 'The service did not say where to upload recordings.'],
  ];
  for (const [answer, sentence] of cases) {
    const { p, run, sent } = await open({ 'GET /auth/config': answer });
    const r = await run({ type: 'video/mp4' });
    assert.equal(r.message, sentence);
    assert.equal(sent('POST', '/').length, 0);
    await p.close();
  }
  const { p, svc } = await open();
  const dead = svc.url.replace(/:\d+$/, ':9');
  const p2 = await h.open('/tests-ui/fixtures/studio/pipeline.html', {
    backend: dead, shell: { access_token: value(TOKEN), service_health: { error: 'down' } },
  });
  await p2.pw.waitForFunction(() => window.ready === true);
  const r = await p2.pw.evaluate(() => window.runBuild({ type: 'video/mp4' }));
  assert.deepEqual([r.message, r.status], [`Cannot reach the Kavri service on ${dead.replace('http://', '')}.`, 0]);
  await p2.close();
  await p.close();
});

test('answers that are not answers: a 2xx without JSON, a 401, an unreachable service, a silent one', async () => {
  {
    const { p, run } = await open({ 'POST /create/write': { status: 200, text: 'ok' } });
    const r = await run({ type: 'video/mp4' });
    assert.deepEqual([r.message, r.status], ['The service answered 200 and gave no reason.', 200]);
    await p.close();
  }
  {
    const { p, run } = await open({ 'POST /create/prepare': { status: 401, json: { detail: 'Your session has ended.' } } });
    const r = await run({ type: 'video/mp4' });
    assert.deepEqual([r.message, r.status], ['Your session has ended.', 401]);
    await p.shell.waitForCall('sign_out');
    await p.close();
  }
  {
    // Time-outs of minutes, shortened in the page: the sentence names the request's own limit. Only
    // the limit under test is shortened, so a slow answer of an earlier request cannot meet its own.
    const shorten = (ms) => `(() => { const real = window.setTimeout;
      window.setTimeout = (fn, wait, ...rest) => real(fn, wait === ${ms} ? 50 : wait, ...rest); })();`;
    const gate = deferred();
    after(() => gate.resolve());
    const stall = async () => { await gate.promise; return { json: {} }; };
    for (const [route, ms, sentence] of [['POST /create/prepare', 300000, 'The service did not answer within 5 minutes.'],
      ['POST /create/status', 60000, 'The service did not answer within 1 minute.'], ['POST /create/write', 360000, 'The service did not answer within 6 minutes.']]) {
      const { p, run } = await open({ 'POST /create/prepare': { json: { state: 'PROCESSING', ticket: 't' } }, 'POST /create/status': { json: { state: 'ACTIVE', ticket: 't' } }, [route]: stall }, { init: shorten(ms) });
      const r = await run({ type: 'video/mp4' });
      assert.deepEqual([r.message, r.status], [sentence, 0]);
      await p.close();
    }
  }
});

test('stopping: during the upload, between requests, and during a status request', async () => {
  {
    const gate = deferred();
    const reached = deferred();
    after(() => gate.resolve());
    const { p, sent } = await open({ 'POST /storage/v1/object/recordings/*': async () => { reached.resolve(); await gate.promise; return { json: {} }; } });
    const running = p.pw.evaluate(() => window.runBuild({ text: 'z'.repeat(1000), type: 'video/mp4' }));
    await reached.promise;
    await p.pw.evaluate(() => window.job.stop());
    const r = await running;
    assert.deepEqual([r.ok, r.message, r.done.path], [false, '__stopped__', undefined]);
    assert.equal(sent('POST', '/create').length, 0);
    await p.close();
  }
  {
    const { p, run, sent } = await open();
    const r = await run({ type: 'video/mp4' }, undefined, {}, { stopOn: 'prepare' });
    assert.equal(r.message, '__stopped__');
    assert.ok(r.done.path);
    assert.equal(sent('POST', '/create').length, 0, 'a stop between requests sends no further request');
    await p.close();
  }
  {
    const gate = deferred();
    const reached = deferred();
    after(() => gate.resolve());
    const { p, sent } = await open({
      'POST /create/prepare': { json: { state: 'PROCESSING', ticket: 't' } },
      'POST /create/status': async () => { reached.resolve(); await gate.promise; return { json: { state: 'ACTIVE', ticket: 't' } }; },
    });
    const running = p.pw.evaluate(() => window.runBuild({ type: 'video/mp4' }));
    await reached.promise;
    await p.pw.evaluate(() => window.job.stop());
    const r = await running;
    assert.equal(r.message, '__stopped__');
    gate.resolve();
    assert.equal(sent('POST', '/create/write').length, 0);
    await p.close();
  }
});

test('a recorded take is read back through its asset URL, or not at all', async () => {
  const { p } = await open();
  await p.context.route('**/__asset__/**', (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    if (name === '/rec/take.mov') return route.fulfill({ status: 200, body: 'movie-bytes', contentType: 'video/quicktime' });
    if (name === '/rec/empty.mov') return route.fulfill({ status: 200, body: '' });
    if (name === '/rec/gone.mov') return route.fulfill({ status: 404, body: 'no' });
    return route.abort();
  });
  const read = (path) => p.pw.evaluate(async (q) => {
    const b = await window.pipeline.readRecording(q);
    return b === null ? null : await b.text();
  }, path);
  assert.equal(await read('/rec/take.mov'), 'movie-bytes');
  for (const path of ['/rec/empty.mov', '/rec/gone.mov', '/rec/broken.mov', '', null]) assert.equal(await read(path), null, String(path));
  await p.close();
  const outside = await h.open('/tests-ui/fixtures/studio/pipeline.html', { shell: false });
  await outside.pw.waitForFunction(() => window.ready === true);
  assert.equal(await outside.pw.evaluate(() => window.pipeline.readRecording('/rec/take.mov')), null);
  await outside.close();
});
