// Element building and small page routines shared by the main window's modules.
// Outside text always goes in as text; nothing here parses markup.

const SVG = "http://www.w3.org/2000/svg";

export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "class") el.className = value;
    else if (name === "text") el.textContent = value;
    else if (name.startsWith("on") && typeof value === "function") el.addEventListener(name.slice(2), value);
    else if (name in el && typeof value !== "string") el[name] = value;
    else el.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

export function note(box, text, bad = false) {
  if (!box) return;
  box.textContent = text ?? "";
  box.classList.toggle("bad", !!bad);
  box.classList.toggle("hidden", !text);
}

export function show(el, on) {
  if (el) el.classList.toggle("hidden", !on);
}

export function icon(name, extra) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", extra ? `ic ${extra}` : "ic");
  svg.setAttribute("aria-hidden", "true");
  const use = document.createElementNS(SVG, "use");
  use.setAttribute("href", `#i-${name}`);
  svg.append(use);
  return svg;
}

const reduced = () => globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches;

export async function transition(change) {
  if (typeof document.startViewTransition !== "function" || reduced()) {
    change();
    return;
  }
  try {
    await document.startViewTransition(change).updateCallbackDone;
  } catch { /* a skipped transition still changed the page */ }
}

// Two-click confirmation: the first click asks in place, the second within 4 s runs `go`.
const ARMED_MS = 4000;
const arming = new WeakMap();

export function armed(button, ask, go) {
  const state = arming.get(button);
  if (state) {
    disarm(button);
    go();
    return;
  }
  const content = [...button.childNodes];
  const onBlur = () => disarm(button);
  const timer = setTimeout(() => disarm(button), ARMED_MS);
  arming.set(button, { content, timer, onBlur });
  button.dataset.armed = "";
  button.classList.add("armed");
  button.textContent = ask;
  button.addEventListener("blur", onBlur);
}

function disarm(button) {
  const state = arming.get(button);
  if (!state) return;
  arming.delete(button);
  clearTimeout(state.timer);
  button.removeEventListener("blur", state.onBlur);
  delete button.dataset.armed;
  button.classList.remove("armed");
  button.replaceChildren(...state.content);
}

export const two = (n) => String(n).padStart(2, "0");

// ---------- focus for layers and sheets: into what appears, out of what goes
const CONTROLS = "button, input, select, textarea, summary, a[href], [tabindex]";

// An element that can hold the focus now: enabled, laid out and under nothing inert.
function focusable(el) {
  return !!el && el.isConnected && !el.disabled && !el.closest("[inert]")
    && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
}

// A control the keyboard can reach now: focusable and in the tab order.
export const reachable = (el) => focusable(el) && el.tabIndex >= 0;

// Focuses the first control that can be reached in `box`, or else its first heading; returns what
// took the focus, or null.
export function focusFirst(box) {
  if (!box) return null;
  let target = [...box.querySelectorAll(CONTROLS)].find(reachable) ?? null;
  if (!target) {
    target = [...box.querySelectorAll("h1, h2, h3")].find(focusable) ?? null;
    if (target && !target.hasAttribute("tabindex")) target.tabIndex = -1;
  }
  target?.focus({ preventScroll: true });
  return target;
}

// The focus is nowhere the keyboard can go on from: on the page itself, or on a control that has
// been hidden, disabled, made inert or taken out of the page.
export function focusStranded() {
  const el = document.activeElement;
  return !el || el === document.body || el === document.documentElement || !focusable(el);
}

// Runs `change`, which puts `from` out of sight. A focus that was in `from`, or that the change
// left nowhere, goes on to the first of `to` that takes it: a control the keyboard can reach, or
// a box whose first control it can.
export function handOn(from, change, ...to) {
  const held = !!from?.contains(document.activeElement);
  change();
  if (!held && !focusStranded()) return;
  for (const target of to) {
    if (reachable(target)) { target.focus({ preventScroll: true }); return; }
    if (target && focusFirst(target)) return;
  }
}

// Tab and Shift+Tab go round the controls of `box` and never out of it, as in a modal sheet.
export function tabWithin(box, e) {
  const stops = [...box.querySelectorAll(CONTROLS)].filter(reachable);
  e.preventDefault();
  if (!stops.length) return;
  const at = stops.indexOf(document.activeElement);
  const next = at === -1 ? (e.shiftKey ? stops.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length;
  stops[next].focus({ preventScroll: true });
}
