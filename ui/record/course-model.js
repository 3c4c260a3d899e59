// The course document model. Only the clock is here so far; the document operations join it.

// Seconds as m:ss, or h:mm:ss from an hour on; anything that is not a number counts as 0.
export function clock(seconds) {
  const n = typeof seconds === "number" && Number.isFinite(seconds) ? Math.max(0, Math.round(seconds)) : 0;
  const s = String(n % 60).padStart(2, "0");
  const m = Math.floor(n / 60) % 60;
  const hours = Math.floor(n / 3600);
  return hours ? `${hours}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}
