'use strict';
// The status dot's pulse: a few cycles when the daemon comes up and when the window is shown, then
// a still dot; polls that change nothing leave it still; with reduced motion there is no ring at all.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.dashboardSuite();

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

// Ready, and the first poll has painted the dot.
async function readyAndUp(opts) {
  const d = await suite.ready(opts);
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

test('the pulse runs a few cycles when the daemon comes up, then the dot rests until the next down → up', async () => {
  const d = await readyAndUp();
  const { page } = d;
  const first = await ringAnimations(page);
  assert.equal(first.length, 1, 'the first poll that finds the daemon up starts the pulse');
  assert.equal(first[0].state, 'running');
  assert.ok(Number.isFinite(first[0].end) && first[0].end <= 10000, `the pulse ends within seconds (ends at ${first[0].end} ms)`);

  await finishRing(page);
  assert.deepEqual(await ringAnimations(page), [], 'nothing animates once the cycles are over');
  assert.deepEqual(await ringLook(page), { display: 'block', opacity: '0' }, 'the ring rests faded out');

  await page.evaluate(() => refreshStatus());
  assert.deepEqual(await ringAnimations(page), [], 'a poll that finds the daemon still up does not pulse again');

  await downThenUp(d);
  const again = await ringAnimations(page);
  assert.equal(again.length, 1, 'the daemon coming back pulses again');
  assert.equal(again[0].state, 'running');
  await finishRing(page);
  assert.deepEqual(await ringAnimations(page), []);
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('showing the window pulses again, once per summon, and polls keep the restarted pulse', async () => {
  const d = await readyAndUp();
  const { page } = d;
  await finishRing(page);
  await d.emit('quor:hidden', null);
  assert.deepEqual(await ringAnimations(page), [], 'hiding starts nothing');

  await d.emit('quor:shown', null);
  const shown = await ringAnimations(page);
  assert.equal(shown.length, 1, 'a summon pulses the dot');
  assert.equal(shown[0].state, 'running');
  await d.emit('quor:shown', null);
  assert.deepEqual((await ringAnimations(page)).length, 1, 'the second event of the same summon does not cancel it');

  await page.evaluate(() => refreshStatus());
  assert.deepEqual(await ringAnimations(page), shown, 'the poll the summon set off leaves the pulse running');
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
