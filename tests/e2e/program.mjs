// The program's windows as the end-to-end tests wait for them: by role, the one with the
// keyboard, the program ready after its start, and the bar opened with Alt+N.
import { until, waitForWindows, x } from './harness.mjs';

// The program's windows keyed by role: main, spotlight (the bar), recctl, overlay.
export const byRole = (windows) => Object.fromEntries(windows.filter((w) => w.role).map((w) => [w.role, w]));

// The id of the window that has the keyboard now, 0 when none has.
export const activeWindow = async (desktop) => Number((await x(desktop, 'xdotool', 'getactivewindow').catch(() => '0')).trim());

// Waits until the main window and the overlay are on the screen and the overlay page has loaded.
export async function programReady(desktop, kavri) {
  await waitForWindows(desktop, kavri.pid, (ws) => byRole(ws).main?.shown && byRole(ws).overlay?.shown,
    { timeoutMs: 60000 });
  await until(() => kavri.output().includes('overlay painted: ready'), { timeoutMs: 60000, what: 'the overlay page' });
}

// Alt+N, then waits until the bar is on the screen and has the keyboard; answers the bar's window.
export async function openBarByKey(desktop, kavri) {
  await x(desktop, 'xdotool', 'key', 'alt+n');
  return until(async () => {
    const w = byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
    return w?.shown && (await activeWindow(desktop)) === w.id ? w : null;
  }, { timeoutMs: 20000, what: 'the bar to be shown and active' });
}
