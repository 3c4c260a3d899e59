// The floating recording control: shows what the native recorder says the take is doing and asks
// it to stop or discard. It decides nothing itself; the next snapshot always shows the truth.
import { COMMANDS, EVENTS } from "./contract.js";

const CLOCK_MS = 500;

// Time since the start as minutes (never broken into hours) and two-digit seconds.
export function elapsed(ms) {
  const s = Math.max(0, Math.round(Number(ms) / 1000) || 0);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function sentence(snap) {
  const keys = snap?.stop_keys ?? "";
  return snap?.control_in_shot ? `${keys} also stops. This bar is in the video.` : `${keys} also stops`;
}

function mount() {
  const shell = window.__KAVRI_SHELL__;
  const $ = (id) => document.getElementById(id);
  const bar = $("bar");
  const clock = $("clock");
  const say = $("say");
  const stop = $("stop");
  const discard = $("discard");
  let timer = 0;
  let phase = "idle";

  const call = (cmd) => Promise.resolve().then(() => shell.invoke(cmd, {}));

  function paint(snap) {
    clearInterval(timer);
    timer = 0;
    phase = typeof snap?.phase === "string" ? snap.phase : "idle";
    bar.classList.toggle("live", phase === "recording");
    stop.disabled = phase !== "recording";
    discard.disabled = phase === "stopping" || phase === "idle";
    if (phase === "starting") {
      clock.textContent = snap.countdown == null ? "" : String(snap.countdown);
      say.textContent = "Get ready";
    } else if (phase === "recording") {
      const start = Number.isFinite(snap.started_ms) ? snap.started_ms : Date.now();
      const tick = () => { clock.textContent = elapsed(Date.now() - start); };
      tick();
      timer = setInterval(tick, CLOCK_MS);
      say.textContent = sentence(snap);
    } else if (phase === "stopping") {
      say.textContent = "Saving";
    }
  }

  // A refused stop would otherwise leave the button dead until a snapshot came, and a take that
  // records steadily sends none: give the button back while the take still records.
  function press(button, cmd, usable) {
    button.disabled = true;
    call(cmd).catch(() => { if (usable()) button.disabled = false; });
  }
  stop.addEventListener("click", () => press(stop, COMMANDS.stop, () => phase === "recording"));
  discard.addEventListener("click", () => press(discard, COMMANDS.cancel, () => phase === "starting" || phase === "recording"));

  bar.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || e.target.closest("button")) return;
    e.preventDefault();
    call(COMMANDS.dragControl).catch(() => {});
  });

  Promise.resolve()
    .then(() => shell.listen(EVENTS.state, (e) => paint(e?.payload)))
    .catch(() => {})
    .then(() => call(COMMANDS.status))
    .then((snap) => { if (snap) paint(snap); }, () => {});
}

if (typeof document !== "undefined" && document.body?.dataset.window === "control" && window.__KAVRI_SHELL__) mount();
