// The step editor and its course bar in the real main page: typing without redraws, flags and the
// "Needs a look" filter, moving by keys and by drag, deleting, the action field, saving (problems,
// failures, Ctrl+S), publishing, More, the leave question, and opening an existing course.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness/index.mjs';
import { openStudio, chooseVideo, phase, text, shown, until, courseDoc, step } from './fixtures/studio/open.mjs';

const h = await startHarness();
after(() => h.stop());

// Opens the editor on a freshly built draft of `doc`.
async function built(doc, routes = {}, opts = {}) {
  const s = await openStudio(h, { routes: { 'POST /create/write': { json: { course: { id: 'c1', title: doc.title }, doc } }, 'PUT /courses/c1': { status: 204 }, ...routes }, ...opts });
  await chooseVideo(s.p);
  await s.p.pw.click('text=Make it a course');
  await phase(s.p, 'editing');
  return s;
}

const rowSel = (n) => `.ed-row:nth-of-type(${n})`;
const titles = (p) => p.pw.$$eval('.ed-row .ed-prev-title', (t) => t.map((e) => e.textContent));
const status = (p) => text(p, '.rec-bar .rec-word');
const saveNote = (p) => text(p, '.ed-save-note');
const puts = (sent) => sent('PUT', '/courses/').map((r) => r.json.doc);
const lastPut = async (sent) => {
  for (let i = 0; i < 750 && puts(sent).length === 0; i++) await new Promise((r) => setTimeout(r, 20));
  return puts(sent).at(-1);
};

test('typing in an open step never redraws; the flag goes at the first edit and comes off on save', async () => {
  const { p, sent } = await built(courseDoc([step('s1', { at: 0 }), step('s2', { at: 4, needs_review: true, mistakes: ['kept'] }), step('s3', { needs_review: true })]));
  assert.equal(await text(p, '.ed-filter'), 'Needs a look · 2');
  await p.pw.click('.ed-filter');
  assert.deepEqual(await p.pw.$$eval('.ed-row', (r) => r.map((e) => e.classList.contains('hidden'))), [true, false, false]);
  await p.pw.click(`${rowSel(2)} .ed-prev`);
  await until(p, () => document.activeElement?.classList.contains('ed-title'), 'the caret in the title');
  await p.pw.evaluate(() => { window.rowBefore = document.querySelector('.ed-row:nth-of-type(2)'); });
  await p.pw.keyboard.press('End');
  await p.pw.keyboard.type(' edited');
  await p.pw.keyboard.press('ArrowLeft');
  await p.pw.keyboard.type('X');
  const after1 = await p.pw.evaluate(() => ({
    same: window.rowBefore === document.querySelector('.ed-row:nth-of-type(2)') && window.rowBefore.contains(document.activeElement),
    value: document.activeElement.value, caret: document.activeElement.selectionStart,
    dot: !!window.rowBefore.querySelector('.ed-flag'), preview: window.rowBefore.querySelector('.ed-prev-title').textContent,
  }));
  assert.deepEqual(after1, { same: true, value: 'Title s2 editeXd', caret: 15, dot: false, preview: 'Title s2 editeXd' });
  assert.equal(await status(p), 'Edited, not saved');
  assert.equal(await text(p, '.ed-filter'), 'Needs a look · 1');
  await p.screenshot({ file: 'studio/editor-open-row.png' });
  await p.pw.keyboard.press('Control+s');
  const doc = await lastPut(sent);
  assert.deepEqual(doc.steps.map((s) => s.needs_review), [undefined, false, true]);
  assert.deepEqual(doc.steps[1].mistakes, ['kept']);
  assert.equal(doc.steps[1].at, 4);
  await until(p, () => document.querySelector('.ed-save-note').textContent.startsWith('Saved.'), 'saved');
  assert.equal(await saveNote(p), 'Saved. The draft in your library has your edits.');
  assert.equal(await status(p), 'Draft · saved');
  assert.equal(await p.pw.$eval('.rec-actions button', (b) => b.disabled), true, 'nothing left to save');
  assert.equal(await p.pw.evaluate(() => document.querySelector('.ed-row:nth-of-type(2)').classList.contains('open')
    && document.activeElement.classList.contains('ed-title')), true, 'the same row stays open with the focus in its title');
  // Esc inside the open row closes it and goes no further (the editor stays open).
  await p.pw.keyboard.press('Escape');
  assert.equal(await p.pw.$$eval('.ed-row.open', (r) => r.length), 0);
  assert.equal(await p.pw.evaluate(() => document.activeElement.classList.contains('ed-num')), true);
  assert.equal(await p.pw.$eval('#v-record', (e) => e.dataset.phase), 'editing');
  // Editing the last flagged step turns the filter off once the list is redrawn.
  await p.pw.click(`${rowSel(3)} .ed-prev`);
  await p.pw.keyboard.type('!');
  await p.pw.click('.ed-add-end');
  assert.equal(await shown(p, '.ed-filter'), false);
  assert.equal(await p.pw.$$eval('.ed-row.hidden', (r) => r.length), 0);
  await p.close();
});

test('moving steps with the arrow keys and by dragging the number', async () => {
  const { p } = await built(courseDoc([step('s1'), step('s2'), step('s3')]));
  await p.pw.focus(`${rowSel(1)} .ed-num`);
  await p.pw.keyboard.press('ArrowUp');
  await p.pw.focus(`${rowSel(3)} .ed-num`);
  await p.pw.keyboard.press('ArrowDown');
  assert.deepEqual(await titles(p), ['Title s1', 'Title s2', 'Title s3']);
  assert.equal(await status(p), 'Draft · saved', 'moves that change nothing do not mark the course edited');
  await p.pw.focus(`${rowSel(1)} .ed-num`);
  await p.pw.keyboard.press('ArrowDown');
  assert.deepEqual(await titles(p), ['Title s2', 'Title s1', 'Title s3']);
  assert.equal(await p.pw.evaluate(() => document.activeElement === document.querySelector('.ed-row:nth-of-type(2) .ed-num')), true);
  assert.equal(await status(p), 'Edited, not saved');

  const box = async (n) => p.pw.$eval(`${rowSel(n)} .ed-num`, (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
  const drag = async (n, toY, { hold } = {}) => {
    const from = await box(n);
    await p.pw.mouse.move(from.x, from.y);
    await p.pw.mouse.down();
    await p.pw.mouse.move(from.x, toY, { steps: 4 });
    if (hold) await hold();
    await p.pw.mouse.up();
  };
  const from1 = await box(1);
  await drag(1, from1.y + 3);
  assert.deepEqual(await titles(p), ['Title s2', 'Title s1', 'Title s3'], 'a move of 3 pixels is not a drag');
  await drag(1, from1.y + 10);
  assert.deepEqual(await titles(p), ['Title s2', 'Title s1', 'Title s3'], 'dropped back on its own place');
  const bottom = await p.pw.$eval(rowSel(3), (e) => e.getBoundingClientRect().bottom);
  await drag(1, bottom + 20, {
    hold: async () => {
      const look = await p.pw.evaluate(() => ({ faded: getComputedStyle(document.querySelector('.ed-row:nth-of-type(1)')).opacity, line: !!document.querySelector('.ed-drop') }));
      assert.deepEqual(look, { faded: '0.35', line: true });
      await p.screenshot({ file: 'studio/editor-drag.png' });
    },
  });
  assert.deepEqual(await titles(p), ['Title s1', 'Title s3', 'Title s2']);
  assert.equal(await p.pw.$$eval('.ed-drop', (l) => l.length), 0);
  assert.equal(await p.pw.evaluate(() => document.activeElement === document.querySelector('.ed-row:nth-of-type(3) .ed-num')), true);
  await p.close();
});

test('deleting asks first and never removes the only step; adding opens the new step', async () => {
  const { p } = await built(courseDoc([step('s1', { at: 0 }), step('s2', { at: 3 })]));
  await p.pw.hover(rowSel(1));
  const del = `${rowSel(1)} .ed-delete`;
  await p.pw.click(del);
  assert.equal(await text(p, del), 'Delete step?');
  await p.pw.click(del);
  assert.deepEqual(await titles(p), ['Title s2']);
  assert.equal(await p.pw.$eval(`${rowSel(1)} .ed-delete`, (b) => b.disabled), true);
  await p.pw.click('.ed-add-end');
  assert.equal(await text(p, '.ed-count'), '2 steps');
  assert.equal(await p.pw.evaluate(() => document.querySelector('.ed-row:nth-of-type(2)').classList.contains('open')
    && document.activeElement.classList.contains('ed-title')), true);
  assert.equal(await shown(p, `${rowSel(2)} .ed-playhead`), true, 'with a video in the timestamps mode');
  await p.close();
});

test('the action field: kinds, the extra field, and No action leaving the step without one', async () => {
  const { p, sent } = await built(courseDoc([step('s1', { action: { kind: 'click', keys: 'old' } })]));
  await p.pw.click(`${rowSel(1)} .ed-prev`);
  await p.pw.click('.ed-more summary');
  const opts = await p.pw.$$eval('.ed-kind option', (o) => o.map((e) => e.textContent));
  assert.deepEqual(opts, ['No action', 'click', 'double click', 'right click', 'drag', 'type', 'scroll', 'shortcut', 'look']);
  assert.equal(await shown(p, '.ed-extra'), false);
  await p.pw.selectOption('.ed-kind', 'shortcut');
  assert.equal(await p.pw.$eval('.ed-extra', (e) => [e.placeholder, e.value].join('|')), 'Keys, e.g. Ctrl+L|old');
  await p.pw.fill('.ed-extra', 'Ctrl+K');
  await p.pw.selectOption('.ed-kind', 'type');
  assert.equal(await p.pw.$eval('.ed-extra', (e) => [e.placeholder, e.value].join('|')), 'What to type|');
  await p.pw.fill('.ed-extra', 'hello');
  await p.pw.fill('.ed-lab:has-text("Control, exactly as on screen") input', '  Save  ');
  await p.screenshot({ file: 'studio/editor-more.png' });
  await p.pw.keyboard.press('Control+s');
  const first = await lastPut(sent);
  assert.deepEqual(first.steps[0].action, { kind: 'type', keys: 'Ctrl+K', text: 'hello' });
  assert.deepEqual(first.steps[0].target, { label: 'Save', where: '' });
  await until(p, () => document.querySelector('.ed-save-note').textContent.startsWith('Saved.'), 'saved');
  await p.pw.selectOption('.ed-kind', '');
  await p.pw.keyboard.press('Control+s');
  for (let i = 0; i < 750 && puts(sent).length < 2; i++) await p.pw.waitForTimeout(20);
  assert.ok(!('action' in puts(sent)[1].steps[0]));
  await p.close();
});

test('saving: problems said before sending (three at most), a refused save keeps the edits', async () => {
  let fail = true;
  const { p, sent } = await built(courseDoc([step('s1'), step('s2')]), {
    'PUT /courses/c1': () => (fail ? { status: 500, json: { detail: 'The library is resting.' } } : { status: 204 }),
  });
  await p.pw.fill('.rec-title', 'ab');
  await p.pw.fill('.ed-summary', ' ');
  await p.pw.click(`${rowSel(1)} .ed-prev`);
  await p.pw.fill(`${rowSel(1)} .ed-title`, '');
  await p.pw.fill(`${rowSel(1)} .ed-lab:has-text("Instruction") textarea`, '');
  await p.pw.click('.rec-actions button:has-text("Save")');
  assert.equal(await saveNote(p), 'Not saved yet. The course needs a title of at least three letters. The course needs a one-line summary. Step 1 needs a title.');
  assert.equal(await p.pw.$eval('.ed-save-note', (e) => e.classList.contains('bad')), true);
  assert.equal(puts(sent).length, 0);
  await p.pw.fill('.rec-title', 'A good title');
  await p.pw.fill('.ed-summary', 'One line.');
  await p.pw.fill(`${rowSel(1)} .ed-title`, 'First');
  await p.pw.fill(`${rowSel(1)} .ed-lab:has-text("Instruction") textarea`, 'Do the first thing.');
  await p.pw.click('.rec-actions button:has-text("Save")');
  await until(p, () => document.querySelector('.ed-save-note').textContent.startsWith('Not saved.'), 'the refusal');
  assert.equal(await saveNote(p), 'Not saved. The library is resting. Your edits are still here; Copy as JSON keeps them too.');
  assert.equal(await status(p), 'Edited, not saved');
  assert.equal(await p.pw.$eval(`${rowSel(1)} .ed-title`, (e) => e.value), 'First');
  fail = false;
  await p.pw.click('.rec-actions button:has-text("Save")');
  await until(p, () => document.querySelector('.ed-save-note').textContent.startsWith('Saved.'), 'saved');
  assert.equal(puts(sent).at(-1).title, 'A good title');
  await p.close();
});

test('publishing: a built draft is saved first; "Save for everyone" only saves; unpublishing; an unconfirmed answer', async () => {
  let published = false;
  let confirm = true;
  const { p, svc } = await built(courseDoc([step('s1')]), {
    'POST /courses/c1/publish': () => { if (confirm) published = true; return { json: { course: { id: 'c1', published } } }; },
    'POST /courses/c1/unpublish': () => { published = false; return { json: { course: { id: 'c1', published: false } } }; },
  });
  const publish = '.rec-actions button:nth-child(2)';
  assert.equal(await text(p, publish), 'Publish');
  await p.pw.click(publish);
  await until(p, () => document.querySelector('.ed-save-note').textContent.startsWith('Published.'), 'published');
  assert.deepEqual(sentPaths(svc), ['PUT /courses/c1', 'POST /courses/c1/publish']);
  assert.equal(await saveNote(p), 'Published. Everyone signed in to Kavri can take it now.');
  assert.equal(await status(p), 'Published');
  assert.equal(await text(p, publish), 'Unpublish');
  assert.equal(await shown(p, '.ed-check'), true, 'the check mark draws itself');
  await p.screenshot({ file: 'studio/editor-published.png' });
  await p.pw.fill('.ed-summary', 'A changed line.');
  assert.equal(await status(p), 'Edited · saving changes it for everyone');
  assert.equal(await shown(p, '.ed-check'), false);
  assert.equal(await text(p, publish), 'Save for everyone');
  await p.pw.click(publish);
  await until(p, () => document.querySelector('.ed-save-note').textContent.startsWith('Saved.'), 'saved for everyone');
  assert.equal(await saveNote(p), 'Saved. It is published, so everyone taking it sees this version now.');
  assert.deepEqual(sentPaths(svc), ['PUT /courses/c1', 'POST /courses/c1/publish', 'PUT /courses/c1']);
  await p.pw.click(publish);
  await until(p, () => document.querySelector('.ed-save-note').textContent.startsWith('Unpublished.'), 'unpublished');
  assert.equal(await status(p), 'Draft · saved');
  assert.equal(await text(p, publish), 'Publish');
  confirm = false;
  await p.pw.click(publish);
  await until(p, () => document.querySelector('.ed-save-note').textContent.startsWith('Not published.'), 'the refusal');
  assert.equal(await saveNote(p), 'Not published. The service answered but did not confirm it published. Check the library before telling anyone it is live.');
  assert.equal(await status(p), 'Draft · saved');
  await p.close();
});

const sentPaths = (svc) => svc.requests.filter((r) => ['PUT', 'POST'].includes(r.method) && r.path.startsWith('/courses/')).map((r) => `${r.method} ${r.path}`);

test('More: Copy as JSON, and Delete course back to the Studio', async () => {
  const { p, sent } = await built(courseDoc([step('s1'), step('s2')]), { 'DELETE /courses/c1': { status: 204 } });
  const more = '.ed-more-wrap > button';
  await p.pw.click(more);
  assert.equal(await p.pw.$eval(more, (b) => b.getAttribute('aria-expanded')), 'true');
  await p.screenshot({ file: 'studio/editor-more-menu.png' });
  await p.pw.evaluate(() => { window.realWrite = navigator.clipboard.writeText.bind(navigator.clipboard); navigator.clipboard.writeText = () => Promise.reject(new DOMException('no', 'NotAllowedError')); });
  await p.pw.click('text=Copy as JSON');
  await until(p, () => document.querySelector('.ed-save-note').textContent !== '', 'the clipboard note');
  assert.equal(await saveNote(p), 'The clipboard would not take it.');
  assert.equal(await p.pw.$eval('.ed-save-note', (e) => e.classList.contains('bad')), true);
  await p.pw.evaluate(() => { navigator.clipboard.writeText = window.realWrite; });
  await p.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await p.pw.click('text=Copy as JSON');
  await until(p, () => document.querySelector('.ed-save-note').textContent.startsWith('The whole'), 'copied');
  assert.equal(await saveNote(p), 'The whole course is on the clipboard, 2 steps and all.');
  const copied = JSON.parse(await p.pw.evaluate(() => navigator.clipboard.readText()));
  assert.equal(copied.steps.length, 2);
  assert.equal(await p.pw.$eval('.ed-menu', (m) => m.classList.contains('hidden')), false);
  await p.pw.click('.ed-summary');
  assert.equal(await p.pw.$eval('.ed-menu', (m) => m.classList.contains('hidden')), true, 'a click outside closes the menu');
  await p.pw.click(more);
  await p.pw.click('.ed-menu-danger');
  assert.equal(await text(p, '.ed-menu-danger'), 'Delete this draft?');
  await p.pw.click('.ed-menu-danger');
  await phase(p, 'choose');
  assert.equal(sent('DELETE', '/courses/c1').length, 1);
  await p.close();
});

test('the leave question: Keep editing stays, Save and leave saves then goes, Discard goes', async () => {
  for (const choice of ['Keep editing', 'Save and leave', 'Discard']) {
    const { p, sent } = await built(courseDoc([step('s1')]));
    await p.pw.fill('.ed-summary', 'Changed.');
    await p.pw.click('.rec-back');
    assert.equal(await shown(p, '.rec-leave'), true);
    assert.equal(await p.pw.evaluate(() => document.activeElement.hasAttribute('data-save-leave')), true);
    if (choice === 'Keep editing') await p.screenshot({ file: 'studio/editor-leave.png' });
    await p.pw.click(`.rec-leave button:has-text("${choice}")`);
    if (choice === 'Keep editing') {
      assert.equal(await shown(p, '.rec-leave'), false);
      await p.pw.click('.rec-back');
      assert.equal(await shown(p, '.rec-leave'), true, 'the rule was disarmed: the next leave asks again');
    } else {
      await phase(p, 'choose');
      assert.equal(puts(sent).length, choice === 'Save and leave' ? 1 : 0);
    }
    await p.close();
  }
});

test('opening an existing course: not mine, a failure, and a course without moments', async () => {
  const mine = { id: 'own', title: 'My course', app: 'Mixer', level: 'beginner', step_count: 1, minutes: 5, tags: [], series: null, updated_at: '2026-01-01T00:00:00Z', published: true, mine: true };
  // Listed as the author's, but the course itself says otherwise.
  const theirs = { ...mine, id: 'theirs', title: 'Their course' };
  let ownAsked = 0;
  let theirsAsked = 0;
  const { p, sent } = await openStudio(h, {
    routes: {
      'GET /library': { json: { courses: [mine, theirs], has_more: false } },
      // The second ask (the editor's, after the course page's) fails.
      'GET /courses/own': () => (++ownAsked === 2 ? { status: 503, json: { detail: 'Resting.' } } : { json: { course: mine, doc: courseDoc([step('s1')], { title: 'My course' }) } }),
      // The course page sees it as the author's; by the time the editor asks, it is not any more.
      'GET /courses/theirs': () => ({ json: { course: { ...theirs, mine: ++theirsAsked === 1 }, doc: courseDoc([step('s1')]) } }),
      'PUT /courses/own': { status: 204 },
    },
  });
  const editFromLibrary = async (id) => {
    await p.pw.click('.nav-item[data-view="library"]');
    await p.pw.click(`.lib-cell[data-id="${id}"]`);
    await p.pw.click('.lib-edit');
  };
  const chooseNote = () => text(p, '.rec-choose-note');
  await editFromLibrary('theirs');
  await until(p, () => document.querySelector('.rec-choose-note').textContent !== '', 'the refusal');
  assert.equal(await chooseNote(), 'That course is not yours to edit.');
  assert.equal(await p.pw.$eval('.rec-choose-note', (e) => e.classList.contains('bad')), true);
  await editFromLibrary('own');
  await until(p, () => document.querySelector('.rec-choose-note').textContent.startsWith('Could'), 'the failure');
  assert.equal(await chooseNote(), 'Could not open that course. Resting.');
  await editFromLibrary('own');
  await phase(p, 'editing');
  assert.equal(await status(p), 'Published');
  assert.equal(await p.pw.$eval('.rec-title', (e) => e.value), 'My course');
  assert.equal(await p.pw.$eval('.rec-surface', (e) => e.classList.contains('no-video')), true);
  assert.equal(await p.pw.$$eval('.ed-time', (b) => b.length), 0);
  assert.equal(await p.pw.$eval('.ed-list', (l) => l.classList.contains('untimed')), true);
  await p.pw.click('.ed-add-end');
  assert.equal(await p.pw.$$eval('.ed-playhead', (b) => b.length), 0);
  await p.pw.fill(`${rowSel(2)} .ed-title`, 'Second');
  await p.pw.fill(`${rowSel(2)} .ed-lab:has-text("Instruction") textarea`, 'Then this.');
  await p.screenshot({ file: 'studio/editor-existing.png' });
  await p.pw.keyboard.press('Control+s');
  const doc = await lastPut(sent);
  assert.ok(doc.steps.every((s) => !('at' in s)));
  assert.deepEqual(doc.steps.map((s) => s.id), ['s1', 's2']);
  assert.equal(sent('GET', '/courses/schema').length, 0);
  await until(p, () => document.querySelector('.ed-save-note').textContent.startsWith('Saved.'), 'saved');
  await p.pw.click('.rec-back');
  await phase(p, 'choose');
  await p.close();
});

test('a timed course opened without its video shows its moments as times, with nothing to play', async () => {
  const timed = { id: 'timed', title: 'Timed course', app: 'Mixer', level: 'beginner', step_count: 2, minutes: 5, tags: [], series: null, updated_at: '2026-01-01T00:00:00Z', published: true, mine: true };
  const { p } = await openStudio(h, {
    routes: {
      'GET /library': { json: { courses: [timed], has_more: false } },
      'GET /courses/timed': { json: { course: timed, doc: courseDoc([step('s1', { at: 3 }), step('s2', { at: 12.5 })], { title: 'Timed course' }) } },
    },
  });
  await p.pw.click('.nav-item[data-view="library"]');
  await p.pw.click('.lib-cell[data-id="timed"]');
  await p.pw.click('.lib-edit');
  await phase(p, 'editing');
  assert.equal(await p.pw.$eval('.rec-surface', (e) => e.classList.contains('no-video')), true);
  assert.deepEqual(await p.pw.$$eval('.ed-time', (els) => els.map((e) => [e.tagName, e.textContent, e.title])),
    [['SPAN', '0:03 \u2192 0:13', ''], ['SPAN', '0:13', '']]);
  await p.pw.hover(`${rowSel(1)} .ed-prev`);
  assert.deepEqual(await p.pw.$$eval(`${rowSel(1)} .ed-tools button`, (bs) => bs.map((b) => b.getAttribute('aria-label'))),
    ['Add a step after step 1', 'Delete step 1'], 'no play button without a video');
  // A click on the time opens the row like any other part of it.
  await p.pw.click(`${rowSel(2)} .ed-time`);
  await until(p, () => document.activeElement?.classList.contains('ed-title'), 'the row opened');
  await p.screenshot({ file: 'studio/editor-timed-no-video.png' });
  await p.close();
});
