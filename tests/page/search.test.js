'use strict';
// The search panel: one request per pause in typing, the groups and their order, the source chips
// and dates, answers that come too late, failures, Esc, coming back, and a click that copies.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { expectReference } = require('./pixels');
const { edgeSearchRows, fillerSearchRows } = require('../../tools/sample-daemon/search-samples.js');

// A Wednesday in March: this year's dates show month and day, last year's the year too.
const NOW = new Date(2026, 2, 4, 10, 30);
const suite = h.dashboardSuite({ daemon: { now: () => new Date(NOW) } });

beforeEach(() => {
  suite.daemon.clearOverrides();
  suite.daemon.state.searchRows = null;
  suite.daemon.state.searchDegraded = false;
});

const searches = () => suite.daemon.requests.filter((r) => r.pathname === '/search');

async function openSearch(opts = {}) {
  const d = await suite.ready({ clock: { time: NOW.getTime() }, storage: { quor_shortcuts_seen: '1' }, ...opts });
  await d.page.evaluate(() => setPanel('search'));
  return d;
}

// What the results area shows: each group's heading and rows, and the cap line.
const shown = (page) => page.evaluate(() => ({
  groups: Array.from(document.querySelectorAll('#search-results .result-group'), (g) => [
    g.querySelector('h2').textContent,
    Array.from(g.querySelectorAll('.result'), (r) => [r.querySelector('.chip.src').textContent, r.querySelector('.content').textContent,
      r.querySelector('.when').textContent]),
  ]),
  cap: document.querySelector('#search-results .search-cap')?.textContent ?? null,
  empty: document.querySelector('#search-results .empty h3')?.textContent ?? null,
}));

// Every request the page has made so far has been answered: one it would send is in the daemon's log.
async function settled(d) {
  await d.page.evaluate(() => 0);
  await d.idle();
}

const untilShown = (page, what) => h.until(page, () => document.querySelector('#search-results .result-group, #search-results .empty h3')
  && !(document.querySelector('#search-results .empty h3')?.textContent === 'Search your history'), null, { what });

test('five quick keystrokes send one request, 300 ms after the last, the query percent-encoded', async () => {
  const d = await openSearch();
  const { page } = d;
  const before = searches().length;
  for (const key of ['a', ' ', 'b', '&', 'é']) {
    await page.keyboard.type(key);
    await page.clock.runFor(200);
  }
  await page.clock.runFor(99);
  await settled(d);
  assert.equal(searches().length, before, 'nothing while the user is still typing');
  await page.clock.runFor(1);
  await h.waitFor(() => searches().length > before, { what: 'the search request' });
  await settled(d);
  const sent = searches().slice(before);
  assert.equal(sent.length, 1);
  assert.match(sent[0].path, /^\/search\?q=a%20b%26%C3%A9&token=/);
  assert.equal(sent[0].query.q, 'a b&é');

  // Spaces only: the start block, no request.
  await page.fill('#search-input', '   ');
  await page.clock.runFor(400);
  await settled(d);
  assert.equal(searches().length, before + 1);
  assert.equal((await shown(page)).empty, 'Search your history');
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('groups in table order after unknown kinds, chips from the refs, dates by year, escaped text', async () => {
  suite.daemon.state.searchRows = edgeSearchRows(NOW);
  const d = await openSearch();
  const { page } = d;
  await page.evaluate(() => runSearch('anything'));
  await untilShown(page, 'results');
  const got = await shown(page);
  assert.deepEqual(got.groups, [
    ['note · 1', [['notes', 'pinned: deploy checklist', 'Mar 1']]],
    ['bookmark · 1', [['browser', 'zoom levels explained', 'Feb 28']]],
    ['Prompts · 2', [['claude', 'why is the <canvas> blank after a resize & how do I "fix" it?', 'Mar 3'],
      ['prompt', 'a prompt the daemon kept without its session', '']]],
    ['Session titles · 1', [['title', 'Tile cache eviction', '']]],
    ['Commits · 4', [['atlas a3f9c2e', 'Cache tiles by zoom level', 'Mar 4'], ['ledger-cli', 'Fix rounding of negative amounts', 'Mar 2'],
      ['', 'Initial import', 'Nov 3, 2025'], ['@deadbeefcafe', 'Bump version', '']]],
  ]);
  assert.equal(got.cap, null);
  const row = await page.evaluate(() => {
    const r = document.querySelectorAll('#search-results .result')[2];
    return [r.getAttribute('role'), r.tabIndex, r.title, r.querySelectorAll('canvas').length];
  });
  assert.deepEqual(row, ['button', 0, 'why is the <canvas> blank after a resize & how do I "fix" it?\n— click to copy', 0]);

  // The daemon's order within a group, whatever order the kinds come in.
  suite.daemon.state.searchRows = [
    { kind: 'commit', content: 'c1', ref: 'r@1' }, { kind: 'prompt', content: 'p1', ref: 'x:1' },
    { kind: 'commit', content: 'c2', ref: 'r@2' }, { kind: 'title', content: 't1', ref: 'x:2' },
  ];
  await page.evaluate(() => runSearch('again'));
  await h.until(page, () => document.querySelectorAll('#search-results .result-group').length === 3);
  assert.deepEqual((await shown(page)).groups.map(([heading, rows]) => [heading, rows.map((r) => r[1])]),
    [['Prompts · 1', ['p1']], ['Session titles · 1', ['t1']], ['Commits · 2', ['c1', 'c2']]]);

  for (const [n, cap] of [[29, null], [30, 'Top 30 shown — refine the query to see the rest.']]) {
    suite.daemon.state.searchRows = fillerSearchRows(n, NOW);
    await page.evaluate((q) => runSearch(q), `rows ${n}`);
    await h.until(page, (count) => document.querySelectorAll('#search-results .result').length === count, n, { what: `${n} rows` });
    assert.equal((await shown(page)).cap, cap, `${n} rows`);
  }
  await d.close();
});

test('no matches, degraded, and a failed search leave no stale results', async () => {
  const d = await openSearch();
  const { page } = d;
  await page.evaluate(() => runSearch('tile cache'));
  await h.until(page, () => document.querySelectorAll('#search-results .result').length > 0, null, { what: 'first results' });

  await page.evaluate(() => runSearch('<b>nothing</b> like this'));
  await h.until(page, () => document.querySelector('#search-results .empty h3')?.textContent === 'No matches');
  assert.equal(await page.textContent('#search-results .empty p'), 'Nothing in your history matches “<b>nothing</b> like this”.');

  suite.daemon.state.searchDegraded = true;
  await page.evaluate(() => runSearch('tile'));
  await h.until(page, () => document.querySelector('#search-results .empty h3')?.textContent === 'Search is degraded');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#search-results .empty p').textContent,
    document.querySelector('#search-results .empty code').textContent]),
  ['FTS5 is unavailable — install better-sqlite3 or use Node ≥ 24, then re-ingest.', 'better-sqlite3']);
  suite.daemon.state.searchDegraded = false;

  await page.evaluate(() => runSearch('tile cache'));
  await h.until(page, () => document.querySelectorAll('#search-results .result').length > 0);
  const statusChecks = suite.daemon.requests.filter((r) => r.pathname === '/status').length;
  suite.daemon.override({ path: '/search', status: 500, times: 1 });
  await page.evaluate(() => runSearch('tile'));
  await h.until(page, () => document.querySelector('#search-results .empty h3')?.textContent === 'Search failed', null, { what: 'the failure note' });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#search-results .result').length), 0, 'the earlier results are gone');
  assert.match(await page.textContent('#search-results .empty p'), /HTTP 500/);
  // A body that is not JSON did come from the daemon: it is not said to have stayed silent.
  suite.daemon.override({ path: '/search', status: 200, body: '<html>proxy</html>', type: 'text/html', times: 1 });
  await page.evaluate(() => runSearch('tile again'));
  await h.until(page, () => document.querySelector('#search-results .empty p')?.textContent.startsWith('The daemon sent an answer that is not JSON.'),
    null, { what: 'the not-JSON note' });
  await h.waitFor(() => suite.daemon.requests.filter((r) => r.pathname === '/status').length > statusChecks, { what: 'a status re-check' });
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('an answer for an older query, or after leaving the panel, changes nothing', async () => {
  const d = await openSearch();
  const { page } = d;
  let slow = suite.daemon.hold({ path: '/search', query: { q: 'tile slow' }, times: 1 });
  await page.evaluate(() => { runSearch('tile slow'); runSearch('cache'); });
  await h.until(page, () => document.querySelectorAll('#search-results .result').length > 0);
  const painted = await page.innerHTML('#search-results');
  await h.released(d, slow, 'q=tile%20slow');
  assert.equal(await page.innerHTML('#search-results'), painted, 'the slow answer for the older query was dropped');

  const calls = d.calls.length;
  slow = suite.daemon.hold({ path: '/search', query: { q: 'tile slow' }, times: 1 });
  await page.evaluate(() => { runSearch('tile slow'); setPanel('privacy'); });
  await slow.arrived;
  slow.release();
  await h.waitFor(() => d.calls.slice(calls).some((c) => c.args && String(c.args.path).includes('q=tile%20slow') && c.settled),
    { what: 'the answer after leaving' });
  assert.equal(await page.evaluate(() => [currentPanel, document.querySelector('#search-results'), document.querySelector('#main h1').textContent]).then(String),
    String(['privacy', null, 'Privacy']));
  await d.close();
});

test('Esc empties the field, a return shows the last query at once, an old timer never paints', async () => {
  const d = await openSearch();
  const { page } = d;
  await page.keyboard.type('tile');
  await page.clock.runFor(300);
  await h.until(page, () => document.querySelectorAll('#search-results .result').length > 0);
  const before = searches().length;
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#search-input').value, searchQuery,
    document.activeElement.id, document.querySelector('#search-results .empty h3').textContent]), ['', '', 'search-input', 'Search your history']);
  assert.equal(searches().length, before, 'emptying sends nothing');

  // Leave with a query and come back: the field holds it, focused, and the search runs without the pause.
  await page.keyboard.type('cache');
  await page.clock.runFor(300);
  await h.until(page, () => document.querySelectorAll('#search-results .result').length > 0);
  const back = suite.daemon.hold({ path: '/search', times: 1 });
  await page.evaluate(() => { setPanel('privacy'); setPanel('search'); });
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#search-input').value, document.activeElement.id,
    document.querySelector('#search-results .empty h3')?.textContent]), ['cache', 'search-input', 'Search your history']);
  await h.waitFor(() => searches().length === before + 2, { what: 'the search on return' });
  await back.arrived;
  back.release();
  await h.until(page, () => document.querySelectorAll('#search-results .result').length > 0, null, { what: 'the fresh results' });

  // Typing, then leaving and coming back before the pause ends: the text comes back and is searched once,
  // at the return; the old build's timer is gone.
  await page.fill('#search-input', 'zebra');
  await page.evaluate(() => { setPanel('privacy'); setPanel('search'); });
  await h.waitFor(() => searches().length === before + 3, { what: 'the search of the typed text' });
  await page.clock.runFor(600);
  await d.idle();
  assert.deepEqual(searches().slice(before).map((r) => r.query.q), ['cache', 'cache', 'zebra']);
  assert.deepEqual(await page.evaluate(() => [searchQuery, document.querySelector('#search-input').value]), ['zebra', 'zebra']);
  await d.close();
});

test('6 opens search with an empty field and searches nothing; Ctrl+K or the Search item in the pause keeps the typing', async () => {
  const d = await suite.ready({ clock: { time: NOW.getTime() }, storage: { quor_shortcuts_seen: '1' } });
  const { page } = d;
  const before = searches().length;
  await page.keyboard.press('6');
  await page.clock.runFor(400);
  await d.idle();
  assert.deepEqual(await page.evaluate(() => [currentPanel, document.activeElement.id, document.querySelector('#search-input').value]),
    ['search', 'search-input', '']);
  assert.deepEqual(await page.evaluate(() => [searchQuery, searchTimer]), ['', null]);
  assert.equal(searches().length, before, 'no search for the digit');

  for (const [how, reopen] of [['Ctrl+K', () => page.keyboard.press('Control+k')],
    ['the Search item', () => page.click('.nav-item[data-panel="search"]')]]) {
    await page.fill('#search-input', '');
    await page.keyboard.type('tile');
    await page.clock.runFor(300);
    await h.until(page, () => searchQuery === 'tile', null, { what: 'the first search' });
    const since = searches().length;
    await page.keyboard.type(' cache');
    await page.clock.runFor(100);
    await reopen();
    assert.equal(await page.evaluate(() => document.querySelector('#search-input').value), 'tile cache', how);
    await h.waitFor(() => searches().length > since, { what: `the search after ${how}` });
    await page.clock.runFor(400);
    await d.idle();
    assert.deepEqual(searches().slice(since).map((r) => r.query.q), ['tile cache'], how);
  }
  await d.close();
});

test('a click, Enter or Space copies a row; a selection or a click elsewhere copies nothing', async () => {
  suite.daemon.state.searchRows = edgeSearchRows(NOW);
  const d = await openSearch();
  const { page } = d;
  const clip = await h.gestureClipboard(page);
  await page.evaluate(() => runSearch('x'));
  await untilShown(page, 'rows');
  const copies = clip.copies;
  const note = () => page.evaluate(() => [document.querySelector('#search-note').textContent, document.querySelector('#search-note').className]);

  await page.click('#search-results .result-group:nth-child(3) .result >> nth=0');
  await h.until(page, () => document.querySelector('#search-note').textContent !== '', null, { what: 'the copy note' });
  assert.deepEqual(await copies(), ['why is the <canvas> blank after a resize & how do I "fix" it?']);
  assert.deepEqual(await note(), ['copied', 'note ok']);
  const row = '#search-results .result-group:nth-child(3) .result >> nth=0';
  assert.equal(await page.locator(row).evaluate((r) => r.classList.contains('copied')), true);
  await page.clock.runFor(900);
  assert.equal(await page.locator(row).evaluate((r) => r.classList.contains('copied')), false, 'the mark goes after 900 ms');
  await page.clock.runFor(600);
  assert.deepEqual(await note(), ['', 'note ok'], 'the note goes after 1.5 s');

  await page.locator('#search-results .result >> nth=0').focus();
  await page.keyboard.press('Enter');
  await page.locator('#search-results .result >> nth=1').focus();
  await page.keyboard.press(' ');
  await h.until(page, () => window.__clipboard.copies.length === 3, null, { what: 'three copies' });
  assert.deepEqual((await copies()).slice(1), ['pinned: deploy checklist', 'zoom levels explained']);
  assert.equal(await page.evaluate(() => document.querySelector('#main').scrollTop), 0, 'Space did not scroll');

  await page.click('#main h1');
  await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('#search-results .result .content'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await page.clock.runFor(2000);
  await page.evaluate(() => copySearchResult(document.querySelector('#search-results .result')));
  assert.equal((await copies()).length, 3, 'a selection is the copy; outside a row nothing happens');
  assert.deepEqual(await note(), ['', 'note ok']);

  await page.evaluate(() => getSelection().removeAllRanges());
  await clip.refuse(true);
  await page.click('#search-results .result >> nth=0');
  await h.until(page, () => document.querySelector('#search-note').textContent !== '', null, { what: 'the copy note' });
  assert.deepEqual(await note(), ['copy failed', 'note err']);
  await d.close();
});

test('look: search results against the reference', async () => {
  suite.daemon.state.searchRows = edgeSearchRows(NOW);
  const d = await openSearch({ reducedMotion: 'reduce' });
  const { page } = d;
  await page.fill('#search-input', 'tile cache');
  await page.clock.runFor(300);
  await untilShown(page, 'rows');
  await page.hover('#search-results .result-group:nth-child(5) .result >> nth=0');
  // The row has taken the pointer; the shot stops its transition at the end.
  await h.until(page, () => document.querySelector('#search-results .result-group:nth-child(5) .result').matches(':hover'), null, { what: 'the hovered row' });
  const look = await page.evaluate(() => {
    const input = getComputedStyle(document.querySelector('#search-input'));
    const icon = document.querySelector('.search-box svg').getBoundingClientRect();
    const field = document.querySelector('#search-input').getBoundingClientRect();
    return [input.backgroundColor, input.borderRadius, input.paddingLeft, input.fontFamily.includes('system-ui'),
      Math.round(icon.left - field.left), Math.round(icon.width)];
  });
  assert.deepEqual(look, ['rgb(23, 18, 9)', '8px', '34px', true, 12, 14], 'the box, not the general text-input rule');
  await expectReference(page, 'search-results');
  await d.close();
});

test('rows without a kind get a heading of their own, never " · N"', async () => {
  suite.daemon.state.searchRows = [
    { content: 'kindless one', ref: 'tool:1' }, { kind: 'prompt', content: 'p1', ref: 'x:1' }, { kind: null, content: 'kindless two', ref: 'tool:2' },
  ];
  const d = await openSearch();
  const { page } = d;
  await page.evaluate(() => runSearch('kinds'));
  await untilShown(page, 'results');
  assert.deepEqual((await shown(page)).groups.map(([heading, rows]) => [heading, rows.map((r) => r[1])]),
    [['Other matches · 2', ['kindless one', 'kindless two']], ['Prompts · 1', ['p1']]]);
  await d.close();
});
