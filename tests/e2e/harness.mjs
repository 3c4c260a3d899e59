// End-to-end harness: the real kavri binary on a private X desktop.
//
//   const desktop = await startDesktop();          // Xvfb (free display, -displayfd), a bus, openbox, xcompmgr
//   const kavri = await launchKavri(desktop);      // $KAVRI_BIN with HOME and XDG_* in a fresh temp dir
//   const wins = await waitForWindows(desktop, kavri.pid, (ws) => ws.some((w) => w.role === 'main' && w.mapped));
//   const shot = await screenshot(desktop, 'name');  // ImageMagick import of the root window -> PNG path
//   const img = await readImage(shot);              // { width, height, pixel(x, y) -> [r, g, b] }
//   await kavri.stop(); await desktop.stop();       // every process is stopped while surely its own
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

// A started child, stopped through its handle: node signals a child only until it has reaped it,
// and until then the pid cannot name another process. SIGTERM, then SIGKILL after a grace period.
export function track(child, name) {
  let endedAt = null;
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    endedAt = Date.now();
    resolve({ code, signal });
  }));
  let output = '';
  const arrivals = [];  // [length of the output, when that much had come]
  for (const stream of [child.stdout, child.stderr]) {
    stream?.on('data', (d) => { output += d; arrivals.push([output.length, Date.now()]); });
  }
  return {
    name,
    pid: child.pid,
    exited,
    output: () => output,
    // When the output first held `text` and when the child ended (ms), as the events came,
    // not when a look noticed them.
    seenAt: (text) => {
      const at = output.indexOf(text);
      return at < 0 ? null : arrivals.find(([length]) => length >= at + text.length)[1];
    },
    endedAt: () => endedAt,
    running: () => child.exitCode === null && child.signalCode === null,
    async stop() {
      if (!child.kill('SIGTERM')) return exited;
      const done = await Promise.race([exited, sleep(10000).then(() => null)]);
      if (done) return done;
      child.kill('SIGKILL');
      return exited;
    },
  };
}

// A process as /proc/<pid>/stat shows it: { pid, ppid, state, name, start }, or null. `start` is
// its start time (clock ticks after boot): a pid and its start name one process, while a pid
// alone can name another one once the first has ended.
function parseStat(pid, stat) {
  const close = stat.lastIndexOf(')');
  if (close < 0) return null;
  const fields = stat.slice(close + 2).split(' ');
  return { pid, ppid: Number(fields[1]), state: fields[0], start: fields[19],
    name: stat.slice(stat.indexOf('(') + 1, close) };
}

function readStat(pid) {
  try { return parseStat(pid, readFileSync(`/proc/${pid}/stat`, 'utf8')); } catch { return null; }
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

// The live children of a process (our own child: its pid is its own until we reap it):
// [{ pid, name, start, ... }].
export async function childrenOf(parent) {
  return (await liveProcesses()).filter((p) => p.ppid === parent);
}

// The processes below one of ours, each with its start time. A process started before the root
// is none of its descendants, whatever its parent's pid now names.
async function descendantsOf(root) {
  const rootStart = readStat(root)?.start;
  if (rootStart === undefined) return [];
  const processes = (await liveProcesses()).filter((p) => Number(p.start) >= Number(rootStart));
  const all = [];
  for (let layer = [root]; layer.length > 0;) {
    const next = processes.filter((p) => layer.includes(p.ppid) && !all.some((q) => q.pid === p.pid));
    all.push(...next);
    layer = next.map((p) => p.pid);
  }
  return all;
}

// Whether a process seen earlier still runs: its pid names the process with its start time, and
// it is not a zombie waiting for a parent that may never reap it.
export function stillRunning(proc) {
  const now = readStat(proc.pid);
  return now !== null && now.start === proc.start && now.state !== 'Z';
}

// Signals a process seen earlier while its pid still names it; true when the signal was sent.
export function signalProcess(proc, signal) {
  if (!stillRunning(proc)) return false;
  try { process.kill(proc.pid, signal); return true; } catch { return false; }
}

// The web engine's processes outlive the program for a moment, writing their caches into its
// home: they are waited for (bounded), then killed, before the home is removed.
async function stopLeftovers(procs) {
  const deadline = Date.now() + 10000;
  while (procs.some(stillRunning) && Date.now() < deadline) await sleep(50);
  for (const proc of procs) signalProcess(proc, 'SIGKILL');
  for (let round = 0; round < 100 && procs.some(stillRunning); ++round) await sleep(50);
}

// A program that prints one line once it is ready (its display number, its address ...): that
// line, or an error once it has ended or `timeoutMs` has passed.
async function firstLine(proc, stream, what, timeoutMs = 60000) {
  let text = '';
  stream.on('data', (d) => { text += d; });
  return until(() => {
    if (text.includes('\n')) return text.slice(0, text.indexOf('\n')).trim();
    if (!proc.running()) throw new Error(`${proc.name} ended: ${proc.output()}`);
    return null;
  }, { timeoutMs, intervalMs: 50, what });
}

// Xvfb, a session bus of its own, openbox and xcompmgr. Without a bus of its own the web engine
// has dbus-launch start one, whose watcher outlives the test: once the display ends it signals
// the bus's pid, and three seconds later kills that pid again, whatever process it names by then.
export async function startDesktop({ width = 1280, height = 800 } = {}) {
  const started = [];
  const stopAll = async () => { while (started.length > 0) await started.pop().stop(); };
  try {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    started.push(track(xvfb, 'Xvfb'));
    const display = `:${await firstLine(started[0], xvfb.stdio[3], 'Xvfb to report its display')}`;
    const busChild = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    started.push(track(busChild, 'dbus-daemon'));
    const bus = await firstLine(started[1], busChild.stdout, 'the session bus');
    const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus, NO_AT_BRIDGE: '1' };
    const desktop = { display, env, width, height, stop: stopAll };
    started.push(track(spawn('openbox', [], { env, stdio: ['ignore', 'pipe', 'pipe'] }), 'openbox'));
    started.push(track(spawn('xcompmgr', [], { env, stdio: ['ignore', 'pipe', 'pipe'] }), 'xcompmgr'));
    // The window manager is up once it owns the screen's WM selection.
    await until(async () => (await x(desktop, 'xprop', '-root', '_NET_SUPPORTING_WM_CHECK').catch(() => ''))
      .includes('window id'), { timeoutMs: 60000, what: 'openbox' });
    await sleep(300);
    return desktop;
  } catch (error) {
    await stopAll();
    throw error;
  }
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
      // The program's processes, read while its pid surely names it: not yet reaped before the
      // look, nor after it.
      const running = () => child.exitCode === null && child.signalCode === null;
      let leftovers = running() ? await descendantsOf(child.pid) : [];
      if (!running()) leftovers = [];
      const result = await proc.stop();
      await stopLeftovers(leftovers);
      if (!keepHome) await rm(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      return result;
    },
  };
}

// The top-level windows of a process: { id, role, title, mapped, shown, x, y, width, height }.
// `shown` is what a person sees: mapped and on the screen. The bar is mapped once out of sight
// (far left and above the screen) while its page paints at start; that is mapped, not shown.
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
    const [wx, wy, width, height] = [num('Absolute upper-left X'), num('Absolute upper-left Y'), num('Width'), num('Height')];
    const mapped = /Map State: IsViewable/.test(info);
    out.push({
      id: Number(id), role,
      title: info.match(/xwininfo: Window id: \S+ "(.*)"/)?.[1] ?? '',
      mapped, shown: mapped && wx + width > 0 && wy + height > 0,
      x: wx, y: wy, width, height,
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
