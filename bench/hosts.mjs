// What the benches share: the processes of a host read from /proc, a data folder with or without
// a signed-in session, the program's windows by role and the bar opened and closed as a person
// does, and the Chromium peer: Debian's chromium hosting the same ui/ pages, served on loopback,
// in four windows of the program's sizes on a desktop of the same kind, with a stand-in of the
// page API whose commands the bench answers. Chromium cannot make the overlay's window
// transparent, so its overlay is an opaque full-screen window.
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDesktop, x } from '../tests/e2e/harness.mjs';
import { CHROMIUM, UI_DIR } from '../tests/ui/harness/index.mjs';
import { startStaticServer } from '../tests/ui/harness/server.mjs';
import { installStandin } from '../tests/ui/harness/shell-standin.js';
import { chromium } from '../tests/ui/node_modules/playwright-core/index.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const account = { id: 'user-ada', email: 'ada@example.com' };

// The process and every descendant, by walking /proc's parent links once: { pid, ppid, name,
// ticks } with ticks the user and system CPU time used so far, in clock ticks. A chromium process
// is named by its --type (browser for none), as its command line says.
export async function processTree(root) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const fields = stat.slice(close + 2).split(' ');
    if (fields[0] !== 'Z') parents.set(Number(entry), { ppid: Number(fields[1]), comm, ticks: Number(fields[11]) + Number(fields[12]) });
  }
  const tree = [];
  const within = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 64; p = parents.get(p)?.ppid ?? 0, hops++) if (p === root) return true;
    return false;
  };
  for (const [pid, { comm, ppid, ticks }] of parents) {
    if (!within(pid)) continue;
    let name = comm;
    if (/chrom/i.test(comm)) {
      // Chromium rewrites its children's command lines as one text, spaces between the arguments.
      const args = (await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '')).split(/[\0 ]/);
      const type = args.find((a) => a.startsWith('--type='))?.slice(7) ?? 'browser';
      const sub = args.find((a) => a.startsWith('--utility-sub-type='))?.slice(19).split('.').pop();
      name = `chromium ${type}${sub ? ` ${sub}` : ''}`;
    }
    tree.push({ pid, ppid, name, ticks });
  }
  return tree;
}

// A work folder with the stand-in's script and a data folder for the program, holding a stored
// session unless `signedIn` is false.
export async function benchHome(script, { signedIn = true } = {}) {
  const work = await mkdtemp(path.join(tmpdir(), 'kavri-bench-'));
  const dataHome = path.join(work, 'data');
  await mkdir(path.join(dataHome, 'com.kavri.kavri'), { recursive: true, mode: 0o700 });
  if (signedIn) {
    const session = { access_token: 'bench-access', refresh_token: 'bench-refresh',
      expires_at: Math.floor(Date.now() / 1000) + 3600, account };
    await writeFile(path.join(dataHome, 'com.kavri.kavri', 'session.json'), JSON.stringify(session), { mode: 0o600 });
  }
  const scriptFile = path.join(work, 'script.json');
  await writeFile(scriptFile, JSON.stringify(script));
  return { work, dataHome, scriptFile };
}

// The X window of a role among the process's windows (they exist, unmapped, before they are shown).
export async function windowWithRole(desktop, pid, role) {
  const ids = (await x(desktop, 'xdotool', 'search', '--pid', String(pid)).catch(() => '')).split('\n').filter(Boolean);
  for (const id of ids) {
    const found = (await x(desktop, 'xprop', '-id', id, 'WM_WINDOW_ROLE').catch(() => '')).includes(`"${role}"`);
    if (found) return id.trim();
  }
  return null;
}
export const isMapped = async (desktop, id) =>
  /Map State: IsViewable/.test(await x(desktop, 'xwininfo', '-id', id).catch(() => ''));
export const activeWindow = async (desktop) => (await x(desktop, 'xdotool', 'getactivewindow').catch(() => '')).trim();

// One step towards the bar open and focused (open) or closed: Escape closes it when it has the
// focus; the shortcut opens it, and closes it when it is open without the focus. True once there.
export async function barTurn(desktop, bar, open) {
  const mapped = await isMapped(desktop, bar);
  const focused = mapped && await activeWindow(desktop) === bar;
  if (open ? focused : !mapped) return true;
  await x(desktop, 'xdotool', 'key', !open && focused ? 'Escape' : 'alt+n');
  for (let i = 0; i < 20; i++) {
    await sleep(500);
    const now = await isMapped(desktop, bar);
    if (now !== mapped || (open && now && await activeWindow(desktop) === bar)) break;
  }
  return false;
}

// The flags that keep chromium off the network, as the page tests use them, with a window.
export const peerFlags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-popup-blocking'];

// Starts the peer on a desktop of `size`: the four pages in windows of the program's sizes and
// places. `onInvoke(page, cmd, args)` answers each command (its value; undefined answers null)
// after the peer's own handling of resize_spotlight; `init` ({ kept, backend, storage }) is given
// to the page API's stand-in, and `storage` ({key: value}) is put in each page's local storage
// before its scripts run. Answers { desktop, pages, emit(page, event, payload), root (the
// browser's pid), stop() }. With `app`, the pages are Chromium app windows (--app): the first is
// the app window of a persistent profile, the others are opened from it.
export async function startPeer(size, { onInvoke = () => undefined, kept, backend, storage, app = false } = {}) {
  const desktop = await startDesktop(size);
  const server = await startStaticServer({ '/': UI_DIR });
  const profile = app ? await mkdtemp(path.join(tmpdir(), 'kavri-bench-peer-')) : null;
  let browser;
  try {
    const options = { executablePath: CHROMIUM, headless: false, env: desktop.env, timeout: 60000,
      handleSIGINT: true, handleSIGTERM: true, handleSIGHUP: true };
    let context;
    if (app) {
      context = await chromium.launchPersistentContext(profile, { ...options, viewport: null,
        args: [...peerFlags, `--app=${server.origin}/kavri.css`] });
      browser = context;
    } else {
      browser = await chromium.launch({ ...options, args: peerFlags });
      context = await browser.newContext({ viewport: null });
    }
    const pages = {};
    const emit = (page, event, payload) =>
      page.evaluate(([e, p]) => window.__kavriStandin.emit(e, p), [event, payload]).catch(() => 0);
    await context.exposeBinding('__kavriStandinInvoke', async ({ page }, cmd, args) => {
      if (cmd === 'resize_spotlight' && page === pages.spotlight) {
        await page.evaluate(([w, h]) => window.resizeTo(w + outerWidth - innerWidth, h + outerHeight - innerHeight),
          [Number(args?.width) || 704, Number(args?.height) || 167]).catch(() => {});
      }
      return { ok: true, value: (await onInvoke(page, cmd, args, pages)) ?? null };
    });
    if (storage) {
      await context.addInitScript((items) => {
        for (const [k, v] of Object.entries(items)) { try { localStorage.setItem(k, v); } catch {} }
      }, storage);
    }
    await context.addInitScript(installStandin, { shell: true, version: '0.0.0-bench', kept, backend,
      assetBase: `${server.origin}/__asset__/` });
    const appWindow = async () => {
      for (let i = 0; i < 300; i++) {
        const page = context.pages().find((pg) => pg.url().endsWith('/kavri.css'));
        if (page) return page;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      throw new Error('chromium opened no app window');
    };
    const launcher = app ? await appWindow() : await context.newPage();
    if (!app) await launcher.goto(`${server.origin}/kavri.css`);
    await launcher.waitForLoadState('load', { timeout: 30000 });
    const windows = [
      ['main', 'main.html', 940, 640, Math.round((size.width - 940) / 2), Math.round((size.height - 640) / 2)],
      ['spotlight', 'spotlight.html', 704, 167, Math.round((size.width - 704) / 2), Math.round(size.height / 4)],
      ['recctl', 'record/control.html', 340, 52, 0, 0],
      ['overlay', 'overlay.html', size.width, size.height, 0, 0],
    ];
    for (const [label, page, w, h, left, top] of windows) {
      const opened = context.waitForEvent('page', { timeout: 30000 });
      await launcher.evaluate(([url, name, feat]) => { window.open(url, name, feat); },
        [`${server.origin}/${page}`, label, `popup,width=${w},height=${h},left=${left},top=${top}`]);
      pages[label] = await opened;
      await pages[label].waitForLoadState('load', { timeout: 30000 });
    }
    if (!app) await launcher.close();
    await pages.spotlight.waitForFunction(() => window.__kavriStandin?.count('focus-input') > 0, null, { timeout: 30000 });
    // playwright starts chromium's browser process as a child of this one.
    const root = (await processTree(process.pid)).find((p) => p.ppid === process.pid && p.name === 'chromium browser')?.pid;
    if (!root) throw new Error('chromium\'s browser process is not among this process\'s children');
    const stop = async () => {
      await browser?.close().catch(() => {});
      await server.close();
      await desktop.stop();
      if (profile) await rm(profile, { recursive: true, force: true });
    };
    return { desktop, pages, emit, root, stop };
  } catch (error) {
    await browser?.close().catch(() => {});
    await server.close();
    await desktop.stop();
    if (profile) await rm(profile, { recursive: true, force: true });
    throw error;
  }
}
