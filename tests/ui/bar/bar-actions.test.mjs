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

test('a stale view is known by what happened to it, not by advice to ask again', async () => {
  const STALE = 'This view is no longer current. Ask again to continue.';
  const rows = [
    // [error, stale]: the native sentences that share "Ask again" with the stale ones, then the stale ones.
    ['The target window moved or resized. Ask again to refresh the action.', false],
    ['The target window changed. Ask again before acting.', false],
    ['The screen or window moved. Ask again before acting.', false],
    ['The target moved or resized. Ask again before checking.', false],
    ['Ask again to capture a starting point.', false],
    ['The action stopped and may have sent input: could not click: the operation was cancelled. Ask again before retrying.', false],
    ['Your session has expired. Please sign in again.', false],
    ['The selected display is no longer connected.', false],
    ['That screen observation has expired. Ask again before acting.', true],
    ['That action has expired. Ask again to refresh the target.', true],
    ['The request was cancelled.', true],
    ['That view was superseded.', true],
    ['The context changed.', true],
  ];
  const p = await openBar(h, { ask: value(full) });
  for (const [i, [error, stale]] of rows.entries()) {
    await askText(p, `where is save ${i}`);
    await waitTurn(p, `where is save ${i}`);
    p.shell.answerOnce('ring_again', fail(error));
    await clickButton(p, 'Where is it');
    await p.pw.waitForFunction(() => !document.querySelector('#log .turn .feedback').classList.contains('hidden'));
    assert.equal(await p.pw.$eval('#log .turn .feedback', (f) => f.textContent),
      stale ? STALE : `${error} Try again when the target is visible.`, error);
    const bs = (await buttons(p)).filter((b) => b.text !== 'Save as?');
    if (stale) assert.ok(bs.every((b) => b.expired && b.disabled), `${error}: the turn is retired`);
    else assert.ok(bs.some((b) => b.text === 'Retry hint' && !b.disabled) && bs.some((b) => b.text === 'Check my try' && !b.disabled), `${error}: ${JSON.stringify(bs)}`);
  }
  await p.close();
});

test('a check refused because the window moved shows the native reason and can be asked again for the same view', async () => {
  const moved = 'The target window moved or resized. Ask again to refresh the action.';
  const p = await answered({ check_attempt: fail(moved) });
  await clickButton(p, 'Check my try');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn .feedback .bad'));
  assert.equal(await p.pw.$eval('#log .turn .feedback', (f) => f.textContent), `${moved} Your instruction is saved. Retry the check.`);
  assert.equal(await detailText(p), moved);
  p.shell.answer('check_attempt', value({ status: 'not_yet', feedback: 'Not saved yet.', evidence: '', next_hint: '', context_id: 43 }));
  await clickButton(p, 'Retry check');
  await p.pw.waitForFunction(() => document.querySelector('#log .turn .verdict'));
  assert.deepEqual(p.shell.calls('check_attempt').map((c) => c.args), [{ contextId: 41 }, { contextId: 41 }]);
  assert.equal(await p.pw.$eval('#log .turn .verdict', (v) => v.textContent), 'Not yet');
  assert.ok((await buttons(p)).some((b) => b.text === 'Check again' && !b.disabled));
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
