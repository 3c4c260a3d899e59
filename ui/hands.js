// The front door's picture effect: a picture assembles block by block, closing in on a focal point.

const DEFAULTS = { block: 12, floor: 28, alphaMax: 0.9, focal: [0.5, 0.48], frames: 56 };

// A CSS filter of brightness(b) then saturate(s) applied to one colour (sRGB, 0–255), each step
// clamped as the filter clamps it: a block is one flat colour, so its filtered copy is exact.
export function filtered([r, g, b], brightness = 1, saturate = 1) {
  const clamp = (v) => Math.min(255, Math.max(0, v));
  const [br, bg, bb] = [r, g, b].map((v) => clamp(v * brightness));
  const s = saturate;
  return [
    clamp((0.213 + 0.787 * s) * br + (0.715 - 0.715 * s) * bg + (0.072 - 0.072 * s) * bb),
    clamp((0.213 - 0.213 * s) * br + (0.715 + 0.285 * s) * bg + (0.072 - 0.072 * s) * bb),
    clamp((0.213 - 0.213 * s) * br + (0.715 - 0.715 * s) * bg + (0.072 + 0.928 * s) * bb),
  ].map(Math.round);
}

// Blocks of a w×h RGBA pixel buffer (the picture already drawn to cover w×h), farthest first.
export function buildBlocks(data, w, h, opts = {}) {
  const { block, floor, alphaMax, focal } = { ...DEFAULTS, ...opts };
  const cx = w * focal[0];
  const cy = h * focal[1];
  const blocks = [];
  for (let y = 0; y < h; y += block) {
    for (let x = 0; x < w; x += block) {
      const sx = Math.min(w - 1, Math.floor(x + block / 2));
      const sy = Math.min(h - 1, Math.floor(y + block / 2));
      const i = (sy * w + sx) * 4;
      const r = data[i], g = data[i + 1], b = data[i + 2];
      const peak = Math.max(r, g, b);
      if (peak < floor) continue;
      const jitter = ((17 * sx + 31 * sy) % 97) / 97;
      const alpha = Math.min(alphaMax, peak / 220);
      blocks.push({
        x, y, w: Math.min(block, w - x), h: Math.min(block, h - y),
        rgb: [r, g, b], alpha,
        color: `rgba(${r},${g},${b},${alpha})`,
        order: Math.hypot(sx - cx, sy - cy) + 260 * jitter,
      });
    }
  }
  blocks.sort((a, b) => b.order - a.order);
  return blocks;
}

// The box [x, y, width, height] that holds every block, within a w×h stage (an empty one at its corner).
export function blocksBox(blocks, w, h) {
  if (!blocks.length) return [0, 0, 1, 1];
  let [x0, y0, x1, y1] = [w, h, 0, 0];
  for (const b of blocks) {
    x0 = Math.min(x0, b.x);
    y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.w);
    y1 = Math.max(y1, b.y + b.h);
  }
  return [x0, y0, x1 - x0, y1 - y0];
}

export const perFrame = (n, frames = DEFAULTS.frames) => Math.max(90, Math.floor(n / frames));

// Where a point at (fx, fy) of a pw×ph picture lands when the picture covers a w×h stage.
export function coverPoint(w, h, pw, ph, fx, fy) {
  const k = Math.max(w / pw, h / ph);
  return { x: (w - pw * k) / 2 + pw * k * fx, y: (h - ph * k) / 2 + ph * k * fy };
}

const reducedMotion = () => globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches;

// Draws the picture into the container by blocks; returns the function that stops it. With
// `lit` ({ brightness, saturate }), a second canvas of class "lit" holds the same blocks as that
// filter would show them, opaque and already laid over black: the page fades it in and out over
// the first, which on a black ground looks exactly like animating the filter, yet each frame only
// blends two pictures drawn once. With `fade` (a fraction of the width), the picture fades in from
// transparent at its left edge to whole at that fraction, in both canvases.
export function pixelDissolve(container, options = {}) {
  const opts = { ...DEFAULTS, ...options };
  const canvas = document.createElement("canvas");
  canvas.style.cssText = "position:absolute;inset:0;width:100%;height:100%;display:block";
  container.append(canvas);
  const layers = [{ canvas, ctx: canvas.getContext("2d"), color: (b) => b.color, fade: "destination-out" }];
  if (opts.lit) {
    const lit = canvas.cloneNode();
    lit.className = "lit";
    container.append(lit);
    const { brightness = 1, saturate = 1 } = opts.lit;
    const color = (b) => {
      const [r, g, bl] = filtered(b.rgb, brightness, saturate).map((v) => Math.round(v * b.alpha));
      return `rgb(${r},${g},${bl})`;
    };
    // Opaque, so that drawn over the first at any opacity it mixes the two colours; the fade
    // darkens it as black would show through.
    layers.push({ canvas: lit, ctx: lit.getContext("2d"), color, fade: "source-atop" });
  }
  const picture = new Image();
  let frame = 0;
  let resizeTimer = 0;
  let loaded = false;
  let done = false;
  let stopped = false;

  function render() {
    if (stopped || !loaded) return;
    cancelAnimationFrame(frame);
    const w = Math.max(1, Math.floor(container.clientWidth));
    const h = Math.max(1, Math.floor(container.clientHeight));
    const d = Math.min(2, globalThis.devicePixelRatio || 1);

    const off = document.createElement("canvas");
    off.width = w;
    off.height = h;
    const octx = off.getContext("2d", { willReadFrequently: true });
    const s = Math.max(w / picture.naturalWidth, h / picture.naturalHeight);
    const pw = picture.naturalWidth * s;
    const ph = picture.naturalHeight * s;
    octx.drawImage(picture, (w - pw) / 2, (h - ph) / 2, pw, ph);
    const blocks = buildBlocks(octx.getImageData(0, 0, w, h).data, w, h, opts);
    // The lit copy covers only the box of the blocks: what changes at each of its steps is all the
    // window draws again.
    const box = blocksBox(blocks, w, h);
    layers.forEach(({ canvas: c, ctx }, n) => {
      const [x, y, cw, ch] = n === 0 ? [0, 0, w, h] : box;
      // Sizing a canvas clears it.
      c.width = Math.max(1, Math.floor(cw * d));
      c.height = Math.max(1, Math.floor(ch * d));
      if (n > 0) Object.assign(c.style, { inset: "auto", left: `${x}px`, top: `${y}px` });
      c.style.width = `${cw}px`;
      c.style.height = `${ch}px`;
      ctx.setTransform(d, 0, 0, d, -x * d, -y * d);
      ctx.imageSmoothingEnabled = false;
    });
    const per = perFrame(blocks.length, opts.frames);
    // The fade at the left edge, drawn into the blocks it touches (as a mask over the stage
    // would show them, without the cost of masking the stage at every frame).
    const fadeTo = Math.max(0, Math.min(1, opts.fade ?? 0)) * w;
    const fades = fadeTo > 0 ? layers.map(({ ctx }) => {
      const g = ctx.createLinearGradient(0, 0, fadeTo, 0);
      g.addColorStop(0, "rgba(0,0,0,1)");
      g.addColorStop(1, "rgba(0,0,0,0)");
      return g;
    }) : [];
    let drawn = 0;
    let shown = reducedMotion() ? blocks.length : 0;

    // Blocks never overlap and the canvas starts empty, so each frame only adds the blocks
    // shown since the last one: the same picture as drawing them all again, at a fraction of
    // the work, and the canvas stands still once it is whole.
    const paint = () => {
      layers.forEach(({ ctx, color, fade }, n) => {
        for (let i = drawn; i < shown; i++) {
          const b = blocks[i];
          ctx.fillStyle = color(b);
          ctx.fillRect(b.x, b.y, b.w, b.h);
          if (b.x >= fadeTo) continue;
          ctx.globalCompositeOperation = fade;
          ctx.fillStyle = fades[n];
          ctx.fillRect(b.x, b.y, b.w, b.h);
          ctx.globalCompositeOperation = "source-over";
        }
      });
      drawn = shown;
      if (shown < blocks.length) {
        shown = Math.min(blocks.length, shown + per);
        frame = requestAnimationFrame(paint);
      } else if (!done) {
        done = true;
        opts.onDone?.();
      }
    };
    paint();
  }

  const onResize = () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(render, 120);
  };
  addEventListener("resize", onResize);
  picture.onload = () => { loaded = true; render(); };
  picture.src = opts.src;

  return function stop() {
    stopped = true;
    cancelAnimationFrame(frame);
    clearTimeout(resizeTimer);
    removeEventListener("resize", onResize);
    for (const layer of layers) layer.canvas.remove();
  };
}

// The ease-in-out curve (cubic-bezier(.42, 0, .58, 1)) at time t of 0…1.
export function easeInOut(t) {
  const at = (u, a, b) => 3 * a * u * (1 - u) ** 2 + 3 * b * u * u * (1 - u) + u ** 3;
  let lo = 0, hi = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    if (at(mid, 0.42, 0.58) < t) lo = mid; else hi = mid;
  }
  return at((lo + hi) / 2, 0, 1);
}

// A swell's value `ms` after its start: 0 until its delay is over, then from 0 to 1 and back over
// each period, easing in and out on each half, as a CSS animation between two keyframes eases.
export function swellValue(period, delay, ms) {
  const local = ms - delay;
  if (local <= 0) return 0;
  const phase = (local % period) / period;
  return easeInOut(phase < 0.5 ? 2 * phase : 2 - 2 * phase);
}

// Runs swells ({ period, delay, levels, show(value) }, times in ms) on shared ticks `tick` ms
// apart from `phase` ms after the start, each swell shown at its value on the tick, rounded to
// `levels` equal steps each way when it has them: a tick is one frame for all that changed on it,
// and a swell in levels changes only when it reaches its next level, on fewer ticks where it is
// slow. A frame costs the engine and the program a fixed part and more the larger the area that
// changed, so few frames, and few of them large, are what keeps the door cheap. Ticks stay on the
// grid of the start, so a late one is not followed by a burst. Returns the function that stops it.
export function runSwells(swells, { tick = 400, phase = 0, now = () => performance.now() } = {}) {
  const t0 = now();
  const shown = swells.map(() => undefined);
  let n = 0;
  let timer = 0;
  const step = () => {
    swells.forEach((s, i) => {
      const exact = swellValue(s.period, s.delay, phase + n * tick);
      let value = Math.round(exact * 1e4) / 1e4;
      if (s.levels) {
        // One level a tick at most, where the curve is steepest, so that no step is twice as large.
        const level = Math.round(exact * s.levels);
        const was = shown[i] === undefined ? level : Math.round(shown[i] * s.levels);
        value = (was + Math.sign(level - was)) / s.levels;
      }
      if (value === shown[i]) return;
      shown[i] = value;
      s.show(value);
    });
    n = Math.max(n + 1, Math.floor((now() - t0 - phase) / tick) + 1);
    timer = setTimeout(step, Math.max(0, t0 + phase + n * tick - now()));
  };
  timer = setTimeout(step, phase);
  return () => clearTimeout(timer);
}
