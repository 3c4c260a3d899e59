// The Studio's editor as a person sees it at the window's own sizes: the course bar with the leave
// question keeps every control whole and in the window, every row's title starts in one column,
// a course without a video takes the whole width, empty step fields still look like fields, and
// each of the main page's two-click deletes keeps its armed look under the pointer and the focus.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, decodePng } from './harness/index.mjs';
import { openStudio, chooseVideo, phase, until, courseDoc, step } from './fixtures/studio/open.mjs';

const h = await startHarness();
after(() => h.stop());

const mine = (id, extra = {}) => ({ id, title: `Course ${id}`, app: 'Mixer', level: 'beginner', step_count: 3, minutes: 5, tags: [], series: null,
  updated_at: '2026-01-01T00:00:00Z', published: true, mine: true, ...extra });

// Opens one of the author's courses from the Studio's list, in the editor.
async function existing(card, doc, opts = {}) {
  const s = await openStudio(h, { reducedMotion: 'reduce', ...opts, routes: {
    'GET /library': { json: { courses: [card], has_more: false } },
    [`GET /courses/${card.id}`]: { json: { course: card, doc } },
    ...opts.routes,
  } });
  await until(s.p, () => document.querySelector('.mine-row .mine-title') !== null, 'the Studio list');
  await s.p.pw.click('.mine-row .mine-title');
  await phase(s.p, 'editing');
  return s;
}

const boxOf = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, w: r.width, h: r.height }; };

for (const [width, height] of [[760, 520], [940, 640], [1500, 900]]) {
  test(`${width}×${height}: the course bar with the leave question keeps every control whole and in the window`, async () => {
    const card = mine('pub', { title: 'Warm a bass with saturation' });
    const { p } = await existing(card, courseDoc([step('s1'), step('s2')], { title: card.title }), { width, height });
    await p.pw.fill('.ed-summary', 'Changed.');
    await p.pw.click('.rec-back');
    await until(p, () => !document.querySelector('.rec-leave').classList.contains('hidden'), 'the leave question');
    await p.screenshot({ file: `fit/course-bar-${width}x${height}.png` });
    const parts = await p.pw.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, h: r.height }; };
      // The lines its words are drawn on.
      const lines = (el) => {
        const tops = new Set();
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          const r = document.createRange();
          r.selectNodeContents(n);
          for (const q of r.getClientRects()) if (q.width > 0) tops.add(Math.round(q.top));
        }
        return tops.size;
      };
      const bar = document.querySelector('.rec-bar');
      const pick = [...bar.querySelectorAll('button, input, .rec-word, .ed-leave-text')]
        .filter((el) => el.checkVisibility() && !el.closest('.ed-menu'));
      return {
        bar: box(bar), view: { w: innerWidth, h: innerHeight }, halves: box(document.querySelector('.rec-halves')),
        parts: pick.map((el) => ({
          what: el.getAttribute('aria-label') || el.textContent.trim() || el.placeholder || el.className, ...box(el),
          lines: lines(el),
          cut: el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth + 1,
        })),
      };
    });
    const names = parts.parts.map((x) => x.what);
    for (const want of ['Studio', 'Edited · saving changes it for everyone', 'Save', 'Save for everyone', 'More', 'Your edits are not saved.', 'Save and leave', 'Discard', 'Keep editing']) {
      assert.ok(names.includes(want), `${want} shows in the bar (${names.join(' | ')})`);
    }
    for (const x of parts.parts) {
      assert.ok(x.left >= 0 && x.right <= parts.view.w && x.top >= 0 && x.bottom <= parts.bar.bottom, `${x.what} lies in the window and the bar (${JSON.stringify(x)})`);
      assert.equal(x.cut, false, `${x.what} is not cut`);
      assert.ok(x.lines <= 1, `${x.what} stays on one line (${x.lines})`);
    }
    for (let i = 0; i < parts.parts.length; i++) {
      for (let j = i + 1; j < parts.parts.length; j++) {
        const a = parts.parts[i], b = parts.parts[j];
        const overlap = a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
        assert.equal(overlap, false, `${a.what} and ${b.what} overlap`);
      }
    }
    assert.ok(parts.halves.h >= height / 2, `the course keeps most of the window (${parts.halves.h})`);
    // More opens a menu that is whole and inside the window.
    await p.pw.click('.rec-bar button[aria-label="More"]');
    const menu = await p.pw.$eval('.ed-menu', (m) => { const r = m.getBoundingClientRect(); return { left: r.left, right: r.right, bottom: r.bottom }; });
    assert.ok(menu.left >= 0 && menu.right <= width && menu.bottom <= height, `the menu lies in the window (${JSON.stringify(menu)})`);
    assert.deepEqual(p.errors, []);
    await p.close();
  });
}

// Left edges of every row's number and title, and the list's width against the window's.
const rowColumns = (p) => p.pw.evaluate(() => ({
  nums: [...document.querySelectorAll('.ed-row .ed-num')].map((e) => Math.round(e.getBoundingClientRect().left)),
  titles: [...document.querySelectorAll('.ed-row .ed-prev-title')].map((e) => Math.round(e.getBoundingClientRect().left)),
  times: [...document.querySelectorAll('.ed-row .ed-time')].map((e) => e.textContent),
  list: document.querySelector('.ed-list').getBoundingClientRect().width, view: innerWidth,
}));

test('every row starts its title in one column, with and without a video; without one the course takes the whole width', async () => {
  const steps = [step('s1', { at: 3 }), step('s2', { at: 12.5 }), step('s3', { at: 61 }), step('s4')];
  // Opened without its video: the last timed step has a start and no end.
  const card = mine('timed', { title: 'Timed course' });
  const { p } = await existing(card, courseDoc(steps, { title: card.title }), { width: 1500, height: 900 });
  await p.screenshot({ file: 'fit/rows-no-video-1500x900.png' });
  const a = await rowColumns(p);
  assert.deepEqual(a.times, ['0:03 \u2192 0:13', '0:13 \u2192 1:01', '1:01'], 'a start with no end, and a step with no start');
  assert.equal(new Set(a.nums).size, 1, `numbers in one column: ${a.nums}`);
  assert.equal(new Set(a.titles).size, 1, `titles in one column: ${a.titles}`);
  assert.ok(a.list >= a.view - 2 * 48, `the list takes the whole width (${a.list} of ${a.view})`);
  await p.close();

  // Built from a take: the same column with a video beside the list.
  const b = await openStudio(h, { reducedMotion: 'reduce', width: 1200, height: 800,
    routes: { 'POST /create/write': { json: { course: { id: 'c1', title: 'Built' }, doc: courseDoc(steps) } } } });
  await chooseVideo(b.p);
  await b.p.pw.click('text=Make it a course');
  await phase(b.p, 'editing');
  await b.p.screenshot({ file: 'fit/rows-video-1200x800.png' });
  const v = await rowColumns(b.p);
  assert.equal(new Set(v.titles).size, 1, `titles in one column beside the video: ${v.titles}`);
  await b.p.close();
});

// Each row's title and instruction as drawn: the box's width, any word split over two lines, and
// whether the step's tools (shown under the pointer) cover them.
const rowTexts = (p) => p.pw.evaluate(() => {
  const broken = (el) => {
    const out = [];
    const n = el.firstChild;
    if (!n) return out;
    for (const m of n.data.matchAll(/\S+/g)) {
      const r = document.createRange();
      r.setStart(n, m.index);
      r.setEnd(n, m.index + m[0].length);
      const tops = new Set([...r.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
      if (tops.size > 1) out.push(m[0]);
    }
    return out;
  };
  const over = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  return [...document.querySelectorAll('.ed-row')].map((row) => {
    const tools = row.querySelector('.ed-tools').getBoundingClientRect();
    const time = row.querySelector('.ed-time, .ed-time-none')?.getBoundingClientRect();
    return [...row.querySelectorAll('.ed-prev-title, .ed-prev-do')].filter((el) => el.checkVisibility()).map((el) => {
      const b = el.getBoundingClientRect();
      return { text: el.textContent.slice(0, 24), w: Math.round(b.width), broken: broken(el),
        underTools: over(b, tools), underTime: time ? over(b, time) : false, inWindow: b.left >= 0 && b.right <= innerWidth };
    });
  }).flat();
});

test('beside the video, a narrow list still gives every step a readable title, its words whole and clear of the tools', async () => {
  const long = 'Export stems for a mixing engineer with names, tails and the project tempo written in';
  const steps = [step('s1', { at: 0, title: long, do: 'Bounce every track from bar one with its reverb tails, named as on the mixer' }),
    step('s2', { at: 4 }), step('s3', { at: 7 })];
  for (const [width, height] of [[760, 520], [940, 640], [1500, 900]]) {
    const { p } = await openStudio(h, { reducedMotion: 'reduce', width, height,
      routes: { 'POST /create/write': { json: { course: { id: 'c1', title: 'Built' }, doc: courseDoc(steps) } } } });
    await chooseVideo(p);
    await p.pw.click('text=Make it a course');
    await phase(p, 'editing');
    // Under the pointer, so that its tools show.
    await p.pw.hover('.ed-row:nth-of-type(1) .ed-prev');
    await p.screenshot({ file: `fit/rows-narrow-${width}x${height}.png` });
    for (const t of await rowTexts(p)) {
      assert.ok(t.w >= 160, `${width}×${height}: "${t.text}" has room (${t.w} px)`);
      assert.deepEqual(t.broken, [], `${width}×${height}: "${t.text}" breaks no word`);
      assert.deepEqual([t.underTools, t.underTime, t.inWindow], [false, false, true], `${width}×${height}: "${t.text}" is clear of the tools and the time, in the window`);
    }
    const cols = await rowColumns(p);
    assert.equal(new Set(cols.titles).size, 1, `${width}×${height}: titles in one column (${cols.titles})`);
    assert.equal(new Set(cols.nums).size, 1, `${width}×${height}: numbers in one column (${cols.nums})`);
    // Opened, its title field keeps the same room.
    await p.pw.click('.ed-row:nth-of-type(1) .ed-prev');
    await until(p, () => document.activeElement?.classList.contains('ed-title'), 'the row opened');
    await p.screenshot({ file: `fit/rows-narrow-open-${width}x${height}.png` });
    const field = await p.pw.$eval('.ed-row.open .ed-title', (e) => Math.round(e.getBoundingClientRect().width));
    assert.ok(field >= 160, `${width}×${height}: the open step's title field has room (${field} px)`);
    const spill = await p.pw.$eval('.ed-row.open', (row) => {
      const box = row.getBoundingClientRect();
      return [...row.querySelectorAll('button, summary')].filter((b) => b.checkVisibility()).map((b) => [b.textContent.trim() || b.getAttribute('aria-label'), b.getBoundingClientRect()])
        .filter(([, r]) => r.left < box.left || r.right > box.right + 0.5 || r.right > innerWidth).map(([name]) => name);
    });
    assert.deepEqual(spill, [], `${width}×${height}: the open step's controls lie inside it`);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

test('an open step shows its empty fields as fields, before any of them has the focus', async () => {
  const card = mine('bare', { title: 'Bare course' });
  const { p } = await existing(card, courseDoc([step('s1'), step('s2')], { title: card.title }), { width: 1200, height: 800 });
  await p.pw.click('.ed-row:nth-of-type(1) .ed-prev');
  await until(p, () => document.activeElement?.classList.contains('ed-title'), 'the row opened');
  await p.pw.click('.ed-row.open .ed-more summary');
  await p.pw.mouse.move(2, 300);
  const fields = await p.pw.$$eval('.ed-row.open .ed-lab', (labs) => labs.map((lab) => {
    const field = lab.querySelector('textarea, input:not(.hidden)');
    if (!field || field.value !== '') return null;
    const r = field.getBoundingClientRect();
    return { name: lab.querySelector('.lab').textContent, x: r.x, y: r.y, width: r.width, height: r.height };
  }).filter(Boolean));
  assert.deepEqual(fields.map((f) => f.name), ['You should then see', 'Why', 'Control, exactly as on screen', 'Where it is', 'Tip']);
  await p.screenshot({ file: 'fit/empty-fields.png' });
  for (const f of fields) {
    // The field's own box, a pixel beyond it below, against the open row's ground.
    const clip = { x: Math.round(f.x), y: Math.round(f.y), width: Math.round(f.width), height: Math.round(f.height) + 1 };
    const px = decodePng(await p.pw.screenshot({ clip, animations: 'disabled', caret: 'hide' }));
    const ground = px.at(0, 0);
    let marked = 0;
    for (let y = 0; y < px.height; y++) {
      for (let x = 0; x < px.width; x++) {
        const c = px.at(x, y);
        if (Math.max(Math.abs(c[0] - ground[0]), Math.abs(c[1] - ground[1]), Math.abs(c[2] - ground[2])) >= 8) marked++;
      }
    }
    assert.ok(marked >= px.width / 2, `${f.name}: the empty field is drawn (${marked} marked pixels in ${px.width}×${px.height})`);
  }
  await p.close();
});

// The computed look of the armed button, whatever state the pointer and the focus give it.
const armedLook = (p, sel) => p.pw.$eval(sel, (b) => {
  const probe = document.createElement('span');
  probe.style.color = 'var(--warn)';
  probe.style.backgroundColor = 'var(--blue-wash)';
  b.parentElement.append(probe);
  const want = getComputedStyle(probe);
  const cs = getComputedStyle(b);
  const out = { text: b.textContent, color: cs.color === want.color, wash: cs.backgroundColor === want.backgroundColor,
    hover: b.matches(':hover'), focus: b.matches(':focus'), active: b.matches(':active') };
  probe.remove();
  return out;
});

test('the armed look wins over hover, focus and press on all three deletes of the main page', async () => {
  const card = mine('own', { title: 'Own course' });
  const { p, sent } = await existing(card, courseDoc([step('s1')], { title: card.title }), { width: 1200, height: 800 });
  const deletes = [
    ['a row of Your courses', 'Delete for good?', async () => {
      await p.pw.click('.rec-back');
      await phase(p, 'choose');
      await p.pw.hover('.mine-row');
      return '.mine-delete';
    }],
    ['a course page', 'Delete for good?', async () => {
      await p.pw.click('.nav-item[data-view="library"]');
      await p.pw.click('.lib-cell[data-id="own"]');
      await until(p, () => document.querySelector('#lib-page .lib-delete'), 'the course page');
      return '.lib-delete';
    }],
    ['More → Delete course', 'Delete for everyone?', async () => {
      await p.pw.click('.lib-edit');
      await phase(p, 'editing');
      await p.pw.click('.rec-bar button[aria-label="More"]');
      return '.ed-menu-danger';
    }],
  ];
  for (const [where, ask, reach] of deletes) {
    const sel = await reach();
    await p.pw.click(sel);
    const hovered = await armedLook(p, sel);
    const clip = await p.pw.$eval(sel, (b) => { const r = b.getBoundingClientRect(); return { x: Math.max(0, r.x - 240), y: Math.max(0, r.y - 40), width: r.width + 300, height: r.height + 80 }; });
    await p.screenshot({ file: `fit/armed-${where.replace(/\W+/g, '-')}.png`, clip });
    assert.deepEqual(hovered, { text: ask, color: true, wash: true, hover: true, focus: true, active: false }, `${where}: under the pointer, focused`);
    await p.pw.mouse.move(1, 1);
    assert.deepEqual(await armedLook(p, sel), { ...hovered, hover: false }, `${where}: focused only`);
    await p.pw.hover(sel);
    await p.pw.mouse.down();
    assert.deepEqual(await armedLook(p, sel), { ...hovered, active: true }, `${where}: pressed`);
    // Let go elsewhere, so the press is no second click.
    await p.pw.mouse.move(1, 1);
    await p.pw.mouse.up();
  }
  assert.deepEqual(sent('DELETE', '/courses/'), [], 'no press was a second click');
  assert.deepEqual(p.errors, []);
  await p.close();
});
