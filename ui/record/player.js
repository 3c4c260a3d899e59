// The take's player in the Studio's editor: its own controls (play, time, speed), a scrubber with
// one tick per timed step, and the step on screen right now, shown large beneath it.
// It knows nothing of the course beyond the timeline entries the editor hands it:
// {key, n, at, end, title, do, see, look}.
import { clock } from "./course-model.js";
import { h, icon, two } from "./dom.js";

export const SPEEDS = [1, 1.5, 2, 0.5];
const AHEAD = 0.25; // a step counts as playing this much before its moment
const BACK = 0.5; // Page Up skips a step begun less than this ago
const ARROW = 5;
const NUDGE = 0.001; // the engine paints no frame at exactly 0:00 until it plays

// ---------------------------------------------------------------------------------------------
// Pure rules.

// The timed entries in time order: the editor's list may hold moments out of order (a step moved,
// or started at the playhead), and every rule below reads the list as a timeline.
export function timed(entries) {
  return (Array.isArray(entries) ? entries : [])
    .filter((e) => typeof e?.at === "number" && Number.isFinite(e.at))
    .map((e, i) => [e, i])
    .sort((a, b) => a[0].at - b[0].at || a[1] - b[1])
    .map(([e]) => e);
}

export function currentOf(list, pos) {
  let found = null;
  for (const e of list) if (e.at <= pos + AHEAD) found = e;
  return found;
}

export function previousAt(list, pos) {
  for (let i = list.length - 1; i >= 0; i--) if (list[i].at < pos - BACK) return list[i].at;
  return 0;
}

export function nextAt(list, pos) {
  return list.find((e) => e.at > pos + AHEAD)?.at ?? null;
}

export function nextSpeed(rate) {
  const i = SPEEDS.indexOf(rate);
  return i < 0 ? SPEEDS[0] : SPEEDS[(i + 1) % SPEEDS.length];
}

export const speedText = (rate) => `${rate}×`;

export function percent(t, length) {
  const len = length > 0 ? length : 1;
  return Math.min(100, Math.max(0, (t / len) * 100));
}

export function clampTime(t, length) {
  return Math.min(Math.max(0, Number.isFinite(t) ? t : 0), Math.max(0, length));
}

export function rangeText(entry) {
  return entry.end == null || !Number.isFinite(entry.end) ? clock(entry.at) : `${clock(entry.at)} → ${clock(entry.end)}`;
}

const words = (v) => (typeof v === "string" ? v.trim() : "");

// What the now-playing panel says: [head, body, then] for an entry, or the muted lines for none.
export function panelWords(entry) {
  if (!entry) return ["Before the first step", "Play, or click a tick on the line, to see each step beside the moment it happens.", ""];
  const head = `Step ${two(entry.n)} · ${rangeText(entry)}${entry.look ? " · needs a look" : ""}`;
  const body = words(entry.do) || words(entry.title) || "This step has no instruction yet.";
  const see = words(entry.see);
  return [head, body, see ? `Then: ${see}` : ""];
}

// ---------------------------------------------------------------------------------------------
// The elements, for a page that has none of its own: controls, scrubber, panel and the
// "Add a step here" button (hidden; the Studio shows it while editing with moments).

export function playerParts() {
  const play = h("button", { type: "button", class: "icon quiet pl-play" });
  const time = h("span", { class: "pl-time" });
  const speed = h("button", { type: "button", class: "quiet pl-speed", title: "Playback speed", text: speedText(1) });
  const played = h("div", { class: "pl-played" });
  const span = h("div", { class: "pl-span hidden" });
  const ticks = h("div", { class: "pl-ticks" });
  const playhead = h("div", { class: "pl-head" });
  const tip = h("div", { class: "pl-tip hidden", role: "tooltip" });
  const scrubber = h("div", {
    class: "pl-scrub", role: "slider", tabindex: "0", "aria-label": "Position in the recording",
    "aria-valuemin": "0", "aria-valuemax": "0", "aria-valuenow": "0",
  }, h("div", { class: "pl-track" }, played, span), ticks, playhead, tip);
  const head = h("p", { class: "label pl-now-head" });
  const body = h("p", { class: "pl-now-do" });
  const see = h("p", { class: "pl-now-see" });
  const panel = h("div", { class: "pl-now hidden", "aria-live": "polite" }, head, body, see);
  const add = h("button", { type: "button", class: "pl-add hidden" }, icon("plus"), h("span", { text: "Add a step here" }));
  const root = h("div", { class: "pl" },
    h("div", { class: "pl-controls" }, play, time, h("span", { class: "grow" }), add, speed),
    scrubber, panel);
  return { root, play, time, speed, scrubber, played, span, ticks, playhead, tip, panel, head, body, see, add };
}

// ---------------------------------------------------------------------------------------------

// els: {video, frame, play, time, speed, scrubber, played, span, ticks, playhead, tip, panel, head,
// body, see} (add optional); hooks: {steps, onStep, onTime} (addAt optional: the add button's call).
export function mountPlayer(els, hooks = {}) {
  const { video } = els;
  const steps = () => (typeof hooks.steps === "function" ? hooks.steps() : []);
  let list = [];
  let current; // undefined: not announced since the last drawing
  let drag = null;
  let raf = 0;

  video.playsInline = true;
  video.preload = "metadata";

  const length = () => (Number.isFinite(video.duration) && video.duration > 0 ? video.duration : 0);
  const hasSource = () => Boolean(video.currentSrc || video.getAttribute("src"));
  const playing = () => !video.paused && !video.ended;

  function paintButton() {
    const label = playing() ? "Pause" : "Play";
    els.play.replaceChildren(icon(playing() ? "pause" : "play"));
    els.play.setAttribute("aria-label", label);
    els.play.title = label;
  }

  function toggle() {
    if (!hasSource()) return;
    if (video.paused || video.ended) video.play().catch(() => { /* refused or no source */ });
    else video.pause();
  }

  function setSpeed(rate) {
    video.defaultPlaybackRate = rate; // survives a new source
    video.playbackRate = rate;
    els.speed.textContent = speedText(rate);
  }

  // ----- drawing and painting
  function draw() {
    list = timed(steps());
    const len = length();
    els.ticks.replaceChildren(...(len > 0 ? list.map((e) => {
      const tick = h("span", { class: e.look ? "pl-tick flag" : "pl-tick", "data-key": String(e.key) });
      tick.style.left = `${percent(e.at, len)}%`;
      return tick;
    }) : []));
    els.scrubber.setAttribute("aria-valuemax", String(Math.round(len)));
    current = undefined;
    paint();
  }

  function writePanel(entry) {
    els.panel.classList.toggle("hidden", list.length === 0);
    els.panel.classList.toggle("muted", !entry);
    const [head, body, see] = panelWords(entry);
    els.head.textContent = head;
    els.body.textContent = body;
    els.see.textContent = see;
    els.see.classList.toggle("hidden", !see);
  }

  function paint() {
    const pos = Number.isFinite(video.currentTime) ? video.currentTime : 0;
    const len = length();
    const at = `${percent(pos, len)}%`;
    els.playhead.style.left = at;
    els.played.style.width = at;
    els.scrubber.setAttribute("aria-valuenow", String(Math.round(pos)));
    els.scrubber.setAttribute("aria-valuetext", `${clock(pos)} of ${clock(len)}`);
    els.time.replaceChildren(h("b", { text: clock(pos) }), ` / ${clock(len)}`);
    hooks.onTime?.(pos);

    const entry = currentOf(list, pos);
    const key = entry ? entry.key : null;
    if (key === current) return;
    current = key;
    for (const tick of els.ticks.children) tick.classList.toggle("current", entry !== null && tick.dataset.key === String(key));
    if (entry) {
      const from = percent(entry.at, len);
      const to = percent(entry.end == null || !Number.isFinite(entry.end) ? len : entry.end, len);
      els.span.style.left = `${from}%`;
      els.span.style.width = `${Math.max(0, to - from)}%`;
    }
    els.span.classList.toggle("hidden", !entry);
    writePanel(entry);
    hooks.onStep?.(key);
  }

  function loop() {
    paint();
    raf = playing() ? requestAnimationFrame(loop) : 0;
  }

  function seek(t) {
    video.currentTime = clampTime(t, length());
    paint();
  }

  // ----- the video
  video.addEventListener("loadedmetadata", () => {
    if (video.currentTime === 0) video.currentTime = NUDGE;
    draw();
  });
  video.addEventListener("durationchange", () => draw());
  video.addEventListener("play", () => { paintButton(); if (!raf) raf = requestAnimationFrame(loop); });
  for (const name of ["pause", "ended"]) video.addEventListener(name, () => { paintButton(); paint(); });
  video.addEventListener("seeked", () => paint());
  video.addEventListener("emptied", () => { paintButton(); paint(); });

  els.play.addEventListener("click", toggle);
  els.frame?.addEventListener("click", (e) => { if (e.target === video || e.target === els.frame) toggle(); });
  els.speed.addEventListener("click", () => setSpeed(nextSpeed(video.playbackRate)));
  if (els.add && typeof hooks.addAt === "function") {
    els.add.addEventListener("click", () => { video.pause(); hooks.addAt(video.currentTime); });
  }

  // ----- scrubbing
  const scrub = els.scrubber;
  const entryOf = (tick) => (tick ? list.find((e) => String(e.key) === tick.dataset.key) ?? null : null);
  const place = (e) => {
    const r = scrub.getBoundingClientRect();
    return r.width > 0 ? ((e.clientX - r.left) / r.width) * length() : 0;
  };
  scrub.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || length() <= 0) return;
    const entry = entryOf(e.target.closest?.(".pl-tick"));
    if (entry) {
      e.preventDefault();
      scrub.focus({ preventScroll: true });
      seek(entry.at);
      return;
    }
    drag = { id: e.pointerId, wasPlaying: playing() };
    video.pause();
    try { scrub.setPointerCapture(e.pointerId); } catch { /* the pointer is gone already */ }
    seek(place(e));
  });
  scrub.addEventListener("pointermove", (e) => {
    if (drag && e.pointerId === drag.id) seek(place(e));
  });
  const endDrag = (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    const again = drag.wasPlaying;
    drag = null;
    if (again) video.play().catch(() => {});
  };
  for (const name of ["pointerup", "pointercancel", "lostpointercapture"]) scrub.addEventListener(name, endDrag);

  scrub.addEventListener("pointerover", (e) => {
    const tick = e.target.closest?.(".pl-tick");
    const entry = entryOf(tick);
    if (drag || !entry) return;
    els.tip.replaceChildren(
      h("span", { class: "pl-tip-at", text: `${two(entry.n)} · ${clock(entry.at)}` }),
      h("span", { text: words(entry.title) || "Untitled step" }));
    els.tip.style.left = tick.style.left;
    els.tip.classList.remove("hidden");
  });
  scrub.addEventListener("pointerleave", () => els.tip.classList.add("hidden"));

  scrub.addEventListener("keydown", (e) => {
    const len = length();
    if (len <= 0) return;
    const pos = video.currentTime;
    let to = null;
    if (e.key === "ArrowLeft") to = pos - ARROW;
    else if (e.key === "ArrowRight") to = pos + ARROW;
    else if (e.key === "Home") to = 0;
    else if (e.key === "End") to = len;
    else if (e.key === "PageUp") to = previousAt(list, pos);
    else if (e.key === "PageDown") to = nextAt(list, pos);
    if (to === null) return;
    e.preventDefault();
    seek(to);
  });

  // ----- the operations the Studio calls
  function refresh() {
    list = timed(steps());
    const entry = list.find((e) => e.key === current) ?? null;
    if (current == null || entry) writePanel(current == null ? null : entry);
    else els.panel.classList.toggle("hidden", list.length === 0);
  }

  function reset() {
    setSpeed(1);
    list = [];
    els.ticks.replaceChildren();
    els.panel.classList.add("hidden");
    els.span.classList.add("hidden");
    current = undefined;
    paintButton();
  }

  paintButton();
  paint();
  return { draw, refresh, reset };
}
