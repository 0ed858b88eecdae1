#!/usr/bin/env node
'use strict';
// Desktop figures of the real program under Xvfb, each next to the same figure of a bare web view
// (bench/webview_floor: one GTK window, one web view, a blank page) measured in the same run, so
// the table shows what the program costs above the web view itself. Medians of several launches:
//   - spawn to the page's first frame, and spawn to the today report painted (the report's own
//     "quor:report-painted" mark, or the first panel where the page sets no mark; the floor's
//     figure is its first frame, as it has nothing more to paint);
//   - PSS and Private_Dirty of the process and its web processes, window visible and hidden, read
//     at the end of each rest (the figures at its start are printed below the table);
//   - CPU (% of one core) and context switches per second at rest, visible (on a painted report,
//     the daemon up, after the start-up motion has ended) and hidden;
// and at the end the bridge's round trip per call (gtk_bridge_bench).
// Usage: node bench/desktop_bench.js [--runs N] [--idle SECONDS] [--no-bridge] [--app-env NAME=VALUE]...
// (--app-env starts the program with that variable too, to see what a setting is worth)
// (build quor-tray, webview_floor and gtk_bridge_bench first; QUOR_BIN picks the program)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile, execFileSync } = require('node:child_process');
const { promisify } = require('node:util');
const { startSession, waitFor, sleep, ROOT, findProgram } = require('../tests/e2e/harness');
const { readOr, processTree } = require('./process_tree');

const run = promisify(execFile);
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const RUNS = option('--runs', 5);
const IDLE_MS = option('--idle', 60) * 1000;
const BRIDGE = !process.argv.includes('--no-bridge');
const APP_ENV = Object.fromEntries(process.argv.flatMap((arg, i) => (process.argv[i - 1] === '--app-env' ? [arg] : []))
  .map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]));
// Long enough for the status dot's pulse (a few 2.4 s cycles) and the first poll to be over.
const SETTLE_VISIBLE_MS = 10000;
const SETTLE_HIDDEN_MS = 3000;
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const PROGRAM = findProgram();
const BUILD_DIR = path.dirname(path.dirname(path.dirname(PROGRAM)));
const FLOOR = process.env.QUOR_FLOOR_BIN ? path.resolve(process.env.QUOR_FLOOR_BIN) : path.join(BUILD_DIR, 'bench', 'webview_floor');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// The sums, and each process's share by its name, to see where a difference lives.
function memoryKiB(pids) {
  const total = { pss: 0, privateDirty: 0, byProcess: {} };
  for (const pid of pids) {
    const text = readOr(`/proc/${pid}/smaps_rollup`, '');
    const pss = Number((/^Pss:\s+(\d+) kB/m.exec(text) || [0, 0])[1]);
    const privateDirty = Number((/^Private_Dirty:\s+(\d+) kB/m.exec(text) || [0, 0])[1]);
    total.pss += pss;
    total.privateDirty += privateDirty;
    total.byProcess[readOr(`/proc/${pid}/comm`, '?').trim()] = { pss, privateDirty };
  }
  return total;
}

function byProcessLine(results) {
  const names = Object.keys(results[0].visible.byProcess);
  return names.map((name) => {
    const of = (field) => (median(results.map((r) => (r.visible.byProcess[name] || {})[field] || 0)) / 1024).toFixed(1);
    return `${name} ${of('pss')}/${of('privateDirty')}`;
  }).join(', ');
}

// CPU ticks of whole processes (threads that ended included) and context switches per thread.
function activity(pids) {
  let ticks = 0;
  const switches = new Map();
  for (const pid of pids) {
    const stat = readOr(`/proc/${pid}/stat`, null);
    if (stat) {
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    }
    let threads = [];
    try {
      threads = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of threads) {
      const status = readOr(`/proc/${pid}/task/${tid}/status`, '');
      let count = 0;
      for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)) count += Number(m[1]);
      switches.set(tid, count);
    }
  }
  return { ticks, switches };
}

// A thread that ends inside the window takes its switches along; one that starts counts from zero.
async function idleFigures(rootPid, ms) {
  const pids = processTree(rootPid);
  const before = activity(pids);
  const startedAt = process.hrtime.bigint();
  await sleep(ms);
  const after = activity(pids);
  const seconds = Number(process.hrtime.bigint() - startedAt) / 1e9;
  let switched = 0;
  for (const [tid, count] of after.switches) switched += count - (before.switches.get(tid) || 0);
  return {
    cpuPercent: ((after.ticks - before.ticks) / CLOCK_TICKS / seconds) * 100,
    switchesPerSecond: switched / seconds,
  };
}

async function windowOf(session, title) {
  return waitFor(`the "${title}" window to be mapped`, async () => {
    try {
      return (await session.x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])).split('\n')[0] || null;
    } catch {
      return null; // nothing mapped yet
    }
  }, { timeoutMs: 45000 });
}

const PROGRAMS = {
  app: {
    title: 'quorvalemint',
    launch: (s) => s.launch([], { QUOR_BENCH_TIMING: '1', ...APP_ENV }),
  },
  floor: {
    title: 'webview floor',
    launch: (s) => {
      const child = require('node:child_process').spawn(FLOOR, [], { env: s.env, stdio: ['ignore', 'ignore', 'pipe'] });
      const record = { child, out: { stderr: '' }, pid: child.pid, exited: new Promise((done) => child.on('exit', done)) };
      child.stderr.on('data', (d) => { record.out.stderr += d; });
      s.apps.push(record);
      return record;
    },
  },
};

async function oneLaunch(which) {
  const program = PROGRAMS[which];
  const s = await startSession({ daemon: true });
  try {
    const spawnedAt = Date.now();
    const child = program.launch(s);
    const stamp = (label) => waitFor(label, async () => {
      const m = new RegExp(`${label}-epoch-ms ([\\d.]+)(?: (\\w+))?`).exec(child.out.stderr);
      return m ? { at: Number(m[1]) - spawnedAt, by: m[2] } : null;
    }, { timeoutMs: 45000, everyMs: 20 });
    const firstPaint = await stamp('first-paint');
    const report = which === 'app' ? await stamp('report-painted') : { at: firstPaint.at, by: 'first frame' };
    const id = await windowOf(s, program.title);
    await sleep(SETTLE_VISIBLE_MS);
    const visibleEarly = memoryKiB(processTree(child.pid));
    const visible = { ...(await idleFigures(child.pid, IDLE_MS)), ...memoryKiB(processTree(child.pid)) };
    await s.sendClose(id);
    await waitFor('the window to be unmapped', async () => {
      try {
        await s.x('xdotool', ['search', '--onlyvisible', '--name', `^${program.title}$`]);
        return false;
      } catch {
        return true;
      }
    });
    await sleep(SETTLE_HIDDEN_MS);
    const hiddenEarly = memoryKiB(processTree(child.pid));
    const hidden = { ...(await idleFigures(child.pid, IDLE_MS)), ...memoryKiB(processTree(child.pid)) };
    return { firstPaint: firstPaint.at, report: report.at, reportBy: report.by, visible, hidden, visibleEarly, hiddenEarly,
      processes: processTree(child.pid).length };
  } finally {
    await s.stop();
  }
}

async function bridgeFigures() {
  const bench = path.join(BUILD_DIR, 'bench', 'gtk_bridge_bench');
  if (!fs.existsSync(bench)) return `(no ${bench}: build the gtk_bridge_bench target)`;
  const s = await startSession({});
  try {
    const { stdout } = await run(bench, [], { env: s.env, timeout: 300000 });
    return stdout.trim();
  } finally {
    await s.stop();
  }
}

// Each row: how to read the figure from a launch, its unit, and the target as a test of app and floor.
const MiB = (k) => k / 1024;
const ROWS = [
  ['spawn → first paint', 'ms', (r) => r.firstPaint, (a, f) => a <= 1.05 * f, '≤ 1.05 × floor'],
  ['spawn → today report painted', 'ms', (r) => r.report, (a, f) => a <= f + 100, '≤ floor + 100 ms'],
  ['PSS visible', 'MiB', (r) => MiB(r.visible.pss), (a, f) => a <= f + 8, '≤ floor + 8 MiB'],
  ['PSS hidden', 'MiB', (r) => MiB(r.hidden.pss), (a, f) => a <= f + 8, '≤ floor + 8 MiB'],
  ['Private_Dirty visible', 'MiB', (r) => MiB(r.visible.privateDirty), (a, f) => a <= f + 3, '≤ floor + 3 MiB'],
  ['Private_Dirty hidden', 'MiB', (r) => MiB(r.hidden.privateDirty), (a, f) => a <= f + 3, '≤ floor + 3 MiB'],
  ['idle CPU visible', '% core', (r) => r.visible.cpuPercent, (a) => a <= 0.5, '≤ 0.5 %'],
  ['idle CPU hidden', '% core', (r) => r.hidden.cpuPercent, (a) => a <= 0.1, '≤ 0.1 %'],
  ['context switches visible', '/s', (r) => r.visible.switchesPerSecond, null, ''],
  ['context switches hidden', '/s', (r) => r.hidden.switchesPerSecond, null, ''],
];

function table(app, floor) {
  const digits = (unit) => (unit === 'ms' || unit === '/s' ? 0 : unit === 'MiB' ? 1 : 2);
  const lines = [`${'figure'.padEnd(32)}${'unit'.padEnd(8)}${'app'.padStart(9)}${'floor'.padStart(9)}` +
    `${'app/floor'.padStart(11)}   target`];
  for (const [name, unit, read, meets, target] of ROWS) {
    const a = median(app.map(read));
    const f = median(floor.map(read));
    const verdict = meets ? (meets(a, f) ? 'met' : 'missed') : '';
    const ratio = f > 0 ? `${(a / f).toFixed(2)}×` : '–';
    lines.push(`${name.padEnd(32)}${unit.padEnd(8)}${a.toFixed(digits(unit)).padStart(9)}` +
      `${f.toFixed(digits(unit)).padStart(9)}${ratio.padStart(11)}   ${target}${verdict ? ` (${verdict})` : ''}`);
  }
  return lines.join('\n');
}

(async () => {
  if (!fs.existsSync(FLOOR)) throw new Error(`no ${FLOOR}: build the webview_floor target`);
  console.log(`program: ${path.relative(ROOT, PROGRAM)} next to ${path.relative(ROOT, FLOOR)}; ` +
    `${RUNS} launches each, alternating, medians; idle windows ${IDLE_MS / 1000} s; load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const results = { app: [], floor: [] };
  for (let i = 0; i < RUNS; i++) {
    for (const which of ['floor', 'app']) results[which].push(await oneLaunch(which));
  }
  const by = [...new Set(results.app.map((r) => r.reportBy))].join(', ');
  console.log(table(results.app, results.floor));
  console.log(`(the app's report figure from: ${by}; processes: app ${results.app[0].processes}, ` +
    `floor ${results.floor[0].processes}; load at the end ${os.loadavg().map((l) => l.toFixed(2)).join(' ')})`);
  const early = (rs, key) => ['pss', 'privateDirty'].map((f) => (median(rs.map((r) => r[key][f])) / 1024).toFixed(1)).join('/');
  console.log(`PSS/Private_Dirty MiB when each rest began (the table reads them at its end): visible app ` +
    `${early(results.app, 'visibleEarly')}, floor ${early(results.floor, 'visibleEarly')}; hidden app ` +
    `${early(results.app, 'hiddenEarly')}, floor ${early(results.floor, 'hiddenEarly')}`);
  console.log(`PSS/Private_Dirty MiB by process, visible: app ${byProcessLine(results.app)}; ` +
    `floor ${byProcessLine(results.floor)}`);
  if (Object.keys(APP_ENV).length) console.log(`the program ran with ${JSON.stringify(APP_ENV)}`);
  if (BRIDGE) console.log(await bridgeFigures());
})().catch((err) => {
  console.error(`desktop bench: ${err.message}`);
  process.exit(1);
});
