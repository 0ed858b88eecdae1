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

const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const texts = (page, selector) => page.evaluate((s) => Array.from(document.querySelectorAll(s), (e) => e.textContent), selector);

function untilText(page, selector, expected, what) {
  return h.until(page, ([s, t]) => document.querySelector(s)?.textContent === t, [selector, expected],
    { what: what || `${selector} to read "${expected}"` });
}

function untilSelector(page, selector, what) {
  return h.until(page, (s) => Boolean(document.querySelector(s)), selector, { what: what || selector });
}

// The friends panel with its fresh read answered and painted.
async function friendsShown(d, daemon) {
  const before = daemon.requests.length;
  await d.page.evaluate(() => setPanel('friends'));
  await h.waitFor(() => sent(daemon, '/friends', before).some((r) => r.query.refresh === '1'), { what: 'the fresh feed read' });
  await h.until(d.page, () => document.querySelector('#friends-note')?.textContent !== 'updating…' &&
    !document.querySelector('#friends-body .skeleton'), null, { what: 'the feed painted' });
}

module.exports = { freshState, sent, text, texts, untilText, untilSelector, friendsShown };
