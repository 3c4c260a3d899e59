// The course page's "Start course" in the test build: Courses lists the stand-in's published
// course, its page opens, and "Start course" hides the main window and opens the bar on the
// course's first step: the step the service is asked for is step 1, and its ring is drawn.
// Moving between the main window's views (the course page's opening and closing run as view
// transitions where the engine has them) leaves each view drawn, never a blank window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, waitForWindows } from './harness.mjs';
import { blue, clickUntil, findPixels, nav, shot } from './mainpage.mjs';
import { signedInTestBuild } from './testbuild.mjs';

const account = { id: 'user-ada', email: 'ada@example.com' };
const dark = ([r, g, b]) => r < 60 && g < 60 && b < 60;
const light = ([r, g, b]) => r > 200 && g > 200 && b > 200;
// A drawn view: the dark page with light text in the content column. A blank view is one light grey.
const drawn = (img, main) =>
  findPixels(img, main, [200, 20, 940, 640], dark, 2000) && findPixels(img, main, [200, 20, 940, 640], light);
const byRole = (windows) => Object.fromEntries(windows.filter((w) => w.role).map((w) => [w.role, w]));

test('Start course on the course page opens the bar on step 1', async (t) => {
  const { standin, desktop, kavri, main } = await signedInTestBuild(t, { name: 'course', account });

  // Courses: the shelf comes from the build's own service address.
  const courses = nav(main, 1);
  const shelfAsked = () => standin.requests().then((rs) => rs.some((r) => r.target.startsWith('/library?show=published')));
  await clickUntil(desktop, courses.x, courses.y, shelfAsked, 'the Courses shelf');
  const card = { x: main.x + 394, y: main.y + 480 };  // the one card of the shelf
  const start = await clickUntil(desktop, card.x, card.y,
    async () => findPixels(await shot(desktop, 'course-page'), main, [200, 60, 940, 640], blue), 'the course page');
  await shot(desktop, 'course-page');

  await clickUntil(desktop, start.cx, start.cy, async () => {
    const w = byRole(await waitForWindows(desktop, kavri.pid, () => true));
    return w.spotlight?.shown && !w.main?.shown;
  }, 'the bar in place of the main window');
  const teach = await until(async () => (await standin.requests()).find((r) => r.target === '/teach'),
    { timeoutMs: 60000, what: 'the step request' });
  const body = JSON.parse(teach.body);
  assert.equal(body.course_id, 'course-1');
  assert.ok(body.at === 0 || body.at === null || body.at === undefined, `the first step: ${body.at}`);
  const outline = (await standin.requests()).filter((r) => r.target === '/courses/course-1' && !r.headers.origin);
  assert.ok(outline.length >= 1, 'the bar read the course outline natively');
  await until(() => /overlay painted: ring /.test(kavri.output()), { timeoutMs: 30000, what: 'the step ring' });
  await shot(desktop, 'course-bar-step-1');
});

test('the main window shows every view it moves to: Courses, a course page and back, Account, Home', async (t) => {
  const { desktop, main } = await signedInTestBuild(t, { name: 'views', account });
  const courses = nav(main, 1), account_ = nav(main, 2), home = nav(main, 0);
  const card = { x: main.x + 394, y: main.y + 480 };
  const backLink = { x: main.x + 270, y: main.y + 29 };  // "← Courses" at the course page's top
  const coloured = ([r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b) > 40;
  const cover = (img) => findPixels(img, main, [230, 380, 560, 600], coloured, 200);  // the card's picture
  const homeBand = (img) => findPixels(img, main, [80, 120, 500, 280], blue);
  const anyBlue = (img) => findPixels(img, main, [200, 60, 940, 640], blue);
  const steps = [
    ['views-courses', courses, (img) => drawn(img, main) && cover(img)],
    ['views-course-page', card, (img) => drawn(img, main) && anyBlue(img)],
    ['views-shelf-again', backLink, (img) => drawn(img, main) && cover(img) && !anyBlue(img)],
    ['views-account', account_, (img) => drawn(img, main) && !cover(img) && !homeBand(img)],
    ['views-home', home, (img) => drawn(img, main) && homeBand(img)],
  ];
  for (const [name, at, shows] of steps) {
    await clickUntil(desktop, at.x, at.y, async () => shows(await shot(desktop, name)), name);
  }
});
