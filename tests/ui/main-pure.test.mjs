// Pure rules of the main window's modules, under node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildBlocks, perFrame, coverPoint, blocksBox, swellAt, swellSteps } from '../../ui/hands.js';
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

test('a swell rises and falls in its held steps and tells when its value next changes', () => {
  const stops = swellSteps(4);
  const seen = [];
  for (let ms = 0, left = 0; ms < 1000; ms += left) {
    const at = swellAt(stops, 1000, 0, ms);
    assert.ok(at.left > 0, `the next change is ahead (${ms} ms)`);
    seen.push(at.value);
    left = at.left;
  }
  assert.deepEqual(seen, [0, 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25, 0]);
  assert.deepEqual(swellAt(stops, 1000, 300, 100), { value: 0, left: 200 }, 'before its delay it waits at 0');
  assert.deepEqual(blocksBox([{ x: 8, y: 16, w: 8, h: 8 }, { x: 40, y: 0, w: 4, h: 8 }], 64, 48), [8, 0, 36, 24]);
});
