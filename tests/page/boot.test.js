'use strict';
// Boot's first requests: the token read and its probe go out with the first status check instead
// of after it, and a token read while the daemon was still down is not trusted once it comes up.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.dashboardSuite();
const T0 = Date.parse('2026-03-10T09:00:00Z');

test('the token read and its probe go out while the first status check is still on its way', async () => {
  const configDir = h.tempDir('quor-cfg-');
  suite.daemon.writeConfig(configDir);
  const log = [];
  // The first check is held until the probe is answered, or for 5 s: a probe that waited for the
  // check shows as the wrong order, not as a hang.
  let probeAnswered;
  const probed = new Promise((done) => { probeAnswered = done; });
  let checkHeld = false;
  const d = await suite.open({
    configDir,
    native: {
      daemon_request: async (a) => {
        if (a.path === '/status' && !checkHeld) {
          checkHeld = true;
          await Promise.race([probed, new Promise((done) => setTimeout(done, 5000))]);
        }
        const reply = await h.daemonExchange(suite.daemon.port, a.method, a.path, a.body);
        log.push(`answered ${a.method} ${a.path.split('?')[0]}`);
        if (a.method === 'POST' && a.path.startsWith('/config')) probeAnswered();
        return reply;
      },
      read_daemon_token: () => {
        log.push('token read');
        return h.readConfigToken(configDir);
      },
    },
  });
  try {
    await h.untilReady(d.page);
    assert.deepEqual(log.slice(0, 3), ['token read', 'answered POST /config', 'answered GET /status'],
      `neither the read nor the probe waits for the check: ${log.join(' → ')}`);
    assert.equal(log.filter((e) => e === 'token read').length, 1, 'one read when the daemon answered');
    assert.equal(log.filter((e) => e === 'answered POST /config').length, 1, 'one probe when the daemon answered');
    assert.deepEqual(d.pageErrors, []);
  } finally {
    await d.close();
  }
});

test('a daemon down at start: the token is read again once it answers, so a config.json written meanwhile connects', async () => {
  const configDir = h.tempDir('quor-cfg-');
  await suite.daemon.set({ down: true });
  const d = await suite.open({ configDir, clock: { time: T0 } });
  try {
    await h.untilGate(d.page, 'setup');
    await d.idle();
    suite.daemon.writeConfig(configDir);
    await suite.daemon.set({ down: false });
    await d.page.clock.runFor(2500);
    await h.untilReady(d.page);
    assert.ok(d.calls.filter((c) => c.command === 'read_daemon_token').length >= 2, 'read at start and again after the daemon came up');
    assert.deepEqual(d.pageErrors, []);
  } finally {
    await suite.daemon.set({ down: false });
    await d.close();
  }
});
