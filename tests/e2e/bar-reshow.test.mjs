// The bar around a question's capture, frame by frame as the composited root shows it
// (kavri-xprobe shots): hidden for the capture and shown again, every frame that shows the bar
// shows it whole, its ask row included, never the part below it alone or the answer before; an
// answer taller than the working bar first shows at the size it asks for, never cut off at the
// working height; and dismissed, then brought back with Alt+N, it is whole from its first frame,
// its answer kept, never missing for a frame. A white window under the bar tells the bar's dark panel from the desktop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchKavri, onEnd, screensDir, startDesktop, track, until, waitForWindows, x } from './harness.mjs';
import { byRole, openBarByKey, programReady } from './program.mjs';
import { scriptedService } from './testbuild.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const probeBin = () => process.env.KAVRI_XPROBE
  ?? path.join(path.dirname(process.env.KAVRI_BIN ?? '.'), 'tests', 'xprobe', 'kavri-xprobe');
const line = (value) => `${JSON.stringify(value)}\n`;
const modelSize = [1000, 500];
// Left of the bar, so that the ring's green never falls in the bar's rectangle.
const highlight = { label: 'Save', box: [100, 20, 150, 120] };
// Long enough that the answer, its cue and follow-ups need more than the working bar.
const result = {
  found: true, highlight, confidence: 0.9, label: 'Save',
  say: 'Save is in the toolbar, at the right end of the row of buttons under the menus; it shows a small disk.',
  actions: [{ label: 'What else?', query: 'What else is here?' }], note: '', rejected: [], model_size: modelSize,
  cue: { instruction: 'Click Save once, then wait for the title to change.', why: 'It keeps your work.', expected: 'The title loses its star.' },
  also: [], timing: { model_s: 0.1, total_s: 0.2 },
};
const QUESTIONS = 3;
const answer = { status: 200, content_type: 'application/x-ndjson', chunks: [
  { data: line({ type: 'ring', highlight, model_size: modelSize }), delay_ms: 400 },
  { data: line({ type: 'done', result }), delay_ms: 300 }] };
const script = [{ method: 'POST', path: '/ground/stream', answers: Array.from({ length: QUESTIONS }, () => answer) }];

async function readPpm(file) {
  const bytes = await readFile(file);
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    let field = '';
    while (bytes[at] !== 0x0a && bytes[at] !== 0x20) field += String.fromCharCode(bytes[at++]);
    at += 1;
    if (field) fields.push(field);
  }
  const [width, height] = [Number(fields[1]), Number(fields[2])];
  const data = bytes.subarray(at);
  return { width, height, pixel: (px, py) => { const i = (py * width + px) * 3; return [data[i], data[i + 1], data[i + 2]]; } };
}

// What a frame shows of the bar: the rows its dark panel fills across, whether its ask row is
// among them, its lowest row, and whether the answer's green label shows above its foot.
function look(image) {
  const dark = ([r, g, b]) => Math.max(r, g, b) <= 90;
  const green = ([r, g, b]) => g > 120 && g > r + 40 && g > b + 20;
  const filled = (y) => {
    let n = 0, of = 0;
    for (let px = 30; px < image.width - 30; px += 2, of += 1) if (dark(image.pixel(px, y))) n += 1;
    return n / of > 0.6;
  };
  const rows = [];
  for (let y = 0; y < image.height; y += 2) if (filled(y)) rows.push(y);
  const bottom = rows.length ? rows[rows.length - 1] : 0;
  // The input's row: the bar's panel starts 22 px down its window, the input some 20 px below.
  const askRow = rows.some((y) => y >= 34 && y <= 50);
  let label = 0;
  for (let y = 60; y < bottom - 40; y += 1) for (let px = 0; px < image.width; px += 1) if (green(image.pixel(px, y))) label += 1;
  return { shown: rows.length > 10, askRow, bottom, answered: label >= 20 };
}

// Every frame of the rectangle from now on: shots() gives those so far, stop() ends the probe and
// gives them all ([{ at, file }]).
async function takeShots(t, desktop, dir, rect) {
  const child = spawn(probeBin(), ['shots', dir, ...rect.map(String)], { env: desktop.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const probe = track(child, 'kavri-xprobe');
  onEnd(t, () => probe.stop());
  await until(() => probe.output().includes('ready\n') || !probe.running(), { timeoutMs: 20000, what: 'the probe' });
  assert.ok(probe.running(), `the probe runs: ${probe.output()}`);
  const shots = () => probe.output().split('\n').filter((l) => l.startsWith('shot ')).map((l) => {
    const [, at, file] = l.split(' ');
    return { at: Number(at), file };
  });
  const stop = async () => {
    child.stdin.end('stop\n');
    await until(() => probe.output().includes('end\n') || !probe.running(), { timeoutMs: 20000, what: 'the probe to end' });
    return shots();
  };
  return { shots, stop };
}

// Waits until a frame after one without the bar shows what `done` asks of the bar, then a little
// longer for any frame after it: on a busy machine the bar may come back seconds after its answer.
async function settle(probe, done, what) {
  let read = 0, hidden = false;
  await until(async () => {
    const shots = probe.shots();
    for (; read < shots.length; read += 1) {
      const l = look(await readPpm(shots[read].file));
      if (!l.shown) hidden = true;
      else if (hidden && done(l)) return true;
    }
    return false;
  }, { timeoutMs: 30000, intervalMs: 200, what });
  await sleep(800);
  return probe.stop();
}

test('shown again after the capture or a dismiss the bar is whole in every frame, and the answer first shows at its own size', async (t) => {
  const { standin, dataHome } = await scriptedService(t, { name: 'bar-reshow', script });
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop, { env: { KAVRI_BACKEND: standin.base, XDG_DATA_HOME: dataHome } });
  onEnd(t, () => kavri.stop());
  await programReady(desktop, kavri);
  const under = track(spawn('xev', ['-geometry', `${desktop.width}x${desktop.height}+0+0`, '-name', 'white-under', '-event', 'button'],
    { env: desktop.env, stdio: ['ignore', 'pipe', 'pipe'] }), 'xev');
  onEnd(t, () => under.stop());
  await until(async () => (await x(desktop, 'xdotool', 'search', '--name', '^white-under$').catch(() => '')).trim(),
    { timeoutMs: 30000, what: 'the white window' });
  await sleep(500);

  const bar = await openBarByKey(desktop, kavri);
  await sleep(800);
  const frames = await mkdtemp(path.join(tmpdir(), 'kavri-bar-reshow-'));
  onEnd(t, () => rm(frames, { recursive: true, force: true }));
  const rect = [bar.x, bar.y, bar.width, Math.min(560, desktop.height - bar.y)];
  const faults = [];
  for (let q = 0; q < QUESTIONS; q += 1) {
    // After the first, the keyboard went back to the window under the bar: the input is clicked.
    if (q > 0) await x(desktop, 'xdotool', 'mousemove', String(bar.x + 200), String(bar.y + 44), 'click', '1');
    await sleep(300);
    await x(desktop, 'xdotool', 'type', '--delay', '20', `Where is Save ${q}?`);
    const dir = path.join(frames, `q${q}`);
    await mkdir(dir);
    const probe = await takeShots(t, desktop, dir, rect);
    await x(desktop, 'xdotool', 'key', 'Return');
    await until(() => kavri.output().split('ask: found=true').length > q + 1, { timeoutMs: 30000, what: `answer ${q}` });
    const shots = await settle(probe, (l) => l.shown && l.answered && l.askRow, `the bar showing answer ${q}`);
    const looks = [];
    for (const shot of shots) looks.push({ ...shot, ...look(await readPpm(shot.file)) });
    const hiddenAt = looks.findIndex((l) => !l.shown);
    assert.ok(hiddenAt > 0, `question ${q}: the bar was hidden for the capture (${looks.length} frames)`);
    const back = looks.slice(hiddenAt);
    const last = back[back.length - 1];
    assert.ok(last.shown && last.answered && last.askRow, `question ${q}: the bar shows the answer at the end`);
    assert.ok(last.bottom > 260, `question ${q}: the answer needs more than the working bar (bottom ${last.bottom})`);
    for (const l of back) {
      if (l.shown && !l.askRow) faults.push({ q, ...l, what: 'the bar without its ask row' });
      if (l.shown && l.answered && l.bottom < last.bottom - 10) faults.push({ q, ...l, what: `the answer cut off at ${l.bottom}` });
    }
  }
  // Dismissed and brought back: the page did not change while hidden.
  await x(desktop, 'xdotool', 'mousemove', String(bar.x + 200), String(bar.y + 44), 'click', '1');
  await sleep(300);
  await x(desktop, 'xdotool', 'key', 'Escape');
  const spotlight = async () => byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight;
  await until(async () => !(await spotlight())?.shown, { timeoutMs: 20000, what: 'the bar dismissed' });
  await sleep(800);
  const dir = path.join(frames, 'reopen');
  await mkdir(dir);
  const probe = await takeShots(t, desktop, dir, rect);
  await x(desktop, 'xdotool', 'key', 'alt+n');
  await until(async () => (await spotlight())?.shown, { timeoutMs: 20000, what: 'the bar shown again' });
  const looks = [];
  for (const shot of await settle(probe, (l) => l.shown && l.answered, 'the bar shown again')) looks.push({ ...shot, ...look(await readPpm(shot.file)) });
  const back = looks.slice(looks.findIndex((l) => l.shown));
  const last = back[back.length - 1];
  assert.ok(back.length > 0 && last.answered && last.askRow, 'the bar shows its answer again');
  for (const l of back) {
    if (!l.shown || !l.askRow || !l.answered || Math.abs(l.bottom - last.bottom) > 10) faults.push({ q: 'reopen', ...l, what: 'the bar not whole' });
  }
  if (faults.length > 0) {
    await mkdir(screensDir, { recursive: true });
    for (const f of faults.slice(0, 6)) await x(desktop, 'convert', f.file, path.join(screensDir, `bar-reshow-q${f.q}-${path.basename(f.file, '.ppm')}.png`));
  }
  assert.deepEqual(faults.map((f) => `${f.q === 'reopen' ? 'reopened' : `question ${f.q}`}, ${f.at} ms: ${f.what}`), [], 'every frame after the capture shows the whole bar');
});
