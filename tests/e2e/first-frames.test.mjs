// The first frames of a launch, read off the screen every few milliseconds (kavri-xprobe frames):
// the main window shows the front door's dark from the first frame it is on the screen, never
// the web engine's white or the toolkit's light grey before the page paints; the overlay over the
// whole screen lets the desktop through all the while; and the bar's first opening is never an
// opaque light box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { launchKavri, onEnd, startDesktop, track, until, x } from './harness.mjs';
import { programReady } from './program.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const probeBin = () => process.env.KAVRI_XPROBE
  ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'tests', 'xprobe', 'kavri-xprobe');

// Follows rectangles of the screen until stop(), which answers every changed frame:
// { at, areas: [{ light, changed }] }.
async function watchFrames(t, desktop, rects) {
  const child = spawn(probeBin(), ['frames', ...rects.flat().map(String)], { env: desktop.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const probe = track(child, 'kavri-xprobe');
  onEnd(t, () => probe.stop());
  await until(() => probe.output().includes('ready\n') || !probe.running(), { timeoutMs: 20000, what: 'the probe' });
  assert.ok(probe.running(), `the probe runs: ${probe.output()}`);
  return async () => {
    child.stdin.end('stop\n');
    await until(() => probe.output().includes('end\n') || !probe.running(), { timeoutMs: 20000, what: 'the probe to end' });
    return probe.output().split('\n').filter((l) => l.startsWith('frame ')).map((l) => {
      const n = l.split(' ').slice(1).map(Number);
      const areas = [];
      for (let i = 1; i + 1 < n.length; i += 2) areas.push({ light: n[i], changed: n[i + 1] });
      return { at: n[0], areas };
    });
  };
}

test('from its first frame the main window is dark, the overlay clear and the bar never an opaque light box', async (t) => {
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const { width: W, height: H } = desktop;
  // Inside the main window (940 x 640, centred, whatever its frame adds), and two strips of the
  // desktop beside it, where only the overlay is.
  const inside = [Math.round(W / 2 - 440), Math.round(H / 2 - 270), 880, 540];
  const strips = [[0, 0, Math.round(W / 2 - 490), H], [Math.round(W / 2 + 490), 0, Math.round(W / 2 - 490), H]];
  const stop = await watchFrames(t, desktop, [inside, ...strips]);

  const kavri = await launchKavri(desktop);
  onEnd(t, () => kavri.stop());
  await programReady(desktop, kavri);
  await sleep(2500);  // the front door's first paint and its fade-in are over
  const frames = await stop();

  const shown = frames.filter((f) => f.areas[0].changed > 0.5);
  assert.ok(shown.length > 0, `the main window came on the screen (${frames.length} frames)`);
  const light = frames.filter((f) => f.areas[0].light > 0.1);
  assert.deepEqual(light.map((f) => `${f.at} ms: ${(f.areas[0].light * 100).toFixed(0)}% light`), [],
    'no frame of the main window is near white');
  const through = frames.filter((f) => f.areas[1].changed > 0.002 || f.areas[2].changed > 0.002);
  assert.deepEqual(through.map((f) => `${f.at} ms`), [], 'the desktop beside the main window shows through the overlay in every frame');

  // The bar's first opening, centred over the main window.
  const bar = [Math.round(W / 2 - 330), Math.round(H / 2 - 70), 660, 140];
  const stopBar = await watchFrames(t, desktop, [bar]);
  await x(desktop, 'xdotool', 'key', 'alt+n');
  await sleep(2500);
  const barFrames = await stopBar();
  assert.ok(barFrames.length > 0, 'the bar came on the screen');
  assert.deepEqual(barFrames.filter((f) => f.areas[0].light > 0.1).map((f) => `${f.at} ms`), [],
    'no frame of the bar is an opaque light box');
});
