// The build pipeline: a take goes to storage, the service has it watched and writes the steps.
// Also the small routines the Studio needs before any build (size, assetUrl).
import { BASE, Trouble, bearer, whyUnreachable, signedOutElsewhere, plural } from "../client.js";

const KIB = 1024;
const MIB = 1024 * KIB;
const GIB = 1024 * MIB;

export function size(bytes) {
  const n = Number(bytes);
  if (!n || !Number.isFinite(n)) return "0 MB";
  if (n < MIB) return `${Math.max(1, Math.round(n / KIB))} KB`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} MB`;
  return `${(n / GIB).toFixed(2)} GB`;
}

export function assetUrl(path) {
  const shell = globalThis.window?.__KAVRI_SHELL__;
  if (!path || typeof shell?.assetUrl !== "function") return "";
  return shell.assetUrl(path);
}

export const MAX_BYTES = 200 * MIB;
export const STOPPED = "__stopped__";

const TYPES = [
  ["mov", "video/quicktime"], ["qt", "video/quicktime"], ["mp4", "video/mp4"], ["m4v", "video/mp4"],
  ["webm", "video/webm"], ["mkv", "video/x-matroska"], ["avi", "video/x-msvideo"],
];

export function mimeOf(name, blob) {
  const own = blob?.type;
  if (typeof own === "string" && own.startsWith("video/")) return own;
  const text = String(name ?? "");
  const dot = text.lastIndexOf(".");
  if (dot >= 0) {
    const ext = text.slice(dot + 1).toLowerCase();
    const hit = TYPES.find(([e]) => e === ext);
    if (hit) return hit[1];
  }
  return "video/quicktime";
}

const extensionOf = (mime) => TYPES.find(([, t]) => t === mime)?.[0] ?? "mov";

// A recorded take read back through the shell's asset scheme; null when it cannot be had.
export async function readRecording(path) {
  const url = assetUrl(path);
  if (!url) return null;
  try {
    const res = await fetch(url);
    if (res.status < 200 || res.status > 299) return null;
    const blob = await res.blob();
    return blob.size > 0 ? blob : null;
  } catch {
    return null;
  }
}

const stopped = () => new Error(STOPPED);
const MINUTE = 60 * 1000;

// The storage project, kept for the page's life after the first success.
let project = null;

async function storageProject() {
  if (project) return project;
  let res;
  try {
    res = await fetch(`${BASE}/auth/config`);
  } catch (e) {
    throw new Trouble(await whyUnreachable(e), 0);
  }
  if (res.status < 200 || res.status > 299) throw new Trouble(`The service would not say where to upload (${res.status}).`, res.status);
  let body = null;
  try { body = await res.json(); } catch { /* checked below */ }
  const url = typeof body?.supabase_url === "string" ? body.supabase_url.trim() : "";
  const key = typeof body?.anon_key === "string" ? body.anon_key.trim() : "";
  if (!url || !key) throw new Trouble("The service did not say where to upload recordings.", res.status);
  project = { supabase_url: url, anon_key: key };
  return project;
}

// The `sub` claim of the access token; read, not trusted (storage checks the same claim itself).
export function userIdOf(token) {
  const part = String(token ?? "").split(".")[1];
  if (!part) return null;
  try {
    const b64 = part.replace(/-/g, "+").replace(/_/g, "/");
    const bytes = Uint8Array.from(atob(b64 + "=".repeat((4 - (b64.length % 4)) % 4)), (c) => c.charCodeAt(0));
    const sub = JSON.parse(new TextDecoder().decode(bytes))?.sub;
    return typeof sub === "string" && sub !== "" ? sub : null;
  } catch {
    return null;
  }
}

function jsonMessage(text) {
  try {
    const m = JSON.parse(text)?.message;
    return typeof m === "string" ? m : "";
  } catch {
    return "";
  }
}

async function upload(blob, mime, on, job) {
  const token = await bearer();
  const where = await storageProject();
  const sub = userIdOf(token);
  if (!sub) throw new Trouble("Sign in again to upload a recording.", 401);
  if (job.stopped) throw stopped();
  const name = `${Date.now()}-${crypto.randomUUID().replace(/-/g, "").slice(0, 8)}.${extensionOf(mime)}`;
  const url = `${where.supabase_url.replace(/\/+$/, "")}/storage/v1/object/recordings/${encodeURIComponent(sub)}/${name}`;
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", url);
    xhr.setRequestHeader("authorization", `Bearer ${token}`);
    xhr.setRequestHeader("apikey", where.anon_key);
    xhr.setRequestHeader("content-type", mime);
    xhr.setRequestHeader("x-upsert", "false");
    xhr.timeout = 30 * MINUTE;
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) on.progress?.(e.loaded / e.total, e.loaded);
    };
    xhr.onload = () => {
      job.abort = null;
      if (xhr.status >= 200 && xhr.status <= 299) { resolve(`${sub}/${name}`); return; }
      let reason = jsonMessage(xhr.responseText);
      if (xhr.status === 413 || /size/i.test(reason)) reason = `Storage would not take a file of ${size(blob.size)}.`;
      reject(new Trouble(reason ? `The upload was refused: ${reason}` : `The upload was refused (${xhr.status}).`, xhr.status));
    };
    xhr.onerror = () => { job.abort = null; reject(new Trouble("The upload stopped. Check your connection and try again.", 0)); };
    xhr.ontimeout = () => { job.abort = null; reject(new Trouble("The upload took longer than 30 minutes and was stopped.", 0)); };
    xhr.onabort = () => { job.abort = null; reject(stopped()); };
    job.abort = () => xhr.abort();
    xhr.send(blob);
  });
}

// One POST to the service, abortable, with the token fetched just before it.
async function post(path, body, timeout, job) {
  if (job.stopped) throw stopped();
  const token = await bearer();
  if (job.stopped) throw stopped();
  const abort = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => { timedOut = true; abort.abort(); }, timeout);
  job.abort = () => abort.abort();
  try {
    const res = await fetch(BASE + path, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
      body: JSON.stringify(body),
      signal: abort.signal,
    });
    return { status: res.status, text: await res.text() };
  } catch (e) {
    if (job.stopped) throw stopped();
    if (timedOut) {
      const minutes = Math.round(timeout / MINUTE);
      throw new Trouble(`The service did not answer within ${plural(minutes, "minute", "minutes")}.`, 0);
    }
    throw new Trouble(await whyUnreachable(e?.name === "AbortError" ? new Error("no answer") : e), 0);
  } finally {
    clearTimeout(timer);
    job.abort = null;
  }
}

// Every answer of the job: a 2xx JSON body is the answer, anything else a Trouble.
function answerOf({ status, text }) {
  if (status === 401) signedOutElsewhere();
  let body;
  try { body = JSON.parse(text); } catch { /* not JSON */ }
  if (status >= 200 && status <= 299 && body !== undefined) return body;
  const detail = typeof body?.detail === "string" ? body.detail.trim() : "";
  if (status === 429 && !detail) throw new Trouble("You have reached the limit for making courses today. Try again tomorrow.", 429);
  throw new Trouble(detail || `The service answered ${status} and gave no reason.`, status);
}

const STATUS_ASKS = 20;
const ABANDONED = [400, 403, 410];

// build({blob, mime}, on, done) → {promise, stop}. `done` keeps the finished stages ({path, ticket})
// so that a retry skips them.
export function build({ blob, mime }, on = {}, done = {}) {
  const job = { stopped: false, abort: null };
  const run = async () => {
    const bytes = Number(blob?.size) || 0;
    if (bytes > MAX_BYTES) {
      throw new Trouble(`That recording is ${size(bytes)}. 200.0 MB is the most Kavri can turn into a course; record a shorter take.`, 413);
    }
    if (!done.path) {
      on.stage?.("upload");
      done.path = await upload(blob, mime, on, job);
    }
    if (job.stopped) throw stopped();
    if (!done.ticket) {
      on.stage?.("prepare");
      const first = await post("/create/prepare", { path: done.path, mime }, 5 * MINUTE, job);
      if (first.status === 404 || first.status === 405) {
        on.stage?.("write");
        return answerOf(await post("/create", { path: done.path, mime }, 6 * MINUTE, job));
      }
      let answer = answerOf(first);
      for (let asked = 0; answer?.state === "PROCESSING" && asked < STATUS_ASKS; asked += 1) {
        if (job.stopped) throw stopped();
        answer = answerOf(await post("/create/status", { ticket: answer.ticket }, MINUTE, job));
      }
      if (answer?.state !== "ACTIVE") {
        throw new Trouble("Google was still processing the video after several minutes. Try again; the recording is kept.", 504);
      }
      done.ticket = answer.ticket;
    }
    on.stage?.("write");
    try {
      return answerOf(await post("/create/write", { ticket: done.ticket }, 6 * MINUTE, job));
    } catch (e) {
      // An expired or refused ticket: a retry starts the watching half again.
      if (ABANDONED.includes(e?.status)) delete done.ticket;
      throw e;
    }
  };
  const promise = run().then((answer) => {
    if (job.stopped) throw stopped();
    return answer;
  });
  return {
    promise,
    stop() {
      job.stopped = true;
      job.abort?.();
    },
  };
}
