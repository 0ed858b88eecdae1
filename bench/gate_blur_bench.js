#!/usr/bin/env node
'use strict';
// What the see-through gate costs in the real program under Xvfb, where the dashboard beneath it is
// blurred by a filter of its own (the web view runs without the compositor a backdrop filter
// needs): CPU at rest (% of one core, the gate re-checking the daemon every 2.5 s), PSS of the
// process and its web processes, and the CPU one full-window frame takes (the window resized,
// so everything is drawn again), with the dashboard alone and with the gate over it.
// Usage: node bench/gate_blur_bench.js [--rest SECONDS] [--frames N] [--against PROGRAM]
// (QUOR_BIN picks the program; --against measures a second build the same way, for instance one
// whose style sheet leaves the blur out, to see what the blur alone is worth)
const os = require('node:os');
const { execFileSync } = require('node:child_process');
const { startSession, waitFor, sleep, findProgram } = require('../tests/e2e/harness');
const { decodePng, differingRatio } = require('../tests/page/pixels');
const { readOr, processTree } = require('./process_tree');

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const REST_MS = Number(option('--rest', 20)) * 1000;
const FRAMES = Number(option('--frames', 12));
const AGAINST = option('--against', null);
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const SLOW = { timeoutMs: 90000 };
// The status dot's pulse and the first poll are over by then.
const SETTLE_MS = 10000;

function cpuTicks(pids) {
  let ticks = 0;
  for (const pid of pids) {
    const stat = readOr(`/proc/${pid}/stat`, null);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
  }
  return ticks;
}

const pssMiB = (pids) => pids.reduce((sum, pid) =>
  sum + Number((/^Pss:\s+(\d+) kB/m.exec(readOr(`/proc/${pid}/smaps_rollup`, '')) || [0, 0])[1]), 0) / 1024;

async function atRest(pids) {
  const before = cpuTicks(pids);
  const started = Date.now();
  await sleep(REST_MS);
  return { cpuPercent: ((cpuTicks(pids) - before) / CLOCK_TICKS / ((Date.now() - started) / 1000)) * 100, pss: pssMiB(pids) };
}

// One pixel narrower and back: each size asks for the whole window drawn anew.
async function frameCost(s, id, pids) {
  const before = cpuTicks(pids);
  for (let i = 0; i < FRAMES; i++) {
    await s.resize(id, i % 2 ? 1080 : 1079, 720);
    await sleep(400);
  }
  await sleep(1500);
  return ((cpuTicks(pids) - before) / CLOCK_TICKS / FRAMES) * 1000;
}

async function measure(program) {
  process.env.QUOR_BIN = program;
  const s = await startSession({ daemon: true });
  try {
    const app = s.launch();
    const id = await s.waitForMappedWindow(SLOW);
    await waitFor('the page to connect', async () => s.requests('/config').some((r) => r.method === 'POST'), SLOW);
    await sleep(SETTLE_MS);
    const pids = () => processTree(app.pid);
    const dashboard = { ...(await atRest(pids())), frameMs: await frameCost(s, id, pids()) };
    const beneath = decodePng(await s.windowShot(id, 'gate-bench-dashboard.png'));

    // Gone daemon, and a summon (hidden, shown again by a second launch) to check it at once.
    await s.daemon.set({ down: true });
    await s.sendClose(id);
    await s.waitForNoMappedWindow();
    await s.launch().exited;
    await s.waitForMappedWindow(SLOW);
    await waitFor('the gate', async () => differingRatio(decodePng(await s.windowShot(id, 'gate-bench-gate.png')), beneath, 4) > 0.5, SLOW);
    await sleep(2000);
    const gate = { ...(await atRest(pids())), frameMs: await frameCost(s, id, pids()) };
    return { dashboard, gate };
  } finally {
    await s.stop();
  }
}

(async () => {
  const programs = [findProgram(), ...(AGAINST ? [AGAINST] : [])];
  const rows = [];
  for (const program of programs) {
    const { dashboard, gate } = await measure(program);
    for (const [what, f] of [['dashboard', dashboard], ['gate over it', gate]]) {
      rows.push(`| ${program.split('/').slice(-4).join('/')} | ${what} | ${f.cpuPercent.toFixed(1)} | ${f.pss.toFixed(1)} | ${f.frameMs.toFixed(0)} |`);
    }
  }
  console.log('| program | window | CPU at rest (% of a core) | PSS (MiB) | CPU per full frame (ms) |');
  console.log('|---|---|---|---|---|');
  for (const row of rows) console.log(row);
  console.log(`(${REST_MS / 1000} s at rest, ${FRAMES} frames each; load at the end ${os.loadavg().map((l) => l.toFixed(2)).join(' ')})`);
})().catch((err) => {
  console.error(`gate blur bench: ${err.message}`);
  process.exit(1);
});
