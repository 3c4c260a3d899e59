// The take under review: the player's source, the take's facts and notes, and the build's
// progress bar.
import { note } from "./dom.js";
import { size, assetUrl } from "./pipeline.js";
import { clock } from "./course-model.js";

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

  // The build's progress bar is drawn by the build screen's own code (kept below, filled in there).
  function progress(_stage) {}
  function uploadProgress(_fraction, _bytes) {}
  function stop() {}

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
