'use strict';
// Boot's first requests: the token read and its probe go out with the first status check instead
// of after it, the first report as soon as the token is read, the check stands as the first poll,
// and a token read while the daemon was still down is not trusted once it comes up.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.dashboardSuite();
const T0 = Date.parse('2026-03-10T09:00:00Z');

// A stand-in for the native daemon_request that logs what was asked and answered, and holds the
// answers `hold` names until `released` settles (or long after a busy machine would have: a request
// that waited for another shows as the wrong order, not as a hang).
const WATCHDOG_MS = 30000;
function loggingBridge(log, hold, released) {
  const held = new Set();
  return async (a) => {
    const what = `${a.method} ${a.path.split('?')[0]}`;
    log.push(`asked ${what}`);
    if (hold.includes(what) && !held.has(what)) {
      held.add(what);
      let timer;
      await Promise.race([released, new Promise((done) => { timer = setTimeout(done, WATCHDOG_MS); })]);
      clearTimeout(timer);
    }
    const reply = await h.daemonExchange(suite.daemon.port, a.method, a.path, a.body);
    log.push(`answered ${what}`);
    return reply;
  };
}

test('the token read, its probe and the first report go out while the first status check is still on its way', async () => {
  const configDir = h.tempDir('quor-cfg-');
  suite.daemon.writeConfig(configDir);
  const log = [];
  // The first check is held until the probe and the report are answered.
  let answered;
  const bothAnswered = new Promise((done) => { answered = done; });
  const bridge = loggingBridge(log, ['GET /status'], bothAnswered);
  const d = await suite.open({
    configDir,
    clock: { time: T0 },
    native: {
      daemon_request: async (a) => {
        const reply = await bridge(a);
        if (log.includes('answered POST /config') && log.includes('answered GET /view')) answered();
        return reply;
      },
      read_daemon_token: () => {
        log.push('token read');
        return h.readConfigToken(configDir);
      },
    },
  });
  try {
    await h.untilReady(d.page, WATCHDOG_MS + 10000);
    const at = (entry) => log.indexOf(entry);
    assert.ok(at('token read') >= 0 && at('token read') < at('answered POST /config'), log.join(' → '));
    assert.ok(at('answered POST /config') < at('answered GET /status'), `the probe does not wait for the check: ${log.join(' → ')}`);
    assert.ok(at('answered GET /view') < at('answered GET /status'), `nor does the report: ${log.join(' → ')}`);
    assert.equal(log.filter((e) => e === 'token read').length, 1, 'one read when the daemon answered');
    assert.equal(log.filter((e) => e === 'answered POST /config').length, 1, 'one probe when the daemon answered');
    assert.deepEqual(d.pageErrors, []);
  } finally {
    await d.close();
  }
});

test('the first report goes out beside the probe, and the boot check stands as the first poll', async () => {
  const configDir = h.tempDir('quor-cfg-');
  suite.daemon.writeConfig(configDir);
  const log = [];
  const views = [];
  // The probe is held until the report has been asked for: a report that waited for the probe shows as the wrong order.
  let viewAsked;
  const asked = new Promise((done) => { viewAsked = done; });
  const bridge = loggingBridge(log, ['POST /config'], asked);
  const d = await suite.open({
    configDir,
    clock: { time: T0 },
    native: {
      daemon_request: (a) => {
        if (a.path.startsWith('/view')) {
          views.push(a.path);
          viewAsked();
        }
        return bridge(a);
      },
    },
  });
  try {
    const { page } = d;
    await h.untilReady(page, WATCHDOG_MS + 10000);
    await h.until(page, () => document.querySelector('#report-body .hero') !== null, null, { what: 'the report painted' });
    await d.idle();
    const at = (entry) => log.indexOf(entry);
    assert.ok(at('asked GET /view') >= 0 && at('asked GET /view') < at('answered POST /config'),
      `the report goes out before the probe is answered: ${log.join(' → ')}`);
    assert.match(views[0], /[?&]token=/, 'with the token just read');
    const count = (entry) => log.filter((e) => e === entry).length;
    assert.deepEqual([count('asked GET /status'), count('asked GET /view'), count('asked GET /report')], [1, 1, 0],
      `one check, one report read and no second read for the tray: ${log.join(' → ')}`);
    assert.equal(await page.evaluate(() => [daemonUp, $('#daemon-label').textContent].join(' ')), 'true daemon up',
      'the boot check painted the sidebar');

    // The next poll finds the same ingest: the report on screen is not read again.
    await page.clock.runFor(15000);
    await h.until(page, () => true, null);
    await d.idle();
    assert.deepEqual([count('asked GET /status'), count('asked GET /view')], [2, 1], log.join(' → '));
    assert.deepEqual(d.pageErrors, []);
  } finally {
    await d.close();
  }
});

// A start with config.json in place, watched by `initScript` from the document's start, once today's report is on screen.
async function openWithReport(initScript) {
  const configDir = h.tempDir('quor-cfg-');
  suite.daemon.writeConfig(configDir);
  const d = await suite.open({ configDir, clock: { time: T0 }, initScripts: [initScript] });
  try {
    await h.untilReady(d.page);
    await h.until(d.page, () => document.querySelector('#report-body .hero') !== null, null, { what: 'the report painted' });
  } catch (err) {
    await d.close();
    throw err;
  }
  return d;
}

// The page's first date format loads the locale's date data, which holds the page's one thread for
// tens of milliseconds in the app: it comes once the probe and the report have gone out, not before.
function markFirstDateFormat() {
  const own = Date.prototype.toLocaleDateString;
  let told = false;
  Date.prototype.toLocaleDateString = function (...args) {
    if (!told) {
      told = true;
      window.__quorNative('first date format', null);
    }
    return own.apply(this, args);
  };
}

test('the probe and the first report go out before the page loads its date formats', async () => {
  const d = await openWithReport(markFirstDateFormat);
  try {
    // The bridge's calls arrive in the order the page made them.
    const order = d.calls.map((c) => (c.command === 'daemon_request' ? `${c.args.method} ${c.args.path.split('?')[0]}` : c.command));
    const at = (entry) => order.indexOf(entry);
    assert.ok(at('first date format') >= 0, order.join(' → '));
    assert.ok(at('POST /config') >= 0 && at('POST /config') < at('first date format'), `the probe first: ${order.join(' → ')}`);
    assert.ok(at('GET /view') >= 0 && at('GET /view') < at('first date format'), `the report first: ${order.join(' → ')}`);
    assert.deepEqual(d.pageErrors, []);
  } finally {
    await d.close();
  }
});

// Tells the bridge of every scroll position the page sets on the main: setting one lays the page out at once.
function markMainScrollSets() {
  const own = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop');
  Object.defineProperty(Element.prototype, 'scrollTop', {
    configurable: true,
    get() { return own.get.call(this); },
    set(value) {
      if (this.id === 'main') window.__quorNative('main scroll set', null);
      own.set.call(this, value);
    },
  });
}

test('the first panel opens without a layout forced on the way, and later panels still start at their top', async () => {
  const d = await openWithReport(markMainScrollSets);
  try {
    // The bridge hears the page's calls in order: once this one is in, any set before it is too.
    const sets = async () => {
      await d.page.evaluate(() => window.__quorNative('in order', null));
      return d.calls.filter((c) => c.command === 'main scroll set').length;
    };
    assert.equal(await sets(), 0, 'the first panel opens into an empty main, at its top already');
    await d.page.evaluate(() => setPanel('week'));
    assert.equal(await sets(), 1, 'a panel opened after it resets the scroll');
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
