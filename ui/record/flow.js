// The Studio's wiring: the band, the source sheet, the live panel, the editor surface with the
// take's review, discarding and leaving. One current flow state; every event goes through the
// reducer, and the page is redrawn only when the reducer answers a different object.
import { $, api as service, invoke, inApp, isMac, sentenceOf } from "../client.js";
import { COMMANDS, EVENTS } from "./contract.js";
import { h, note, show, icon, focusFirst, focusStranded, handOn, tabWithin } from "./dom.js";
import { initial, next, leave } from "./state.js";
import { mountPicker } from "./picker.js";
import { mountReview } from "./review.js";
import { clock, schemaHasTimestamps } from "./course-model.js";
import { build, readRecording, mimeOf, STOPPED } from "./pipeline.js";
import { courseSurface, mountEditor, mountCourseBar } from "./editor.js";
import { mountPlayer, playerParts } from "./player.js";

const RECORDING = ["starting", "recording", "stopping"];
const SURFACE = ["review", "building", "failed", "editing"];
const LIMIT_NOTE = "Recording stopped itself at the twenty minute limit.";
const OUTSIDE_NOTE = "This page is open outside the Kavri app, so there is no recorder. Using a video you already have still works.";
const MIC_RECHECK_MS = 1500;
const CLOCK_MS = 500;

const shell = () => globalThis.window?.__KAVRI_SHELL__;
const stopKey = () => (isMac() ? "⌘⇧Esc" : "Win+Shift+Esc");
const reasonOf = (e) => {
  const text = e && typeof e === "object" && typeof e.message === "string" ? e.message : e == null ? "" : sentenceOf(e);
  return text || "No reason given.";
};

// The status dot and word of each phase; editing follows the course and its edits.
export function statusOf(state) {
  switch (state.phase) {
    case "choose": return state.error ? { dot: "warn", word: "Not recorded" } : { dot: "", word: "Ready" };
    case "starting": return { dot: "pulse", word: "Starting" };
    case "recording": return { dot: "pulse rec", word: "Recording" };
    case "stopping": return { dot: "pulse", word: "Saving the recording" };
    case "review": return { dot: "ok", word: "Recorded" };
    case "building": return { dot: "pulse", word: "Building the course" };
    case "failed": return { dot: "warn", word: "Not built" };
    case "editing": {
      const published = !!state.course?.published;
      if (state.dirty) return { dot: "fill", word: published ? "Edited · saving changes it for everyone" : "Edited, not saved" };
      return published ? { dot: "blue", word: "Published" } : { dot: "hollow", word: "Draft · saved" };
    }
    default: return { dot: "", word: "" };
  }
}

function isTextField(el) {
  if (!el || !(el instanceof Element)) return false;
  if (el.isContentEditable || el.closest?.('[role="listbox"]')) return true;
  if (el.tagName === "TEXTAREA" || el.tagName === "SELECT") return true;
  if (el.tagName !== "INPUT") return false;
  return !["checkbox", "radio", "button", "submit", "reset", "file", "range", "color", "image"].includes(el.type);
}

export function mountRecorder({ active = () => true, saved = () => {}, closed = () => {} } = {}) {
  const root = $("v-record");
  if (!root) return { canLeave: () => true, edit: async () => false };
  if (!document.getElementById("studio-look")) document.head.append(h("style", { id: "studio-look", text: STUDIO_CSS }));

  // ---------- elements
  const ui = {};
  ui.file = h("input", { type: "file", accept: "video/*", class: "hidden", tabindex: "-1", "aria-hidden": "true" });
  ui.newRec = h("button", { type: "button", class: "primary", onclick: () => openSheet() }, icon("record"), "New recording");
  ui.own = h("button", { type: "button", onclick: () => ui.file.click() }, icon("upload"), "Use a video I already have");
  ui.chooseNote = h("p", { class: "note hidden rec-choose-note", role: "status" });
  const statusEl = () => {
    const dot = h("span", { class: "dot" });
    const word = h("span", { class: "rec-word" });
    return { el: h("span", { class: "rec-status" }, dot, word), dot, word };
  };
  // The front page shows the status too: "Not recorded" after a take that did not happen.
  ui.frontStatus = statusEl();
  ui.front = h("div", { class: "rec-own rec-front" },
    h("div", { class: "band rec-band" },
      h("div", { class: "stage", "aria-hidden": "true" }, h("img", { src: "glass/hands.webp", alt: "", draggable: "false" })),
      h("div", { class: "rec-band-top" }, h("p", { class: "eyebrow", text: "Studio" }), ui.frontStatus.el),
      h("h1", { class: "hero-type", text: "Make a course" }),
      h("p", { class: "lede", text: "Do the task once in the app you want to teach, talking it through as you go. Kavri watches it back and drafts the steps beside the video, so you can check each one against the recording and publish." }),
      h("div", { class: "actions" }, ui.newRec, ui.own)),
    ui.chooseNote, ui.file);

  ui.liveStatus = statusEl();
  ui.clock = h("span", { class: "rec-clock", text: "0:00" });
  ui.sentence = h("p", { class: "rec-sentence" });
  ui.stop = h("button", { type: "button", class: "primary", onclick: () => stopTake() }, "Stop");
  ui.cancel = h("button", { type: "button", onclick: () => invoke(COMMANDS.cancel).catch(() => {}) }, "Discard");
  ui.live = h("div", { class: "rec-own rec-live" },
    h("p", { class: "eyebrow", text: "Studio" }),
    h("h1", { class: "display", text: "Recording" }),
    h("div", { class: "rec-live-row" }, ui.liveStatus.el, ui.clock),
    ui.sentence,
    h("div", { class: "actions" }, ui.stop, ui.cancel));

  ui.pick = h("div", { class: "pick-box" });
  ui.voice = h("input", { type: "checkbox", checked: true, onchange: () => micCheck() });
  ui.mic = h("p", { class: "note hidden rec-mic" });
  ui.record = h("button", { type: "button", class: "primary", disabled: true, onclick: () => record() }, "Record");
  ui.sheetCard = h("div", { class: "rec-sheet-card", role: "dialog", "aria-modal": "true", "aria-label": "What do you want to record?" },
    h("div", { class: "rec-sheet-head" },
      h("h2", { class: "rec-sheet-title", text: "What do you want to record?" }),
      h("button", { type: "button", class: "quiet", onclick: () => picker.refresh() }, "Refresh")),
    ui.pick,
    h("label", { class: "rec-voice" }, ui.voice, h("span", { text: "Record my voice" })),
    ui.mic,
    h("p", { class: "rec-hint" }, "Kavri steps out of the way while you record. Stop with the small floating bar, or ",
      h("kbd", { class: "key-stop", text: stopKey() }), " from any app."),
    h("div", { class: "actions" },
      h("button", { type: "button", class: "quiet", onclick: () => closeSheet() }, "Cancel"), ui.record));
  ui.sheet = h("div", { class: "rec-own rec-sheet hidden", onclick: (e) => { if (e.target === ui.sheet) closeSheet(); } }, ui.sheetCard);

  // The editor surface: the bar across the top, the take on the left, the course on the right.
  ui.barStatus = statusEl();
  ui.back = h("button", { type: "button", class: "quiet rec-back", onclick: () => goBack() }, icon("back"), "Studio");
  ui.title = h("input", { class: "bare rec-title hidden", type: "text", placeholder: "Course title", spellcheck: "false" });
  ui.actions = h("div", { class: "rec-actions hidden" });
  ui.leave = h("div", { class: "rec-leave hidden", role: "alert" });
  ui.bar = h("div", { class: "rec-bar", "data-kavri-drag-region": true }, ui.back, ui.barStatus.el, ui.title,
    h("span", { class: "grow" }), ui.leave, ui.actions);
  ui.takeLine = h("p", { class: "label rec-take-line" });
  ui.video = h("video", { class: "rec-video", playsInline: true, preload: "metadata" });
  ui.facts = h("p", { class: "rec-facts" });
  ui.takeNote = h("p", { class: "note hidden rec-take-note" });
  ui.player = h("div", { class: "rec-player" });
  ui.videoHalf = h("div", { class: "rec-half rec-video-half" }, ui.takeLine, h("div", { class: "rec-frame" }, ui.video), ui.player, ui.facts, ui.takeNote);

  ui.make = h("button", { type: "button", class: "primary", onclick: () => startBuild("build") }, "Make it a course");
  ui.again = h("button", { type: "button", onclick: () => discardTake() }, "Record again");
  ui.review = h("div", { class: "rec-step rec-review" },
    h("h2", { class: "display", text: "Turn this into a course" }),
    h("p", { class: "lede", text: "Gemini watches the recording and drafts each step, with the moment it happens, so you can check every step against the video." }),
    h("div", { class: "actions" }, ui.make, ui.again));
  ui.bar_ = h("div", { class: "rec-progress" }, h("div", { class: "rec-progress-fill" }));
  ui.workLine = h("span", { class: "rec-work-line" });
  ui.workClock = h("span", { class: "rec-clock", text: "0:00" });
  ui.workNote = h("p", { class: "note hidden rec-work-note" });
  ui.stopBuild = h("button", { type: "button", onclick: () => stopBuild() }, "Stop");
  ui.work = h("div", { class: "rec-step rec-work" },
    h("h2", { class: "display", text: "Writing the steps" }),
    ui.bar_, h("p", { class: "rec-work-row" }, ui.workLine, ui.workClock), ui.workNote,
    h("div", { class: "actions" }, ui.stopBuild));
  ui.failNote = h("p", { class: "note bad rec-fail-note" });
  ui.retry = h("button", { type: "button", class: "primary", onclick: () => startBuild("retry") }, "Try again");
  ui.fail = h("div", { class: "rec-step rec-fail" }, ui.failNote,
    h("div", { class: "actions" }, ui.retry, h("button", { type: "button", onclick: () => discardTake() }, "Record again")));
  ui.editor = h("div", { class: "rec-step rec-editor" });
  ui.courseHalf = h("div", { class: "rec-half rec-course-half" }, ui.review, ui.work, ui.fail, ui.editor);
  ui.surface = h("div", { class: "rec-own rec-surface" }, ui.bar, h("div", { class: "rec-halves" }, ui.videoHalf, ui.courseHalf));

  root.prepend(ui.front);
  root.append(ui.live, ui.surface, ui.sheet);

  const review = mountReview({ video: ui.video, facts: ui.facts, note: ui.takeNote, bar: ui.bar_, work: ui.workLine, workClock: ui.workClock });
  // The step editor and its course bar.
  const surface = courseSurface();
  ui.editor.append(surface.root);
  let player = null; // the take's player, when there is one: it follows the editor's timeline
  const editor = mountEditor({ title: ui.title, ...surface.fields }, {
    onChange: () => { dispatch({ type: "edited" }); bar.header(); },
    onTimeline: () => player?.draw(),
    onWords: () => player?.refresh(),
    seek: (t) => review.seek(t),
    now: () => review.now(),
    duration: () => review.duration(),
    hasVideo: () => !!state.take,
  });
  const bar = mountCourseBar({
    actions: ui.actions, leave: ui.leave, status: ui.barStatus.el, title: ui.title, surface, editor,
    state: () => state, dispatch: (e) => dispatch(e), goBack: () => goBack(), saved: () => saved(), closed: (id) => closed(id),
    chooseNote: (text, bad) => { outsideNote = ""; note(ui.chooseNote, text, bad); },
    clearVideo: () => { ui.video.pause(); ui.video.removeAttribute("src"); ui.video.load(); player.reset(); },
  });
  // The take's player under the video: the editor's timeline while editing, none otherwise.
  const playerUi = playerParts();
  ui.player.append(playerUi.root);
  player = mountPlayer({ video: ui.video, frame: ui.video.parentElement, ...playerUi }, {
    steps: () => (state.phase === "editing" && state.take ? editor.timeline() : []),
    onStep: (key) => editor.mark(key),
    onTime: (t) => { playerUi.add.lastChild.textContent = `Add a step at ${clock(t)}`; },
    addAt: (t) => editor.addAt(t),
  });
  ui.video.addEventListener("loadedmetadata", () => { if (state.phase === "editing") editor.redraw(); });

  const picker = mountPicker(ui.pick, {
    onPick: (source) => paintRecordButton(source),
  });

  // ---------- the flow state
  let state = initial();
  let outsideNote = "";

  function dispatch(event) {
    const before = state;
    const after = next(state, event);
    if (after === before) return false;
    state = after;
    draw(before, after);
    return true;
  }

  function paintStatus(s, { dot, word }) {
    s.dot.className = `dot ${dot}`.trim();
    s.word.textContent = word;
  }

  function draw(before, s) {
    const phase = s.phase;
    root.dataset.phase = phase;
    show(ui.front, phase === "choose");
    show(ui.live, RECORDING.includes(phase));
    show(ui.surface, SURFACE.includes(phase));
    if (!SURFACE.includes(phase)) ui.video.pause(); // a take set aside or dropped must not play on unseen
    const status = statusOf(s);
    paintStatus(ui.frontStatus, status);
    paintStatus(ui.liveStatus, status);
    paintStatus(ui.barStatus, status);

    if (phase !== "choose") closeSheet();
    if (phase === "choose") {
      if (s.error) { outsideNote = ""; note(ui.chooseNote, s.error, true); }
      else note(ui.chooseNote, outsideNote, false);
    } else outsideNote = "";

    ui.stop.disabled = phase !== "recording";
    ui.cancel.disabled = phase === "stopping";
    if (phase !== before.phase) {
      if (phase === "starting") { ui.clock.textContent = "0:00"; ui.sentence.textContent = "Get ready. Recording starts in a moment."; }
      if (phase === "recording") ui.sentence.textContent = "Recording. Do the task, then stop.";
      if (phase === "stopping") ui.sentence.textContent = "Stopping and saving the file.";
      if (RECORDING.includes(phase)) ui.sentence.classList.remove("bad");
    }

    if (phase === "building") review.progress(s.stage);
    else review.stop();

    if (phase !== "editing") {
      hideLeaveQuestion();
      closeMore();
      show(ui.title, false);
      show(ui.actions, false);
    }
    if (SURFACE.includes(phase)) ui.takeLine.textContent = `Recording · ${s.take ? s.take.label || s.take.name || "" : ""}`;
    ui.surface.classList.toggle("no-video", phase === "editing" && !s.take);
    show(ui.review, phase === "review");
    show(ui.work, phase === "building");
    show(ui.fail, phase === "failed");
    show(ui.editor, phase === "editing");
    show(playerUi.add, phase === "editing" && !!s.take && editor.timestamps());
    if ((phase === "editing") !== (before.phase === "editing")) player.draw();
    if (phase === "failed") {
      note(ui.failNote, s.error, true);
      ui.retry.textContent = s.status === 429 ? "Try again anyway" : "Try again";
    }
    if (phase === "review" && !["review", "building", "failed"].includes(before.phase)) {
      review.load(s.take);
    }
    if (phase === "review" && before.phase !== "review") ui.make.focus({ preventScroll: true });
    if (phase !== "building") note(ui.workNote, "");
    bar.paint(s);
    if (phase !== before.phase) settleFocus();
  }

  // ---------- the source sheet and the microphone note
  const sheetOpen = () => !ui.sheet.classList.contains("hidden");
  let sheetOpener = null; // the control that opened the sheet, for the focus to go back to

  function openSheet() {
    if (sheetOpen() || state.phase !== "choose") return;
    sheetOpener = document.activeElement;
    show(ui.sheet, true);
    focusFirst(ui.sheetCard);
    picker.refresh();
    micCheck();
  }

  function closeSheet() {
    if (!sheetOpen()) return;
    const opener = sheetOpener;
    sheetOpener = null;
    handOn(ui.sheet, () => show(ui.sheet, false), opener, active() ? root : null);
  }

  // A focus left on a panel that the phase put away goes to the first control of what is shown.
  function settleFocus() {
    if (active() && focusStranded()) focusFirst(root);
  }

  function paintRecordButton(source) {
    ui.record.disabled = !source || !inApp();
    ui.record.textContent = !source ? "Record" : source.kind === "window" ? `Record ${source.name ?? ""}`.trim() : "Record this screen";
  }

  let micTurn = 0;
  async function micCheck() {
    const mine = ++micTurn;
    if (!inApp() || !ui.voice.checked) { note(ui.mic, ""); return; }
    let perms;
    try { perms = await invoke("permissions_state"); } catch { return; }
    if (mine !== micTurn) return;
    const mic = perms?.microphone;
    if (mic === "granted") { note(ui.mic, ""); return; }
    const [sentence, label, cmd] = mic === "denied"
      ? ["Kavri is not allowed to use the microphone, so this recording would have no narration. ", "Open Settings", "open_permission_settings"]
      : ["Kavri has not been allowed the microphone yet. ", "Allow", "request_permission"];
    const ask = h("button", { type: "button", class: "link", onclick: () => {
      invoke(cmd, { kind: "microphone" }).catch(() => {}).finally(() => setTimeout(micCheck, MIC_RECHECK_MS));
    } }, label);
    ui.mic.replaceChildren(sentence, ask);
    ui.mic.classList.remove("bad", "hidden");
  }

  // ---------- recording
  async function record() {
    const source = picker.current();
    if (!source || !inApp()) return;
    closeSheet();
    outsideNote = "";
    note(ui.chooseNote, "");
    if (!dispatch({ type: "start" })) return;
    try {
      await invoke(COMMANDS.start, { source: source.id, audio: ui.voice.checked, clicks: false });
    } catch (e) {
      // A cancel in the countdown also fails the command, but the finished event has put the flow right.
      if (state.phase === "starting") dispatch({ type: "startFailed", error: `The recorder would not start. ${reasonOf(e)}` });
    }
  }

  async function stopTake() {
    try {
      await invoke(COMMANDS.stop);
    } catch (e) {
      const refusal = reasonOf(e);
      if (!RECORDING.includes(state.phase)) return;
      // Said where the author is looking; when the recorder has no take at all, the flow goes back to choose with it.
      ui.sentence.textContent = refusal;
      ui.sentence.classList.add("bad");
      let snap = null;
      try { snap = await invoke(COMMANDS.status); } catch { /* keep the panel as it is */ }
      if (snap?.phase === "idle" && RECORDING.includes(state.phase)) dispatch({ type: "startFailed", error: refusal });
    }
  }

  let clockTimer = 0;
  const stopClock = () => { clearInterval(clockTimer); clockTimer = 0; };

  function snapshot(snap) {
    if (!snap || typeof snap !== "object") return;
    stopClock();
    dispatch({ type: "native", phase: snap.phase });
    if (snap.phase !== state.phase) return;
    if (snap.phase === "starting" && snap.countdown != null) ui.clock.textContent = String(snap.countdown);
    if (snap.phase === "recording" && Number.isFinite(snap.started_ms)) {
      const paint = () => { ui.clock.textContent = clock((Date.now() - snap.started_ms) / 1000); };
      paint();
      clockTimer = setInterval(paint, CLOCK_MS);
      const extra = [snap.audio_dropped ? "No narration: the microphone is not allowed." : "", `${snap.stop_keys ?? stopKey()} stops it from any app.`];
      ui.sentence.textContent = `Recording ${snap.label ?? ""}. ${extra.filter(Boolean).join(" ")}`;
      ui.sentence.classList.remove("bad");
    }
  }

  function finished(done) {
    stopClock();
    const p = done && typeof done === "object" ? done : {};
    dispatch({ type: "finished", recording: p.recording ?? null, error: p.error ?? "", reason: p.reason });
    if (state.phase === "review" && p.reason === "limit") note(ui.takeNote, LIMIT_NOTE);
  }

  // ---------- a video of one's own, and discarding a take
  ui.file.addEventListener("change", () => {
    const file = ui.file.files?.[0];
    ui.file.value = "";
    if (file) dispatch({ type: "file", blob: file, name: file.name });
  });

  let discarding = false;
  async function discardTake() {
    const take = state.take;
    if (discarding || !take) return;
    discarding = true;
    try {
      if (take.path) await invoke(COMMANDS.discard, { path: take.path }).catch(() => {});
    } finally {
      discarding = false;
    }
    if (state.take === take) dispatch({ type: "discard" });
  }

  // ---------- the build screen
  let job = null;          // the build in flight
  let buildTurn = 0;
  let preparing = null;    // the take whose build is reading it back or asking the schema
  let stopWanted = false;
  let done = {};           // the finished stages of the take on screen
  let timestamps;          // the Studio's timestamps mode: unset until the schema is asked

  async function startBuild(kind) {
    if (!dispatch({ type: kind }) || state.phase !== "building") return;
    const take = state.take;
    const still = () => state.phase === "building" && state.take === take;
    preparing = take;
    stopWanted = false;
    let blob = take?.blob ?? null;
    if (!blob) {
      blob = await readRecording(take?.path);
      if (!still()) return;
      if (!blob) {
        preparing = null;
        dispatch({ type: "buildFailed", error: `This window could not read the recording back from ${take?.path ?? ""}. Use "Use a video I already have" and choose that file.` });
        return;
      }
    }
    if (timestamps === undefined) {
      try {
        const answer = await service("/courses/schema", { timeout: 10000 });
        timestamps = schemaHasTimestamps(answer?.schema);
      } catch {
        timestamps = false;
      }
      if (!still()) return;
    }
    preparing = null;
    if (stopWanted) { dispatch({ type: "buildFailed", stopped: true }); return; }
    if (kind === "build" || done.take !== take) done = { take };
    const turn = ++buildTurn;
    const mine = build({ blob, mime: mimeOf(take.path ?? take.name, blob) }, {
      // Stage changes come from the start of build() on, before `job` is set.
      stage: (stage) => { if (turn === buildTurn) dispatch({ type: "stage", stage }); },
      progress: (fraction, bytes) => { if (turn === buildTurn) review.uploadProgress(fraction, bytes); },
    }, done);
    job = mine;
    let answer;
    try {
      answer = await mine.promise;
    } catch (e) {
      if (job !== mine) return;
      job = null;
      if (e?.message === STOPPED) dispatch({ type: "buildFailed", stopped: true });
      else dispatch({ type: "buildFailed", error: e?.message || "The service did not answer.", status: e?.status || 0 });
      return;
    }
    if (job !== mine) return;
    job = null;
    const id = answer?.course?.id;
    if (!answer?.doc || !Array.isArray(answer.doc.steps) || id == null || String(id) === "") {
      dispatch({ type: "buildFailed", error: "The service answered, but without a saved course in it." });
      return;
    }
    // A service that wrote moments knows the field, whatever its schema said.
    if (answer.doc.steps.some((st) => typeof st?.at === "number" && Number.isFinite(st.at))) timestamps = true;
    editor.load(answer.doc, { withTimestamps: timestamps === true });
    dispatch({ type: "built", id: String(id) });
    bar.built();
    saved();
  }

  function stopBuild() {
    if (job) { const j = job; job = null; buildTurn += 1; j.stop(); if (state.phase === "building") dispatch({ type: "buildFailed", stopped: true }); }
    else if (preparing) { stopWanted = true; preparing = null; if (state.phase === "building") dispatch({ type: "buildFailed", stopped: true }); }
  }

  // ---------- the editor bar
  function showLeaveQuestion() { bar.showLeave(); }
  function hideLeaveQuestion() { bar?.hideLeave(); }
  function moreOpen() { return bar.moreOpen(); }
  function closeMore() { bar?.closeMore(); }
  function saveEnabled() { return bar.saveEnabled(); }
  function save() { bar.save(); }

  // ---------- leaving
  function sayRefusal(say) {
    if (state.phase === "editing") showLeaveQuestion();
    else if (RECORDING.includes(state.phase)) { ui.sentence.textContent = say; ui.sentence.classList.remove("bad"); }
    else if (state.phase === "review" || state.phase === "failed") note(ui.takeNote, say, true);
    else note(ui.workNote, say, true);
  }

  function canLeave() {
    const before = state;
    const rule = leave(state, stopKey());
    state = rule.state;
    if (!rule.ok) {
      sayRefusal(rule.say);
      return false;
    }
    ui.video.pause();
    if (state.phase === "choose" && state !== before) draw(before, state);
    return true;
  }

  function goBack() {
    const rule = leave(state, stopKey());
    if (!rule.ok) {
      state = rule.state;
      if (state.phase === "editing") {
        showLeaveQuestion();
        ui.leave.querySelector("[data-save-leave]")?.focus();
      } else if (state.phase === "review" || state.phase === "failed") note(ui.takeNote, rule.say, true);
      else note(ui.workNote, rule.say, true);
      return false;
    }
    const id = state.course?.id ?? null;
    const hadCourse = !!state.course;
    stopBuild();
    hideLeaveQuestion();
    ui.video.pause();
    state = rule.state;
    dispatch({ type: "reset" });
    if (hadCourse) closed(id);
    return true;
  }

  // Opens one of the author's courses in the editor (the course bar completes it).
  async function edit(id) {
    if (state.phase !== "choose") {
      if (!canLeave()) return false;
      stopBuild();
      dispatch({ type: "reset" });
    }
    return bar.open(id, { timestamps });
  }

  // ---------- keys and window focus, only while the Studio is the view shown
  document.addEventListener("keydown", (e) => {
    if (!active()) return;
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === "s" || e.key === "S")) {
      e.preventDefault();
      if (state.phase === "editing" && saveEnabled()) save();
      return;
    }
    // The sheet is modal: the keyboard goes round its controls until it closes.
    if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey && sheetOpen()) { tabWithin(ui.sheetCard, e); return; }
    // The take's surface covers the whole window: the keyboard stays on it, never on the
    // sidebar or the list hidden under it.
    if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey && !ui.surface.classList.contains("hidden")) {
      tabWithin(ui.surface, e);
      return;
    }
    if (e.key !== "Escape" || e.defaultPrevented) return;
    if (sheetOpen()) { e.preventDefault(); closeSheet(); return; }
    if (moreOpen()) { e.preventDefault(); closeMore(); return; }
    if (isTextField(document.activeElement)) return;
    if (["review", "failed", "editing"].includes(state.phase)) { e.preventDefault(); goBack(); }
  });
  window.addEventListener("focus", () => {
    if (!active() || !sheetOpen()) return;
    picker.refresh();
    micCheck();
  });

  // ---------- the recorder's events, and the state of a take that began before this page
  const api = shell();
  if (typeof api?.listen === "function") {
    api.listen(EVENTS.state, (e) => snapshot(e?.payload));
    api.listen(EVENTS.finished, (e) => finished(e?.payload));
  }
  // A different account (or none) must not find the previous author's take or edits on screen.
  let account;
  if (typeof api?.listen === "function") {
    api.listen("auth-changed", (e) => {
      const id = e?.payload?.id ?? null;
      if (account !== undefined && id !== account && !RECORDING.includes(state.phase)) {
        stopBuild();
        hideLeaveQuestion();
        review.load(null);
        dispatch({ type: "reset" });
      }
      account = id;
    });
  }
  if (inApp()) {
    invoke("auth_state").then((a) => { if (account === undefined) account = a?.id ?? null; }, () => {});
    invoke(COMMANDS.status).then(snapshot, () => {});
  } else {
    ui.record.title = "Only the Kavri app can record.";
    outsideNote = OUTSIDE_NOTE;
  }
  draw({ ...state, phase: "" }, state);
  paintRecordButton(null);
  micCheck();

  return { canLeave, edit };
}

// The Studio's own look, on the style sheet's tokens.
const STUDIO_CSS = `
#v-record:not([data-phase="choose"]) > :not(.rec-own) { display: none !important; }
.rec-front { display: flex; flex-direction: column; gap: 12px; margin-bottom: 24px; }
.rec-band-top { display: flex; align-items: center; gap: 14px; margin: 0 0 6px; }
.rec-band-top .eyebrow { margin: 0; }
.rec-band .hero-type { margin: 0 0 10px; }
.rec-band .actions button { display: inline-flex; align-items: center; gap: 8px; }
.rec-choose-note { margin: 0; }

.rec-live { max-width: 560px; padding: 40px 0; display: flex; flex-direction: column; gap: 10px; }
.rec-live .display { margin: 0; }
.rec-live-row { display: flex; align-items: center; gap: 18px; }
.rec-status { display: inline-flex; align-items: center; gap: 8px; font-size: var(--fs-small); color: var(--fg-mute); }
.rec-clock { font-family: var(--mono); font-size: 13px; color: var(--fg); font-variant-numeric: tabular-nums; }
.rec-live .rec-clock { font-size: 34px; font-family: var(--sans); font-weight: 200; }
.rec-sentence { margin: 0; color: var(--fg-mute); }
.rec-sentence.bad { color: var(--warn); }
.rec-live .actions, .rec-step .actions, .rec-sheet-card .actions { display: flex; gap: 10px; margin-top: 8px; }

.dot.pulse { animation: rec-pulse 1.4s ease-in-out infinite; }
.dot.rec { background: #ff5757; box-shadow: 0 0 0 3px rgba(255, 87, 87, .16); }
.dot.fill { background: var(--fg); }
.dot.blue { background: var(--blue-glow); }
.dot.hollow { background: transparent; border: 1px solid var(--fg-mute); }
@keyframes rec-pulse { 50% { opacity: .35; } }

.rec-sheet { position: fixed; inset: 0; z-index: 4; background: rgba(0, 0, 0, .55); display: flex; align-items: center; justify-content: center; }
.rec-sheet-card { width: min(760px, calc(100% - 64px)); max-height: calc(100% - 64px); overflow: auto; background: var(--panel);
  border: 1px solid var(--line); border-radius: var(--r-lg); padding: 20px 22px; display: flex; flex-direction: column; gap: 14px;
  box-shadow: 0 24px 60px rgba(0, 0, 0, .5); }
/* Short of room the card scrolls: its parts keep their height rather than run over each other. */
.rec-sheet-card > * { flex: none; }
.rec-sheet-head { display: flex; align-items: center; justify-content: space-between; }
.rec-sheet-title { margin: 0; font-size: var(--fs-title); font-weight: 400; }
.pick-box { display: flex; flex-direction: column; gap: 14px; min-height: 60px; }
.pick-group .label { margin: 0 0 8px; }
.pick-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(160px, 1fr)); gap: 10px; }
.ui .pick-card { height: auto; padding: 6px 6px 9px; display: flex; flex-direction: column; align-items: stretch; gap: 4px; text-align: left;
  border-radius: var(--r-lg); background: var(--bg); white-space: normal; }
.ui .pick-card.chosen { border-color: var(--blue-glow); box-shadow: 0 0 0 1px var(--blue-glow); }
.pick-shot { aspect-ratio: 16 / 10; border-radius: var(--r); background: var(--ground); overflow: hidden; display: flex; align-items: center; justify-content: center; }
.pick-shot img { width: 100%; height: 100%; object-fit: contain; display: block; }
.pick-ph { font-family: var(--mono); font-size: var(--fs-label); text-transform: uppercase; color: var(--fg-faint); }
.pick-name { font-size: var(--fs-small); color: var(--fg); overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.pick-detail { font-size: 11.5px; color: var(--fg-faint); overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.pick-empty { margin: 8px 0; }
.pick-failure { display: flex; flex-direction: column; align-items: flex-start; gap: 10px; margin: 8px 0; }
.pick-failed { margin: 0; }
.rec-voice { display: inline-flex; align-items: center; gap: 8px; font-size: var(--fs-body); }
.rec-mic { margin: 0; }
.rec-hint { margin: 0; color: var(--fg-faint); font-size: var(--fs-small); }
.rec-sheet-card .actions { justify-content: flex-end; }

.rec-surface { position: fixed; inset: 0; z-index: 3; background: var(--bg); display: flex; flex-direction: column; }
.rec-bar { display: flex; flex-wrap: wrap; align-items: center; gap: 8px 14px; padding: var(--top-inset) 18px 10px; border-bottom: 1px solid var(--line-soft); min-height: 52px; }
.rec-bar > * { flex: none; }
.rec-bar .grow { flex: 1; }
.rec-bar .rec-status { white-space: nowrap; }
.rec-back { display: inline-flex; align-items: center; gap: 6px; }
/* The title gives way first; the status, the buttons and More keep their size. */
.rec-bar .rec-title { flex: 1 1 0; min-width: 8ch; font-size: var(--fs-title); }
.rec-bar .rec-title:not(.hidden) + .grow { display: none; }
.rec-halves { flex: 1; min-height: 0; display: grid; grid-template-columns: minmax(0, 1.15fr) minmax(0, 1fr); }
.rec-half { overflow: auto; padding: 20px 24px 32px; display: flex; flex-direction: column; gap: 10px; }
.rec-video-half { border-right: 1px solid var(--line-soft); }
.rec-surface.no-video .rec-halves { grid-template-columns: 1fr; }
.rec-surface.no-video .rec-video-half { display: none; }
.rec-take-line { margin: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.rec-frame { border-radius: var(--r-lg); overflow: hidden; background: #000; aspect-ratio: 16 / 10; }
.rec-video { width: 100%; height: 100%; display: block; object-fit: contain; background: #000; }
.rec-facts { margin: 0; color: var(--fg-mute); font-size: var(--fs-small); }
.rec-take-note { margin: 0; }
.rec-step { display: flex; flex-direction: column; gap: 10px; max-width: 520px; padding-top: 8px; }
.rec-step.rec-editor { max-width: none; }
.rec-step .display { margin: 0; }
.rec-step .lede { margin: 0; color: var(--fg-mute); }
.rec-progress { position: relative; height: 2px; background: var(--line); border-radius: 2px; overflow: hidden; margin-top: 8px; }
.rec-progress-fill { position: absolute; left: 0; top: 0; bottom: 0; width: 0; background: var(--blue-glow); transition: width .25s linear; }
.rec-progress.running::after { content: ""; position: absolute; top: 0; bottom: 0; width: 48px; left: -48px;
  background: linear-gradient(90deg, transparent, rgba(255, 250, 240, .7), transparent); animation: rec-dash 1.8s linear infinite; }
@keyframes rec-dash { to { left: 100%; } }
.rec-work-row { display: flex; justify-content: space-between; gap: 12px; margin: 0; color: var(--fg-mute); font-size: var(--fs-small); }
.rec-fail-note { margin: 0; }
@media (prefers-reduced-motion: reduce) { .dot.pulse, .rec-progress.running::after { animation: none; } }
`;
