import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail, hold } from '../harness/index.mjs';
import { openBar, answer, askText, detailText, dotLook, tick, buttons, clickButton, waitTurn } from './bar-helpers.mjs';

const h = await startHarness();
after(() => h.stop());

const full = answer({
  context_id: 41,
  action: { kind: 'click', label: 'Save', amount: 0, target: [1, 2, 3, 4], extra: 'kept' },
  cue: { instruction: 'Press the Save button', why: 'Saving writes the file.', expected: 'The dot by the name goes away' },
  actions: [{ label: 'Save as?', query: 'how do I save as' }, { label: 'Internal', query: '__debug' }, { label: 'No query' }],
});

async function answered(shell = {}, a = full) {
  const p = await openBar(h, { ask: value(a), ...shell });
  await askText(p, 'where is save');
  await p.pw.waitForSelector('#log .turn .reply:not(.muted)');
  return p;
}

test('the answer with its follow-ups and the screen actions invoking the right commands with the context id', async () => {
  const p = await answered({ ring_again: value(null), preview_plan: value(null), perform_plan: value('Clicked Save.'),
    check_attempt: value({ status: 'confirmed', feedback: 'Saved.', evidence: 'No dot.', next_hint: '', context_id: 42 }) });
  const parts = await p.pw.$$eval('#log .turn .reply > *', (r) => r.map((x) => x.textContent));
  assert.deepEqual(parts, ['Click Save in the toolbar to keep your work.', 'Try: Press the Save button',
    'Look for: The dot by the name goes away', 'Why this worksSaving writes the file.']);
  assert.deepEqual(await buttons(p), [
    { text: 'Where is it', disabled: false, expired: false, visible: true },
    { text: 'Show the move', disabled: false, expired: false, visible: true },
    { text: 'Check my try', disabled: false, expired: false, visible: true },
    { text: 'Do it for me · Click Save', disabled: true, expired: false, visible: false },
    { text: 'Save as?', disabled: false, expired: false, visible: false },
  ]);
  await p.screenshot({ file: 'bar/answer.png' });
  // The label chip rings again without taking the slot.
  await p.pw.click('#log .label-chip');
  assert.deepEqual((await p.shell.waitForCall('ring_again')).args, { contextId: 41 });
  await clickButton(p, 'Show the move');
  assert.deepEqual((await p.shell.waitForCall('preview_plan')).args, { contextId: 41 });
  await p.pw.waitForSelector('#log .exec:not(.hidden)');
  await p.screenshot({ file: 'bar/answer-revealed.png' });
  await clickButton(p, 'Do it for me');
  const perform = await p.shell.waitForCall('perform_plan');
  assert.deepEqual(perform.args, { plan: full.action, scope: { kind: 'display', id: 0 }, contextId: 41 });
  await p.pw.waitForFunction(() => document.querySelector('#log .feedback')?.textContent === 'Clicked Save.');
  const after = Object.fromEntries((await buttons(p)).map((b) => [b.text, b.expired]));
  assert.deepEqual(after, { 'Where is it': true, 'Show the move': true, 'Check my try': false, 'Action sent': true, 'Save as?': false });
  assert.equal(await dotLook(p), 'ok');
  await clickButton(p, 'Check my try');
  assert.deepEqual((await p.shell.waitForCall('check_attempt')).args, { contextId: 41 });
  await p.pw.waitForFunction(() => document.querySelector('#log .feedback .verdict')?.textContent === 'Confirmed');
  assert.equal(p.shell.calls('mark_step_done').length, 0, 'a plain question marks no course step');
  await p.screenshot({ file: 'bar/checked.png' });
  await clickButton(p, 'Check again');
  assert.deepEqual((await p.shell.waitForCall('check_attempt', { count: 2 })).args, { contextId: 42 });
  // A follow-up asks its query.
  await p.pw.click('#log .turn:first-child details.more summary');
  await clickButton(p, 'Save as?');
  assert.equal((await p.shell.waitForCall('ask', { count: 2 })).args.target, 'how do I save as');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('failure sentences: retry texts, the stale rewrite, and the gate sentence that is not stale', async () => {
  const rows = [
    // [button, command, error, feedback, button text after]
    ['Where is it', 'ring_again', 'Error:  the window closed', 'the window closed Try again when the target is visible.', 'Retry hint'],
    ['Show the move', 'preview_plan', 'Kavri is still finishing the previous request.',
      'Kavri is still finishing the previous request. Try again when the target is visible.', 'Retry gesture'],
    ['Check my try', 'check_attempt', 'The camera fell off.', 'The camera fell off. Your instruction is saved. Retry the check.', 'Retry check'],
    ['Where is it', 'ring_again', 'That screen observation has expired. Ask again before acting.',
      'This view is no longer current. Ask again to continue.', null],
  ];
  for (const [label, command, error, feedback, retry] of rows) {
    const p = await answered({ [command]: fail(error) });
    await clickButton(p, label);
    await p.shell.waitForCall(command);
    await p.pw.waitForFunction(() => !document.querySelector('#log .feedback').classList.contains('hidden'));
    assert.equal(await p.pw.$eval('#log .feedback', (f) => f.textContent), feedback);
    assert.equal(await detailText(p), error);
    assert.equal(await dotLook(p), 'bad');
    const bs = (await buttons(p)).filter((b) => b.text !== 'Save as?');
    if (retry) {
      assert.ok(bs.some((b) => b.text === retry && !b.disabled), `${command}: ${JSON.stringify(bs)}`);
    } else {
      assert.ok(bs.every((b) => b.expired && b.disabled), 'a stale error retires the turn');
      const titles = await p.pw.$$eval('#log [data-screen-bound]', (x) => x.map((b) => b.title));
      assert.ok(titles.every((t) => t === 'Ask again to refresh this screen action'));
      await p.screenshot({ file: 'bar/stale.png' });
    }
    await p.close();
  }
});

// The native side's refusals of the four screen actions, as it words them, and whether each one
// means that the answer's view is gone (the stale-view expression) or may be tried again as it is.
const NATIVE = [
  ['ring_again', 'That screen observation has expired. Ask again before acting.', true],
  ['ring_again', 'Cancelled.', true],
  ['ring_again', 'Your session has expired. Please sign in again.', true],
  ['ring_again', 'Ask again before acting.', true],
  ['preview_plan', 'That action has expired. Ask again to refresh the target.', true],
  ['preview_plan', 'That action does not match this observation. Ask again.', true],
  ['preview_plan', 'Ask again to refresh the screen.', true],
  ['preview_plan', 'The capture scope changed. Ask again before acting.', true],
  ['perform_plan', 'The screen or window moved. Ask again before acting.', true],
  ['perform_plan', 'The target region is outside the capture. Ask again before acting.', true],
  ['perform_plan', 'The action stopped and may have sent input: could not click: the pointer was grabbed. Ask again before retrying.', true],
  ['perform_plan', 'The target window changed. Ask again before acting.', true],
  ['perform_plan', 'The target window moved or resized. Ask again to refresh the action.', true],
  ['perform_plan', 'The target window is hidden or minimized. Open it and ask again.', true],
  ['perform_plan', 'The target window disappeared. Open it and ask again.', true],
  ['perform_plan', 'The action is outside the remembered target window. Ask again.', true],
  ['perform_plan', 'Another window covers the target control. Reveal it and ask again.', true],
  ['perform_plan', 'The target window is not visible. Open the plug-in and ask again.', true],
  ['perform_plan', 'The screen changed while checking its windows. Ask again: the window list could not be read', true],
  ['perform_plan', 'The selected display is no longer connected.', true],
  ['check_attempt', 'The target moved or resized. Ask again before checking.', true],
  ['check_attempt', 'Ask again to capture a starting point.', true],
  ['ring_again', 'Kavri is still finishing the previous request.', false],
  ['ring_again', 'Cannot reach the Kavri service.', false],
  ['preview_plan', 'There is no gesture for this observation. Ask for a specific action.', false],
  ['preview_plan', 'Invalid observation dimensions.', false],
  ['preview_plan', 'The gesture coordinates are invalid.', false],
  ['perform_plan', 'Choose the application you want to control, then open Kavri.', false],
  ['perform_plan', 'That screen is too large to send (41MB). Capture a single window instead.', false],
  ['check_attempt', 'Ask for an instruction before checking your attempt.', false],
  ['check_attempt', 'This instruction has no visible result to check. Ask for a specific step.', false],
  ['check_attempt', 'Choose the target screen again.', false],
  ['check_attempt', 'Kavri returned an incomplete answer. Try again.', false],
];
// How each command is reached from a fresh answer, what a retry reads and how its failure ends.
const ROAD = {
  ring_again: { press: ['Where is it'], retry: 'Retry hint', tail: 'Try again when the target is visible.' },
  preview_plan: { press: ['Show the move'], retry: 'Retry gesture', tail: 'Try again when the target is visible.' },
  perform_plan: { press: ['Where is it', 'Do it for me'], retry: 'Retry · Click Save', tail: 'Try the action again when ready.' },
  check_attempt: { press: ['Check my try'], retry: 'Retry check', tail: 'Your instruction is saved. Retry the check.' },
};

test('a refusal that the stale-view expression matches retires the turn; any other offers a retry; the detail holds the whole sentence', async () => {
  const STALE = 'This view is no longer current. Ask again to continue.';
  const p = await openBar(h, { ask: value(full), ring_again: value(null) });
  for (const [i, [command, error, stale]] of NATIVE.entries()) {
    const road = ROAD[command];
    await askText(p, `where is save ${i}`);
    await waitTurn(p, `where is save ${i}`);
    p.shell.answerOnce(command, fail(error));
    let pressed = '';
    for (const label of road.press) {
      if (label === 'Do it for me') await p.pw.waitForSelector('#log .turn:first-child .exec:not(.hidden) button:not([disabled])');
      pressed = (await buttons(p)).find((b) => b.text.startsWith(label)).text;
      await clickButton(p, label);
    }
    await p.pw.waitForFunction(() => document.querySelector('#log .turn:first-child .feedback .bad'));
    assert.equal(await p.pw.$eval('#log .turn:first-child .feedback', (f) => f.textContent), stale ? STALE : `${error} ${road.tail}`, error);
    assert.equal(await detailText(p), error, `${error}: the detail`);
    assert.equal(await dotLook(p), 'bad');
    const bs = (await buttons(p)).filter((b) => b.text !== 'Save as?');
    if (stale) {
      assert.ok(bs.every((b) => b.expired && b.disabled), `${error}: the turn is retired: ${JSON.stringify(bs)}`);
      // A retired button reads what it did, not what it was doing when the refusal came.
      assert.ok(bs.some((b) => b.text === pressed), `${error}: the pressed button reads ${pressed}: ${JSON.stringify(bs)}`);
    }
    else assert.ok(bs.some((b) => b.text === road.retry && !b.disabled && !b.expired), `${error}: ${JSON.stringify(bs)}`);
    if (i === 0) await p.screenshot({ file: 'bar/stale-native.png' });
  }
  await p.close();
});

test('a failed "Check again" keeps its button, as "Retry check", which checks again', async () => {
  const refused = 'Kavri returned an incomplete answer. Try again.';
  const p = await answered({ check_attempt: value({ status: 'not_yet', feedback: 'Not saved yet.', evidence: '', next_hint: '', context_id: 43 }) });
  await clickButton(p, 'Check my try');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn .verdict'));
  p.shell.answerOnce('check_attempt', fail(refused));
  await clickButton(p, 'Check again');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn .feedback .bad'));
  assert.equal(await p.pw.$eval('#log .turn .feedback p', (f) => f.textContent), `${refused} Your instruction is saved. Retry the check.`);
  const retry = (await buttons(p)).find((b) => b.text === 'Retry check');
  assert.deepEqual(retry, { text: 'Retry check', disabled: false, expired: false, visible: true });
  await p.screenshot({ file: 'bar/check-again-failed.png' });
  await clickButton(p, 'Retry check');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn .verdict'));
  assert.deepEqual(p.shell.calls('check_attempt').map((c) => c.args), [{ contextId: 41 }, { contextId: 43 }, { contextId: 43 }]);
  assert.ok((await buttons(p)).some((b) => b.text === 'Check again' && !b.disabled));
  // A stale refusal of "Check again" leaves the button in sight, retired.
  p.shell.answerOnce('check_attempt', fail('That screen observation has expired. Ask again before acting.'));
  await clickButton(p, 'Check again');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn .feedback .bad'));
  const check = await p.pw.$eval('#log .turn:first-child [data-kind="check"]',
    (b) => [b.textContent, b.checkVisibility(), b.dataset.expired === 'true', b.disabled, !!b.closest('.feedback')]);
  assert.deepEqual(check, ['Check again', true, true, true, true]);
  await p.close();
});

test('describing plans and rendering rules', async () => {
  const plans = [
    [{ kind: 'double_click', label: 'Icon' }, 'Double-click Icon'],
    [{ kind: 'right_click', label: '' }, 'Right-click the highlighted control'],
    [{ kind: 'drag', label: 'Slider' }, 'Drag Slider'],
    [{ kind: 'scroll', amount: 3 }, 'Scroll down'],
    [{ kind: 'scroll', amount: -1 }, 'Scroll up'],
    [{ kind: 'type', label: 'Search' }, 'Type into Search'],
    [{ kind: 'hover' }, 'Perform the proposed action'],
  ];
  const p = await openBar(h, { ring_again: value(null) });
  for (const [plan, text] of plans) {
    p.shell.answer('ask', value(answer({ action: plan })));
    await askText(p, `plan ${text}`);
    await waitTurn(p, `plan ${text}`);
    assert.equal(await p.pw.$eval('#log .turn:first-child .exec button', (b) => b.textContent), `Do it for me · ${text}`);
  }
  // No screen actions without ok, without a context id, or when complete; follow-ups stay.
  const follow = [{ label: 'More', query: 'more' }];
  for (const a of [{ ok: false, say: 'The service failed.' }, { context_id: null }, { complete: true }]) {
    p.shell.answer('ask', value(answer({ ...a, actions: follow })));
    await askText(p, `no actions ${JSON.stringify(a)}`);
    await waitTurn(p, `no actions ${JSON.stringify(a)}`);
    assert.deepEqual((await buttons(p)).map((b) => b.text), ['More']);
  }
  assert.equal(await dotLook(p), 'ok', 'the last one was ok');
  // Cue lines: echo rules; the chip on the first occurrence only; exploration lines.
  const cueCases = [
    ['Click Save in the toolbar to keep your work.', 'Click Save in the toolbar', false],
    ['Click Save in the toolbar to keep your work.', 'click save in the toolbar', true],
    [`${'a'.repeat(70)} first`, `${'A'.repeat(60)} second`, false],
  ];
  for (const [say, instruction, shown] of cueCases) {
    p.shell.answer('ask', value(answer({ say, label: 'nothing-here', cue: { instruction, why: '', expected: '' } })));
    await askText(p, `cue ${instruction}`);
    await waitTurn(p, `cue ${instruction}`);
    const lines = await p.pw.$$eval('#log .turn:first-child .reply .line', (l) => l.map((x) => x.textContent));
    assert.deepEqual(lines, shown ? [`Try: ${instruction}`] : [], instruction);
    assert.equal(await p.pw.$$eval('#log .turn:first-child .label-chip', (c) => c.length), 0);
  }
  p.shell.answer('ask', value(answer({ say: 'Use Save, then Save again.', label: 'Save' })));
  await askText(p, 'twice');
  await waitTurn(p, 'twice');
  assert.deepEqual(await p.pw.$eval('#log .turn:first-child .say', (s) => [...s.childNodes].map((n) => n.nodeName === 'BUTTON' ? `[${n.textContent}]` : n.textContent)),
    ['Use ', '[Save]', ', then Save again.']);
  p.shell.answer('ask', value(answer({ say: 'ignored', exploration: { what: 'A save button', when: '', try_this: 'Press it' } })));
  await askText(p, 'explore');
  await waitTurn(p, 'explore');
  assert.deepEqual(await p.pw.$$eval('#log .turn:first-child .reply p', (l) => l.map((x) => x.textContent)), ['What: A save button', 'Try: Press it']);
  // Markup in outside text stays text.
  p.shell.answer('ask', value(answer({ say: '<img src=x onerror="window.pwned=1">Click <b>here</b>', label: '<b>here</b>' })));
  await askText(p, 'markup');
  await waitTurn(p, 'markup');
  assert.equal(await p.pw.$$eval('#log img, #log .reply b:not(:first-child)', (x) => x.length), 0);
  assert.equal(await p.pw.$eval('#log .turn:first-child .label-chip', (c) => c.textContent), '<b>here</b>');
  assert.equal(await p.pw.evaluate(() => window.pwned), undefined);
  await p.close();
});

test('an action answer for an older generation is dropped and the button reads Superseded', async () => {
  const p = await answered({ ring_again: hold() });
  await clickButton(p, 'Where is it');
  const held = await p.shell.held('ring_again');
  await p.shell.emit('focus-input');
  assert.ok((await buttons(p)).some((b) => b.text === 'Superseded' && b.expired));
  held.resolve(null);
  await tick(p);
  const bs = await buttons(p);
  assert.ok(bs.find((b) => b.text.startsWith('Do it for me')).visible === false, 'no reveal for a late answer');
  assert.ok(bs.filter((b) => b.text !== 'Save as?').every((b) => b.expired));
  await p.close();
});

test('a dismissal reads Dismissed on the pending action; a queued course waits for the next open', async () => {
  const CARD = { id: 'c9', title: 'Nine', app: '', goal: '', description: '', step_count: 1 };
  const p = await answered({ preview_plan: hold(), course_card: value(CARD), course_outline: value([]), course_progress: value(0),
    step: value(answer({ step: 0, total: 1, label: '', say: 'Step one.' })) });
  await p.shell.emit('answer-partial', 'nothing is pending');
  assert.notEqual(await p.pw.$eval('#log .turn .reply', (r) => r.textContent), 'nothing is pending');
  await clickButton(p, 'Show the move');
  const held = await p.shell.held('preview_plan');
  await p.shell.emit('start-course', 'c9');
  await p.shell.emit('interaction-dismissed');
  assert.ok((await buttons(p)).some((b) => b.text === 'Dismissed' && b.expired));
  held.resolve(null);
  await tick(p);
  assert.equal(p.shell.calls('course_card').length, 0, 'the queued job waits while dismissed');
  await p.shell.emit('focus-input');
  assert.equal((await p.shell.waitForCall('course_card')).args.courseId, 'c9');
  await p.pw.waitForFunction(() => document.querySelector('#pill').textContent === 'Nine · step 1 of 1');
  await p.close();
});

// The controls are retired while the bar is hidden: a fade begun then would play when it opens.
test('retired controls dim at once, with no fade running', async () => {
  const p = await answered();
  await p.shell.emit('interaction-dismissed');
  const retired = await p.pw.$$eval('#log .turn:first-child button.act[data-expired="true"]', (bs) => bs.map((b) => ({
    opacity: getComputedStyle(b).opacity, fading: b.getAnimations().length,
  })));
  assert.ok(retired.length >= 3, JSON.stringify(retired));
  assert.deepEqual(new Set(retired.map((r) => `${r.opacity} ${r.fading}`)), new Set(['0.42 0']));
  await p.close();
});
