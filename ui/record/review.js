// The take under review: the player's source, the take's facts and notes, and the build's
// progress bar.
import { note } from "./dom.js";
import { size, assetUrl } from "./pipeline.js";
import { clock } from "./course-model.js";

const PROGRESS_MS = 250;

// els: { video, facts, note, bar, work, workClock } (the progress elements may be absent).
export function mountReview(els) {
  const { video } = els;
  let objectUrl = "";

  function load(take) {
    if (objectUrl) URL.revokeObjectURL(objectUrl);
    objectUrl = "";
    let src = "";
    if (take?.blob) src = objectUrl = URL.createObjectURL(take.blob);
    else if (take?.path) src = assetUrl(take.path);
    if (video) {
      video.pause();
      if (src) video.src = src;
      else video.removeAttribute("src");
      video.load();
    }
    if (els.facts) els.facts.textContent = facts(take).join(" · ");
    note(els.note, notes(take).join(" "));
  }

  function seek(seconds, { play = true } = {}) {
    if (!video || typeof seconds !== "number" || !Number.isFinite(seconds)) return;
    video.currentTime = Math.max(0, seconds);
    if (play) video.play().catch(() => { /* no source, or playback refused */ });
    else video.pause();
  }

  const now = () => (video && Number.isFinite(video.currentTime) ? video.currentTime : 0);
  const duration = () => (video && Number.isFinite(video.duration) ? video.duration : 0);

  // The build's progress bar: the first quarter is the upload, in bytes; after the hand-over
  // nobody reports how far Gemini has got, so it eases towards the end on elapsed time and never
  // claims to be finished.
  const fill = els.bar?.firstElementChild ?? null;
  let started = 0;
  let handover = 0;
  let timer = 0;
  const width = (pct) => { if (fill) fill.style.width = `${pct}%`; };
  const say = (text) => { if (els.work) els.work.textContent = text; };

  function repaint() {
    if (!started) return;
    if (els.workClock) els.workClock.textContent = clock((Date.now() - started) / 1000);
    if (handover) width(25 + 72 * (1 - Math.exp(-((Date.now() - handover) / 1000) / 40)));
  }

  function progress(stage) {
    if (!started) {
      started = Date.now();
      handover = 0;
      width(1);
      els.bar?.classList.add("running");
      timer = setInterval(repaint, PROGRESS_MS);
    }
    if (stage === "upload") say("Uploading the recording.");
    else {
      say("Gemini is watching the recording and writing the steps. This usually takes about a minute.");
      if (!handover) handover = Date.now();
    }
    repaint();
  }

  function uploadProgress(fraction, bytes) {
    const f = Math.min(1, Math.max(0, Number(fraction) || 0));
    say(`Uploading the recording, ${Math.floor(f * 100)}% of ${size(Number(bytes) / Math.max(f, 0.000001))}.`);
    width(1 + f * 24);
  }

  function stop() {
    clearInterval(timer);
    timer = 0;
    started = 0;
    handover = 0;
    els.bar?.classList.remove("running");
  }

  return { load, seek, now, duration, progress, uploadProgress, stop };
}

// The take's facts, in order; each only when it says something.
export function facts(take) {
  if (!take) return [];
  const out = [];
  const name = take.label || take.name;
  if (name) out.push(String(name));
  if (typeof take.seconds === "number" && Number.isFinite(take.seconds) && take.seconds !== 0) out.push(clock(take.seconds));
  if (take.bytes) out.push(size(take.bytes));
  if (take.path) out.push(take.audio ? "with narration" : "no narration");
  return out;
}

export function notes(take) {
  if (!take) return [];
  const out = [];
  if (take.salvaged) out.push("The recorder would not stop cleanly, so this is what it had saved: it may end a few seconds before you pressed Stop.");
  if (take.path && !take.audio) out.push("There is no narration in this take. The steps will come only from what is on screen.");
  return out;
}
