// The course document while it is edited: a pure data module. Every operation returns a new model,
// or the very same model when nothing changes, so the editor redraws only when the object changed.
// Everything the service sent is carried back, edited or not.

export const ACTION_KINDS = Object.freeze(["", "click", "double_click", "right_click", "drag", "type", "scroll", "shortcut", "look"]);
export const LEVELS = Object.freeze(["beginner", "intermediate", "advanced"]);
export const MAX_STEPS = 60;

// One counter for the whole page: keys are never reused while the page lives.
let counter = 0;
const nextKey = () => `k${++counter}`;

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const copy = (v) => (v === undefined ? undefined : structuredClone(v));
const text = (v) => (v == null ? "" : String(v).trim());
const tenths = (n) => Math.max(0, Math.round(n * 10) / 10);
const finite = (n) => typeof n === "number" && Number.isFinite(n);
const made = (model, steps, extra) => ({ meta: model.meta, steps, ...extra });
const indexOf = (model, key) => model.steps.findIndex((s) => s.key === key);

export function fromDoc(doc) {
  const source = isObject(doc) ? doc : {};
  const meta = {};
  for (const [name, value] of Object.entries(source)) if (name !== "steps") meta[name] = copy(value);
  const steps = Array.isArray(source.steps)
    ? source.steps.map((s) => ({ ...(isObject(s) ? copy(s) : {}), key: nextKey(), touched: false }))
    : [];
  return { meta, steps };
}

export function moveStep(model, key, delta) {
  const i = indexOf(model, key);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= model.steps.length || j === i) return model;
  const steps = [...model.steps];
  [steps[i], steps[j]] = [steps[j], steps[i]];
  return made(model, steps);
}

export function moveStepTo(model, key, index) {
  const i = indexOf(model, key);
  if (i < 0) return model;
  const last = model.steps.length - 1;
  const j = Math.min(last, Math.max(0, Math.trunc(Number(index) || 0)));
  if (j === i) return model;
  const steps = [...model.steps];
  const [step] = steps.splice(i, 1);
  steps.splice(j, 0, step);
  return made(model, steps);
}

export function stepEnd(model, key, length = 0) {
  const step = model.steps.find((s) => s.key === key);
  if (!step || !finite(step.at)) return null;
  let next = null;
  for (const s of model.steps) if (finite(s.at) && s.at > step.at && (next === null || s.at < next)) next = s.at;
  if (next !== null) return next;
  return finite(length) && length > step.at ? length : null;
}

export function removeStep(model, key) {
  const i = indexOf(model, key);
  if (i < 0 || model.steps.length <= 1) return model;
  return made(model, model.steps.filter((_, n) => n !== i));
}

export function insertStep(model, key, moment) {
  const ids = new Set(model.steps.map((s) => s.id));
  let n = model.steps.length + 1;
  while (ids.has(`s${n}`)) n += 1;
  const step = { key: nextKey(), id: `s${n}`, title: "", do: "", needs_review: true, touched: true };
  if (finite(moment)) step.at = tenths(moment);
  let at;
  if (key === undefined || key === null) at = model.steps.length;
  else {
    const i = indexOf(model, key);
    at = i < 0 ? 0 : i + 1;
  }
  const steps = [...model.steps];
  steps.splice(at, 0, step);
  return made(model, steps, { newKey: step.key });
}

export function insertAtTime(model, seconds) {
  let after = -1;
  model.steps.forEach((s, i) => { if (finite(s.at) && s.at <= seconds) after = i; });
  if (after >= 0) return insertStep(model, model.steps[after].key, seconds);
  // Added at the end first, so that its id is unique among all the steps, then moved to the front.
  const added = insertStep(model, null, seconds);
  const moved = moveStepTo(added, added.newKey, 0);
  return moved === added ? added : { ...moved, newKey: added.newKey };
}

function setPath(target, path, value) {
  const parts = String(path).split(".");
  let at = target;
  for (const part of parts.slice(0, -1)) {
    if (!isObject(at[part])) at[part] = {};
    at = at[part];
  }
  const last = parts[parts.length - 1];
  if (value === undefined) delete at[last];
  else at[last] = value;
}

export function updateStep(model, key, path, value) {
  const i = indexOf(model, key);
  if (i < 0) return model;
  const step = copy(model.steps[i]);
  setPath(step, path, copy(value));
  // Editing a flagged step counts as the look the flag asked for.
  step.touched = true;
  const steps = [...model.steps];
  steps[i] = step;
  return made(model, steps);
}

export function updateMeta(model, path, value) {
  const meta = copy(model.meta);
  setPath(meta, path, copy(value));
  return { meta, steps: model.steps };
}

const COURSE_TEXTS = ["title", "summary", "goal", "app"];
const STEP_TEXTS = ["title", "do", "why", "done_when", "tip", "listen_for"];

function tidyTexts(obj, names) {
  for (const name of names) {
    if (!(name in obj)) continue;
    if (obj[name] === null) obj[name] = "";
    else if (typeof obj[name] === "string") obj[name] = obj[name].trim();
  }
}

function tidyStep(step, timestamps) {
  const { key, touched, ...rest } = step;
  const out = copy(rest);
  tidyTexts(out, STEP_TEXTS);
  if ("target" in out) {
    const t = isObject(out.target) ? out.target : {};
    const label = text(t.label);
    if (label) out.target = { ...t, label, where: text(t.where) };
    else delete out.target;
  }
  if ("action" in out) {
    const a = isObject(out.action) ? out.action : {};
    const kind = a.kind == null ? "" : a.kind;
    if (kind === "") delete out.action;
    else {
      const action = { kind };
      if (text(a.keys)) action.keys = text(a.keys);
      if (text(a.text)) action.text = text(a.text);
      if (a.direction != null) action.direction = a.direction;
      out.action = action;
    }
  }
  if (!timestamps || !finite(out.at)) delete out.at;
  else out.at = tenths(out.at);
  if (touched) out.needs_review = false;
  return out;
}

export function toDoc(model, { timestamps = true } = {}) {
  const meta = copy(model.meta) ?? {};
  tidyTexts(meta, COURSE_TEXTS);
  return { ...meta, steps: model.steps.map((s) => tidyStep(s, timestamps)) };
}

// The sentences the service would refuse the document for, said before sending.
export function problems(doc) {
  const d = isObject(doc) ? doc : {};
  const out = [];
  if ([...text(d.title)].length < 3) out.push("The course needs a title of at least three letters.");
  if (!text(d.summary)) out.push("The course needs a one-line summary.");
  if (!text(d.app)) out.push("Say which app the course is for.");
  const steps = Array.isArray(d.steps) ? d.steps : [];
  if (steps.length === 0) out.push("A course needs at least one step.");
  if (steps.length > MAX_STEPS) out.push(`A course can have at most ${MAX_STEPS} steps.`);
  steps.forEach((raw, i) => {
    const s = isObject(raw) ? raw : {};
    const n = i + 1;
    if (!text(s.title)) out.push(`Step ${n} needs a title.`);
    if (!text(s.do)) out.push(`Step ${n} needs an instruction.`);
    const a = isObject(s.action) ? s.action : {};
    if (a.kind === "shortcut" && !text(a.keys)) out.push(`Step ${n} is a shortcut with no keys.`);
    if (a.kind === "type" && !text(a.text)) out.push(`Step ${n} says to type but not what.`);
  });
  return out;
}

export function schemaHasTimestamps(schema) {
  if (!isObject(schema)) return false;
  const defs = isObject(schema.$defs) ? schema.$defs : isObject(schema.definitions) ? schema.definitions : null;
  const props = defs?.StepDoc?.properties;
  return isObject(props) && Object.hasOwn(props, "at");
}

export function clock(seconds) {
  const n = Number(seconds);
  const s = Math.max(0, Math.round(Number.isFinite(n) ? n : 0));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const secs = String(s % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${secs}` : `${minutes}:${secs}`;
}
