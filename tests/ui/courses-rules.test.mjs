// The Courses view's pure rules, as tables, under node's own test runner (no browser).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';

register('./fixtures/courses-node/hooks.mjs', import.meta.url);
const C = await import('../../ui/courses.js');

const card = (id, extra = {}) => ({ id, title: `T${id}`, ...extra });
const part = (id, sid, n, extra = {}) => card(id, { series: { id: sid, title: `Series ${sid}`, part: n }, ...extra });
const ids = (list) => list.map((c) => c.id);

test('groupJourneys: journeys in first-card order, parts by number (stable), singles in order', () => {
  const cases = [
    { name: 'empty', cards: [], journeys: [], singles: [] },
    { name: 'singles only', cards: [card('a'), card('b')], journeys: [], singles: ['a', 'b'] },
    {
      name: 'two series interleaved, parts out of order',
      cards: [part('x2', 'X', 2), card('s1'), part('y1', 'Y', 1), part('x1', 'X', 1), part('x3', 'X', 3)],
      journeys: [['X', ['x1', 'x2', 'x3']], ['Y', ['y1']]],
      singles: ['s1'],
    },
    {
      name: 'equal parts keep their order',
      cards: [part('p', 'S', 2), part('q', 'S', 1), part('r', 'S', 2)],
      journeys: [['S', ['q', 'p', 'r']]],
      singles: [],
    },
    {
      name: 'a series without an id is no series',
      cards: [card('n', { series: { id: '', title: 'x', part: 1 } }), card('m', { series: null })],
      journeys: [],
      singles: ['n', 'm'],
    },
  ];
  for (const c of cases) {
    const got = C.groupJourneys(c.cards);
    assert.deepEqual(got.journeys.map((j) => [j.id, ids(j.parts)]), c.journeys, c.name);
    assert.deepEqual(ids(got.singles), c.singles, c.name);
  }
  const { journeys } = C.groupJourneys([part('b', 'S', 2, { series: { id: 'S', title: 'First title', part: 2 } }), part('a', 'S', 1)]);
  assert.equal(journeys[0].title, 'First title', 'the journey is the series record of its first card');
});

test('topicOf: the first topic sharing a whole tag, in lower case', () => {
  const cases = [
    [['mixing', 'saturation'], 'distortion'],
    [['Mixing'], 'mixing'],
    [['mid side'], 'mixing'],
    [['mid'], null],
    [['LUFS', 'kick'], 'loudness'],
    [['sound design'], 'design'],
    [['drums'], 'groove'],
    [['cooking'], null],
    [[], null],
    [undefined, null],
  ];
  for (const [tags, topic] of cases) {
    assert.equal(C.topicOf({ tags })?.id ?? null, topic, JSON.stringify(tags));
  }
});

test('scenes: series first then courses, by title, i mod 20; a key not handed out hashes', () => {
  const cards = [
    card('c1', { title: 'Beta' }),
    part('p1', 'S2', 1, { series: { id: 'S2', title: 'Zeta', part: 1 } }),
    card('c2', { title: 'Alpha' }),
    part('p2', 'S1', 1, { series: { id: 'S1', title: 'Mu', part: 1 } }),
    part('p3', 'S2', 2, { series: { id: 'S2', title: 'Eta', part: 2 } }), // later card's title counts
  ];
  const palette = C.assignScenes(cards);
  assert.deepEqual([...palette], [['s:S2', 'ember'], ['s:S1', 'lagoon'], ['c:c2', 'crimson'], ['c:c1', 'violet']]);
  const cases = [
    [cards[1], 'ember'], [cards[4], 'ember'], [cards[3], 'lagoon'], [cards[2], 'crimson'], [cards[0], 'violet'],
  ];
  for (const [c, scene] of cases) assert.equal(C.sceneFor(c, palette), scene, c.id);

  // n = n*31 + code, mod 2^32: "c:a" = ((99*31 + 58)*31 + 97) = 97034 -> 97034 mod 20 = 14 (garden).
  assert.equal(C.sceneHash('c:a'), 97034);
  assert.equal(C.sceneFor(card('a'), new Map()), 'garden');
  assert.equal(C.sceneFor(part('z', 'draft-series', 1), palette), C.SCENES[C.sceneHash('s:draft-series') % 20]);
  const long = 's:a-series-with-a-long-id-0123456789';
  let big32 = 0n;
  for (const ch of long) big32 = (big32 * 31n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
  assert.equal(C.sceneHash(long), Number(big32), 'the hash wraps at 2^32 like exact arithmetic');
  assert.equal(C.sceneName('nope'), 'deep');
  assert.equal(C.sceneName('ice'), 'ice');

  const many = Array.from({ length: 22 }, (_, i) => card(`k${i}`, { title: `Course ${String(i).padStart(2, '0')}` }));
  const big = C.assignScenes(many);
  assert.equal(big.get('c:k20'), 'ember', 'the 21st key wraps round to the first scene');
  assert.equal(big.get('c:k19'), 'deep');
});

test('lightAt and the cover shift', () => {
  const cases = [
    [0, 1, 50], [0, 0, 50], [0, 2, 72], [1, 2, 28], [0, 5, 72], [2, 5, 50], [4, 5, 28], [1, 3, 50],
  ];
  for (const [i, n, x] of cases) assert.equal(C.lightAt(i, n), x, `${i} of ${n}`);
  const shifts = [[72, false, -22], [72, true, -8.8], [50, false, 0], [28, false, 22], [61, false, -11]];
  for (const [x, wide, dx] of shifts) assert.ok(Math.abs(C.coverShift(x, wide) - dx) < 1e-9, `${x} ${wide}`);
});

test('the meta line leaves out missing parts', () => {
  const cases = [
    [{ app: 'Mixer', level: 'beginner', step_count: 3, minutes: 12 }, 'Mixer · Beginner · 3 steps · 12 min'],
    [{ app: 'Mixer', level: 'advanced', step_count: 1 }, 'Mixer · Advanced · 1 step'],
    [{ level: 'intermediate', minutes: 5 }, 'Intermediate · 5 min'],
    [{ step_count: 0 }, '0 steps'],
    [{ app: '', level: null }, ''],
  ];
  for (const [c, line] of cases) assert.equal(C.metaLine(c), line, JSON.stringify(c));
});

test('the count line, the empty texts and the start label', () => {
  const counts = [
    [100, true, '', '100+ published'],
    [12, false, '', '12 published'],
    [0, false, '   ', '0 published'],
    [1, false, 'eq', '1 course found'],
    [3, false, ' low end ', '3 courses found'],
    [0, false, 'zzz', '0 courses found'],
  ];
  for (const [n, more, q, line] of counts) assert.equal(C.countLine(n, more, q), line, `${n} ${more} ${q}`);

  assert.deepEqual(C.emptyText('zzz'), ['Nothing matches', 'Try fewer words, or clear the search with Esc.']);
  assert.deepEqual(C.emptyText(''), ['No courses yet', 'Courses published for everyone appear here. Make one in the Studio.']);

  const starts = [
    [0, 10, 'Start course'], [3, 10, 'Resume · 3 of 10 done'], [9, 10, 'Resume · 9 of 10 done'],
    [10, 10, 'Start again'], [12, 10, 'Start again'], [0, 0, 'Start course'], [2, undefined, 'Start course'],
  ];
  for (const [done, total, label] of starts) assert.equal(C.startLabel(done, total), label, `${done} of ${total}`);
});

test('requests: form-encoded query in the order show, limit, offset, q; ids percent-encoded', () => {
  const cases = [
    [{ show: 'published', offset: 0 }, '/library?show=published&limit=100&offset=0'],
    [{ show: 'published', offset: 100, q: 'low end & mid' }, '/library?show=published&limit=100&offset=100&q=low+end+%26+mid'],
    [{ show: 'mine', offset: 200 }, '/library?show=mine&limit=100&offset=200'],
    [{ show: 'mine' }, '/library?show=mine&limit=100'],
  ];
  for (const [args, path] of cases) assert.equal(C.libraryPath(args), path);
  assert.equal(C.coursePath('a/b c'), '/courses/a%2Fb%20c');
  assert.equal(C.coursePath('x?y', 'publish'), '/courses/x%3Fy/publish');
});

test('pills: All, the applications by character code, then topics; empty ones left out', () => {
  const cards = [
    card('1', { app: 'mixer', tags: ['kick'] }),
    card('2', { app: 'Beta', tags: ['saturation'] }),
    card('3', { app: 'Beta', tags: ['mixing'] }),
    card('4', { app: '' }),
  ];
  assert.deepEqual(C.pillOptions(cards).map((o) => [o.id, o.label, o.count]), [
    ['all', 'All', 4], ['app:Beta', 'Beta', 2], ['app:mixer', 'mixer', 1],
    ['distortion', 'Distortion', 1], ['mixing', 'Mixing', 1], ['groove', 'Drums and groove', 1],
  ]);
  assert.deepEqual(ids(C.filterCards(cards, 'app:Beta')), ['2', '3']);
  assert.deepEqual(ids(C.filterCards(cards, 'mixing')), ['3']);
  assert.deepEqual(C.pillOptions([]).map((o) => o.id), ['all']);
});

test('shelf sections: a journey with one shown part joins the singles, after them', () => {
  const shown = [part('a1', 'A', 1), card('s'), part('b2', 'B', 2), part('a2', 'A', 2)];
  const { journeys, singles } = C.shelfSections(shown);
  assert.deepEqual(journeys.map((j) => [j.id, ids(j.parts)]), [['A', ['a1', 'a2']]]);
  assert.deepEqual(ids(singles), ['s', 'b2']);
});

test('the signature changes with ids, updated_at, published, pick and search', () => {
  const base = [card('a', { updated_at: 't1', published: true })];
  const sig = C.signature(base, 'all', '');
  const cases = [
    [[card('a', { updated_at: 't1', published: true })], 'all', '', true],
    [[card('a', { updated_at: 't2', published: true })], 'all', '', false],
    [[card('a', { updated_at: 't1', published: false })], 'all', '', false],
    [[card('b', { updated_at: 't1', published: true })], 'all', '', false],
    [base, 'mixing', '', false],
    [base, 'all', 'x', false],
  ];
  for (const [cards, pick, q, same] of cases) assert.equal(C.signature(cards, pick, q) === sig, same, JSON.stringify([cards, pick, q]));
});

test('the cache: unreadable starts empty, newest last, at most 80, older half dropped', () => {
  const reads = [
    [null, { cards: [], docs: {} }],
    ['not json', { cards: [], docs: {} }],
    ['[1,2]', { cards: [], docs: {} }],
    ['"text"', { cards: [], docs: {} }],
    ['{"cards":{"x":1},"docs":[]}', { cards: [], docs: {} }],
    ['{"cards":[{"id":"a"}],"docs":{"a":{"course":{}}}}', { cards: [{ id: 'a' }], docs: { a: { course: {} } } }],
  ];
  for (const [text, cache] of reads) assert.deepEqual(C.readCache(text), cache, String(text));

  let docs = {};
  for (let i = 0; i < 85; i++) docs = C.keepDoc(docs, `d${i}`, { n: i });
  assert.equal(Object.keys(docs).length, 80);
  assert.equal(Object.keys(docs)[0], 'd5');
  docs = C.keepDoc(docs, 'd5', { n: 'again' });
  assert.deepEqual(Object.keys(docs).slice(-2), ['d84', 'd5'], 'a kept page moves to the end');

  const halves = [
    [['a', 'b', 'c', 'd'], ['c', 'd']],
    [['a', 'b', 'c', 'd', 'e'], ['d', 'e']],
    [['a'], []],
    [[], []],
  ];
  for (const [keys, left] of halves) {
    const d = Object.fromEntries(keys.map((k) => [k, {}]));
    assert.deepEqual(Object.keys(C.dropOlderHalf(d)), left, keys.join(''));
  }
});
