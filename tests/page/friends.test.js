'use strict';
// The friends feed: its two reads, what a feed paints, the onboarding, failures, and late answers.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { freshState, sent, text, texts, untilText, untilSelector, friendsShown, hold, letGo, quiet } = require('./social');

const TOKEN = 'tok+/=é';
const suite = h.dashboardSuite({ token: TOKEN });
beforeEach(() => freshState(suite.daemon, TOKEN));

const open = (opts) => suite.ready({ storage: { quor_shortcuts_seen: '1' }, ...opts });
const feedReads = (since) => sent(suite.daemon, '/friends', since).map((r) => `${r.query.days}/${r.query.refresh}`);
const headerButtons = (page) => page.evaluate(() => ['friends-circles', 'friends-invite', 'friends-share'].map((id) => document.getElementById(id).hidden));

// Both reads answered with one body, so a case shows exactly what it holds.
function answerBoth(body) {
  suite.daemon.override({ path: '/friends', status: 200, body });
}

test('the window segment: Today, Week and Month ask for 2, 7 and 30 days, cached then fresh, and the choice holds', async () => {
  const d = await open();
  let since = suite.daemon.requests.length;
  await friendsShown(d, suite.daemon);
  assert.deepEqual(feedReads(since), ['2/0', '2/1'], 'the cached read, then the forced one');
  for (const [label, days] of [['Week', 7], ['Month', 30], ['Today', 2]]) {
    since = suite.daemon.requests.length;
    await d.page.click(`#friends-seg button:text-is("${label}")`);
    await h.waitFor(() => feedReads(since).length === 2, { what: `${label}'s two reads` });
    assert.deepEqual(feedReads(since), [`${days}/0`, `${days}/1`], label);
  }
  since = suite.daemon.requests.length;
  await d.page.click('#friends-seg button:text-is("Week")');
  await h.waitFor(() => feedReads(since).length === 2, { what: 'the Week reads' });
  await d.page.evaluate(() => setPanel('team'));
  since = suite.daemon.requests.length;
  await friendsShown(d, suite.daemon);
  assert.deepEqual(feedReads(since), ['7/0', '7/1'], 'coming back keeps the window');
  assert.deepEqual(await texts(d.page, '#friends-seg .active'), ['Week']);
  await d.close();
});

test('the cached answer paints at once with "updating…", the fresh one replaces it and clears the note', async () => {
  const d = await open();
  const fresh = hold(suite.daemon, { path: '/friends', query: { refresh: '1' } });
  await d.page.evaluate(() => setPanel('friends'));
  await untilText(d.page, '#friends-note', 'updating…');
  // The sample daemon's cache has not seen today's first publish yet.
  assert.doesNotMatch(await text(d.page, '#friends-sub'), /noor/);
  assert.deepEqual(await headerButtons(d.page), [false, false, false], 'a painted feed shows the header buttons');
  await letGo(d, fresh);
  await untilText(d.page, '#friends-note', '');
  assert.match(await text(d.page, '#friends-sub'), /<b>noor<\/b>/, 'the fresh answer brought the late publish');
  assert.equal(await d.page.getAttribute('#friends-note', 'class'), 'note');
  await d.close();
});

const FIXTURE = (today, yesterday, tomorrow, older) => ({
  entries: [
    { handle: 'maya', day: today, highlights: [
      { type: 'shipped', active_minutes: 10, title: 'Offline <tile> packs', repo: 'Atlas', detail: 'a & b' },
      { type: 'progressed', active_minutes: 119, title: 'Just under', repo: 'tessera' },
    ] },
    { handle: 'zed', day: yesterday, highlights: [{ type: 'other', active_minutes: 120, title: 'Deep work' }] },
    { handle: 'quiet', day: today, highlights: [] },
    { handle: '<img src=x onerror="window.__feedPwned=1">', day: older, highlights: [{ type: 'started', title: 'Escaped' }] },
    { handle: 'ahead', day: tomorrow, highlights: [{ type: 'started', title: 'From the future' }] },
    { handle: 'maya', day: yesterday, highlights: [{ type: 'shipped', title: 'Second row of maya' }] },
    { day: today, highlights: [{ type: 'progressed', title: 'No handle' }] },
  ],
  overlaps: [
    { repo: 'Atlas', handle: 'maya', myType: 'shipped', theirType: 'shipped' },
    { repo: 'atlas', handle: 'zed', myType: 'shipped', theirType: 'shipped' },
    { repo: 'ATLAS', handle: 'maya', myType: 'shipped', theirType: 'shipped' },
    { repo: 'kiln', handle: 'zed', myType: 'shipped', theirType: 'shipped' },
    { repo: 'kiln', handle: 'ahead', myType: 'shipped', theirType: 'started' },
    { repo: 'sketch', handle: 'quiet', myType: 'progressed', theirType: 'shipped' },
  ],
  counts: { maya: 1, zed: 2, quiet: 0 },
});

test('what a feed paints: days newest first, labels, rows, verbs, first publishes, callouts, escaping', async () => {
  const d = await open();
  const keys = await d.page.evaluate(() => [todayKey(), stepAnchor('day', null, -1), stepAnchor('day', null, 1), stepAnchor('day', null, -5)]);
  answerBoth(FIXTURE(...keys));
  await friendsShown(d, suite.daemon);
  const look = await d.page.evaluate((older) => ({
    sub: document.querySelector('#friends-sub').textContent,
    blocks: Array.from(document.querySelectorAll('#friends-body .team-section:last-child > *'), (e) =>
      e.classList.contains('friend-day-label') ? `# ${e.textContent}`
        : [e.querySelector('.who').textContent, e.querySelector('.repo').textContent, e.querySelector('.what').textContent].join(' | ')),
    chips: Array.from(document.querySelectorAll('#friends-body .team-item'), (r) => r.querySelectorAll('.chip').length),
    callouts: Array.from(document.querySelectorAll('#friends-body .callout'), (c) => [c.className, c.querySelector('.warn-ico').textContent, c.textContent]),
    olderLabel: new Date(`${older}T12:00:00`).toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' }),
    pwned: window.__feedPwned ?? null,
    images: document.querySelectorAll('#main img').length,
  }), keys[3]);
  assert.equal(look.sub, '<img src=x onerror="window.__feedPwned=1"> · ahead · maya · quiet · zed',
    'distinct handles in code-unit order, not capitalised; one with no rows is still named');
  const tomorrowLabel = await d.page.evaluate((k) => new Date(`${k}T12:00:00`).toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' }), keys[2]);
  assert.deepEqual(look.blocks, [
    `# ${tomorrowLabel}`,
    'Ahead |  | started “From the future”',
    'Maya | Atlas | shipped “Offline <tile> packs” — a & b 🎉 first publish',
    'Maya | tessera | is working on “Just under” 🎉 first publish',
    ' |  | is working on “No handle”',
    '# Yesterday',
    'Zed |  | is deep in “Deep work”',
    'Maya |  | shipped “Second row of maya” 🎉 first publish',
    `# ${look.olderLabel}`,
    '<img src=x onerror="window.__feedPwned=1"> |  | started “Escaped”',
  ]);
  assert.deepEqual(look.chips, [0, 1, 1, 0, 0, 1, 0], 'the chip on every row of a first publisher only');
  assert.deepEqual(look.callouts, [
    ['callout good', '🤝', '🤝Atlas — you and Maya + Zed both shipped here today.'],
    ['callout', '⚠', '⚠kiln — you and Ahead + Zed both worked here today. Compare notes.'],
    ['callout', '⚠', '⚠sketch — you and Quiet both worked here today. Compare notes.'],
  ], 'one group per repository in any case, named as first written; a started overlap spoils a shipped group');
  assert.equal(look.pwned, null);
  assert.equal(look.images, 0, 'a handle with markup is text');
  await d.close();
});

test('an empty feed, and the onboarding when this machine is in no circle', async () => {
  const d = await open();
  const { daemon } = suite;
  // No entries and not cached: the empty block, no "updating…", and the fresh read is still made.
  daemon.override({ path: '/friends', query: { refresh: '0' }, status: 200, body: { entries: [], cached: false } });
  const fresh = hold(daemon, { path: '/friends', query: { refresh: '1' }, status: 200, body: { entries: [] } });
  let since = daemon.requests.length;
  await d.page.evaluate(() => setPanel('friends'));
  await untilSelector(d.page, '#friends-body .empty');
  assert.equal(await text(d.page, '#friends-body .empty h3'), 'Nothing in the feed yet');
  await fresh.arrived;
  assert.equal(await text(d.page, '#friends-note'), '', 'nothing is "updating…" while the fresh read is out');
  assert.deepEqual(await headerButtons(d.page), [false, false, false]);
  await letGo(d, fresh);
  assert.equal(feedReads(since).length, 2, 'the fresh read');

  // In no circle: the onboarding, no second read, the header buttons hidden.
  freshState(daemon, TOKEN);
  daemon.state.circles.list = [];
  since = daemon.requests.length;
  await d.page.evaluate(() => setPanel('friends'));
  await untilSelector(d.page, '#friends-body .friends-hero');
  await quiet(d);
  assert.deepEqual(feedReads(since), ['2/0']);
  assert.deepEqual(await texts(d.page, '#friends-body .friends-hero button'), ['Start a circle', 'I have an invite']);
  assert.equal(await text(d.page, '.friends-hero .glyph'), '☥');
  assert.deepEqual(await headerButtons(d.page), [true, true, true]);
  await d.close();
});

test('a failing second read: the cached feed stays and "updating…" goes, also over the onboarding', async () => {
  const d = await open();
  const { daemon } = suite;
  const cases = [
    ['500', { status: 500 }, 'feed'],
    ['403', { status: 403 }, 'feed'],
    ['not JSON', { status: 200, body: '<html>', type: 'text/html' }, 'feed'],
    ['a list that is not one', { status: 200, body: { entries: 'later' } }, 'feed'],
    ['404: left the last circle meanwhile', { status: 404, body: { error: 'not in any circle' } }, 'onboarding'],
  ];
  for (const [what, answer, shows] of cases) {
    daemon.clearOverrides();
    const fresh = hold(daemon, { path: '/friends', query: { refresh: '1' }, ...answer });
    await d.page.evaluate(() => setPanel('friends'));
    await untilText(d.page, '#friends-note', 'updating…', `${what}: the cached feed is painted`);
    const rows = await texts(d.page, '#friends-body .team-item');
    await letGo(d, fresh);
    await untilText(d.page, '#friends-note', '', `${what}: the note is cleared`);
    if (shows === 'feed') {
      assert.deepEqual(await texts(d.page, '#friends-body .team-item'), rows, `${what}: the cached feed stays`);
      assert.deepEqual(await headerButtons(d.page), [false, false, false], what);
    } else {
      assert.ok(await d.page.$('#friends-body .friends-hero'), what);
      assert.deepEqual(await headerButtons(d.page), [true, true, true], `${what}: the header buttons hide with the onboarding`);
      assert.equal(await text(d.page, '#friends-sub'), '', what);
    }
    assert.equal(await d.page.evaluate(() => gateView), null, what);
  }
  await d.close();
});

test('a failing first read says so once the daemon is found up; a missing list is an empty list', async () => {
  const d = await open();
  const { daemon } = suite;
  const cases = [
    ['500', { status: 500, body: { error: 'feed <i>offline</i>' } }, 'feed <i>offline</i>'],
    ['403', { status: 403, body: '' }, 'daemon error (HTTP 403)'],
    ['not JSON', { status: 200, body: '<html>', type: 'text/html' }, 'the daemon sent an answer this page cannot read'],
    ['entries that are not a list', { status: 200, body: { entries: { maya: 1 } } }, 'the daemon sent an answer this page cannot read'],
    ['highlights that are not a list', { status: 200, body: { entries: [{ handle: 'a', day: '2026-01-01', highlights: 'x' }] } }, 'the daemon sent an answer this page cannot read'],
  ];
  for (const [what, answer, reason] of cases) {
    daemon.clearOverrides();
    daemon.override({ path: '/friends', query: { refresh: '0' }, ...answer });
    const since = daemon.requests.length;
    await d.page.evaluate(() => setPanel('friends'));
    await untilSelector(d.page, '#friends-body .empty', what);
    assert.equal(await text(d.page, '#friends-body .empty h3'), "Couldn't load the friends feed", what);
    assert.ok((await text(d.page, '#friends-body .empty p')).startsWith(reason), what);
    assert.equal(await d.page.$('#friends-body .empty p i'), null, `${what}: the error is text`);
    assert.deepEqual(feedReads(since), ['2/0'], `${what}: no second read`);
    assert.ok(sent(daemon, '/status', since).length >= 1, `${what}: the daemon's status re-checked`);
    assert.equal(sent(daemon, '/config', since).length, 0, `${what}: no token repair`);
  }
  daemon.clearOverrides();
  answerBoth({});
  await d.page.evaluate(() => setPanel('friends'));
  await untilText(d.page, '#friends-body .empty h3', 'Nothing in the feed yet', 'an answer without lists');
  await d.close();
});

test('answers of an older render never paint: window switch and panel switch during the reads', async () => {
  const d = await open();
  const { daemon } = suite;
  const feed = (who) => ({ entries: [{ handle: who, day: '2026-01-01', highlights: [{ type: 'shipped', title: who }] }], cached: true });
  const late = hold(daemon, { path: '/friends', query: { days: '2' }, status: 200, body: feed('today-late') });
  daemon.override({ path: '/friends', query: { days: '7' }, status: 200, body: feed('week') });
  let since = daemon.requests.length;
  await d.page.evaluate(() => setPanel('friends'));
  await late.arrived;
  await d.page.evaluate(() => document.querySelector('#friends-seg [data-d="7"]').click());
  await untilText(d.page, '#friends-sub', 'week');
  await letGo(d, late);
  await quiet(d);
  assert.equal(await text(d.page, '#friends-sub'), 'week', 'the Today answer does not paint under Week');
  assert.deepEqual(feedReads(since), ['2/0', '7/0', '7/1'], 'the dropped render makes no second read');

  // Left during the read, with a join link waiting: nothing paints, the invite stays pending.
  daemon.clearOverrides();
  const left = hold(daemon, { path: '/friends' });
  since = daemon.requests.length;
  await d.page.evaluate(() => setPanel('friends'));
  await left.arrived;
  await d.page.evaluate(() => { setPanel('team'); pendingJoin = 'kept-for-later'; });
  await letGo(d, left);
  await quiet(d);
  assert.equal(await text(d.page, '.panel-head h1'), 'Team');
  assert.equal(await d.page.evaluate(() => pendingJoin), 'kept-for-later');
  assert.deepEqual(feedReads(since), ['7/0'], 'no second read once the panel is left');
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('an entry without a day is grouped under "Date unknown", never "undefined"', async () => {
  const d = await open();
  const today = await d.page.evaluate(() => todayKey());
  answerBoth({ entries: [
    { handle: 'maya', day: today, highlights: [{ type: 'shipped', title: 'Dated' }] },
    { handle: 'zed', highlights: [{ type: 'shipped', title: 'Undated' }] },
    { handle: 'ann', day: 7, highlights: [{ type: 'started', title: 'Numbered' }] },
  ] });
  await friendsShown(d, suite.daemon);
  const blocks = await d.page.evaluate(() => Array.from(document.querySelectorAll('#friends-body .team-section:last-child > *'), (e) =>
    e.classList.contains('friend-day-label') ? `# ${e.textContent}` : e.querySelector('.what').textContent));
  assert.deepEqual(blocks, ['shipped “Dated”', '# Date unknown', 'shipped “Undated”', 'started “Numbered”']);
  await d.close();
});
