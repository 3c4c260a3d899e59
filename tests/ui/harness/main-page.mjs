// Opening main.html for a test: a chosen platform, the backend pinned to a stand-in (env.js cannot
// overwrite it), and a stand-in of the Kavri service's page endpoints.
import { value } from './index.mjs';

const PLATFORMS = {
  windows: { platform: 'Win32', ua: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36' },
  linux: { platform: 'Linux x86_64', ua: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36' },
  mac: { platform: 'MacIntel', ua: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36' },
};

function initScript(os, backend) {
  const p = PLATFORMS[os];
  return `(() => {
    const nav = Object.getPrototypeOf(navigator);
    Object.defineProperty(nav, 'platform', { get: () => ${JSON.stringify(p.platform)}, configurable: true });
    Object.defineProperty(nav, 'userAgent', { get: () => ${JSON.stringify(p.ua)}, configurable: true });
    Object.defineProperty(nav, 'userAgentData', { get: () => undefined, configurable: true });
    ${backend === undefined ? '' : `Object.defineProperty(window, '__KAVRI_BACKEND__', { value: ${JSON.stringify(backend)}, writable: false, configurable: false });`}
  })();`;
}

export const ACCOUNT = { id: 'u-1', email: 'ada@example.com' };

// Routes of the Kavri service that the main page calls, each replaceable by the test.
export function serviceRoutes(over = {}) {
  return {
    'GET /me': { json: { can_create: false, allowance: { unlimited: false, used: 3, limit: 20, remaining: 17 } } },
    'GET /library': { json: { courses: [], has_more: false } },
    ...over,
  };
}

// Commands the main page invokes at start, answered as a signed-out app would.
export function baseShell(over = {}) {
  return {
    auth_state: value(null),
    access_token: value('token-1'),
    service_health: value(null),
    permissions_state: value({ screen: 'granted', accessibility: 'granted', microphone: 'granted' }),
    ...over,
  };
}

// opts: os ('linux'), backend (pinned before env.js runs; undefined leaves env.js alone), shell
// (answers on top of baseShell; false = no page API), and any other h.open option.
// Resolves once the page's start has run (it listens for auth-changed last of all).
export async function openMain(h, opts = {}) {
  const p = await openPage(h, 'main.html', opts);
  if (opts.shell !== false) await p.shell.waitForListener('auth-changed', { timeout: 90000 });
  return p;
}

export async function openPage(h, page, { os = 'linux', backend, shell = {}, ...rest } = {}) {
  return h.open(page, {
    width: 940, height: 640, ...rest,
    shell: shell === false ? false : baseShell(shell),
    init: initScript(os, backend),
  });
}

// A folder of small pages for client tests (mount it as /fixtures/).
export const FIXTURES = new URL('../fixtures/main/', import.meta.url).pathname;
