import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail, clear } from '../harness/index.mjs';
import { openBar, answer, askText, detailText, dotLook, tick } from './bar-helpers.mjs';

const h = await startHarness();
after(() => h.stop());

const sizes = (p) => p.shell.calls('resize_spotlight').map((c) => c.args);
const lastSize = (p) => sizes(p).at(-1);
const long = answer({ say: 'A long answer. '.repeat(200), label: '' });
const targets = (n) => Array.from({ length: n }, (_, i) => ({ target: { kind: i ? 'window' : 'display', id: i }, name: `Target ${i}`, detail: `${i}` }));

test('height caps follow the screen: folded with a long list, open with a long answer', async () => {
  const rows = [[600, 337, 372], [1040, 337, 620], [1400, 340, 620]];
  for (const [screenH, folded, open] of rows) {
    const p = await openBar(h, { targets: value(targets(9)), ask: value(long) }, { screen: { width: 1920, height: screenH } });
    assert.deepEqual(sizes(p)[0], { width: 704, height: 169 }, 'first size: the chrome');
    await p.pw.click('#chip');
    await p.pw.waitForSelector('#list .row');
    assert.equal(await p.pw.$$eval('#list .row', (r) => r.length), 7);
    assert.equal(lastSize(p).height, folded, `folded cap at ${screenH}`);
    await p.pw.press('#q', 'Escape');
    await askText(p, 'long');
    await p.pw.waitForFunction(() => document.querySelector('#log .reply:not(.muted)'));
    await tick(p);
    assert.equal(lastSize(p).height, open, `open cap at ${screenH}`);
    if (screenH === 1040) await p.screenshot({ file: 'bar/open-long.png' });
    await p.close();
  }
});

test('the page tells its own resizes from the user’s', async () => {
  const p = await openBar(h, { ask: value(answer()) });
  await askText(p, 'q1');
  await p.pw.waitForFunction(() => document.querySelector('#log .reply:not(.muted)'));
  await tick(p);
  const own = lastSize(p);
  assert.ok(own.height > 169);
  // A width-only change refits at the new width.
  await p.pw.setViewportSize({ width: 900, height: own.height });
  await p.pw.waitForFunction(() => true);
  await tick(p);
  assert.equal(lastSize(p).width, 900);
  // A height the page never asked for: the user's; nothing resizes any more.
  const n = sizes(p).length;
  await p.pw.setViewportSize({ width: 900, height: own.height + 120 });
  await tick(p);
  await askText(p, 'q2');
  await p.pw.waitForFunction(() => document.querySelectorAll('#log .turn').length === 2 && !document.querySelector('#log .reply.muted'));
  await tick(p);
  assert.equal(sizes(p).length, n, 'manual height: the page asks for no size');
  // The size toggle hands the height back to the page.
  await p.pw.keyboard.press('Control+Enter');
  await tick(p);
  assert.equal(lastSize(p).height, 169);
  assert.equal(await p.pw.getAttribute('#sizeBtn', 'title'), 'Show the answer (Ctrl+Enter)');
  await p.close();
});

test('folded, open, empty state, history toggle and size-button titles', async () => {
  const p = await openBar(h, { ask: (args) => value(answer({ say: `A: ${args.target}`, label: '' })) });
  assert.equal(await p.pw.getAttribute('#sizeBtn', 'title'), 'Bigger (Ctrl+Enter)');
  await p.pw.click('#sizeBtn');
  assert.equal(await p.pw.$eval('#empty', (e) => [e.classList.contains('hidden'), e.textContent].join('|')),
    'false|Nothing asked yet. Type a question, or\u00a0/\u00a0for a course.');
  assert.equal(lastSize(p).height, 169 + 58);
  await p.screenshot({ file: 'bar/empty-open.png' });
  await p.pw.click('#sizeBtn');
  assert.equal(lastSize(p).height, 169);
  await p.screenshot({ file: 'bar/folded.png' });
  for (const q of ['one', 'two', 'three']) {
    await askText(p, q);
    await p.pw.waitForFunction((t) => document.querySelector('#log .reply')?.textContent === `A: ${t}`, q);
  }
  assert.equal(await p.pw.getAttribute('#sizeBtn', 'title'), 'Fold away (Ctrl+Enter)');
  assert.equal(await p.pw.$eval('#histBtn', (b) => b.textContent), 'History (2)');
  assert.equal(await p.pw.$$eval('#log .turn', (t) => t.filter((x) => x.checkVisibility()).length), 1);
  await p.pw.click('#histBtn');
  assert.equal(await p.pw.$eval('#histBtn', (b) => b.textContent), 'Hide history');
  assert.equal(await p.pw.$$eval('#log .turn', (t) => t.filter((x) => x.checkVisibility()).length), 3);
  assert.equal(await p.pw.$$eval('#log .turn.past', (t) => t.length), 2);
  await p.screenshot({ file: 'bar/history.png' });
  await p.close();
});

test('lists: selection stops at the ends, empty and failed answers open nothing, choosing sets the scope', async () => {
  const p = await openBar(h, { targets: value(targets(9)), ask: value(answer()) });
  await p.pw.press('#q', 'Tab');
  await p.pw.waitForSelector('#list .row');
  await p.screenshot({ file: 'bar/screens-list.png' });
  for (let i = 0; i < 10; i++) await p.pw.press('#q', 'ArrowDown');
  assert.equal(await p.pw.$eval('#list .row.sel .a', (r) => r.textContent), 'Target 6');
  for (let i = 0; i < 10; i++) await p.pw.press('#q', 'ArrowUp');
  assert.equal(await p.pw.$eval('#list .row.sel .a', (r) => r.textContent), 'Target 0');
  await p.pw.click('#list .row:nth-child(4)');
  assert.equal(await p.pw.$eval('#chipName', (c) => c.textContent), 'Target 3');
  await askText(p, 'scoped');
  assert.deepEqual((await p.shell.waitForCall('ask')).args.scope, { kind: 'window', id: 3 });
  for (const [spec, text] of [[value([]), 'nothing to show'], [fail('down'), 'service unreachable']]) {
    p.shell.answer('targets', spec);
    await p.pw.click('#chip');
    await p.pw.waitForFunction((t) => document.querySelector('#detail').textContent === t, text);
    assert.equal(await dotLook(p), 'bad');
    assert.equal(await p.pw.$eval('#list', (l) => l.classList.contains('hidden')), true);
  }
  await p.close();
});

test('dragging from the bar, not from its controls; the courses button; Escape from a button', async () => {
  const p = await openBar(h);
  await p.pw.locator('.grip').dispatchEvent('mousedown', { button: 0 });
  await p.pw.locator('#foot').dispatchEvent('mousedown', { button: 0 });
  await p.pw.locator('#q').dispatchEvent('mousedown', { button: 0 });
  await p.pw.locator('#chip').dispatchEvent('mousedown', { button: 0 });
  await p.pw.locator('.grip').dispatchEvent('mousedown', { button: 2 });
  await tick(p);
  assert.equal(p.shell.calls('drag_spotlight').length, 2);
  await p.pw.click('#libBtn');
  await p.shell.waitForCall('show_library');
  await p.pw.focus('#sizeBtn');
  await p.pw.keyboard.press('Escape');
  await p.shell.waitForCall('dismiss');
  await p.close();
});

test('outside the app and without its logo the page still loads', async () => {
  const p = await h.open('spotlight.html', { width: 704, height: 240, shell: false, missing: ['logo.png'] });
  await p.pw.waitForFunction(() => document.readyState === 'complete');
  assert.equal(await p.pw.$eval('#logo', (l) => l.classList.contains('hidden')), true);
  await askText(p, 'hello');
  await tick(p);
  assert.deepEqual(p.errors, []);
  assert.match(await p.pw.$eval('#log .reply', (r) => r.textContent), /Could not read the screen/);
  assert.equal(await detailText(p), 'Not running inside Kavri.');
  await p.close();
});

// A transcript that scrolls has its scrollbar animated by the engine each time the bar is shown
// or focused, so one whose answer fits must not scroll at all, not even by its border's pixel.
test('an answer that fits is shown whole: the transcript does not scroll; a long one does', async () => {
  const cue = { instruction: 'Click Save.', why: 'It keeps your work.', expected: 'The title loses its star.' };
  const p = await openBar(h, { ask: (args) => value(args.target === 'long' ? long : answer({ cue })) });
  const overflow = () => p.pw.$eval('#log', (l) => l.scrollHeight - l.clientHeight);
  await askText(p, 'short');
  await p.pw.waitForFunction(() => document.querySelector('#log .reply:not(.muted)'));
  await tick(p);
  await p.pw.waitForFunction(() => innerHeight >= document.getElementById('bar').offsetHeight + 44);
  assert.equal(await overflow(), 0);
  await askText(p, 'long');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn .reply:not(.muted)')?.textContent.startsWith('A long'));
  await tick(p);
  assert.ok(await overflow() > 0, 'a long answer scrolls within the open cap');
  await p.close();
});

// The bar's shadow is a picture stretched in nine slices, not a blur the engine redoes at every
// repaint of the bar: at every size of the bar it must look like the blur it stands for. Engines
// antialias the bar's own edge under a shadow each in their way, so its last two pixels are left out.
test('the bar’s shadow is a picture that looks like its blur at every size of the bar', async () => {
  const p = await openBar(h, {});
  await p.pw.evaluate(async () => { const img = new Image(); img.src = 'bar-shadow.png'; await img.decode(); });
  assert.equal(await p.pw.evaluate(() => getComputedStyle(document.getElementById('bar')).boxShadow), 'none');
  const blurred = (on) => p.pw.evaluate((on) => {
    if (!on) { document.getElementById('blurred').remove(); return; }
    const style = Object.assign(document.createElement('style'), { id: 'blurred' });
    style.textContent = 'body::before { display: none; } .bar { box-shadow: 0 10px 22px rgba(0,0,0,.45), 0 1px 3px rgba(0,0,0,.35); }';
    document.head.append(style);
  }, on);
  // Distance from the bar's rounded edge (22 px in from the window, corner radius 20).
  const fromEdge = (x, y, width, height) => {
    const cx = Math.min(Math.max(x, 42), width - 42), cy = Math.min(Math.max(y, 42), height - 42);
    return Math.abs(Math.hypot(x - cx, y - cy) - 20);
  };
  for (const [width, height] of [[464, 145], [704, 167], [1100, 900]]) {
    await p.pw.setViewportSize({ width, height });
    await tick(p);
    const picture = await p.pixels();
    await blurred(true);
    await tick(p);
    const blur = await p.pixels();
    await blurred(false);
    let worst = 0, shadowed = 0;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        if (fromEdge(x + 0.5, y + 0.5, width, height) < 2) continue;
        const a = picture.at(x, y), b = blur.at(x, y);
        worst = Math.max(worst, ...a.map((v, i) => Math.abs(v - b[i])));
        if (b[3] > 8 && b[3] < 200) shadowed++;
      }
    }
    assert.ok(shadowed > 1000, `a shadow to compare at ${width}x${height}`);
    assert.ok(worst <= 6, `the picture is within 6 levels of the blur at ${width}x${height}, off by ${worst}`);
  }
  await p.close();
});

// Shown again, the window holds the bar back until its picture has no clear pixel in the area
// the page reports with its drawing: an area that takes in a clear pixel (a rounded corner, the
// shadow) would hold the bar back for seconds at every question; one that leaves out the ask row
// would let a frame without it through. Both for the working bar and an answered one.
test('shown again, the page reports an area of the bar it paints without a clear pixel, ask row included', async () => {
  const p = await openBar(h, { ask: value(answer()) }, { reducedMotion: 'reduce' });
  const showAgain = async () => {
    const before = p.shell.calls('resize_spotlight').length;
    for (const state of ['hidden', 'visible']) {
      await p.pw.evaluate((s) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
    }
    await p.shell.waitForCall('resize_spotlight', { count: before + 1 });
    return p.shell.calls('resize_spotlight').slice(before).find((c) => c.args.drawn === true).args.opaque;
  };
  for (const when of ['idle', 'answered']) {
    if (when === 'answered') {
      await askText(p, 'Where is Save?');
      await p.pw.waitForFunction(() => document.querySelector('#log .turn .reply:not(.muted)'));
      await tick(p);
    }
    const [x, y, width, height] = await showAgain();
    await tick(p);
    const bar = await p.pw.$eval('#bar', (b) => b.getBoundingClientRect().toJSON());
    const ask = await p.pw.$eval('#askrow', (a) => a.getBoundingClientRect().toJSON());
    assert.ok(y <= ask.top && y + height >= ask.bottom && x <= ask.left + 40 && x + width >= ask.right - 40,
      `${when}: the area [${x}, ${y}, ${width}, ${height}] takes in the ask row`);
    assert.ok(height >= bar.height - 2, `${when}: the area spans the bar's height`);
    const px = await p.pixels();
    const left = Math.ceil(x), top = Math.ceil(y), right = Math.floor(x + width), bottom = Math.floor(y + height);
    assert.equal(px.count(clear, left, top, right, bottom), 0, `${when}: no clear pixel in the area`);
  }
  await p.close();
});
