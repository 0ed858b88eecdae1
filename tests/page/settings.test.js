'use strict';
// The settings panel: what the configuration read fills in, the schedule save, the write-only
// delivery channels and their checks, the token controls, the install prompt and the about line.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { expectReference } = require('./pixels');
const { heldAnswers, pathOf } = require('./held');

const NOW = new Date(2026, 2, 4, 10, 30);
const TOKEN = 'tok+/=é';
const suite = h.dashboardSuite({ token: TOKEN, daemon: { now: () => new Date(NOW) } });

beforeEach(async () => {
  suite.daemon.clearOverrides();
  await suite.daemon.set({ olderDaemon: false });
  const settings = suite.daemon.state.settings;
  settings.schedule = { time: '18:00', deliver: 'discord' };
  settings.webhooks = { discord: 'https://discord.com/api/webhooks/1187/sample', slack: '', telegram: null };
});

const configPosts = () => suite.daemon.requests.filter((r) => r.pathname === '/config' && r.method === 'POST');
const configGets = () => suite.daemon.requests.filter((r) => r.pathname === '/config' && r.method === 'GET');

async function openSettings(opts = {}) {
  const d = await suite.ready({ clock: { time: NOW.getTime() }, storage: { quor_shortcuts_seen: '1' }, ...opts });
  await h.until(d.page, () => document.querySelector('#daemon-dot').classList.contains('up'), null, { what: 'the first status' });
  const reads = configGets().length;
  await d.page.evaluate(() => setPanel('settings'));
  await h.waitFor(() => configGets().length > reads, { what: 'the config read' });
  await h.until(d.page, () => document.querySelector('#channels-line').textContent !== '', null, { what: 'the config to land' });
  return d;
}

const noteOf = (page, id) => page.evaluate((sel) => [document.querySelector(sel).textContent, document.querySelector(sel).className], id);

const channelsUi = (page) => page.evaluate(() => ({
  line: document.querySelector('#channels-line').textContent,
  codes: Array.from(document.querySelectorAll('#channels-line code'), (c) => c.textContent),
  chips: ['discord', 'slack', 'telegram'].filter((n) => !document.querySelector(`#wh-${n}-state`).hidden),
  placeholders: ['#wh-discord', '#wh-slack', '#wh-tg-token', '#wh-tg-chat'].map((s) => document.querySelector(s).placeholder),
}));

test('the configuration fills the schedule, the channels line, the chips and the placeholders; the about line', async () => {
  const d = await openSettings();
  const { page } = d;
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#sched-time').value, document.querySelector('#sched-deliver').value,
    Array.from(document.querySelectorAll('#sched-deliver option'), (o) => [o.value, o.textContent]), document.querySelector('#sched-save').disabled]),
  ['18:00', 'discord', [['off', 'off'], ['notification', 'notification (desktop)'], ['discord', 'discord'], ['slack', 'slack'], ['telegram', 'telegram']], false]);
  assert.deepEqual(await channelsUi(page), {
    line: 'Configured channels: discord', codes: ['discord'], chips: ['discord'],
    placeholders: ['configured — paste to replace', 'https://hooks.slack.com/services/…', 'bot token', 'chat id'],
  });
  assert.equal(await page.textContent('.about-line'), "Quor v0.2.1 · daemon v0.14.2 · what's new");
  assert.equal(await page.evaluate(() => Boolean(document.querySelector('#token-resync'))), true);
  assert.equal(await page.evaluate(() => Array.from(document.querySelectorAll('#main input')).every((i) => i.autocomplete === 'off' && i.spellcheck === false)), true);
  await page.evaluate(() => document.activeElement.blur());
  await expectReference(page, 'settings-top');

  for (const [channels, want] of [
    [['discord', '<b>matrix</b>'], { line: 'Configured channels: discord <b>matrix</b>', codes: ['discord', '<b>matrix</b>'], chips: ['discord'] }],
    [[], { line: 'No channels configured yet — add a webhook below.', codes: [], chips: [] }],
  ]) {
    suite.daemon.override({ path: '/config', method: 'GET', status: 200, body: { schedule: { time: '07:05', deliver: 'slack' }, channels }, times: 1 });
    await page.evaluate(() => setPanel('settings'));
    await h.until(page, () => document.querySelector('#channels-line').textContent !== '');
    const got = await channelsUi(page);
    assert.deepEqual({ line: got.line, codes: got.codes, chips: got.chips }, want);
    assert.deepEqual(await page.evaluate(() => [document.querySelector('#sched-time').value, document.querySelector('#sched-deliver').value]), ['07:05', 'slack']);
  }
  await d.close();
});

test('a failed configuration read keeps Save from writing the defaults over the stored schedule', async () => {
  suite.daemon.override({ path: '/config', method: 'GET', status: 500, times: 1 });
  const d = await openSettings();
  const { page } = d;
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#channels-line').textContent, document.querySelector('#sched-time').value,
    document.querySelector('#sched-deliver').value, document.querySelector('#sched-save').disabled, document.querySelector('#wh-discord-state').hidden]),
  ['daemon unreachable — schedule shown may be stale', '18:00', 'off', true, true]);
  const posts = configPosts().length;
  await page.click('#sched-save', { force: true });
  // Whatever the press sent has reached the daemon by now.
  await page.evaluate(() => 0);
  await d.idle();
  assert.equal(configPosts().length, posts, 'nothing sent');
  assert.deepEqual(suite.daemon.state.settings.schedule, { time: '18:00', deliver: 'discord' });
  await d.close();
});

test('a stored schedule the controls cannot show is shown as stored, and Save sends it back unchanged', async () => {
  suite.daemon.state.settings.schedule = { time: '7:05', deliver: 'email' };
  const d = await openSettings();
  const { page } = d;
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#sched-time').value, document.querySelector('#sched-deliver').value]),
    ['7:05', 'email']);
  const before = configPosts().length;
  await page.click('#sched-save');
  await h.waitFor(() => configPosts().length > before, { what: 'the schedule save' });
  assert.deepEqual(JSON.parse(configPosts().at(-1).body), { schedule: { time: '7:05', deliver: 'email' } });
  await d.close();
});

test('the schedule save sends the form and names each outcome', async () => {
  const d = await openSettings();
  const { page } = d;
  await page.fill('#sched-time', '07:45');
  await page.selectOption('#sched-deliver', 'slack');
  const cases = [
    [null, 'saved — the daemon picked it up', 'note ok'],
    [{ status: 400 }, 'invalid schedule', 'note err'],
    [{ status: 502 }, 'daemon error (HTTP 502)', 'note err'],
  ];
  for (const [rule, text, cls] of cases) {
    if (rule) suite.daemon.override({ path: '/config', method: 'POST', ...rule, times: 1 });
    const posts = configPosts().length;
    await page.click('#sched-save');
    await h.until(page, (t) => document.querySelector('#sched-note').textContent === t, text, { what: text });
    assert.equal(await page.evaluate(() => document.querySelector('#sched-note').className), cls);
    const sent = configPosts().slice(posts);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].body, '{"schedule":{"time":"07:45","deliver":"slack"}}');
    assert.equal(sent[0].query.token, TOKEN);
  }
  assert.deepEqual(suite.daemon.state.settings.schedule, { time: '07:45', deliver: 'slack' });

  // A 403 that the repair cannot mend: the note says so and the connect gate covers the panel.
  suite.daemon.override({ path: '/config', method: 'POST', status: 403 });
  await page.click('#sched-save');
  await h.until(page, () => document.querySelector('#sched-note').textContent === 'token rejected — reconnect to the daemon');
  await h.untilGate(page, 'connect');
  await d.close();
});

test('channels: the checks in order before anything is sent, then the write-only save', async () => {
  const d = await openSettings();
  const { page } = d;
  const fill = async (values) => {
    for (const [sel, v] of [['#wh-discord', values[0]], ['#wh-slack', values[1]], ['#wh-tg-token', values[2]], ['#wh-tg-chat', values[3]]]) await page.fill(sel, v);
  };
  const refused = [
    [['http://discord.com/x', '', '123:abc', ''], 'telegram needs the chat id too', 'note err'],
    [['', 'http://x', '', '-100'], 'telegram needs the bot token too', 'note err'],
    [['http://discord.com/api/webhooks/1/x', 'http://hooks.slack.com/x', '', ''], 'the discord webhook must be an https:// URL', 'note err'],
    [['', 'ftp://hooks.slack.com/x', '', ''], 'the slack webhook must be an https:// URL', 'note err'],
    [['   ', ' ', '  ', ''], 'paste a webhook first — blank fields keep what is stored', 'note warn'],
  ];
  const posts = configPosts().length;
  for (const [values, text, cls] of refused) {
    await fill(values);
    await page.click('#wh-save');
    assert.deepEqual(await noteOf(page, '#wh-note'), [text, cls], values.join('|'));
  }
  assert.equal(configPosts().length, posts, 'half a pair or a plain address never reaches the daemon');

  const save = suite.daemon.hold({ path: '/config', method: 'POST', times: 1 });
  await fill(['  HTTPS://discord.com/api/webhooks/9/abc-secret  ', '', '123:bot-secret', ' -100200 ']);
  await page.click('#wh-save');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#wh-save').disabled, document.querySelector('#wh-note').textContent]), [true, 'saving…']);
  await save.arrived;
  save.release();
  await h.until(page, () => document.querySelector('#wh-note').classList.contains('ok'), null, { what: 'the save' });
  assert.deepEqual(JSON.parse(configPosts().at(-1).body),
    { discord_webhook: 'HTTPS://discord.com/api/webhooks/9/abc-secret', telegram: { bot_token: '123:bot-secret', chat_id: '-100200' } });
  assert.equal(await page.textContent('#wh-note'), 'saved — the daemon keeps it, this app never shows it again');
  await h.until(page, () => !document.querySelector('#wh-telegram-state').hidden, null, { what: 'the re-read channels' });
  assert.deepEqual(await channelsUi(page), {
    line: 'Configured channels: discord telegram', codes: ['discord', 'telegram'], chips: ['discord', 'telegram'],
    placeholders: ['configured — paste to replace', 'https://hooks.slack.com/services/…', 'configured — paste to replace', 'configured'],
  });
  const leftovers = await page.evaluate(() => [document.documentElement.outerHTML,
    ...Array.from(document.querySelectorAll('input'), (i) => i.value)].join('\n'));
  assert.doesNotMatch(leftovers, /abc-secret|bot-secret|-100200/, 'nothing of the saved values stays in the page');
  assert.equal(await page.evaluate(() => document.querySelector('#wh-save').disabled), false);

  const refusals = [
    [async () => suite.daemon.set({ olderDaemon: true }), 'this daemon predates webhook saving — update quorvalemint and restart it'],
    [async () => suite.daemon.override({ path: '/config', method: 'POST', status: 400, body: { error: 'slack said <no>' }, times: 1 }), 'slack said <no>'],
    [async () => suite.daemon.override({ path: '/config', method: 'POST', status: 400, body: '', times: 1 }), 'invalid webhook settings'],
    [async () => suite.daemon.override({ path: '/config', method: 'POST', status: 500, times: 1 }), 'daemon error (HTTP 500)'],
  ];
  for (const [arrange, text] of refusals) {
    await arrange();
    await fill(['', 'https://hooks.slack.com/services/T/B/x', '', '']);
    await page.click('#wh-save');
    await h.until(page, (t) => document.querySelector('#wh-note').textContent === t, text, { what: text });
    assert.equal(await page.inputValue('#wh-slack'), 'https://hooks.slack.com/services/T/B/x', 'a refused value stays for a fix');
    await suite.daemon.set({ olderDaemon: false });
  }
  await d.close();
});

test('the token: never written back into the field, verified before it is kept, cleared on an empty save', async () => {
  const d = await openSettings();
  const { page } = d;
  assert.equal(await page.inputValue('#token-input'), '', 'the held token is not shown, not even masked');
  const probe = async (value, rule, text, cls) => {
    if (rule) suite.daemon.override({ path: '/config', method: 'POST', ...rule, times: 1 });
    await page.fill('#token-input', value);
    await page.click('#token-save');
    await h.until(page, (t) => document.querySelector('#token-note').textContent === t, text, { what: text });
    assert.equal(await page.evaluate(() => document.querySelector('#token-note').className), cls, text);
  };
  await probe('wrong', null, 'token rejected by the daemon', 'note err');
  await probe('maybe', { status: 500 }, 'daemon error (HTTP 500)', 'note err');
  assert.equal(await page.evaluate(() => token()), TOKEN, 'a failed probe keeps the token held');
  await probe(`  ${TOKEN}  `, null, 'saved & verified', 'note ok');
  assert.equal(await page.inputValue('#token-input'), '');

  await page.click('#token-resync');
  await h.until(page, () => document.querySelector('#token-note').textContent === 'synced from config.json');
  assert.equal(await page.inputValue('#token-input'), '');

  // The untouched empty field stands for the held token: Save checks it and forgets nothing.
  await page.evaluate(() => setPanel('settings'));
  await h.until(page, () => document.querySelector('#channels-line').textContent !== '', null, { what: 'the config to land' });
  let before = suite.daemon.requests.length;
  await page.click('#token-save');
  await h.until(page, () => document.querySelector('#token-note').textContent !== '', null, { what: 'the token note' });
  assert.deepEqual(await noteOf(page, '#token-note'), ['saved & verified', 'note ok']);
  assert.equal(await page.evaluate(() => token()), TOKEN);
  assert.deepEqual(suite.daemon.requests.slice(before).filter((r) => r.method === 'POST').map((r) => r.query.token), [TOKEN]);

  // Emptied on purpose, by Delete in the empty field or by clearing typed text: forgotten, nothing sent.
  for (const clear of [() => page.press('#token-input', 'Delete'), () => page.fill('#token-input', '   ')]) {
    await page.evaluate(() => { rememberToken('held'); document.querySelector('#token-note').textContent = ''; });
    before = suite.daemon.requests.length;
    await clear();
    await page.click('#token-save');
    assert.deepEqual(await noteOf(page, '#token-note'), ['cleared — the app will reconnect on next launch', 'note ok']);
    assert.equal(await page.evaluate(() => token()), '');
    await d.idle();
    assert.equal(suite.daemon.requests.slice(before).filter((r) => r.method === 'POST').length, 0, 'nothing sent');
  }
  await page.evaluate(() => setPanel('privacy'));
  await h.waitFor(() => suite.daemon.requests.some((r) => r.pathname === '/privacy' && !('token' in r.query)), { what: 'a read without a token' });
  await d.close();
});

test('outside the app: no re-sync, the browser version; the install prompt copies', async () => {
  const d = await suite.open({ app: false, clock: { time: NOW.getTime() }, storage: { quor_shortcuts_seen: '1' } });
  const { page } = d;
  await h.untilGate(page, 'connect');
  await page.fill('#gate-token', TOKEN);
  await page.click('#gate-token-save');
  await h.untilReady(page);
  await page.evaluate(() => { daemonVersion = null; setPanel('settings'); });
  await h.until(page, () => document.querySelector('#app-version').textContent !== '…');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#token-resync'), document.querySelector('#app-version').textContent]), [null, 'dev (browser)']);
  const clip = await h.gestureClipboard(page);
  await page.click('#copy-install');
  await h.until(page, () => document.querySelector('#install-note').textContent === 'copied');
  assert.deepEqual(await clip.copies(),
    ['Read https://quorvalemint.dev/install and follow the coding-agent instructions exactly to set up Quor for me.']);

  // A copy that ends after the user left says nothing; one that ends after a rebuild says it on the new panel.
  await page.evaluate(() => {
    window.__copiesOut = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true,
      value: { write: () => new Promise((done) => window.__copiesOut.push(done)), writeText: () => Promise.reject(new Error('no')) } });
  });
  await page.click('#copy-install');
  await page.evaluate(() => { setPanel('privacy'); window.__copiesOut.shift()(); });
  await page.evaluate(() => setPanel('settings'));
  await page.click('#copy-install');
  await page.evaluate(() => { setPanel('today'); setPanel('settings'); window.__copiesOut.shift()(); });
  await h.until(page, () => document.querySelector('#install-note').textContent === 'copied', null, { what: 'copied on the settings on screen' });
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('a channel save keeps "saving…" until its answer, whatever an earlier message\'s timer says', async () => {
  const held = heldAnswers(suite.daemon);
  const d = await openSettings({ native: held.native });
  const { page } = d;
  await page.evaluate(() => flash(document.querySelector('#wh-note'), 'an earlier message'));
  await page.fill('#wh-slack', 'https://hooks.slack.com/services/T/B/x');
  const save = held.hold((a) => a.method === 'POST' && pathOf(a) === '/config');
  await page.click('#wh-save');
  await save.arrived;
  await page.clock.runFor(4000);
  assert.deepEqual(await noteOf(page, '#wh-note'), ['saving…', 'note']);
  assert.equal(await page.evaluate(() => document.querySelector('#wh-save').disabled), true);
  save.release();
  await h.until(page, () => document.querySelector('#wh-note').textContent === 'saved — the daemon keeps it, this app never shows it again',
    null, { what: 'the save' });
  await d.close();
});

test('re-sync from config.json: a daemon error is said as one, never as synced', async () => {
  const d = await openSettings();
  const { page } = d;
  for (const [rule, text, cls] of [
    [{ status: 500 }, 'daemon error (HTTP 500)', 'note err'],
    [{ status: 403 }, 'the token in config.json was rejected — restart the daemon (quor daemon stop && quor daemon start) or paste it manually', 'note err'],
    [null, 'synced from config.json', 'note ok'],
  ]) {
    await page.evaluate(() => holdNote(document.querySelector('#token-note'), ''));
    if (rule) suite.daemon.override({ path: '/config', method: 'POST', ...rule, times: 1 });
    await page.click('#token-resync');
    await h.until(page, () => document.querySelector('#token-note').textContent !== '', null, { what: text });
    assert.deepEqual(await noteOf(page, '#token-note'), [text, cls]);
    assert.equal(await page.evaluate(() => token()), TOKEN, `${text}: the working token is kept`);
  }
  await d.close();
});
