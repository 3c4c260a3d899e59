// Every view of the main page and the bar at the program's own sizes, as a person sees them: no
// control leaves the window or a box that clips it, no two texts are printed over each other, and
// every control the Tab key reaches shows that it has the focus. One browser; the main page is
// walked through its views in one session, the bar in another. Screenshots: tests/ui/screens/layout/.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness, value, fail, hold, decodePng } from './harness/index.mjs';
import { ACCOUNT, openMain } from './harness/main-page.mjs';
import { chooseVideo, phase, courseDoc, step, until, TOKEN } from './fixtures/studio/open.mjs';
import { card, startCoursesService } from './harness/service-courses.mjs';
import { openBar, answer } from './bar/bar-helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const h = await startHarness({ shotDir: path.join(here, 'screens', 'layout') });
after(() => h.stop());

const MAIN_SIZES = [[760, 520], [940, 640], [1500, 900]];
const BAR_WIDTHS = [704, 464];
const LONG = [
  'Warm a bass with saturation and a second harmonic layer that sits under the kick without mud',
  'Meter loudness for streaming services and keep the true peak under minus one decibel',
  'Sidechain a pad to the kick so the low end breathes on every beat of a four-bar loop',
  'Export stems for a mixing engineer with names, tails and the project tempo written in',
];
const FAILED = 'The update could not be installed. Kavri is unchanged; try again later.';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = (p) => p.pw.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));

// Runs in the page: what a person would see as broken in it now.
function pageFaults() {
  const W = innerWidth, H = innerHeight;
  const out = [];
  const seen = (el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) && !el.closest('[inert]');
  const name = (el) => (el.id ? `#${el.id}` : el.getAttribute('aria-label')
    || (el.textContent || el.value || el.placeholder || '').trim().replace(/\s+/g, ' ').slice(0, 48) || el.className || el.tagName);
  const boxName = (el) => (el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join('')}`);
  // The boxes that clip an element: its ancestors along its containing blocks (a fixed box
  // escapes them all, an absolute one those before its positioned ancestor) that cut overflow.
  const clips = (el, self = false) => {
    const list = [];
    const add = (a, cs) => {
      if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
        list.push({ el: a, box: a.getBoundingClientRect(), scrollsY: /auto|scroll/.test(cs.overflowY) });
      }
    };
    let pos = getComputedStyle(el).position;
    if (self) add(el, getComputedStyle(el));
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const cs = getComputedStyle(a);
      const holds = cs.transform !== 'none' || cs.filter !== 'none' || /paint|layout|strict|content/.test(cs.contain);
      if (pos === 'fixed' && !holds) continue;
      if (pos === 'absolute' && cs.position === 'static' && !holds) continue;
      add(a, cs);
      pos = cs.position;
    }
    return list;
  };
  // Controls: never cut sideways, by the window or by a box that clips; never cut at the top or
  // the foot by a box that does not scroll (a scrolling one can bring them into view).
  const CONTROLS = 'button, input:not([type=hidden]), select, textarea, a[href], summary, [tabindex]:not([tabindex="-1"])';
  for (const el of document.querySelectorAll(CONTROLS)) {
    if (!seen(el)) continue;
    const b = el.getBoundingClientRect();
    if (b.width < 2 || b.height < 2) continue;
    const cut = [];
    if (b.left < -0.5 || b.right > W + 0.5) cut.push('the window, sideways');
    let scrolled = false;
    for (const c of clips(el)) {
      if (b.left < c.box.left - 0.5 || b.right > c.box.right + 0.5) cut.push(`${boxName(c.el)}, sideways`);
      scrolled ||= c.scrollsY;
      if (!scrolled && (b.top < c.box.top - 0.5 || b.bottom > c.box.bottom + 0.5)) cut.push(`${boxName(c.el)}, at top or foot`);
    }
    if (!scrolled && (b.top < -0.5 || b.bottom > H + 0.5)) cut.push('the window, at top or foot');
    let box = el.parentElement;
    while (box && /^(inline|contents)$/.test(getComputedStyle(box).display)) box = box.parentElement;
    if (box && getComputedStyle(el).position !== 'fixed' && getComputedStyle(el).position !== 'absolute') {
      const c = box.getBoundingClientRect();
      if (b.left < c.left - 1 || b.right > c.right + 1 || b.top < c.top - 1 || b.bottom > c.bottom + 1) cut.push(`its box ${boxName(box)}`);
    }
    if (cut.length) out.push(`control "${name(el)}" leaves ${cut.join(' and ')}`);
  }
  // Whether a box hides what lies under it: a picture, or a background of its own.
  const opaque = (el) => {
    if (/^(IMG|VIDEO|CANVAS|IFRAME)$/.test(el.tagName)) return true;
    const cs = getComputedStyle(el);
    const alpha = cs.backgroundColor.match(/rgba?\(([^)]+)\)/)?.[1].split(',')[3];
    return cs.backgroundImage !== 'none' || (cs.backgroundColor !== 'transparent' && (alpha === undefined || Number(alpha) > 0.5));
  };
  // Texts: the boxes of their lines as shown (cut by what clips them), compared pairwise; lines
  // whose every sample point is covered by something else are not seen at all.
  const lines = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n; (n = walk.nextNode());) {
    const el = n.parentElement;
    if (!n.textContent.trim() || !el || el.closest('script, style, svg, select') || !seen(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const cuts = clips(el, true);
    for (const r of range.getClientRects()) {
      let [l, t, rr, bb] = [Math.max(r.left, 0), Math.max(r.top, 0), Math.min(r.right, W), Math.min(r.bottom, H)];
      for (const c of cuts) {
        l = Math.max(l, c.box.left); t = Math.max(t, c.box.top); rr = Math.min(rr, c.box.right); bb = Math.min(bb, c.box.bottom);
      }
      if (rr - l < 2 || bb - t < 2) continue;
      const y = (t + bb) / 2;
      const own = [l + 2, (l + rr) / 2, rr - 2].some((x) => {
        for (const hit of document.elementsFromPoint(x, y)) {
          if (el.contains(hit) || hit.contains(el)) return true;
          if (opaque(hit)) return false;
        }
        return false;
      });
      if (own) lines.push({ n, el, l, t, r: rr, b: bb });
    }
  }
  const told = new Set();
  for (let i = 0; i < lines.length; i++) {
    for (let j = i + 1; j < lines.length; j++) {
      const a = lines[i], b = lines[j];
      if (a.n === b.n) continue;
      const w = Math.min(a.r, b.r) - Math.max(a.l, b.l);
      const hgt = Math.min(a.b, b.b) - Math.max(a.t, b.t);
      if (w > 3 && hgt > 0.4 * Math.min(a.b - a.t, b.b - b.t)) {
        const say = `text "${a.n.textContent.trim().slice(0, 40)}" overlaps "${b.n.textContent.trim().slice(0, 40)}"`;
        if (!told.has(say)) { told.add(say); out.push(say); }
      }
    }
  }
  return out;
}

// Checks the page at each size (and puts the size back), keeping a screenshot of each.
async function look(p, view, sizes, faults) {
  const back = p.pw.viewportSize();
  for (const [w, hgt] of sizes) {
    await p.pw.setViewportSize({ width: w, height: hgt });
    await settle(p);
    for (const f of await p.pw.evaluate(pageFaults)) faults.push(`${view} at ${w}x${hgt}: ${f}`);
    await p.screenshot({ file: `${view}-${w}x${hgt}.png` });
  }
  await p.pw.setViewportSize(back);
  await settle(p);
}

// Walks the view with the Tab key from its start: each control that takes the focus must look
// different with the focus than a moment later without it (Shift+Tab, then Tab back), around its
// own box; the ring of the control before it is left out of the comparison.
async function focusWalk(p, view, faults, { within = null, stops = 30 } = {}) {
  // The walk starts just before the first control of the box on top (or of `within`).
  await p.pw.evaluate((sel) => {
    const up = (id) => { const el = document.getElementById(id); return el && !el.classList.contains('gone') && !el.inert ? el : null; };
    const box = (sel && document.querySelector(sel)) || up('door') || up('onb') || document.getElementById('app') || document.body;
    const start = document.createElement('span');
    start.id = 'walk-start';
    start.tabIndex = -1;
    start.style.position = 'fixed';
    box.prepend(start);
    start.focus({ preventScroll: true });
  }, within);
  const focused = () => p.pw.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    el.dataset.walk ??= String(Math.random());
    const b = el.getBoundingClientRect();
    const name = el.id ? `#${el.id}` : el.getAttribute('aria-label') || (el.textContent || el.placeholder || el.type || '').trim().replace(/\s+/g, ' ').slice(0, 40);
    // A field that takes typing shows its caret, which screenshots leave out.
    const caret = el.matches('textarea, [contenteditable], input:not([type=checkbox], [type=radio], [type=range], [type=button], [type=submit], [type=file], [type=color])')
      && !/transparent|rgba\(.*, 0\)/.test(getComputedStyle(el).caretColor);
    return { key: el.dataset.walk, name, caret, box: [b.left, b.top, b.right, b.bottom] };
  });
  const { width: W, height: H } = p.pw.viewportSize();
  const met = new Set();
  let last = null;
  for (let i = 0; i < stops; i++) {
    await p.pw.keyboard.press('Tab');
    await settle(p);
    const at = await focused();
    if (!at || met.has(at.key)) break;
    met.add(at.key);
    const x = Math.max(0, Math.floor(at.box[0] - 4)), y = Math.max(0, Math.floor(at.box[1] - 4));
    const clip = { x, y, width: Math.min(W, Math.ceil(at.box[2] + 4)) - x, height: Math.min(H, Math.ceil(at.box[3] + 4)) - y };
    if (clip.width < 4 || clip.height < 4) { last = at.box; continue; }
    const on = decodePng(await p.pw.screenshot({ clip }));
    await p.pw.keyboard.press('Shift+Tab');
    const off = decodePng(await p.pw.screenshot({ clip }));
    await p.pw.keyboard.press('Tab');
    if ((await focused())?.key !== at.key) break;
    const skip = last && last.map((v, k) => v + (k < 2 ? -5 : 5) - (k % 2 ? y : x));
    let changed = 0;
    for (let py = 0; py < on.height; py++) {
      for (let px = 0; px < on.width; px++) {
        if (skip && px >= skip[0] && px < skip[2] && py >= skip[1] && py < skip[3]) continue;
        const a = on.at(px, py), b = off.at(px, py);
        if (Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2])) > 24) changed++;
      }
    }
    if (changed < 8 && !at.caret) {
      faults.push(`${view}: "${at.name}" has the focus and nothing shows it`);
      await p.screenshot({ file: `${view}-unmarked-focus-${i}.png` });
    }
    last = at.box;
  }
  await p.pw.evaluate(() => document.getElementById('walk-start')?.remove());
}

const report = (faults) => assert.deepEqual(faults, [], `\n${faults.join('\n')}`);

test('the front door in its three modes', async () => {
  const faults = [];
  const door = await openMain(h, { reducedMotion: 'reduce' });
  for (const [mode, go] of [['in', []], ['up', ['#door-switch']], ['reset', ['#door-switch', '#door-forgot']]]) {
    for (const sel of go) await door.pw.click(sel);
    await look(door, `door-${mode}`, MAIN_SIZES, faults);
    await focusWalk(door, `door-${mode}`, faults);
  }
  await door.close();
  report(faults);
});

test('a course maker\'s first run: onboarding, Home, Courses, a course page, the Studio, its sheet and editor, Account', async () => {
  const faults = [];
  const mine = (i, extra = {}) => card(`m${i}`, { title: LONG[i], mine: true, published: i % 2 === 0, updated_at: new Date().toISOString(), ...extra });
  const courses = [
    ...LONG.map((title, i) => card(`c${i}`, { title, app: 'Mixer with a long application name' })),
    card('short', { title: 'EQ' }),
    mine(0), mine(1),
  ];
  let base = '';
  const svc = await startCoursesService(h, {
    courses,
    docs: { m0: courseDoc([step('s1', { title: LONG[0], at: 3 }), step('s2', { at: 9 }), step('s3')], { title: LONG[0] }) },
    routes: {
      'GET /me': { json: { can_create: true, allowance: { unlimited: true, used: 0, limit: 0, remaining: 0 } } },
      'GET /auth/config': () => ({ json: { supabase_url: base, anon_key: 'anon-public' } }),
      'GET /courses/schema': { json: { schema: { $defs: { StepDoc: { properties: { at: {} } } } } } },
      'POST /storage/v1/object/recordings/*': { json: { Key: 'x' } },
      'POST /create/prepare': { json: { state: 'ACTIVE', ticket: 't-1' } },
      'POST /create/write': { json: { course: { id: 'c-new', title: LONG[2] }, doc: courseDoc([step('s1', { at: 0, title: LONG[3] }), step('s2', { at: 4 }), step('s3', { at: 7 })], { title: LONG[2] }) } },
      'PUT /courses/c-new': { status: 204 },
    },
  });
  base = svc.url;
  const p = await openMain(h, {
    backend: svc.url, reducedMotion: 'reduce',
    shell: {
      auth_state: value(ACCOUNT), access_token: value(TOKEN), sign_out: value(null), course_progress: value(0),
      recording_status: value({ phase: 'idle', label: '', started_ms: null, countdown: null, control_in_shot: false, audio_dropped: false, stop_keys: '' }),
      recording_sources: value([
        { id: 1, kind: 'display', name: 'Built-in display', detail: '1920 × 1080' },
        { id: 11, kind: 'window', name: LONG[1], detail: LONG[2] },
        { id: 12, kind: 'window', name: 'Notes', detail: 'Untitled' },
      ]),
      install_update: hold(),
    },
  });
  // The sidebar is walked on Home; the later views walk their own part of the window.
  const view = async (name, opts) => { await look(p, name, MAIN_SIZES, faults); await focusWalk(p, name, faults, opts); };
  const shown = (sel) => p.pw.waitForFunction((s) => { const el = document.querySelector(s); return el && el.checkVisibility(); }, sel, { timeout: 45000 });

  await until(p, () => !document.getElementById('onb').classList.contains('gone') && document.documentElement.dataset.creator === 'yes', 'onboarding');
  await view('onboarding-welcome');
  await p.pw.click('#onb [data-next="0"]');
  await shown('#onb-done');
  await view('onboarding-try');
  await p.pw.click('#onb-done');
  await until(p, () => document.getElementById('onb').classList.contains('gone'), 'Home');
  await view('home');

  await p.pw.click('.nav-item[data-view="library"]');
  await until(p, () => document.querySelectorAll('.lib-cell').length >= 5, 'the shelf');
  await view('courses', { within: '#content' });
  await p.pw.click('.lib-cell[data-id="c0"]');
  await until(p, () => !document.getElementById('lib-page').classList.contains('hidden'), 'the course page');
  await sleep(200);
  await view('course-page', { within: '#content' });

  await p.pw.click('.nav-item[data-view="record"]');
  await until(p, () => document.querySelectorAll('#studio-list .mine-row').length === 2, 'Your courses');
  await view('studio', { within: '#content' });
  await p.pw.click('text=New recording');
  await until(p, () => document.querySelectorAll('.pick-card').length === 3, 'the source sheet');
  await view('source-sheet', { within: '.rec-sheet-card' });
  await p.pw.keyboard.press('Escape');

  await chooseVideo(p);
  await p.pw.click('text=Make it a course');
  await phase(p, 'editing');
  await view('editor-video');
  await p.pw.fill('.ed-summary', 'Changed.');
  await p.pw.click('.rec-back');
  await shown('.rec-leave');
  await view('editor-leave');
  await p.pw.click('.rec-leave button:has-text("Discard")');
  await phase(p, 'choose');

  await p.pw.click('.nav-item[data-view="library"]');
  await p.pw.click('.lib-cell[data-id="m0"]');
  await p.pw.click('.lib-edit');
  await phase(p, 'editing');
  await until(p, () => document.querySelector('.rec-surface').classList.contains('no-video'), 'the editor without a video');
  await view('editor-no-video');
  await p.pw.fill('.ed-summary', 'Changed.');
  await p.pw.click('.rec-back');
  await shown('.rec-leave');
  await view('editor-no-video-leave');
  await p.pw.click('.rec-leave button:has-text("Discard")');
  await phase(p, 'choose');

  await p.pw.click('.nav-item[data-view="account"]');
  await view('account', { within: '#content' });
  await p.shell.emit('update-available', { current: '1.4.17', available: '1.5.0' });
  await shown('#update-bar');
  await view('account-update-ready', { within: '#content' });
  await p.pw.click('#update-bar-install');
  const held = await p.shell.held('install_update');
  await p.shell.emit('update-progress', { downloaded: 1048576 * 12.3, total: 1048576 * 80 });
  await view('account-update-downloading', { within: '#content' });
  held.reject(FAILED);
  await until(p, (t) => document.getElementById('update-bar-text').textContent === t, 'the failed install', { arg: FAILED });
  await view('account-update-failed', { within: '#content' });
  assert.deepEqual(p.errors, []);
  await p.close();
  report(faults);
});

test('the bar at its default width and its minimum, small and big, with a course pill and a long status detail', async () => {
  const faults = [];
  const title = 'Warm a bass with saturation and a second harmonic layer that sits under the kick drum';
  const outline = [0, 1, 2].map((i) => ({ index: i, total: 3, title: `Title ${i + 1}`, instruction: `Do thing ${i + 1}`, expected_result: '' }));
  const reason = 'The Kavri service could not do that (503 Service Unavailable): the coaching model is busy, try again in a minute.';
  const p = await openBar(h, {
    course_card: value({ id: 'bass', title, app: 'Mixer', goal: 'Warm a bass', description: 'Warm a bass', step_count: 3 }),
    course_outline: value(outline), course_progress: value(0),
    step: (args) => value(answer({ say: `Tutor says step ${(args.at ?? 0) + 1}.`, label: '', step: args.at ?? 0, total: 3, context_id: 7,
      cue: { instruction: '', why: '', expected: 'A warmer bass' },
      lesson_step: { index: args.at ?? 0, total: 3, title: 'Title 1', listen_for: '', why: 'Because.', tips: [] } })),
    ask: fail(reason),
  }, { reducedMotion: 'reduce' });
  await p.shell.emit('focus-input');
  await p.shell.emit('start-course', 'bass');
  await p.pw.waitForFunction(() => !document.querySelector('#pill').classList.contains('hidden') && document.querySelector('#log .turn'));
  const barLook = async (name) => {
    for (const w of BAR_WIDTHS) {
      await p.pw.setViewportSize({ width: w, height: p.pw.viewportSize().height });
      await p.pw.evaluate(() => dispatchEvent(new Event('resize')));
      await settle(p);
      await sleep(100);
      for (const f of await p.pw.evaluate(pageFaults)) faults.push(`${name} at ${w} wide: ${f}`);
      await p.screenshot({ file: `${name}-${w}.png` });
    }
  };
  await barLook('bar-course-big');
  await p.pw.click('#sizeBtn');
  await settle(p);
  await barLook('bar-course-small');
  await p.pw.fill('#q', 'where is the saturation knob');
  await p.pw.press('#q', 'Enter');
  await p.pw.waitForFunction(() => document.querySelector('#dot').classList.contains('bad'));
  if (await p.pw.$eval('#detail', (d) => d.classList.contains('hidden'))) await p.pw.keyboard.press('Control+d');
  await barLook('bar-detail-asked');
  await p.pw.click('#sizeBtn');
  await settle(p);
  await barLook('bar-detail-toggled');
  await p.pw.setViewportSize({ width: 704, height: p.pw.viewportSize().height });
  await focusWalk(p, 'bar', faults, { within: '.bar' });
  await p.close();
  report(faults);
});
