'use strict';
// Shared by the team, friends and circles tests: a fresh social state on the shared sample daemon,
// and short ways to read what the panels show and what the daemon was sent.

const h = require('./harness');
const { Circles } = require('../../tools/sample-daemon/circles');
const { Team } = require('../../tools/sample-daemon/team');

// Writes of one test (a circle left, a token rotated, an override) never reach the next.
function freshState(daemon, token) {
  daemon.clearOverrides();
  daemon.state.circles = new Circles();
  daemon.state.team = new Team();
  daemon.rotateToken(token);
  daemon.set({ down: false, slowMs: 0, status500: false, nonJson: false, olderDaemon: false });
}

// The requests for one path made since `since` (an index into daemon.requests).
function sent(daemon, pathname, since = 0) {
  return daemon.requests.slice(since).filter((r) => r.pathname === pathname);
}

// Room for a machine that is busy with other work: a wait ends as soon as its condition holds.
const ROOM_MS = 15000;

const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const texts = (page, selector) => page.evaluate((s) => Array.from(document.querySelectorAll(s), (e) => e.textContent), selector);

function untilText(page, selector, expected, what) {
  return h.until(page, ([s, t]) => document.querySelector(s)?.textContent === t, [selector, expected],
    { timeout: ROOM_MS, what: what || `${selector} to read "${expected}"` });
}

function untilSelector(page, selector, what) {
  return h.until(page, (s) => Boolean(document.querySelector(s)), selector, { timeout: ROOM_MS, what: what || selector });
}

// Does a bridge request fit a daemon override rule: the same path, method and query entries.
function fitsRule(rule, args) {
  const [pathname, search = ''] = args.path.split('?');
  const query = new URLSearchParams(search);
  return pathname === rule.path && (!rule.method || rule.method === args.method)
    && Object.entries(rule.query || {}).every(([k, v]) => query.get(k) === String(v));
}

// The sample daemon's `hold`, remembering its rule, so `letGo` knows which answers to wait for.
function hold(daemon, rule) {
  return { ...daemon.hold(rule), rule };
}

// Lets a held answer go once it is waiting, and returns when the page has had it: every bridge request
// that fits the rule (the held one among them, since it reached the daemon) has returned.
async function letGo(d, held) {
  await held.arrived;
  held.release();
  await h.waitFor(() => d.calls.every((c) => c.command !== 'daemon_request' || c.settled || !fitsRule(held.rule, c.args)),
    { timeout: ROOM_MS, what: `the held answer to ${held.rule.path}` });
}

// Every request the page has made so far is answered and logged by the daemon. A marker call sent
// after them reaches the bridge after them, so a request the page had started cannot be missed; what
// is absent then was never asked for.
async function quiet(d) {
  await d.page.evaluate(() => window.quorBridge.invoke('test_marker').catch(() => null));
  await h.waitFor(() => d.calls.every((c) => c.settled), { timeout: ROOM_MS, what: 'the requests made so far' });
}

// Resolves once the browser has drawn a frame after everything the page did so far. Resize observations
// are delivered while a frame is rendered, also under a frozen page clock, which stops animation frames.
function rendered(page) {
  return page.evaluate(() => new Promise((done) => {
    let frames = 0;
    const watch = () => {
      const observer = new ResizeObserver(() => {
        observer.disconnect();
        if (++frames === 2) done();
        else watch();
      });
      observer.observe(document.documentElement);
    };
    watch();
  }));
}

// The friends panel with its fresh read answered and painted.
async function friendsShown(d, daemon) {
  const before = daemon.requests.length;
  await d.page.evaluate(() => setPanel('friends'));
  await h.waitFor(() => sent(daemon, '/friends', before).some((r) => r.query.refresh === '1'), { timeout: ROOM_MS, what: 'the fresh feed read' });
  await h.until(d.page, () => document.querySelector('#friends-note')?.textContent !== 'updating…' &&
    !document.querySelector('#friends-body .skeleton'), null, { timeout: ROOM_MS, what: 'the feed painted' });
}

module.exports = { ROOM_MS, freshState, sent, text, texts, untilText, untilSelector, friendsShown, hold, letGo, quiet, rendered };
