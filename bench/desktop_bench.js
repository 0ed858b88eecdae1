#!/usr/bin/env node
'use strict';
// Desktop figures of the real program under Xvfb, each next to the same figure of two floors
// measured in the same run, launches interleaved: the bare web view of bench/webview_floor on a
// blank page, and that bare web view again on a static snapshot of the program's own painted report
// (its markup at rest, 2 s after the report's frame, with style.css and no script; taken by this
// bench from a first launch of the program, so it follows the page; its style sheet's motion runs
// there too, the ring of a dot painted up included). Medians of several launches:
//   - spawn to the page's first frame; spawn and navigation to the report frame (the frame that
//     shows the today report, after the page's "quor:report-painted" mark, or the first panel where
//     the page sets no mark; for a floor the first frame after its page has loaded), timed at the
//     window's draw of that frame in both;
//   - CPU seconds of a start (spawn to 2 s after the report frame) and of a summon (the shortcut,
//     for a floor SIGUSR1, to 2 s after the window is mapped again), UI and web process, and what
//     still runs in the 8 s after each;
//   - PSS and Private_Dirty of the process and its web processes, window visible and hidden, read
//     at the end of each rest (the figures at its start are printed below the table);
//   - CPU (% of one core) and context switches per second at rest, visible and hidden;
// and at the end the bridge's round trip per call (gtk_bridge_bench).
// Usage: node bench/desktop_bench.js [--runs N] [--idle SECONDS] [--ui DIR] [--json FILE] [--no-bridge] [--app-env NAME=VALUE]...
// (--ui names the style sheet's folder for the snapshot, when the program was built from another tree;
//  --json writes every launch's figures there, to pool runs taken apart;
//  --app-env starts the program with that variable too, to see what a setting is worth)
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
const textOption = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
// A start or a summon is counted until 2 s after its frame; the 8 s after that show what motion outlives it.
const AFTER_FRAME_MS = 2000;
const TAIL_MS = 8000;
const SETTLE_HIDDEN_MS = 3000;
// A start on a machine shared with parallel builds can take tens of seconds.
const START_TIMEOUT_MS = 180000;
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const PROGRAM = findProgram();
const BUILD_DIR = path.dirname(path.dirname(path.dirname(PROGRAM)));
const UI_DIR = path.resolve(textOption('--ui', path.join(ROOT, 'ui')));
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
  }, { timeoutMs: START_TIMEOUT_MS });
}


// CPU seconds of the UI process (the root) and of its web processes, counted from their start.
function cpuSeconds(rootPid) {
  let ui = 0;
  let web = 0;
  for (const pid of processTree(rootPid)) {
    const stat = readOr(`/proc/${pid}/stat`, null);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const seconds = (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
    if (pid === rootPid) ui += seconds;
    else if (/^WebKitWebProces/.test(readOr(`/proc/${pid}/comm`, ''))) web += seconds;
  }
  return { ui, web, total: ui + web };
}
const cpuSince = (before, after) => ({ ui: after.ui - before.ui, web: after.web - before.web, total: after.total - before.total });

function floorProgram(title, args) {
  return {
    title,
    launch: (s) => {
      const child = require('node:child_process').spawn(FLOOR, args(), { env: s.env, stdio: ['ignore', 'ignore', 'pipe'] });
      const record = { child, out: { stderr: '' }, pid: child.pid, exited: new Promise((done) => child.on('exit', done)) };
      child.stderr.on('data', (d) => { record.out.stderr += d; });
      s.apps.push(record);
      return record;
    },
    summon: async (s, child) => { process.kill(child.pid, 'SIGUSR1'); },
  };
}

const snapshotDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quor-snapshot-'));
const PROGRAMS = {
  app: {
    title: 'quorvalemint',
    launch: (s, env = {}) => s.launch([], { QUOR_BENCH_TIMING: '1', ...APP_ENV, ...env }),
    summon: (s) => s.x('xdotool', ['key', 'ctrl+shift+n']),
  },
  blank: floorProgram('webview floor', () => []),
  snapshot: floorProgram('webview floor', () => [snapshotDir]),
};
const ORDER = ['blank', 'snapshot', 'app'];

const mapped = async (s, title) => {
  try {
    return (await s.x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])).split('\n')[0] || null;
  } catch {
    return null; // nothing mapped
  }
};

function stampsOf(child, spawnedAt) {
  return (label) => waitFor(label, async () => {
    const m = new RegExp(`${label}-epoch-ms ([\\d.]+)(?: (\\w+))?`).exec(child.out.stderr);
    return m ? { at: Number(m[1]) - spawnedAt, by: m[2] } : null;
  }, { timeoutMs: START_TIMEOUT_MS, everyMs: 10 });
}

// One launch of the program that leaves its painted page behind, with the style sheet beside it.
async function takeSnapshot() {
  const file = path.join(snapshotDir, 'index.html');
  const s = await startSession({ daemon: true });
  try {
    const child = PROGRAMS.app.launch(s, { QUOR_BENCH_SNAPSHOT: file });
    const painted = await stampsOf(child, 0)('report-painted');
    if (!fs.existsSync(file)) throw new Error('the program left no snapshot of its page');
    fs.copyFileSync(path.join(UI_DIR, 'style.css'), path.join(snapshotDir, 'style.css'));
    return { by: painted.by, bytes: fs.statSync(file).size };
  } finally {
    await s.stop();
  }
}

async function oneLaunch(which) {
  const program = PROGRAMS[which];
  const s = await startSession({ daemon: true });
  try {
    const spawnedAt = Date.now();
    const child = program.launch(s);
    const stamp = stampsOf(child, spawnedAt);
    const firstPaint = await stamp('first-paint');
    const report = await stamp('report-painted');
    const navigation = await stamp('navigation');
    await sleep(Math.max(0, spawnedAt + report.at + AFTER_FRAME_MS - Date.now()));
    const started = cpuSeconds(child.pid);
    await sleep(TAIL_MS);
    const startTail = cpuSince(started, cpuSeconds(child.pid));
    const id = await windowOf(s, program.title);
    const visibleEarly = memoryKiB(processTree(child.pid));
    const visible = { ...(await idleFigures(child.pid, IDLE_MS)), ...memoryKiB(processTree(child.pid)) };
    await s.sendClose(id);
    await waitFor('the window to be unmapped', async () => !(await mapped(s, program.title)));
    await sleep(SETTLE_HIDDEN_MS);
    const hiddenEarly = memoryKiB(processTree(child.pid));
    const hidden = { ...(await idleFigures(child.pid, IDLE_MS)), ...memoryKiB(processTree(child.pid)) };

    const beforeSummon = cpuSeconds(child.pid);
    await program.summon(s, child);
    await waitFor('the window to be mapped again', () => mapped(s, program.title), { timeoutMs: 20000, everyMs: 10 });
    await sleep(AFTER_FRAME_MS);
    const summoned = cpuSeconds(child.pid);
    await sleep(TAIL_MS);
    return {
      firstPaint: firstPaint.at, report: report.at, reportBy: report.by, navigation: navigation.at,
      startCpu: started, startTail, summonCpu: cpuSince(beforeSummon, summoned), summonTail: cpuSince(summoned, cpuSeconds(child.pid)),
      visible, hidden, visibleEarly, hiddenEarly, processes: processTree(child.pid).length,
    };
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

// Each row: how to read the figure from a launch, its unit, and the target as a test of app, blank and snapshot.
const MiB = (k) => k / 1024;
const ROWS = [
  ['spawn → first paint', 'ms', (r) => r.firstPaint, null, ''],
  ['spawn → report frame', 'ms', (r) => r.report, (a, b, sn) => a <= sn + 25, '≤ snapshot + 25 ms'],
  ['navigation → report frame', 'ms', (r) => r.report - r.navigation, (a, b, sn) => a <= sn + 25, '≤ snapshot + 25 ms'],
  ['CPU of a start', 's', (r) => r.startCpu.total, (a, b, sn) => a - sn <= 0.3, 'app − snapshot ≤ 0.3 s'],
  ['  the 8 s after it', 's', (r) => r.startTail.total, null, ''],
  ['CPU of a summon', 's', (r) => r.summonCpu.total, (a, b, sn) => a - sn <= 0.3, 'app − snapshot ≤ 0.3 s'],
  ['  the 8 s after it', 's', (r) => r.summonTail.total, null, ''],
  ['PSS visible', 'MiB', (r) => MiB(r.visible.pss), null, ''],
  ['PSS hidden', 'MiB', (r) => MiB(r.hidden.pss), null, ''],
  ['Private_Dirty visible', 'MiB', (r) => MiB(r.visible.privateDirty), (a, b, sn) => a <= sn + 3.5, '≤ snapshot + 3.5 MiB'],
  ['Private_Dirty hidden', 'MiB', (r) => MiB(r.hidden.privateDirty), (a, b, sn) => a <= sn + 3.5, '≤ snapshot + 3.5 MiB'],
  ['idle CPU visible', '% core', (r) => r.visible.cpuPercent, (a) => a <= 0.5, '≤ 0.5 %'],
  ['idle CPU hidden', '% core', (r) => r.hidden.cpuPercent, (a) => a <= 0.1, '≤ 0.1 %'],
  ['context switches visible', '/s', (r) => r.visible.switchesPerSecond, null, ''],
  ['context switches hidden', '/s', (r) => r.hidden.switchesPerSecond, null, ''],
];

function table(results) {
  const digits = (unit) => (unit === 'ms' || unit === '/s' ? 0 : unit === 'MiB' ? 1 : 2);
  const lines = [`${'figure'.padEnd(28)}${'unit'.padEnd(8)}${'app'.padStart(9)}${'blank'.padStart(9)}` +
    `${'snapshot'.padStart(10)}${'app−snap'.padStart(10)}   target`];
  for (const [name, unit, read, meets, target] of ROWS) {
    const [b, sn, app] = ORDER.map((which) => median(results[which].map(read)));
    const verdict = meets ? (meets(app, b, sn) ? 'met' : 'missed') : '';
    const n = (v) => v.toFixed(digits(unit));
    lines.push(`${name.padEnd(28)}${unit.padEnd(8)}${n(app).padStart(9)}${n(b).padStart(9)}${n(sn).padStart(10)}` +
      `${(app - sn >= 0 ? '+' : '') + n(app - sn)}`.padStart(10) + `   ${target}${verdict ? ` (${verdict})` : ''}`);
  }
  return lines.join('\n');
}

const loadNow = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');

(async () => {
  if (!fs.existsSync(FLOOR)) throw new Error(`no ${FLOOR}: build the webview_floor target`);
  console.log(`program: ${path.relative(ROOT, PROGRAM)} next to ${path.relative(ROOT, FLOOR)} (blank, snapshot); ` +
    `${RUNS} launches each, interleaved, medians; idle windows ${IDLE_MS / 1000} s; load ${loadNow()}`);
  const snap = await takeSnapshot();
  console.log(`snapshot of the painted page: ${snap.bytes} bytes of markup (taken at the ${snap.by}), style.css from ${path.relative(ROOT, UI_DIR) || '.'}`);
  const results = { app: [], blank: [], snapshot: [] };
  for (let i = 0; i < RUNS; i++) {
    for (const which of ORDER) results[which].push(await oneLaunch(which));
  }
  const json = textOption('--json', null);
  if (json) fs.writeFileSync(json, JSON.stringify({ load: loadNow(), results }, null, 1));
  const by = [...new Set(results.app.map((r) => r.reportBy))].join(', ');
  console.log(table(results));
  console.log(`(the app's report frame from: ${by}; processes: app ${results.app[0].processes}, ` +
    `floor ${results.blank[0].processes}; load at the end ${loadNow()})`);
  const split = (key) => ORDER.map((which) => `${which} ${['ui', 'web'].map((p) => median(results[which].map((r) => r[key][p])).toFixed(2)).join('/')}`).join(', ');
  console.log(`CPU s by process (UI/web): start ${split('startCpu')}; summon ${split('summonCpu')}`);
  const early = (rs, key) => ['pss', 'privateDirty'].map((f) => (median(rs.map((r) => r[key][f])) / 1024).toFixed(1)).join('/');
  console.log('PSS/Private_Dirty MiB when each rest began (the table reads them at its end): ' +
    ORDER.map((which) => `${which} visible ${early(results[which], 'visibleEarly')}, hidden ${early(results[which], 'hiddenEarly')}`).join('; '));
  console.log('PSS/Private_Dirty MiB by process, visible: ' + ORDER.map((which) => `${which} ${byProcessLine(results[which])}`).join('; '));
  if (Object.keys(APP_ENV).length) console.log(`the program ran with ${JSON.stringify(APP_ENV)}`);
  if (BRIDGE) console.log(await bridgeFigures());
})().catch((err) => {
  console.error(`desktop bench: ${err.message}`);
  process.exit(1);
}).finally(() => fs.rmSync(snapshotDir, { recursive: true, force: true }));
