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

async function clipboard(s) {
  try {
    return await s.x('xclip', ['-o', '-selection', 'clipboard']);
  } catch {
    return null; // nothing owns the clipboard yet
  }
}

// Does `act` until `done()` holds, waiting longer after each try: the app paints an answer some
// time after the daemon sent it, and a click before that lands beside what it was meant for.
async function retryUntil(what, act, done, { timeoutMs = 90000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (let waitMs = 2000; ; waitMs = Math.min(waitMs * 2, 15000)) {
    await act();
    const until = Math.min(Date.now() + waitMs, deadline);
    while (Date.now() < until) {
      if (await done()) return;
      await sleep(100);
    }
    if (Date.now() >= deadline) throw new Error(`timed out waiting for ${what}`);
  }
}

// A copy puts only the page's own text on the clipboard, so a click is tried again until the
// clipboard holds what the page shows.
async function clickUntilClipboard(s, click, selector, want, what) {
  let seen = null;
  await retryUntil(what, () => click(selector), async () => (seen = await clipboard(s)) === want)
    .catch((e) => { throw new Error(`${e.message}; the clipboard holds ${JSON.stringify(seen)}`); });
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
  const today = await reportCopy();
  await clickUntilClipboard(s, click, '#copy-md', today, "today's report on the clipboard");
  await s.screenshot('copy-today.png');

  await key('Left');
  await waitFor('yesterday read', async () => s.requests('/view').filter((r) => r.query.date).length === 2, SLOW);
  const yesterday = await reportCopy();
  assert.notEqual(yesterday, today);
  await clickUntilClipboard(s, click, '#copy-md', yesterday, "yesterday's report on the clipboard");

  // 6 opens search with nothing typed into it: no search reaches the daemon. The twin searches
  // first, then the app: the app's own search of what was typed after the 6 shows that it had
  // taken the 6, and that the 6 searched nothing and went into no field.
  await key('6');
  await s.screenshot('copy-search-open.png');
  await p.keyboard.type('tile');
  const row = await page.until(p, () => document.querySelector('#search-results .result .content')?.textContent, null,
    { timeout: 30000, what: 'the twin results' });
  await s.x('xdotool', ['type', '--delay', '60', 'tile']);
  await waitFor('the search', async () => s.requests('/search').length === 2, SLOW);
  assert.deepEqual(s.requests('/search').map((r) => r.query.q), ['tile', 'tile'], 'the digit searched nothing');
  await p.click('#search-results .result');
  await clickUntilClipboard(s, click, '#search-results .result', row, 'the search result on the clipboard');

  // The invite's link. The twin's first; then the app's answer is held while its Invite is
  // clicked until the read arrives: a held read keeps the button disabled, so no click can
  // toggle the card shut.
  await key('5');
  await p.click('#friends-invite');
  const link = await page.until(p, () => document.querySelector('.invite-card .copy-row input')?.value, null,
    { timeout: 30000, what: 'the twin invite' });
  const invite = s.daemon.hold({ path: '/friends/invite', times: 1 });
  let inviteArrived = false;
  invite.arrived.then(() => { inviteArrived = true; });
  await retryUntil("the app's invite read", () => click('#friends-invite'), () => inviteArrived);
  assert.equal(s.requests('/friends/invite').length, 2, 'one invite read each');
  invite.release();
  await clickUntilClipboard(s, click, '.invite-card .copy-row button', link, 'the invite link on the clipboard');
  await s.screenshot('copy-invite.png');
});
