'use strict';
// Boot's first requests: the token read goes out with the first status check instead of after it,
// and a token read while the daemon was still down is not trusted once it comes up.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.dashboardSuite();
const T0 = Date.parse('2026-03-10T09:00:00Z');

test('the token read starts while the first status check is still on its way', async () => {
  const configDir = h.tempDir('quor-cfg-');
  suite.daemon.writeConfig(configDir);
  const log = [];
  suite.daemon.override({ path: '/status', delayMs: 400, times: 1 });
  const d = await suite.open({
    configDir,
    native: {
      daemon_request: async (a) => {
        const reply = await h.daemonExchange(suite.daemon.port, a.method, a.path, a.body);
        log.push(`answered ${a.method} ${a.path.split('?')[0]}`);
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
    assert.equal(log[0], 'token read', `the read does not wait for the check: ${log.join(' → ')}`);
    assert.equal(log.filter((e) => e === 'token read').length, 1, 'one read when the daemon answered at once');
    assert.deepEqual(d.pageErrors, []);
  } finally {
    suite.daemon.clearOverrides();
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
