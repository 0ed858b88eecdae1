#!/usr/bin/env node
'use strict';
// Script time of the page painting a month report of 31 days × 100 projects in headless Chromium,
// a full paint (panel built, skeleton, body), an in-place repaint whose facts are unchanged (compared
// and left alone), and one whose facts changed (body repainted). Medians of several runs.
// Usage: node bench/report_paint_bench.js [--runs N]
const h = require('../tests/page/harness');
const { startSampleDaemon } = require('../tools/sample-daemon/sample-daemon.js');

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 9;
const DAYS = 31;
const PROJECTS = 100;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function monthFacts(variant) {
  const from = new Date(2026, 0, 1);
  const to = new Date(2026, 1, 1);
  const perDay = {};
  for (let day = 1; day <= DAYS; day++) {
    const key = `2026-01-${String(day).padStart(2, '0')}`;
    perDay[key] = { sessions: day % 7, commits: (day * 3) % 11, active_minutes: ((day * 37) % 300) + variant };
  }
  const projects = Array.from({ length: PROJECTS }, (_, p) => ({
    name: `project-${p} <b>&</b>`,
    active_minutes: 600 - p + variant,
    sessions_n: 18,
    commits_n: 26,
    additions: 1000 + p,
    deletions: 300 + p,
    commits: Array.from({ length: 20 }, (_, c) => ({ sha: `${p}${c}abcdef`.slice(0, 7), subject: `Commit ${c} of project ${p}: fix the "thing" & more` })),
    commits_more: 6,
    sessions: Array.from({ length: 15 }, (_, s) => ({ title: `Title ${s % 7} of ${p}`, active_minutes: 20 + s, models: [`model-${s % 3}`] })),
    sessions_more: 3,
  }));
  return {
    totals: { sessions: 1800, active_minutes: 60000 + variant, commits: 2600, additions: 123456, deletions: 45678 },
    range: { from: from.toISOString(), to: to.toISOString(), kind: 'month' },
    per_day: perDay,
    projects,
    generated_at: new Date().toISOString(),
  };
}

// In the page: the view read answers at once with the facts' text, so what is timed is the page's own
// work (parse, compare, markup, insertion), then the layout that follows it.
async function timed(page, start) {
  return page.evaluate(async (how) => {
    const t0 = performance.now();
    if (how === 'full') await renderReport('month');
    else await renderReport('month', { inPlace: true });
    const t1 = performance.now();
    void $('#main').offsetHeight;
    const t2 = performance.now();
    return { script: t1 - t0, layout: t2 - t1 };
  }, start);
}

(async () => {
  const server = await h.startPageServer();
  const browser = await h.launchBrowser();
  const daemon = await startSampleDaemon({ port: 0, host: '127.0.0.1', token: 'bench' });
  const configDir = h.tempDir('quor-bench-');
  daemon.writeConfig(configDir);
  try {
    const bodies = [0, 1].map((v) => ({ facts: monthFacts(v), ai: 'off', summary_pending: false }));
    const d = await h.openDashboard(browser, { server, daemon, configDir, hash: 'month', storage: { quor_shortcuts_seen: '1' } });
    await h.untilReady(d.page, 20000);
    await d.page.evaluate((texts) => {
      window.__views = texts;
      window.__serving = 0;
      fetchView = async () => {
        const view = JSON.parse(window.__views[window.__serving]);
        return { facts: view.facts, warmSummary: null, expectsSummary: false, summaryPending: false };
      };
    }, bodies.map((b) => JSON.stringify(b)));
    await timed(d.page, 'full'); // warm-up
    const full = [];
    const same = [];
    const changed = [];
    for (let i = 0; i < RUNS; i++) {
      full.push(await timed(d.page, 'full'));
      same.push(await timed(d.page, 'in-place'));
      await d.page.evaluate(() => { window.__serving = 1 - window.__serving; });
      changed.push(await timed(d.page, 'in-place'));
    }
    const cards = await d.page.evaluate(() => document.querySelectorAll('.card').length);
    const nodes = await d.page.evaluate(() => document.querySelectorAll('#main *').length);
    const bytes = JSON.stringify(bodies[0]).length;
    const line = (what, rows) => console.log(`${what}: script ${median(rows.map((r) => r.script)).toFixed(1)} ms, ` +
      `then layout ${median(rows.map((r) => r.layout)).toFixed(1)} ms`);
    console.log(`month report, ${DAYS} days × ${PROJECTS} projects (${cards} cards, ${nodes} elements, ${(bytes / 1024).toFixed(0)} KiB of facts), medians of ${RUNS}`);
    line('full paint', full);
    line('in-place repaint, facts unchanged', same);
    line('in-place repaint, facts changed', changed);
    await d.close();
  } finally {
    await browser.close();
    await daemon.stop();
    await server.stop();
  }
})().catch((err) => {
  console.error(`report paint bench: ${err.message}`);
  process.exit(1);
});
