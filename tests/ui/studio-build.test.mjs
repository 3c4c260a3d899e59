// The Studio's build screen in the real main page: a video of one's own becomes a draft course,
// with the progress bar, failures and retries that skip finished stages, Stop, and a recorded
// take that cannot be read back.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness/index.mjs';
import { openStudio, chooseVideo, phase, text, shown, until, courseDoc, step } from './fixtures/studio/open.mjs';

const h = await startHarness();
after(() => h.stop());

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

// A route that answers only when the test lets it go; `reached` resolves when it is asked.
function held(answer) {
  const gate = deferred();
  const reached = deferred();
  after(() => gate.resolve());
  return { reached: reached.promise, release: () => gate.resolve(), route: async () => { reached.resolve(); await gate.promise; return answer; } };
}

test('a video of one\'s own is uploaded, watched and written into a draft that opens in the editor', async () => {
  const prepare = held({ json: { state: 'ACTIVE', ticket: 't-1' } });
  const { p, svc, sent } = await openStudio(h, { routes: { 'POST /create/prepare': prepare.route } });
  await chooseVideo(p, { name: 'mix.webm', buffer: Buffer.alloc(3000, 1) });
  const librariesBefore = sent('GET', '/library').length;
  await p.pw.click('text=Make it a course');
  await prepare.reached;
  await phase(p, 'building');
  await until(p, () => document.querySelector('.rec-work-line').textContent.startsWith('Gemini'), 'the hand-over');
  assert.equal(await text(p, '.rec-work-line'), 'Gemini is watching the recording and writing the steps. This usually takes about a minute.');
  assert.equal(await text(p, '.rec-bar .rec-word'), 'Building the course');
  const width = await p.pw.$eval('.rec-progress-fill', (e) => parseFloat(e.style.width));
  assert.ok(width >= 25 && width < 97, `bar at ${width}%`);
  await p.screenshot({ file: 'studio/building.png' });
  prepare.release();
  await phase(p, 'editing');
  const order = svc.requests.filter((r) => r.method !== 'OPTIONS' && !['/me', '/library'].includes(r.path)).map((r) => `${r.method} ${r.path.replace(/recordings\/.*/, 'recordings/…')}`);
  assert.deepEqual(order, ['GET /courses/schema', 'GET /auth/config', 'POST /storage/v1/object/recordings/…', 'POST /create/prepare', 'POST /create/write']);
  assert.equal(sent('POST', '/storage/')[0].body.length, 3000);
  assert.equal(await p.pw.evaluate(() => document.activeElement.classList.contains('rec-title')), true, 'the course title has the focus');
  assert.equal(await p.pw.$eval('.rec-title', (e) => e.value), 'Mixing a song');
  assert.equal(await text(p, '.rec-bar .rec-word'), 'Draft · saved');
  assert.equal(await text(p, '.ed-count'), '2 steps');
  assert.equal(await text(p, '.ed-filter'), 'Needs a look · 1');
  assert.deepEqual(await p.pw.$$eval('.ed-time', (b) => b.map((e) => e.textContent)), ['0:00 → 0:04', '0:04'], 'the schema knows moments');
  for (let i = 0; i < 500 && sent('GET', '/library').length <= librariesBefore; i++) await p.pw.waitForTimeout(20);
  assert.ok(sent('GET', '/library').length > librariesBefore, 'the course lists reload: the draft is in the library');
  await p.close();
});

test('a spent quota fails with "Try again anyway"; the retry writes again with the same ticket', async () => {
  let writes = 0;
  const { p, sent } = await openStudio(h, {
    routes: { 'POST /create/write': () => (++writes === 1 ? { status: 429, json: {} } : { json: { course: { id: 'c9' }, doc: courseDoc([step('s1')]) } }) },
  });
  await chooseVideo(p);
  await p.pw.click('text=Make it a course');
  await phase(p, 'failed');
  assert.equal(await text(p, '.rec-fail-note'), 'You have reached the limit for making courses today. Try again tomorrow.');
  assert.equal(await text(p, '.rec-bar .rec-word'), 'Not built');
  assert.equal(await text(p, '.rec-fail .primary'), 'Try again anyway');
  await p.screenshot({ file: 'studio/failed.png' });
  await p.pw.click('text=Try again anyway');
  await phase(p, 'editing');
  assert.deepEqual(sent('POST', '/create/write').map((r) => r.json.ticket), ['t-1', 't-1']);
  assert.equal(sent('POST', '/storage/').length, 1, 'the video is not sent again');
  assert.equal(sent('POST', '/create/prepare').length, 1);
  assert.equal(sent('GET', '/courses/schema').length, 1, 'the schema is asked once per page');
  await p.close();
});

test('Stop during the upload goes back to review without a word; a fresh build uploads again', async () => {
  const storage = held({ json: {} });
  let uploads = 0;
  const { p, sent } = await openStudio(h, { routes: { 'POST /storage/v1/object/recordings/*': () => (++uploads === 1 ? storage.route() : { json: {} }) } });
  await chooseVideo(p, { buffer: Buffer.alloc(200000, 2) });
  await p.pw.click('text=Make it a course');
  await storage.reached;
  await until(p, () => /^Uploading the recording, 100% of 19\d KB\.$/.test(document.querySelector('.rec-work-line').textContent), 'the upload share');
  await p.pw.click('.rec-work button');
  await phase(p, 'review');
  assert.equal(await shown(p, '.rec-take-note'), false);
  assert.equal(await text(p, '.rec-bar .rec-word'), 'Recorded');
  storage.release();
  await p.pw.click('text=Make it a course');
  await phase(p, 'editing');
  assert.equal(sent('POST', '/storage/').length, 2);
  await p.close();
});

test('failures of the answer: no course in it, and no schema with or without moments in the answer', async () => {
  const cases = [
    [{ json: { course: { id: 'c1' } } }, 'failed', null],
    [{ json: { course: {}, doc: courseDoc([step('s1')]) } }, 'failed', null],
    [{ json: { course: { id: 7 }, doc: courseDoc([step('s1')]) } }, 'editing', 0],
    [{ json: { course: { id: 'c2' }, doc: courseDoc([step('s1', { at: 2 }), step('s2')]) } }, 'editing', 1],
  ];
  for (const [answer, end, times] of cases) {
    const { p } = await openStudio(h, { routes: { 'POST /create/write': answer, 'GET /courses/schema': { status: 500, json: {} } } });
    await chooseVideo(p);
    await p.pw.click('text=Make it a course');
    await phase(p, end);
    if (end === 'failed') assert.equal(await text(p, '.rec-fail-note'), 'The service answered, but without a saved course in it.');
    else {
      assert.equal(await p.pw.$$eval('.ed-time', (b) => b.length), times);
      assert.equal(await p.pw.$eval('.ed-list', (l) => l.classList.contains('untimed')), times === 0);
    }
    await p.close();
  }
});

test('a recorded take that cannot be read back says which file and what to do instead', async () => {
  const { p } = await openStudio(h);
  await p.context.route('**/__asset__/**', (route) => route.fulfill({ status: 404, body: '' }));
  await p.shell.emit('recording-finished', { reason: 'stopped', error: null,
    recording: { path: '/cache/recordings/take-1.mov', bytes: 1000, seconds: 3, audio: true, salvaged: false, label: 'Mixer' } });
  await phase(p, 'review');
  await p.pw.click('text=Make it a course');
  await phase(p, 'failed');
  assert.equal(await text(p, '.rec-fail-note'),
    'This window could not read the recording back from /cache/recordings/take-1.mov. Use "Use a video I already have" and choose that file.');
  assert.equal(await text(p, '.rec-fail .primary'), 'Try again');
  await p.close();
});
