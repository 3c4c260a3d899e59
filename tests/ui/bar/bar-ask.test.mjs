import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, value, fail, hold } from '../harness/index.mjs';
import { openBar, answer, askText, newestTurn, newestReply, detailText, dotLook, tick } from './bar-helpers.mjs';

const h = await startHarness();
after(() => h.stop());

test('a question goes out with the scope, the last twelve turns and no lesson; partial answers stream in', async () => {
  const p = await openBar(h, {
    targets: value([
      { target: { kind: 'display', id: 0 }, name: 'Main display (main)', detail: '1920x1080px' },
      { target: { kind: 'window', id: 77 }, name: 'Editor', detail: 'notes.txt' },
    ]),
    ask: (args) => value(answer({ say: `Answer to ${args.target}`, label: '' })),
  });
  // Choose a window as the scope through the screens list (Tab).
  await p.pw.press('#q', 'Tab');
  await p.pw.waitForSelector('#list .row');
  assert.equal(await p.pw.$eval('#list .row.sel .a', (r) => r.textContent), 'Main display (main)');
  await p.pw.press('#q', 'ArrowDown');
  await p.pw.press('#q', 'Enter');
  assert.equal(await p.pw.$eval('#chipName', (c) => c.textContent), 'Editor');
  for (let i = 1; i <= 13; i++) {
    await askText(p, `question ${i}`);
    await p.shell.waitForCall('ask', { count: i });
    await p.pw.waitForFunction((n) => document.querySelector('#log .turn .reply')?.textContent === `Answer to question ${n}`, i);
  }
  await p.pw.keyboard.press('Control+k');
  assert.equal(await p.pw.$$eval('#log .turn', (t) => t.length), 0);
  p.shell.answer('ask', hold());
  await askText(p, 'question 14');
  const held = await p.shell.held('ask');
  assert.deepEqual(held.args.scope, { kind: 'window', id: 77 });
  assert.equal(held.args.lesson, null);
  assert.equal(held.args.target, 'question 14');
  assert.equal(held.args.history.length, 12, 'only the last twelve turns, cleared ones included');
  assert.deepEqual(held.args.history[0], { target: 'question 2', found: true, result: 'Answer to question 2' });
  assert.deepEqual(held.args.history[11], { target: 'question 13', found: true, result: 'Answer to question 13' });
  assert.match(await newestTurn(p), /YOU\s*question 14\s*Having a look…/);
  assert.equal(await dotLook(p), 'work');
  for (const part of ['Click', 'Click the blue']) {
    await p.shell.emit('answer-partial', part);
    assert.equal(await newestReply(p), part);
  }
  assert.equal(await p.pw.$eval('#log .streaming', (s) => getComputedStyle(s, '::after').content), '""');
  await p.shell.emit('answer-partial', { not: 'text' });
  assert.equal(await newestReply(p), 'Click the blue');
  await p.screenshot({ file: 'bar/streaming.png' });
  held.resolve(answer({ say: 'Click the blue Save button.', label: 'Save', detail: 'found' }));
  await p.pw.waitForFunction(() => !document.querySelector('#log .streaming'));
  assert.equal(await newestReply(p), 'Click the blue Save button.');
  assert.equal(await p.pw.$eval('#log .label-chip', (c) => [c.textContent, c.title].join('|')), 'Save|Show me where');
  assert.equal(await dotLook(p), 'ok');
  assert.equal(await detailText(p), 'found');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('an answer for an older generation is dropped; the turn keeps what the new generation said', async () => {
  const cases = [
    ['focus-input', 'Interrupted. Ask again.'],
    ['interaction-dismissed', 'Dismissed.'],
  ];
  for (const [event, text] of cases) {
    const p = await openBar(h, { ask: hold() });
    await askText(p, 'where is print');
    const held = await p.shell.held('ask');
    await p.shell.emit(event);
    assert.equal(await newestReply(p), text, event);
    // The native side streams only for the current observation; after a dismissal the page drops it too.
    if (event === 'interaction-dismissed') await p.shell.emit('answer-partial', 'late words');
    held.resolve(answer({ say: 'Late answer' }));
    await tick(p);
    assert.equal(await newestReply(p), text, `${event}: the late answer is dropped`);
    assert.equal(await dotLook(p), 'neutral');
    // The slot is free again: a new question goes out (after reopening when it was dismissed).
    if (event === 'interaction-dismissed') {
      await askText(p, 'not while dismissed');
      await tick(p);
      assert.equal(p.shell.calls('ask').length, 1, 'nothing starts while dismissed');
      await p.shell.emit('focus-input');
    }
    p.shell.answer('ask', value(answer({ say: 'Fresh answer', label: '' })));
    await askText(p, 'again');
    await p.pw.waitForFunction(() => document.querySelector('#log .turn .reply')?.textContent === 'Fresh answer');
    assert.deepEqual(p.shell.calls('ask')[1].args.history, [], 'a dropped answer adds no history');
    await p.close();
  }
});

test('a rejected question reads the retry sentence, with the native sentence as detail', async () => {
  const p = await openBar(h, { ask: fail('Kavri is still finishing the previous request.') });
  await askText(p, 'where is the menu');
  await p.pw.waitForFunction(() => document.querySelector('#dot').classList.contains('bad'));
  assert.match(await newestTurn(p), /YOU\s*where is the menu\s*Could not read the screen\. Ask again to retry\./);
  assert.equal(await detailText(p), 'Kavri is still finishing the previous request.');
  assert.equal(await p.pw.$eval('#detail', (d) => d.classList.contains('hidden')), true);
  await p.pw.keyboard.press('Control+d');
  assert.equal(await p.pw.$eval('#detail', (d) => d.classList.contains('hidden')), false);
  await p.screenshot({ file: 'bar/rejected.png' });
  // Rejections that are objects with a message are read the same way.
  p.shell.answer('ask', fail({ message: 'Open the bar before asking.' }));
  await askText(p, 'again');
  await p.pw.waitForFunction(() => document.querySelector('#detail').textContent === 'Open the bar before asking.');
  await p.close();
});

test('Enter while busy keeps the text; recall with the arrow keys; "/" opens the courses list', async () => {
  const p = await openBar(h, {
    ask: hold(),
    courses: value([{ id: 'c1', title: 'Spreadsheets', description: '', goal: 'Learn sums', step_count: 4 }]),
  });
  await askText(p, 'first');
  const held = await p.shell.held('ask');
  await askText(p, 'second');
  assert.equal(await p.pw.inputValue('#q'), 'second');
  assert.equal(p.shell.calls('ask').length, 1);
  held.resolve(answer());
  await tick(p);
  await p.pw.fill('#q', '');
  await p.pw.press('#q', 'ArrowUp');
  assert.equal(await p.pw.inputValue('#q'), 'first');
  await p.pw.press('#q', 'ArrowDown');
  assert.equal(await p.pw.inputValue('#q'), '');
  await p.pw.fill('#q', 'typed');
  await p.pw.press('#q', 'ArrowUp');
  assert.equal(await p.pw.inputValue('#q'), 'typed', 'ArrowUp in a filled input does nothing');
  await p.pw.fill('#q', '');
  await p.pw.type('#q', '/');
  await p.pw.waitForSelector('#list .row');
  assert.equal(await p.pw.inputValue('#q'), '');
  assert.deepEqual(await p.pw.$$eval('#list .row span', (r) => r.map((s) => s.textContent)), ['Spreadsheets', 'Learn sums', '4 steps']);
  await p.pw.press('#q', 'Escape');
  assert.equal(await p.pw.$eval('#list', (l) => l.classList.contains('hidden')), true);
  assert.equal(p.shell.calls('dismiss').length, 0, 'Escape with a list open only closes it');
  await p.pw.press('#q', 'Escape');
  assert.equal(p.shell.calls('dismiss').length, 1);
  await p.close();
});

test('a 10 MB answer streams and lands without freezing the bar; the rest waits behind Show more', { timeout: 180000 }, async () => {
  const p = await openBar(h, { ask: hold() });
  await askText(p, 'say everything');
  const held = await p.shell.held('ask');
  // The answer grows by 100 kB a partial, one partial per frame, to 10.5 MB; the page must keep
  // drawing frames and never hold more than a bounded head of it.
  const stream = await p.pw.evaluate(async () => {
    const all = 'a long answer '.repeat(750000);
    let longest = 0;
    let frames = 0;
    for (let n = 100000; n < all.length + 100000; n += 100000) {
      window.__kavriStandin.emit('answer-partial', all.slice(0, n));
      await new Promise((r) => requestAnimationFrame(r));
      longest = Math.max(longest, document.querySelector('#log .streaming').textContent.length);
      frames++;
    }
    return { longest, frames, length: all.length };
  });
  assert.equal(stream.frames, 105);
  assert.equal(stream.longest, 4001, 'the streaming text is cut to its head and an ellipsis');
  await p.pw.fill('#q', 'still typing');
  assert.equal(await p.pw.inputValue('#q'), 'still typing');

  held.resolve(answer({ say: 'a long answer '.repeat(750000), label: 'answer' }));
  await p.pw.waitForSelector('#log .say', { timeout: 60000 });
  const say = () => p.pw.$eval('#log .say', (s) => ({ length: s.textContent.length, chip: s.querySelector('.label-chip')?.textContent,
    more: s.querySelector('.more-text button')?.textContent }));
  const first = await say();
  assert.deepEqual({ ...first, length: first.length < 4100 }, { length: true, chip: 'answer', more: 'Show more' });
  await p.pw.click('#log .more-text button');
  const second = await say();
  assert.equal(second.length - first.length, 4000, 'Show more draws the next chunk');
  assert.equal(second.more, 'Show more');
  assert.equal(await detailText(p), 'found it');
  await p.pw.$eval('#log .more-text', (m) => m.scrollIntoView({ block: 'center' }));
  await p.screenshot({ file: 'bar/long-answer.png' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

// Every animation of a working bar is drawn in the same 50 ms steps, started together, so the
// bar is drawn 20 times a second while it works rather than at every frame; it stops with the answer.
test('while a question is in flight the bar animates in shared 50 ms steps; with the answer its light goes at once and nothing animates', async () => {
  const p = await openBar(h, {});
  p.shell.answer('ask', hold());
  await askText(p, 'where is Save');
  const held = await p.shell.held('ask');
  await tick(p);
  // The endless animations; a transition (the light's fade-in, the chevron's turn) ends by itself.
  const running = () => p.pw.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running' && a.animationName).map((a) => {
    const style = getComputedStyle(a.effect.target, a.effect.pseudoElement);
    const steps = /^steps\((\d+)/.exec(style.animationTimingFunction)?.[1];
    const t = a.effect.getComputedTiming();
    // A keyframe's timing function spans only the stretch to the next keyframe: the shortest
    // stretch, cut in its steps, is how often the animation changes what is drawn.
    const offsets = [0, 1, ...a.effect.getKeyframes().map((k) => k.computedOffset)].sort((x, y) => x - y);
    const stretch = Math.min(...offsets.slice(1).map((o, i) => o - offsets[i]).filter((d) => d > 0));
    return { name: a.animationName, target: `${[...a.effect.target.classList].sort().join(' ')}${a.effect.pseudoElement ?? ''}`,
      step: steps ? (t.duration * stretch) / Number(steps) : null, start: a.startTime };
  }));
  const working = await running();
  const names = working.map((a) => `${a.target}:${a.name}`).sort();
  assert.deepEqual(names, ['bar live open::before:edge', 'dot work:pulse', 'scan:pulse', 'wtext:sweep']);
  for (const a of working) assert.equal(a.step, 50, `${a.target} ${a.name} steps every 50 ms`);
  assert.equal(new Set(working.map((a) => a.start)).size, 1, 'started in the same frame, so their steps coincide');
  held.resolve(answer());
  await p.pw.waitForFunction(() => !document.querySelector('#log .working'));
  await tick(p);
  assert.deepEqual(await running(), []);
  // The light goes at once: a fade of it is composited through extra surfaces at every frame.
  assert.deepEqual(await p.pw.evaluate(() => ['::before', '::after'].map((e) => getComputedStyle(document.getElementById('bar'), e))
    .map((c) => [c.opacity, c.transitionDuration])), [['0', '0s'], ['0', '0s']]);
  await p.close();
});

// The bar is opaque while it has focus or the pointer and translucent at rest; it changes at once,
// since a fade would draw the whole bar again at every frame each time it opens.
test('the bar turns opaque at once when it takes focus or the pointer, and back at once', async () => {
  const p = await openBar(h, {});
  const look = () => p.pw.evaluate(() => ({
    background: getComputedStyle(document.getElementById('bar')).backgroundColor,
    fading: document.getAnimations().filter((a) => a.transitionProperty).map((a) => a.transitionProperty),
  }));
  const rest = 'rgba(39, 39, 37, 0.92)', opaque = 'rgb(39, 39, 37)';
  await p.pw.evaluate(() => document.activeElement?.blur());
  await tick(p);
  assert.deepEqual(await look(), { background: rest, fading: [] });
  await p.pw.focus('#q');
  assert.deepEqual(await look(), { background: opaque, fading: [] }, 'focused');
  await p.pw.evaluate(() => document.activeElement?.blur());
  assert.deepEqual(await look(), { background: rest, fading: [] }, 'focus gone');
  await p.pw.hover('#askrow');
  assert.deepEqual(await look(), { background: opaque, fading: [] }, 'pointed at');
  await p.close();
});
