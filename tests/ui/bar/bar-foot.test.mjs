// The bar's foot at its default width and at its narrowest, with a long course title beside the
// History toggle, the Next button and a long status detail: the foot stays one line, the course
// pill gives way in its title only (its step count and × always show), and the whole detail can be
// read by pointing at it or by giving it the focus.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail } from '../harness/index.mjs';
import { openBar, answer, askText, waitTurn } from './bar-helpers.mjs';

const h = await startHarness();
after(() => h.stop());

const TITLE = 'Warm a bass with saturation and a second parallel bus, then meter the loudness again';
const DETAIL = 'The Kavri service could not do that (503 Service Unavailable: the model is busy, try again in a minute).';
const CARD = { id: 'bass', title: TITLE, app: 'Mixer', goal: 'Warm bass', description: 'Warm bass', step_count: 3 };
const OUTLINE = [0, 1, 2].map((i) => ({ index: i, total: 3, title: `Title ${i + 1}`, instruction: `Do ${i + 1}`, expected_result: '' }));
const stepAnswer = (at) => answer({ say: `Step ${at + 1}.`, label: '', step: at, total: 3, context_id: 100 + at, detail: DETAIL,
  lesson_step: { index: at, total: 3, title: `Title ${at + 1}`, listen_for: '', why: '', tips: [] } });

// A running course with two turns (so the History toggle shows), the bar open and the detail on.
async function courseBar(width, extra = {}) {
  const p = await openBar(h, {
    course_card: value(CARD), course_outline: value(OUTLINE), course_progress: value(0),
    step: (args) => value(stepAnswer(args.at ?? 0)),
    ask: value(answer({ say: 'Here.', detail: DETAIL, context_id: 9 })), ...extra,
  }, { width, reducedMotion: 'reduce' });
  await p.shell.emit('focus-input');
  await p.shell.emit('start-course', 'bass');
  await p.pw.waitForFunction(() => !document.querySelector('#pill').classList.contains('hidden'));
  await p.pw.click('#sizeBtn');
  await askText(p, 'where is the drive knob?');
  await p.shell.waitForCall('ask');
  await p.pw.waitForFunction(() => !document.querySelector('#histBtn').classList.contains('hidden'));
  await p.pw.press('#q', 'Control+d');
  await p.pw.waitForFunction(() => !document.querySelector('#detail').classList.contains('hidden'));
  return p;
}

// Boxes of the foot's parts, and where the words "step 1 of 3" are drawn.
const footBoxes = (p) => p.pw.evaluate(() => {
  const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
  const foot = document.getElementById('foot');
  const pill = document.getElementById('pill');
  const walker = document.createTreeWalker(pill, NodeFilter.SHOW_TEXT);
  let stepRect = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const at = n.data.indexOf('step 1 of 3');
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(n, at);
    range.setEnd(n, at + 'step 1 of 3'.length);
    stepRect = box(range);
  }
  const visible = ['pill', 'histBtn', 'nextBtn', 'detail'].map((id) => ({ id, ...box(document.getElementById(id)) }));
  const cs = getComputedStyle(foot);
  return {
    foot: { ...box(foot), inner: foot.getBoundingClientRect().right - parseFloat(cs.paddingRight) },
    pill: { ...box(pill), scroll: pill.scrollWidth, client: pill.clientWidth, text: pill.textContent },
    stepRect, visible, width: innerWidth,
  };
});

for (const width of [704, 464]) {
  test(`${width} wide: the pill keeps "step 1 of 3" and ×, the History toggle, Next and the detail show, on one line`, async () => {
    const p = await courseBar(width);
    await p.screenshot({ file: `fit/bar-pill-${width}.png` });
    const b = await footBoxes(p);
    assert.equal(b.width, width);
    assert.equal(b.pill.text, `${TITLE} · step 1 of 3`, 'the pill still reads as one text');
    assert.ok(b.stepRect, 'the step count is in the pill');
    assert.ok(b.stepRect.right <= b.pill.right - 8, `the step count is drawn inside the pill, with room for × (${b.stepRect.right} > ${b.pill.right - 8})`);
    assert.ok(b.pill.scroll <= b.pill.client + 1, `nothing of the pill is cut at its end (${b.pill.scroll} > ${b.pill.client})`);
    for (const part of b.visible) {
      assert.ok(part.right - part.left > 0, `${part.id} shows`);
      assert.ok(part.left >= b.foot.left && part.right <= b.foot.inner + 0.5, `${part.id} lies inside the foot (${part.left}..${part.right} of ${b.foot.inner})`);
      assert.ok(part.top >= b.foot.top && part.bottom <= b.foot.bottom, `${part.id} on the foot's one line`);
    }
    for (let i = 1; i < b.visible.length; i++) assert.ok(b.visible[i - 1].right <= b.visible[i].left + 0.5, `${b.visible[i - 1].id} ends before ${b.visible[i].id}`);
    assert.equal(b.foot.bottom - b.foot.top, 32, 'the foot stays one line high');
    await p.close();
  });
}

test('the whole status detail shows on hover and on focus, and once to assistive technology', async () => {
  const long = 'Could not read the screen: the screen capture portal refused the request because another window covers the target control.';
  const p = await courseBar(464, { ask: fail(long) });
  await p.pw.waitForFunction((t) => document.getElementById('detail').textContent === t, long);
  // Drawn whole, unclipped, inside the window: not the cut line in the foot.
  const whole = () => p.pw.evaluate((t) => {
    const detail = document.getElementById('detail');
    for (const el of document.querySelectorAll('#bar *')) {
      if (el === detail || el.textContent !== t || !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const r = el.getBoundingClientRect();
      const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      if (inside && el.scrollWidth <= el.clientWidth + 1 && el.scrollHeight <= el.clientHeight + 1) return true;
    }
    return false;
  }, long);
  assert.equal(await whole(), false, 'nothing extra shows before the pointer or the focus comes');
  await p.pw.hover('#detail');
  await p.screenshot({ file: 'fit/bar-detail-hover.png' });
  assert.equal(await whole(), true, 'pointing at the detail shows all of it');
  await p.pw.mouse.move(5, 5);
  await p.pw.waitForFunction(() => document.getElementById('detailFull')?.checkVisibility() !== true, null, { timeout: 5000 })
    .catch(() => {});
  assert.equal(await whole(), false, 'it goes with the pointer');
  // By the keyboard: Tab from the Next button reaches the detail.
  await p.pw.focus('#nextBtn');
  await p.pw.keyboard.press('Tab');
  assert.equal(await p.pw.evaluate(() => document.activeElement?.id), 'detail');
  await p.screenshot({ file: 'fit/bar-detail-focus.png' });
  assert.equal(await whole(), true, 'the focused detail shows all of it');
  const foot = await p.pw.$eval('#foot', (f) => f.getBoundingClientRect().height);
  assert.equal(foot, 32, 'the foot stays one line');
  const spoken = await p.pw.locator('#bar').ariaSnapshot();
  assert.equal(spoken.split(long).length - 1, 1, `assistive technology reads the whole detail once:\n${spoken}`);
  await p.pw.keyboard.press('Shift+Tab');
  assert.equal(await whole(), false, 'it goes with the focus');
  await p.close();
});
