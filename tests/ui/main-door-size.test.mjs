// The front door at the main window's smallest size and at its default size, with the longest
// sentence a failed sign-in can show: the form column holds the mark, the title, the lede, the form
// and the foot line, one under the other, all inside the window and below the drag strip.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fail } from './harness/index.mjs';
import { openMain, serviceRoutes } from './harness/main-page.mjs';

const h = await startHarness();
after(() => h.stop());
const svc = await h.standin(serviceRoutes());

// The longest sentence of the sign-in commands (the Google sign-in that never came back).
const LONGEST = 'Google sign-in did not come back to Kavri. If the browser ended up on another site, '
  + 'http://127.0.0.1:38917/callback is missing from the Supabase redirect URLs.';
const FOOT = 'Your courses and progress follow your account.';

const boxes = (p) => p.pw.evaluate(() => {
  const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
  const col = document.getElementById('door-form-col');
  const parts = ['#door .brand', '#door-title', '#door-lede', '#door-form', '#door-foot']
    .map((sel) => ({ sel, ...box(document.querySelector(sel)) }));
  // The foot line's text, not its padding.
  const foot = document.getElementById('door-foot');
  const range = document.createRange();
  range.selectNodeContents(foot);
  return {
    parts, col: box(col), strip: box(document.querySelector('#door .strip')),
    msg: box(document.getElementById('door-msg')), footText: box(range), foot: foot.textContent,
    scrolls: col.scrollHeight > col.clientHeight + 0.5,
    view: { w: innerWidth, h: innerHeight },
  };
});

for (const [w, hgt] of [[760, 520], [940, 640]]) {
  test(`${w}×${hgt}: mark, title, lede, form with the longest error, and the foot line, without overlap`, async () => {
    const p = await openMain(h, { backend: svc.url, width: w, height: hgt, reducedMotion: 'reduce',
      shell: { sign_in_with_google: fail(LONGEST) } });
    await p.pw.click('#door-google');
    await p.pw.waitForFunction(() => document.getElementById('door-msg').classList.contains('bad'), null, { timeout: 20000 });
    await p.screenshot({ file: `main/door-${w}x${hgt}.png` });
    const b = await boxes(p);
    assert.equal(b.foot, FOOT);
    assert.equal(b.scrolls, false, 'everything fits without scrolling the column');
    for (const part of b.parts) {
      assert.ok(part.top >= b.strip.bottom, `${part.sel} starts below the drag strip (${part.top} < ${b.strip.bottom})`);
      assert.ok(part.bottom <= b.view.h && part.right <= b.view.w && part.left >= 0, `${part.sel} lies inside the window`);
      assert.ok(part.left >= b.col.left && part.right <= b.col.right, `${part.sel} lies inside the form column`);
    }
    for (let i = 1; i < b.parts.length; i++) {
      assert.ok(b.parts[i - 1].bottom <= b.parts[i].top, `${b.parts[i - 1].sel} ends before ${b.parts[i].sel} begins`);
    }
    assert.ok(b.msg.top >= b.parts[3].top && b.msg.bottom <= b.parts[3].bottom, 'the message is inside the form');
    assert.ok(b.footText.top - b.msg.bottom >= 10, `room between the message and the foot line (${b.footText.top - b.msg.bottom} px)`);
    assert.ok(b.view.h - b.footText.bottom >= 10 && b.view.h - b.footText.bottom <= 40, 'the foot line sits at the foot of the column');
    await p.close();
  });
}

test('the sent panel and the other modes keep the same column', async () => {
  const p = await openMain(h, { backend: svc.url, width: 760, height: 520, reducedMotion: 'reduce',
    shell: { sign_up: fail(LONGEST), reset_password: { value: null } } });
  await p.pw.click('#door-switch');
  await p.pw.fill('#door-email', 'ada@example.com');
  await p.pw.fill('#door-password', 'pw');
  await p.pw.click('#door-submit');
  await p.pw.waitForFunction(() => document.getElementById('door-msg').classList.contains('bad'), null, { timeout: 20000 });
  const up = await boxes(p);
  assert.equal(up.scrolls, false, 'mode up with the error fits');
  await p.pw.click('#door-switch');
  await p.pw.click('#door-forgot');
  await p.pw.click('#door-submit');
  await p.pw.waitForSelector('#door-sent:not(.hidden)');
  await p.screenshot({ file: 'main/door-sent-760x520.png' });
  const sent = await p.pw.evaluate(() => {
    const r = (el) => el.getBoundingClientRect();
    return { panel: r(document.getElementById('door-sent')).bottom, foot: r(document.getElementById('door-foot')).top, h: innerHeight };
  });
  assert.ok(sent.panel <= sent.foot && sent.foot < sent.h, 'the sent panel ends above the foot line');
  await p.close();
});
