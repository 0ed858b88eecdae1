'use strict';
// The report cases the dashboard's report panels are tried against: the facts of each period,
// the résumé answers, ingest outcomes and delivery answers.

const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startSampleDaemon } = require('../../tools/sample-daemon/sample-daemon.js');

const TOKEN = 'T0k';
// A Sunday afternoon late in the month: the week began six days earlier.
const SUNDAY = new Date(2026, 2, 29, 15, 0);

async function call(d, method, target) {
  const sep = target.includes('?') ? '&' : '?';
  const res = await fetch(`${d.url}${target}${sep}token=${TOKEN}`, { method });
  const text = await res.text();
  let data;
  try { data = JSON.parse(text); } catch { data = undefined; }
  return { status: res.status, text, data };
}

const status = async (d) => (await fetch(`${d.url}/status`)).json();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('report facts', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN, now: () => new Date(SUNDAY), ingestMs: 30 }); });
  after(() => d.stop());
  beforeEach(() => { d.state.omitCounts = false; });

  it('a Sunday belongs to the week that began on the Monday six days earlier', async () => {
    const { data } = await call(d, 'GET', '/report?range=week');
    assert.equal(new Date(data.range.from).getDate(), 23);
    assert.equal(new Date(data.range.to).getDate(), 30);
    assert.deepEqual(Object.keys(data.per_day).every((k) => k >= '2026-03-23' && k <= '2026-03-29'), true);
  });

  it('a month holds commits beyond a card\'s caps, sessions with models and left-out counts', async () => {
    const { data } = await call(d, 'GET', '/report?range=month&date=2026-02-01');
    assert.ok(data.projects.length >= 3, 'several projects');
    const busiest = data.projects[0];
    assert.ok(busiest.commits.length > 8, 'more commits listed than a card shows');
    assert.ok(busiest.commits_more > 0, 'and some left out of the list');
    assert.ok(busiest.sessions.some((s) => s.models.length > 0));
    assert.ok(data.totals.commits >= busiest.commits.length + busiest.commits_more);
  });

  it('an empty day has zero totals and no projects', async () => {
    let key = null;
    for (let day = 1; day <= 28 && !key; day++) {
      const k = `2026-02-${String(day).padStart(2, '0')}`;
      if ((await call(d, 'GET', `/report?range=day&date=${k}`)).data.totals.sessions === 0) key = k;
    }
    assert.ok(key, 'some day of February is empty');
    const { data } = await call(d, 'GET', `/view?range=day&date=${key}`);
    assert.deepEqual(data.facts.projects, []);
    assert.equal(data.summary_pending, false);
  });

  it('omitCounts leaves the counts out of totals and projects', async () => {
    d.state.omitCounts = true;
    const { data } = await call(d, 'GET', '/view?range=week');
    assert.equal('additions' in data.facts.totals, false);
    for (const p of data.facts.projects) assert.deepEqual(['sessions_n', 'commits_n', 'active_minutes'].filter((k) => k in p), []);
  });
});

describe('résumé, ingest and delivery answers', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN, ingestMs: 30 }); });
  after(() => d.stop());

  it('aiState forces "off" and "unavailable" in the view and the summary', async () => {
    for (const [state, view, summary] of [
      ['off', { ai: 'off', summary_pending: false }, { ai: 'off' }],
      ['unavailable', { ai: 'on', summary: { ai: 'unavailable' }, summary_pending: false }, { ai: 'unavailable' }],
    ]) {
      d.state.aiState = state;
      const { facts: _f, ...rest } = (await call(d, 'GET', '/view?range=day')).data;
      assert.deepEqual(rest, view, state);
      assert.deepEqual((await call(d, 'GET', '/summary?range=day')).data, summary, state);
    }
    d.state.aiState = null;
    assert.equal(typeof (await call(d, 'GET', '/summary?range=day')).data.short, 'string');
  });

  it('ingest outcomes: a run that never starts, and one that ends without a new stamp', async () => {
    const before = (await status(d)).lastIngestAt;
    d.state.ingestOutcome = 'never-starts';
    assert.equal((await call(d, 'POST', '/ingest')).status, 200);
    assert.equal((await status(d)).ingesting, false);
    d.state.ingestOutcome = 'no-stamp';
    await d.set({ ingestRunning: true }); // held open until let go
    await call(d, 'POST', '/ingest');
    assert.equal(d.state.ingest.running, true, 'a run started');
    await d.set({ ingestRunning: false });
    // However long a busy machine takes to end the run.
    for (const end = Date.now() + 15000; Date.now() < end && (await status(d)).ingesting;) await sleep(20);
    const after = await status(d);
    assert.deepEqual([after.ingesting, after.lastIngestAt], [false, before]);
    d.state.ingestOutcome = 'normal';
  });

  it('delivery: all sent, one channel failing, none configured as an empty body', async () => {
    const hooks = d.state.settings.webhooks;
    hooks.slack = 'https://hooks.example.com/x';
    assert.deepEqual((await call(d, 'POST', '/deliver/today')).data, { sent: ['discord', 'slack'], errors: [] });
    hooks.telegram = { bot_token: '1:a', chat_id: 'nope' };
    const failing = (await call(d, 'POST', '/deliver/today')).data;
    assert.deepEqual(failing.sent, ['discord', 'slack']);
    assert.equal(failing.errors.length, 1);
    Object.assign(hooks, { discord: '', slack: '', telegram: null });
    const none = await call(d, 'POST', '/deliver/today');
    assert.deepEqual([none.status, none.text], [200, '']);
  });
});
