// The page helpers and the picture effect, in the browser.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness/index.mjs';
import { openPage, FIXTURES } from './harness/main-page.mjs';

const h = await startHarness({ mounts: { '/fixtures/': FIXTURES } });
after(() => h.stop());
const T = { timeout: 60000 };

test('h builds elements without parsing markup; note and show', async () => {
  const p = await openPage(h, '/fixtures/blank.html');
  const got = await p.pw.evaluate(async () => {
    const { h, note, show } = await import('/record/dom.js');
    let clicks = 0;
    const b = h('button', { class: 'primary', text: '<b>x</b>', disabled: true, hidden: false, title: null,
      'data-id': 7, 'aria-pressed': true, onclick: () => clicks++ });
    b.disabled = false;
    b.click();
    const div = h('div', {}, 'a', [h('i', { text: 'b' }), null, false, undefined, ['nested']], 0, '<img src=x onerror=window.owned=1>');
    const box = h('p', { class: 'note hidden' });
    note(box, 'Broke.', true);
    const bad = [box.textContent, box.className];
    note(box, '');
    const cleared = [box.textContent, box.className];
    note(null, 'nothing');
    const s = h('span');
    show(s, false);
    const hid = s.className;
    show(s, true);
    show(null, true);
    return { html: b.outerHTML, clicks, kids: div.childNodes.length, text: div.textContent, imgs: div.querySelectorAll('img').length,
      bad, cleared, hid, shown: s.className };
  });
  assert.deepEqual(got, {
    html: '<button class="primary" data-id="7" aria-pressed="">&lt;b&gt;x&lt;/b&gt;</button>', clicks: 1,
    kids: 5, text: 'abnested0<img src=x onerror=window.owned=1>', imgs: 0,
    bad: ['Broke.', 'note bad'], cleared: ['', 'note hidden'], hid: 'hidden', shown: '',
  });
});

test('armed asks in place, runs once on the second click, and disarms on time-out or focus loss', async () => {
  const p = await openPage(h, '/fixtures/blank.html');
  await p.pw.evaluate(async () => {
    const { h, armed } = await import('/record/dom.js');
    window.runs = 0;
    const b = h('button', { id: 'del', onclick: () => armed(b, 'Delete for good?', () => window.runs++) }, h('span', { text: 'Delete' }));
    document.body.append(b, h('button', { id: 'other', text: 'other' }));
  });
  const state = () => p.pw.evaluate(() => {
    const b = document.getElementById('del');
    return [b.textContent, 'armed' in b.dataset, b.classList.contains('armed'), window.runs, b.querySelectorAll('span').length];
  });
  await p.pw.click('#del');
  assert.deepEqual(await state(), ['Delete for good?', true, true, 0, 0]);
  await p.pw.click('#del');
  assert.deepEqual(await state(), ['Delete', false, false, 1, 1], 'ran once, content back');
  await p.pw.click('#del');
  await p.pw.click('#other');
  assert.deepEqual(await state(), ['Delete', false, false, 1, 1], 'focus loss disarms without running');
  await p.pw.click('#del');
  await p.pw.waitForFunction(() => !('armed' in document.getElementById('del').dataset), null, { timeout: 6000 });
  assert.deepEqual(await state(), ['Delete', false, false, 1, 1], 'the time-out disarms');
});

test('icon, transition, two and assetUrl', async () => {
  const p = await openPage(h, '/fixtures/blank.html');
  const got = await p.pw.evaluate(async () => {
    const d = await import('/record/dom.js');
    const { assetUrl } = await import('/record/pipeline.js');
    const i = d.icon('trash', 'sm');
    let ran = 0;
    await d.transition(() => { ran++; });
    return { cls: i.getAttribute('class'), hidden: i.getAttribute('aria-hidden'), use: i.firstChild.getAttribute('href'),
      ns: i.namespaceURI, ran, two: [3, 12, 120].map(d.two),
      asset: [assetUrl('/home/u/.cache/com.kavri.kavri/recordings/a b.mp4').endsWith(encodeURIComponent('/home/u/.cache/com.kavri.kavri/recordings/a b.mp4')), assetUrl(''), assetUrl(null)] };
  });
  assert.deepEqual(got, { cls: 'ic sm', hidden: 'true', use: '#i-trash', ns: 'http://www.w3.org/2000/svg', ran: 1,
    two: ['03', '12', '120'], asset: [true, '', ''] });
  const out = await openPage(h, '/fixtures/blank.html', { shell: false });
  assert.equal(await out.pw.evaluate(async () => (await import('/record/pipeline.js')).assetUrl('/x.mp4')), '');
});

// Runs pixelDissolve on a generated picture; counts animation frames asked for before onDone.
const dissolve = (p, fill) => p.pw.evaluate(async (fill) => {
  const { pixelDissolve } = await import('/hands.js');
  const c = document.createElement('canvas');
  c.width = 300; c.height = 200;
  const g = c.getContext('2d');
  g.fillStyle = fill; g.fillRect(0, 0, 300, 200);
  const box = document.createElement('div');
  box.style.cssText = 'position:relative;width:300px;height:200px';
  document.body.append(box);
  let frames = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (f) => { frames++; return raf(f); };
  window.dissolveDone = 0;
  const done = new Promise((resolve) => {
    window.stopDissolve = pixelDissolve(box, { src: c.toDataURL(), block: 10, onDone: () => { window.dissolveDone++; resolve(); } });
  });
  await done;
  const canvas = box.querySelector('canvas');
  const px = canvas.getContext('2d').getImageData(150, 100, 1, 1).data;
  return { frames, pixel: [...px], size: [canvas.width, canvas.height] };
}, fill);

test('the dissolve: dark pictures draw nothing, reduced motion draws all at once, a resize plays again', async () => {
  let p = await openPage(h, '/fixtures/blank.html');
  const dark = await dissolve(p, 'rgb(20,20,20)');
  assert.deepEqual([dark.frames, dark.pixel[3]], [0, 0], 'no blocks, onDone at once');
  const bright = await dissolve(p, 'rgb(200,120,40)');
  assert.ok(bright.frames >= 3, `assembled over frames (${bright.frames})`);
  assert.deepEqual(bright.pixel, [200, 120, 40, Math.round(0.9 * 255)]);
  assert.deepEqual(bright.size, [300, 200]);
  // a resize starts the assembly again; onDone stays at one call
  const before = await p.pw.evaluate(() => window.dissolveDone);
  await p.pw.setViewportSize({ width: 700, height: 500 });
  await p.pw.waitForTimeout(600);
  assert.equal(await p.pw.evaluate(() => window.dissolveDone), before);
  await p.pw.evaluate(() => window.stopDissolve());
  assert.equal(await p.pw.evaluate(() => document.querySelectorAll('canvas').length), 1, 'stop removes its canvas');

  p = await openPage(h, '/fixtures/blank.html', { reducedMotion: 'reduce', dpr: 2 });
  const still = await dissolve(p, 'rgb(200,120,40)');
  assert.equal(still.frames, 0, 'the whole picture on the first frame');
  assert.deepEqual(still.size, [600, 400]);
});
