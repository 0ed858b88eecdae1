'use strict';
// The team panel, the friends feed with its callouts, the invite card and the circles card, against
// committed reference screenshots (tests/page/reference/), on a fixed day so the data is the same.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { matchesReference, differingRatio, decodePng, MAX_RATIO } = require('./pixels');
const { startSampleDaemon } = require('../../tools/sample-daemon/sample-daemon.js');
const { ROOM_MS, rendered } = require('./social');
const fs = require('node:fs');

// A Wednesday morning, for the daemon and the page alike.
const WEDNESDAY = new Date(2026, 2, 4, 10, 30);
const TOKEN = 'look-token';
let server;
let browser;
let daemon;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
  daemon = await startSampleDaemon({ port: 0, host: '127.0.0.1', token: TOKEN, now: () => new Date(WEDNESDAY) });
});
after(async () => {
  await browser.close();
  await daemon.stop();
  await server.stop();
});

async function open() {
  const configDir = h.tempDir('quor-cfg-');
  daemon.writeConfig(configDir);
  const d = await h.openDashboard(browser, { server, daemon, configDir, storage: { quor_shortcuts_seen: '1' }, clock: { time: WEDNESDAY.getTime() } });
  await h.untilReady(d.page);
  return d;
}

// The resting look: fonts and images in, a frame drawn with them, then every fade and hover change that
// has an end run to it. The page's clock stands still, so none of its timers moves anything meanwhile.
async function settle(page) {
  await h.until(page, () => document.fonts.status === 'loaded' && Array.from(document.images).every((i) => i.complete), null,
    { timeout: ROOM_MS, what: 'fonts and images' });
  await rendered(page);
  await page.evaluate(() => {
    for (const a of document.getAnimations()) if (Number.isFinite(a.effect?.getComputedTiming().endTime)) a.finish();
  });
  await rendered(page);
}

async function shot(page, name) {
  await settle(page);
  const result = await matchesReference(page, name);
  assert.ok(result.ok, `${name}: ${(result.ratio * 100).toFixed(2)}% of the pixels differ from ${result.reference} (see ${result.file})`);
  return result;
}

test('screenshots: team panel, feeds with callouts, invite card, circles card', async () => {
  const d = await open();
  const { page } = d;
  await page.evaluate(() => setPanel('team'));
  await h.until(page, () => document.querySelector('#team-body .callout'), null, { timeout: ROOM_MS, what: 'the team report' });
  await shot(page, 'team-panel');

  await page.evaluate(() => setPanel('friends'));
  await h.until(page, () => document.querySelector('#friends-body .callout') && document.querySelector('#friends-note').textContent === '', null, { timeout: ROOM_MS, what: 'the fresh feed' });
  await shot(page, 'friends-feed');
  // The week: dates as labels, a day ahead of today first, and a shared repository that is not all shipped.
  await page.click('#friends-seg [data-d="7"]');
  await h.until(page, () => document.querySelector('#friends-seg .active')?.dataset.d === '7' && document.querySelector('#friends-body .friend-day-label') &&
    document.querySelector('#friends-note').textContent === '', null, { timeout: ROOM_MS, what: 'the week feed' });
  await shot(page, 'friends-feed-week');
  await page.click('#friends-seg [data-d="2"]');
  await h.until(page, () => document.querySelector('#friends-body .callout.good') && document.querySelector('#friends-note').textContent === '', null, { timeout: ROOM_MS, what: 'the feed again' });

  await page.click('#friends-invite');
  await h.until(page, () => document.querySelector('.invite-card .invite-qr img')?.complete, null, { timeout: ROOM_MS, what: 'the invite card' });
  await page.evaluate(() => document.querySelector('#main').scrollTo(0, 0));
  await shot(page, 'invite-card');

  await page.click('#friends-invite');
  await page.click('#friends-circles');
  await h.until(page, () => document.querySelector('.manage-card'), null, { timeout: ROOM_MS, what: 'the circles card' });
  await page.hover('.circle-row[data-circle="work-pals"] [data-act="resume"]');
  await shot(page, 'circles-card');
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('the comparison catches a layout that moved', async () => {
  const d = await open();
  const { page } = d;
  await page.evaluate(() => setPanel('friends'));
  await h.until(page, () => document.querySelector('#friends-body .callout') && document.querySelector('#friends-note').textContent === '', null, { timeout: ROOM_MS, what: 'the feed' });
  await page.click('#friends-circles');
  await h.until(page, () => document.querySelector('.manage-card'), null, { timeout: ROOM_MS, what: 'the circles card' });
  await page.hover('.circle-row[data-circle="work-pals"] [data-act="resume"]');
  await settle(page);
  // The first row's hairline back above it, and the rows a little looser: a small, real change.
  await page.addStyleTag({ content: '.circle-row { border-top: 1px solid #2a2214 !important; padding: 9px 0 !important; }' });
  const moved = await matchesReference(page, 'circles-card-moved', { reference: 'circles-card' });
  assert.ok(moved.ratio > MAX_RATIO, `only ${(moved.ratio * 100).toFixed(2)}% differ`);
  const same = decodePng(fs.readFileSync(moved.reference));
  assert.equal(differingRatio(same, same), 0);
  await d.close();
});
