// Where only software GL is present (no render node, as under Xvfb here), the web engine paints
// the pages on the processor while it keeps compositing them: its GPU painting would compile
// each new kind of drawing into a shader through the software rasteriser first, which made the
// bar's first open and the first question hundreds of milliseconds slower than the later ones.
// bench/ask times them; this shows that the engine never starts its GPU painting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { childrenOf, launchKavri, onEnd, startDesktop, until, waitForWindows, x } from './harness.mjs';
import { byRole, programReady } from './program.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const renderNodes = async () => (await readdir('/sys/class/drm').catch(() => [])).filter((n) => n.startsWith('renderD'));
const threadNames = async (pid) => Promise.all((await readdir(`/proc/${pid}/task`).catch(() => []))
  .map((task) => readFile(`/proc/${pid}/task/${task}/comm`, 'utf8').then((n) => n.trim()).catch(() => '')));

test('the bar opens painted on the processor, with no GPU painting in the web process', async (t) => {
  if ((await renderNodes()).length > 0) return t.skip('this machine has a render node: its GL may be hardware');
  const desktop = await startDesktop();
  onEnd(t, () => desktop.stop());
  const kavri = await launchKavri(desktop);
  onEnd(t, () => kavri.stop());
  await programReady(desktop, kavri);

  await x(desktop, 'xdotool', 'key', 'alt+n');
  await until(async () => byRole(await waitForWindows(desktop, kavri.pid, () => true)).spotlight?.shown,
    { timeoutMs: 20000, what: 'the bar to be shown' });
  await sleep(1500);  // the bar and its page have painted
  const pages = [];
  for (const child of await childrenOf(kavri.pid)) {
    if (child.name.startsWith('WebKitWebProces')) pages.push(child.pid);
  }
  assert.equal(pages.length, 1, 'the four pages share one web process');
  const environ = (await readFile(`/proc/${pages[0]}/environ`, 'latin1')).split('\0');
  assert.ok(environ.includes('WEBKIT_SKIA_ENABLE_CPU_RENDERING=1'), 'the web process was told to paint on the processor');
  const names = await threadNames(pages[0]);
  assert.ok(names.length > 1, 'the web process\'s threads can be read');
  assert.deepEqual(names.filter((n) => /GPU/.test(n)), [], 'no GPU painting thread in the web process');
});
