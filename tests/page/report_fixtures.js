'use strict';
// Facts and waits shared by the report panel tests: hand-made facts served through the sample
// daemon's overrides, and the moments a test waits for (a report painted, native calls made).

const h = require('./harness');

// A project as the daemon sends it; fields may be overridden or removed (undefined).
function project(name, fields = {}) {
  const p = {
    name,
    active_minutes: 125,
    sessions_n: 1,
    commits_n: 0,
    additions: 0,
    deletions: 0,
    commits: [],
    sessions: [{ title: `${name} work`, active_minutes: 125, models: ['model-a'] }],
    ...fields,
  };
  for (const k of Object.keys(p)) if (p[k] === undefined) delete p[k];
  return p;
}

function commits(n, prefix = 'c') {
  return Array.from({ length: n }, (_, i) => ({ sha: `${prefix}${String(i).padStart(6, '0')}`, subject: `${prefix} subject ${i + 1}` }));
}

function dayFacts({ totals = { sessions: 2, active_minutes: 250, commits: 3, additions: 40, deletions: 7 }, projects = [project('atlas')], ...rest } = {}) {
  const from = new Date();
  from.setHours(0, 0, 0, 0);
  const to = new Date(from.getFullYear(), from.getMonth(), from.getDate() + 1);
  return { totals, range: { from: from.toISOString(), to: to.toISOString(), kind: 'day' }, projects, generated_at: new Date().toISOString(), ...rest };
}

// The view answer for hand-made facts; no résumé unless one is given.
function viewOf(facts, extra = {}) {
  return { facts, ai: 'off', summary_pending: false, ...extra };
}

// Serves `facts` for one report kind (and date) until the test clears the overrides.
function serveView(daemon, kind, facts, extra = {}, query = {}) {
  return daemon.override({ path: '/view', query: { range: kind, ...query }, status: 200, body: viewOf(facts, extra) });
}

// The harness's waits with room for a machine busy building: these tests wait for outcomes, not speed.
const ROOM_MS = 20000;
const until = (page, fn, arg, opts = {}) => h.until(page, fn, arg, { timeout: ROOM_MS, ...opts });
const waitFor = (check, opts = {}) => h.waitFor(check, { timeout: ROOM_MS, ...opts });

// The panel of this kind holds painted facts and no view read is running.
function untilPainted(page, kind = 'day', what = `the ${kind} report painted`) {
  return until(page, (k) => typeof shown !== 'undefined' && shown !== null && shown.kind === k && shown.factsJson !== null &&
    reportInflight === null && currentPanel === PANEL_OF[k], kind, { what });
}

function trayCalls(d) {
  return d.calls.filter((c) => c.command === 'set_tray_summary').map((c) => c.args);
}

function requestsTo(daemon, pathname, since = 0) {
  return daemon.requests.slice(since).filter((r) => r.pathname === pathname);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A held answer let go, and the page has had it.
const released = (d, held, pathPart) => h.released(d, held, pathPart, { timeout: ROOM_MS });

module.exports = { until, waitFor, project, commits, dayFacts, viewOf, serveView, untilPainted, trayCalls, requestsTo, sleep, released };
