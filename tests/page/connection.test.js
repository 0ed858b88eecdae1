'use strict';
// Boot, the gate's three views, the silent token repair and the status poll, against the sample daemon.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');
const { startSampleDaemon } = require('../../tools/sample-daemon/sample-daemon.js');

const T0 = Date.parse('2026-03-10T09:00:00Z');
const TOKEN_LOST = 'The daemon token changed. Reconnect to continue.';
let server;
let browser;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
});
after(async () => {
  await browser.close();
  await server.stop();
});

async function withDaemon(fn, opts = {}) {
  const daemon = await startSampleDaemon({ port: 0, host: '127.0.0.1', token: 'tok+/=é', ...opts });
  try {
    await fn(daemon);
  } finally {
    await daemon.stop();
  }
}

const sidebar = (page) => page.evaluate(() => [
  document.querySelector('#daemon-dot').className,
  document.querySelector('#daemon-label').textContent,
  document.querySelector('#daemon-detail').textContent,
]);
const gateLook = (page) => page.evaluate(() => ({
  view: gateView,
  hidden: document.querySelector('#gate').hidden,
  boot: document.querySelector('#gate').classList.contains('boot'),
}));
const statusPolls = (daemon) => daemon.requests.filter((r) => r.pathname === '/status').length;
const daemonCalls = (d) => d.calls.filter((c) => c.command === 'daemon_request').length;

// The clock stands still; each step lets the page's pending request land before the next timer.
async function advance(d, ms, settle) {
  await d.idle();
  const seen = daemonCalls(d);
  await d.page.clock.runFor(ms);
  if (settle) await h.waitFor(() => daemonCalls(d) > seen, { what: 'a request after the timer' });
}

test('daemon down at start and started two minutes later: setup until the next re-check, then connected without a click', async () => {
  await withDaemon(async (daemon) => {
    await daemon.set({ down: true });
    const configDir = h.tempDir('quor-cfg-');
    daemon.writeConfig(configDir);
    const d = await h.openDashboard(browser, { server, daemon, configDir, clock: { time: T0 } });
    await h.untilGate(d.page, 'setup');
    assert.deepEqual(await gateLook(d.page), { view: 'setup', hidden: false, boot: true });
    assert.ok(await d.page.isVisible('#gate-start'), 'inside the app the setup view offers "Start daemon"');
    await d.page.evaluate(() => { document.querySelector('.gate-card').dataset.first = '1'; });

    for (let i = 0; i < 48; i++) await advance(d, 2500, true);
    assert.equal(await d.page.evaluate(() => document.querySelector('.gate-card').dataset.first), '1',
      'forty-eight failed re-checks keep the one setup view on screen');
    assert.equal(await d.page.evaluate(() => appReady), false);

    await daemon.set({ down: false });
    await d.page.clock.runFor(2500);
    await h.untilReady(d.page);
    assert.equal(await d.page.evaluate(() => location.hash), '#today');
    assert.ok(!d.calls.some((c) => c.command === 'start_daemon'), 'no click was needed');
    await d.close();
  });
});

test('the setup view: "Start daemon" and what its note says for each answer', async () => {
  const cases = [
    ['started', () => null, 'started — waiting for it to come up…', 'note', null],
    ['not installed', () => { throw 'not-installed: no launch agent'; }, 'Quor isn\'t set up on this machine yet — install it from quorvalemint.dev/install, then come back.', 'note err', 'https://quorvalemint.dev/install'],
    ['launchctl failed', () => { throw 'launchctl failed: <img src=x id=pwned>'; }, 'launchctl failed: <img src=x id=pwned>', 'note err', null],
  ];
  await withDaemon(async (daemon) => {
    await daemon.set({ down: true });
    for (const [what, startDaemon, text, cls, link] of cases) {
      const d = await h.openDashboard(browser, { server, daemon, native: { start_daemon: startDaemon } });
      await h.untilGate(d.page, 'setup');
      await d.page.click('#gate-start');
      await h.until(d.page, (t) => document.querySelector('#gate-note').textContent === t, text, { what });
      assert.equal(await d.page.getAttribute('#gate-note', 'class'), cls, what);
      assert.equal(await d.page.evaluate(() => document.querySelector('#gate-note a')?.getAttribute('href') ?? null), link, what);
      assert.equal(await d.page.$('#pwned'), null, `${what}: a rejection text is shown as text`);
      assert.equal(await d.page.isEnabled('#gate-start'), true, 'the button stays usable');
      await d.close();
    }
  });
});

test('outside the app: no native buttons, the manual section opens, and a pasted token connects', async () => {
  await withDaemon(async (daemon) => {
    await daemon.set({ down: true });
    const d = await h.openDashboard(browser, { server, daemon, app: false, clock: { time: T0 } });
    await h.untilGate(d.page, 'setup');
    assert.equal(await d.page.$('#gate-start'), null);
    await daemon.set({ down: false });
    await d.page.clock.runFor(2500);
    await h.untilGate(d.page, 'connect');
    assert.deepEqual(await gateLook(d.page), { view: 'connect', hidden: false, boot: true });
    assert.equal(await d.page.$('#gate-connect'), null);
    assert.equal(await d.page.evaluate(() => document.querySelector('#gate-manual').open), true);
    assert.equal(await d.page.textContent('#gate-note'), '', 'no reason before the user asked');

    await d.page.fill('#gate-token', 'wrong');
    await d.page.click('#gate-token-save');
    await h.until(d.page, () => document.querySelector('#gate-note').textContent.startsWith('token rejected'));
    assert.equal(await d.page.textContent('#gate-note'), 'token rejected — re-copy it from ~/.quorvalemint/config.json');
    assert.equal(await d.page.inputValue('#gate-token'), 'wrong', 'the field keeps its content');

    await d.page.fill('#gate-token', `  ${daemon.token}\n`);
    await d.page.press('#gate-token', 'Enter');
    await h.untilReady(d.page);
    assert.equal(await d.page.evaluate(() => token()), daemon.token, 'the pasted value is trimmed');
    await d.close();
  });
});

test('the connect view inside the app: first a quiet card, the reason only after "Connect"', async () => {
  const cases = [
    ['no config.json', null, undefined, 'no daemon_token in config.json — run "quor install --yes", then restart the daemon'],
    ['a stale token', '{"daemon_token":"old"}', undefined, 'the token in config.json was rejected — restart the daemon (quor daemon stop && quor daemon start) or paste it manually'],
    ['an unreadable file', null, () => { throw 'cannot read config.json: <b id="pwned">denied</b>'; }, 'cannot read config.json: <b id="pwned">denied</b>'],
  ];
  await withDaemon(async (daemon) => {
    for (const [what, config, readToken, reason] of cases) {
      const configDir = h.tempDir('quor-cfg-');
      if (config) fs.writeFileSync(path.join(configDir, 'config.json'), config);
      const native = readToken ? { read_daemon_token: readToken } : {};
      const d = await h.openDashboard(browser, { server, daemon, configDir, native });
      await h.untilGate(d.page, 'connect');
      assert.equal(await d.page.textContent('#gate-note'), '', what);
      assert.equal(await d.page.evaluate(() => document.querySelector('#gate-manual').open), false, what);

      await d.page.click('#gate-connect');
      await h.until(d.page, () => document.querySelector('#gate-note').classList.contains('err'), null, { what });
      assert.equal(await d.page.textContent('#gate-note'), reason, what);
      assert.equal(await d.page.$('#pwned'), null, `${what}: the native text is shown as text`);
      assert.equal(await d.page.evaluate(() => document.querySelector('#gate-manual').open), true, what);
      assert.equal(await d.page.isEnabled('#gate-connect'), true, what);

      if (!readToken) {
        daemon.writeConfig(configDir);
        await d.page.click('#gate-connect');
        await h.untilReady(d.page);
      }
      await d.close();
    }
  });
});

// What a protected write does on 403: repair once from config.json, retry once with the new token.
const PROTECTED_WRITE = async () => {
  const note = document.createElement('span');
  document.body.appendChild(note);
  const send = () => api('POST', '/ingest?token=' + encodeURIComponent(token()));
  let reply = await send();
  let repaired = null;
  if (reply.status === 403) {
    repaired = await onTokenRejected(note);
    if (repaired) reply = await send();
  }
  return { status: reply.status, repaired, note: [note.textContent, note.className] };
};

test('a write answered 403: silent repair from config.json, or the reconnect gate', async () => {
  await withDaemon(async (daemon) => {
    const configDir = h.tempDir('quor-cfg-');
    daemon.writeConfig(configDir);
    const d = await h.openDashboard(browser, { server, daemon, configDir });
    await h.untilReady(d.page);

    // config.json already holds the daemon's new token.
    daemon.rotateToken('fresh=token');
    daemon.writeConfig(configDir);
    let seen = daemon.requests.length;
    const repaired = await d.page.evaluate(PROTECTED_WRITE);
    assert.deepEqual(repaired.note, ['token refreshed — retrying…', 'note warn']);
    assert.equal(repaired.repaired, true);
    assert.equal(repaired.status, 200);
    const writes = daemon.requests.slice(seen).filter((r) => r.pathname === '/ingest').map((r) => r.query.token);
    assert.deepEqual(writes, ['tok+/=é', 'fresh=token'], 'one retry, with the new token');

    // config.json holds no valid token: the connect view, translucent now, and the page stops listening.
    daemon.rotateToken('rotated-again');
    seen = daemon.requests.length;
    const lost = await d.page.evaluate(PROTECTED_WRITE);
    assert.equal(lost.repaired, false);
    assert.equal(lost.status, 403);
    assert.equal(daemon.requests.slice(seen).filter((r) => r.pathname === '/ingest').length, 1, 'no retry without a token');
    assert.deepEqual(await gateLook(d.page), { view: 'connect', hidden: false, boot: false });
    assert.equal(await d.page.textContent('#gate-note'), TOKEN_LOST);
    assert.equal(await d.page.getAttribute('#gate-note', 'class'), 'note err');
    assert.equal(await d.page.evaluate(() => appReady), false);

    await d.page.keyboard.press('2');
    await d.emit('quor:panel', 'team');
    assert.equal(await d.page.evaluate(() => currentPanel), 'today', 'keys and panel events wait for the reconnect');

    daemon.writeConfig(configDir);
    await d.page.click('#gate-connect');
    await h.untilReady(d.page);
    assert.equal(await d.page.evaluate(() => token()), 'rotated-again');
    await d.close();
  });
});

test('the status poll: 15 s while visible, 60 s while hidden, one poll for a double summon', async () => {
  await withDaemon(async (daemon) => {
    const configDir = h.tempDir('quor-cfg-');
    daemon.writeConfig(configDir);
    const d = await h.openDashboard(browser, { server, daemon, configDir, clock: { time: T0 } });
    await h.untilReady(d.page);
    // The boot's check stands as the first poll: no second one right after it.
    await h.waitFor(() => statusPolls(daemon) === 1, { what: 'the boot check' });
    const polls = () => statusPolls(daemon);

    // [step, ms to advance or event, polls expected in total afterwards]
    const steps = [
      ['visible, just short of 15 s', 14999, 1],
      ['visible, at 15 s', 1, 2],
      ['visible, the next 15 s', 15000, 3],
      ['hidden', 'quor:hidden', 3],
      ['hidden, 59 s later', 59000, 3],
      ['hidden, at 60 s', 1000, 4],
      ['hidden, another 60 s', 60000, 5],
      ['summoned: a poll at once', 'quor:shown', 6],
      ['500 ms later', 500, 6],
      ['a second summon 500 ms after the first', 'quor:shown', 6],
      ['14,999 ms after the second summon', 14999, 6],
      ['15 s after it', 1, 7],
      ['a summon', 'quor:shown', 8],
      ['1,500 ms later', 1500, 8],
      ['another summon 1,500 ms after it', 'quor:shown', 9],
    ];
    for (const [what, step, expected] of steps) {
      if (typeof step === 'number') await d.page.clock.runFor(step);
      else await d.emit(step, null);
      await h.waitFor(() => polls() >= expected, { what, timeout: 20000 });
      // Every poll the step started has reached the daemon: one too many would show now.
      await d.page.evaluate(() => 0);
      await d.idle();
      assert.equal(polls(), expected, what);
    }
    assert.equal(await d.page.evaluate(() => windowHidden), false);
    await d.close();
  });
});

test('a daemon lost while ready: one translucent setup view, panels still switch behind it, and it lifts when the daemon answers', async () => {
  await withDaemon(async (daemon) => {
    const configDir = h.tempDir('quor-cfg-');
    daemon.writeConfig(configDir);
    const d = await h.openDashboard(browser, { server, daemon, configDir, clock: { time: T0 } });
    await h.untilReady(d.page);
    await h.until(d.page, () => document.querySelector('#daemon-label').textContent === 'daemon up');
    const [dotUp, , detailUp] = await sidebar(d.page);
    assert.equal(dotUp, 'dot up');
    assert.match(detailUp, /^ingested \d+[smh] ago( · ingesting…)?$|^first ingest pending$/);

    await daemon.set({ status500: true });
    await advance(d, 15000, true);
    await h.untilGate(d.page, 'setup');
    assert.deepEqual(await sidebar(d.page), ['dot down', 'daemon down', 'not collecting']);
    assert.deepEqual(await gateLook(d.page), { view: 'setup', hidden: false, boot: false }, 'a 500 counts as down; the gate is translucent now');
    await d.page.evaluate(() => { document.querySelector('.gate-card').dataset.first = '1'; });

    await daemon.set({ status500: false, down: true });
    for (let i = 0; i < 4; i++) await advance(d, 15000, true);
    assert.equal(await d.page.evaluate(() => document.querySelector('.gate-card')?.dataset.first), '1', 'failing polls show the view once');

    await d.page.keyboard.press('3');
    assert.equal(await d.page.evaluate(() => currentPanel), 'month', 'the page stays ready behind the gate');
    await d.page.keyboard.press('Escape');
    await h.waitFor(() => d.calls.some((c) => c.command === 'hide_window'), { what: 'Esc to still hide the window' });
    await d.page.evaluate(() => { document.querySelector('#main .panel').dataset.old = '1'; });

    await daemon.set({ down: false });
    // The gate's own re-check runs every 2.5 s; the next poll would only come later.
    await advance(d, 2500, true);
    await h.until(d.page, () => gateView === null, null, { what: 'the gate to lift' });
    assert.equal(await d.page.evaluate(() => document.querySelector('#main .panel').dataset.old), undefined, 'the panel on screen is reloaded');
    assert.equal(await d.page.evaluate(() => currentPanel), 'month');
    assert.equal((await sidebar(d.page))[1], 'daemon up');

    // Down again after being up: the setup view comes back.
    await daemon.set({ down: true });
    await advance(d, 15000, true);
    await h.untilGate(d.page, 'setup');
    await d.close();
  });
});
