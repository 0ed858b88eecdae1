'use strict';
// The tray line, refresh and Send now: the three texts and when they reach the native side,
// a late résumé, the ingest wait's outcomes, Ctrl+R on a form, and delivery per channel.

const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./report_fixtures');
const { heldAnswers, pathOf, queryOf } = require('./held');

const suite = h.dashboardSuite({ token: 'tok+/=é' });
const quiet = { storage: { quor_shortcuts_seen: '1' } };
const HOOKS = { discord: 'https://discord.com/api/webhooks/1187/sample', slack: '', telegram: null };
afterEach(() => {
  suite.daemon.clearOverrides();
  suite.daemon.state.ingestOutcome = 'normal';
  Object.assign(suite.daemon.state.settings.webhooks, HOOKS);
  suite.daemon.state.settings.schedule = { time: '18:00', deliver: 'discord' };
});

test('tray texts: counts and plurals, the schedule line, and the native side reached only on a change', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  const texts = await page.evaluate(() => [
    traySummaryText({ commits: 1, active_minutes: 45, sessions: 1 }),
    traySummaryText({ commits: 3, active_minutes: 125, sessions: 4 }),
    traySummaryText({ commits: 0, active_minutes: 12, sessions: 1 }),
    traySummaryText({ commits: 12345, active_minutes: 61, sessions: 10000 }),
    traySummaryText({ sessions: 0, commits: 0, active_minutes: 30 }),
    trayScheduleLine({ schedule: { time: '18:00', deliver: 'discord' }, schedule_last_sent: todayKey() }),
    trayScheduleLine({ schedule: { time: '18:00', deliver: 'discord' }, schedule_last_sent: '2000-01-01' }),
    trayScheduleLine({ schedule: { time: '18:00', deliver: 'off' } }),
    trayScheduleLine({ schedule: { time: '', deliver: 'slack' } }),
    trayScheduleLine({}),
    // Fields that are not texts have nothing to show: never "[object Object]" or "true".
    trayScheduleLine({ schedule: { time: { hour: 18 }, deliver: 'discord' } }),
    trayScheduleLine({ schedule: { time: '18:00', deliver: true } }),
  ]);
  assert.deepEqual(texts, [
    '1 commit · 45m · 1 session', '3 commits · 2h05 · 4 sessions', '0 commits · 12m · 1 session', '12345 commits · 1h01 · 10000 sessions', null,
    'Next report 18:00 → discord · sent today', 'Next report 18:00 → discord', 'No daily report scheduled', 'No daily report scheduled', 'No daily report scheduled',
    'No daily report scheduled', 'No daily report scheduled',
  ]);

  const calls = () => f.trayCalls(d).length;
  const t = { commits: 3, active_minutes: 125, sessions: 4 };
  await page.evaluate(async (totals) => { trayLede = null; trayNextReport = 'N'; lastTraySummary = ''; await pushTraySummary(totals); await pushTraySummary({ ...totals }); }, t);
  await d.idle();
  const before = calls();
  assert.deepEqual(f.trayCalls(d).at(-1), { summary: '3 commits · 2h05 · 4 sessions', lede: null, nextReport: 'N' });
  await page.evaluate(async (totals) => { await pushTraySummary(totals); }, t);
  assert.equal(calls(), before, 'the same three texts again: no call');
  await page.evaluate(async (totals) => { trayNextReport = 'M'; await pushTraySummary(totals); }, t);
  assert.equal(calls(), before + 1, 'the next-report line alone is enough');
  await page.evaluate(async (totals) => { pushTrayLede('A lede.', 'day', totals); pushTrayLede('A lede.', 'day', totals); pushTrayLede('Week lede.', 'week', totals); }, t);
  await d.idle();
  assert.equal(calls(), before + 2);
  assert.equal(f.trayCalls(d).at(-1).lede, 'A lede.');

  // An empty day drops the lede; so does the first push of a new day.
  await page.evaluate(async () => { await pushTraySummary({ sessions: 0, commits: 0 }); });
  assert.deepEqual(f.trayCalls(d).at(-1), { summary: 'nothing recorded yet', lede: null, nextReport: 'M' });
  await page.evaluate(async (totals) => { trayLede = 'yesterday'; trayLedeDay = '2000-01-01'; await pushTraySummary(totals); }, t);
  assert.equal(f.trayCalls(d).at(-1).lede, null);

  // The status check brings the schedule line.
  suite.daemon.state.settings.schedule = { time: '07:30', deliver: 'slack' };
  suite.daemon.state.scheduleLastSent = await page.evaluate(() => todayKey());
  await page.evaluate(() => refreshStatus());
  await f.waitFor(() => f.trayCalls(d).at(-1).nextReport === 'Next report 07:30 → slack · sent today', { what: 'the schedule line' });
  assert.equal(await page.evaluate(() => trayDay), await page.evaluate(() => todayKey()));
  await d.close();
});

test('outside the app no tray call is made and trayDay stays none', async () => {
  const d = await suite.open({ app: false, ...quiet });
  await h.untilGate(d.page, 'connect');
  await d.page.fill('#gate-token', suite.daemon.token);
  await d.page.click('#gate-token-save');
  await h.untilReady(d.page);
  await f.untilPainted(d.page);
  await f.until(d.page, () => $('.summary-card.in') !== null);
  assert.deepEqual(await d.page.evaluate(() => [trayDay, lastTraySummary]), [null, '']);
  await d.close();
});

test('a late résumé captions the newest totals, never the older ones it was asked with', async () => {
  suite.daemon.finishIngest(); // new facts: the résumé is not ready, the view says it is being written
  const summary = suite.daemon.hold({ path: '/summary', times: 1 });
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  assert.ok(await page.evaluate(() => $('.summary-card.pending') !== null));
  const older = f.trayCalls(d).at(-1).summary;
  suite.daemon.finishIngest();
  await page.evaluate(() => refreshShownReport());
  await f.until(page, () => reportInflight === null);
  assert.equal(await page.evaluate(() => trayLede), null, 'the résumé is still being written when the newer totals come');
  const newer = await page.evaluate(() => traySummaryText(JSON.parse(shown.factsJson).totals));
  assert.notEqual(newer, older);
  await f.waitFor(() => f.trayCalls(d).at(-1).summary === newer, { what: 'the newer totals on the tray' });
  await summary.arrived;
  summary.release();
  await f.until(page, () => $('.summary-card.in') !== null, null, { what: 'the late résumé' });
  await d.idle();
  const last = f.trayCalls(d).at(-1);
  assert.equal(last.summary, newer);
  assert.ok(last.lede, 'the lede came with it');
  assert.ok(!f.trayCalls(d).some((c) => c.summary === older && c.lede), 'the older totals never went out with the lede');
  await d.close();
});

test('refresh: busy while the ingest runs, then repainted in place; each way the wait ends', async () => {
  const d = await suite.ready({ ...quiet, clock: { time: Date.now() } });
  const { page } = d;
  await f.untilPainted(page);
  await page.evaluate(() => { window.__hero = $('.hero'); });
  const ingest = suite.daemon.hold({ path: '/ingest', method: 'POST', times: 1 });
  await page.click('#refresh-now');
  assert.deepEqual(await page.evaluate(() => [$('#refresh-now').disabled, $('#refresh-now').classList.contains('spinning'), $('#report-note').textContent]),
    [true, true, 'refreshing…']);
  await f.released(d, ingest, '/ingest');
  // The daemon's run takes real time; the page's polls wait on its clock.
  await clockUntil(d, () => !$('#refresh-now').disabled, null, 'the refresh to end');
  await f.untilPainted(page);
  assert.deepEqual(await page.evaluate(() => [$('#refresh-now').classList.contains('spinning'), $('#report-note').textContent, window.__hero === $('.hero'), $('#report-body') !== null]),
    [false, '', false, true], 'the new session painted in place');

  // Measured on the page's clock, every poll answered before it moves on.
  const timed = async () => {
    await page.click('#refresh-now');
    return clockUntil(d, () => !$('#refresh-now').disabled, null, 'the refresh to end');
  };
  suite.daemon.state.ingestOutcome = 'never-starts';
  const never = await timed();
  assert.ok(never >= 2500 && never < 9000, `a run that never shows up is given up after its start window (${never} ms)`);
  suite.daemon.state.ingestOutcome = 'no-stamp';
  const failed = await timed();
  assert.ok(failed < never, `a run that ends without a stamp ends the wait at once (${failed} ms)`);
  suite.daemon.state.ingestOutcome = 'normal';

  for (const [rule, text] of [[{ status: 500 }, 'daemon error (HTTP 500)'], [{ status: 403 }, 'token rejected — reconnect to the daemon']]) {
    const id = suite.daemon.override({ path: '/ingest', method: 'POST', ...rule });
    await page.click('#refresh-now');
    await clockUntil(d, (t) => $('#report-note').textContent === t, text, text);
    assert.equal(await page.evaluate(() => $('#report-note').className), 'note err');
    await clockUntil(d, () => !$('#refresh-now').disabled, null, 'the refresh to end');
    suite.daemon.clearOverrides(id);
  }
  await d.close();
});

test('Ctrl+R on a panel with a form being filled keeps the input; an untouched panel is built again', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  await page.keyboard.press('/');
  await page.fill('#search-input', 'half-typed query');
  const ingests = f.requestsTo(suite.daemon, '/ingest').length;
  // Told when the refresh has ended and decides whether to build the panel again.
  await page.evaluate(() => {
    const decide = formBeingFilled;
    window.__decided = 0;
    formBeingFilled = () => { window.__decided += 1; return decide(); };
  });
  await page.keyboard.press('Control+r');
  await f.waitFor(() => f.requestsTo(suite.daemon, '/ingest').length > ingests, { what: 'the ingest' });
  await f.until(page, () => window.__decided > 0, null, { what: 'the refresh to end' });
  assert.equal(await page.evaluate(() => $('#search-input').value), 'half-typed query');

  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('7');
  assert.equal(await page.evaluate(() => currentPanel), 'privacy');
  await page.evaluate(() => { window.__panel = $('#main .panel'); });
  await page.keyboard.press('Control+r');
  await f.until(page, () => window.__panel !== $('#main .panel'), null, { timeout: 10000, what: 'the panel built again' });
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('Send now: per-channel results, busy while sending, and 300 ms after the tray\'s event', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  const hooks = suite.daemon.state.settings.webhooks;
  const send = async () => {
    await page.click('#send-now');
    await f.until(page, () => $('#report-note').textContent !== 'sending…' && $('#report-note').textContent !== '' && !$('#send-now').disabled);
    return page.evaluate(() => [$('#report-note').textContent, $('#report-note').className]);
  };
  const cases = [
    ['all sent', () => Object.assign(hooks, { slack: 'https://hooks.example.com/s' }), ['sent to discord, slack', 'note ok']],
    ['one channel failing', () => Object.assign(hooks, { slack: 'https://hooks.example.com/s', telegram: { bot_token: '1:a', chat_id: 'bad' } }),
      ['sent to discord, slack · not sent: telegram: chat not found — check the chat id', 'note warn']],
    ['every channel failing', () => Object.assign(hooks, { discord: '', telegram: { bot_token: '1:a', chat_id: 'bad' } }),
      ['not sent: telegram: chat not found — check the chat id', 'note warn']],
    ['none configured: an empty body', () => Object.assign(hooks, { discord: '' }),
      ['no channels configured — add a webhook in Settings → Delivery channels', 'note warn']],
    ['a daemon error', () => suite.daemon.override({ path: '/deliver/today', status: 502 }), ['daemon error (HTTP 502)', 'note err']],
    ['a body that does not read', () => suite.daemon.override({ path: '/deliver/today', status: 200, body: 'ok!' }),
      ['no channels configured — add a webhook in Settings → Delivery channels', 'note warn']],
  ];
  for (const [what, arrange, expected] of cases) {
    Object.assign(hooks, HOOKS);
    suite.daemon.clearOverrides();
    arrange();
    assert.deepEqual(await send(), expected, what);
  }
  suite.daemon.clearOverrides();
  Object.assign(hooks, HOOKS);

  const deliveries = () => f.requestsTo(suite.daemon, '/deliver/today').length;
  const first = deliveries();
  const delivery = suite.daemon.hold({ path: '/deliver/today', times: 1 });
  await page.click('#send-now');
  assert.deepEqual(await page.evaluate(() => [$('#send-now').disabled, $('#report-note').textContent]), [true, 'sending…']);
  await page.evaluate(() => sendNow()); // the tray's event while a send runs
  await f.released(d, delivery, '/deliver/today');
  await f.until(page, () => !$('#send-now').disabled);
  await d.idle();
  assert.equal(deliveries(), first + 1, 'one delivery while one is running');
  await d.close();

  // The tray's Send now on another panel, on the page's clock: today first, the delivery 300 ms later.
  const c = await suite.ready({ ...quiet, clock: { time: Date.now() } });
  await f.untilPainted(c.page);
  const before = deliveries();
  await c.page.keyboard.press('3');
  await c.emit('quor:send-now');
  assert.equal(await c.page.evaluate(() => currentPanel), 'today');
  await c.page.clock.runFor(299);
  await c.idle();
  assert.equal(deliveries(), before, 'nothing before 300 ms');
  await c.page.clock.runFor(1);
  await f.waitFor(() => deliveries() > before, { what: 'the delivery' });
  await f.until(c.page, () => !$('#send-now').disabled && $('#report-note').textContent !== 'sending…', null, { what: 'the send to end' });

  // Leaving today within the 300 ms: nothing is sent.
  await c.idle();
  const sent = deliveries();
  await c.page.keyboard.press('2');
  await c.emit('quor:send-now');
  await c.page.evaluate(() => setPanel('week'));
  await c.page.clock.runFor(300);
  await c.idle();
  assert.equal(deliveries(), sent);
  await c.close();
});

// Runs the page's clock in steps, each one's requests answered before the next, until `fn` holds in
// the page; the page's milliseconds it took.
async function clockUntil(d, fn, arg, what) {
  let ran = 0;
  await f.waitFor(async () => {
    await d.page.clock.runFor(100);
    ran += 100;
    await d.idle();
    return d.page.evaluate(fn, arg);
  }, { what });
  return ran;
}

// Runs the page's clock in steps until `fn` holds in the page.
async function runClockUntil(page, fn, arg, what) {
  await f.waitFor(async () => {
    await page.clock.runFor(400);
    return page.evaluate(fn, arg);
  }, { what });
}

test('refreshing… and sending… stay while the work runs, whatever an earlier message\'s timer says', async () => {
  const held = heldAnswers(suite.daemon);
  const d = await suite.ready({ ...quiet, clock: { time: Date.now() }, native: held.native });
  const { page } = d;
  await f.untilPainted(page);
  for (const [button, path, busy] of [['#refresh-now', '/ingest', 'refreshing…'], ['#send-now', '/deliver/today', 'sending…']]) {
    await page.evaluate(() => flash($('#report-note'), 'an earlier message'));
    const answer = held.hold((a) => pathOf(a) === path);
    await page.click(button);
    await answer.arrived;
    await page.clock.runFor(4000);
    assert.deepEqual(await page.evaluate((b) => [$('#report-note').textContent, $('#report-note').className, $(b).disabled], button),
      [busy, 'note', true], `${busy} past the earlier message's timer`);
    answer.release();
    await runClockUntil(page, (b) => !$(b).disabled, button, `${button} free again`);
    assert.notEqual(await page.evaluate(() => $('#report-note').textContent), busy, 'the busy note goes when the work ends');
  }
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('after a repair, "token refreshed — retrying…" stays while the retried refresh or send is out', async () => {
  const held = heldAnswers(suite.daemon);
  const d = await suite.ready({ ...quiet, clock: { time: Date.now() }, native: held.native });
  const { page } = d;
  await f.untilPainted(page);
  const old = suite.daemon.token;
  try {
    for (const [button, path, busy] of [['#refresh-now', '/ingest', 'refreshing…'], ['#send-now', '/deliver/today', 'sending…']]) {
      const fresh = `rotated-${path.length}+/`;
      suite.daemon.rotateToken(fresh);
      suite.daemon.writeConfig(d.configDir);
      const retry = held.hold((a) => pathOf(a) === path && queryOf(a, 'token') === fresh);
      await page.click(button);
      await retry.arrived;
      await page.clock.runFor(4000);
      assert.deepEqual(await page.evaluate((b) => [$('#report-note').textContent, $('#report-note').className, $(b).disabled], button),
        ['token refreshed — retrying…', 'note warn', true], `${busy} retried`);
      retry.release();
      await runClockUntil(page, (b) => !$(b).disabled, button, `${button} free again`);
      assert.ok(!['token refreshed — retrying…', busy].includes(await page.evaluate(() => $('#report-note').textContent)), 'the notes go when the work ends');
    }
  } finally {
    suite.daemon.rotateToken(old);
  }
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

// Totals asked for just before midnight whose answer lands just after it.
const BEFORE_MIDNIGHT = Date.UTC(2026, 4, 12, 23, 59, 30);
const dayTotals = (commits) => ({ sessions: 2, active_minutes: 90, commits, additions: 0, deletions: 0 });
const LATE_TOTALS = [
  // The status check's own totals read, while another panel is on screen.
  ['the status check', async (page) => {
    await page.evaluate(() => setPanel('privacy'));
    suite.daemon.finishIngest();
    await page.evaluate(() => { refreshStatus(); });
  }, (a) => pathOf(a) === '/report' && queryOf(a, 'range') === 'day' && queryOf(a, 'format') === null,
  (facts) => suite.daemon.override({ path: '/report', query: { range: 'day' }, status: 200, body: facts })],
  // The live day's repaint in place.
  ['the live day', async (page) => {
    await page.evaluate(() => refreshShownReport());
  }, (a) => pathOf(a) === '/view' && queryOf(a, 'range') === 'day',
  (facts) => f.serveView(suite.daemon, 'day', facts)],
];

test('totals asked for before midnight and answered after it never stand as today\'s on the tray', async () => {
  for (const [what, ask, fits, serve] of LATE_TOTALS) {
    const held = heldAnswers(suite.daemon);
    const d = await suite.ready({ ...quiet, timezoneId: 'UTC', clock: { time: BEFORE_MIDNIGHT }, native: held.native });
    const { page } = d;
    await f.untilPainted(page);
    await d.idle();
    assert.equal(await page.evaluate(() => trayDay), '2026-05-12', what);
    suite.daemon.clearOverrides();
    serve(f.dayFacts({ totals: dayTotals(7) }));
    const late = held.hold(fits);
    await ask(page);
    await late.arrived;
    await page.clock.setSystemTime(BEFORE_MIDNIGHT + 60000);
    late.release();
    await d.idle();
    await f.until(page, () => reportInflight === null);
    assert.ok(!f.trayCalls(d).some((c) => c.summary.startsWith('7 commits')), `${what}: yesterday's numbers never went out as today's`);
    assert.equal(await page.evaluate(() => trayDay), '2026-05-12', `${what}: the tray still knows it shows yesterday`);

    // The next status check sees the day has turned and asks for today's numbers.
    suite.daemon.clearOverrides();
    serve(f.dayFacts({ totals: dayTotals(1) }));
    await page.evaluate(() => refreshStatus());
    await f.waitFor(() => f.trayCalls(d).at(-1).summary.startsWith('1 commit ·'), { what: `${what}: today's numbers on the tray` });
    assert.equal(await page.evaluate(() => trayDay), '2026-05-13', what);
    assert.deepEqual(d.pageErrors, [], what);
    await d.close();
    suite.daemon.clearOverrides();
  }
});

test('a résumé asked for before midnight and answered after it captions nothing on the new day', async () => {
  suite.daemon.finishIngest(); // new facts: the view says the résumé is being written
  const held = heldAnswers(suite.daemon);
  const summary = held.hold((a) => pathOf(a) === '/summary');
  const d = await suite.ready({ ...quiet, timezoneId: 'UTC', clock: { time: BEFORE_MIDNIGHT }, native: held.native });
  const { page } = d;
  await f.untilPainted(page);
  await summary.arrived;
  await f.waitFor(() => f.trayCalls(d).length > 0, { what: 'the day\'s totals on the tray' });
  await page.clock.setSystemTime(BEFORE_MIDNIGHT + 60000);
  summary.release();
  await f.until(page, () => $('.summary-card.in') !== null, null, { what: 'the résumé' });
  await d.idle();
  assert.deepEqual(await page.evaluate(() => [trayDay, trayLede]), ['2026-05-12', null], 'yesterday\'s lede is not today\'s');
  assert.ok(f.trayCalls(d).every((c) => c.lede === null), 'no lede went out');
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});
