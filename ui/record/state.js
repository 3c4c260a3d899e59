// The Studio's flow as one pure reducer: (state, event) -> state, without any page access.
// An event that does not apply answers the very same state object, so the wiring can redraw
// only when something changed.

export const PHASES = Object.freeze(["choose", "starting", "recording", "stopping", "review", "building", "failed", "editing"]);
const RECORDING = ["starting", "recording", "stopping"];

export function initial() {
  return {
    phase: "choose",
    take: null,
    error: "",
    status: 0,
    stage: "",
    course: null,
    dirty: false,
    saved: false,
    leaveArmed: false,
  };
}

const text = (v) => (typeof v === "string" ? v : "");
const finiteSize = (n) => (Number.isFinite(n) && n > 0 ? n : 0);

export function next(state, event) {
  const s = state;
  const at = (...phases) => phases.includes(s.phase);
  switch (event?.type) {
    case "start":
      return at("choose") ? { ...s, phase: "starting", error: "" } : s;
    case "native":
      if (!at("choose", ...RECORDING) || !RECORDING.includes(event.phase)) return s;
      return event.phase === s.phase ? s : { ...s, phase: event.phase };
    case "startFailed":
      return { ...s, phase: "choose", error: text(event.error) || "The recorder would not start." };
    case "finished": {
      const rec = event.recording;
      if (rec && typeof rec === "object") {
        return { ...initial(), phase: "review", take: { ...rec, name: rec.label } };
      }
      return { ...initial(), error: event.reason === "cancelled" ? "" : text(event.error) };
    }
    case "file":
      if (!at("choose")) return s;
      return { ...initial(), phase: "review", take: { blob: event.blob, name: event.name, bytes: finiteSize(event.blob?.size) } };
    case "discard":
      return at("review", "failed") ? initial() : s;
    case "build":
    case "retry":
      return at("review", "failed") ? { ...s, phase: "building", stage: "upload", error: "", status: 0 } : s;
    case "stage":
      return at("building") && event.stage !== s.stage ? { ...s, stage: event.stage } : s;
    case "buildFailed":
      if (!at("building")) return s;
      if (event.stopped) return { ...s, phase: "review", stage: "", error: "" };
      return { ...s, phase: "failed", error: text(event.error) || "The service did not answer.", status: Number.isInteger(event.status) ? event.status : 0 };
    case "built":
      if (!at("building")) return s;
      return { ...s, phase: "editing", stage: "", course: { id: event.id, published: false }, dirty: false, saved: false, leaveArmed: false };
    case "edited":
      return at("editing") ? { ...s, dirty: true, saved: false, leaveArmed: false } : s;
    case "saved":
      return at("editing") ? { ...s, dirty: false, saved: true, leaveArmed: false } : s;
    case "published":
      return at("editing") ? { ...s, dirty: false, saved: true, course: { ...s.course, published: true } } : s;
    case "unpublished":
      return at("editing") ? { ...s, course: { ...s.course, published: false } } : s;
    case "opened":
      if (!at("choose")) return s;
      return { ...initial(), phase: "editing", saved: true, course: { id: event.id, published: !!event.published, title: text(event.title) } };
    case "reset":
      return initial();
    default:
      return s;
  }
}

// The leave rule: may the author leave the Studio (or go back from the editor surface) now?
export function leave(state, stopKey = "⌘⇧Esc") {
  const s = state;
  switch (s.phase) {
    case "starting":
    case "recording":
    case "stopping":
      return { ok: false, state: s, say: `Still recording. Stop it first (the red control, or ${stopKey}).` };
    case "building":
      return { ok: false, state: s, say: "Still building the course. Stop it first if you want out." };
    case "review":
    case "failed":
      if (!s.leaveArmed) {
        return { ok: false, state: { ...s, leaveArmed: true }, say: "This recording has not been made into a course. Leave again to set it aside." };
      }
      return { ok: true, state: s, say: "" };
    case "editing":
      if (s.dirty && !s.leaveArmed) {
        return { ok: false, state: { ...s, leaveArmed: true }, say: "Your edits are not saved. Leave again to lose them; the draft as it was is in your library." };
      }
      return { ok: true, state: initial(), say: "" };
    default:
      return { ok: true, state: s, say: "" };
  }
}
