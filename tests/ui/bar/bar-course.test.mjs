import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail, hold } from '../harness/index.mjs';
import { openBar, answer, askText, tick, buttons, clickButton, detailText, dotLook } from './bar-helpers.mjs';

const h = await startHarness();
after(() => h.stop());

const CARD = { id: 'sheet-sums', title: 'Sums in sheets', app: 'Sheets', goal: 'Add numbers', description: 'Add numbers', step_count: 3 };
const OUTLINE = [0, 1, 2].map((i) => ({ index: i, total: 3, title: `Title ${i + 1}`, instruction: `Do thing ${i + 1}`, expected_result: '' }));
const stepAnswer = (at) => answer({
  say: `Tutor says step ${at + 1}.`, label: '', step: at, total: 3, context_id: 100 + at,
  cue: { instruction: '', why: '', expected: `Result ${at + 1}` },
  lesson_step: { index: at, total: 3, title: `Title ${at + 1}`, listen_for: at === 0 ? 'a click' : '', why: 'Because.', tips: ['Tip one'] },
});
const pill = (p) => p.pw.$eval('#pill', (x) => (x.classList.contains('hidden') ? null : x.textContent));
const next = (p) => p.pw.$eval('#nextBtn', (x) => (x.classList.contains('hidden') ? null : x.textContent));

test('a course started from start-course is taught step by step to its completion card', async () => {
  const p = await openBar(h, {
    course_card: value(CARD), course_outline: value(OUTLINE), course_progress: value(0),
    step: (args) => value(stepAnswer(args.at ?? 0)),
    check_attempt: value({ status: 'confirmed', feedback: 'Yes.', evidence: '', next_hint: '', context_id: 555 }),
    ask: (args) => value(answer({ say: `About ${args.target}`, label: '', context_id: 9 })),
  });
  await p.shell.emit('focus-input');
  await p.shell.emit('start-course', 'sheet-sums');
  assert.deepEqual((await p.shell.waitForCall('course_card')).args, { courseId: 'sheet-sums' });
  assert.deepEqual((await p.shell.waitForCall('course_outline')).args, { courseId: 'sheet-sums' });
  assert.deepEqual((await p.shell.waitForCall('course_progress')).args, { courseId: 'sheet-sums' });
  const first = await p.shell.waitForCall('step');
  assert.deepEqual(first.args, { courseId: 'sheet-sums', scope: { kind: 'display', id: 0 }, at: null });
  await p.pw.waitForFunction(() => !document.querySelector('#pill').classList.contains('hidden'));
  assert.equal(await pill(p), 'Sums in sheets · step 1 of 3');
  assert.equal(await next(p), 'Next step →');
  assert.equal(await p.pw.getAttribute('#q', 'placeholder'), 'Ask about this step, or press Enter for the next');
  assert.equal(await p.pw.$eval('#hint', (x) => getComputedStyle(x).display), 'none');
  const head = await p.pw.$eval('#log .turn .stephead', (x) => x.textContent);
  assert.equal(head, 'Step 1 of 3 · Title 1');
  assert.match(await p.pw.$eval('#log .turn .reply', (x) => x.textContent), /Tutor says step 1\.Look for: Result 1Listen for: a clickWhy this works/);
  await p.screenshot({ file: 'bar/course-step1.png' });

  // A question inside the course carries the authored step as its lesson.
  await askText(p, 'which cell?');
  const q = await p.shell.waitForCall('ask');
  assert.deepEqual(q.args.lesson, { ...stepAnswer(0).lesson_step, course: 'Sums in sheets' });

  // Next: marks the step done, then the author's words show at once while the tutor looks.
  p.shell.answer('step', hold());
  await p.pw.click('#nextBtn');
  assert.deepEqual((await p.shell.waitForCall('mark_step_done')).args, { courseId: 'sheet-sums', step: 0 });
  const held = await p.shell.held('step');
  assert.equal(held.args.at, 1);
  await p.pw.waitForFunction(() => document.querySelector('#log .turn .reply')?.textContent.includes('Do thing 2'));
  assert.match(await p.pw.$eval('#log .turn .reply', (x) => x.textContent), /^Step 2 of 3 · Title 2Do thing 2Looking at your screen…$/);
  assert.equal(await pill(p), 'Sums in sheets · step 2 of 3');
  assert.equal(await p.pw.$eval('#nextBtn', (x) => x.disabled), true);
  held.resolve(stepAnswer(1));
  await p.pw.waitForFunction(() => !document.querySelector('#nextBtn').disabled);

  // A confirmed check of a step answer marks exactly that step, and does not advance.
  await clickButton(p, 'Check my try');
  await p.shell.waitForCall('check_attempt');
  await p.pw.waitForFunction(() => document.querySelector('#log .verdict'));
  await tick(p);
  assert.deepEqual(p.shell.calls('mark_step_done').map((c) => c.args.step), [0, 1]);
  assert.equal(p.shell.calls('step').length, 2);

  // A carry-on reply advances; the last step reads Finish.
  p.shell.answer('step', (args) => value(stepAnswer(args.at)));
  await askText(p, 'Done!');
  await p.pw.waitForFunction(() => document.querySelector('#nextBtn').textContent === 'Finish ✓');
  assert.equal(p.shell.calls('step').at(-1).args.at, 2);
  assert.equal(p.shell.calls('ask').length, 1, 'a carry-on reply is not asked');
  // Enter in an empty input on the last step finishes: the step, then every step from 0.
  await p.pw.fill('#q', '');
  await p.pw.press('#q', 'Enter');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn .stephead')?.textContent.includes('Course complete'));
  assert.deepEqual(p.shell.calls('mark_step_done').map((c) => c.args.step), [0, 1, 1, 2, 0, 1, 2]);
  assert.equal(await p.pw.$eval('#log .turn .reply p', (x) => x.textContent), 'You finished Sums in sheets.');
  assert.equal(await pill(p), null);
  assert.equal(await next(p), null);
  assert.equal(await p.pw.$eval('#hint', (x) => x.textContent), 'Course complete. Type / for another, or ask where something is');
  await p.screenshot({ file: 'bar/course-complete.png' });
  // Start again: progress reset, the service chooses the first step.
  await clickButton(p, 'Start again');
  assert.deepEqual((await p.shell.waitForCall('reset_progress')).args, { courseId: 'sheet-sums' });
  await p.shell.waitForCall('step', { count: 4 });
  assert.equal(p.shell.calls('step')[3].args.at, null);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('progress that could not be saved is said in the turn on screen, for moving on, a confirmed check and the finish', async () => {
  const UNSAVED = 'Kavri could not save your progress (the disk is full).';
  const p = await openBar(h, {
    course_card: value(CARD), course_outline: value(OUTLINE), course_progress: value(0),
    step: (args) => value(stepAnswer(args.at ?? 0)), mark_step_done: fail(UNSAVED),
    check_attempt: value({ status: 'confirmed', feedback: 'Yes.', evidence: '', next_hint: '', context_id: 555 }),
  });
  const unsaved = () => p.pw.$$eval('#log .turn:first-child .unsaved', (l) => l.map((x) => [x.textContent, x.checkVisibility()]));
  const newestSays = (text) => p.pw.waitForFunction((t) => document.querySelector('#log .turn:first-child .unsaved')?.textContent === t, text);
  await p.shell.emit('focus-input');
  await p.shell.emit('start-course', 'sheet-sums');
  await p.pw.waitForFunction(() => document.querySelector('#nextBtn').textContent === 'Next step →');

  // Next: step 1 could not be kept; step 2 is taught all the same, and its turn says so.
  await p.pw.click('#nextBtn');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn:first-child .stephead')?.textContent.startsWith('Step 2'));
  await p.pw.waitForFunction(() => !document.querySelector('#nextBtn').disabled);
  await newestSays(UNSAVED);
  assert.deepEqual(await unsaved(), [[UNSAVED, true]]);
  assert.equal(await detailText(p), UNSAVED);
  assert.equal(await dotLook(p), 'bad');
  await p.screenshot({ file: 'bar/progress-unsaved.png' });

  // A confirmed check of step 2 that cannot be kept: one line under the verdict's turn.
  await clickButton(p, 'Check my try');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn:first-child .verdict'));
  await p.shell.waitForCall('mark_step_done', { count: 2 });
  await newestSays(UNSAVED);
  assert.deepEqual(await unsaved(), [[UNSAVED, true]]);

  // Finishing marks every step; all fail, and the completion card says it once.
  p.shell.answer('step', (args) => value(stepAnswer(args.at)));
  await p.pw.click('#nextBtn');
  await p.pw.waitForFunction(() => document.querySelector('#nextBtn').textContent === 'Finish ✓');
  await p.pw.click('#nextBtn');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn:first-child .stephead')?.textContent.includes('Course complete'));
  await p.shell.waitForCall('mark_step_done', { count: 7 });
  await newestSays(UNSAVED);
  assert.deepEqual(await unsaved(), [[UNSAVED, true]]);
  assert.equal(await detailText(p), UNSAVED);
  await p.screenshot({ file: 'bar/progress-unsaved-complete.png' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a step whose own progress the program could not keep is taught, and its turn says so', async () => {
  const UNSAVED = 'Kavri could not save your progress (it cannot be written: No space left on device).';
  const p = await openBar(h, {
    course_card: value(CARD), course_outline: value(OUTLINE), course_progress: value(0),
    step: (args) => value({ ...stepAnswer(args.at ?? 0), unsaved: UNSAVED }), mark_step_done: value(null),
  });
  await p.shell.emit('focus-input');
  await p.shell.emit('start-course', 'sheet-sums');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn:first-child .stephead')?.textContent.startsWith('Step 1'));
  await p.pw.waitForFunction((t) => document.querySelector('#log .turn:first-child .unsaved')?.textContent === t, UNSAVED);
  assert.equal(await detailText(p), UNSAVED);
  assert.equal(await dotLook(p), 'bad');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('where a course starts from its progress', async () => {
  const rows = [
    // [outline, done, expected step `at` or 'complete']
    [OUTLINE, 3, 'complete'],
    [OUTLINE, 7, 'complete'],
    [OUTLINE, 2, 2],
    [OUTLINE, 0, null],
    [null, 2, null],
  ];
  for (const [outline, done, want] of rows) {
    const p = await openBar(h, {
      course_card: value(CARD), course_outline: outline ? value(outline) : fail('not found'), course_progress: value(done),
      step: (args) => value(stepAnswer(args.at ?? 0)),
    });
    await p.shell.emit('start-course', 'sheet-sums');
    await p.shell.waitForCall('course_progress');
    if (want === 'complete') {
      await p.pw.waitForFunction(() => document.querySelector('#log .turn .stephead')?.textContent.includes('Course complete'));
      assert.equal(await p.pw.$eval('#log .turn .reply p', (x) => x.textContent), 'You have already finished Sums in sheets.');
      await tick(p);
      assert.equal(p.shell.calls('step').length, 0);
    } else {
      const s = await p.shell.waitForCall('step');
      assert.equal(s.args.at, want, `outline ${!!outline}, done ${done}`);
    }
    await p.close();
  }
});

test('start-course waits for the slot (latest wins), is ignored while dismissed; an interrupted step is taught again', async () => {
  const p = await openBar(h, {
    ask: hold(), course_card: (args) => value({ ...CARD, id: args.courseId, title: `Course ${args.courseId}` }),
    course_outline: value(OUTLINE), course_progress: value(1), step: hold(),
  });
  await askText(p, 'busy question');
  const q = await p.shell.held('ask');
  await p.shell.emit('start-course', 'first');
  await p.shell.emit('start-course', 'second');
  await tick(p);
  assert.equal(p.shell.calls('course_card').length, 0, 'nothing while the question is in flight');
  q.resolve(answer());
  const card = await p.shell.waitForCall('course_card');
  assert.equal(card.args.courseId, 'second');
  const step = await p.shell.held('step');
  assert.equal(step.args.at, 1);
  // A click on the pill while busy does nothing (the pill shows only after a step answer anyway).
  await p.shell.emit('interaction-dismissed');
  assert.match(await p.pw.$eval('#log .turn .reply', (x) => x.textContent), /Picking up where you were…/);
  await p.shell.emit('start-course', 'third');
  step.resolve(stepAnswer(1));
  await tick(p);
  assert.equal(p.shell.calls('course_card').length, 1, 'start-course while dismissed does nothing');
  assert.equal(await p.pw.$$eval('#log .turn:first-child button.act', (x) => x.length), 0, 'the late step answer is dropped');
  p.shell.answer('step', (args) => value(stepAnswer(args.at)));
  await p.shell.emit('focus-input');
  const again = await p.shell.waitForCall('step', { count: 2 });
  assert.equal(again.args.at, 1, 'taught again at the same index');
  await p.pw.waitForFunction(() => !document.querySelector('#pill').classList.contains('hidden'));
  assert.equal(await pill(p), 'Course second · step 2 of 3');
  // Leaving by the pill, with the keyboard: the pill goes, and the keyboard is back in the input.
  await p.pw.focus('#pill');
  await p.pw.keyboard.press('Enter');
  assert.equal(await pill(p), null);
  assert.equal(await p.pw.evaluate(() => document.activeElement.id), 'q');
  assert.equal(await p.pw.$eval('#hint', (x) => x.textContent), 'Left the course. Type / for another.');
  assert.equal(await p.pw.getAttribute('#q', 'placeholder'), 'What are you looking for?');
  await p.close();
});

test('carry-on replies', async () => {
  const p = await openBar(h, {
    course_card: value(CARD), course_outline: value(OUTLINE), course_progress: value(0),
    step: (args) => value(stepAnswer(args.at ?? 0)), ask: value(answer({ say: 'asked', label: '' })),
  });
  await p.shell.emit('start-course', 'x');
  await p.pw.waitForFunction(() => !document.querySelector('#pill').classList.contains('hidden'));
  const rows = [['ok', true], ["what's next?", true], ['yes, next step', true], ['ok ok ok ok ok', false], ['next please', false]];
  for (const [reply, advances] of rows) {
    p.shell.answer('step', value(stepAnswer(0)));
    const steps = p.shell.calls('step').length, asks = p.shell.calls('ask').length;
    await askText(p, reply);
    if (advances) await p.shell.waitForCall('step', { count: steps + 1 });
    else await p.shell.waitForCall('ask', { count: asks + 1 });
    await p.pw.waitForFunction(() => !document.querySelector('#log .reply.muted'));
    await tick(p);
    assert.equal(p.shell.calls('step').length - steps, advances ? 1 : 0, reply);
    assert.equal(p.shell.calls('ask').length - asks, advances ? 0 : 1, reply);
  }
  // An answer whose next_step is true advances after the question.
  p.shell.answer('ask', value(answer({ next_step: true })));
  const steps = p.shell.calls('step').length;
  await askText(p, 'I have typed the formula now');
  await p.shell.waitForCall('step', { count: steps + 1 });
  await p.close();
});
