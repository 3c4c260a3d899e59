// The Courses view: the shelf of published courses (journeys, singles, pills, search, covers,
// a per-account cache) and the course page behind each course (start, series, steps, owner tools).
import { api, invoke, inApp, plural, Trouble } from "./client.js";
import { currentUser } from "./auth.js";
import { h, note, show, icon, transition, armed, two, handOn } from "./record/dom.js";

// ---------------------------------------------------------------------------------------------
// Pure rules (no page access): exported so the Studio and the tests use the same ones.

export const SCENES = [
  "ember", "lagoon", "crimson", "violet", "amber", "coral", "cobalt", "steel", "rose", "emerald",
  "dusk", "sky", "ochre", "magenta", "garden", "ice", "tangerine", "moss", "neon", "deep",
];

// More specific topics come first: a course belongs to the first one that shares a tag with it.
export const TOPICS = [
  { id: "distortion", label: "Distortion",
    tags: ["distortion", "saturation", "clipping", "harmonics", "aliasing", "intermodulation", "oversampling"] },
  { id: "loudness", label: "Loudness",
    tags: ["loudness", "lufs", "metering", "mastering", "limiting", "dynamics", "streaming"] },
  { id: "mixing", label: "Mixing",
    tags: ["mixing", "stereo", "mid side", "width", "low end", "sidechain", "de-essing", "vocals"] },
  { id: "design", label: "Sound design",
    tags: ["sound design", "synthesis", "chords", "bass", "effects", "automation", "sampling"] },
  { id: "groove", label: "Drums and groove", tags: ["drums", "percussion", "groove", "swing", "kick"] },
];

export const CACHE_PREFIX = "kavri.cache.v1.";
export const CACHE_DOCS_MAX = 80;
export const PAGE_SIZE = 100;
// Bounds the paging of the account's own courses even if the service never stops saying "more".
const MINE_PAGES_MAX = 200;

const LEVELS = { beginner: "Beginner", intermediate: "Intermediate", advanced: "Advanced" };

const present = (v) => v !== undefined && v !== null && v !== "";
const seriesId = (card) => (card?.series && present(card.series.id) ? String(card.series.id) : null);
export const partOf = (card) => {
  const n = Number(card?.series?.part);
  return Number.isFinite(n) ? n : 0;
};

export function topicOf(card) {
  const tags = new Set((Array.isArray(card?.tags) ? card.tags : []).map((t) => String(t).trim().toLowerCase()));
  return TOPICS.find((topic) => topic.tags.some((t) => tags.has(t))) ?? null;
}

// Cards with a series id become journeys (in the order of their first cards, parts by part
// number, equal parts in their order); the rest are singles in their order.
export function groupJourneys(cards) {
  const byId = new Map();
  const journeys = [];
  const singles = [];
  for (const card of cards ?? []) {
    const id = seriesId(card);
    if (id === null) { singles.push(card); continue; }
    let journey = byId.get(id);
    if (!journey) {
      journey = { ...card.series, parts: [] };
      byId.set(id, journey);
      journeys.push(journey);
    }
    journey.parts.push(card);
  }
  for (const j of journeys) j.parts.sort((a, b) => partOf(a) - partOf(b));
  return { journeys, singles };
}

export function sceneHash(key) {
  let n = 0;
  for (let i = 0; i < key.length; i++) n = (n * 31 + key.charCodeAt(i)) % 4294967296;
  return n;
}

const keyOf = (card) => (seriesId(card) !== null ? `s:${seriesId(card)}` : `c:${card?.id}`);

// Series first (by title), then courses without a series (by title); the i-th key gets scene
// i mod 20, so neighbours differ and every part of a series shares its scene.
export function assignScenes(cards) {
  const series = new Map();
  const lone = [];
  for (const card of cards ?? []) {
    const id = seriesId(card);
    if (id !== null) series.set(id, String(card.series.title ?? ""));
    else lone.push({ key: `c:${card.id}`, title: String(card.title ?? "") });
  }
  const byTitle = (a, b) => a.title.localeCompare(b.title);
  const keys = [
    ...[...series].map(([id, title]) => ({ key: `s:${id}`, title })).sort(byTitle),
    ...lone.sort(byTitle),
  ];
  const palette = new Map();
  keys.forEach(({ key }, i) => { if (!palette.has(key)) palette.set(key, SCENES[i % SCENES.length]); });
  return palette;
}

export function sceneFor(card, palette) {
  const id = seriesId(card);
  const handed = (id !== null ? palette?.get(`s:${id}`) : undefined) ?? palette?.get(`c:${card?.id}`);
  return handed ?? SCENES[sceneHash(keyOf(card)) % SCENES.length];
}

export const sceneName = (scene) => (SCENES.includes(scene) ? scene : "deep");

// The light's place in per cent across the cover: from the left of a row to its right.
export function lightAt(i, n) {
  return n > 1 ? 72 - (44 * i) / (n - 1) : 50;
}

// Sideways shift of the cover picture, per cent of the cover's width.
export function coverShift(x, wide) {
  return Math.round((50 - x) * 4) * (wide ? 0.1 : 0.25);
}

export function metaLine(card) {
  const level = present(card?.level) ? String(card.level) : "";
  return [
    present(card?.app) ? String(card.app) : null,
    level ? LEVELS[level] ?? level.charAt(0).toUpperCase() + level.slice(1) : null,
    present(card?.step_count) ? plural(card.step_count, "step", "steps") : null,
    present(card?.minutes) ? `${card.minutes} min` : null,
  ].filter((p) => p !== null).join(" · ");
}

export function countLine(n, more, q) {
  const num = `${n}${more ? "+" : ""}`;
  if (String(q ?? "").trim()) return n === 1 ? `${num} course found` : `${num} courses found`;
  return `${num} published`;
}

export function emptyText(q) {
  return q
    ? ["Nothing matches", "Try fewer words, or clear the search with Esc."]
    : ["No courses yet", "Courses published for everyone appear here. Make one in the Studio."];
}

export function startLabel(done, stepCount) {
  const total = Number(stepCount);
  if (done >= 1 && Number.isFinite(total) && done >= total) return "Start again";
  if (done >= 1 && done < total) return `Resume · ${done} of ${total} done`;
  return "Start course";
}

export function libraryPath({ show, offset, q }) {
  const query = new URLSearchParams({ show, limit: String(PAGE_SIZE) });
  if (offset !== undefined) query.set("offset", String(offset));
  if (q) query.set("q", q);
  return `/library?${query}`;
}

export const coursePath = (id, action = "") =>
  `/courses/${encodeURIComponent(id)}${action ? `/${action}` : ""}`;

export function signature(cards, pick, q) {
  return JSON.stringify([(cards ?? []).map((c) => [c.id, c.updated_at, c.published]), pick, q]);
}

function keeps(pick) {
  if (pick === "all") return () => true;
  if (pick.startsWith("app:")) { const app = pick.slice(4); return (c) => c.app === app; }
  return (c) => topicOf(c)?.id === pick;
}

// "All", one option per application (by character code), then the topics; empty ones left out.
export function pillOptions(cards) {
  const list = cards ?? [];
  const apps = [...new Set(list.map((c) => c.app).filter((a) => typeof a === "string" && a !== ""))]
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const options = [
    { id: "all", label: "All" },
    ...apps.map((app) => ({ id: `app:${app}`, label: app })),
    ...TOPICS.map((t) => ({ id: t.id, label: t.label })),
  ];
  return options
    .map((o) => ({ ...o, count: list.filter(keeps(o.id)).length }))
    .filter((o) => o.id === "all" || o.count > 0);
}

export function filterCards(cards, pick) {
  return (cards ?? []).filter(keeps(pick));
}

// Journeys of two or more shown parts stay journeys; a lone part joins the singles after them.
export function shelfSections(shown) {
  const { journeys, singles } = groupJourneys(shown);
  const kept = journeys.filter((j) => j.parts.length >= 2);
  const lone = journeys.filter((j) => j.parts.length < 2).map((j) => j.parts[0]);
  return { journeys: kept, singles: [...singles, ...lone] };
}

export function emptyCache() { return { cards: [], docs: {} }; }

export function readCache(text) {
  let value = null;
  try { value = JSON.parse(text); } catch { value = null; }
  if (!value || typeof value !== "object" || Array.isArray(value)) return emptyCache();
  return {
    cards: Array.isArray(value.cards) ? value.cards : [],
    docs: value.docs && typeof value.docs === "object" && !Array.isArray(value.docs) ? value.docs : {},
  };
}

// Newest last; the oldest are dropped beyond the limit.
export function keepDoc(docs, id, entry, max = CACHE_DOCS_MAX) {
  const out = { ...docs };
  delete out[id];
  out[id] = entry;
  const ids = Object.keys(out);
  for (const old of ids.slice(0, Math.max(0, ids.length - max))) delete out[old];
  return out;
}

// The older half goes, the middle one too when the number is odd.
export function dropOlderHalf(docs) {
  const ids = Object.keys(docs);
  const out = {};
  for (const id of ids.slice(Math.ceil(ids.length / 2))) out[id] = docs[id];
  return out;
}

// ---------------------------------------------------------------------------------------------
// The view.

const SEARCH_DELAY_MS = 200;
const DIM_AFTER_MS = 180;
const PERSIST_DELAY_MS = 300;
const CHANGE_TIMEOUT_MS = 30000;

const sentence = (e) => (typeof e === "string" ? e : e?.message ? String(e.message) : String(e));
const insideApp = () => (typeof inApp === "function" ? !!inApp() : !!inApp);
const picture = (scene, wide) =>
  new URL(`glass/cover-${sceneName(scene)}${wide ? "-wide" : ""}.webp`, import.meta.url).href;

function scrollerOf(el) {
  for (let p = el?.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === "auto" || y === "scroll") return p;
  }
  return document.scrollingElement ?? document.documentElement;
}

// A cover: the scene's picture, shifted by where the light falls, a shade and the number.
function coverEl({ x, number, scene }, wide) {
  const img = h("img", { class: "lib-cover-img", src: picture(scene, wide), alt: "", decoding: "async", draggable: "false" });
  img.style.left = `calc(50% + ${coverShift(x, wide)}%)`;
  return h("div", { class: `lib-cover${wide ? " lib-cover-wide" : ""}`, "data-scene": sceneName(scene), "aria-hidden": "true" },
    img, h("div", { class: "lib-cover-shade" }), number ? h("span", { class: "lib-cover-num", text: number }) : null);
}

export function mountCourses({ studio, edit, changed } = {}, root = document.getElementById("v-library")) {
  if (!root) throw new Error("The Courses view needs its section #v-library.");

  // View state.
  let q = "";
  let offset = 0;
  let pick = "all";
  let cards = [];
  let more = false;
  let turn = 0;
  let epoch = 0; // moves on every clear: answers for an earlier account are dropped
  let opening = null; // id of the page being opened or shown
  let shownCourse = null;
  let shelfScroll = 0;
  let myCourses = null;
  const mineAsked = new Set();
  const memo = new Map();
  const covers = new Map();
  const cells = new Map();
  let palette = new Map();
  let allJourneys = [];
  let drawnSig = null;
  let firstDraw = true;
  let namedCell = null;
  // Shelf cache.
  let saved = null;
  let savedKey = null;
  let savedRead = null;
  let persistTimer = 0;
  let searchTimer = 0;

  // Elements.
  const count = h("p", { class: "eyebrow lib-count", id: "lib-count", text: "Courses" });
  const field = h("input", {
    class: "inp lib-search", id: "lib-q", type: "text", placeholder: "Search courses",
    "aria-label": "Search courses", autocomplete: "off", autocorrect: "off", autocapitalize: "off",
    spellcheck: "false", enterkeyhint: "search",
  });
  const draftsText = h("span");
  const drafts = h("button", { class: "link lib-drafts studio-only hidden", id: "lib-drafts", type: "button", onclick: () => studio?.() },
    draftsText, icon("right", "sm"));
  const pills = h("div", { class: "lib-pills hidden", id: "lib-pills", role: "toolbar", "aria-label": "Filter courses" });
  const band = h("header", { class: "lib-band", id: "lib-band" },
    h("div", { class: "lib-stage", "aria-hidden": "true" },
      h("img", { src: new URL("glass/hands.webp", import.meta.url).href, alt: "", decoding: "async", draggable: "false" })),
    h("div", { class: "lib-band-text" },
      count,
      h("h1", { class: "hero-type", text: "Courses" }),
      h("p", { class: "lede", text: "Pick one and Kavri walks you through it on your own screen, checking each step as you go." }),
      h("div", { class: "lib-tools" }, field, drafts),
      pills));
  const shelf = h("div", { class: "lib-shelf", id: "lib-shelf" });
  const error = h("p", { class: "note bad lib-error hidden", id: "lib-error", role: "alert" });
  const emptyTitle = h("h2", { class: "lib-empty-title" });
  const emptyBody = h("p", { class: "lede" });
  const empty = h("div", { class: "lib-empty hidden", id: "lib-empty" }, emptyTitle, emptyBody);
  const moreButton = h("button", { class: "lib-more hidden", id: "lib-more", type: "button", text: "Show more", onclick: () => load(true) });
  const shelfView = h("div", { class: "lib-shelf-view", id: "lib-shelf-view" },
    band, h("div", { class: "lib-body" }, shelf, error, empty, moreButton));
  const pageEl = h("article", { class: "lib-page hidden", id: "lib-page" });
  root.replaceChildren(shelfView, pageEl);

  // Search: a quiet field waits 200 ms; Esc empties a non-empty field and loads at once.
  field.addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => { q = field.value; load(); }, SEARCH_DELAY_MS);
  });
  field.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || field.value === "") return;
    e.preventDefault();
    e.stopPropagation();
    clearTimeout(searchTimer);
    field.value = "";
    q = "";
    load();
  });

  // ----- the shelf cache
  function loadSaved() {
    if (!savedRead) {
      const mine = epoch;
      savedRead = (async () => {
        let user = null;
        try { user = await currentUser(); } catch { user = null; }
        if (mine !== epoch || !user || !present(user.id)) return null;
        savedKey = CACHE_PREFIX + user.id;
        let text = null;
        try { text = localStorage.getItem(savedKey); } catch { text = null; }
        saved = readCache(text);
        return saved;
      })();
    }
    return savedRead;
  }

  function persistSoon() {
    clearTimeout(persistTimer);
    persistTimer = setTimeout(persist, PERSIST_DELAY_MS);
  }

  function persist() {
    if (!saved || !savedKey) return;
    try { localStorage.setItem(savedKey, JSON.stringify(saved)); return; } catch { /* full: shrink once */ }
    saved.docs = dropOlderHalf(saved.docs);
    try { localStorage.setItem(savedKey, JSON.stringify(saved)); } catch { /* the cache lives in memory only */ }
  }

  function keepPage(id, entry, mine = epoch) {
    if (!saved || mine !== epoch || !entry?.course) return;
    if (!(entry.course.published || entry.course.mine)) return;
    saved.docs = keepDoc(saved.docs, id, entry);
    persistSoon();
  }

  function forgetPage(id) {
    if (!saved || !(id in saved.docs)) return;
    const { [id]: _gone, ...rest } = saved.docs;
    saved.docs = rest;
    persistSoon();
  }

  // ----- loading the shelf
  async function load(append = false) {
    const mine = ++turn;
    note(error, "");
    show(moreButton, false);
    if (!append) offset = 0;
    const query = q.trim();
    if (!append) {
      const cache = await loadSaved();
      if (mine !== turn) return;
      if (!query && cards.length === 0 && cache?.cards.length) { cards = cache.cards.slice(); render(); }
    }
    const dimTimer = setTimeout(() => { if (mine === turn) shelf.classList.add("dim"); }, DIM_AFTER_MS);
    let answer;
    try {
      answer = await api(libraryPath({ show: "published", offset, q: query || undefined }));
    } catch (e) {
      clearTimeout(dimTimer);
      if (mine !== turn) return;
      shelf.classList.remove("dim");
      if (!append && !query && cards.length) {
        note(error, `${sentence(e)} Showing the courses from last time.`, true);
      } else {
        if (!append) forgetShelf();
        show(empty, false);
        note(error, sentence(e), true);
      }
      return;
    }
    clearTimeout(dimTimer);
    if (mine !== turn) return;
    shelf.classList.remove("dim");
    const got = Array.isArray(answer?.courses) ? answer.courses : [];
    cards = append ? cards.concat(got) : got;
    offset += got.length;
    more = answer?.has_more === true;
    if (!append && !query && saved) { saved.cards = cards; persistSoon(); }
    if (append || signature(cards, pick, q) !== drawnSig) render();
    else drawCount();
    if (!append) countDrafts(mine);
  }

  function forgetShelf() {
    cards = [];
    more = false;
    drawnSig = null;
    shelf.replaceChildren();
    cells.clear();
    allJourneys = [];
    renderPills();
    count.textContent = "Courses";
  }

  // Pages through the account's own courses; stops at the first page that brings nothing, even
  // while the service still says there is more.
  async function countDrafts(mine) {
    const era = epoch;
    let n = 0;
    try {
      const all = [];
      for (let page = 0; page < MINE_PAGES_MAX; page++) {
        const answer = await api(libraryPath({ show: "mine", offset: all.length }));
        const got = Array.isArray(answer?.courses) ? answer.courses : [];
        all.push(...got);
        if (answer?.has_more !== true || got.length === 0) break;
      }
      if (era === epoch) myCourses = all;
      n = all.filter((c) => !c.published).length;
    } catch {
      n = 0;
    }
    if (mine !== turn) return;
    draftsText.textContent = plural(n, "draft in Studio", "drafts in Studio");
    show(drafts, n !== 0);
  }

  // ----- drawing the shelf
  function render() {
    palette = assignScenes(cards);
    renderPills();
    drawnSig = signature(cards, pick, q);
    const shown = filterCards(cards, pick);
    const { journeys, singles } = shelfSections(shown);
    covers.clear();
    cells.clear();
    namedCell = null;
    const sections = journeys.map((j) => section(j.title, j.parts, true));
    if (singles.length) sections.push(section("Single courses", singles, false));
    if (firstDraw && sections.length) {
      for (const s of sections) s.classList.add("rise");
      firstDraw = false;
    }
    shelf.replaceChildren(...sections);
    allJourneys = groupJourneys(cards).journeys;
    drawCount();
    const [title, body] = emptyText(q);
    emptyTitle.textContent = title;
    emptyBody.textContent = body;
    show(empty, shown.length === 0);
  }

  function drawCount() {
    count.textContent = countLine(cards.length, more, q);
    show(moreButton, more);
  }

  function section(title, parts, numbered) {
    const row = parts.map((card, i) => cell(card, i, parts.length, numbered));
    return h("section", { class: "lib-section" },
      h("h2", { class: "label lib-section-title", text: title ?? "" }),
      h("div", { class: "lib-row" }, row));
  }

  function cell(card, i, n, numbered) {
    const look = { x: lightAt(i, n), number: numbered ? two(partOf(card)) : "", scene: sceneFor(card, palette) };
    covers.set(card.id, look);
    const cover = coverEl(look, false);
    const title = h("span", { class: "lib-cell-title", text: card.title ?? "" });
    const lonePart = !numbered && seriesId(card) !== null;
    const button = h("button", {
      class: "lib-cell", type: "button", "data-id": String(card.id),
      "aria-label": `${card.title ?? ""}, ${metaLine(card)}`,
      // A long title is cut after three lines: the whole of it on hover.
      title: String(card.title ?? ""),
      onpointerenter: () => prefetch(card.id),
      onfocus: () => prefetch(card.id),
      onclick: () => open(card.id, true),
    }, cover,
    lonePart ? h("span", { class: "lib-cell-part", text: `Part ${two(partOf(card))} · ${card.series.title ?? ""}` }) : null,
    title);
    cells.set(String(card.id), { button, title, cover });
    return button;
  }

  function renderPills() {
    const options = pillOptions(cards);
    if (!options.some((o) => o.id === pick)) pick = "all";
    pills.replaceChildren(...options.map((o) => h("button", {
      class: "lib-pill", type: "button", "data-pick": o.id, "aria-pressed": o.id === pick ? "true" : "false",
      onclick: () => { pick = o.id; render(); },
    }, h("span", { text: o.label }), h("span", { class: "lib-pill-count", text: String(o.count) }))));
    show(pills, cards.length >= 2);
  }

  // ----- course pages
  // A page asked for is kept for the card's version it was asked under: a shelf drawn from last
  // time's cards and then refreshed may name a newer version of a page already fetched.
  function fetchDoc(id) {
    const version = cards.find((c) => c.id === id)?.updated_at;
    const held = memo.get(id);
    if (held && held.version === version) return held.request;
    const era = epoch;
    const request = (async () => {
      const cache = await loadSaved();
      const card = cards.find((c) => c.id === id);
      const kept = cache?.docs[id];
      if (kept?.course && card && kept.course.updated_at === card.updated_at) return kept;
      const answer = await api(coursePath(id));
      if (!answer?.course || typeof answer.course !== "object") {
        throw new Trouble("The service sent this course without its details.");
      }
      const entry = { course: answer.course, doc: answer.doc && typeof answer.doc === "object" ? answer.doc : {} };
      keepPage(id, entry, era);
      return entry;
    })();
    memo.set(id, { request, version });
    request.catch(() => { if (memo.get(id)?.request === request) memo.delete(id); });
    return request;
  }

  function prefetch(id) { fetchDoc(id).catch(() => {}); }

  function progressOf(id) {
    if (!insideApp()) return Promise.resolve(0);
    return invoke("course_progress", { courseId: id }).then((n) => (Number.isFinite(Number(n)) ? Number(n) : 0), () => 0);
  }

  // Names the one cell whose title and cover travel into (or back out of) the page.
  function nameCell(id) {
    if (namedCell) { namedCell.title.style.viewTransitionName = ""; namedCell.cover.style.viewTransitionName = ""; }
    namedCell = id !== null ? cells.get(String(id)) ?? null : null;
    if (namedCell) { namedCell.title.style.viewTransitionName = "course-title"; namedCell.cover.style.viewTransitionName = "course-cover"; }
  }

  const pageShown = () => !pageEl.classList.contains("hidden");

  async function open(id, fromCell = false) {
    opening = id;
    const fromShelf = !pageShown();
    const [page, done] = await Promise.all([
      fetchDoc(id).then((v) => ({ v }), (e) => ({ e })),
      progressOf(id),
    ]);
    if (opening !== id) return;
    // The focus on the cell (or on the page being replaced) goes into the page that opens.
    const swap = (draw) => () => handOn(root, () => {
      if (fromShelf) shelfScroll = scrollerOf(root).scrollTop;
      nameCell(null);
      draw();
      show(shelfView, false);
      show(pageEl, true);
      if (fromShelf) scrollerOf(root).scrollTop = 0;
    }, pageEl);
    if (page.e) {
      swap(() => renderError(page.e))();
      return;
    }
    if (fromCell && fromShelf) nameCell(id);
    await transition(swap(() => renderPage(page.v.course, page.v.doc, done)));
  }

  function close(animate = false) {
    opening = null;
    shownCourse = null;
    if (!pageShown()) return;
    const id = pageEl.dataset.id;
    // A focus in the page goes back to the course's cell, or into the shelf.
    const change = () => handOn(pageEl, () => {
      pageEl.replaceChildren();
      delete pageEl.dataset.id;
      show(pageEl, false);
      show(shelfView, true);
      scrollerOf(root).scrollTop = shelfScroll;
      if (animate && id !== undefined) nameCell(id);
    }, cells.get(String(id))?.button, shelfView);
    if (animate) transition(change);
    else { nameCell(null); change(); }
  }

  const backLink = () => h("button", { class: "link lib-back", type: "button", onclick: () => close(true) }, icon("back", "sm"), "Courses");

  function renderError(e) {
    shownCourse = null;
    pageEl.dataset.id = String(opening);
    pageEl.replaceChildren(backLink(), h("p", { class: "note bad lib-page-error", role: "alert", text: sentence(e) }));
  }

  function journeyOf(series) {
    return present(series?.id) ? allJourneys.find((j) => String(j.id) === String(series.id)) ?? null : null;
  }

  // A page's cover: the one its cell drew, else its series' scene and its place in the series.
  function pageCover(card, series) {
    const drawn = covers.get(card.id);
    if (drawn) return drawn;
    const journey = journeyOf(series);
    const sibling = journey?.parts.find((p) => covers.has(p.id));
    const scene = sibling ? covers.get(sibling.id).scene : sceneFor({ ...card, series: series ?? card.series }, palette);
    if (!present(series?.id)) return { x: 50, number: "", scene };
    const part = partOf({ series });
    const n = Math.max(part, ...(journey?.parts ?? []).map(partOf));
    return { x: lightAt(part - 1, n), number: "", scene };
  }

  function renderPage(card, doc = {}, done = 0) {
    shownCourse = card;
    const id = card.id;
    const series = doc.series && present(doc.series.id) ? doc.series : seriesId(card) !== null ? card.series : null;
    const cover = coverEl(pageCover(card, series), true);
    cover.style.viewTransitionName = "course-cover";
    const heading = h("h1", { class: "display lib-page-title", text: card.title ?? "" });
    heading.style.viewTransitionName = "course-title";
    const learn = (Array.isArray(doc.learn) ? doc.learn : []).map(String).filter((t) => t.trim());
    const setup = typeof doc.requires?.setup === "string" ? doc.requires.setup.trim() : "";
    const plugins = (Array.isArray(doc.requires?.plugins) ? doc.requires.plugins : []).map(String).filter((t) => t.trim());
    const steps = Array.isArray(doc.steps) ? doc.steps : [];
    const nextPart = laterPart(card, series);
    pageEl.dataset.id = String(id);
    pageEl.replaceChildren(...[
      backLink(),
      cover,
      series ? h("p", { class: "eyebrow lib-page-part", text: `Part ${two(partOf({ series }))} · ${series.title ?? ""}` }) : null,
      heading,
      present(doc.summary) ? h("p", { class: "lede lib-summary", text: String(doc.summary) }) : null,
      h("p", { class: "lib-meta", text: metaLine(card) }),
      actions(card, doc, done),
      series ? seriesBox(card, series) : null,
      learn.length || setup || plugins.length
        ? h("div", { class: "lib-pair" },
          learn.length ? h("section", { class: "lib-box" }, h("h2", { class: "label", text: "What you'll learn" }),
            h("ul", { class: "lib-learn" }, learn.map((t) => h("li", { text: t })))) : null,
          setup || plugins.length ? h("section", { class: "lib-box" }, h("h2", { class: "label", text: "Before you start" }),
            setup ? h("p", { text: setup }) : null,
            plugins.length ? h("p", { text: `Plugins: ${plugins.join(", ")}` }) : null) : null)
        : null,
      h("section", { class: "lib-box lib-steps" },
        h("h2", { class: "label", text: plural(steps.length, "step", "steps") }),
        h("ol", {}, steps.map((s, i) => h("li", {},
          h("span", { class: "lib-step-num", text: two(i + 1) }),
          h("span", { class: "lib-step-title", text: String(s?.title ?? "") }))))),
      nextPart
        ? h("button", { class: "lib-next", type: "button", onclick: () => open(nextPart.id) },
          h("span", { class: "label", text: `Next in this journey · Part ${two(partOf(nextPart))}` }),
          h("span", { class: "lib-next-title", text: nextPart.title ?? "" }),
          icon("right"))
        : null,
    ].filter(Boolean));
  }

  function laterPart(card, series) {
    const journey = journeyOf(series);
    if (!journey) return null;
    const here = partOf({ series });
    return journey.parts.find((p) => p.id !== card.id && partOf(p) > here) ?? null;
  }

  function actions(card, doc, done) {
    const id = card.id;
    const label = startLabel(done, card.step_count);
    const problem = h("p", { class: "note hidden lib-start-note", role: "status" });
    const start = h("button", {
      class: "primary lib-start", type: "button", disabled: !insideApp(),
      title: insideApp() ? undefined : "Only the Kavri app can run a course.",
      onclick: async () => {
        note(problem, "");
        try {
          if (label === "Start again") await invoke("reset_progress", { courseId: id });
          await invoke("open_spotlight", { courseId: id });
        } catch (e) {
          note(problem, sentence(e), true);
        }
      },
    }, icon("play", "sm"), h("span", { text: label }));
    const row = h("div", { class: "lib-actions" }, start, card.mine ? ownerTools(card, doc) : null);
    const owned = card.mine
      ? h("p", { class: "lib-owned", text: card.published
        ? "Yours, and published: everyone signed in to Kavri can find it here."
        : "Yours, and a draft: only you can see it. It is not on the shelf until you publish it." })
      : null;
    return h("div", { class: "lib-actions-wrap" }, row, problem, owned);
  }

  function ownerTools(card, doc) {
    const id = card.id;
    const was = !!card.published;
    const flip = h("button", {
      class: "lib-flip", type: "button",
      title: was ? "Take it off the shelf. It goes back to being your draft." : "Put it on the shelf, for everyone signed in to Kavri.",
      text: was ? "Unpublish" : "Publish",
      onclick: async () => {
        flip.disabled = true;
        try {
          const answer = await api(coursePath(id, was ? "unpublish" : "publish"), { method: "POST", timeout: CHANGE_TIMEOUT_MS });
          if (!answer?.course || typeof answer.course !== "object" || answer.course.published !== !was) {
            throw new Trouble("The service did not confirm the change.");
          }
          memo.delete(id);
          const entry = await fetchDoc(id).catch(() => null);
          const nextDoc = entry?.doc ?? doc;
          keepPage(id, { course: answer.course, doc: nextDoc });
          if (opening === id && pageEl.dataset.id === String(id)) renderPage(answer.course, nextDoc);
          load();
          changed?.();
        } catch (e) {
          flip.disabled = false;
          flip.textContent = sentence(e);
        }
      },
    });
    const remove = h("button", {
      class: "quiet lib-delete", type: "button",
      title: was ? "Deletes it for everyone, and their progress with it." : "Deletes this draft.",
      onclick: () => armed(remove, "Delete for good?", async () => {
        remove.disabled = true;
        try {
          await api(coursePath(id), { method: "DELETE" });
          memo.delete(id);
          forgetPage(id);
          close(false);
          load();
          changed?.();
        } catch (e) {
          remove.disabled = false;
          remove.textContent = sentence(e);
        }
      }),
    }, icon("trash", "sm"), h("span", { text: "Delete" }));
    return h("div", { class: "lib-owner" },
      h("button", { class: "lib-edit", type: "button", onclick: () => edit?.(id) }, icon("edit", "sm"), h("span", { text: "Edit" })),
      flip, remove);
  }

  function seriesParts(card, series) {
    const parts = (journeyOf(series)?.parts ?? []).slice();
    if (!parts.some((p) => p.id === card.id)) parts.push({ ...card, series });
    for (const c of myCourses ?? []) {
      if (seriesId(c) === String(series.id) && !parts.some((p) => p.id === c.id)) parts.push(c);
    }
    return parts.sort((a, b) => partOf(a) - partOf(b));
  }

  function seriesBox(card, series) {
    const parts = seriesParts(card, series);
    const box = h("section", { class: "lib-box lib-series" },
      h("h2", { class: "label", text: `A series · ${plural(parts.length, "part", "parts")}` }),
      h("p", { class: "lib-series-title", text: series.title ?? "" }),
      h("div", { class: "lib-series-parts" }, parts.map((p) => {
        const current = p.id === card.id;
        return h("button", {
          class: "lib-series-part", type: "button", disabled: current,
          "aria-current": current ? "page" : undefined,
          onclick: current ? undefined : () => open(p.id),
        },
        h("span", { class: "lib-step-num", text: two(partOf(p)) }),
        h("span", { class: "lib-series-part-title", text: p.title ?? "" }),
        current ? h("span", { class: "lib-series-note", text: "This one" })
          : p.published === false ? h("span", { class: "lib-series-note", text: "Draft" }) : null);
      })));
    if (card.mine && myCourses === null && !mineAsked.has(card.id)) {
      mineAsked.add(card.id);
      const era = epoch;
      api(libraryPath({ show: "mine" })).then((answer) => {
        if (era !== epoch) return;
        myCourses = Array.isArray(answer?.courses) ? answer.courses : [];
        if (shownCourse?.id === card.id && box.isConnected) box.replaceWith(seriesBox(card, series));
      }, () => {});
    }
    return box;
  }

  // ----- the whole account
  function clear() {
    turn++;
    epoch++;
    memo.clear();
    myCourses = null;
    mineAsked.clear();
    drawnSig = null;
    firstDraw = true;
    clearTimeout(persistTimer);
    clearTimeout(searchTimer);
    try {
      const doomed = [];
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        if (key?.startsWith(CACHE_PREFIX)) doomed.push(key);
      }
      for (const key of doomed) localStorage.removeItem(key);
    } catch { /* storage unavailable: nothing kept there */ }
    saved = null;
    savedKey = null;
    savedRead = null;
    cards = [];
    offset = 0;
    more = false;
    covers.clear();
    palette = new Map();
    // The search text and the chosen pill stay: emptying the shelf must not fall back to "All",
    // and a search still waiting for its timer is the text the next load asks for.
    const chosen = pick;
    forgetShelf();
    pick = chosen;
    q = field.value;
    pills.replaceChildren();
    show(pills, false);
    close(false);
    note(error, "");
    show(empty, false);
    show(moreButton, false);
    show(drafts, false);
    shelf.classList.remove("dim");
  }

  return {
    reload() { memo.clear(); return load(); },
    clear,
    close: () => close(false),
    show: (id) => open(id),
  };
}
