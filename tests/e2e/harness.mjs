// End-to-end harness: the real kavri binary on a private X desktop.
//
//   const desktop = await startDesktop();          // Xvfb (free display, -displayfd), openbox, xcompmgr
//   const kavri = await launchKavri(desktop);      // $KAVRI_BIN with HOME and XDG_* in a fresh temp dir
//   const wins = await waitForWindows(desktop, kavri.pid, (ws) => ws.some((w) => w.role === 'main' && w.mapped));
//   const shot = await screenshot(desktop, 'name');  // ImageMagick import of the root window -> PNG path
//   const img = await readImage(shot);              // { width, height, pixel(x, y) -> [r, g, b] }
//   await kavri.stop(); await desktop.stop();       // every process is stopped by its own pid
//   onEnd(t, () => kavri.stop());                   // or when the test ends, the last registered first
//
// Also: until(fn, { timeoutMs, intervalMs }) polls a condition (bounded), x(desktop, cmd, ...args)
// runs an X client (xdotool, xprop ...) on the desktop and returns its stdout.
// Windows are told apart by their X window role, which is the window's label.
// Screenshots go to tests/e2e/screens/ (ignored by git).
import { spawn, execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdtemp, mkdir, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const screensDir = path.join(here, 'screens');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(fn, { timeoutMs = 20000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last) return last;
    await sleep(intervalMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
}

// Registers what ends a test's part: they run when the test ends, the last registered first, so
// that a program stops before the desktop it runs on and before its files are removed. Every one
// runs even when one before it fails; the first failure is reported.
const endings = new WeakMap();
export function onEnd(t, fn) {
  let stack = endings.get(t);
  if (!stack) {
    stack = [];
    endings.set(t, stack);
    t.after(async () => {
      let failure = null;
      while (stack.length > 0) {
        try { await stack.pop()(); } catch (error) { failure ??= error; }
      }
      if (failure) throw failure;
    });
  }
  stack.push(fn);
}

function run(cmd, args, env) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { env, encoding: 'buffer', maxBuffer: 256 << 20, timeout: 30000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${cmd} ${args.join(' ')}: ${err.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

// A started child that we stop by its pid: SIGTERM, then SIGKILL after a grace period.
function track(child, name) {
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  let output = '';
  for (const stream of [child.stdout, child.stderr]) stream?.on('data', (d) => { output += d; });
  return {
    name,
    pid: child.pid,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      try { process.kill(child.pid, 'SIGTERM'); } catch { return exited; }
      const done = await Promise.race([exited, sleep(5000).then(() => null)]);
      if (done) return done;
      try { process.kill(child.pid, 'SIGKILL'); } catch {}
      return exited;
    },
  };
}

// A process as /proc/<pid>/stat shows it: { pid, ppid, state, name }, or null.
function parseStat(pid, stat) {
  const close = stat.lastIndexOf(')');
  if (close < 0) return null;
  const [state, ppid] = stat.slice(close + 2).split(' ');
  return { pid, ppid: Number(ppid), state, name: stat.slice(stat.indexOf('(') + 1, close) };
}

// Every live process (zombies left out), read once.
async function liveProcesses() {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const proc = parseStat(Number(entry), await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => ''));
    if (proc && proc.state !== 'Z') found.push(proc);
  }
  return found;
}

// The live children of a process: [{ pid, name, ... }].
export async function childrenOf(parent) {
  return (await liveProcesses()).filter((p) => p.ppid === parent);
}

async function descendantsOf(root) {
  const processes = await liveProcesses();
  const all = [];
  for (let layer = [root]; layer.length > 0;) {
    layer = processes.filter((p) => layer.includes(p.ppid) && !all.includes(p.pid)).map((p) => p.pid);
    all.push(...layer);
  }
  return all;
}

// Running, and not a zombie waiting for a parent that may never reap it.
function alive(pid) {
  try {
    const proc = parseStat(pid, readFileSync(`/proc/${pid}/stat`, 'utf8'));
    return proc !== null && proc.state !== 'Z';
  } catch { return false; }
}

// The web engine's processes outlive the program for a moment, writing their caches into its
// home: they are waited for (bounded), then killed, before the home is removed.
async function stopLeftovers(pids) {
  const deadline = Date.now() + 5000;
  while (pids.some(alive) && Date.now() < deadline) await sleep(50);
  for (const pid of pids.filter(alive)) { try { process.kill(pid, 'SIGKILL'); } catch {} }
  for (let round = 0; round < 40 && pids.some(alive); ++round) await sleep(50);
}

export async function startDesktop({ width = 1280, height = 800 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const server = track(xvfb, 'Xvfb');
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not report a display')), 20000);
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) { clearTimeout(timer); resolve(text.trim()); }
    });
    xvfb.once('exit', () => { clearTimeout(timer); reject(new Error(`Xvfb ended: ${server.output()}`)); });
  });
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1' };
  const helpers = [];
  const desktop = {
    display, env, width, height,
    async stop() {
      for (const p of helpers.reverse()) await p.stop();
      await server.stop();
    },
  };
  helpers.push(track(spawn('openbox', [], { env, stdio: ['ignore', 'pipe', 'pipe'] }), 'openbox'));
  helpers.push(track(spawn('xcompmgr', [], { env, stdio: ['ignore', 'pipe', 'pipe'] }), 'xcompmgr'));
  // The window manager is up once it owns the screen's WM selection.
  await until(async () => (await x(desktop, 'xprop', '-root', '_NET_SUPPORTING_WM_CHECK').catch(() => ''))
    .includes('window id'), { what: 'openbox' });
  await sleep(300);
  return desktop;
}

export function x(desktop, cmd, ...args) {
  return run(cmd, args, desktop.env).then((out) => out.toString());
}

export async function launchKavri(desktop, { args = [], env = {}, bin = process.env.KAVRI_BIN, cwd } = {}) {
  if (!bin) throw new Error('KAVRI_BIN names the kavri executable');
  const home = await mkdtemp(path.join(tmpdir(), 'kavri-e2e-'));
  const dirs = { HOME: home, XDG_DATA_HOME: `${home}/data`, XDG_CACHE_HOME: `${home}/cache`,
    XDG_CONFIG_HOME: `${home}/config`, XDG_RUNTIME_DIR: `${home}/runtime` };
  for (const d of Object.values(dirs)) await mkdir(d, { recursive: true, mode: 0o700 });
  // The built-in update feed is an https address off this machine: a proxy on a closed loopback
  // port keeps the program from resolving or reaching it; plain http to the stand-ins goes direct.
  const offline = { https_proxy: 'http://127.0.0.1:9', no_proxy: '127.0.0.1,localhost' };
  const child = spawn(bin, args, { cwd: cwd ?? home, env: { ...desktop.env, ...offline, ...dirs, ...env },
    stdio: ['ignore', 'pipe', 'pipe'] });
  const proc = track(child, 'kavri');
  return {
    ...proc,
    home,
    dirs,
    async stop({ keepHome = false } = {}) {
      const running = child.exitCode === null && child.signalCode === null;
      const leftovers = running ? await descendantsOf(child.pid) : [];
      const result = await proc.stop();
      await stopLeftovers(leftovers);
      if (!keepHome) await rm(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      return result;
    },
  };
}

// The top-level windows of a process: { id, role, title, mapped, x, y, width, height }.
export async function windowsOf(desktop, pid) {
  const ids = (await x(desktop, 'xdotool', 'search', '--pid', String(pid)).catch(() => ''))
    .split('\n').map((s) => s.trim()).filter(Boolean);
  const out = [];
  for (const id of ids) {
    const info = await x(desktop, 'xwininfo', '-id', id).catch(() => null);
    if (!info) continue;
    const role = (await x(desktop, 'xprop', '-id', id, 'WM_WINDOW_ROLE').catch(() => ''))
      .match(/= "(.*)"/)?.[1] ?? null;
    const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
    out.push({
      id: Number(id), role,
      title: info.match(/xwininfo: Window id: \S+ "(.*)"/)?.[1] ?? '',
      mapped: /Map State: IsViewable/.test(info),
      x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'),
      width: num('Width'), height: num('Height'),
    });
  }
  return out;
}

export function waitForWindows(desktop, pid, ready, options = {}) {
  return until(async () => {
    const windows = await windowsOf(desktop, pid);
    return ready(windows) ? windows : null;
  }, { what: 'the windows', ...options });
}

export async function screenshot(desktop, name) {
  await mkdir(screensDir, { recursive: true });
  const file = path.join(screensDir, `${name}.png`);
  await x(desktop, 'import', '-window', 'root', file);
  return file;
}

export async function readImage(file) {
  const size = (await run('identify', ['-format', '%w %h', file])).toString().trim().split(' ').map(Number);
  const [width, height] = size;
  const data = await run('convert', [file, '-depth', '8', 'rgb:-']);
  return {
    width, height,
    pixel(px, py) {
      const i = (py * width + px) * 3;
      return [data[i], data[i + 1], data[i + 2]];
    },
  };
}

// The root's children as the server stacks them, the topmost first.
export async function rootStacking(desktop) {
  const out = await x(desktop, 'xwininfo', '-root', '-children');
  return [...out.matchAll(/^\s+(0x[0-9a-f]+)\s/gm)].map((m) => Number(m[1]));
}

// The root's child that holds a window: its window manager's frame, or the window itself.
export async function topLevelOf(desktop, id) {
  let current = id;
  for (let depth = 0; depth < 16; ++depth) {
    const out = await x(desktop, 'xwininfo', '-id', String(current), '-children');
    const root = Number(out.match(/Root window id: (0x[0-9a-f]+)/)?.[1]);
    const parent = Number(out.match(/Parent window id: (0x[0-9a-f]+)/)?.[1]);
    if (!parent || parent === root) return current;
    current = parent;
  }
  return current;
}

// Whether the first window (or its frame) is stacked above the second.
export async function stackedAbove(desktop, upperId, lowerId) {
  const [upper, lower] = [await topLevelOf(desktop, upperId), await topLevelOf(desktop, lowerId)];
  const order = await rootStacking(desktop);
  const [u, l] = [order.indexOf(upper), order.indexOf(lower)];
  return u >= 0 && l >= 0 && u < l;
}
