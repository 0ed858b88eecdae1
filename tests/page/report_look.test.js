'use strict';
// The look of a filled day, week and month, compared by pixels with the references in
// tests/page/reference/ (QUOR_UPDATE_REFERENCES=1 rewrites them; look at them before committing).
// Daemon and page share one frozen clock, so every figure, date and age is the same each run.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./report_fixtures');
const { compareWithReference } = require('./pixels');
const { startSampleDaemon } = require('../../tools/sample-daemon/sample-daemon.js');

// A Thursday afternoon in March: a week with four working days, a month with three weeks behind it.
const NOW = new Date(2026, 2, 19, 16, 20);
const TIME_ZONE = Intl.DateTimeFormat().resolvedOptions().timeZone;
let server;
let browser;
let daemon;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
  daemon = await startSampleDaemon({ port: 0, host: '127.0.0.1', token: 'look', now: () => new Date(NOW), ingestMs: 3600000 });
});
after(async () => {
  await browser.close();
  await daemon.stop();
  await server.stop();
});

async function openFrozen(hash) {
  const configDir = h.tempDir('quor-look-');
  daemon.writeConfig(configDir);
  const d = await h.openDashboard(browser, {
    server, daemon, configDir, hash, locale: 'en-US', timezoneId: TIME_ZONE, reducedMotion: 'reduce',
    viewport: { width: 1100, height: 900 }, storage: { quor_shortcuts_seen: '1' }, clock: { time: NOW.getTime() },
  });
  await h.untilReady(d.page);
  return d;
}

// Painted, the résumé in, the card (day) in, and the fades over.
async function settled(page, kind) {
  await f.untilPainted(page, kind);
  await f.until(page, () => $('.summary-card.in') !== null && $('.card-note.pending') === null, null, { what: 'the résumé' });
  if (kind === 'day') await f.until(page, () => $('.share img') !== null && $('.share img').complete, null, { what: 'the share card' });
  await f.until(page, () => $('#daemon-dot').classList.contains('up'), null, { what: 'the daemon dot' });
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.mouse.move(1090, 890);
  await h.untilStill(page);
}

for (const [kind, hash] of [['day', 'today'], ['week', 'week'], ['month', 'month']]) {
  test(`the ${kind} report looks as its reference`, async () => {
    const d = await openFrozen(hash);
    await settled(d.page, kind);
    const png = await d.page.screenshot();
    const result = compareWithReference(`report-${kind}`, png);
    assert.ok(result.ratio <= 0.004, JSON.stringify(result));
    assert.deepEqual(d.pageErrors, []);
    await d.close();
  });
}

test('the comparison fails a broken layout', async () => {
  const d = await openFrozen('week');
  await settled(d.page, 'week');
  const cases = [
    ['tiles stacked', '.hero { display: block !important; }'],
    ['chart bars gone', '.rhythm-bar { display: none !important; }'],
    ['cards without their padding', '.card { padding: 0 !important; }'],
    ['the résumé card unstyled', '.summary-card { border: 0 !important; background: none !important; padding: 0 !important; }'],
  ];
  for (const [i, [what, css]] of cases.entries()) {
    const style = await d.page.addStyleTag({ content: css });
    await h.untilStill(d.page);
    const png = await d.page.screenshot();
    assert.throws(() => compareWithReference('report-week', png, { saveAs: `broken-${i}` }), /pixels differ/, what);
    await style.evaluate((el) => el.remove());
  }
  await d.close();
});
