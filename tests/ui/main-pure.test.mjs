// Pure rules of the main window's modules, under node.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { buildBlocks, perFrame, coverPoint, blocksBox, runSwells, swellValue } from '../../ui/hands.js';
import { plural, BASE } from '../../ui/client.js';
import { size } from '../../ui/record/pipeline.js';

// A w×h RGBA buffer filled by fn(x, y) → [r, g, b].
function picture(w, h, fn) {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
    const [r, g, b] = fn(x, y);
    data.set([r, g, b, 255], (y * w + x) * 4);
  }
  return data;
}

test('plural and size give the texts people read', () => {
  for (const [n, want] of [[1, '1 step'], [0, '0 steps'], [3, '3 steps']]) assert.equal(plural(n, 'step', 'steps'), want);
  const cases = [[0, '0 MB'], [undefined, '0 MB'], [1, '1 KB'], [655360, '640 KB'], [12.3 * 1048576, '12.3 MB'],
    [1.25 * 1073741824, '1.25 GB']];
  for (const [bytes, want] of cases) assert.equal(size(bytes), want, `size(${bytes})`);
});

test('without a backend address the client falls back to the loopback service', () => {
  assert.equal(BASE, 'http://127.0.0.1:8765');
});

test('a picture darker than the floor everywhere gives no blocks', () => {
  const dark = picture(64, 48, () => [25, 10, 0]);
  assert.deepEqual(buildBlocks(dark, 64, 48, { block: 8, floor: 26 }), []);
});

test('blocks sample one pixel per cell, skip dark cells and come farthest first', () => {
  // bright left half, black right half
  const w = 96, h = 48;
  const data = picture(w, h, (x) => (x < 48 ? [220, 110, 0] : [0, 0, 0]));
  const blocks = buildBlocks(data, w, h, { block: 12, floor: 28, alphaMax: 0.9, focal: [0.5, 0.5] });
  assert.equal(blocks.length, 4 * 4, 'only the bright cells');
  assert.ok(blocks.every((b) => b.x < 48));
  assert.equal(blocks[0].color, 'rgba(220,110,0,0.9)', 'alpha is capped at alphaMax');
  for (let i = 1; i < blocks.length; i++) assert.ok(blocks[i - 1].order >= blocks[i].order);
  const far = buildBlocks(data, w, h, { block: 12, floor: 28, focal: [1, 0.5] });
  // with the focal point at the right edge, jitter aside, the leftmost column starts
  assert.equal(Math.min(...far.slice(0, 4).map((b) => b.x)), 0);
});

test('alpha follows the peak, edge cells are cut to the picture', () => {
  const data = picture(20, 20, () => [110, 20, 30]);
  const blocks = buildBlocks(data, 20, 20, { block: 12, floor: 28, alphaMax: 1 });
  assert.equal(blocks.length, 4);
  assert.ok(blocks.every((b) => b.color === 'rgba(110,20,30,0.5)'));
  assert.deepEqual(blocks.map((b) => `${b.w}x${b.h}`).sort(), ['12x12', '12x8', '8x12', '8x8']);
});

test('per frame: at least 90 blocks, else the count over the frames', () => {
  for (const [n, frames, want] of [[0, 70, 90], [6300, 70, 90], [7000, 70, 100], [10000, 56, 178]]) {
    assert.equal(perFrame(n, frames), want, `${n}/${frames}`);
  }
});

test('the glow lands in the gap of the picture drawn to cover its stage', () => {
  const rows = [
    // w, h → x, y
    [1492, 1504, 0.603 * 1492, 0.49 * 1504],
    [746, 752, 0.603 * 746, 0.49 * 752],
    // a wide stage: the picture is scaled by width and cut at top and bottom
    [2984, 1000, 0.603 * 2984, (1000 - 3008) / 2 + 3008 * 0.49],
    // a tall stage: scaled by height and cut at the sides
    [600, 1504, (600 - 1492) / 2 + 1492 * 0.603, 0.49 * 1504],
  ];
  for (const [w, h, x, y] of rows) {
    const p = coverPoint(w, h, 1492, 1504, 0.603, 0.49);
    assert.ok(Math.abs(p.x - x) < 1e-6 && Math.abs(p.y - y) < 1e-6, `${w}x${h}: ${p.x},${p.y}`);
  }
});

test('a swell eases from 0 to 1 and back over its period, after its delay', () => {
  const rows = [[0, 0], [300, 0], [550, 0.5], [800, 1], [1050, 0.5], [1300, 0], [1800, 1]];
  for (const [ms, want] of rows) assert.ok(Math.abs(swellValue(1000, 300, ms) - want) < 1e-6, `${ms} ms: ${swellValue(1000, 300, ms)}`);
  assert.ok(swellValue(1000, 300, 400) < 0.1 && swellValue(1000, 300, 700) > 0.9, 'slow at the ends of each half');
  assert.deepEqual(blocksBox([{ x: 8, y: 16, w: 8, h: 8 }, { x: 40, y: 0, w: 4, h: 8 }], 64, 48), [8, 0, 36, 24]);
});

test('swells share ticks on the grid of their start, reach peak and trough, and a late tick brings no burst', (t) => {
  mock.timers.enable({ apis: ['setTimeout'] });
  t.after(() => mock.timers.reset());
  let clock = 0;
  let late = 0;
  const shown = [];
  const swell = (name, period, delay, levels) => ({ period, delay, levels, show: (v) => shown.push({ name, at: clock, v }) });
  const stop = runSwells([swell('breath', 9000, 2400, 6), swell('glow', 4800, 1600)], { tick: 480, phase: 160, now: () => clock + late });
  for (let ms = 0; ms < 30000; ms += 20) {
    clock += 20;
    if (clock === 20000) late = 1000;  // from here the page's clock reads 1 s ahead, as after a stalled main thread
    mock.timers.tick(20);
  }
  stop();
  // Frames by the page's clock: on time they fall on the grid; after the stall, one comes late and
  // the next is back on the grid, never two in one tick's room.
  const at = [...new Set(shown.map((s) => s.at))].map((ms) => ms + (ms >= 20000 ? late : 0));
  assert.equal(at.filter((ms) => (ms - 160) % 480 !== 0).length, 1, 'every frame on a tick of the grid but the late one');
  const slots = at.map((ms) => Math.floor((ms - 160) / 480));
  assert.equal(new Set(slots).size, slots.length, 'at most one frame in each tick, the late one included');
  const of = (name) => shown.filter((s) => s.name === name);
  // The grid laid from the glow's start meets each of its peaks and troughs; the breath in levels
  // reaches its own, one level a tick.
  for (const [name, from] of [['breath', 2400], ['glow', 1600]]) {
    const values = of(name).filter((s) => s.at > from).map((s) => s.v);
    assert.deepEqual([Math.max(...values), Math.min(...values)], [1, 0], `${name} reaches its peak and trough`);
  }
  const breath = of('breath').map((s) => s.v * 6);
  assert.ok(breath.slice(1).every((v, i) => Math.abs(Math.abs(v - breath[i]) - 1) < 1e-9), 'the breath steps one level at a time');
  const alone = of('breath').filter((b) => !of('glow').some((g) => g.at === b.at));
  assert.deepEqual(alone, [], 'the breath moves only in the glow\'s frames');
  const quiet = clock;
  mock.timers.tick(5000);
  assert.equal(shown.filter((s) => s.at > quiet).length, 0, 'stopped, nothing moves');
});
