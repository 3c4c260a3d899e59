// "Your courses": every course the signed-in author owns, drafts and published, with what can be
// done to each (edit, try, view, publish or unpublish, delete), grouped into journeys.
//
// The list lives in #studio-list inside the Studio's section #v-record; when the page has no such
// element, one is made at the end of #v-record. The Studio's flow shows it on its front page only.
import { api, invoke, inApp, plural, sentenceOf } from "./client.js";
import { groupJourneys } from "./courses.js";
import { h, note, icon, armed, two, focusFirst, focusStranded } from "./record/dom.js";

const PAGE = 100;
// A service that keeps saying "more" must not keep the page asking for ever.
const PAGES_MAX = 200;
const MARK_MS = 2400;
const FLIP_MS = 30000;

export const FILTERS = [
  { id: "all", label: "All" },
  { id: "draft", label: "Drafts" },
  { id: "published", label: "Published" },
];

const EMPTY = {
  none: ["Nothing made yet", "Record a task once, talking as you go, and it lands here as a draft."],
  draft: ["No drafts", "Everything you have made is published."],
  published: ["Nothing published", "Publish a draft and it shows here, and under Courses for everyone."],
};

// ---------------------------------------------------------------------------------------------
// Pure rules.

export const isPublished = (card) => card?.published === true;

export function shownCards(cards, filter) {
  if (filter === "published") return cards.filter(isPublished);
  if (filter === "draft") return cards.filter((c) => !isPublished(c));
  return cards.slice();
}

// What a drawing depends on: the filter, then each card's id, update time, state and title.
export function drawKey(filter, cards) {
  return JSON.stringify([filter, ...cards.map((c) => [c?.id, c?.updated_at, isPublished(c), c?.title])]);
}

const DAY_MONTH = { day: "numeric", month: "short" };

export function ageOf(updatedAt, now = Date.now()) {
  const t = typeof updatedAt === "string" || typeof updatedAt === "number" ? new Date(updatedAt).getTime() : NaN;
  if (!Number.isFinite(t) || t === 0) return "";
  const s = Math.max(0, Math.floor((now - t) / 1000));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${plural(Math.floor(s / 3600), "hour", "hours")} ago`;
  if (s < 14 * 86400) return `${plural(Math.floor(s / 86400), "day", "days")} ago`;
  return new Date(t).toLocaleDateString(undefined, DAY_MONTH);
}

export function metaOf(card, now = Date.now()) {
  const count = Number.isFinite(Number(card?.step_count)) ? Number(card.step_count) : 0;
  const steps = plural(count, "step", "steps");
  const age = ageOf(card?.updated_at, now);
  return age ? `${steps} · ${age}` : steps;
}

export function switchDone(n, publish) {
  const courses = plural(n, "course", "courses");
  const them = n === 1 ? "it" : "them";
  return publish
    ? `${courses} published. Everyone signed in to Kavri can find ${them} under Courses.`
    : `${courses} back to draft. Only you can see ${them} now.`;
}

export function switchStopped(changed, message) {
  return changed > 0 ? `${changed} changed, then it stopped. ${message}` : message;
}

export function journeyLine(parts) {
  const live = parts.filter(isPublished).length;
  const state = live === parts.length ? "all published" : live === 0 ? "all drafts" : `${live} of ${parts.length} published`;
  return `Journey · ${plural(parts.length, "part", "parts")} · ${state}`;
}

export const coursePath = (id, action = "") => `/courses/${encodeURIComponent(String(id))}${action}`;

// ---------------------------------------------------------------------------------------------
// The list.

function defaultRoot() {
  const existing = document.getElementById("studio-list");
  if (existing) return existing;
  const view = document.getElementById("v-record");
  if (!view) return null;
  const el = h("section", { id: "studio-list", class: "mine", "aria-label": "Your courses" });
  view.append(el);
  return el;
}

export function mountStudio({ edit, view, changed } = {}, root = defaultRoot()) {
  if (!root) throw new Error("Your courses needs the Studio's section #v-record.");

  let filter = "all";
  let cards = [];
  let turn = 0;
  let epoch = 0; // moves on every clear: work begun for an earlier account says nothing
  let drawn = null;
  let drawnOnce = false;
  let noteFromLoad = false;
  let markTimer = 0;
  const rows = new Map();

  const tabs = h("div", { class: "tabs mine-tabs", role: "tablist", "aria-label": "Show" });
  const noteEl = h("p", { class: "note mine-note hidden", role: "status" });
  const list = h("div", { class: "mine-list" });
  root.replaceChildren(
    h("header", { class: "mine-head" },
      h("div", {},
        h("p", { class: "eyebrow", text: "Drafts and published" }),
        h("h2", { class: "display", text: "Your courses" })),
      tabs),
    noteEl,
    list);

  const say = (text, bad = false, fromLoad = false) => { note(noteEl, text, bad); noteFromLoad = fromLoad; };
  const sentence = (e) => sentenceOf(e);

  // ----- loading
  async function load() {
    const mine = ++turn;
    const got = [];
    try {
      for (let page = 0, offset = 0; page < PAGES_MAX; page++, offset += PAGE) {
        const answer = await api(`/library?show=mine&limit=${PAGE}&offset=${offset}`);
        if (mine !== turn) return;
        const batch = Array.isArray(answer?.courses) ? answer.courses : [];
        got.push(...batch);
        if (answer?.has_more !== true || batch.length === 0) break;
      }
    } catch (e) {
      if (mine === turn) say(sentence(e), true, true);
      return;
    }
    if (mine !== turn) return;
    // A failure to load is over once a load went through; other sentences stay.
    if (noteFromLoad) say("");
    cards = got;
    draw();
  }

  // ----- drawing
  function draw() {
    const key = drawKey(filter, cards);
    if (key === drawn) {
      // Nothing to redraw, but ages move on while the page stays open.
      const now = Date.now();
      for (const card of cards) rows.get(card.id)?.querySelector(".mine-meta")?.replaceChildren(metaOf(card, now));
      return;
    }
    drawn = key;
    const enter = !drawnOnce;
    drawnOnce = true;
    const keyboardOn = where();
    drawTabs();
    rows.clear();
    fill(enter);
    if (keyboardOn) comeBack(keyboardOn);
  }

  // The row (by card id and place) or tab that holds the focus, before a redraw replaces it.
  function where() {
    const el = document.activeElement;
    if (!root.contains(el)) return null;
    const ids = [...rows.keys()];
    const id = ids.find((i) => rows.get(i).contains(el));
    return { id, at: ids.indexOf(id), tab: tabs.contains(el) ? el.dataset.filter : null };
  }

  // A focus that the redraw left nowhere goes to the same row, else the one that took its place
  // (a deleted course's next), else the same tab, else the first control of the list.
  function comeBack({ id, at, tab }) {
    if (!focusStranded()) return;
    const ids = [...rows.keys()];
    const row = rows.get(id) ?? (at >= 0 ? rows.get(ids[Math.min(at, ids.length - 1)]) : null);
    const sameTab = tab === null ? null : [...tabs.children].find((t) => t.dataset.filter === tab);
    if (row && focusFirst(row)) return;
    if (sameTab) sameTab.focus({ preventScroll: true });
    else focusFirst(root);
  }

  function fill(enter) {
    const shown = shownCards(cards, filter);
    if (shown.length === 0) {
      const [title, body] = cards.length === 0 ? EMPTY.none : EMPTY[filter];
      list.replaceChildren(h("div", { class: `mine-empty${enter ? " enter" : ""}` },
        h("h3", { text: title }), h("p", { class: "lede", text: body })));
      return;
    }
    const now = Date.now();
    const { journeys, singles } = groupJourneys(shown);
    const groups = journeys.map((j) => journeyGroup(j, now, enter));
    if (singles.length) {
      groups.push(h("section", { class: `mine-group${enter ? " enter" : ""}` },
        h("div", { class: "mine-group-head" },
          h("div", {},
            h("p", { class: "eyebrow", text: plural(singles.length, "course", "courses") }),
            h("h3", { class: "mine-group-title", text: "Single courses" }))),
        singles.map((c) => row(c, "", now, enter))));
    }
    list.replaceChildren(...groups);
  }

  function drawTabs() {
    const counts = { all: cards.length, published: cards.filter(isPublished).length };
    counts.draft = counts.all - counts.published;
    tabs.replaceChildren(...FILTERS.map((f) => h("button", {
      class: "tab", type: "button", role: "tab", "data-filter": f.id,
      "aria-selected": f.id === filter ? "true" : "false",
      onclick: () => { if (filter !== f.id) { filter = f.id; draw(); } },
    }, f.label, " ", h("span", { class: "mine-count", text: String(counts[f.id]) }))));
  }

  function journeyGroup(journey, now, enter) {
    const parts = journey.parts;
    const drafts = parts.filter((c) => !isPublished(c));
    const button = drafts.length
      ? h("button", {
        type: "button", class: "mine-switch", text: `Publish all ${parts.length}`,
        title: "Every part goes into Courses, for everyone signed in to Kavri.",
        onclick: () => armed(button, `Publish ${drafts.length} to everyone?`, () => flip(drafts, true, button)),
      })
      : h("button", {
        type: "button", class: "mine-switch", text: "Unpublish all",
        title: "Every part goes back to being a draft only you can see.",
        onclick: () => armed(button, "Back to drafts?", () => flip(parts, false, button)),
      });
    return h("section", { class: `mine-group mine-journey${enter ? " enter" : ""}`, "data-series": String(journey.id) },
      h("div", { class: "mine-group-head" },
        h("div", {},
          h("p", { class: "eyebrow", text: journeyLine(parts) }),
          h("h3", { class: "mine-group-title", text: String(journey.title ?? "") })),
        button),
      parts.map((c) => row(c, two(c.series?.part ?? ""), now, enter)));
  }

  function row(card, lead, now, enter) {
    const title = String(card.title ?? "");
    const live = isPublished(card);
    const publish = h("button", {
      type: "button", class: "mine-publish", text: live ? "Unpublish" : "Publish",
      title: live ? "Take it out of Courses. It goes back to being your draft." : "Put it in Courses, for everyone signed in to Kavri.",
      onclick: () => flip([card], !live, publish),
    });
    const del = h("button", {
      type: "button", class: "icon quiet mine-delete", "aria-label": `Delete ${title}`,
      title: live ? "Delete it for everyone, and their progress with it." : "Delete this draft.",
      onclick: () => armed(del, "Delete for good?", () => remove(card, del)),
    }, icon("trash"));
    const try_ = h("button", {
      type: "button", class: "quiet mine-try", text: "Try", title: "Take it yourself, as a learner would.",
      disabled: !inApp(),
      onclick: () => invoke("open_spotlight", { courseId: card.id }).catch((e) => say(sentence(e), true)),
    });
    const el = h("div", { class: `mine-row${enter ? " enter" : ""}`, "data-id": String(card.id) },
      h("span", { class: "mine-lead", text: lead }),
      h("div", { class: "mine-main" },
        h("button", { type: "button", class: "mine-title", text: title, title: "Edit this course", onclick: () => edit?.(card.id) }),
        h("p", { class: "mine-meta", text: metaOf(card, now) })),
      h("span", {
        class: "mine-seen",
        title: live ? "Published: anyone signed in to Kavri can find it under Courses." : "Draft: nobody else can see it until you publish it.",
      }, h("span", { class: live ? "seen all" : "seen" }), live ? "Everyone" : "Only you"),
      h("div", { class: "mine-actions" },
        publish,
        h("span", { class: "mine-tools" },
          h("button", { type: "button", class: "quiet mine-edit", text: "Edit", onclick: () => edit?.(card.id) }),
          try_,
          h("button", { type: "button", class: "quiet mine-view", text: "View", title: "Its page under Courses.", onclick: () => view?.(card.id) }),
          del)));
    rows.set(card.id, el);
    return el;
  }

  // ----- changes
  async function flip(targets, publish, button) {
    const mine = epoch;
    button.disabled = true;
    let done = 0;
    let failure = null;
    for (const target of targets) {
      try {
        const answer = await api(coursePath(target.id, publish ? "/publish" : "/unpublish"), { method: "POST", timeout: FLIP_MS });
        if (answer?.course?.published !== publish) throw new Error("The service did not confirm the change.");
        if (mine !== epoch) return;
        cards = cards.map((c) => (c.id === target.id ? { ...c, ...answer.course } : c));
        done++;
      } catch (e) {
        failure = sentence(e);
        break;
      }
    }
    if (mine !== epoch) return;
    if (failure === null) say(switchDone(done, publish));
    else say(switchStopped(done, failure), true);
    draw();
    changed?.();
    button.disabled = false;
  }

  async function remove(card, button) {
    const mine = epoch;
    button.disabled = true;
    try {
      await api(coursePath(card.id), { method: "DELETE" });
    } catch (e) {
      if (mine !== epoch) return;
      button.disabled = false;
      say(sentence(e), true);
      return;
    }
    if (mine !== epoch) return;
    cards = cards.filter((c) => c.id !== card.id);
    say(`Deleted “${String(card.title ?? "")}”.`);
    draw();
    changed?.();
  }

  // ----- the operations the page calls
  function clear() {
    turn++;
    epoch++;
    clearTimeout(markTimer);
    drawn = null;
    drawnOnce = false;
    cards = [];
    rows.clear();
    list.replaceChildren();
    tabs.replaceChildren();
    say("");
  }

  async function focus(id) {
    await load();
    const el = rows.get(id) ?? [...rows.entries()].find(([k]) => String(k) === String(id))?.[1];
    if (!el) return;
    for (const marked of list.querySelectorAll(".mine-row.marked")) marked.classList.remove("marked");
    clearTimeout(markTimer);
    el.classList.add("marked");
    el.scrollIntoView({ block: "center", behavior: "smooth" });
    markTimer = setTimeout(() => el.classList.remove("marked"), MARK_MS);
  }

  return { reload: load, clear, focus };
}
