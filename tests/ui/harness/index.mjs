// Page-test harness: ui/ on a loopback static server, Debian's chromium through playwright-core,
// and a scripted stand-in of the shell's page API in every page. See README.md beside this file.
import { chromium } from 'playwright-core';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdirSync } from 'node:fs';
import { startStaticServer, startStandin } from './server.mjs';
import { decodePng, Pixels, near, clear } from './png.mjs';
import { installStandin } from './shell-standin.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '../../../ui');
export const CHROMIUM = process.env.KAVRI_CHROMIUM || '/usr/bin/chromium';
// Off the network: nothing of chromium's own may reach out.
export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
export { decodePng, Pixels, near, clear, startStandin };

// Answer specs for scripted commands.
export const value = (v) => ({ value: v });
export const fail = (error) => ({ error });
export const hold = () => ({ hold: true });
export const later = (ms, spec) => ({ ...spec, delay: ms });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

// Waits until test() is truthy, polling; bounded by timeout. Resolves test()'s value.
async function until(test, timeout, what) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(10);
  }
}

// The test's side of the stand-in page API of one page.
class Shell {
  constructor(page, script, unscripted) {
    this.page = page;
    this.log = [];
    this.standing = new Map(Object.entries(script ?? {}));
    this.onceQueues = new Map();
    this.heldQueues = new Map();
    this.unscripted = unscripted;
    this.seq = 0;
  }

  // Standing answer of cmd for every later call (replaces the earlier one).
  answer(cmd, spec) { this.standing.set(cmd, spec); return this; }

  // One-shot answers, used in order before the standing answer.
  answerOnce(cmd, ...specs) {
    if (!this.onceQueues.has(cmd)) this.onceQueues.set(cmd, []);
    this.onceQueues.get(cmd).push(...specs);
    return this;
  }

  // Every call so far (of one command when cmd is given): { seq, cmd, args, at, answered }.
  calls(cmd) { return cmd === undefined ? [...this.log] : this.log.filter((c) => c.cmd === cmd); }
  names() { return this.log.map((c) => c.cmd); }

  // The count-th call of cmd (1-based), waiting for it up to timeout ms.
  waitForCall(cmd, { count = 1, timeout = 45000 } = {}) {
    return until(() => this.calls(cmd)[count - 1], timeout, `call ${count} of ${cmd}`);
  }

  // The oldest call of cmd whose answer is held and not yet taken: { call, args, resolve(v), reject(err) }.
  held(cmd, { timeout = 45000 } = {}) {
    return until(() => this.heldQueues.get(cmd)?.shift(), timeout, `a held call of ${cmd}`);
  }

  // Calls every handler the page registered for event with { event, payload }; answers how many.
  emit(event, payload = null) {
    return this.page.pw.evaluate(([e, p]) => window.__kavriStandin.emit(e, p), [event, payload]);
  }

  listeners(event) { return this.page.pw.evaluate((e) => window.__kavriStandin.count(e), event); }

  async waitForListener(event, { timeout = 45000 } = {}) {
    await this.page.pw.waitForFunction((e) => window.__kavriStandin?.count(e) > 0, event, { timeout });
  }

  async _invoke(cmd, args) {
    const call = { seq: ++this.seq, cmd, args, at: Date.now(), answered: false };
    this.log.push(call);
    const queue = this.onceQueues.get(cmd);
    let spec = queue?.length ? queue.shift() : this.standing.has(cmd) ? this.standing.get(cmd) : this.unscripted;
    try {
      if (typeof spec === 'function') spec = await spec(args, call, this.page);
      spec ??= {};
      if (spec.delay) await sleep(spec.delay);
      let out;
      if (spec.hold) {
        const d = deferred();
        const handle = {
          call, args,
          resolve: (v = null) => d.resolve({ ok: true, value: v }),
          reject: (error) => d.resolve({ ok: false, error }),
        };
        if (!this.heldQueues.has(cmd)) this.heldQueues.set(cmd, []);
        this.heldQueues.get(cmd).push(handle);
        out = await d.promise;
      } else if ('error' in spec) out = { ok: false, error: spec.error };
      else out = { ok: true, value: spec.value === undefined ? null : spec.value };
      call.answered = out;
      return out;
    } catch (e) {
      return { ok: false, error: `stand-in failed: ${e?.message ?? e}` };
    }
  }
}

class KavriPage {
  constructor(harness, context, pw, options) {
    this.harness = harness;
    this.context = context;
    this.pw = pw;
    this.options = options;
    this.errors = [];
    this.console = [];
    pw.on('pageerror', (e) => this.errors.push(String(e?.message ?? e)));
    pw.on('console', (m) => this.console.push({ type: m.type(), text: m.text() }));
  }

  async screenshot({ file, clip, transparent = this.options.transparent } = {}) {
    const buf = await this.pw.screenshot({ clip, omitBackground: !!transparent, animations: 'disabled', caret: 'hide' });
    if (file) {
      const out = path.isAbsolute(file) ? file : path.join(this.harness.shotDir, file);
      mkdirSync(path.dirname(out), { recursive: true });
      const { writeFileSync } = await import('node:fs');
      writeFileSync(out, buf);
    }
    return buf;
  }

  // The page's pixels (device pixels; CSS pixel x × devicePixelRatio).
  async pixels(opts) { return decodePng(await this.screenshot(opts)); }

  close() { return this.harness._closeContext(this.context); }
}

class Harness {
  constructor(browser, server, shotDir) {
    this.browser = browser;
    this.server = server;
    this.origin = server.origin;
    this.shotDir = shotDir;
    this.contexts = new Set();
    this.standins = new Set();
  }

  url(page) { return new URL(page.replace(/^\/+/, ''), this.origin + '/').href; }

  // Opens a page of ui/ (or of a mount) in a fresh browser context. Options:
  //   dpr (1), width (800), height (600), shell (script of answers; false = no page API at all),
  //   unscripted (answer of commands without a script; default null value), kept ({event: payload}
//   handed to a listener of that event with its listen answer, as the shell does), backend (sets
  //   window.__KAVRI_BACKEND__), version ("0.0.0-test"), transparent (screenshots keep alpha),
  //   screen ({width, height} of window.screen, 1920×1080), storage ({key: text} put in local storage before the page runs), init (extra init script
  //   function), missing (paths under ui/ answered 404, as if absent), files ({path: file on disk} served in
  //   place of ui/, e.g. the env.js that the build writes), reducedMotion ('reduce' | 'no-preference'), waitUntil ('load').
  async open(page, options = {}) {
    const o = { dpr: 1, width: 800, height: 600, shell: {}, unscripted: { value: null },
      version: '0.0.0-test', waitUntil: 'load', ...options };
    const context = await this.browser.newContext({
      viewport: { width: o.width, height: o.height },
      deviceScaleFactor: o.dpr,
      screen: o.screen ?? { width: 1920, height: 1080 },
      reducedMotion: o.reducedMotion ?? 'no-preference',
      serviceWorkers: 'block',
    });
    this.contexts.add(context);
    try {
      const pw = await context.newPage();
      const kp = new KavriPage(this, context, pw, o);
      kp.shell = new Shell(kp, o.shell === false ? {} : o.shell, o.unscripted);
      if (o.shell !== false) {
        await context.exposeBinding('__kavriStandinInvoke', (_src, cmd, args) => kp.shell._invoke(cmd, args));
      }
      await context.addInitScript(installStandin, {
        shell: o.shell !== false, backend: o.backend, version: o.version, kept: o.kept,
        assetBase: `${this.origin}/__asset__/`,
      });
      if (o.storage) {
        await context.addInitScript((s) => {
          if (sessionStorage.getItem('__kavri_seeded')) return;
          sessionStorage.setItem('__kavri_seeded', '1');
          for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
        }, o.storage);
      }
      if (o.init) await context.addInitScript(o.init);
      for (const name of o.missing ?? []) {
        await context.route(this.url(name), (route) => route.fulfill({ status: 404, body: 'not found' }));
      }
      for (const [name, file] of Object.entries(o.files ?? {})) {
        await context.route(this.url(name), (route) => route.fulfill({ path: file }));
      }
      await pw.goto(this.url(page), { waitUntil: o.waitUntil, timeout: 90000 });
      return kp;
    } catch (e) {
      await this._closeContext(context);
      throw e;
    }
  }

  // A stand-in HTTP service on 127.0.0.1 (see server.mjs); closed by stop() at the latest.
  async standin(routes) {
    const s = await startStandin(routes);
    this.standins.add(s);
    return s;
  }

  async _closeContext(context) {
    if (!this.contexts.delete(context)) return;
    await context.close().catch(() => {});
  }

  async stop() {
    for (const c of [...this.contexts]) await this._closeContext(c);
    for (const s of this.standins) await s.close().catch(() => {});
    this.standins.clear();
    await this.browser.close().catch(() => {});
    await this.server.close().catch(() => {});
  }
}

// Starts the static server and chromium. mounts adds folders beside ui/ ({ '/fixtures/': dir }).
// shotDir is where screenshot({ file }) writes relative names (KAVRI_SHOTS or /tmp/kavri-shots).
export async function startHarness({ mounts = {}, shotDir = process.env.KAVRI_SHOTS || '/tmp/kavri-shots' } = {}) {
  const server = await startStaticServer({ '/': UI_DIR, ...mounts });
  let browser;
  try {
    // playwright gives every launch a fresh user-data-dir of its own and removes it on close.
    browser = await chromium.launch({
      executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS, timeout: 90000,
      handleSIGINT: true, handleSIGTERM: true, handleSIGHUP: true,
    });
  } catch (e) {
    await server.close();
    throw e;
  }
  return new Harness(browser, server, shotDir);
}
