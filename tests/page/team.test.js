'use strict';
// The team panel: its range, what an answer paints, its failures, and answers that come too late.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { ROOM_MS, freshState, sent, text, texts, untilSelector, hold, letGo, quiet } = require('./social');

const TOKEN = 'tok+/=é';
const suite = h.dashboardSuite({ token: TOKEN });
beforeEach(() => freshState(suite.daemon, TOKEN));

const open = () => suite.ready({ storage: { quor_shortcuts_seen: '1' } });
const teamPainted = (page) => h.until(page, () => !document.querySelector('#team-body .skeleton'), null, { timeout: ROOM_MS, what: 'the team body painted' });

async function showTeam(d) {
  await d.page.evaluate(() => setPanel('team'));
  await teamPainted(d.page);
}

test('the range segment asks for day, week and month, and the choice holds across visits', async () => {
  const d = await open();
  const { daemon } = suite;
  await showTeam(d);
  const ranges = (since) => sent(daemon, '/team/report', since).map((r) => r.query.range);
  assert.deepEqual(ranges(0), ['day']);
  for (const [label, range] of [['Week', 'week'], ['Month', 'month'], ['Day', 'day']]) {
    const since = daemon.requests.length;
    await d.page.click(`#team-seg button:text-is("${label}")`);
    await teamPainted(d.page);
    assert.deepEqual(ranges(since), [range], label);
    assert.deepEqual(await texts(d.page, '#team-seg .active'), [label]);
  }
  // The active button and the space beside the buttons ask nothing.
  let since = daemon.requests.length;
  await d.page.click('#team-seg button.active');
  await d.page.evaluate(() => document.querySelector('#team-seg').click());
  await quiet(d);
  assert.deepEqual(ranges(since), []);

  await d.page.click('#team-seg button:text-is("Month")');
  await teamPainted(d.page);
  await d.page.evaluate(() => setPanel('today'));
  since = daemon.requests.length;
  await showTeam(d);
  assert.deepEqual(ranges(since), ['month'], 'coming back asks for the range left on screen');
  assert.deepEqual(await texts(d.page, '#team-seg .active'), ['Month']);
  await d.close();
});

test('what a report paints: sub line, heads-up, the three sections, rows, escaping', async () => {
  const d = await open();
  await showTeam(d);
  const look = await d.page.evaluate(() => ({
    sub: document.querySelector('#team-sub').textContent,
    headings: Array.from(document.querySelectorAll('#team-body .team-section h2'), (e) => e.textContent),
    callouts: Array.from(document.querySelectorAll('#team-body .callout'), (c) => [c.querySelector('.warn-ico').textContent, c.querySelector('strong').textContent, c.textContent]),
    rows: Array.from(document.querySelectorAll('#team-body .team-item'), (r) => [r.querySelector('.who').textContent, r.querySelector('.repo').textContent, r.querySelector('.what').textContent]),
    markup: document.querySelectorAll('#team-body b, #team-body [onerror]').length,
  }));
  assert.equal(look.sub, 'alex · maya · priya · jonas', 'handles as sent, not capitalised');
  assert.equal(look.headings[0], 'Heads-up');
  assert.deepEqual(look.headings.slice(1).filter((x) => x !== 'Started' && x !== 'In progress'), ['Shipped']);
  assert.deepEqual(look.callouts[0], ['⚠', 'atlas', '⚠atlas — maya + alex are on the same repo. Worth a quick sync.']);
  const row = (title) => look.rows.find((r) => r[2].startsWith(title));
  assert.deepEqual(row('Fix'), ['maya', 'atlas', 'Fix "<Modal>" focus trap & Esc handling — closes #88 — <b>finally</b>'], 'markup in a title is text');
  assert.deepEqual(row('Mid-cycle'), ['alex', 'billing-v2', 'Mid-cycle proration'], 'no detail: the title alone');
  assert.deepEqual(row('On-call'), ['jonas', '', 'On-call handbook — what to do when the queue backs up'], 'no repo: an empty cell');
  assert.equal(look.markup, 0);
  await d.close();
});

test('answers without items: heads-up only, nothing published per range, no team', async () => {
  const d = await open();
  const { daemon } = suite;
  const cases = [
    ['heads-up only', () => { daemon.state.team.published = 'headsUpOnly'; }, 'day', { headings: ['Heads-up'] }],
    ...['day', 'week', 'month'].map((range) => [`nothing this ${range}`, () => { daemon.state.team.published = 'nothing'; }, range,
      { empty: `Nothing published this ${range}`, headings: [] }]),
    ['no team', () => { daemon.state.team = null; }, 'day', { empty: 'No team configured', headings: [], sub: '' }],
  ];
  for (const [what, shape, range, want] of cases) {
    freshState(daemon, TOKEN);
    shape();
    await d.page.evaluate((r) => { teamRange = r; setPanel('team'); }, range);
    await teamPainted(d.page);
    assert.equal(await text(d.page, '#team-body .empty h3'), want.empty ?? null, what);
    assert.deepEqual(await texts(d.page, '#team-body .team-section h2'), want.headings, what);
    if (want.sub !== undefined) assert.equal(await text(d.page, '#team-sub'), want.sub, what);
  }
  // The 404 block: the two commands set as code, the placeholder in angle brackets.
  assert.deepEqual(await texts(d.page, '#team-body .empty code'), ['quor team init <path-or-url>', 'quor publish']);
  assert.equal(await text(d.page, '#team-body .empty .glyph'), '⌂');
  await d.close();
});

test('a failed read says so once the daemon is found up, instead of loading forever; no token repair', async () => {
  const d = await open();
  const { daemon } = suite;
  const cases = [
    ['500', { status: 500, body: { error: 'team store <b>locked</b>' } }, 'team store <b>locked</b>'],
    ['403', { status: 403, body: { error: 'token rejected' } }, 'token rejected'],
    ['500 without a body', { status: 500, body: '' }, 'daemon error (HTTP 500)'],
    ['not JSON', { status: 200, body: '<html>proxy</html>', type: 'text/html' }, 'the daemon sent an answer this page cannot read'],
    ['a list that is not one', { status: 200, body: { members: [], headsUp: 'soon', sections: {} } }, 'the daemon sent an answer this page cannot read'],
    ['a section that is not a list', { status: 200, body: { members: [], headsUp: [], sections: { shipped: 3 } } }, 'the daemon sent an answer this page cannot read'],
    // An answer that leaves out a list is not an empty team day.
    ...[
      ['members', { headsUp: [], sections: { shipped: [], started: [], progressed: [] } }],
      ['headsUp', { members: ['solo'], sections: { shipped: [], started: [], progressed: [] } }],
      ['sections', { members: ['solo'], headsUp: [] }],
      ['one section list', { members: ['solo'], headsUp: [], sections: { shipped: [], started: [] } }],
    ].map(([left, body]) => [`no ${left}`, { status: 200, body }, 'the daemon sent an answer this page cannot read']),
  ];
  for (const [what, answer, reason] of cases) {
    daemon.clearOverrides();
    daemon.override({ path: '/team/report', ...answer });
    const since = daemon.requests.length;
    await d.page.evaluate(() => setPanel('team'));
    await untilSelector(d.page, '#team-body .empty', what);
    assert.equal(await text(d.page, '#team-body .empty h3'), "Couldn't load the team report", what);
    assert.match(await text(d.page, '#team-body .empty p'), new RegExp('^' + reason.replace(/[()]/g, '\\$&')), what);
    assert.equal(await d.page.$('#team-body .empty p b'), null, `${what}: the daemon's error is text`);
    assert.ok(sent(daemon, '/status', since).length >= 1, `${what}: the daemon's status re-checked`);
    assert.equal(sent(daemon, '/config', since).length, 0, `${what}: no token repair`);
    assert.equal(await d.page.evaluate(() => gateView), null, `${what}: the daemon is up, no gate`);
  }
  await d.close();
});

test('an answer that arrives after the range changed, or after the panel was left, paints nothing', async () => {
  const d = await open();
  const { daemon } = suite;
  const report = (who) => ({ members: [who], headsUp: [], sections: { shipped: [{ handle: who, title: `${who} work` }], started: [], progressed: [] } });
  const lateDay = hold(daemon, { path: '/team/report', query: { range: 'day' }, status: 200, body: report('late-day') });
  daemon.override({ path: '/team/report', query: { range: 'week' }, status: 200, body: report('week') });
  let since = daemon.requests.length;
  await d.page.evaluate(() => setPanel('team'));
  await lateDay.arrived;
  assert.equal(sent(daemon, '/team/report', since).length, 1, 'the day read');
  await d.page.evaluate(() => document.querySelector('#team-seg [data-r="week"]').click());
  await h.until(d.page, () => document.querySelector('#team-sub').textContent === 'week', null, { timeout: ROOM_MS, what: 'the week answer' });
  await letGo(d, lateDay);
  assert.equal(await text(d.page, '#team-sub'), 'week', 'the late day answer is not painted under Week');
  assert.deepEqual(await texts(d.page, '#team-body .who'), ['week']);

  // Left for the friends panel while the read is out: the answer paints nowhere.
  daemon.clearOverrides();
  const late = hold(daemon, { path: '/team/report', status: 500, body: { error: 'late' } });
  since = daemon.requests.length;
  await d.page.evaluate(() => setPanel('team'));
  await late.arrived;
  assert.equal(sent(daemon, '/team/report', since).length, 1, 'the third read');
  await d.page.evaluate(() => setPanel('friends'));
  await letGo(d, late);
  await quiet(d);
  assert.equal(await d.page.$('#team-body'), null);
  assert.equal(await text(d.page, '.panel-head h1'), 'Friends');
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});
