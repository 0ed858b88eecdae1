'use strict';
// The report panels: the local calendar, browsing, the head, in-place repaint, stale answers,
// failed reads, Copy as markdown, the share card, the empty state and an older daemon.

const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./report_fixtures');
const { heldAnswers, pathOf } = require('./held');

const suite = h.dashboardSuite({ token: 'tok+/=é' });
const quiet = { storage: { quor_shortcuts_seen: '1' } };
afterEach(() => {
  suite.daemon.clearOverrides();
  Object.assign(suite.daemon.state, { aiState: null, omitCounts: false, shareCard: true });
  suite.daemon.set({ olderDaemon: false });
});

test('calendar: Sunday\'s week, a month back from the 31st, daylight-saving changes, never past today', async () => {
  // Sunday 29 March 2026, 10:00 in Berlin: the week began on the 23rd, and clocks went forward at 02:00.
  const d = await suite.open({ timezoneId: 'Europe/Berlin', locale: 'en-US', clock: { time: Date.UTC(2026, 2, 29, 8, 0) } });
  const got = await d.page.evaluate(() => {
    const cases = {
      today: todayKey(),
      monday: keyOf(mondayOf(new Date())),
      weekBack: stepAnchor('week', null, -1),
      weekBackMonday: keyOf(mondayOf(dateOf(stepAnchor('week', null, -1)))),
      weekBackTitle: reportTitle('week', stepAnchor('week', null, -1)),
      monthBackFrom31: stepAnchor('month', '2026-03-31', -1),
      monthBackFrom15: stepAnchor('month', '2026-03-15', -1),
      monthOnFrom31Jan: stepAnchor('month', '2026-01-31', 1),
      dayBackOverSpring: stepAnchor('day', '2026-03-30', -1),
      dayOnOverSpring: stepAnchor('day', stepAnchor('day', '2026-03-28', 1), 1),
      dayBackOverAutumn: stepAnchor('day', '2026-10-26', -1),
      weekBackOverSpring: stepAnchor('week', '2026-04-01', -1),
      startOfSpringDay: periodStart('day', dateOf('2026-03-29')),
      currentWeek: [isCurrent('week', '2026-03-23'), isCurrent('week', '2026-03-22'), isCurrent('week', null)],
      future: [inFuture('day', '2026-03-30'), inFuture('week', '2026-03-30'), inFuture('month', '2026-03-31'), inFuture('month', '2026-04-01')],
      yesterday: reportTitle('day', '2026-03-28'),
      twoDaysBack: reportTitle('day', '2026-03-27'),
      monthTitle: reportTitle('month', '2026-02-01'),
    };
    return cases;
  });
  assert.deepEqual(got, {
    today: '2026-03-29',
    monday: '2026-03-23',
    weekBack: '2026-03-22',
    weekBackMonday: '2026-03-16',
    weekBackTitle: 'Week of Mar 16',
    monthBackFrom31: '2026-02-01',
    monthBackFrom15: '2026-02-01',
    monthOnFrom31Jan: '2026-02-01',
    dayBackOverSpring: '2026-03-29',
    dayOnOverSpring: '2026-03-30',
    dayBackOverAutumn: '2026-10-25',
    weekBackOverSpring: '2026-03-25',
    startOfSpringDay: '2026-03-29',
    currentWeek: [true, false, true],
    future: [true, true, false, true],
    yesterday: 'Yesterday',
    twoDaysBack: 'Friday, March 27',
    monthTitle: 'February 2026',
  });
  await d.close();
});

test('browsing: › is off while live, ‹ then › returns to the live view, and the head follows the anchor', async () => {
  const d = await suite.ready({ ...quiet, locale: 'en-US' });
  const { page } = d;
  await f.untilPainted(page);
  const head = () => page.evaluate(() => ({
    anchor: reportAnchor.day,
    title: $('#report-title').textContent,
    sub: $('#report-sub').textContent,
    nextDisabled: $('#report-next').disabled,
    liveHidden: $('#report-live').hidden,
    sendHidden: $('#send-now').hidden,
    tips: [$('#report-prev').title, $('#report-next').title],
  }));
  const long = (k) => page.evaluate((key) => (key ? dateOf(key) : new Date()).toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric' }), k);
  const yesterday = await page.evaluate(() => stepAnchor('day', null, -1));
  const twoBack = await page.evaluate(() => stepAnchor('day', null, -2));

  const live = { anchor: null, title: 'Today', sub: await long(null), nextDisabled: true, liveHidden: true, sendHidden: false, tips: ['Previous day (←)', 'Next day (→)'] };
  assert.deepEqual(await head(), live);

  await page.keyboard.press('ArrowRight');
  await page.click('#report-next', { force: true });
  assert.equal(await page.evaluate(() => reportAnchor.day), null, '› and → on the live view do nothing');

  await page.keyboard.press('ArrowLeft');
  await f.untilPainted(page);
  assert.deepEqual(await head(), { ...live, anchor: yesterday, title: 'Yesterday', sub: await long(yesterday), nextDisabled: false, liveHidden: false, sendHidden: true });
  assert.equal(f.requestsTo(suite.daemon, '/view').at(-1).query.date, yesterday);

  await page.click('#report-prev');
  await f.untilPainted(page);
  const browsed = await head();
  assert.equal(browsed.title, await long(twoBack));
  assert.equal(browsed.sub, '', 'a day further back has its date in the title only');

  await page.click('#report-next');
  await page.click('#report-next');
  await f.untilPainted(page);
  assert.deepEqual(await head(), live, '› from yesterday is the live view again');

  // Week and month: the sub line runs from the first to the last day of the range.
  await page.keyboard.press('2');
  await f.untilPainted(page, 'week');
  await page.click('#report-prev');
  await f.untilPainted(page, 'week');
  const week = await page.evaluate(() => {
    const facts = JSON.parse(shown.factsJson);
    return { title: $('#report-title').textContent, sub: $('#report-sub').textContent, from: facts.range.from, to: facts.range.to,
      monday: keyOf(mondayOf(dateOf(reportAnchor.week))), send: $('#send-now') };
  });
  assert.equal(week.title, 'Week of ' + new Date(week.monday + 'T12:00:00').toLocaleDateString('en-US', { month: 'short', day: 'numeric' }));
  const label = (t) => new Date(t).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
  assert.equal(week.sub, `${label(week.from)} → ${label(Date.parse(week.to) - 1)}`);
  assert.equal(week.send, null, 'Send now lives on the day panel only');
  // The router always opens the live period.
  await page.keyboard.press('2');
  await f.untilPainted(page, 'week');
  assert.equal(await page.evaluate(() => reportAnchor.week), null);
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('in-place repaint: same facts touch nothing, new facts repaint without skeleton or scroll, a new day repaints', async () => {
  const d = await suite.ready({ ...quiet, viewport: { width: 1100, height: 420 } });
  const { page } = d;
  await f.untilPainted(page);
  await page.evaluate(() => {
    window.__hero = $('.hero');
    window.__skeleton = false;
    new MutationObserver(() => { if ($('#report-body .skel-row')) window.__skeleton = true; })
      .observe($('#main'), { childList: true, subtree: true });
    $('#main').scrollTop = 150;
  });
  const scrolled = await page.evaluate(() => $('#main').scrollTop);
  assert.ok(scrolled > 0, 'the report is taller than the window');
  const repaint = async () => {
    const before = f.requestsTo(suite.daemon, '/view').length;
    await page.evaluate(() => refreshShownReport());
    await f.until(page, () => reportInflight === null);
    assert.equal(f.requestsTo(suite.daemon, '/view').length, before + 1, 'one view read');
    return page.evaluate(() => ({ same: window.__hero === $('.hero'), skeleton: window.__skeleton, scroll: $('#main').scrollTop }));
  };

  // The sample daemon stamps every answer anew: only generated_at differs.
  assert.deepEqual(await repaint(), { same: true, skeleton: false, scroll: scrolled });

  suite.daemon.finishIngest(); // one more session today
  const changed = await repaint();
  assert.deepEqual(changed, { same: false, skeleton: false, scroll: scrolled });

  await page.evaluate(() => { window.__hero = $('.hero'); shown.day = '2000-01-01'; });
  assert.equal((await repaint()).same, false, 'a day other than the one asked for paints afresh');
  await page.evaluate(() => { window.__hero = $('.hero'); });
  assert.equal((await repaint()).same, true);
  assert.equal(await page.evaluate(() => shown.day), await page.evaluate(() => todayKey()));
  await d.close();
});

test('a stale answer paints nothing, while the live day\'s totals still reach the tray', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);

  // Panel switch: the week answer, held, lands on the month panel.
  const week = suite.daemon.hold({ path: '/view', query: { range: 'week' }, times: 1 });
  await page.evaluate(() => { setPanel('week'); setPanel('month'); });
  await f.untilPainted(page, 'month');
  await f.released(d, week, 'range=week');
  assert.deepEqual(await page.evaluate(() => [shown.kind, $('#report-title').textContent, currentPanel]), ['month', 'This month', 'month']);

  // The live day's answer, held until the user has left for the week: nothing painted, the tray told.
  const facts = f.dayFacts({ totals: { sessions: 4, active_minutes: 125, commits: 3, additions: 1, deletions: 1 } });
  const day = suite.daemon.hold({ path: '/view', query: { range: 'day' }, times: 1, status: 200, body: f.viewOf(facts) });
  f.serveView(suite.daemon, 'day', facts);
  await page.evaluate(() => { setPanel('today'); setPanel('week'); });
  await f.untilPainted(page, 'week');
  await f.released(d, day, 'range=day');
  await f.waitFor(() => f.trayCalls(d).some((a) => a.summary === '3 commits · 2h05 · 4 sessions'), { what: 'the tray line' });
  assert.equal(await page.evaluate(() => $('#report-title').textContent), 'This week');

  // Period switch: yesterday's slow answer lands after › went back to the live view.
  await page.keyboard.press('1');
  await f.untilPainted(page);
  const yesterday = await page.evaluate(() => stepAnchor('day', null, -1));
  suite.daemon.clearOverrides(); // the day's facts above would answer yesterday too
  const stale = suite.daemon.hold({ path: '/view', query: { range: 'day', date: yesterday }, times: 1,
    status: 200, body: f.viewOf(f.dayFacts({ projects: [f.project('stale-project')] })) });
  await page.click('#report-prev');
  await page.click('#report-next');
  await f.untilPainted(page);
  await f.released(d, stale, `date=${yesterday}`);
  assert.deepEqual(await page.evaluate(() => [reportAnchor.day, $('#report-title').textContent, document.body.textContent.includes('stale-project')]),
    [null, 'Today', false]);
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('a failed read while the daemon is up says so in the panel and is retried at the next status check', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  const cases = [
    { what: 'HTTP 500', rule: { status: 500 }, text: 'daemon error (HTTP 500)' },
    { what: 'a body that is not JSON', rule: { status: 200, body: '<html>proxy</html>', type: 'text/html' }, text: 'not JSON' },
    { what: 'a 200 without facts', rule: { status: 200, body: { ai: 'on' } }, text: 'the daemon answered without a report' },
    // The token still works for the probe, so the repair succeeds, and the retried read is refused again.
    { what: 'a 403 the repair cannot cure', rule: { status: 403 }, text: 'rejected the token' },
  ];
  for (const c of cases) {
    const id = suite.daemon.override({ path: '/view', query: { range: 'week' }, ...c.rule });
    await page.keyboard.press('2');
    await f.until(page, () => $('.report-failed') !== null, null, { what: `the failure note for ${c.what}` });
    assert.equal(await page.evaluate(() => $('#report-body .skel-row')), null, c.what);
    assert.match(await page.evaluate(() => $('.report-failed').textContent), new RegExp(c.text.replace(/[()]/g, '\\$&')), c.what);
    assert.equal(await page.evaluate(() => gateView), null, `${c.what}: the daemon is up, no gate`);
    suite.daemon.clearOverrides(id);
    // The next status check retries in place and paints the report; so does the note's button.
    if (c === cases[0]) await page.click('#report-retry');
    else await page.evaluate(() => refreshStatus());
    await f.untilPainted(page, 'week');
    assert.ok(await page.evaluate(() => $('.report-failed') === null && $('.hero') !== null), c.what);
  }

  // A failed in-place repaint leaves the screen as it was and does not call the status check.
  await page.evaluate(() => { window.__hero = $('.hero'); });
  suite.daemon.override({ path: '/view', status: 500 });
  const statusBefore = f.requestsTo(suite.daemon, '/status').length;
  await page.evaluate(() => refreshShownReport());
  await f.until(page, () => reportInflight === null);
  assert.equal(await page.evaluate(() => window.__hero === $('.hero') && $('.report-failed') === null), true);
  assert.equal(f.requestsTo(suite.daemon, '/status').length, statusBefore);

  // The daemon down: the gate, and the skeleton behind it, not a failure note.
  suite.daemon.clearOverrides();
  await suite.daemon.set({ down: true });
  await page.keyboard.press('3');
  await h.untilGate(page, 'setup');
  assert.equal(await page.evaluate(() => $('.report-failed')), null);
  await suite.daemon.set({ down: false });
  await f.until(page, () => gateView === null, null, { timeout: 10000, what: 'the gate to go' });
  await f.untilPainted(page, 'month');
  await d.close();
});

test('Copy as markdown: the period on screen, with the résumé folded in', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  const folded = await page.evaluate(() => [
    withSummaryMarkdown('# Head\n\n\nBody', { short: 'Lede.' }),
    withSummaryMarkdown('# Head\nBody', { short: 'Lede.', brief: '  - **a**: b\n' }),
    withSummaryMarkdown('# Only a heading', { short: 'Lede.' }),
    withSummaryMarkdown('# Head\nBody', { brief: 'no lede' }),
    withSummaryMarkdown('# Head\nBody', null),
  ]);
  assert.deepEqual(folded, ['# Head\n\nLede.\n\nBody', '# Head\n\nLede.\n\n- **a**: b\n\nBody', '# Only a heading\n\nLede.\n\n', '# Head\nBody', '# Head\nBody']);

  await page.evaluate(() => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t) => { window.__copied.push(t); } } });
  });
  await page.click('#report-prev');
  await f.untilPainted(page);
  // The résumé shown for the period, once it has come: a later one would replace the stand-in.
  await f.until(page, () => $('.summary-card.in') !== null && shown.summary !== null, null, { what: 'the résumé' });
  await page.evaluate(() => { shown.summary = { short: 'Shown lede.', brief: '' }; });
  await page.click('#copy-md');
  await f.until(page, () => $('#report-note').textContent === 'copied');
  const [copied] = await page.evaluate(() => window.__copied);
  const yesterday = await page.evaluate(() => reportAnchor.day);
  assert.equal(f.requestsTo(suite.daemon, '/report').at(-1).query.date, yesterday);
  assert.equal(f.requestsTo(suite.daemon, '/report').at(-1).query.format, 'md');
  assert.match(copied, /^# quor — .+\n\nShown lede\.\n\n\*\*/);
  assert.equal(await page.evaluate(() => $('#report-note').className), 'note ok');

  suite.daemon.override({ path: '/report', status: 500 });
  await page.click('#copy-md');
  await f.until(page, () => $('#report-note').textContent === 'could not fetch the report');
  assert.equal(await page.evaluate(() => $('#report-note').className), 'note err');
  await d.close();
});

// What the daemon itself answers for a period's markdown, read past the page.
async function daemonMarkdown(date) {
  const q = `range=day${date ? `&date=${date}` : ''}&format=md&token=${encodeURIComponent(suite.daemon.token)}`;
  return (await h.daemonExchange(suite.daemon.port, 'GET', `/report?${q}`)).body;
}

test('Copy as markdown writes inside the click, with the period and the résumé on screen at the click', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  await f.until(page, () => $('.summary-card.in') !== null && shown.summary !== null, null, { what: "today's résumé" });
  const clip = await h.gestureClipboard(page);
  const folded = (md) => page.evaluate((text) => withSummaryMarkdown(text, shown.summary), md);

  await page.click('#copy-md');
  await f.until(page, () => $('#report-note').textContent === 'copied', null, { what: 'copied' });
  const today = await folded(await daemonMarkdown());
  assert.match(today, /^# .+\n\n.+\n/, 'the résumé is folded in');
  assert.deepEqual(await clip.copies(), [today]);

  // A browsed day: the answer is held while the user steps back to today, whose résumé then shows.
  await page.keyboard.press('ArrowLeft');
  await f.untilPainted(page);
  await f.until(page, () => $('.summary-card.in') !== null && shown.summary !== null, null, { what: "yesterday's résumé" });
  const yesterday = await page.evaluate(() => reportAnchor.day);
  const yesterdayCopy = await folded(await daemonMarkdown(yesterday));
  const held = suite.daemon.hold({ path: '/report', query: { format: 'md' }, times: 1 });
  await page.click('#copy-md');
  await held.arrived;
  await page.keyboard.press('ArrowRight');
  await f.untilPainted(page);
  await f.until(page, () => $('.summary-card.in') !== null && shown.summary !== null, null, { what: "today's résumé again" });
  // What the note on screen says from here on: the step built the panel, and its note, anew.
  await page.evaluate(() => {
    window.__said = [];
    new MutationObserver(() => { const n = $('#report-note'); if (n && n.textContent) window.__said.push(n.textContent); })
      .observe($('#main'), { subtree: true, childList: true, characterData: true });
  });
  held.release();
  await f.until(page, () => window.__clipboard.copies.length === 2, null, { what: 'the second copy' });
  await f.until(page, () => window.__said.includes('copied'), null, { what: '"copied" on the note on screen' });
  assert.notEqual(yesterdayCopy, today);
  assert.deepEqual((await clip.copies()).slice(1), [yesterdayCopy]);
  assert.equal(f.requestsTo(suite.daemon, '/report').at(-1).query.date, yesterday);
  assert.deepEqual(await clip.refused(), []);

  // A clipboard that takes nothing: never "copied".
  await clip.refuse(true);
  await page.click('#copy-md');
  await f.until(page, () => $('#report-note').textContent === 'copy failed', null, { what: 'copy failed' });
  assert.equal(await page.evaluate(() => $('#report-note').className), 'note err');
  await d.close();
});

test('share card: on the live non-empty day only, the hint without an image, and never two from overlapping paints', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  await f.until(page, () => $('.share img') !== null, null, { what: 'the share card' });
  const card = await page.evaluate(() => ({ last: $('#report-body').lastElementChild.className, heading: $('.share h2').textContent,
    alt: $('.share img').alt, src: $('.share img').src.slice(0, 22), path: $('.share-path').textContent }));
  assert.deepEqual(card, { last: 'share', heading: 'Share card', alt: "today's share card", src: 'data:image/png;base64,', path: card.path });
  assert.match(card.path, /\.png$/);

  // Two paints of the body while both cards are held: one card, for the body painted last.
  const cards = suite.daemon.hold({ path: '/card/today', times: 2 });
  const since = suite.daemon.requests.length;
  suite.daemon.finishIngest();
  await page.evaluate(() => refreshShownReport());
  await f.until(page, () => reportInflight === null);
  suite.daemon.finishIngest();
  await page.evaluate(() => refreshShownReport());
  await f.until(page, () => reportInflight === null);
  await f.waitFor(() => f.requestsTo(suite.daemon, '/card/today', since).length === 2, { what: 'both card reads' });
  await f.released(d, cards, '/card/today');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.share').length), 1);
  suite.daemon.clearOverrides();

  suite.daemon.state.shareCard = false;
  await page.keyboard.press('1');
  await f.until(page, () => $('.share-hint') !== null, null, { what: 'the hint' });
  assert.equal(await page.evaluate(() => $('.share-hint').textContent),
    'Turn today into a "my day in code" card: run quor share — it renders a PNG locally and shows up here.');

  suite.daemon.override({ path: '/card/today', status: 200, body: 'not json', type: 'text/plain' });
  const cardAsked = (from) => d.calls.slice(from).filter((c) => c.command === 'daemon_request' && c.args.path.startsWith('/card/today'));
  let from = d.calls.length;
  await page.keyboard.press('1');
  await f.untilPainted(page);
  // The card's answer has been had: anything it would paint is on screen.
  await f.waitFor(() => cardAsked(from).some((c) => c.settled), { what: 'the card read answered' });
  await d.idle();
  assert.equal(await page.evaluate(() => document.querySelectorAll('.share').length), 0, 'a card that does not read says nothing');

  from = d.calls.length;
  await page.click('#report-prev');
  await f.untilPainted(page);
  await d.idle();
  assert.equal(await page.evaluate(() => document.querySelectorAll('.share').length), 0, 'no card on a browsed day');
  assert.deepEqual(cardAsked(from), [], 'nor a card read');
  await d.close();
});

test('an empty period: the live and browsed wording, no résumé, chart, cards or card, and the tray still told', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  const empty = f.dayFacts({ totals: { sessions: 0, active_minutes: 0, commits: 0, additions: 0, deletions: 0 }, projects: [] });
  f.serveView(suite.daemon, 'day', empty, { ai: 'on', summary_pending: true });
  f.serveView(suite.daemon, 'week', { ...empty, per_day: {}, range: { ...empty.range, kind: 'week' } });
  await page.evaluate(() => { lastTraySummary = ''; });
  const summariesBefore = f.requestsTo(suite.daemon, '/summary').length;
  const read = () => page.evaluate(() => ({
    title: $('.empty h3') && $('.empty h3').textContent,
    body: $('.empty p') && $('.empty p').innerHTML,
    glyph: $('.empty .glyph') && $('.empty .glyph').textContent,
    others: ['#summary-slot', '.rhythm', '.cards', '.share', '.hero'].filter((s) => $(s) !== null),
  }));
  await page.keyboard.press('1');
  await f.untilPainted(page);
  // The tray is told before the paint, and a résumé would be asked during it: both reached the bridge by now.
  await f.waitFor(() => f.trayCalls(d).at(-1)?.summary === 'nothing recorded yet', { what: 'the tray told' });
  await d.idle();
  assert.deepEqual(await read(), {
    title: 'Nothing recorded today yet',
    body: 'Sessions from Claude Code, Codex &amp; friends show up here as you work.<br>The daemon ingests automatically — go build something.',
    glyph: '◌',
    others: [],
  });
  assert.equal(f.trayCalls(d).at(-1).summary, 'nothing recorded yet');
  assert.equal(f.requestsTo(suite.daemon, '/summary').length, summariesBefore, 'no résumé asked for an empty day');

  const titles = await page.evaluate(() => [emptyReportHtml('week', null), emptyReportHtml('month', null), emptyReportHtml('day', '2026-01-01'), emptyReportHtml('month', '2026-01-01')]
    .map((html) => { const t = document.createElement('div'); t.innerHTML = html; return [t.querySelector('h3').textContent, t.querySelector('p').textContent]; }));
  assert.deepEqual(titles, [
    ['Nothing recorded this week yet', titles[0][1]], ['Nothing recorded this month yet', titles[0][1]],
    ['Nothing recorded that day', 'No sessions or commits landed in this range.'], ['Nothing recorded that month', 'No sessions or commits landed in this range.'],
  ]);
  await page.keyboard.press('2');
  await f.untilPainted(page, 'week');
  assert.equal((await read()).title, 'Nothing recorded this week yet');
  await d.close();
});

test('an older daemon without the view: facts from the report, placeholders exactly when a résumé was expected', async () => {
  for (const [flag, expectPending] of [[null, true], ['1', true], ['0', false]]) {
    await suite.daemon.set({ olderDaemon: true });
    // The résumé waits until the placeholders have been looked at.
    const summary = suite.daemon.hold({ path: '/summary' });
    const storage = { quor_shortcuts_seen: '1', ...(flag === null ? {} : { quor_ai_on: flag }) };
    const d = await suite.ready({ storage });
    await f.untilPainted(d.page);
    const state = await d.page.evaluate(() => ({ hero: $('.hero') !== null, pending: $('.summary-card.pending') !== null }));
    assert.deepEqual(state, { hero: true, pending: expectPending }, `quor_ai_on ${flag}`);
    summary.release();
    if (expectPending) await f.until(d.page, () => $('.summary-card.in') !== null, null, { what: 'the résumé' });
    await d.close();
    suite.daemon.clearOverrides();
  }
});

test('every full paint of the live day is marked for the start-up benchmark', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  const marks = () => page.evaluate(() => performance.getEntriesByName('quor:report-painted').length);
  assert.equal(await marks(), 1);
  await page.evaluate(() => refreshShownReport()); // same facts: nothing painted, no mark
  await f.until(page, () => reportInflight === null);
  assert.equal(await marks(), 1);
  await page.keyboard.press('2');
  await f.untilPainted(page, 'week');
  assert.equal(await marks(), 1, 'other periods are not marked');
  await page.keyboard.press('1');
  await f.untilPainted(page);
  assert.equal(await marks(), 2);
  await d.close();
});

// Zones whose clocks go forward at midnight: that Sunday has no 00:00, its day starts at 01:00.
const MIDNIGHT_SKIPPED = [
  ['America/Santiago', '2026-09-05', '2026-09-06'],
  ['America/Havana', '2026-03-07', '2026-03-08'],
  ['Asia/Beirut', '2026-03-28', '2026-03-29'],
];

test('a week whose Sunday has no midnight: back on Saturday, forward on Sunday lands on the live week', async () => {
  for (const [zone, saturday, sunday] of MIDNIGHT_SKIPPED) {
    const at = (key, hour) => ({ time: Date.parse(`${key}T${hour}:00:00Z`) });
    const d = await suite.ready({ ...quiet, timezoneId: zone, locale: 'en-US', clock: at(saturday, 20), hash: 'week' });
    const { page } = d;
    await f.untilPainted(page, 'week');
    await page.click('#report-prev');
    await f.untilPainted(page, 'week');
    await page.clock.setSystemTime(at(sunday, 15).time);
    assert.equal(await page.evaluate(() => todayKey()), sunday, zone);
    await page.click('#report-next');
    await f.untilPainted(page, 'week');
    const head = await page.evaluate(() => ({
      anchor: reportAnchor.week, title: $('#report-title').textContent,
      nextDisabled: $('#report-next').disabled, liveHidden: $('#report-live').hidden,
      sameMonday: keyOf(mondayOf(new Date())) === keyOf(mondayOf(dateOf(stepAnchor('day', null, -1)))),
    }));
    assert.deepEqual(head, { anchor: null, title: 'This week', nextDisabled: true, liveHidden: true, sameMonday: true }, zone);
    assert.deepEqual(d.pageErrors, [], zone);
    await d.close();
  }
});

test('a rotated token: the live report\'s repaint in place is repaired once and repaints, tray included', async () => {
  const configDir = h.tempDir('quor-cfg-');
  suite.daemon.writeConfig(configDir);
  const d = await suite.open({ ...quiet, configDir });
  const { page } = d;
  await h.untilReady(page);
  await f.untilPainted(page);
  await d.idle();
  const older = f.trayCalls(d).at(-1).summary;
  await page.evaluate(() => { window.__hero = $('.hero'); });
  suite.daemon.rotateToken('rotated-token');
  suite.daemon.writeConfig(configDir);
  suite.daemon.finishIngest(); // one more session today
  const since = suite.daemon.requests.length;
  await page.evaluate(() => refreshShownReport());
  await f.waitFor(() => f.requestsTo(suite.daemon, '/view', since).length === 2, { what: 'the view read again' });
  await f.untilPainted(page);
  const views = f.requestsTo(suite.daemon, '/view', since).map((r) => r.query.token);
  assert.deepEqual(views, ['tok+/=é', 'rotated-token'], 'refused once, then sent again with the new token');
  assert.equal(await page.evaluate(() => window.__hero !== $('.hero') && $('#report-body .skel-row') === null), true, 'the new facts painted in place');
  await f.waitFor(() => f.trayCalls(d).at(-1).summary !== older, { what: 'the tray with the new totals' });
  assert.equal(await page.evaluate(() => gateView), null);
  suite.daemon.rotateToken('tok+/=é');
  await d.close();
});

test('an older daemon whose view answers 404 in plain text still gets the report', async () => {
  suite.daemon.override({ path: '/view', status: 404, body: '404 page not found', type: 'text/plain' });
  const d = await suite.ready(quiet);
  await f.untilPainted(d.page);
  assert.ok(await d.page.evaluate(() => $('.hero') !== null && $('.report-failed') === null));
  assert.ok(f.requestsTo(suite.daemon, '/report').some((r) => r.query.range === 'day' && !r.query.format), 'the report read');
  await d.close();
});

test('boot reads today\'s report once', async () => {
  // The boot's check, which stands as the first status check, and today's report go out together; one
  // is held until the other has been answered and acted on: either order must end in one read.
  for (const first of ['/view', '/status']) {
    const held = heldAnswers(suite.daemon);
    const other = first === '/view' ? '/status' : '/view';
    const hold = held.hold((a) => pathOf(a) === other);
    const configDir = h.tempDir('quor-cfg-');
    suite.daemon.writeConfig(configDir);
    const d = await suite.open({ ...quiet, configDir, native: held.native, clock: { time: Date.now() } });
    const { page } = d;
    // This page's own requests: a page another test left open may poll the same daemon.
    const asked = (fits) => d.calls.filter((c) => c.command === 'daemon_request' && fits(c.args.path)).length;
    const statusChecks = () => asked((p) => p === '/status');
    await hold.arrived;
    if (first === '/view') {
      await f.waitFor(() => d.calls.some((c) => c.command === 'daemon_request' && c.args.path.startsWith('/view?') && c.settled),
        { what: 'the report answered' });
    } else {
      await h.untilReady(page);
    }
    hold.release();
    await h.untilReady(page);
    await f.untilPainted(page);
    await d.idle();
    // And the poll after it finds nothing new either.
    const polled = statusChecks();
    await page.clock.runFor(16000);
    await f.waitFor(() => statusChecks() > polled, { what: 'the next status check' });
    await d.idle();
    await d.idle();
    const reads = d.calls.filter((c) => c.command === 'daemon_request').map((c) => c.args.path)
      .filter((p) => p.startsWith('/view?') || (p.startsWith('/report?') && !p.includes('format=')));
    assert.equal(reads.length, 1, `${first} answered first: ${reads.join(', ')}`);
    await d.close();
  }
});
