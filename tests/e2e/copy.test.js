'use strict';
// The real program under Xvfb: every copy of the page reaches the X clipboard, read back from
// outside the app with xclip. Where to click is taken from the same page laid out in Chromium at the
// window's size against the same sample daemon, which also gives the text each copy must hold.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startSession, waitFor, sleep } = require('./harness');
const page = require('../page/harness');

const TOKEN = 'e2e-token-Zk4+/=';
// A first start of WebKit on a busy machine can take long.
const SLOW = { timeoutMs: 60000 };
// The page paints an answer a moment after the daemon has sent it; nothing is asserted on that moment.
const PAINT_MS = 2000;

async function clipboard(s) {
  try {
    return await s.x('xclip', ['-o', '-selection', 'clipboard']);
  } catch {
    return null; // nothing owns the clipboard yet
  }
}

async function untilClipboard(s, want, what) {
  let seen = null;
  await waitFor(what, async () => {
    seen = await clipboard(s);
    return seen === want;
  }, SLOW).catch((e) => { throw new Error(`${e.message}; the clipboard holds ${JSON.stringify(seen)}`); });
}

test('copies in the real window: the report today and on a browsed day, a search result, the invite; 6 types nothing', async (t) => {
  const s = await startSession({ daemon: true, token: TOKEN });
  t.after(() => s.stop());
  s.launch();
  const id = await s.waitForMappedWindow();
  await waitFor('the day report read', async () => s.requests('/view').length > 0, SLOW);
  const { width, height } = await s.geometry(id);

  const server = await page.startPageServer();
  const browser = await page.launchBrowser();
  t.after(async () => { await browser.close(); await server.stop(); });
  const configDir = page.tempDir('quor-cfg-');
  s.daemon.writeConfig(configDir);
  const twin = await page.openDashboard(browser, { server, daemon: s.daemon, configDir, viewport: { width, height },
    storage: { quor_shortcuts_seen: '1' } });
  const p = twin.page;
  await page.until(p, () => appReady, null, { timeout: 30000, what: 'the twin ready' });
  const centre = (selector) => page.until(p, (sel) => {
    const el = document.querySelector(sel);
    if (!el || el.offsetParent === null) return null;
    const r = el.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  }, selector, { timeout: 30000, what: selector });
  const click = async (selector) => {
    const [x, y] = await centre(selector);
    await s.x('xdotool', ['mousemove', '--window', id, String(x), String(y), 'click', '1']);
  };
  // The twin first, then the app: each step of the app is then told apart by the requests after it.
  const key = async (name) => {
    await p.keyboard.press(name === 'Left' ? 'ArrowLeft' : name);
    await s.x('xdotool', ['windowfocus', '--sync', id]);
    await s.x('xdotool', ['key', name]);
  };
  // The markdown the daemon answers for the period on the twin's screen, with the résumé it shows.
  const reportCopy = () => page.until(p, async () => {
    if (!shown || shown.factsJson === null || !shown.summary) return null;
    const reply = await api('GET', `/report?range=day${dateQs('day')}&format=md`);
    return withSummaryMarkdown(reply.body, shown.summary);
  }, null, { timeout: 30000, what: 'the résumé on the twin' });

  // Today, then yesterday: each with its own résumé folded in.
  await sleep(PAINT_MS);
  const today = await reportCopy();
  await click('#copy-md');
  await sleep(PAINT_MS);
  await s.screenshot('copy-today-clicked.png');
  await untilClipboard(s, today, "today's report on the clipboard");
  await s.screenshot('copy-today.png');

  await key('Left');
  await waitFor('yesterday read', async () => s.requests('/view').filter((r) => r.query.date).length === 2, SLOW);
  await sleep(PAINT_MS);
  const yesterday = await reportCopy();
  assert.notEqual(yesterday, today);
  await click('#copy-md');
  await untilClipboard(s, yesterday, "yesterday's report on the clipboard");

  // 6 opens search with nothing typed into it: no search reaches the daemon.
  await key('6');
  await sleep(PAINT_MS);
  assert.deepEqual(s.requests('/search').map((r) => r.query.q), [], 'the digit searched nothing');
  await s.screenshot('copy-search-open.png');
  await p.keyboard.type('tile');
  const row = await page.until(p, () => document.querySelector('#search-results .result .content')?.textContent, null,
    { timeout: 30000, what: 'the twin results' });
  await s.x('xdotool', ['type', '--delay', '60', 'tile']);
  await waitFor('the search', async () => s.requests('/search').length === 2, SLOW);
  assert.deepEqual(s.requests('/search').map((r) => r.query.q), ['tile', 'tile']);
  await sleep(PAINT_MS);
  await p.click('#search-results .result');
  await click('#search-results .result');
  await untilClipboard(s, row, 'the search result on the clipboard');

  // The invite's link.
  await key('5');
  await waitFor('the friends read', async () => s.requests('/friends').length > 0, SLOW);
  await sleep(PAINT_MS);
  await p.click('#friends-invite');
  const link = await page.until(p, () => document.querySelector('.invite-card .copy-row input')?.value, null,
    { timeout: 30000, what: 'the twin invite' });
  await click('#friends-invite');
  await waitFor('the invite read', async () => s.requests('/friends/invite').length === 2, SLOW);
  await sleep(PAINT_MS);
  await click('.invite-card .copy-row button');
  await untilClipboard(s, link, 'the invite link on the clipboard');
  await s.screenshot('copy-invite.png');
});
