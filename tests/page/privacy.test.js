'use strict';
// The privacy panel: the ledger as text whatever the daemon sent, the empty ledger, answers that come
// after the user left, and a failed read that says so instead of loading forever.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { expectReference } = require('./pixels');
const { hold, letGo } = require('./social');

const NOW = new Date(2026, 2, 4, 10, 30);
const suite = h.dashboardSuite({ daemon: { now: () => new Date(NOW) } });
let seeded;

beforeEach(() => {
  suite.daemon.clearOverrides();
  if (!seeded) seeded = suite.daemon.state.ledger.map((e) => ({ ...e }));
  suite.daemon.state.ledger = seeded.map((e) => ({ ...e }));
});

async function openPrivacy(opts = {}) {
  const d = await suite.ready({ clock: { time: NOW.getTime() }, storage: { quor_shortcuts_seen: '1' }, ...opts });
  await d.page.evaluate(() => setPanel('privacy'));
  return d;
}

const table = (page) => page.evaluate(() => ({
  heads: Array.from(document.querySelectorAll('.egress th'), (th) => th.textContent),
  rows: Array.from(document.querySelectorAll('.egress tbody tr'), (tr) => Array.from(tr.cells, (td) => td.textContent)),
  titles: Array.from(document.querySelectorAll('.egress tbody tr td:first-child'), (td) => td.title),
  injected: document.querySelectorAll('.egress img, .egress work-pals').length,
}));

test('the ledger in the daemon\'s order: missing fields shown as — and 0, markup as text, the exact time on hover', async () => {
  const d = await openPrivacy();
  const { page } = d;
  await h.until(page, () => document.querySelector('.egress'), null, { what: 'the ledger table' });
  const got = await table(page);
  const sent = seeded.map((e) => e.occurred_at);
  const local = await page.evaluate((times) => times.map((t) => new Date(t).toLocaleString()), sent);
  assert.deepEqual(got.heads, ['When', 'Destination', 'Highlights', 'Redactions']);
  assert.deepEqual(got.rows, [
    [local[0], 'discord webhook', '4', '0'],
    [local[1], 'circle «friends» (supabase)', '3', '1'],
    [local[2], 'git git@github.com:alex/<work-pals>.git', '2', '2'],
    [local[3], '—', '<img src=x> 2 & "more"', '3'],
    [local[4], '—', '—', '0'],
  ]);
  assert.match(local[0], /2026/);
  assert.deepEqual(got.titles, sent, 'the hover shows what the daemon sent');
  assert.equal(got.injected, 0, 'no daemon text became markup');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#main .sub').textContent,
    document.querySelector('.promise strong').textContent, document.querySelector('.promise code').textContent]),
  ['the egress ledger', 'Nothing leaves this machine unless you explicitly send or publish it.', '~/.quorvalemint']);
  await expectReference(page, 'privacy-ledger');
  await d.close();
});

test('an empty ledger is a statement, never an empty table', async () => {
  suite.daemon.state.ledger = [];
  const d = await openPrivacy();
  await h.until(d.page, () => document.querySelector('#privacy-body .empty'));
  assert.deepEqual(await d.page.evaluate(() => [document.querySelector('#privacy-body .empty h3').textContent,
    document.querySelector('#privacy-body .empty p').textContent, document.querySelector('.egress')]),
  ['Nothing has ever left this machine', 'When you run quor publish, each egress is logged here: when, where, and how many redactions were applied.', null]);
  await d.close();
});

test('a failed read shows why instead of the skeleton; a late answer after leaving changes nothing', async () => {
  for (const [name, rule, text] of [
    ['status 500', { status: 500 }, /HTTP 500/],
    ['no events in the body', { status: 200, body: { ledger: [] } }, /cannot read/],
    // It did answer: a body that is not JSON is not a daemon that said nothing.
    ['a body that is not JSON', { status: 200, body: '<html>proxy</html>', type: 'text/html' }, /^The daemon sent an answer that is not JSON\./],
  ]) {
    suite.daemon.override({ path: '/privacy', ...rule, times: 1 });
    const d = await openPrivacy();
    const { page } = d;
    await h.until(page, () => !document.querySelector('#privacy-body .skeleton'), null, { what: `${name}: the skeleton goes` });
    assert.deepEqual(await page.evaluate(() => [document.querySelector('#privacy-body .empty h3').textContent, document.querySelector('.egress')]),
      ['The ledger could not be read', null], name);
    assert.match(await page.textContent('#privacy-body .empty p'), text, name);
    await d.close();
  }

  const late = hold(suite.daemon, { path: '/privacy', times: 1 });
  const d = await openPrivacy();
  const { page } = d;
  await late.arrived;
  await page.evaluate(() => setPanel('settings'));
  await letGo(d, late);
  assert.deepEqual(await page.evaluate(() => [currentPanel, document.querySelector('#privacy-body'), document.querySelector('.egress')]),
    ['settings', null, null]);
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('highlights sent as a list: its items, and "—" for an empty one as for a missing one', async () => {
  suite.daemon.state.ledger = [
    { occurred_at: '', destination: 'a', highlights: [] },
    { occurred_at: '', destination: 'b', highlights: ['x', 'y'] },
  ];
  const d = await openPrivacy();
  await h.until(d.page, () => document.querySelector('.egress'), null, { what: 'the ledger table' });
  assert.deepEqual((await table(d.page)).rows, [['—', 'a', '—', '0'], ['—', 'b', 'x, y', '0']]);
  await d.close();
});
