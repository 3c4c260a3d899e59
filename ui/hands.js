// The front door's picture effect: a picture assembles block by block, closing in on a focal point.

const DEFAULTS = { block: 12, floor: 28, alphaMax: 0.9, focal: [0.5, 0.48], frames: 56 };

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
      blocks.push({
        x, y, w: Math.min(block, w - x), h: Math.min(block, h - y),
        color: `rgba(${r},${g},${b},${Math.min(alphaMax, peak / 220)})`,
        order: Math.hypot(sx - cx, sy - cy) + 260 * jitter,
      });
    }
  }
  blocks.sort((a, b) => b.order - a.order);
  return blocks;
}

export const perFrame = (n, frames = DEFAULTS.frames) => Math.max(90, Math.floor(n / frames));

// Where a point at (fx, fy) of a pw×ph picture lands when the picture covers a w×h stage.
export function coverPoint(w, h, pw, ph, fx, fy) {
  const k = Math.max(w / pw, h / ph);
  return { x: (w - pw * k) / 2 + pw * k * fx, y: (h - ph * k) / 2 + ph * k * fy };
}

const reducedMotion = () => globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches;

export function pixelDissolve(container, options = {}) {
  const opts = { ...DEFAULTS, ...options };
  const canvas = document.createElement("canvas");
  canvas.style.cssText = "position:absolute;inset:0;width:100%;height:100%;display:block";
  container.append(canvas);
  const ctx = canvas.getContext("2d");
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
    canvas.width = Math.floor(w * d);
    canvas.height = Math.floor(h * d);
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
    ctx.setTransform(d, 0, 0, d, 0, 0);
    ctx.imageSmoothingEnabled = false;

    const off = document.createElement("canvas");
    off.width = w;
    off.height = h;
    const octx = off.getContext("2d", { willReadFrequently: true });
    const s = Math.max(w / picture.naturalWidth, h / picture.naturalHeight);
    const pw = picture.naturalWidth * s;
    const ph = picture.naturalHeight * s;
    octx.drawImage(picture, (w - pw) / 2, (h - ph) / 2, pw, ph);
    const blocks = buildBlocks(octx.getImageData(0, 0, w, h).data, w, h, opts);
    const per = perFrame(blocks.length, opts.frames);
    let shown = reducedMotion() ? blocks.length : 0;

    const paint = () => {
      ctx.clearRect(0, 0, w, h);
      for (let i = 0; i < shown; i++) {
        const b = blocks[i];
        ctx.fillStyle = b.color;
        ctx.fillRect(b.x, b.y, b.w, b.h);
      }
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
    canvas.remove();
  };
}
