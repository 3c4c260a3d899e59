// The Studio's flow reducer and its leave rule, as pure functions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { initial, next, leave, PHASES } from '../../ui/record/state.js';
import { facts, notes } from '../../ui/record/review.js';
import { statusOf } from '../../ui/record/flow.js';

const take = { path: '/cache/recordings/recording-1.mov', bytes: 2048, seconds: 12, audio: true, salvaged: false, label: 'Mixer, Session 1' };
const blob = { size: 5000 };
const at = (phase, extra = {}) => ({ ...initial(), phase, ...extra });

test('initial is a fresh record every time', () => {
  const a = initial();
  assert.deepEqual(a, { phase: 'choose', take: null, error: '', status: 0, stage: '', course: null, dirty: false, saved: false, leaveArmed: false });
  assert.notEqual(a, initial());
});

test('events that do not apply answer the very same state', () => {
  const applies = {
    start: ['choose'], native: ['choose', 'starting', 'recording', 'stopping'], file: ['choose'], opened: ['choose'],
    discard: ['review', 'failed'], build: ['review', 'failed'], retry: ['review', 'failed'],
    stage: ['building'], buildFailed: ['building'], built: ['building'],
    edited: ['editing'], saved: ['editing'], published: ['editing'], unpublished: ['editing'],
  };
  const events = {
    start: {}, native: { phase: 'recording' }, file: { blob, name: 'a.mp4' }, opened: { id: 'c1' }, discard: {}, build: {}, retry: {},
    stage: { stage: 'write' }, buildFailed: { error: 'x' }, built: { id: 'c1' }, edited: {}, saved: {}, published: {}, unpublished: {},
  };
  for (const [type, phases] of Object.entries(applies)) {
    for (const phase of PHASES) {
      const s = at(phase, { take: phase === 'choose' ? null : take, course: phase === 'editing' ? { id: 'c0', published: true } : null, stage: phase === 'building' ? 'upload' : '' });
      const out = next(s, { type, ...events[type] });
      if (phases.includes(phase) && !(type === 'native' && phase === 'recording')) assert.notEqual(out, s, `${type} in ${phase} applies`);
      else assert.equal(out, s, `${type} in ${phase} changes nothing`);
    }
  }
  const s = at('review', { take });
  for (const e of [{ type: 'nonsense' }, {}, null, { type: 'native', phase: 'idle' }]) assert.equal(next(s, e), s);
});

test('each event sets what it says and keeps the rest', () => {
  const rows = [
    ['start clears the old error', at('choose', { error: 'old' }), { type: 'start' }, { phase: 'starting', error: '' }],
    ['native moves between recording phases', at('starting'), { type: 'native', phase: 'recording' }, { phase: 'recording' }],
    ['native picks up a take in choose', at('choose', { error: 'e' }), { type: 'native', phase: 'stopping' }, { phase: 'stopping', error: 'e' }],
    ['native idle is ignored', at('recording'), { type: 'native', phase: 'idle' }, { phase: 'recording' }],
    ['native in review is ignored', at('review', { take }), { type: 'native', phase: 'recording' }, { phase: 'review', take }],
    ['startFailed with a text', at('starting'), { type: 'startFailed', error: 'No.' }, { phase: 'choose', error: 'No.' }],
    ['startFailed without one', at('recording', { stage: 'x' }), { type: 'startFailed' }, { phase: 'choose', error: 'The recorder would not start.', stage: 'x' }],
    ['finished with a recording', at('stopping', { error: 'e' }), { type: 'finished', recording: take, reason: 'stopped' },
      { ...initial(), phase: 'review', take: { ...take, name: take.label } }],
    ['finished cancelled says nothing', at('starting'), { type: 'finished', recording: null, reason: 'cancelled', error: 'Cancelled before recording started.' }, initial()],
    ['finished with an error', at('starting'), { type: 'finished', recording: null, reason: 'stopped', error: 'Kavri cannot record.' }, { ...initial(), error: 'Kavri cannot record.' }],
    ['finished without an error', at('recording'), { type: 'finished', recording: null, reason: 'stopped', error: null }, initial()],
    ['finished starts afresh even from editing', at('editing', { course: { id: 'c' }, dirty: true }), { type: 'finished', recording: null, reason: 'stopped' }, initial()],
    ['file', at('choose', { error: 'e' }), { type: 'file', blob, name: 'clip.mp4' }, { ...initial(), phase: 'review', take: { blob, name: 'clip.mp4', bytes: 5000 } }],
    ['file of unknown size', at('choose'), { type: 'file', blob: {}, name: 'clip.mp4' }, { ...initial(), phase: 'review', take: { blob: {}, name: 'clip.mp4', bytes: 0 } }],
    ['discard', at('failed', { take, error: 'x', status: 500 }), { type: 'discard' }, initial()],
    ['build', at('review', { take, error: 'x', status: 3 }), { type: 'build' }, { phase: 'building', take, stage: 'upload', error: '', status: 0 }],
    ['retry', at('failed', { take, error: 'x', status: 429 }), { type: 'retry' }, { phase: 'building', take, stage: 'upload', error: '', status: 0 }],
    ['stage', at('building', { take, stage: 'upload' }), { type: 'stage', stage: 'prepare' }, { phase: 'building', take, stage: 'prepare' }],
    ['a stopped build goes back to review', at('building', { take, stage: 'write' }), { type: 'buildFailed', stopped: true, error: 'x' }, { phase: 'review', take, stage: '', error: '' }],
    ['a failed build', at('building', { take, stage: 'write' }), { type: 'buildFailed', error: 'Busy.', status: 503 }, { phase: 'failed', take, stage: 'write', error: 'Busy.', status: 503 }],
    ['a failed build without words', at('building', { take }), { type: 'buildFailed' }, { phase: 'failed', take, error: 'The service did not answer.', status: 0 }],
    ['built', at('building', { take, stage: 'write', leaveArmed: true, dirty: true }), { type: 'built', id: 'c1' },
      { phase: 'editing', take, stage: '', course: { id: 'c1', published: false }, dirty: false, saved: false, leaveArmed: false }],
    ['edited', at('editing', { saved: true, leaveArmed: true }), { type: 'edited' }, { phase: 'editing', dirty: true, saved: false, leaveArmed: false }],
    ['saved', at('editing', { dirty: true, leaveArmed: true }), { type: 'saved' }, { phase: 'editing', dirty: false, saved: true, leaveArmed: false }],
    ['published', at('editing', { dirty: true, course: { id: 'c', published: false, title: 'T' } }), { type: 'published' },
      { phase: 'editing', dirty: false, saved: true, course: { id: 'c', published: true, title: 'T' } }],
    ['unpublished', at('editing', { saved: true, course: { id: 'c', published: true } }), { type: 'unpublished' }, { phase: 'editing', saved: true, course: { id: 'c', published: false } }],
    ['opened', at('choose', { error: 'e' }), { type: 'opened', id: 'c9', published: 1 }, { ...initial(), phase: 'editing', saved: true, course: { id: 'c9', published: true, title: '' } }],
    ['opened with a title', at('choose'), { type: 'opened', id: 'c9', published: false, title: 'Mixing' }, { ...initial(), phase: 'editing', saved: true, course: { id: 'c9', published: false, title: 'Mixing' } }],
    ['reset', at('editing', { take, dirty: true, course: { id: 'c' } }), { type: 'reset' }, initial()],
  ];
  for (const [name, before, event, want] of rows) {
    const frozen = structuredClone(before);
    assert.deepEqual(next(before, event), { ...before, ...want }, name);
    assert.deepEqual(before, frozen, `${name}: the old state is not changed`);
  }
});

test('the leave rule by phase, arming and edits', () => {
  const key = 'Win+Shift+Esc';
  const recording = (k) => `Still recording. Stop it first (the red control, or ${k}).`;
  const rows = [
    [at('starting'), key, false, 'same', recording(key)],
    [at('recording'), undefined, false, 'same', recording('⌘⇧Esc')],
    [at('stopping', { leaveArmed: true }), key, false, 'same', recording(key)],
    [at('building', { take }), key, false, 'same', 'Still building the course. Stop it first if you want out.'],
    [at('review', { take }), key, false, { leaveArmed: true }, 'This recording has not been made into a course. Leave again to set it aside.'],
    [at('failed', { take }), key, false, { leaveArmed: true }, 'This recording has not been made into a course. Leave again to set it aside.'],
    [at('review', { take, leaveArmed: true }), key, true, 'same', ''],
    [at('editing', { dirty: true }), key, false, { leaveArmed: true }, 'Your edits are not saved. Leave again to lose them; the draft as it was is in your library.'],
    [at('editing', { dirty: true, leaveArmed: true }), key, true, 'fresh', ''],
    [at('editing', { saved: true }), key, true, 'fresh', ''],
    [at('choose', { error: 'e' }), key, true, 'same', ''],
  ];
  for (const [s, k, ok, after, say] of rows) {
    const r = leave(s, k);
    const label = `${s.phase} armed=${s.leaveArmed} dirty=${s.dirty}`;
    assert.equal(r.ok, ok, label);
    assert.equal(r.say, say, label);
    if (after === 'same') assert.equal(r.state, s, label);
    else if (after === 'fresh') assert.deepEqual(r.state, initial(), label);
    else assert.deepEqual(r.state, { ...s, ...after }, label);
  }
});

test('the take facts and notes', () => {
  const rows = [
    [{ ...take, name: take.label }, ['Mixer, Session 1', '0:12', '2 KB', 'with narration'], []],
    [{ ...take, audio: false, salvaged: true, seconds: null, bytes: 0 }, ['Mixer, Session 1', 'no narration'],
      ['The recorder would not stop cleanly, so this is what it had saved: it may end a few seconds before you pressed Stop.',
        'There is no narration in this take. The steps will come only from what is on screen.']],
    [{ ...take, seconds: 0, label: '', name: 'Fallback' }, ['Fallback', '2 KB', 'with narration'], []],
    [{ ...take, seconds: 3725.2 }, ['Mixer, Session 1', '1:02:05', '2 KB', 'with narration'], []],
    [{ blob, name: 'clip.mp4', bytes: 0 }, ['clip.mp4'], []],
    [{ blob, name: 'clip.mp4', bytes: 12.3 * 1024 * 1024 }, ['clip.mp4', '12.3 MB'], []],
    [null, [], []],
  ];
  for (const [t, f, n] of rows) {
    assert.deepEqual(facts(t), f, JSON.stringify(t));
    assert.deepEqual(notes(t), n, JSON.stringify(t));
  }
});

test('the status dot and word of each phase', () => {
  const rows = [
    [at('choose'), '', 'Ready'], [at('choose', { error: 'x' }), 'warn', 'Not recorded'],
    [at('starting'), 'pulse', 'Starting'], [at('recording'), 'pulse rec', 'Recording'], [at('stopping'), 'pulse', 'Saving the recording'],
    [at('review'), 'ok', 'Recorded'], [at('building'), 'pulse', 'Building the course'], [at('failed'), 'warn', 'Not built'],
    [at('editing', { course: { published: true }, dirty: true }), 'fill', 'Edited · saving changes it for everyone'],
    [at('editing', { course: { published: true } }), 'blue', 'Published'],
    [at('editing', { course: { published: false }, dirty: true }), 'fill', 'Edited, not saved'],
    [at('editing', { course: { published: false } }), 'hollow', 'Draft · saved'],
  ];
  for (const [s, dot, word] of rows) assert.deepEqual(statusOf(s), { dot, word }, `${s.phase} ${word}`);
});
