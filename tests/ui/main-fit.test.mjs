// Texts of the main page that must keep to their place at the window's own sizes: long titles on
// the Courses shelf stay in their cells, the update bar's dot says a failed install, and the front
// door's column does not move when its message line fills.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail, hold } from './harness/index.mjs';
import { openMain, serviceRoutes, ACCOUNT } from './harness/main-page.mjs';
import { startCoursesService, card } from './harness/service-courses.mjs';
import { until } from './fixtures/courses-open.mjs';

const h = await startHarness();
after(() => h.stop());

const SIZES = [[760, 520], [940, 640], [1500, 900]];
const LONG = [
  'Warm a bass with saturation and a second parallel bus, then meter the loudness again',
  'Meter loudness for streaming services without squashing the transients of the drums',
  'Sidechainpumpingwithoutanyspacesinthetitleatallsoitcannotwrapanywhere',
  'Cutting mud',
  'Set up a vocal chain from scratch: gain staging, a gentle compressor, a de-esser, a bright shelf and a plate reverb sent from a bus, then check it in mono',
];

test('long shelf titles wrap in their cells, three lines at most, the whole title on hover and for assistive technology', async () => {
  const courses = [
    ...LONG.map((title, i) => card(`c${i}`, { title })),
    card('lone', { title: 'Bus compression', series: { id: 'bus', title: 'A very long series title about bus work and glue compression', part: 2 } }),
  ];
  const svc = await startCoursesService(h, { courses });
  for (const [width, height] of SIZES) {
    const p = await openMain(h, { backend: svc.url, width, height, reducedMotion: 'reduce',
      storage: { 'kavri.onboarded.v1': 'done' }, shell: { auth_state: value(ACCOUNT), course_progress: value(0) } });
    await until(p, () => document.querySelectorAll('#v-library .lib-cell').length === 6, 'the shelf');
    await p.pw.click('.nav-item[data-view="library"]');
    await p.pw.evaluate(() => document.querySelector('.lib-body').scrollIntoView());
    await p.screenshot({ file: `fit/shelf-${width}x${height}.png` });
    await p.pw.$eval('.lib-cell[data-id="c4"]', (e) => e.scrollIntoView({ block: 'end' }));
    await p.screenshot({ file: `fit/shelf-${width}x${height}-end.png` });
    const cells = await p.pw.$$eval('#v-library .lib-cell', (els) => els.map((cell) => {
      const box = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
      const rectsOf = (el) => { const r = document.createRange(); r.selectNodeContents(el); return [...r.getClientRects()].map(box); };
      const title = cell.querySelector('.lib-cell-title');
      const part = cell.querySelector('.lib-cell-part');
      const lh = parseFloat(getComputedStyle(title).lineHeight);
      const t = title.getBoundingClientRect();
      return {
        id: cell.dataset.id, cell: box(cell.getBoundingClientRect()), title: box(t), lines: Math.round(t.height / lh),
        // Text that its own box does not clip.
        drawn: [title, part].filter((el) => el && getComputedStyle(el).overflow === 'visible').flatMap(rectsOf),
        partBox: part ? box(part.getBoundingClientRect()) : null,
        hover: cell.title, name: cell.getAttribute('aria-label'), text: title.textContent,
      };
    }));
    for (const c of cells) {
      const why = `${width}×${height} ${c.id}`;
      assert.ok(c.lines >= 1 && c.lines <= 3, `${why}: the title takes ${c.lines} lines`);
      for (const r of [c.title, ...(c.partBox ? [c.partBox] : [])]) {
        assert.ok(r.left >= c.cell.left - 0.5 && r.right <= c.cell.right + 0.5, `${why}: the text's box stays in its cell (${r.left}..${r.right} of ${c.cell.left}..${c.cell.right})`);
      }
      for (const r of c.drawn) {
        assert.ok(r.right <= c.cell.right + 0.5, `${why}: no drawn word leaves the cell (${r.right} > ${c.cell.right})`);
      }
      assert.equal(c.hover, c.text, `${why}: the whole title on hover`);
      assert.ok(c.name.startsWith(`${c.text}, `), `${why}: the whole title for assistive technology`);
    }
    // The two long titles really wrap, and the longest is cut after three lines.
    assert.ok(cells.find((c) => c.id === 'c0').lines >= 2, `${width}×${height}: a long title wraps`);
    for (let i = 0; i < cells.length; i++) {
      for (let j = i + 1; j < cells.length; j++) {
        const a = cells[i].title, b = cells[j].title;
        const overlap = a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
        assert.equal(overlap, false, `${width}×${height}: the titles of ${cells[i].id} and ${cells[j].id} overlap`);
      }
    }
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

test('the update bar: a green dot while an update is ready, the warning dot when its install failed, green again on the next offer', async () => {
  const svc = await h.standin(serviceRoutes());
  const p = await openMain(h, { backend: svc.url, reducedMotion: 'reduce', storage: { 'kavri.onboarded.v1': 'done' },
    shell: { auth_state: value(ACCOUNT), install_update: hold() } });
  const look = () => p.pw.evaluate(() => {
    const bar = document.getElementById('update-bar');
    const dot = bar.querySelector('.dot');
    const probe = (v) => { const s = document.createElement('span'); s.style.color = v; bar.append(s); const c = getComputedStyle(s).color; s.remove(); return c; };
    const c = getComputedStyle(dot).backgroundColor;
    return { text: document.getElementById('update-bar-text').textContent, dot: c === probe('var(--warn)') ? 'warn' : c === probe('var(--live)') ? 'ok' : c };
  });
  await p.shell.emit('update-available', { current: '1.4.17', available: '1.5.0' });
  await p.pw.waitForSelector('#update-bar:not(.hidden)');
  assert.deepEqual(await look(), { text: 'Kavri 1.5.0 is ready. Restart to get it.', dot: 'ok' });
  await p.pw.click('#update-bar-install');
  const sorry = 'The update could not be installed. Kavri is unchanged; try again later.';
  (await p.shell.held('install_update')).reject(sorry);
  await p.pw.waitForFunction(() => !document.getElementById('update-bar-install').disabled);
  await p.screenshot({ file: 'fit/update-failed.png', clip: await p.pw.$eval('#update-bar', (e) => { const r = e.getBoundingClientRect(); return { x: r.x - 8, y: r.y - 8, width: r.width + 16, height: r.height + 16 }; }) });
  assert.deepEqual(await look(), { text: sorry, dot: 'warn' });
  await p.shell.emit('update-available', { current: '1.4.17', available: '1.5.1' });
  assert.deepEqual(await look(), { text: 'Kavri 1.5.1 is ready. Restart to get it.', dot: 'ok' });
  await p.close();
});

// The front door's column, part by part, as boxes.
const doorBoxes = (p) => p.pw.evaluate(() => ['#door .brand', '#door-title', '#door-lede', '#door-google', '#door-email',
  '#door-submit', '#door-switch', '#door-foot'].map((sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return { sel, top: Math.round(r.top * 10) / 10, left: Math.round(r.left * 10) / 10 };
}));

const LONGEST = 'Google sign-in did not come back to Kavri. If the browser ended up on another site, '
  + 'http://127.0.0.1:38917/callback is missing from the Supabase redirect URLs.';

for (const [width, height] of SIZES.slice(0, 2)) {
  test(`${width}×${height}: the front door's column keeps still when the message line fills`, async () => {
    const svc = await h.standin(serviceRoutes());
    const p = await openMain(h, { backend: svc.url, width, height, reducedMotion: 'reduce',
      shell: { sign_in: fail('Invalid login credentials.'), sign_in_with_google: fail(LONGEST) } });
    await p.screenshot({ file: `fit/door-${width}x${height}-empty.png` });
    const still = await doorBoxes(p);
    const cases = [
      ['an empty e-mail', async () => p.pw.click('#door-submit'), 'Enter your email address.'],
      ['a refused sign-in', async () => { await p.pw.fill('#door-email', 'ada@example.com'); await p.pw.fill('#door-password', 'x'); await p.pw.click('#door-submit'); }, 'Invalid login credentials.'],
      ['the longest sentence', async () => p.pw.click('#door-google'), LONGEST],
    ];
    for (const [what, act, said] of cases) {
      await act();
      await p.pw.waitForFunction((t) => document.getElementById('door-msg').textContent === t, said);
      await p.screenshot({ file: `fit/door-${width}x${height}-${what.replaceAll(' ', '-')}.png` });
      assert.deepEqual(await doorBoxes(p), still, `${what}: nothing moves`);
      const msg = await p.pw.$eval('#door-msg', (m) => ({ bad: m.classList.contains('bad'), shown: m.checkVisibility({ visibilityProperty: true }) }));
      assert.deepEqual(msg, { bad: true, shown: true }, what);
    }
    await p.close();
  });
}
