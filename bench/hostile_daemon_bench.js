#!/usr/bin/env node
'use strict';
// The real program under Xvfb against a hostile stand-in on the daemon's port, then the
// sample daemon in its place. Prints:
//   - the program's peak and last resident memory while the stand-in talks;
//   - how long each of its connections lasted and what the stand-in sent on it;
//   - how long the summon shortcut takes to hide and show the window meanwhile;
//   - whether the page connects and reads once the sample daemon answers.
// Modes: "stream" answers 200 and then a body without end; "drip" answers 200 and then one
// byte a second (its connections last up to the exchange's 330 s deadline).
// Usage: node bench/hostile_daemon_bench.js stream|drip [--seconds N]   (build first)
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { startSession, waitFor, sleep } = require('../tests/e2e/harness');
const { startSampleDaemon } = require('../tools/sample-daemon/sample-daemon');

const mode = process.argv[2] || 'stream';
const secondsArg = process.argv.indexOf('--seconds');
const SECONDS = secondsArg > 0 ? Number(process.argv[secondsArg + 1]) : mode === 'drip' ? 345 : 30;
const PORT = 6684;

function standIn() {
  const connections = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    const record = { opened: Date.now(), closed: null, sent: 0 };
    connections.push(record);
    sockets.add(socket);
    let head = '';
    let timer = null;
    const send = (bytes) => {
      record.sent += bytes.length;
      return socket.write(bytes);
    };
    socket.on('data', (d) => {
      if (head === null) return;
      head += d.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      head = null;
      send('HTTP/1.0 200 OK\r\n\r\n');
      if (mode === 'drip') {
        timer = setInterval(() => send('x'), 1000);
      } else {
        const chunk = Buffer.alloc(64 * 1024, 'x');
        const pump = () => {
          while (!socket.destroyed && send(chunk)) {
            // until the kernel's buffer is full
          }
        };
        socket.on('drain', pump);
        pump();
      }
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      record.closed = Date.now();
      clearInterval(timer);
      sockets.delete(socket);
    });
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(PORT, '127.0.0.1', () =>
      done({
        connections,
        stop: () =>
          new Promise((closed) => {
            for (const s of sockets) s.destroy();
            server.close(() => closed());
          }),
      }));
  });
}

function memoryMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { peak: kib('VmHWM') / 1024, now: kib('VmRSS') / 1024 };
}

async function toggleMs(s, visible) {
  const started = Date.now();
  await s.x('xdotool', ['key', 'ctrl+shift+n']);
  if (visible) await s.waitForMappedWindow({ timeoutMs: 10000, everyMs: 20 });
  else await s.waitForNoMappedWindow({ timeoutMs: 10000, everyMs: 20 });
  return Date.now() - started;
}

async function main() {
  const daemon = await standIn();
  const s = await startSession({ daemon: false });
  try {
    fs.writeFileSync(path.join(s.paths.quorData, 'config.json'), '{"daemon_token": "bench-token"}\n');
    const app = s.launch([]);
    await s.waitForMappedWindow();
    const started = Date.now();
    const toggles = [];
    let peak = 0;
    let last = 0;
    while (Date.now() - started < SECONDS * 1000) {
      const m = memoryMiB(app.pid);
      peak = Math.max(peak, m.peak);
      last = m.now;
      if (toggles.length < 6 && Date.now() - started > toggles.length * 5000) {
        toggles.push(await toggleMs(s, false));
        toggles.push(await toggleMs(s, true));
      }
      await sleep(500);
    }
    await s.screenshot(`hostile-${mode}.png`);
    s.checkAlive(app);
    const lasted = daemon.connections.map((c) => ({
      seconds: c.closed === null ? null : Math.round((c.closed - c.opened) / 100) / 10,
      sentMiB: Math.round(c.sent / 1048576 * 10) / 10,
    }));
    await daemon.stop();

    const sample = await startSampleDaemon({ port: PORT, host: '127.0.0.1', token: 'bench-token' });
    try {
      sample.writeConfig(s.paths.quorData, {});
      const recovered = Date.now();
      await waitFor('an authenticated read', () => sample.requests.some((r) => r.query.token === 'bench-token'), { timeoutMs: 30000 });
      const recoverMs = Date.now() - recovered;
      await sleep(1500);
      await s.screenshot(`hostile-${mode}-recovered.png`);
      console.log(`mode ${mode}, ${SECONDS} s against the stand-in`);
      console.log(`program memory: peak ${peak.toFixed(0)} MiB, at the end ${last.toFixed(0)} MiB`);
      console.log(`connections (seconds open, MiB sent; null = still open): ${JSON.stringify(lasted)}`);
      console.log(`shortcut hide/show meanwhile (ms): ${toggles.join(', ')}`);
      console.log(`the page read from the sample daemon ${recoverMs} ms after it answered`);
    } finally {
      await sample.stop();
    }
  } finally {
    await s.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
