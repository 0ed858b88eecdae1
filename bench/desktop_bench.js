#!/usr/bin/env node
'use strict';
// Desktop figures of the real program under Xvfb, medians of several runs:
//   - process start to the page's first frame, and to today's report painted, per web-view acceleration policy;
//   - PSS of the program and its WebKit processes, window visible and hidden;
//   - the bridge's round trip per call (gtk_bridge_bench, 1,000 invokes a run).
// Usage: node bench/desktop_bench.js [--runs N]   (build first; QUOR_BIN picks the program)
const fs = require('node:fs');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const { startSession, waitFor, sleep, ROOT, findProgram } = require('../tests/e2e/harness');

const run = promisify(execFile);
const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 5;
const POLICIES = ['never', 'on-demand'];
const SETTLE_MS = 3000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The program and every process below it (the WebKit web and network processes).
function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const all = [];
  const walk = (pid) => {
    all.push(pid);
    for (const c of children.get(pid) || []) walk(c);
  };
  walk(root);
  return all;
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

async function oneLaunch(policy) {
  const s = await startSession({ daemon: true });
  try {
    const startedAt = Date.now();
    const app = s.launch([], { QUOR_BENCH_TIMING: '1', QUOR_WEBVIEW_ACCELERATION: policy });
    const paintedAt = await waitFor('the first paint', async () => {
      const m = /first-paint-epoch-ms ([\d.]+)/.exec(app.out.stderr);
      return m ? Number(m[1]) : null;
    }, { timeoutMs: 30000, everyMs: 20 });
    const reportAt = await waitFor('the today report painted', async () => {
      const m = /report-painted-epoch-ms ([\d.]+)/.exec(app.out.stderr);
      return m ? Number(m[1]) : null;
    }, { timeoutMs: 30000, everyMs: 20 });
    const id = await s.waitForMappedWindow();
    await sleep(SETTLE_MS);
    const tree = processTree(app.pid);
    const visible = pssKiB(tree);
    await s.sendClose(id);
    await s.waitForNoMappedWindow();
    await sleep(SETTLE_MS);
    const hidden = pssKiB(processTree(app.pid));
    return { firstPaintMs: paintedAt - startedAt, reportPaintedMs: reportAt - startedAt, visibleKiB: visible, hiddenKiB: hidden, processes: tree.length };
  } finally {
    await s.stop();
  }
}

async function bridgeFigures() {
  const bench = path.join(path.dirname(path.dirname(path.dirname(findProgram()))), 'bench', 'gtk_bridge_bench');
  if (!fs.existsSync(bench)) return `(no ${bench}: build the gtk_bridge_bench target)`;
  const s = await startSession({});
  try {
    const { stdout } = await run(bench, [], { env: s.env, timeout: 300000 });
    return stdout.trim();
  } finally {
    await s.stop();
  }
}

(async () => {
  console.log(`program: ${path.relative(ROOT, findProgram())}, ${RUNS} runs each, medians`);
  for (const policy of POLICIES) {
    const results = [];
    for (let i = 0; i < RUNS; i++) results.push(await oneLaunch(policy));
    const mib = (k) => (k / 1024).toFixed(1);
    console.log(`acceleration ${policy}: first paint ${median(results.map((r) => r.firstPaintMs)).toFixed(0)} ms, ` +
                `today report painted ${median(results.map((r) => r.reportPaintedMs)).toFixed(0)} ms, ` +
                `PSS visible ${mib(median(results.map((r) => r.visibleKiB)))} MiB, ` +
                `hidden ${mib(median(results.map((r) => r.hiddenKiB)))} MiB ` +
                `(${results[0].processes} processes)`);
  }
  console.log(await bridgeFigures());
})().catch((err) => {
  console.error(`desktop bench: ${err.message}`);
  process.exit(1);
});
