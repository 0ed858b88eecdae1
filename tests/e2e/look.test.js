'use strict';
// The real program's look under Xvfb, where WebKitGTK draws the form controls and the machine's
// fonts draw the text: Today, Month, Friends, the circles card, Settings and the list a select opens,
// at the default 1080 × 720 and at the minimum 800 × 560, each compared by pixels with its reference
// in reference/ (QUOR_UPDATE_REFERENCES=1 writes them; look at them); then the gate over the dashboard.
// Deterministic: the sample daemon's data and both clocks fixed, no caret blink, no motion.
process.env.TZ = 'UTC'; // before any date is made: the daemon's calendar is the page's

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSession, waitFor, OUT } = require('./harness');
const { compareWithReference, decodePng, differingRatio } = require('../page/pixels');

const TOKEN = 'e2e-token-Zk4+/=';
const REFERENCE_DIR = path.join(__dirname, 'reference');
// A Wednesday afternoon; the page's clock starts there too, and runs on.
const NOW = new Date('2026-12-16T14:30:00Z');
const FAKE_CLOCK_LIBRARY = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';
const SIZES = [[1080, 720], [800, 560]];
const SLOW = { timeoutMs: 60000 };
// A busy machine draws slowly, but the same in the end.
const SETTLE = { timeoutMs: 90000 };
// The same build on the same machine draws the same pixels; the slack is for the odd glyph edge.
const MATCH = { threshold: 16, tolerance: 0.0005, referenceDir: REFERENCE_DIR, outDir: OUT };

// The page's clock through the C library, for the program and the web processes it starts.
function fixedClockEnv() {
  if (!fs.existsSync(FAKE_CLOCK_LIBRARY)) throw new Error(`no ${FAKE_CLOCK_LIBRARY}: run scripts/setup (libfaketime)`);
  const stamp = NOW.toISOString().slice(0, 19).replace('T', ' ');
  return { TZ: 'UTC', LD_PRELOAD: FAKE_CLOCK_LIBRARY, FAKETIME: `@${stamp}`, FAKETIME_DONT_FAKE_MONOTONIC: '1' };
}

// No caret blink, and no motion: the page honours the desktop's wish for reduced motion, so the
// status dot's pulse and the shimmer stand still and a settled window stops changing.
function quietDesktop(s) {
  const dir = path.join(s.paths.config, 'gtk-3.0');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n');
}

test('Today, Month, Friends, circles, Settings, an open list and the gate look as their references at both sizes', async (t) => {
  const s = await startSession({ daemon: true, token: TOKEN, now: () => new Date(NOW) });
  t.after(() => s.stop());
  // Hours ago, so "ingested 3h ago" reads the same however long the run takes.
  s.daemon.state.ingest.lastAt = new Date(NOW.getTime() - 3 * 3600 * 1000).toISOString();
  quietDesktop(s);
  s.launch([], fixedClockEnv());
  const id = await s.waitForMappedWindow();
  await waitFor('the page to connect', async () => s.requests('/config').some((r) => r.method === 'POST' && r.query.token === TOKEN), SLOW);
  await s.x('xdotool', ['windowfocus', '--sync', id]);
  const key = (...keys) => s.x('xdotool', ['key', '--window', id, '--delay', '60', ...keys]);
  const read = async (what, pathname, before) =>
    waitFor(`${what} read`, async () => s.requests(pathname).length > before, SLOW);

  // The first-run card is the document's last control: Shift+Tab from the page reaches "Got it".
  await key('shift+Tab', 'Return');

  const failures = [];
  const match = async (name, png) => {
    try {
      compareWithReference(name, png, MATCH);
    } catch (err) {
      failures.push(err.message);
    }
  };
  const shoot = async (name) => match(name, await s.settledWindowShot(id, `${name}.png`, SETTLE));
  // The panel's own padding, left of its content: a click there focuses the panel container, and
  // Tab then walks the panel's controls in order.
  const focusPanel = async () => {
    const g = await s.geometry(id);
    await s.x('xdotool', ['mousemove', String(g.x + 200), String(g.y + Math.round(g.height / 2)), 'click', '1']);
  };

  for (const [width, height] of SIZES) {
    const size = `${width}x${height}`;
    if (width !== 1080) await s.resize(id, width, height);
    const g = await s.geometry(id);
    assert.deepEqual([g.width, g.height], [width, height]);

    let before = s.requests('/view').length;
    await key('1');
    if (width !== 1080) await read('today', '/view', before);
    await shoot(`today-${size}`);

    // A page further down, the month's first card ends in "…and N more", with its dotted underline.
    before = s.requests('/view').length;
    await key('3');
    await read('the month', '/view', before);
    await shoot(`month-${size}`);
    await focusPanel();
    await key('Next');
    await shoot(`month-below-${size}`);

    before = s.requests('/friends').length;
    await key('5');
    await read('the friends feed', '/friends', before);
    await shoot(`friends-${size}`);

    // "Circles" is the first control of the friends head.
    before = s.requests('/friends/state').length;
    await focusPanel();
    await key('Tab', 'space');
    await read('the circles', '/friends/state', before);
    await shoot(`circles-${size}`);

    await key('8');
    await shoot(`settings-${size}`);

    // The delivery list open, as GTK draws it over the page: past the time field's hour and
    // minute, the list. A click beside the list closes it, a second one takes the focus from it.
    await focusPanel();
    await key('Tab', 'Tab', 'Tab', 'space');
    await match(`settings-list-${size}`, await s.settledWindowShot(id, `settings-list-${size}.png`, { ...SETTLE, popups: true }));
    await focusPanel();
    await focusPanel();
  }

  // The daemon goes away; a summon (hidden, then shown by a second launch) checks it at once, and
  // the see-through gate covers the dashboard.
  await key('1');
  const dashboard = decodePng(await s.settledWindowShot(id, 'gate-before.png', SETTLE));
  await s.daemon.set({ down: true });
  await s.sendClose(id);
  await s.waitForNoMappedWindow();
  await s.launch([], fixedClockEnv()).exited;
  await s.waitForMappedWindow();
  await waitFor('the gate', async () => differingRatio(decodePng(await s.windowShot(id, 'gate.png')), dashboard, 4) > 0.5, SLOW);
  // Looked at, not compared: the blurred dashboard beneath sometimes shows a black patch where
  // the pointer's item was, which no reference can hold.
  await s.settledWindowShot(id, 'gate.png', SETTLE);

  assert.deepEqual(failures, [], 'see the shots and their .diff.png in tests/e2e/out/');
});
