'use strict';
// Motion that costs frames: the status dot rings once when the daemon comes up and when the window
// is shown, then rests; polls that change nothing leave it still; with reduced motion there is no
// ring at all. The start is calm: no fade on the boot gate, nothing drawn behind it, the spinner and
// the shimmer only once a wait passes 300 ms, the first panel without its rise. Animations are read at set moments of
// their own timeline (paused and sought), never against real time.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.dashboardSuite();

// Holds every ring the moment its class change lands, before a frame could run it: the test then
// reads it at the points of its timeline it chooses, on a machine however busy.
function holdRings() {
  new MutationObserver(() => {
    for (const a of document.getAnimations()) {
      if (a.effect && a.effect.pseudoElement === '::after' && a.effect.target.id === 'daemon-dot' && !a.__seen) {
        a.__seen = true;
        a.pause();
      }
    }
  }).observe(document, { attributes: true, attributeFilter: ['class'], subtree: true });
}

// The ring's animations as the page lists them (a finished one is no longer listed).
const ringAnimations = (page) => page.evaluate(() => document.getAnimations()
  .filter((a) => a.effect && a.effect.target === document.querySelector('#daemon-dot') && a.effect.pseudoElement === '::after')
  .map((a) => ({ name: a.animationName, state: a.playState, end: a.effect.getComputedTiming().endTime })));

// Runs the pulse to its end at once; finish() refuses an endless animation.
const finishRing = (page) => page.evaluate(() => {
  for (const a of document.getAnimations()) if (a.effect && a.effect.pseudoElement === '::after') a.finish();
});

const ringLook = (page) => page.evaluate(() => {
  const cs = getComputedStyle(document.querySelector('#daemon-dot'), '::after');
  return { display: cs.display, opacity: cs.opacity };
});

// The held ring's course: its opacity and scale at eleven points of its timeline, from start to end,
// and how many different looks it takes when read every 10 ms (each new look is a repaint).
const ringCourse = (page) => page.evaluate(() => {
  const dot = document.querySelector('#daemon-dot');
  const [ring] = document.getAnimations().filter((a) => a.effect.target === dot && a.effect.pseudoElement === '::after');
  const end = ring.effect.getComputedTiming().endTime;
  const points = [];
  for (let i = 0; i <= 10; i++) {
    ring.currentTime = Math.min(end * i / 10, end - 1);
    const cs = getComputedStyle(dot, '::after');
    points.push({ opacity: Number(cs.opacity), scale: cs.transform === 'none' ? 1 : new DOMMatrix(cs.transform).a });
  }
  const looks = new Set();
  for (let t = 0; t < end; t += 10) {
    ring.currentTime = t;
    const cs = getComputedStyle(dot, '::after');
    looks.add(cs.opacity + ' ' + cs.transform);
  }
  ring.currentTime = 0;
  return { end, points, looks: looks.size };
});

// One ring: it starts at the dot, grows and fades out, and never comes back within its run; it is
// drawn in a few steps, since without a compositor every look it takes costs both processes a frame.
function assertOneRing({ end, points, looks }, when) {
  assert.ok(looks >= 8 && looks <= 20, `${when}: the ring moves in 8 to 20 steps, not a frame for every display refresh (${looks})`);
  assert.ok(end >= 800 && end <= 1500, `${when}: one ring of about half a 2.4 s cycle (ends at ${end} ms)`);
  assert.ok(points[0].opacity > 0.8 && points[0].scale < 1.05, `${when}: it starts at the dot, seen (${JSON.stringify(points[0])})`);
  const last = points[points.length - 1];
  assert.ok(last.opacity < 0.05 && last.scale > 2, `${when}: it ends grown and faded out (${JSON.stringify(last)})`);
  for (let i = 1; i < points.length; i++) {
    assert.ok(points[i].opacity <= points[i - 1].opacity + 1e-6 && points[i].scale >= points[i - 1].scale - 1e-6,
      `${when}: it only grows and fades, never rings a second time (${JSON.stringify(points)})`);
  }
}

// Ready, and the first poll has painted the dot.
async function readyAndUp(opts) {
  const d = await suite.ready({ initScripts: [holdRings], ...opts });
  await h.until(d.page, () => document.querySelector('#daemon-dot').classList.contains('up'), null, { what: 'the dot up' });
  return d;
}

async function downThenUp(d) {
  await suite.daemon.set({ down: true });
  await d.page.evaluate(() => refreshStatus());
  // Read the style while down, as the frames between two polls would: the ring is gone, so the next up makes a new one.
  assert.deepEqual(await d.page.evaluate(() => [document.querySelector('#daemon-dot').classList.contains('down'),
    getComputedStyle(document.querySelector('#daemon-dot'), '::after').animationName]), [true, 'none']);
  await suite.daemon.set({ down: false });
  await d.page.evaluate(() => refreshStatus());
}

test('one ring when the daemon comes up, then the dot rests until the next down → up', async () => {
  const d = await readyAndUp();
  const { page } = d;
  const first = await ringAnimations(page);
  assert.equal(first.length, 1, 'finding the daemon up starts the ring');
  assert.equal(first[0].state, 'paused', 'held from its start');
  assertOneRing(await ringCourse(page), 'daemon up');

  await finishRing(page);
  assert.deepEqual(await ringAnimations(page), [], 'nothing animates once the ring is over');
  assert.deepEqual(await ringLook(page), { display: 'block', opacity: '0' }, 'the ring rests faded out');

  await page.evaluate(() => refreshStatus());
  assert.deepEqual(await ringAnimations(page), [], 'a poll that finds the daemon still up does not ring again');

  await downThenUp(d);
  const again = await ringAnimations(page);
  assert.equal(again.length, 1, 'the daemon coming back rings again');
  assert.equal(again[0].state, 'paused');
  assertOneRing(await ringCourse(page), 'down → up');
  await finishRing(page);
  assert.deepEqual(await ringAnimations(page), []);
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('showing the window rings once per summon, and polls keep the ring running', async () => {
  const d = await readyAndUp();
  const { page } = d;
  await finishRing(page);
  await d.emit('quor:hidden', null);
  assert.deepEqual(await ringAnimations(page), [], 'hiding starts nothing');

  await d.emit('quor:shown', null);
  const shown = await ringAnimations(page);
  assert.equal(shown.length, 1, 'a summon rings the dot');
  assert.equal(shown[0].state, 'paused');
  await d.emit('quor:shown', null);
  assert.deepEqual((await ringAnimations(page)).length, 1, 'the second event of the same summon does not cancel it');

  await page.evaluate(() => refreshStatus());
  assert.deepEqual(await ringAnimations(page), shown, 'the poll the summon set off leaves the ring as it was');
  assertOneRing(await ringCourse(page), 'summon');
  await finishRing(page);
  assert.deepEqual(await ringAnimations(page), []);
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('with reduced motion the up dot shows no ring: not at start, not after a summon, not after a down → up', async () => {
  const d = await readyAndUp({ reducedMotion: 'reduce' });
  const { page } = d;
  const still = async (when) => {
    assert.equal((await ringLook(page)).display, 'none', `no ring ${when}`);
    assert.deepEqual(await ringAnimations(page), [], `nothing animates ${when}`);
  };
  assert.equal(await page.evaluate(() => document.querySelector('#daemon-dot').classList.contains('up')), true);
  await still('at start');
  await d.emit('quor:hidden', null);
  await d.emit('quor:shown', null);
  await still('after a summon');
  await downThenUp(d);
  await still('after the daemon came back');
  await d.close();
});

// The gate, its card and the spinner as they look `ms` after the gate came up: every animation
// on them is paused there.
const gateAt = (page, ms) => page.evaluate((t) => {
  const gate = document.querySelector('#gate');
  const card = gate.querySelector('.gate-card');
  const spinner = gate.querySelector('.spinner');
  const on = (el) => document.getAnimations().filter((a) => a.effect && a.effect.target === el);
  for (const a of [...on(gate), ...on(card), ...on(spinner)]) {
    a.pause();
    a.currentTime = t;
  }
  const spin = on(spinner).find((a) => a.animationName === 'spin');
  return {
    gateOpacity: getComputedStyle(gate).opacity,
    cardOpacity: getComputedStyle(card).opacity,
    cardMoved: getComputedStyle(card).transform !== 'none',
    seen: getComputedStyle(spinner).visibility === 'visible',
    spinning: Boolean(spin && spin.effect.getComputedTiming().progress !== null),
  };
}, ms);

// The shimmer of the first placeholder `ms` after it was built.
const shimmerAt = (page, ms) => page.evaluate((t) => {
  const box = document.querySelector('#report-body .skeleton');
  const [sweep] = document.getAnimations().filter((a) => a.effect && a.effect.target === box && a.effect.pseudoElement === '::after');
  if (!sweep) return { sweeping: false, transform: getComputedStyle(box, '::after').transform };
  sweep.pause();
  sweep.currentTime = t;
  return { sweeping: sweep.effect.getComputedTiming().progress !== null, transform: getComputedStyle(box, '::after').transform };
}, ms);

test('a calm start: no fade on the boot gate and nothing drawn behind it, the spinner only once the wait passes 300 ms, the first panel without its rise', async () => {
  const configDir = h.tempDir('quor-cfg-');
  suite.daemon.writeConfig(configDir);
  let release;
  const held = new Promise((done) => { release = done; });
  const d = await suite.open({
    configDir,
    clock: { time: Date.parse('2026-03-10T09:00:00Z') },
    native: {
      daemon_request: async (a) => {
        if (a.path === '/status') await held;
        return h.daemonExchange(suite.daemon.port, a.method, a.path, a.body);
      },
    },
  });
  try {
    const { page } = d;
    await h.untilGate(page, 'checking');
    const still = { gateOpacity: '1', cardOpacity: '1', cardMoved: false };
    for (const [ms, seen] of [[0, false], [150, false], [299, false], [300, true], [1000, true]]) {
      assert.deepEqual(await gateAt(page, ms), { ...still, seen, spinning: seen }, `${ms} ms after the gate came up`);
    }

    // The boot gate is the whole window: what lies behind it is neither laid out nor painted, so a
    // frame that comes before the first panel costs next to nothing.
    const behind = () => page.evaluate(() => getComputedStyle(document.querySelector('#app')).contentVisibility);
    assert.equal(await behind(), 'hidden', 'nothing drawn behind the boot gate');

    release();
    await h.untilReady(page);
    assert.equal(await behind(), 'visible', 'the dashboard once connected');
    const panelRise = () => page.evaluate(() => getComputedStyle(document.querySelector('#main > .panel')).animationName);
    assert.equal(await panelRise(), 'none', 'the first panel comes in without its rise');
    await page.evaluate(() => setPanel('week'));
    assert.equal(await panelRise(), 'rise', 'once the dashboard is up, panels keep their rise');
    await page.evaluate(() => showGate('setup'));
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#gate')).animationName), 'fade',
      'and a gate over the dashboard keeps its fade');
    assert.equal(await behind(), 'visible', 'and shows the dashboard through it');
    assert.deepEqual(d.pageErrors, []);
  } finally {
    release();
    await d.close();
  }
});

test('placeholders shimmer only once the wait passes 300 ms; with reduced motion never', async () => {
  for (const [reducedMotion, after] of [['no-preference', true], ['reduce', false]]) {
    let holding = false;
    let release;
    const held = new Promise((done) => { release = done; });
    const d = await suite.ready({
      reducedMotion,
      native: {
        daemon_request: async (a) => {
          if (holding && a.path.startsWith('/view')) await held;
          return h.daemonExchange(suite.daemon.port, a.method, a.path, a.body);
        },
      },
    });
    try {
      const { page } = d;
      holding = true;
      await page.evaluate(() => setPanel('week'));
      await h.until(page, () => document.querySelector('#report-body .skeleton') !== null, null, { what: 'the skeleton' });
      const off = 'matrix(1, 0, 0, 1, 0, 0)';
      const before = await shimmerAt(page, 299);
      assert.equal(before.sweeping, false, `${reducedMotion}: no sweep before 300 ms`);
      assert.notEqual(before.transform, off, `${reducedMotion}: the band waits outside the box`);
      assert.equal((await shimmerAt(page, 300)).sweeping, after, `${reducedMotion}: the sweep once the wait passes 300 ms`);
      assert.deepEqual(d.pageErrors, []);
    } finally {
      release();
      await d.close();
    }
  }
});
