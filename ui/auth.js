// Sign-in calls: thin wrappers over the native sign-in commands and the auth-changed event.
import { invoke, inApp, sentenceOf } from "./client.js";

const asError = (e) => (e instanceof Error ? e : new Error(sentenceOf(e)));
const call = (cmd, args) => invoke(cmd, args).catch((e) => { throw asError(e); });

export async function currentUser() {
  if (!inApp()) return null;
  try {
    return (await invoke("auth_state")) ?? null;
  } catch {
    return null;
  }
}

export const signIn = (email, password) => call("sign_in", { email, password });

export async function signUp(email, password) {
  const answer = await call("sign_up", { email, password });
  return { user: answer?.account ?? null, needsConfirmation: !!answer?.needs_confirmation };
}

export const signInWithGoogle = () => call("sign_in_with_google");

export async function resetPassword(email) {
  await call("reset_password", { email });
  return null;
}

export async function signOut() {
  try { await invoke("sign_out"); } catch { /* the session is gone either way */ }
}

export function onChange(handler) {
  const shell = globalThis.window?.__KAVRI_SHELL__;
  if (typeof shell?.listen !== "function") return Promise.resolve(() => {});
  return Promise.resolve(shell.listen("auth-changed", (e) => handler(e?.payload ?? null)));
}
