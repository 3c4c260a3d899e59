// The bar and the overlay as a person meets them: Alt+N brings the bar up on top with the
// keyboard in its input, Escape there dismisses it and hands the keyboard back to the window the
// user came from; the overlay is shown, empty and small, at start; a ring on the overlay is drawn
// where its geometry says, reported only once it is on the screen, while a click on it still
// reaches the window below.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { launchKavri, onEnd, readImage, screenshot, stackedAbove, startDesktop, track, until, waitForWindows, x } from './harness.mjs';
import { activeWindow, byRole, openBarByKey, programReady } from './program.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// An X client of our own that prints every button press it receives (stopped through its handle).
async function startClickWitness(desktop, geometry) {
  const xev = track(spawn('xev', ['-geometry', geometry, '-name', 'witness', '-event', 'button'],
    { env: desktop.env, stdio: ['ignore', 'pipe', 'pipe'] }), 'xev');
  try {
    const id = await until(async () => (await x(desktop, 'xdotool', 'search', '--name', '^witness$').catch(() => ''))
      .split('\n').map((s) => s.trim()).filter(Boolean)[0], { timeoutMs: 30000, what: 'the witness window' });
    return { id, presses: () => (xev.output().match(/ButtonPress/g) ?? []).length, stop: xev.stop };
  } catch (error) {
    await xev.stop();
    throw error;
  }
}


test('Alt+N opens the bar on top and focused; Escape dismisses it and gives the focus back', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const witness = await startClickWitness(desktop, '300x200+40+40');
  onEnd(t, () => witness.stop());
  const kavri = await launchKavri(desktop);
  onEnd(t, () => kavri.stop());
  await programReady(desktop, kavri);

  // The user works in another program.
  await x(desktop, 'xdotool', 'windowactivate', '--sync', witness.id);
  assert.equal(await activeWindow(desktop), Number(witness.id));

  const bar = await openBarByKey(desktop, kavri);
  const type = await x(desktop, 'xprop', '-id', String(bar.id), '_NET_WM_WINDOW_TYPE', '_NET_WM_STATE');
  assert.match(type, /_NET_WM_WINDOW_TYPE_UTILITY/);
  assert.match(type, /_NET_WM_STATE_ABOVE/);
  assert.match(type, /_NET_WM_STATE_SKIP_TASKBAR/);
  // Sized for a 1280-pixel monitor and centred in its work area.
  assert.equal(bar.width, 560);
  assert.ok(Math.abs(bar.x - (1280 - 560) / 2) <= 2, `bar x=${bar.x}`);
  // The bar's panel is painted on top of everything else (its dark grey over the black main page).
  const panel = ([r, g, b]) => [r, g, b].every((v) => v >= 25 && v <= 60);
  await until(async () => panel((await readImage(await screenshot(desktop, 'windows-bar-open'))).pixel(bar.x + 460, bar.y + 90)),
    { timeoutMs: 30000, intervalMs: 500, what: 'the bar to be painted' });

  // "focus-input" put the keyboard into the bar's input: Escape there dismisses the bar.
  await sleep(300);
  await x(desktop, 'xdotool', 'key', 'Escape');
  await until(async () => {
    const w = byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
    return !w?.shown && (await activeWindow(desktop)) === Number(witness.id);
  }, { timeoutMs: 20000, what: 'the bar hidden and the witness active again' });
  await screenshot(desktop, 'windows-bar-dismissed');
});

test('the bar keeps the place and width the user gave it across Alt+N twice, above the overlay', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop);
  onEnd(t, () => kavri.stop());
  await programReady(desktop, kavri);
  const bar = async () => byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
  const overlay = byRole(await waitForWindows(desktop, kavri.pid, () => true)).overlay;

  await x(desktop, 'xdotool', 'key', 'alt+n');
  const opened = await until(async () => { const w = await bar(); return w?.shown ? w : null; },
    { timeoutMs: 20000, what: 'the bar to be shown' });
  // The overlay was shown at start; the bar, shown later, comes above it.
  await until(() => stackedAbove(desktop, opened.id, overlay.id), { timeoutMs: 5000, what: 'the bar above the overlay' });
  const panel = ([r, g, b]) => [r, g, b].every((v) => v >= 25 && v <= 60);
  await until(async () => panel((await readImage(await screenshot(desktop, 'windows-bar-place-open'))).pixel(opened.x + 460, opened.y + 90)),
    { timeoutMs: 30000, intervalMs: 500, what: 'the bar to be painted' });

  // The user drags the bar by its top row (outside its controls) up and to the left ...
  const [gx, gy] = [opened.x + 280, opened.y + 48];
  await x(desktop, 'xdotool', 'mousemove', String(gx), String(gy), 'mousedown', '1');
  for (let i = 1; i <= 10; ++i) {
    await x(desktop, 'xdotool', 'mousemove', String(gx - 15 * i), String(gy - 20 * i));
    await sleep(30);
  }
  await x(desktop, 'xdotool', 'mouseup', '1');
  const dragged = await until(async () => {
    const w = await bar();
    return w?.shown && Math.abs(w.x - (opened.x - 150)) <= 3 && Math.abs(w.y - (opened.y - 200)) <= 3 ? w : null;
  }, { timeoutMs: 10000, what: 'the bar to follow the drag' });
  // ... and widens it.
  await x(desktop, 'xdotool', 'windowsize', String(dragged.id), '640', String(dragged.height));
  const placed = await until(async () => { const w = await bar(); return w?.width === 640 ? w : null; },
    { timeoutMs: 10000, what: 'the bar to be 640 wide' });

  // Alt+N hides it and Alt+N brings it back where the user left it, as wide as they made it.
  await x(desktop, 'xdotool', 'key', 'alt+n');
  await until(async () => !(await bar())?.shown, { timeoutMs: 20000, what: 'the bar hidden' });
  await x(desktop, 'xdotool', 'key', 'alt+n');
  const back = await until(async () => { const w = await bar(); return w?.shown ? w : null; },
    { timeoutMs: 20000, what: 'the bar shown again' });
  await sleep(500);  // a late placement would show by now
  const settled = await bar();
  await screenshot(desktop, 'windows-bar-place-back');
  assert.deepEqual([back.x, back.y, back.width], [placed.x, placed.y, 640]);
  assert.deepEqual([settled.x, settled.y, settled.width], [placed.x, placed.y, 640]);
  assert.ok(await stackedAbove(desktop, settled.id, overlay.id), 'the bar stays above the overlay');
});

test('the bar is painted once out of sight before its first open, then Alt+N brings it up managed and on the screen', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop);
  onEnd(t, () => kavri.stop());
  const windows = await waitForWindows(desktop, kavri.pid, (ws) => byRole(ws).main?.shown && byRole(ws).spotlight,
    { timeoutMs: 60000 });
  const id = String(byRole(windows).spotlight.id);
  const info = () => x(desktop, 'xwininfo', '-id', id).catch(() => '');
  const num = (text, label) => Number(text.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  // While the page loads and paints, the bar's window is watched: seen mapped, it must be outside
  // the screen and out of the window manager's hands, and never take the keyboard.
  const seen = [];
  for (let i = 0; i < 600; i++) {
    const text = await info();
    if (/Map State: IsViewable/.test(text)) {
      seen.push({ x: num(text, 'Absolute upper-left X'), y: num(text, 'Absolute upper-left Y'),
        width: num(text, 'Width'), height: num(text, 'Height'),
        overrideRedirect: /Override Redirect State: yes/.test(text), active: (await activeWindow(desktop)) === Number(id) });
    } else if (seen.length) break;
    await sleep(20);
  }
  assert.ok(seen.length > 0, 'the bar was mapped once before its first open');
  for (const s of seen) {
    assert.ok(s.x + s.width <= 0 && s.y + s.height <= 0, `out of sight at ${s.x},${s.y}`);
    assert.ok(s.overrideRedirect, 'not handed to the window manager');
    assert.ok(!s.active, 'never given the keyboard');
  }

  const bar = await openBarByKey(desktop, kavri);
  assert.match(await info(), /Override Redirect State: no/);
  assert.match(await x(desktop, 'xprop', '-id', id, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
  assert.ok(Math.abs(bar.x - (1280 - 560) / 2) <= 2 && bar.y >= 0 && bar.y + bar.height <= 800, `bar at ${bar.x},${bar.y}`);
  const panel = ([r, g, b]) => [r, g, b].every((v) => v >= 25 && v <= 60);
  await until(async () => panel((await readImage(await screenshot(desktop, 'windows-bar-first-open'))).pixel(bar.x + 460, bar.y + 90)),
    { timeoutMs: 30000, intervalMs: 500, what: 'the bar to be painted' });
});

test('the overlay is shown at start, empty, a small window in the display\'s corner that never takes the keyboard', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop);
  onEnd(t, () => kavri.stop());
  await until(() => kavri.output().includes('overlay painted: ready'), { timeoutMs: 60000, what: 'the overlay page' });
  const overlay = byRole(await waitForWindows(desktop, kavri.pid, (ws) => byRole(ws).overlay?.shown, { timeoutMs: 20000 })).overlay;
  // Nothing is drawn on it yet: a see-through window at the origin, as large as one ring with its
  // card, which the first ring only moves.
  assert.ok(overlay.x === 0 && overlay.y === 0 && overlay.width <= 480 && overlay.height <= 448,
    `a small window at the origin: ${[overlay.x, overlay.y, overlay.width, overlay.height]}`);
  assert.match(await x(desktop, 'xprop', '-id', String(overlay.id), '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
  await sleep(1000);
  assert.notEqual(await activeWindow(desktop), overlay.id, 'it never takes the keyboard');
  assert.ok(!kavri.output().includes('overlay painted: ring'), 'nothing was drawn on it');
});

// Watches a rectangle of the root with kavri-xprobe from now on: resolves with the wall-clock time
// (ms, as Date.now()) of the first frame that changed it, or null.
function watchRoot(desktop, [rx, ry, rw, rh]) {
  const bin = process.env.KAVRI_XPROBE
    ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'tests', 'xprobe', 'kavri-xprobe');
  const child = spawn(bin, ['watch'], { env: desktop.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const probe = track(child, 'kavri-xprobe');
  const offset = Date.now() - Number(process.hrtime.bigint()) / 1e6;
  child.stdin.write(`key none ${rx} ${ry} ${rw} ${rh}\n`);
  return { probe, shownAt: async () => {
    const line = await until(() => probe.output().split('\n').find((l) => /^(shown|none)/.test(l)),
      { timeoutMs: 30000, what: 'the probe to see the rectangle change' });
    const m = line.match(/^shown (\S+) settled \S+ start (\S+)/);
    return m ? Number(m[2]) + Number(m[1]) + offset : null;
  } };
}

test('the self-test ring is drawn where its geometry says and a click on it reaches the window below', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  // The witness lies under the middle of the screen, where the ring will be.
  const witness = await startClickWitness(desktop, '500x300+390+250');
  onEnd(t, () => witness.stop());
  const kavri = await launchKavri(desktop, { args: ['--ring'] });
  onEnd(t, () => kavri.stop());

  // The main window steps aside (moving it does not raise it), so the witness lies right below
  // the overlay in the middle of the screen.
  const main = await until(async () => byRole(await waitForWindows(desktop, kavri.pid, () => true)).main?.shown &&
    byRole(await waitForWindows(desktop, kavri.pid, () => true)).main, { timeoutMs: 60000, what: 'the main window' });
  await x(desktop, 'xdotool', 'windowmove', '--sync', String(main.id), '1000', '600');

  // 1280 x 800: the ring is 220 x 80 at (530, 360), sent 0.7 s after the page is ready. Its
  // left border is watched on the screen from before it comes.
  await until(() => kavri.output().includes('overlay painted: ready'), { timeoutMs: 60000, what: 'the overlay page' });
  const watch = watchRoot(desktop, [520, 380, 24, 40]);
  onEnd(t, () => watch.probe.stop());
  await until(() => kavri.output().includes('overlay painted: ring 530,360 220x80'),
    { timeoutMs: 60000, what: 'the ring to be painted' });
  const reported = kavri.seenAt('overlay painted: ring 530,360 220x80');
  const shown = await watch.shownAt();
  assert.ok(shown !== null, 'the ring changed the screen');
  assert.ok(shown <= reported, `the ring reached the screen (${shown}) before it was reported (${reported})`);
  // The program saw the ring on the screen itself before it wrote the line.
  assert.ok(!/220x80 \(/.test(kavri.output()), `the report says it was not seen: ${kavri.output().match(/ring 530.*/)}`);
  const green = ([r, g, b]) => g > 150 && g > r + 60 && g > b + 40;
  // It stays until the program ends, five seconds on: looked for as long as it runs.
  const shot = await until(async () => {
    const running = kavri.running();
    const image = await readImage(await screenshot(desktop, 'windows-ring'));
    if (green(image.pixel(531, 400))) return image;
    if (!running) throw new Error('the program ended before its ring reached the screen');
    return null;
  }, { timeoutMs: 30000, intervalMs: 150, what: 'the ring on the screen' });
  for (const [px, py] of [[531, 400], [748, 400], [640, 361], [640, 438]]) {
    assert.ok(green(shot.pixel(px, py)), `ring border at ${px},${py}: ${shot.pixel(px, py)}`);
  }
  // Around it (the label sits below) the witness's white shows through the overlay.
  for (const [px, py] of [[500, 400], [780, 400], [640, 330], [420, 300]]) {
    assert.ok(shot.pixel(px, py).every((v) => v >= 240), `outside the ring at ${px},${py}: ${shot.pixel(px, py)}`);
  }
  // The window covers the ring, its glow and its label, and not the whole screen.
  const overlay = byRole(await waitForWindows(desktop, kavri.pid, () => true)).overlay;
  assert.ok(overlay.x <= 530 - 28 && overlay.y <= 360 - 28 && overlay.x + overlay.width >= 750 + 28 &&
    overlay.y + overlay.height >= 440 + 40, `over the ring: ${[overlay.x, overlay.y, overlay.width, overlay.height]}`);
  assert.ok(overlay.width * overlay.height < 1280 * 800 / 4, `far smaller than the screen: ${overlay.width}x${overlay.height}`);

  const pressesBefore = witness.presses();
  assert.ok(kavri.running(), 'the ring is still up for the click');
  await x(desktop, 'xdotool', 'mousemove', '531', '400', 'click', '1');
  await until(() => witness.presses() > pressesBefore, { timeoutMs: 20000, what: 'the click to reach the witness' });

  // The self-test ends the program by itself.
  const { code } = await Promise.race([kavri.exited, sleep(60000).then(() => ({ code: 'still running' }))]);
  assert.equal(code, 0);
});
