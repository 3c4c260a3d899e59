// The recording source picker: windows and displays as cards with their pictures.
import { invoke, sentenceOf } from "../client.js";
import { COMMANDS } from "./contract.js";
import { h, note } from "./dom.js";

// Pictures by source id, kept for the life of the page so a redraw shows the last one at once.
const pictures = new Map();

const TIPS = {
  window: "Records this window where it is now. Keep it in place while you record.",
  display: "Records everything on this display.",
};

export function mountPicker(box, { onPick = () => {} } = {}) {
  let generation = 0;
  let sources = [];
  let chosen = null;

  const current = () => chosen;

  async function refresh() {
    const mine = ++generation;
    let list;
    try {
      list = await invoke(COMMANDS.sources);
    } catch (e) {
      if (mine !== generation) return;
      // The sheet is open while it lists: the reason and the way to try again belong in it.
      sources = [];
      chosen = null;
      failed(sentenceOf(e));
      onPick(null);
      return;
    }
    if (mine !== generation) return;
    sources = Array.isArray(list) ? list.filter((s) => s && typeof s === "object") : [];
    chosen = chosen ? sources.find((s) => s.id === chosen.id) ?? null : null;
    draw();
    onPick(chosen);
    for (const source of sources) picture(source, mine);
  }

  async function picture(source, mine) {
    let url;
    try {
      url = await invoke(COMMANDS.thumbnail, { source: source.id });
    } catch {
      return; // no picture (a window on another desktop space): the placeholder stays
    }
    if (mine !== generation || typeof url !== "string" || !url.startsWith("data:image/")) return;
    pictures.set(source.id, url);
    const img = cards.get(source.id)?.querySelector(".pick-shot");
    if (img) paint(img, source);
  }

  // The card elements of the current drawing, by source id.
  let cards = new Map();

  function paint(shot, source) {
    const url = pictures.get(source.id);
    if (url) shot.replaceChildren(h("img", { src: url, alt: "", draggable: "false" }));
    else shot.replaceChildren(h("span", { class: "pick-ph", text: source.kind === "window" ? "Window" : "Display" }));
  }

  function card(source) {
    const shot = h("span", { class: "pick-shot" });
    paint(shot, source);
    const el = h("button", {
      type: "button",
      class: chosen?.id === source.id ? "pick-card chosen" : "pick-card",
      title: TIPS[source.kind] ?? TIPS.display,
      "aria-pressed": chosen?.id === source.id ? "true" : "false",
      onclick: () => { chosen = source; draw(); onPick(chosen); },
    }, shot,
    h("span", { class: "pick-name", text: source.name == null ? "" : String(source.name) }),
    h("span", { class: "pick-detail", text: source.detail == null ? "" : String(source.detail) }));
    cards.set(source.id, el);
    return el;
  }

  function group(title, list) {
    if (!list.length) return null;
    return h("div", { class: "pick-group" },
      h("p", { class: "label", text: title }),
      h("div", { class: "pick-grid" }, list.map(card)));
  }

  function failed(reason) {
    cards = new Map();
    const line = h("p", { class: "note pick-failed", role: "alert" });
    note(line, `Could not list what to record. ${reason}`, true);
    box.replaceChildren(h("div", { class: "pick-failure" }, line,
      h("button", { type: "button", class: "pick-again", onclick: () => refresh() }, "Try again")));
  }

  function draw() {
    // A redraw replaces the cards: the keyboard stays on the card it was on.
    const focusedId = [...cards].find(([, el]) => el === document.activeElement)?.[0];
    cards = new Map();
    const windows = sources.filter((s) => s.kind === "window");
    const displays = sources.filter((s) => s.kind === "display");
    if (!windows.length && !displays.length) {
      const empty = h("p", { class: "note pick-empty" });
      note(empty, "Nothing to record was found. Open the app you want to teach, then refresh.");
      box.replaceChildren(empty);
      return;
    }
    box.replaceChildren(...[group("Windows", windows), group("Entire screen", displays)].filter(Boolean));
    if (focusedId !== undefined) cards.get(focusedId)?.focus({ preventScroll: true });
  }

  return { refresh, current };
}
