// The names the native recorder answers to, shared by the Studio and the recording control page.

export const COMMANDS = Object.freeze({
  sources: "recording_sources",
  thumbnail: "recording_thumbnail",
  start: "recording_start",
  stop: "recording_stop",
  cancel: "recording_cancel",
  status: "recording_status",
  discard: "recording_discard",
  dragControl: "recording_drag_control",
});

export const EVENTS = Object.freeze({
  state: "recording-state",
  finished: "recording-finished",
});

export const WINDOWS = Object.freeze({
  control: "recctl",
});
