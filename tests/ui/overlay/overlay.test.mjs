import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, near, clear } from '../harness/index.mjs';

const h = await startHarness();
after(() => h.stop());

const GREEN = [61, 220, 132];
const strongGreen = (px) => near(GREEN, 40)(px) && px[3] > 200;
const dark = (px) => px && px[3] > 200 && px[0] < 40 && px[1] < 50 && px[2] < 45;
const acks = (p) => p.shell.calls('painted').map((c) => c.args.what);

async function overlay(dpr, extra = {}) {
  const p = await h.open('overlay.html', { dpr, width: 800, height: 500, transparent: true, reducedMotion: 'reduce', ...extra });
  await p.shell.waitForCall('painted');
  return p;
}
const waitAck = (p, what) => p.pw.waitForFunction(() => true).then(() =>
  (async () => {
    for (let i = 0; i < 1000; i++) { if (acks(p).includes(what)) return; await new Promise((r) => setTimeout(r, 10)); }
    throw new Error(`no acknowledgement "${what}" in ${JSON.stringify(acks(p))}`);
  })());

// The ghost pointer's box once its glide has ended there (bounded), or where it stopped instead:
// the glide is a CSS transition, which a loaded machine may finish after the page's own timers.
async function ghostAt(p, x, y) {
  await p.pw.waitForFunction(([gx, gy]) => {
    const g = document.querySelector('.ghost');
    const box = g && g.getBoundingClientRect();
    return box && box.x === gx && box.y === gy && !g.classList.contains('pressed');
  }, [x, y], { timeout: 2000 }).catch(() => {});
  return p.pw.$eval('.ghost', (g) => g.getBoundingClientRect().toJSON());
}

for (const dpr of [1, 2]) {
  test(`ring and rings at device pixel ratio ${dpr}: physical pixels drawn in page pixels`, async () => {
    const p = await overlay(dpr);
    assert.deepEqual(acks(p), ['ready']);
    await p.shell.emit('ring', { x: 200 * dpr, y: 100 * dpr, w: 120 * dpr, h: 40 * dpr, label: 'Save' });
    await waitAck(p, 'ring 200,100 120x40');
    const px = await p.pixels();
    // The ring's 3 px border outlines exactly the received box.
    const b = px.bounds(strongGreen);
    assert.ok(b, 'a ring is drawn');
    for (const [got, want] of [[b.x, 200], [b.y, 100], [b.w, 120], [b.h, 40]]) {
      assert.ok(Math.abs(got - want * dpr) <= dpr, `ring bounds ${JSON.stringify(b)} at dpr ${dpr}`);
    }
    // Inside: the faint fill; far outside: nothing.
    const inside = px.at(260 * dpr, 120 * dpr);
    assert.ok(inside[3] > 10 && inside[3] < 90 && inside[1] > inside[0], `fill ${inside}`);
    assert.ok(clear(px.at(20 * dpr, 20 * dpr)));
    // The tag sits below the ring (12 px gap), centred on it, dark.
    const tag = await p.pw.$eval('.tag', (t) => [t.textContent, t.dataset.side, t.getBoundingClientRect().top]);
    assert.deepEqual(tag.slice(0, 2), ['Save', 'below']);
    assert.equal(tag[2], 152);
    assert.ok(dark(px.at(260 * dpr, 163 * dpr)), 'tag background');
    await p.screenshot({ file: `overlay/ring-dpr${dpr}.png` });

    await p.shell.emit('rings', [
      { x: 10 * dpr, y: 10 * dpr, w: 50 * dpr, h: 20 * dpr, label: '' },
      { x: 600 * dpr, y: 400 * dpr, w: 60 * dpr, h: 30 * dpr, label: 'Bottom' },
      { x: 1, y: 1, w: 0, h: 10, label: 'skipped' },
    ]);
    await waitAck(p, 'ring 600,400 60x30');
    assert.deepEqual(acks(p).slice(2), ['ring 10,10 50x20', 'ring 600,400 60x30']);
    assert.equal(await p.pw.$$eval('.ring', (r) => r.length), 2);
    const px2 = await p.pixels();
    assert.ok(strongGreen(px2.at(601 * dpr + 1, 415 * dpr)), 'second ring left edge');
    assert.ok(!strongGreen(px2.at(201 * dpr, 120 * dpr)), 'the first ring was cleared');
    await p.close();
  });

  test(`coach card, further rings, pointer and gesture at device pixel ratio ${dpr}`, async () => {
    const p = await overlay(dpr);
    const k = dpr;
    await p.shell.emit('coach', {
      ring: { x: 300 * k, y: 120 * k, w: 140 * k, h: 36 * k, label: 'Save' },
      instruction: '', why: 'not shown here', expected: 'The title loses its dot',
      also: [{ x: NaN, y: 0, w: 5, h: 5 }, { x: 600 * k, y: 300 * k, w: 90 * k, h: 30 * k, label: 'b' }],
    });
    await waitAck(p, 'ring 300,120 140x36');
    const state = await p.pw.evaluate(() => ({
      badges: [...document.querySelectorAll('.badge')].map((b) => b.textContent),
      tags: document.querySelectorAll('.tag').length,
      card: [...document.querySelectorAll('.card p')].map((x) => x.textContent),
      side: document.querySelector('.card').dataset.side,
      box: document.querySelector('.card').getBoundingClientRect().toJSON(),
      caret: !!document.querySelector('.card .caret.below'),
    }));
    assert.deepEqual(state.badges, ['3'], 'an invalid further ring still uses up its number');
    assert.equal(state.tags, 0);
    assert.deepEqual(state.card, ['Save', 'The title loses its dot']);
    assert.equal(state.side, 'below');
    assert.ok(state.caret);
    assert.equal(state.box.top, 120 + 36 + 12);
    assert.equal(state.box.width, 290);
    assert.equal(acks(p).filter((a) => a.startsWith('ring')).length, 1, 'further rings are not acknowledged');
    const px = await p.pixels();
    assert.ok(dark(px.at((state.box.left + 30) * k, (state.box.top + state.box.height - 6) * k)), 'card is drawn');
    // Dashed further ring: some green on its top edge.
    assert.ok(px.count(strongGreen, 600 * k, 300 * k, 690 * k, 302 * k) > 10, 'further ring drawn');

    // The pointer, in physical pixels, peeks the card from 14 px outside, not 15.
    const edge = state.box.left + state.box.width;
    for (const [dx, peek] of [[14, true], [15, false], [-30, true]]) {
      await p.shell.emit('pointer', { x: (edge + dx) * k, y: (state.box.top + 10) * k });
      assert.equal(await p.pw.$eval('.card', (c) => c.classList.contains('peek')), peek, `pointer ${dx} px right of the card`);
    }
    await p.screenshot({ file: `overlay/coach-dpr${dpr}.png` });

    // A previewed click: the ghost glides to 12 px beside the point, then presses and acknowledges.
    // The ripple lives 700 ms, so it is noted as it appears rather than looked for afterwards.
    await p.pw.evaluate(() => {
      window.ripples = [];
      new MutationObserver((changes) => {
        for (const added of changes.flatMap((c) => [...c.addedNodes])) {
          if (added.classList?.contains('ripple')) window.ripples.push([added.style.left, added.style.top]);
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await p.shell.emit('act', { kind: 'click', from: { x: 370 * k, y: 138 * k }, to: null, travel: 150, preview: true, amount: 0 });
    assert.equal(await p.pw.$eval('.glabel', (l) => l.textContent), 'Preview · Click');
    await waitAck(p, 'act click preview');
    const ghost = await ghostAt(p, 370 + 12 - 2, 138 + 12 - 2);
    assert.deepEqual([ghost.x, ghost.y], [370 + 12 - 2, 138 + 12 - 2]);
    assert.deepEqual(await p.pw.evaluate(() => window.ripples), [['370px', '138px']], 'one ripple, at the point');
    const px3 = await p.pixels();
    assert.ok(near([61, 220, 132], 30)(px3.at((ghost.x + 5) * k, (ghost.y + 10) * k)), 'ghost pointer is green');
    await p.screenshot({ file: `overlay/act-dpr${dpr}.png` });
    await p.shell.emit('act-done');
    assert.equal(await p.pw.$$eval('.gesture', (g) => g.length), 0);
    assert.equal(await p.pw.$$eval('.card', (c) => c.length), 1, 'act-done leaves the guidance');
    await p.shell.emit('clear');
    assert.equal(await p.pw.$$eval('.ring, .card, .tag', (c) => c.length), 0);
    assert.ok((await p.pixels()).count((x) => x[3] > 0) === 0, 'nothing left on screen after clear');
    await p.close();
  });
}

test('before it reports ready, the page draws a ring, its tag and a card once, unseen, and takes them away', async () => {
  // What the page adds to itself from the start, with whether it could be seen when added.
  const init = () => {
    window.__added = [];
    new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) {
        if (!(node instanceof Element)) continue;
        for (const el of [node, ...node.querySelectorAll('*')]) {
          if (!/\b(ring|tag|card)\b/.test(el.className)) continue;
          let opacity = 1;
          for (let n = el; n instanceof Element; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
          window.__added.push({ cls: el.className, text: el.textContent, unseen: opacity < 1 / 255, width: el.offsetWidth });
        }
      }
    }).observe(document, { childList: true, subtree: true });
  };
  const p = await overlay(1, { init });
  assert.deepEqual(acks(p), ['ready']);
  const added = await p.pw.evaluate(() => window.__added);
  for (const cls of ['ring', 'ring also', 'tag', 'card']) {
    const seen = added.find((a) => a.cls === cls);
    assert.ok(seen, `a ${cls} is laid out before the first guidance: ${JSON.stringify(added)}`);
    assert.ok(seen.unseen && seen.width > 0, `laid out, drawn under 1/255: ${JSON.stringify(seen)}`);
  }
  // Drawn, it changes no pixel a person could see.
  const meanwhile = await p.pixels();
  assert.equal(meanwhile.bounds((c) => c[3] > 1), null, 'nothing above 1/255 while it is there');
  assert.ok(added.find((a) => a.cls === 'tag').text.length > 0, 'the tag has text to lay out');
  await p.pw.waitForFunction(() => document.querySelectorAll('.ring, .tag, .card').length === 0, null, { timeout: 10000 });
  const px = await p.pixels();
  assert.equal(px.bounds((c) => c[3] > 0), null, 'nothing was drawn');
  await p.close();
});

test('invalid rings clear and draw nothing; clear keeps the acting pill', async () => {
  const p = await overlay(1);
  await p.shell.emit('ring', { x: 10, y: 10, w: 30, h: 30, label: 'a' });
  await waitAck(p, 'ring 10,10 30x30');
  for (const bad of [{ x: 10, y: 10, w: 0, h: 5 }, { x: null, y: 1, w: 5, h: 5 }, { x: 'a', y: 1, w: 5, h: 5 }, null]) {
    await p.shell.emit('ring', bad);
    assert.equal(await p.pw.$$eval('.ring, .tag', (r) => r.length), 0, JSON.stringify(bad));
  }
  await p.shell.emit('coach', { instruction: 'no ring' });
  assert.equal(await p.pw.$$eval('.card', (r) => r.length), 0);
  assert.equal(acks(p).length, 2);
  await p.shell.emit('acting', true);
  await p.shell.emit('clear');
  assert.equal(await p.pw.$eval('.pill', (x) => x.textContent), 'Kavri is doing this step for you');
  await p.shell.emit('acting', false);
  assert.equal(await p.pw.$$eval('.pill', (x) => x.length), 0);
  await p.shell.emit('explore-hint', { text: 'Point at a control' });
  assert.equal(await p.pw.$eval('.hint', (x) => x.textContent), 'Point at a control');
  await p.shell.emit('ring', { x: 10, y: 10, w: 30, h: 30 });
  assert.equal(await p.pw.$$eval('.hint', (x) => x.length), 0, 'new guidance replaces the hint');
  await p.close();
});

test('a clear is confirmed only after a frame without the drawings has been drawn', async () => {
  const p = await overlay(1);
  await p.shell.emit('act', { kind: 'click', from: { x: 100, y: 100 }, travel: 40 });
  await waitAck(p, 'act click');
  // Frames counted from now; the confirmation notes the count it came at and what was left.
  await p.pw.evaluate(() => {
    window.frames_ = 0;
    const tick = () => { window.frames_ += 1; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const invoke = window.__kavriStandinInvoke;
    window.__kavriStandinInvoke = (cmd, args) => {
      if (cmd === 'painted' && args.what === 'clear') window.confirmed_ = { frames: window.frames_, left: document.querySelectorAll('.gesture').length };
      return invoke(cmd, args);
    };
    window.clearedAt_ = window.frames_;
  });
  await p.shell.emit('clear');
  await waitAck(p, 'clear');
  const { frames, left, at } = await p.pw.evaluate(() => ({ ...window.confirmed_, at: window.clearedAt_ }));
  assert.equal(left, 0);
  assert.ok(frames - at >= 2, `confirmed ${frames - at} frames after the clear`);
  assert.equal(acks(p).filter((a) => a === 'clear').length, 1);
  await p.close();
});

test('gesture labels, marks, act-done before the press, and live gestures', async () => {
  const p = await overlay(1);
  const cases = [
    [{ kind: 'scroll', from: { x: 100, y: 100 }, travel: 40, preview: true, amount: -3 }, 'Preview · Scroll up', '↑', 'act scroll preview'],
    [{ kind: 'scroll', from: { x: 100, y: 100 }, travel: 40, preview: true, amount: 0 }, 'Preview · Scroll', '↕', 'act scroll preview'],
    [{ kind: 'type', from: { x: 100, y: 100 }, to: null, travel: 40 }, 'Type', 'Aa│', 'act type'],
    [{ kind: 'right_click', from: { x: 100, y: 100 }, to: null, travel: 40 }, 'Right-click', 'Right', 'act right_click'],
    [{ kind: 'wiggle', from: { x: 100, y: 100 }, travel: 40 }, 'Gesture', null, 'act wiggle'],
  ];
  for (const [g, label, sign, ack] of cases) {
    const before = acks(p).length;
    await p.shell.emit('act', g);
    assert.equal(await p.pw.$eval('.glabel', (l) => l.textContent), label);
    for (let i = 0; i < 1000 && acks(p).length === before; i++) await new Promise((r) => setTimeout(r, 10));
    assert.equal(acks(p).at(-1), ack);
    assert.deepEqual(await p.pw.$$eval('.mark', (m) => m.map((x) => x.textContent)), sign ? [sign] : []);
  }
  // A drag draws its path and releases at the destination after twice the travel time.
  await p.shell.emit('act', { kind: 'drag', from: { x: 100, y: 100 }, to: { x: 300, y: 200 }, travel: 60 });
  await p.pw.waitForFunction(() => document.querySelectorAll('.ripple').length === 2, null, { timeout: 2000 });
  assert.equal(await p.pw.$$eval('.path', (x) => x.length), 1);
  const g = await ghostAt(p, 310, 210);
  assert.deepEqual([g.x, g.y], [310, 210]);
  // act-done before the travel time: no press, no acknowledgement.
  const n = acks(p).length;
  await p.shell.emit('act', { kind: 'click', from: { x: 50, y: 50 }, travel: 300 });
  await p.shell.emit('act-done');
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(acks(p).length, n);
  assert.equal(await p.pw.$$eval('.gesture', (x) => x.length), 0);
  // No start point: nothing drawn or acknowledged.
  await p.shell.emit('act', { kind: 'click', from: { x: Infinity, y: 1 }, travel: 10 });
  assert.equal(await p.pw.$$eval('.gesture', (x) => x.length), 0);
  await p.close();
});

test('placing beside a ring: bottom edge goes above; too large for every side takes the least cover', async () => {
  const p = await overlay(1);
  await p.shell.emit('ring', { x: 300, y: 470, w: 80, h: 24, label: 'Status bar item' });
  assert.equal(await p.pw.$eval('.tag', (t) => t.dataset.side), 'above');
  // A card as large as the window in both directions: no side fits, no caret.
  await p.pw.addStyleTag({ content: '.card { width: 790px !important; max-height: none !important; height: 490px; }' });
  await p.shell.emit('coach', { ring: { x: 300, y: 200, w: 100, h: 50, label: 'Big' }, instruction: 'x' });
  const c = await p.pw.$eval('.card', (x) => [x.dataset.side, !!x.querySelector('.caret'), x.style.left, x.style.top]);
  assert.deepEqual(c, ['none', false, '10px', '10px']);
  await p.close();
});

// An answer's first line draws its ring, and the coach card follows a moment later: the ring
// already there stays (its pop-in is not started again), its tag makes way for the card.
test('a coach card for the ring on the page keeps that ring; for another ring it draws anew', async () => {
  const p = await overlay(1, { reducedMotion: 'no-preference' });
  const ring = { x: 200, y: 100, w: 120, h: 40, label: 'Save' };
  await p.shell.emit('rings', [ring]);
  await p.pw.$eval('.ring', (r) => { r.__first = true; });
  await p.shell.emit('coach', { ring, instruction: 'Click Save.' });
  assert.deepEqual(await p.pw.$$eval('.ring', (r) => r.map((n) => n.__first === true)), [true]);
  assert.equal(await p.pw.$$eval('.tag', (t) => t.length), 0);
  // The card follows once the ring's first frame is out.
  await p.pw.waitForFunction(() => document.querySelectorAll('.card').length === 1, null, { timeout: 5000 });
  await waitAck(p, 'ring 200,100 120x40');
  await p.shell.emit('coach', { ring: { ...ring, x: 400 }, instruction: 'Click Save.' });
  assert.deepEqual(await p.pw.$$eval('.ring', (r) => r.map((n) => [n.__first === true, n.style.left])), [[false, '400px']]);
  await p.close();
});

test('coach-retire fades the guidance; a ring arriving within 380 ms stays', async () => {
  const p = await overlay(1);
  await p.shell.emit('coach', { ring: { x: 100, y: 100, w: 50, h: 20, label: 'A' }, instruction: 'Do A' });
  await p.shell.emit('coach-retire');
  await p.shell.emit('ring', { x: 400, y: 100, w: 50, h: 20, label: 'B' });
  await new Promise((r) => setTimeout(r, 500));
  const left = await p.pw.$$eval('.ring, .tag, .card', (x) => x.map((n) => n.className + ':' + n.style.left));
  assert.deepEqual(left, ['ring:400px', 'tag:' + (await p.pw.$eval('.tag', (t) => t.style.left))]);
  await p.close();
});

test('a change of device pixel ratio draws the coach card again and acknowledges the ring again', async () => {
  const p = await overlay(1);
  await p.shell.emit('coach', { ring: { x: 300, y: 150, w: 90, h: 30, label: 'S' }, instruction: 'Go' });
  await waitAck(p, 'ring 300,150 90x30');
  const cdp = await p.context.newCDPSession(p.pw);
  // The emulated monitor change comes with a one-pixel size change: chromium re-evaluates its
  // media queries on a change of the view's metrics, not on the ratio alone.
  await cdp.send('Emulation.setDeviceMetricsOverride', { width: 801, height: 500, deviceScaleFactor: 1.5, mobile: false });
  await waitAck(p, 'ring 200,100 60x20');
  assert.equal(await p.pw.$eval('.ring', (r) => r.style.left), '200px');
  assert.equal(await p.pw.$$eval('.card', (c) => c.length), 1);
  await cdp.detach();
  await p.close();
});

// The window covers only a part of the overlay: what the page draws stays in overlay coordinates,
// shifted into the window, and is placed as on the whole overlay (its size, not the window's).
test('a window over a part of the overlay draws each piece where it lies on the whole overlay', async () => {
  const p = await overlay(1, { width: 400, height: 300 });
  await p.shell.emit('window-part', { x: 900, y: 1100, width: 400, height: 300, area_width: 2560, area_height: 1440 });
  // Near the window's bottom but far from the overlay's: the tag goes below, as on the whole overlay.
  await p.shell.emit('ring', { x: 1000, y: 1300, w: 120, h: 40, label: 'Save' });
  await waitAck(p, 'ring 1000,1300 120x40');
  const px = await p.pixels();
  const b = px.bounds(strongGreen);
  assert.ok(b && Math.abs(b.x - 100) <= 1 && Math.abs(b.y - 200) <= 1 && Math.abs(b.w - 120) <= 1,
    `the ring at 100,200 in the window: ${JSON.stringify(b)}`);
  const inside = px.at(160, 220);
  assert.ok(inside[3] > 10 && inside[3] < 90 && inside[1] > inside[0], `the faint fill: ${inside}`);
  assert.equal(await p.pw.$eval('.tag', (t) => t.dataset.side), 'below');
  // The pointer comes in overlay coordinates too: beside the card it peeks, at the card's place
  // in the window it does not.
  await p.shell.emit('coach', { ring: { x: 1000, y: 1100, w: 120, h: 40, label: 'Save' }, instruction: 'Save it' });
  await waitAck(p, 'ring 1000,1100 120x40');
  const card = await p.pw.$eval('.card', (n) => n.getBoundingClientRect().toJSON());
  for (const [x, y, peek] of [[900 + card.left + 10, 1100 + card.top + 10, true], [card.left + 10, card.top + 10, false]]) {
    await p.shell.emit('pointer', { x, y });
    assert.equal(await p.pw.$eval('.card', (n) => n.classList.contains('peek')), peek, `the pointer at ${x},${y}`);
  }
  await p.shell.emit('clear');
  // Nothing the page lays out reaches past its window, however large the overlay: the engine
  // lays tiles over all that the document spans and clears them for every drawing.
  assert.deepEqual(await p.pw.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]),
    [400, 300]);
  // The acting pill sits at the overlay's top centre, 1280 px across: out of this window.
  await p.shell.emit('acting', true);
  await p.shell.emit('window-part', { x: 1100, y: 0, width: 400, height: 300, area_width: 2560, area_height: 1440 });
  const pill = await p.pw.$eval('.pill', (n) => n.getBoundingClientRect().toJSON());
  assert.ok(Math.abs(pill.left + pill.width / 2 - 180) <= 1 && pill.top === 14, `pill centred at 180: ${JSON.stringify(pill)}`);
  // A hint is as wide as its text up to half the overlay, wrapping beyond.
  const words = 'Point at a control and press the shortcut again to hear what it does.';
  await p.shell.emit('window-part', { x: 0, y: 0, width: 400, height: 300, area_width: 300, area_height: 200 });
  await p.shell.emit('explore-hint', { text: words });
  assert.equal(await p.pw.$eval('.hint', (n) => n.getBoundingClientRect().width), 150);
  await p.shell.emit('window-part', { x: 900, y: 0, width: 400, height: 300, area_width: 2560, area_height: 1440 });
  const wide = await p.pw.$eval('.hint', (n) => n.getBoundingClientRect().toJSON());
  assert.ok(wide.width > 150 && wide.width < 1280 && wide.height < 40 && Math.abs(wide.left + wide.width / 2 - 380) <= 1,
    `one line centred on the overlay: ${JSON.stringify(wide)}`);
  await p.close();
});
