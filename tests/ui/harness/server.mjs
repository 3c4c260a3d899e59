// Loopback HTTP servers for page tests: a static server for ui/ and scripted stand-in services.
import http from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';

export const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.gif': 'image/gif',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.mp4': 'video/mp4',
  '.webm': 'video/webm',
  '.txt': 'text/plain; charset=utf-8',
};

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
}

function closeServer(server) {
  return new Promise((resolve) => {
    server.closeAllConnections?.();
    server.close(() => resolve());
  });
}

// mounts: { '/': dir, '/fixtures/': otherDir }; the longest matching prefix wins.
// A path that leaves its folder, or names no file, is a 404.
export async function startStaticServer(mounts) {
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);
  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      let rel = decodeURIComponent(url.pathname);
      const prefix = prefixes.find((p) => rel.startsWith(p));
      if (!prefix || (req.method !== 'GET' && req.method !== 'HEAD')) throw new Error('no route');
      const root = path.resolve(mounts[prefix]);
      rel = rel.slice(prefix.length) || 'index.html';
      const file = path.resolve(root, rel);
      if (file !== root && !file.startsWith(root + path.sep)) throw new Error('outside');
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': CONTENT_TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream',
        'content-length': body.length,
        'cache-control': 'no-store',
      });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' });
      res.end('not found');
    }
  });
  const origin = await listen(server);
  return { origin, close: () => closeServer(server) };
}

// A key ending in "*" ('POST /upload/*') answers every path that begins with the part before the "*"
// (the longest such key wins) when no key names the path exactly.
function prefixRoute(table, method, pathname) {
  let best;
  for (const [key, route] of table) {
    if (!key.endsWith('*') || !key.startsWith(`${method} `)) continue;
    const prefix = key.slice(method.length + 1, -1);
    if (pathname.startsWith(prefix) && (!best || prefix.length > best.prefix.length)) best = { prefix, route };
  }
  return best?.route;
}

// A scripted stand-in service. routes: { 'GET /path': handler }, where the key's path is matched
// without the query and handler is an answer or (req) => answer (may be async). An answer is
// { status = 200, json, text, headers, delayMs }. req is { method, path, query, headers, body, json }.
// Every request (preflights too) is recorded in `requests`. CORS is answered for every origin.
export async function startStandin(routes = {}) {
  const table = new Map(Object.entries(routes));
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const url = new URL(req.url, 'http://127.0.0.1');
    const body = Buffer.concat(chunks).toString('utf8');
    let json;
    try { json = body ? JSON.parse(body) : undefined; } catch { json = undefined; }
    const entry = { method: req.method, path: url.pathname, query: url.search, headers: req.headers, body, json };
    requests.push(entry);
    const cors = {
      'access-control-allow-origin': req.headers.origin ?? '*',
      'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
      'access-control-allow-headers': req.headers['access-control-request-headers'] ?? 'authorization, content-type',
      'access-control-max-age': '600',
      vary: 'origin',
    };
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    const route = table.get(`${req.method} ${url.pathname}`) ?? prefixRoute(table, req.method, url.pathname);
    let answer = route === undefined ? { status: 404, json: { detail: `No stand-in for ${req.method} ${url.pathname}.` } }
      : typeof route === 'function' ? await route(entry) : route;
    answer ??= { status: 204 };
    if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
    const status = answer.status ?? 200;
    const headers = { ...cors, ...(answer.headers ?? {}) };
    let out = '';
    if (answer.json !== undefined) { out = JSON.stringify(answer.json); headers['content-type'] ??= 'application/json'; }
    else if (answer.text !== undefined) { out = String(answer.text); headers['content-type'] ??= 'text/plain; charset=utf-8'; }
    res.writeHead(status, headers);
    res.end(status === 204 ? undefined : out);
  });
  const url = await listen(server);
  return {
    url,
    requests,
    route(key, handler) { table.set(key, handler); },
    close: () => closeServer(server),
  };
}
