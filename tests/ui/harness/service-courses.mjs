// A stand-in of the Kavri service's course endpoints, for page tests: GET /library (published or
// the account's own, with limit, offset and q), GET /courses/{id}, POST /courses/{id}/publish and
// /unpublish, DELETE /courses/{id}. It runs on 127.0.0.1 through the harness's stand-in server
// (CORS answered for every origin) and keeps its courses in memory. Tests can put a hook in front
// of every answer (`on`), or hold one request until they let it go (`hold`).

let stamp = 0;
const nextStamp = () => new Date(Date.UTC(2026, 0, 1) + ++stamp * 1000).toISOString();

// A course card with every field the pages read; extra fields override.
export function card(id, extra = {}) {
  return {
    id, title: `Course ${id}`, app: 'Mixer', level: 'beginner', step_count: 4, minutes: 10, tags: [],
    series: null, updated_at: '2026-01-01T00:00:00Z', published: true, mine: false, ...extra,
  };
}

// A course document for a card; extra fields override.
export function doc(c, extra = {}) {
  const steps = Array.from({ length: c.step_count ?? 1 }, (_, i) => ({ id: `s${i + 1}`, title: `Step ${i + 1} of ${c.title}`, do: 'Do it.' }));
  return {
    format: 'kavri.course/1', title: c.title, summary: `What ${c.title} teaches, in one line.`, app: c.app,
    level: c.level, ...(c.series ? { series: c.series } : {}), learn: [], requires: { setup: '', plugins: [] }, steps, ...extra,
  };
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

function matches(c, q) {
  const hay = [c.title, c.app, ...(c.tags ?? [])].join(' ').toLowerCase();
  return q.toLowerCase().split(/\s+/).filter(Boolean).every((w) => hay.includes(w));
}

// harness: the page-test harness (its stand-in servers are closed by harness.stop()).
// courses: cards in the order the service lists them; docs: {id: document} (missing ones are made);
// routes: further stand-in routes ({'GET /me': answer}) for pages that call more than these.
export async function startCoursesService(harness, { courses = [], docs = {}, routes: more = {} } = {}) {
  const db = new Map();
  const docStore = new Map();
  const hooks = [];
  const server = await harness.standin({});

  const notFound = { status: 404, json: { detail: 'That course is not there any more.' } };
  const answer = async (req, fallback) => {
    for (const hook of hooks) {
      const a = await hook(req);
      if (a !== undefined) return a;
    }
    return fallback(req);
  };

  function library(req) {
    const p = new URLSearchParams(req.query);
    const limit = Number(p.get('limit') ?? 100);
    const offset = Number(p.get('offset') ?? 0);
    const q = p.get('q') ?? '';
    const all = [...db.values()].filter((c) => (p.get('show') === 'mine' ? c.mine : c.published) && matches(c, q));
    return { json: { courses: all.slice(offset, offset + limit), has_more: offset + limit < all.length } };
  }

  function flip(id, published) {
    const c = db.get(id);
    if (!c) return notFound;
    if (!c.mine) return { status: 403, json: { detail: 'Only its owner can change this course.' } };
    c.published = published;
    c.updated_at = nextStamp();
    return { json: { course: { ...c } } };
  }

  function routes(id) {
    const path = `/courses/${encodeURIComponent(id)}`;
    server.route(`GET ${path}`, (req) => answer(req, () => (db.has(id)
      ? { json: { course: { ...db.get(id) }, doc: docStore.get(id) ?? doc(db.get(id)) } } : notFound)));
    server.route(`POST ${path}/publish`, (req) => answer(req, () => flip(id, true)));
    server.route(`POST ${path}/unpublish`, (req) => answer(req, () => flip(id, false)));
    server.route(`DELETE ${path}`, (req) => answer(req, () => {
      if (!db.has(id)) return notFound;
      db.delete(id);
      return { status: 204 };
    }));
  }

  function put(c, d) {
    if (!db.has(c.id)) routes(c.id);
    db.set(c.id, { ...c });
    if (d) docStore.set(c.id, d);
    return c;
  }

  server.route('GET /library', (req) => answer(req, library));
  for (const [key, route] of Object.entries(more)) server.route(key, route);
  for (const c of courses) put(c, docs[c.id]);

  return {
    url: server.url,
    put,
    course: (id) => db.get(id),
    remove: (id) => db.delete(id),
    // Every request the page made (preflights left out): { method, path, query, headers, body }.
    requests: () => server.requests.filter((r) => r.method !== 'OPTIONS'),
    // hook(req) answers instead of the service when it gives something other than undefined.
    on(hook) { hooks.push(hook); return () => hooks.splice(hooks.indexOf(hook), 1); },
    // Holds the next request for which test(req) is true, until release(answer) (default: the service's own).
    hold(test) {
      const gate = deferred();
      const seen = deferred();
      let taken = false;
      const off = this.on(async (req) => {
        if (taken || !test(req)) return undefined;
        taken = true;
        seen.resolve(req);
        const a = await gate.promise;
        return a ?? (req.path === '/library' ? library(req) : undefined);
      });
      return { seen: seen.promise, release: (a) => { gate.resolve(a); off(); } };
    },
  };
}
