// The course being edited: reading, editing and writing back a course document, under node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fromDoc, moveStep, moveStepTo, stepEnd, removeStep, insertStep, insertAtTime, updateStep, updateMeta,
  toDoc, problems, schemaHasTimestamps, clock, ACTION_KINDS, LEVELS,
} from '../../ui/record/course-model.js';

const course = (steps, extra = {}) => ({ title: 'Mixing a song', summary: 'Balance the tracks.', app: 'Mixer', level: 'beginner', steps, ...extra });
const step = (id, extra = {}) => ({ id, title: `Title ${id}`, do: `Do ${id}`, ...extra });
const keyOf = (model, id) => model.steps.find((s) => s.id === id).key;
const ids = (model) => model.steps.map((s) => s.id);

test('unknown course and step fields go back unchanged after edits of every kind', () => {
  const doc = course([
    step('s1', { mistakes: [{ what: 'wrong knob', fix: { hint: 'left one' } }], listen_for: 'a click', extra: { deep: [1, 2] } }),
    step('s2', { needs_review: true, at: 4 }),
  ], { format: 'kavri.course/1', series: { id: 'j', title: 'Journey', part: 2 }, learn: ['a'], requires: { setup: 'x', plugins: ['p'] }, custom: { n: 1 } });
  const before = structuredClone(doc);
  let m = fromDoc(doc);
  m = updateStep(m, keyOf(m, 's1'), 'title', 'New title');
  m = moveStep(m, keyOf(m, 's1'), +1);
  m = insertStep(m, null);
  m = updateMeta(m, 'summary', 'Still one line.');
  const out = toDoc(m);
  assert.deepEqual(doc, before, 'the document given is not changed');
  for (const k of ['format', 'series', 'learn', 'requires', 'custom', 'level']) assert.deepEqual(out[k], doc[k], k);
  const s1 = out.steps.find((s) => s.id === 's1');
  assert.deepEqual(s1.mistakes, doc.steps[0].mistakes);
  assert.equal(s1.listen_for, 'a click');
  assert.deepEqual(s1.extra, { deep: [1, 2] });
  assert.equal(s1.title, 'New title');
  assert.deepEqual(ids({ steps: out.steps }), ['s2', 's1', 's3']);
  for (const s of out.steps) { assert.ok(!('key' in s)); assert.ok(!('touched' in s)); }
});

test('an editing name in the document itself does not survive, and every step gets a new key', () => {
  const a = fromDoc(course([step('s1', { key: 'theirs', touched: 'yes' }), step('s2')]));
  const b = fromDoc(course([step('s1')]));
  const keys = [...a.steps, ...b.steps].map((s) => s.key);
  assert.equal(new Set(keys).size, keys.length);
  assert.ok(keys.every((k) => /^k\d+$/.test(k)));
  assert.equal(a.steps[0].touched, false);
  const out = toDoc(a).steps[0];
  assert.ok(!('key' in out) && !('touched' in out));
});

test('fromDoc of nothing, or of a document without steps, has no steps', () => {
  for (const d of [undefined, null, {}, { title: 'x' }, { steps: 'no' }]) assert.deepEqual(fromDoc(d).steps, []);
});

test('toDoc tidies targets, actions, texts and moments the way the service validates', async (t) => {
  const cases = [
    ['click action keeps its kind alone', { action: { kind: 'click', x: 1, keys: '' } }, (s) => assert.deepEqual(s.action, { kind: 'click' })],
    ['keys and text left from an earlier kind stay', { action: { kind: 'click', keys: ' Ctrl+L ', text: ' hi ', direction: 'up' } },
      (s) => assert.deepEqual(s.action, { kind: 'click', keys: 'Ctrl+L', text: 'hi', direction: 'up' })],
    ['an unknown kind is carried back', { action: { kind: 'wave' } }, (s) => assert.deepEqual(s.action, { kind: 'wave' })],
    ['an empty kind drops the action', { action: { kind: '', keys: 'x' } }, (s) => assert.ok(!('action' in s))],
    ['a target label trimmed, empty where and its other fields kept', { target: { label: '  OK  ', where: '', id: 7 } },
      (s) => assert.deepEqual(s.target, { label: 'OK', where: '', id: 7 })],
    ['a target without where gets an empty one', { target: { label: 'OK' } }, (s) => assert.deepEqual(s.target, { label: 'OK', where: '' })],
    ['a target with an empty label is dropped', { target: { label: '  ', where: 'top left' } }, (s) => assert.ok(!('target' in s))],
    ['texts are trimmed and null becomes empty', { title: '  T  ', do: ' D ', why: null, tip: ' t ', listen_for: ' l ', done_when: ' w ' },
      (s) => assert.deepEqual([s.title, s.do, s.why, s.tip, s.listen_for, s.done_when], ['T', 'D', '', 't', 'l', 'w'])],
    ['a moment goes out in tenths', { at: 12.345 }, (s) => assert.equal(s.at, 12.3)],
    ['a moment below zero goes out as 0', { at: -2 }, (s) => assert.equal(s.at, 0)],
    ['a moment that is not a number is removed', { at: '12' }, (s) => assert.ok(!('at' in s))],
  ];
  for (const [name, extra, check] of cases) await t.test(name, () => check(toDoc(fromDoc(course([step('s1', extra)]))).steps[0]));
  const timed = fromDoc(course([step('s1', { at: 3 }), step('s2', { at: 12.345 })]));
  assert.ok(toDoc(timed, { timestamps: false }).steps.every((s) => !('at' in s)));
  const meta = toDoc(fromDoc({ title: ' A course ', summary: null, goal: ' g ', app: ' Mixer ', steps: [] }));
  assert.deepEqual([meta.title, meta.summary, meta.goal, meta.app], ['A course', '', 'g', 'Mixer']);
  assert.ok(!('goal' in toDoc(fromDoc({ title: 'x', steps: [] }))), 'a missing course field stays missing');
});

test('an edited flagged step is cleared on save; an untouched one keeps its flag', () => {
  let m = fromDoc(course([step('s1', { needs_review: true }), step('s2', { needs_review: true }), step('s3')]));
  m = updateStep(m, keyOf(m, 's1'), 'why', 'Because.');
  const out = toDoc(m).steps;
  assert.deepEqual(out.map((s) => s.needs_review), [false, true, undefined]);
});

test('moving steps: by one place, to an index, and the cases that change nothing', () => {
  const m = fromDoc(course([step('s1'), step('s2'), step('s3')]));
  const [k1, , k3] = m.steps.map((s) => s.key);
  assert.deepEqual(ids(moveStep(m, k1, +1)), ['s2', 's1', 's3']);
  assert.deepEqual(ids(moveStep(m, k3, -1)), ['s1', 's3', 's2']);
  assert.equal(moveStep(m, k1, -1), m);
  assert.equal(moveStep(m, k3, +1), m);
  assert.equal(moveStep(m, 'nope', +1), m);
  assert.deepEqual(ids(moveStepTo(m, k1, 2)), ['s2', 's3', 's1']);
  assert.deepEqual(ids(moveStepTo(m, k3, -5)), ['s3', 's1', 's2']);
  assert.deepEqual(ids(moveStepTo(m, k1, 99)), ['s2', 's3', 's1']);
  assert.equal(moveStepTo(m, k1, 0), m);
  assert.equal(moveStepTo(m, 'nope', 1), m);
  assert.equal(m.steps[0].key, k1, 'the model given is unchanged');
  assert.equal(moveStep(m, k1, +1).steps[1].key, k1, 'the key stays with the step');
});

test('stepEnd runs to the next larger moment, else to the video end when later, else nothing', () => {
  const m = fromDoc(course([step('a', { at: 10 }), step('b', { at: 2 }), step('c', { at: 30 }), step('d'), step('e', { at: 10 })]));
  const k = (id) => keyOf(m, id);
  assert.equal(stepEnd(m, k('b')), 10);
  assert.equal(stepEnd(m, k('a'), 100), 30, 'the smallest larger moment, not the next in the list');
  assert.equal(stepEnd(m, k('c'), 45), 45);
  assert.equal(stepEnd(m, k('c'), 30), null);
  assert.equal(stepEnd(m, k('c')), null);
  assert.equal(stepEnd(m, k('d'), 100), null);
  assert.equal(stepEnd(m, 'nope', 100), null);
});

test('removing a step, but never the last one', () => {
  const m = fromDoc(course([step('s1'), step('s2')]));
  const one = removeStep(m, m.steps[0].key);
  assert.deepEqual(ids(one), ['s2']);
  assert.equal(removeStep(one, one.steps[0].key), one);
  assert.equal(removeStep(m, 'nope'), m);
});

test('inserting: unique ids, its place, its moment and newKey', () => {
  const m = fromDoc(course([step('s1'), step('s2'), step('s4')]));
  const end = insertStep(m);
  assert.deepEqual(ids(end), ['s1', 's2', 's4', 's5']);
  const fresh = end.steps[3];
  assert.equal(end.newKey, fresh.key);
  assert.deepEqual({ ...fresh, key: undefined }, { key: undefined, id: 's5', title: '', do: '', needs_review: true, touched: true });
  assert.deepEqual(ids(insertStep(m, m.steps[0].key)), ['s1', 's5', 's2', 's4']);
  assert.deepEqual(ids(insertStep(m, 'unknown')), ['s5', 's1', 's2', 's4']);
  const moments = [[12.345, 12.3], [-3, 0], [NaN, undefined], ['7', undefined]];
  for (const [given, want] of moments) assert.equal(insertStep(m, null, given).steps[3].at, want, `moment ${given}`);
});

test('inserting at a time goes after the last step that starts at or before it', () => {
  const m = fromDoc(course([step('s1', { at: 0 }), step('s2', { at: 12 }), step('s3', { at: 5 })]));
  const at10 = insertAtTime(m, 10);
  assert.deepEqual(ids(at10), ['s1', 's2', 's3', 's4']);
  assert.equal(at10.steps[3].at, 10);
  const late = fromDoc(course([step('s1', { at: 4 }), step('s2'), step('s3', { at: 9 })]));
  const first = insertAtTime(late, 1);
  assert.deepEqual(ids(first), ['s4', 's1', 's2', 's3']);
  assert.equal(first.newKey, first.steps[0].key);
  assert.deepEqual(ids(insertAtTime(late, 6)), ['s1', 's4', 's2', 's3']);
});

test('setting fields by path: nested objects made, undefined removes, unknown key changes nothing', () => {
  const m = fromDoc(course([step('s1', { target: 'broken' })]));
  const k = m.steps[0].key;
  const a = updateStep(m, k, 'target.label', 'Save');
  assert.deepEqual(a.steps[0].target, { label: 'Save' });
  assert.equal(a.steps[0].touched, true);
  assert.equal(m.steps[0].target, 'broken', 'the model given is unchanged');
  const b = updateStep(updateStep(a, k, 'action.kind', 'click'), k, 'action.kind', undefined);
  assert.deepEqual(b.steps[0].action, {});
  assert.ok(!('action' in toDoc(b).steps[0]), 'No action leaves the step without one');
  assert.equal(updateStep(m, 'nope', 'title', 'x'), m);
  const meta = updateMeta(m, 'series.title', 'Journey');
  assert.deepEqual(meta.meta.series, { title: 'Journey' });
  assert.ok(!('series' in m.meta));
  assert.equal(updateMeta(meta, 'series', undefined).meta.series, undefined);
});

test('problems: course checks first, then each step in order', () => {
  const ok = course([step('s1')]);
  assert.deepEqual(problems(ok), []);
  const cases = [
    [{ title: 'ab' }, ['The course needs a title of at least three letters.']],
    [{ title: '   a' }, ['The course needs a title of at least three letters.']],
    [{ title: undefined, summary: ' ', app: '' }, ['The course needs a title of at least three letters.', 'The course needs a one-line summary.', 'Say which app the course is for.']],
    [{ steps: [] }, ['A course needs at least one step.']],
    [{ steps: [{ id: 's1', title: ' ', do: '' }, step('s2', { action: { kind: 'shortcut', keys: ' ' } }), step('s3', { action: { kind: 'type' } })] },
      ['Step 1 needs a title.', 'Step 1 needs an instruction.', 'Step 2 is a shortcut with no keys.', 'Step 3 says to type but not what.']],
  ];
  for (const [extra, want] of cases) assert.deepEqual(problems({ ...ok, ...extra }), want, JSON.stringify(extra));
  const long = Array.from({ length: 61 }, (_, i) => step(`s${i + 1}`));
  long[60] = { id: 's61', title: 'x', do: '' };
  assert.deepEqual(problems({ ...ok, steps: long }), ['A course can have at most 60 steps.', 'Step 61 needs an instruction.']);
  assert.equal(problems(toDoc(fromDoc({ ...ok, title: '   a   ' })))[0], 'The course needs a title of at least three letters.');
  assert.equal(problems(null).length, 4);
});

test('timestamps in the schema: $defs first, then definitions', () => {
  const withAt = { StepDoc: { properties: { at: { type: 'number' } } } };
  const cases = [
    [{ $defs: withAt }, true], [{ definitions: withAt }, true],
    [{ $defs: { StepDoc: { properties: { title: {} } } }, definitions: withAt }, false],
    [{ $defs: { Other: {} } }, false], [{}, false], [null, false], ['schema', false],
  ];
  for (const [schema, want] of cases) assert.equal(schemaHasTimestamps(schema), want, JSON.stringify(schema));
});

test('clock writes minutes and seconds, and hours from an hour on', () => {
  const cases = [[0, '0:00'], [75.4, '1:15'], [3725, '1:02:05'], [3599.6, '1:00:00'], [-5, '0:00'], ['x', '0:00'],
    [undefined, '0:00'], [Infinity, '0:00'], [59.5, '1:00'], [36000, '10:00:00']];
  for (const [s, want] of cases) assert.equal(clock(s), want, `clock(${s})`);
});

test('the kinds and levels the editor offers', () => {
  assert.deepEqual(ACTION_KINDS, ['', 'click', 'double_click', 'right_click', 'drag', 'type', 'scroll', 'shortcut', 'look']);
  assert.deepEqual(LEVELS, ['beginner', 'intermediate', 'advanced']);
});
