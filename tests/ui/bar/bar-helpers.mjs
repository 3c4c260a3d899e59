// Shared pieces of the bar's page tests.
import { value } from '../harness/index.mjs';

// The native side's resize: the window takes the size the page asks for.
export const nativeResize = (args, _call, page) => {
  page.pw.setViewportSize({ width: args.width, height: args.height }).catch(() => {});
  return value(null);
};

export async function openBar(h, shell = {}, options = {}) {
  const p = await h.open('spotlight.html', {
    width: 704, height: 167, transparent: true,
    shell: { resize_spotlight: nativeResize, ...shell }, ...options,
  });
  await p.shell.waitForCall('resize_spotlight');
  await p.shell.waitForListener('focus-input');
  await p.shell.waitForListener('start-course');
  return p;
}

export function answer(extra = {}) {
  return {
    ok: true, say: 'Click Save in the toolbar to keep your work.', detail: 'found it', label: 'Save',
    actions: [], action: null, verify: '', step: null, total: null, complete: false, context_id: 41,
    cue: null, exploration: null, lesson_step: null, next_step: false, ...extra,
  };
}

export async function askText(p, text) {
  await p.pw.fill('#q', text);
  await p.pw.press('#q', 'Enter');
}

export const newestTurn = (p) => p.pw.$eval('#log .turn', (t) => t.innerText);
export const newestReply = (p) => p.pw.$eval('#log .turn .reply', (t) => t.textContent);
export const detailText = (p) => p.pw.$eval('#detail', (d) => d.textContent);
export const dotLook = (p) => p.pw.$eval('#dot', (d) => d.className.replace('dot', '').trim() || 'neutral');
export const tick = (p) => p.pw.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
export const buttons = (p, sel = '#log .turn:first-child') => p.pw.$$eval(`${sel} button.act`, (bs) => bs.map((b) => ({
  text: b.textContent, disabled: b.disabled, expired: b.dataset.expired === 'true', visible: b.checkVisibility(),
})));
export const clickButton = (p, text) => p.pw.locator('#log .turn:first-child button.act', { hasText: text }).first().click();

// Waits until the newest turn is the one asked with `question` and its answer is rendered.
export const waitTurn = (p, question) => p.pw.waitForFunction((q) => {
  const t = document.querySelector('#log .turn');
  return t && t.querySelector('.asked')?.lastChild?.textContent === q && !t.querySelector('.reply.muted');
}, question, { timeout: 15000 });
