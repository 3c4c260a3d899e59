// The pages' client: the shell's page API, the Kavri service requests and their failure sentences.

const shell = () => globalThis.window?.__KAVRI_SHELL__;

export const BASE = (() => {
  const raw = globalThis.window?.__KAVRI_BACKEND__;
  const text = raw == null ? "" : String(raw).replace(/\/+$/, "");
  return text || "http://127.0.0.1:8765";
})();

// The host as messages name it: the base without its scheme.
export const HOST = BASE.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");

export const $ = (id) => document.getElementById(id);
export const isMac = () => document.documentElement.dataset.platform === "mac";
export const inApp = () => typeof shell()?.invoke === "function";

export class Trouble extends Error {
  constructor(message, status = 0) {
    super(message);
    this.name = "Trouble";
    this.status = status;
  }
}

// The shell rejects with a sentence (a text, or an object with a message): make it an Error.
export function sentenceOf(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

export function invoke(cmd, args) {
  if (!inApp()) return Promise.reject(new Error("Not running inside Kavri."));
  return Promise.resolve()
    .then(() => shell().invoke(cmd, args === undefined ? {} : args))
    .catch((e) => { throw e instanceof Error ? e : new Error(sentenceOf(e)); });
}

// Fire-and-forget: a command whose outcome nobody waits for.
export function fire(cmd, args) {
  invoke(cmd, args).catch((e) => console.warn(`${cmd}: ${sentenceOf(e)}`));
}

export async function bearer() {
  if (!inApp()) throw new Trouble("Sign in inside the Kavri app to use this.", 401);
  try {
    return await invoke("access_token");
  } catch (e) {
    throw new Trouble(sentenceOf(e), 401);
  }
}

export function signedOutElsewhere() {
  invoke("sign_out").catch(() => {});
}

export async function whyUnreachable(failure) {
  if (failure?.name === "AbortError" || failure?.timedOut) {
    return `The Kavri service did not answer in time (${HOST}).`;
  }
  if (inApp()) {
    try {
      await invoke("service_health");
      return "The Kavri service is running, but this window is not allowed to call it. The service has to permit the app\u2019s origin.";
    } catch { /* unreachable for the native side too */ }
  }
  return `Cannot reach the Kavri service on ${HOST}.`;
}

const refusal = (status, path, body) => {
  const detail = body && typeof body === "object" ? body.detail : undefined;
  if (typeof detail === "string" && detail !== "") return detail;
  return `The service answered ${status} for ${path.split("?")[0]}.`;
};

export async function api(path, { method = "GET", body, timeout = 20000 } = {}) {
  const token = await bearer();
  const headers = { authorization: `Bearer ${token}` };
  const init = { method, headers };
  if (body !== undefined) {
    headers["content-type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const abort = new AbortController();
  init.signal = abort.signal;
  let timedOut = false;
  const timer = setTimeout(() => { timedOut = true; abort.abort(); }, timeout);
  let res;
  let text;
  try {
    res = await fetch(BASE + path, init);
    // The time-out also covers the body: a body that stalls must not hang the caller.
    text = await res.text();
  } catch (e) {
    clearTimeout(timer);
    if (res && !timedOut) throw new Trouble(`The service answered ${res.status} but the answer broke off.`, res.status);
    throw new Trouble(await whyUnreachable(timedOut ? { timedOut: true } : e), 0);
  }
  clearTimeout(timer);
  let json;
  let isJson = false;
  try { json = JSON.parse(text); isJson = true; } catch { /* not JSON */ }
  if (res.status === 401) signedOutElsewhere();
  if (res.status < 200 || res.status > 299) throw new Trouble(refusal(res.status, path, isJson ? json : null), res.status);
  if (res.status === 204) return null;
  if (!isJson) throw new Trouble(`The service answered ${res.status} but not with JSON.`, res.status);
  return json;
}

export const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
