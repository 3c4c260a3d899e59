// Routines of the build pipeline that the Studio needs before any build.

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
