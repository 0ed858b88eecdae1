'use strict';
// The real program under Xvfb: a join link opened while the app runs reaches the running instance,
// which shows the friends panel with the join card filled in, and joins only on the user's key press.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startSession, waitFor } = require('./harness');

const TOKEN = 'e2e-token-Zk4+/=';
const INVITE = 'e2eInvite42';
// A first start of WebKit on a busy machine can take long.
const SLOW = { timeoutMs: 60000 };
// A busy machine draws slowly, but the same in the end.
const SETTLE = { timeoutMs: 90000 };

test('a second launch with a join link lands on the friends panel with the join card filled in', async (t) => {
  const s = await startSession({ daemon: true, token: TOKEN });
  t.after(() => s.stop());
  const first = s.launch();
  const id = await s.waitForMappedWindow();
  // Connected: the page probed its token and is on its first panel.
  await waitFor('the page to connect', async () => s.requests('/config').some((r) => r.method === 'POST' && r.query.token === TOKEN), SLOW);
  // The first panel has read its report: the page chose its panel.
  await waitFor('the first panel read', async () => s.requests('/view').length > 0, SLOW);
  assert.equal(s.requests('/friends').length, 0, 'the friends panel is not open yet');

  const second = s.launch([`quor://join/${INVITE}`]);
  assert.deepEqual(await second.exited, { code: 0, signal: null }, second.out.stderr);

  // The running page opened the friends panel, and the pending invite took its body as the join card.
  await waitFor('the friends feed read', async () => s.requests('/friends').some((r) => r.query.refresh === '0'), SLOW);
  await waitFor('the join card reading the handle', async () => s.requests('/friends/state').length > 0, SLOW);
  await s.settledWindowShot(id, 'join-card.png', SETTLE);
  const beforeReturn = s.requests().length;

  // The card has Join focused: Return is the user's click, and it sends what the card was filled in with.
  await s.x('xdotool', ['windowfocus', '--sync', id]);
  await s.x('xdotool', ['key', 'Return']);
  const join = await waitFor('the join', async () => s.requests('/friends/join')[0], SLOW);
  // The join carries the handle the card read, so by now the page had filled the card in; whatever
  // it did by itself came before Return.
  const unasked = s.requests().slice(0, beforeReturn);
  assert.equal(unasked.filter((r) => r.pathname === '/friends/join').length, 0, 'a link never joins by itself');
  assert.equal(unasked.filter((r) => r.pathname === '/friends' && r.query.refresh === '1').length, 0,
    'the invite ended the render after its first read');
  assert.equal(s.requests('/friends/join').length, 1, 'one join, on Return');
  assert.equal(join.method, 'POST');
  assert.equal(join.query.token, TOKEN);
  assert.deepEqual(JSON.parse(join.body), { invite: INVITE, handle: 'alex' });
  await s.settledWindowShot(id, 'joined.png', SETTLE);
  assert.equal(first.child.exitCode, null, 'the first instance still runs');
  assert.equal((await s.windows()).length, 1, 'one window');
});
