// The step editor: the course's fields and its list of steps, edited against the video.
// Typing never redraws the list (a redraw would take the caret away); moves, additions, removals
// and moment changes do.
import { h, icon, armed, two, note, show, handOn } from "./dom.js";
import { api, isMac, plural, Trouble } from "../client.js";
import {
  fromDoc, toDoc, moveStep, moveStepTo, stepEnd, removeStep, insertStep, insertAtTime, updateStep, updateMeta,
  clock, problems, ACTION_KINDS, LEVELS,
} from "./course-model.js";

const DRAG_PX = 4;
const LEVEL_WORDS = { beginner: "Beginner", intermediate: "Intermediate", advanced: "Advanced" };
const finite = (n) => typeof n === "number" && Number.isFinite(n);
const flaggedStep = (s) => s.needs_review === true && !s.touched;
const kindWord = (kind) => (kind === "" ? "No action" : kind.replace(/_/g, " "));
// Every platform but macOS writes shortcuts the Windows way.
const keysHint = () => (document.documentElement.dataset.os === "mac" ? "Keys, e.g. Cmd+L" : "Keys, e.g. Ctrl+L");

function grow(area) {
  if (!area || area.tagName !== "TEXTAREA") return;
  area.style.height = "auto";
  area.style.height = `${area.scrollHeight}px`;
}

const area = (props) => h("textarea", { rows: 1, spellcheck: "true", ...props });

// The course half's elements: the summary line, the fold of course facts, the list's sticky
// header, the save note and the list. The flow mounts `root` and hands `fields` to mountEditor.
export function courseSurface() {
  const summary = area({ class: "bare ed-summary", placeholder: "One line on what someone will be able to do", "aria-label": "Summary" });
  const goal = area({ class: "bare ed-field", placeholder: "What the learner is after", "aria-label": "Goal" });
  const app = h("input", { class: "bare ed-field", type: "text", placeholder: "The app it teaches", "aria-label": "App", spellcheck: "false" });
  const level = h("select", { class: "ed-level", "aria-label": "Level" },
    LEVELS.map((l) => h("option", { value: l, text: LEVEL_WORDS[l] })));
  const count = h("span", { class: "label ed-count" });
  const filter = h("button", { type: "button", class: "quiet ed-filter hidden", "aria-pressed": "false" });
  const addEnd = h("button", { type: "button", class: "quiet ed-add-end" }, icon("plus"), "Add a step at the end");
  const saveNote = h("p", { class: "note hidden ed-save-note", role: "status" });
  const list = h("ol", { class: "ed-list" });
  const about = h("details", { class: "ed-about" },
    h("summary", { text: "About the course: goal, app, level" }),
    h("div", { class: "ed-about-grid" },
      h("label", { class: "ed-lab" }, h("span", { class: "lab", text: "Goal" }), goal),
      h("label", { class: "ed-lab" }, h("span", { class: "lab", text: "App" }), app),
      h("label", { class: "ed-lab" }, h("span", { class: "lab", text: "Level" }), level)));
  const root = h("div", { class: "ed" }, summary, about,
    h("div", { class: "ed-head" }, count, filter, h("span", { class: "grow" }), addEnd),
    saveNote, list);
  return { root, fields: { summary, goal, app, level, list, addEnd }, count, filter, saveNote };
}

// fields: {title, summary, goal, app, level, list, addEnd}
// hooks: {onChange, onTimeline, onWords, seek, now, duration, hasVideo}
export function mountEditor(fields, hooks = {}) {
  const { list } = fields;
  const call = (name, ...args) => hooks[name]?.(...args);
  const now = () => { const t = Number(call("now")); return Number.isFinite(t) ? t : 0; };
  const duration = () => { const t = Number(call("duration")); return Number.isFinite(t) ? t : 0; };
  const hasVideo = () => !!call("hasVideo");

  let model = fromDoc({});
  let timestamps = false;
  let openKey = null;
  let playingKey = null;
  let lookOnlyOn = false;
  let foldOpen = null; // the key of the open row whose "More" fold is open
  const rows = new Map(); // key → { li, num, dot, title, doText, body }

  ensureLook();

  // ---------- the course fields
  const COURSE_FIELDS = [["title", fields.title], ["summary", fields.summary], ["goal", fields.goal], ["app", fields.app]];
  for (const [name, el] of COURSE_FIELDS) {
    el?.addEventListener("input", () => {
      model = updateMeta(model, name, el.value);
      grow(el);
      call("onChange");
    });
  }
  fields.level?.addEventListener("change", () => {
    model = updateMeta(model, "level", fields.level.value);
    call("onChange");
  });
  fields.addEnd?.addEventListener("click", () => added(insertStep(model, null, newMoment())));

  function fillCourseFields() {
    for (const [name, el] of COURSE_FIELDS) {
      if (!el) continue;
      const v = model.meta[name];
      el.value = v == null ? "" : String(v);
    }
    if (fields.level) {
      const lv = model.meta.level;
      fields.level.value = LEVELS.includes(lv) ? lv : "";
      if (!LEVELS.includes(lv)) fields.level.selectedIndex = -1;
    }
  }

  // ---------- the list
  const stepOf = (key) => model.steps.find((s) => s.key === key);
  const indexOf = (key) => model.steps.findIndex((s) => s.key === key);
  const timed = (s) => timestamps && finite(s?.at);
  const newMoment = () => (timestamps && hasVideo() ? Math.round(now() * 10) / 10 : undefined);

  function draw() {
    list.classList.toggle("untimed", !timestamps);
    const longest = Math.max(4, ...model.steps.filter(timed).map((s) => rangeText(s).length));
    list.style.setProperty("--ed-time-ch", String(longest));
    rows.clear();
    list.replaceChildren(...model.steps.map((s, i) => makeRow(s, i)));
    const open = rows.get(openKey);
    if (open?.body) sizeAreas(open.body);
    markRows(playingKey, false);
    applyFilter();
    call("onTimeline", timeline());
  }

  function rangeText(s) {
    const end = stepEnd(model, s.key, duration());
    return end === null ? clock(s.at) : `${clock(s.at)} \u2192 ${clock(end)}`;
  }

  function makeRow(s, i) {
    const n = i + 1;
    const dot = flaggedStep(s)
      ? h("span", { class: "ed-flag", title: "Gemini was not sure about this step. Give it a look." }) : null;
    const num = h("button", {
      type: "button", class: "ed-num", title: "Drag to move this step, or use the arrow keys",
      "aria-label": `Step ${n}. Drag, or press the arrow keys, to move it.`,
    }, h("span", { text: two(n) }), dot);
    const title = h("span", { class: "ed-prev-title", text: s.title ?? "" });
    const doText = h("span", { class: "ed-prev-do", text: s.do ?? "" });
    // Without a video there is nothing to play: the moment is only a time.
    const playable = timed(s) && hasVideo();
    const moment = !timed(s) ? (timestamps ? h("span", { class: "ed-time-none", "aria-hidden": "true" }) : null) : playable
      ? h("button", { type: "button", class: "quiet ed-time", title: "Play the recording from here", onclick: () => call("seek", s.at) }, rangeText(s))
      : h("span", { class: "ed-time" }, rangeText(s));
    const tools = h("span", { class: "ed-tools" },
      playable ? h("button", { type: "button", class: "icon quiet", title: "Play from this step", "aria-label": `Play from step ${n}`, onclick: () => call("seek", s.at) }, icon("play", "sm")) : null,
      h("button", { type: "button", class: "icon quiet", title: "Add a step after this one", "aria-label": `Add a step after step ${n}`, onclick: () => added(insertStep(model, s.key, newMoment())) }, icon("plus", "sm")),
      h("button", {
        type: "button", class: "icon quiet ed-delete", title: "Delete this step", "aria-label": `Delete step ${n}`,
        disabled: model.steps.length <= 1, onclick: (e) => armed(e.currentTarget, "Delete step?", () => remove(s.key)),
      }, icon("trash", "sm")));
    const preview = h("div", { class: "ed-prev" }, title, doText);
    const head = h("div", { class: "ed-row-head" }, num, moment, preview, tools);
    const li = h("li", { class: "ed-row", "data-key": s.key }, head);
    const row = { li, num, dot, title, doText, body: null };
    rows.set(s.key, row);
    head.addEventListener("click", (e) => {
      // The path as dispatched: a control's own handler may already have replaced its content.
      if (e.composedPath().some((el) => el instanceof Element && el.matches("button, input, textarea, select, a, summary"))) return;
      if (openKey !== s.key) openRow(s.key);
    });
    li.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && openKey === s.key && row.body?.contains(e.target)) {
        e.preventDefault();
        e.stopPropagation();
        closeRow();
      }
    });
    wireMoves(num, s.key);
    if (openKey === s.key) attachBody(row, s);
    return li;
  }

  // ---------- an open row
  function fieldFor(key, path, el) {
    el.addEventListener("input", () => edited(key, path, el.value, el));
    return el;
  }

  function pathValue(s, path) {
    const v = path.split(".").reduce((o, p) => (o && typeof o === "object" ? o[p] : undefined), s);
    return v == null ? "" : String(v);
  }

  function attachBody(row, s) {
    const k = s.key;
    const text = (path, props) => {
      const el = area({ class: "bare ed-input", ...props });
      el.value = pathValue(s, path);
      return fieldFor(k, path, el);
    };
    const line = (path, props) => {
      const el = h("input", { class: "bare ed-input", type: "text", ...props });
      el.value = pathValue(s, path);
      return fieldFor(k, path, el);
    };
    const kind = s.action && typeof s.action === "object" && s.action.kind != null ? String(s.action.kind) : "";
    const kinds = ACTION_KINDS.includes(kind) ? ACTION_KINDS : [...ACTION_KINDS, kind];
    const select = h("select", { class: "ed-kind", "aria-label": "Action" }, kinds.map((c) => h("option", { value: c, text: kindWord(c) })));
    select.value = kind;
    const extra = h("input", { class: "bare ed-input ed-extra", type: "text" });
    const paintExtra = () => {
      const cur = stepOf(k)?.action ?? {};
      const which = select.value === "shortcut" ? "keys" : select.value === "type" ? "text" : "";
      extra.classList.toggle("hidden", !which);
      extra.dataset.path = which ? `action.${which}` : "";
      extra.placeholder = which === "keys" ? keysHint() : which === "text" ? "What to type" : "";
      extra.value = which && cur[which] != null ? String(cur[which]) : "";
    };
    select.addEventListener("change", () => {
      edited(k, "action.kind", select.value === "" ? undefined : select.value, select);
      paintExtra();
    });
    extra.addEventListener("input", () => { if (extra.dataset.path) edited(k, extra.dataset.path, extra.value, extra); });
    paintExtra();

    const more = h("details", { class: "ed-more" },
      h("summary", { text: "More: why, the control, the action, a tip" }),
      h("label", { class: "ed-lab" }, h("span", { class: "lab", text: "Why" }), text("why")),
      h("div", { class: "ed-pair" },
        h("label", { class: "ed-lab" }, h("span", { class: "lab", text: "Control, exactly as on screen" }), line("target.label")),
        h("label", { class: "ed-lab" }, h("span", { class: "lab", text: "Where it is" }), line("target.where"))),
      h("label", { class: "ed-lab" }, h("span", { class: "lab", text: "Action" }), h("span", { class: "ed-action" }, select, extra)),
      h("label", { class: "ed-lab" }, h("span", { class: "lab", text: "Tip" }), text("tip")));
    // The fold stays as the author left it when the row is drawn again (a save, a new moment).
    if (foldOpen === k) more.open = true;
    more.addEventListener("toggle", () => { foldOpen = more.open ? k : null; sizeAreas(more); });
    const playhead = timestamps && hasVideo()
      ? h("button", {
        type: "button", class: "quiet ed-playhead", title: "Set this step\u2019s moment to where the video is now",
        onclick: () => setMoment(k),
      }, finite(s.at) ? "Start at the playhead instead" : "Start at the playhead")
      : null;
    const body = h("div", { class: "ed-body" },
      text("title", { class: "bare ed-input ed-title", placeholder: "Step title", "aria-label": "Step title" }),
      h("label", { class: "ed-lab" }, h("span", { class: "lab", text: "Instruction" }), text("do", { placeholder: "What to do, with the value to set" })),
      h("label", { class: "ed-lab" }, h("span", { class: "lab", text: "You should then see" }), text("done_when")),
      more,
      h("div", { class: "ed-body-actions" }, playhead, h("span", { class: "grow" }),
        h("button", { type: "button", onclick: () => closeRow() }, "Done")));
    row.body = body;
    row.li.classList.add("open");
    row.li.append(body);
  }

  function sizeAreas(box) {
    for (const el of box.querySelectorAll("textarea")) grow(el);
  }

  function openRow(key) {
    if (openKey && openKey !== key) detach(openKey);
    openKey = key;
    const row = rows.get(key);
    const s = stepOf(key);
    if (!row || !s) return;
    if (!row.body) attachBody(row, s);
    sizeAreas(row.body);
    row.body.querySelector(".ed-title")?.focus({ preventScroll: true });
    row.li.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }

  function detach(key) {
    const row = rows.get(key);
    if (!row?.body) return;
    row.body.remove();
    row.body = null;
    row.li.classList.remove("open");
  }

  function closeRow() {
    const key = openKey;
    if (!key) return;
    openKey = null;
    detach(key);
    rows.get(key)?.num.focus({ preventScroll: true });
  }

  // ---------- edits
  function edited(key, path, value, el) {
    const after = updateStep(model, key, path, value);
    if (after === model) return;
    model = after;
    grow(el);
    const row = rows.get(key);
    const s = stepOf(key);
    if (row) {
      if (path === "title") row.title.textContent = s.title ?? "";
      if (path === "do") row.doText.textContent = s.do ?? "";
      row.dot?.remove();
      row.dot = null;
    }
    call("onChange");
    call("onWords", timeline());
  }

  function setMoment(key) {
    model = updateStep(model, key, "at", now());
    draw();
    rows.get(key)?.body?.querySelector(".ed-playhead")?.focus({ preventScroll: true });
    call("onChange");
  }

  function remove(key) {
    const after = removeStep(model, key);
    if (after === model) return;
    if (openKey === key) openKey = null;
    model = after;
    draw();
    call("onChange");
  }

  function added(after) {
    model = after;
    openKey = after.newKey;
    draw();
    openRow(after.newKey);
    call("onChange");
  }

  function moved(after, key) {
    if (after === model) return false;
    model = after;
    draw();
    rows.get(key)?.num.focus({ preventScroll: true });
    call("onChange");
    return true;
  }

  // ---------- moving: drag the number, or the arrow keys on it
  let line = null;
  function wireMoves(num, key) {
    num.addEventListener("keydown", (e) => {
      if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
      e.preventDefault();
      moved(moveStep(model, key, e.key === "ArrowUp" ? -1 : +1), key);
    });
    num.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      const startY = e.clientY;
      let dragging = false;
      let landing = null;
      num.setPointerCapture?.(e.pointerId);
      const li = rows.get(key)?.li;
      const move = (ev) => {
        if (!dragging && Math.abs(ev.clientY - startY) < DRAG_PX) return;
        if (!dragging) { dragging = true; li?.classList.add("dragging"); }
        landing = landingAt(ev.clientY, key);
      };
      const end = (ev) => {
        num.removeEventListener("pointermove", move);
        num.removeEventListener("pointerup", end);
        num.removeEventListener("pointercancel", end);
        li?.classList.remove("dragging");
        line?.remove();
        line = null;
        if (dragging && ev.type === "pointerup" && landing !== null) moved(moveStepTo(model, key, landing), key);
      };
      num.addEventListener("pointermove", move);
      num.addEventListener("pointerup", end);
      num.addEventListener("pointercancel", end);
    });
  }

  // The landing index for a pointer at y: the gap before the first visible row whose middle lies
  // below it, or after the last; less one when the gap lies below the step's own place.
  function landingAt(y, key) {
    const own = indexOf(key);
    const visible = model.steps.map((s, i) => [i, rows.get(s.key)?.li]).filter(([, li]) => li && !li.classList.contains("hidden"));
    let gap = null;
    let anchor = null;
    for (const [i, li] of visible) {
      const r = li.getBoundingClientRect();
      if (r.top + r.height / 2 > y) { gap = i; anchor = li; break; }
    }
    if (gap === null) gap = visible.length ? visible[visible.length - 1][0] + 1 : own;
    if (!line) line = h("li", { class: "ed-drop", "aria-hidden": "true" });
    if (anchor) list.insertBefore(line, anchor);
    else list.append(line);
    return gap > own ? gap - 1 : gap;
  }

  // ---------- the playing step and the filter
  function markRows(key, scroll) {
    for (const [k, row] of rows) row.li.classList.toggle("playing", k === key);
    const row = rows.get(key);
    if (scroll && row && !list.contains(document.activeElement)) row.li.scrollIntoView?.({ block: "nearest" });
  }

  function mark(key, { scroll = true } = {}) {
    playingKey = key ?? null;
    markRows(playingKey, scroll);
  }

  const flaggedCount = () => model.steps.filter(flaggedStep).length;

  function applyFilter() {
    if (flaggedCount() === 0) lookOnlyOn = false;
    // The open row stays in view: the author is working in it.
    for (const s of model.steps) rows.get(s.key)?.li.classList.toggle("hidden", lookOnlyOn && !flaggedStep(s) && s.key !== openKey);
    return lookOnlyOn;
  }

  function timeline() {
    const length = duration();
    return model.steps.map((s, i) => ({
      key: s.key, n: i + 1, at: timed(s) ? s.at : null, end: timed(s) ? stepEnd(model, s.key, length) : null,
      title: s.title ?? "", do: s.do ?? "", see: s.done_when ?? "", look: flaggedStep(s),
    }));
  }

  // ---------- the editor's operations
  function load(doc, { withTimestamps = false } = {}) {
    timestamps = !!withTimestamps;
    model = fromDoc(doc);
    openKey = null;
    playingKey = null;
    lookOnlyOn = false;
    fillCourseFields();
    draw();
    requestAnimationFrame(() => {
      for (const [, el] of COURSE_FIELDS) grow(el);
      const open = rows.get(openKey);
      if (open?.body) sizeAreas(open.body);
    });
  }

  function settle(doc) {
    const place = openKey ? indexOf(openKey) : -1;
    const fold = foldOpen !== null && foldOpen === openKey;
    const focusInList = list.contains(document.activeElement);
    const filter = lookOnlyOn;
    load(doc, { withTimestamps: timestamps });
    lookOnlyOn = filter;
    const s = model.steps[place];
    if (place >= 0 && s) {
      openKey = s.key;
      foldOpen = fold ? s.key : null;
      const row = rows.get(s.key);
      attachBody(row, s);
      sizeAreas(row.body);
    }
    applyFilter();
    if (openKey && focusInList) rows.get(openKey)?.body?.querySelector(".ed-title")?.focus({ preventScroll: true });
  }

  return {
    load, settle, mark, timeline, redraw: draw,
    addAt: (seconds) => added(insertAtTime(model, seconds)),
    lookOnly: (on) => { lookOnlyOn = !!on; return applyFilter(); },
    isLookOnly: () => lookOnlyOn,
    doc: () => toDoc(model, { timestamps }),
    count: () => model.steps.length,
    flagged: flaggedCount,
    title: () => (model.meta.title == null ? "" : String(model.meta.title)),
    timestamps: () => timestamps,
    // The current model object: it changes with every edit (a save compares it to know whether
    // the author typed while the request was out).
    version: () => model,
  };
}

const coursePath = (id) => `/courses/${encodeURIComponent(String(id))}`;

// The course bar of the editor surface: status check mark, Save, Publish, More (Copy as JSON,
// Delete course), the leave question and the list's header. The flow owns the state; this reads it
// through `state()` and changes it only through `dispatch`.
// o: {actions, leave, status, title, surface, editor, state, dispatch, goBack, saved, closed, chooseNote, clearVideo}
export function mountCourseBar(o) {
  const { surface, editor } = o;
  const state = () => o.state();
  const saveNote = (text, bad = false) => note(surface.saveNote, text, bad);
  let saving = false;
  let busy = false;
  let celebrate = false;
  let openTurn = 0;

  const save = h("button", { type: "button", onclick: () => { saveNow(); } }, "Save");
  const publish = h("button", { type: "button", class: "primary", onclick: () => { publishNow(); } }, "Publish");
  const copy = h("button", { type: "button", role: "menuitem", class: "quiet ed-menu-item", onclick: () => copyJson() }, icon("copy", "sm"), "Copy as JSON");
  const del = h("button", { type: "button", role: "menuitem", class: "quiet ed-menu-item ed-menu-danger" }, icon("trash", "sm"), "Delete course");
  del.addEventListener("click", () => armed(del, state().course?.published ? "Delete for everyone?" : "Delete this draft?", () => deleteNow()));
  const menu = h("div", { class: "ed-menu hidden", role: "menu" }, copy, h("hr", { class: "ed-rule" }), del);
  const more = h("button", { type: "button", class: "icon", title: "More", "aria-label": "More", "aria-haspopup": "menu", "aria-expanded": "false",
    onclick: () => (moreOpen() ? closeMore() : openMore()) }, icon("more"));
  const check = icon("check", "draw ed-check hidden");
  o.status?.after(check);
  o.actions.append(save, publish, h("span", { class: "ed-more-wrap" }, more, menu));

  const saveLeave = h("button", { type: "button", class: "primary", "data-save-leave": "", onclick: () => saveAndLeave() }, "Save and leave");
  o.leave.append(h("span", { class: "ed-leave-text", text: "Your edits are not saved." }), saveLeave,
    h("button", { type: "button", onclick: () => o.goBack() }, "Discard"),
    h("button", { type: "button", class: "quiet", onclick: () => keepEditing() }, "Keep editing"));

  // ---------- the list's header
  surface.filter.addEventListener("click", () => { editor.lookOnly(!editor.isLookOnly()); header(); });
  function header() {
    surface.count.textContent = plural(editor.count(), "step", "steps");
    const flagged = editor.flagged();
    if (flagged === 0 && editor.isLookOnly()) editor.lookOnly(false);
    show(surface.filter, flagged > 0);
    surface.filter.textContent = `Needs a look \u00b7 ${flagged}`;
    surface.filter.setAttribute("aria-pressed", String(flagged > 0 && editor.isLookOnly()));
  }

  // ---------- the More menu
  const moreOpen = () => !menu.classList.contains("hidden");
  function openMore() { show(menu, true); more.setAttribute("aria-expanded", "true"); }
  function closeMore() {
    handOn(menu, () => show(menu, false), more);
    more.setAttribute("aria-expanded", "false");
  }
  document.addEventListener("click", (e) => {
    if (moreOpen() && !menu.contains(e.target) && !more.contains(e.target)) closeMore();
  }, true);

  // ---------- the status and the buttons
  function paint(s = state()) {
    const editing = s.phase === "editing";
    show(o.title, editing);
    show(o.actions, editing);
    if (!editing) { celebrate = false; show(check, false); return; }
    const published = !!s.course?.published;
    save.disabled = !s.dirty || saving;
    save.title = s.dirty ? `Save the draft (${isMac() ? "\u2318S" : "Ctrl+S"})` : "Nothing to save: every edit is saved.";
    publish.textContent = !published ? "Publish" : s.dirty ? "Save for everyone" : "Unpublish";
    publish.classList.toggle("primary", !(published && !s.dirty));
    publish.title = !published ? "Put it in Courses, for everyone signed in to Kavri. You can unpublish any time."
      : s.dirty ? "It is published, so saving changes it for everyone straight away."
        : "Take it out of Courses. It goes back to being a draft only you can see.";
    publish.disabled = busy || saving;
    if (!s.dirty) hideLeave();
    if (!published || s.dirty) celebrate = false;
    show(check, celebrate);
  }

  const showLeave = () => show(o.leave, true);
  // The leave question goes back into the bar it stands in: to its first control, "Studio".
  function hideLeave() { handOn(o.leave, () => show(o.leave, false), o.leave.parentElement); }
  function keepEditing() {
    // `edited` while dirty only disarms the leave rule.
    if (state().dirty) o.dispatch({ type: "edited" });
    hideLeave();
  }

  // ---------- saving, publishing, deleting
  async function saveNow() {
    const s = state();
    if (s.phase !== "editing" || !s.course || saving) return false;
    const doc = editor.doc();
    const wrong = problems(doc);
    if (wrong.length) { saveNote(`Not saved yet. ${wrong.slice(0, 3).join(" ")}`, true); return false; }
    const id = s.course.id;
    const sent = editor.version();
    saving = true;
    paint();
    saveNote("Saving\u2026");
    try {
      await api(coursePath(id), { method: "PUT", body: { doc }, timeout: 30000 });
    } catch (e) {
      saving = false;
      paint();
      if (state().course?.id === id) saveNote(`Not saved. ${e.message} Your edits are still here; Copy as JSON keeps them too.`, true);
      return false;
    }
    saving = false;
    const now = state();
    if (now.phase !== "editing" || now.course?.id !== id) return false;
    if (editor.version() !== sent) {
      // The author typed while the request was out: what was sent is saved, the newer edits are not.
      paint();
      saveNote("Saved, but you went on typing: save again to keep the latest edits.");
      o.saved?.();
      return false;
    }
    editor.settle(doc);
    o.dispatch({ type: "saved" });
    header();
    paint();
    saveNote(now.course.published ? "Saved. It is published, so everyone taking it sees this version now." : "Saved. The draft in your library has your edits.");
    o.saved?.();
    return true;
  }

  async function flip(to) {
    const s = state();
    const id = s.course.id;
    busy = true;
    paint();
    saveNote(to ? "Publishing\u2026" : "Unpublishing\u2026");
    try {
      const r = await api(`${coursePath(id)}/${to ? "publish" : "unpublish"}`, { method: "POST", timeout: 30000 });
      if (r?.course?.published !== to) {
        throw new Trouble(to ? "The service answered but did not confirm it published. Check the library before telling anyone it is live."
          : "The service answered but did not confirm it was unpublished.");
      }
    } catch (e) {
      busy = false;
      paint();
      if (state().course?.id === id) saveNote(`${to ? "Not published" : "Not unpublished"}. ${e.message}`, true);
      return false;
    }
    busy = false;
    if (state().phase !== "editing" || state().course?.id !== id) return false;
    o.dispatch({ type: to ? "published" : "unpublished" });
    celebrate = to;
    paint();
    saveNote(to ? "Published. Everyone signed in to Kavri can take it now." : "Unpublished. It is a draft again, and only you can see it.");
    o.saved?.();
    return true;
  }

  async function publishNow() {
    const s = state();
    if (s.phase !== "editing" || !s.course || busy || saving) return;
    const published = !!s.course.published;
    if (published && !s.dirty) { await flip(false); return; }
    if (s.dirty || !s.saved) {
      if (!(await saveNow())) return;
      if (published) return; // saving a published course is the publish
    }
    await flip(true);
  }

  async function saveAndLeave() {
    if (await saveNow()) o.goBack();
  }

  async function copyJson() {
    const doc = editor.doc();
    try {
      await navigator.clipboard.writeText(JSON.stringify(doc, null, 2));
      saveNote(`The whole course is on the clipboard, ${plural(doc.steps.length, "step", "steps")} and all.`);
    } catch {
      saveNote("The clipboard would not take it.", true);
    }
  }

  async function deleteNow() {
    const s = state();
    if (s.phase !== "editing" || !s.course) return;
    const id = s.course.id;
    del.disabled = true;
    try {
      await api(coursePath(id), { method: "DELETE", timeout: 20000 });
    } catch (e) {
      del.disabled = false;
      closeMore();
      saveNote(`Not deleted. ${e.message}`, true);
      return;
    }
    del.disabled = false;
    closeMore();
    if (state().course?.id !== id) return;
    o.dispatch({ type: "reset" });
    o.saved?.();
    o.closed?.(null);
  }

  // ---------- opening one of the author's courses (the flow has already left what was on screen)
  async function open(id, { timestamps = false } = {}) {
    const turn = ++openTurn;
    let answer;
    try {
      answer = await api(coursePath(id), { timeout: 20000 });
    } catch (e) {
      if (turn === openTurn) o.chooseNote?.(`Could not open that course. ${e.message}`, true);
      return false;
    }
    // A later open, or the author moving on meanwhile, wins.
    if (turn !== openTurn || state().phase !== "choose") return false;
    if (answer?.course?.mine !== true) { o.chooseNote?.("That course is not yours to edit.", true); return false; }
    const doc = answer.doc ?? {};
    const steps = Array.isArray(doc.steps) ? doc.steps : [];
    const timed = steps.some((st) => typeof st?.at === "number" && Number.isFinite(st.at)) || timestamps === true;
    o.clearVideo?.();
    editor.load(doc, { withTimestamps: timed });
    o.dispatch({ type: "opened", id: String(id), published: answer.course.published, title: answer.course.title ?? doc.title ?? "" });
    header();
    saveNote("");
    o.title?.focus({ preventScroll: true });
    return true;
  }

  // A build saved a draft: the editor holds it now.
  function built() {
    header();
    saveNote("");
    o.title?.focus({ preventScroll: true });
  }

  const saveEnabled = () => state().phase === "editing" && !save.disabled;
  return { paint, header, open, built, save: saveNow, saveEnabled, moreOpen, closeMore, showLeave, hideLeave, saveNote };
}

function ensureLook() {
  if (document.getElementById("editor-look")) return;
  document.head.append(h("style", { id: "editor-look", text: EDITOR_CSS }));
}

const EDITOR_CSS = `
.rec-title:focus-visible, .ed .bare:focus-visible, :where([data-keyboard]) :is(.rec-title, .ed .bare):focus { outline: none; }
.ed { display: flex; flex-direction: column; gap: 10px; }
.ed textarea.bare, .ed input.bare { width: 100%; resize: none; overflow: hidden; display: block; outline: none; line-height: 1.45; }
.ed-summary { font-size: var(--fs-title); font-weight: 300; color: var(--fg); }
.ed-about summary, .ed-more summary { cursor: pointer; color: var(--fg-mute); font-size: var(--fs-small); list-style: none; }
.ed-about summary::-webkit-details-marker, .ed-more summary::-webkit-details-marker { display: none; }
.ed-about summary::before, .ed-more summary::before { content: "+ "; color: var(--fg-faint); }
.ed-about[open] summary::before, .ed-more[open] summary::before { content: "\\2212  "; }
.ed-about-grid { display: grid; grid-template-columns: 2fr 1fr 1fr; gap: 14px; padding: 10px 0 4px; }
.ed-lab { display: flex; flex-direction: column; gap: 2px; min-width: 0; }
.ed-lab .lab { margin: 0; }
.ed select { background: var(--ground); color: var(--fg); border: 1px solid var(--line); border-radius: var(--r); height: 26px; font: inherit; font-size: var(--fs-small); }
.ed-head { position: sticky; top: -20px; z-index: 1; display: flex; align-items: center; gap: 10px; padding: 10px 0 8px;
  background: var(--bg); border-bottom: 1px solid var(--line-soft); }
.ed-head .grow { flex: 1; }
.ed-head button { display: inline-flex; align-items: center; gap: 6px; }
.ed-filter[aria-pressed="true"] { color: var(--fg); box-shadow: inset 0 -1px 0 var(--blue-glow); border-radius: 0; }
.ed-save-note { margin: 0; }
.ed-list { list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column; container: ed-list / inline-size; }
.ed-row { position: relative; border-bottom: 1px solid var(--line-soft); padding: 10px 4px 10px 10px; }
.ed-row.playing { box-shadow: inset 2px 0 0 var(--blue-glow); }
.ed-row.dragging { opacity: .35; }
.ed-row:hover { background: var(--hover); }
.ed-row.open { background: var(--panel); border-radius: var(--r); }
.ed-row-head { display: grid; grid-template-columns: 34px auto minmax(0, 1fr) auto; align-items: start; gap: 10px; cursor: pointer; }
.ed-list.untimed .ed-row-head { grid-template-columns: 34px minmax(0, 1fr) auto; }
/* A narrow list (beside the video in a small window) would leave the title a few letters wide between
   the moment and the tools: there the tools share the moment's line and the title takes the line
   under it, from the same column in every row. */
@container ed-list (max-width: 460px) {
  .ed-list:not(.untimed) .ed-row-head { row-gap: 2px; }
  .ed-list:not(.untimed) .ed-row-head > .ed-prev { grid-row: 2; grid-column: 2 / -1; }
  .ed-list:not(.untimed) .ed-row-head > .ed-tools { grid-row: 1; grid-column: 4; }
}
.ed-row.open .ed-prev { display: none; }
.ed-num { position: relative; height: 24px; padding: 0 4px; border: 0; font-family: var(--mono); font-size: 12px; color: var(--fg-mute); cursor: grab; touch-action: none; }
.ed-num:focus-visible, :where([data-keyboard]) .ed-num:focus { color: var(--fg); }
.ed-flag { position: absolute; top: 3px; right: 0; width: 6px; height: 6px; border-radius: 50%; background: var(--warn); }
/* Every row's moment has the width of the list's longest, so that the titles start in one column. */
.ed-time, .ed-time-none { height: 24px; padding: 0 6px; font-family: var(--mono); font-size: 11.5px; color: var(--fg-mute); white-space: nowrap;
  width: calc(var(--ed-time-ch, 13) * 1ch + 12px); }
.ui .ed-row-head .ed-time { justify-content: flex-start; }
span.ed-time { display: inline-flex; align-items: center; }
.ed-prev { display: flex; flex-direction: column; gap: 2px; min-width: 0; padding-top: 2px; }
.ed-prev-title { color: var(--fg); overflow-wrap: anywhere; }
.ed-prev-do { color: var(--fg-mute); font-size: var(--fs-small); overflow-wrap: anywhere; }
.ed-tools { display: flex; gap: 2px; visibility: hidden; }
.ed-row:hover .ed-tools, .ed-row:focus-within .ed-tools { visibility: visible; }
.ed-tools .icon { width: 26px; height: 26px; padding: 0; display: inline-flex; align-items: center; justify-content: center; }
.ed-tools .icon.armed { width: auto; padding: 0 8px; }
.ed-body { display: flex; flex-direction: column; gap: 10px; padding: 8px 0 4px 44px; }
.ed-title { font-size: var(--fs-title); }
/* An open row's fields keep a faint line under them, so that an empty one is still seen as a field. */
.ed-body .bare { border-bottom-color: var(--line); }
.ed-more > :not(summary) { margin-top: 10px; }
.ed-pair { display: grid; grid-template-columns: 1fr 1fr; gap: 14px; }
.ed-action { display: flex; gap: 10px; align-items: center; }
/* Done keeps to the right, on a line of its own when the row is too narrow for both. */
.ed-body-actions { display: flex; flex-wrap: wrap; align-items: center; gap: 10px; }
.ed-body-actions .grow { flex: 1; }
.ed-body-actions > :last-child { margin-left: auto; }
.rec-actions { display: flex; align-items: center; gap: 8px; }
.ed-more-wrap { position: relative; }
.ed-menu { position: absolute; right: 0; top: 36px; z-index: 5; min-width: 190px; padding: 6px; display: flex; flex-direction: column;
  background: var(--raised); border: 1px solid var(--line); border-radius: var(--r-lg); box-shadow: 0 18px 40px rgba(0,0,0,.45); }
.ed-menu-item { justify-content: flex-start; display: inline-flex; align-items: center; gap: 8px; width: 100%; text-align: left; }
.ed-rule { border: 0; border-top: 1px solid var(--line-soft); margin: 4px 0; }
.ed-check { color: var(--blue-glow); margin-left: -6px; }
/* The leave question takes a row of its own under the course's actions, so nothing is pushed out. */
.rec-bar .rec-leave { order: 1; flex: 1 0 100%; display: flex; flex-wrap: wrap; align-items: center; justify-content: flex-end; gap: 8px; }
.ed-leave-text { color: var(--warn); font-size: var(--fs-small); white-space: nowrap; }
.ed-drop { height: 0; border-top: 2px solid var(--blue-glow); margin: -1px 0; list-style: none; }
`;
