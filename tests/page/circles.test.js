'use strict';
// Circles: the invite and its QR code, the circles card, starting and joining a circle, join links,
// publishing the day, and the silent token repair on every write and on the invite read.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { ROOM_MS, freshState, sent, text, texts, untilText, untilSelector, friendsShown, hold, letGo, quiet, rendered } = require('./social');
const { heldAnswers, pathOf, queryOf } = require('./held');

const TOKEN = 'tok+/=é';
const suite = h.dashboardSuite({ token: TOKEN });
beforeEach(() => freshState(suite.daemon, TOKEN));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const HOSTILE_NAME = '<img src=x onerror="window.__namePwned=1">';

// The page's clock stands still, so a message is read before its timer could clear it, however slow the machine.
async function openFriends(opts = {}) {
  const d = await suite.ready({ storage: { quor_shortcuts_seen: '1' }, clock: { time: Date.now() }, ...opts });
  await friendsShown(d, suite.daemon);
  return d;
}

const bodies = (pathname, since) => sent(suite.daemon, pathname, since).map((r) => (r.body === '' ? null : JSON.parse(r.body)));
async function noteIs(page, selector, message, cls) {
  const want = `${message} [note ${cls}]`;
  let seen = null;
  await h.waitFor(async () => {
    seen = await page.evaluate((s) => { const el = document.querySelector(s); return el && `${el.textContent} [${el.className}]`; }, selector);
    return seen === want;
  }, { timeout: ROOM_MS, what: `${selector} to read ${want}` }).catch((e) => { throw new Error(`${e.message}; it reads ${seen}`); });
}

test('the invite card: QR as an image, the link, copy, the git hint, and a second press closing it', async () => {
  const d = await openFriends();
  await d.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(suite.server.url).origin });
  let since = suite.daemon.requests.length;
  await d.page.click('#friends-invite');
  await untilSelector(d.page, '#friends-body > .invite-card:first-child');
  const card = await d.page.evaluate(() => {
    const c = document.querySelector('.invite-card');
    return {
      heading: c.querySelector('h2').textContent,
      qr: Array.from(c.querySelector('.invite-qr').children, (e) => [e.tagName, e.getAttribute('src').slice(0, 31)]),
      link: c.querySelector('.copy-row input').value,
      readOnly: c.querySelector('.copy-row input').readOnly,
      hints: Array.from(c.querySelectorAll('.invite-hint'), (p) => p.textContent),
      feedBelow: Boolean(document.querySelector('#friends-body .team-section')),
    };
  });
  assert.equal(card.heading, 'Invite to «friends»');
  assert.deepEqual(card.qr, [['IMG', 'data:image/svg+xml;charset=utf-']]);
  assert.match(card.link, /^quor:\/\/join\/\S+$/);
  assert.equal(card.readOnly, true);
  assert.deepEqual(card.hints, ["They scan or open it. Quor opens, one click, they're in."]);
  assert.ok(card.feedBelow, 'inserted above the feed');
  assert.equal(sent(suite.daemon, '/friends/invite', since)[0].query.token, TOKEN, 'the read carries the token itself');
  assert.match(sent(suite.daemon, '/friends/invite', since)[0].path, /^\/friends\/invite\?token=[^&]+$/, 'once');

  await d.page.click('.invite-card .copy-row button');
  await noteIs(d.page, '#friends-note', 'Copied — send it to a friend', 'ok');
  assert.equal(await d.page.evaluate(() => navigator.clipboard.readText()), card.link);

  since = suite.daemon.requests.length;
  await d.page.click('#friends-invite');
  assert.equal(await d.page.$('.invite-card'), null, 'the second press closes it');
  assert.equal(sent(suite.daemon, '/friends/invite', since).length, 0, 'without a request');

  // A git circle first: the collaborators hint.
  const circles = suite.daemon.state.circles;
  circles.list.reverse();
  await d.page.click('#friends-invite');
  await untilSelector(d.page, '.invite-card');
  assert.deepEqual(await texts(d.page, '.invite-card .invite-hint'), ["They scan or open it. Quor opens, one click, they're in.",
    'private repo? add your friends as collaborators first']);
  assert.equal(await text(d.page, '.invite-card h2'), 'Invite to «work-pals»');
  await d.close();
});

test('the remote-help card for a circle without a remote, and the invite read\'s errors', async () => {
  const d = await openFriends();
  const { daemon } = suite;
  daemon.state.circles.list.unshift({ name: 'garage', backend: 'git', publish: true, members: [], key: 'g' });
  await d.page.click('#friends-invite');
  await untilSelector(d.page, '#friends-body > .remote-help:first-child');
  const help = await d.page.evaluate(() => ({
    heading: document.querySelector('.remote-help h2').textContent,
    dir: document.querySelector('.remote-help code').textContent,
    cmd: document.querySelector('.remote-help .snippet').textContent,
    link: [document.querySelector('.remote-help a').getAttribute('href'), document.querySelector('.remote-help a').textContent,
      document.querySelector('.remote-help a').target, document.querySelector('.remote-help a').rel],
  }));
  assert.deepEqual(help, { heading: 'Make your circle shareable', dir: '~/.quorvalemint/circles/garage',
    cmd: 'quor friends remote garage <git-url>', link: ['https://github.com/new', 'github.com/new', '_blank', 'noreferrer'] });
  const since = daemon.requests.length;
  await d.page.click('#friends-invite');
  assert.equal(await d.page.$('.remote-help'), null, 'the Invite button also closes the remote-help card');
  assert.equal(sent(daemon, '/friends/invite', since).length, 0);

  const cases = [
    ['409 without a name', { status: 409, body: { dir: '/tmp/c' } }, null, 'quor friends remote <name> <git-url>'],
    ['500 with an error', { status: 500, body: { error: 'keys <b>locked</b>' } }, 'keys <b>locked</b>'],
    ['500 without a body', { status: 500, body: '' }, 'daemon error (HTTP 500)'],
    ['404', { status: 404, body: { error: 'no circle yet — start one or join with an invite' } }, 'no circle yet — start one or join with an invite'],
  ];
  for (const [what, answer, message, cmd] of cases) {
    daemon.clearOverrides();
    daemon.override({ path: '/friends/invite', ...answer });
    await d.page.evaluate(() => document.querySelector('.remote-help')?.remove());
    await d.page.click('#friends-invite');
    if (cmd) {
      await untilSelector(d.page, '.remote-help', what);
      assert.equal(await text(d.page, '.remote-help .snippet'), cmd, what);
    } else {
      await noteIs(d.page, '#friends-note', message, 'err');
      assert.equal(await d.page.$('#friends-note b'), null, `${what}: set as text`);
    }
    assert.equal(await d.page.isEnabled('#friends-invite'), true, what);
  }
  await d.close();
});

test('hostile QR markup from the daemon is a picture: nothing in it runs, loads, links or restyles', async () => {
  suite.daemon.state.circles.hostileQr = true;
  const d = await openFriends();
  const outside = [];
  d.page.on('request', (r) => { if (!r.url().startsWith('http://127.0.0.1') && !r.url().startsWith('data:')) outside.push(r.url()); });
  const before = await d.page.evaluate(() => ({ scripts: document.scripts.length, styles: document.styleSheets.length, url: location.href, bodyShown: getComputedStyle(document.body).display }));
  await d.page.click('#friends-invite');
  await untilSelector(d.page, '.invite-card .invite-qr img');
  await h.until(d.page, () => document.querySelector('.invite-qr img').complete, null, { what: 'the QR image decoded' });
  await d.page.click('.invite-qr img');
  // A frame drawn after the click, then a moment for anything the markup might have started.
  await rendered(d.page);
  await quiet(d);
  await sleep(400);
  const after = await d.page.evaluate(() => ({
    pwned: window.__qrPwned ?? null,
    scripts: document.scripts.length,
    styles: document.styleSheets.length,
    url: location.href,
    planted: document.querySelectorAll('.invite-card svg, .invite-card script, .invite-card style, .invite-card foreignObject, .invite-card iframe, .invite-card a, #qr-trap').length,
    qrChildren: Array.from(document.querySelector('.invite-qr').childNodes, (n) => n.nodeName),
    bodyShown: getComputedStyle(document.body).display,
    panelShown: getComputedStyle(document.querySelector('.panel')).visibility,
    drawn: document.querySelector('.invite-qr img').naturalWidth > 0,
    violations: window.__cspViolations,
  }));
  assert.deepEqual(after, {
    pwned: null, scripts: before.scripts, styles: before.styles, url: before.url, planted: 0, qrChildren: ['IMG'],
    bodyShown: before.bodyShown, panelShown: 'visible', drawn: true, violations: [],
  });
  assert.deepEqual(outside, [], 'nothing fetched from outside');
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('a hostile circle name is text everywhere: invite, circles card, the rebuilt confirmation row, the messages', async () => {
  const { daemon } = suite;
  daemon.state.circles.list.unshift({ name: HOSTILE_NAME, backend: '<b>git</b>', publish: true, members: [], key: 'h', remote: 'git@x:y.git' });
  const d = await openFriends();
  const start = daemon.requests.length;
  await d.page.click('#friends-invite');
  await untilSelector(d.page, '.invite-card');
  await d.page.click('#friends-circles');
  await untilSelector(d.page, '.manage-card');
  const row = `.circle-row[data-circle="${HOSTILE_NAME.replace(/"/g, '\\"')}"]`;
  assert.deepEqual(await d.page.evaluate((s) => Array.from(document.querySelector(s).children, (e) => e.textContent), row),
    [`«${HOSTILE_NAME}»`, '<b>git</b>', '', 'Pause', 'Leave']);
  await d.page.click(`${row} [data-act="leave"]`);
  assert.equal(await text(d.page, `${row} .circle-name`), `Leave «${HOSTILE_NAME}»?`);
  await d.page.click(`${row} [data-act="leave-confirm"]`);
  await noteIs(d.page, '#friends-note', `left «${HOSTILE_NAME}»`, 'ok');
  assert.deepEqual(bodies('/friends/manage', start).at(-1), { circle: HOSTILE_NAME, action: 'leave' }, 'the exact name goes back');
  assert.equal(await d.page.evaluate(() => [window.__namePwned ?? null, document.querySelectorAll('#main img:not(.invite-qr img), #main b').length].join()), ',0');
  assert.equal(await text(d.page, '.invite-card h2'), null, 'the panel was rebuilt');
  await d.close();
});

test('the circles card: rows, pause and resume with their texts, leave, cancel, and the last circle', async () => {
  const { daemon } = suite;
  daemon.state.circles.list.push({ name: 'old-school', backend: 'supabase', members: [], key: 'o' });
  const d = await openFriends();
  const start = daemon.requests.length;
  await d.page.click('#friends-circles');
  await untilSelector(d.page, '#friends-body > .manage-card:first-child');
  const rows = () => d.page.evaluate(() => Array.from(document.querySelectorAll('.manage-card .circle-row'), (r) =>
    [r.dataset.circle, Array.from(r.querySelectorAll('.chip'), (c) => c.textContent).join('+'), Array.from(r.querySelectorAll('button'), (b) => `${b.dataset.act}:${b.textContent}`).join(' ')]));
  assert.deepEqual(await rows(), [
    ['friends', 'supabase', 'pause:Pause leave:Leave'],
    ['work-pals', 'git+paused', 'resume:Resume leave:Leave'],
    ['old-school', 'supabase', 'pause:Pause leave:Leave'],
  ], 'no publish flag counts as publishing');
  assert.equal(await text(d.page, '.manage-card h2'), 'Your circles');
  // The hairline is drawn between rows, not above the first.
  assert.deepEqual(await d.page.evaluate(() => Array.from(document.querySelectorAll('.circle-row'), (r) => getComputedStyle(r).borderTopWidth)), ['0px', '1px', '1px']);

  await d.page.click('.circle-row[data-circle="friends"] [data-act="pause"]');
  await noteIs(d.page, '#friends-note', 'paused — nothing publishes to «friends» until you resume', 'ok');
  await h.until(d.page, () => document.querySelector('.circle-row[data-circle="friends"] .chip.paused'), null, { what: 'the card read anew' });
  await d.page.click('.circle-row[data-circle="work-pals"] [data-act="resume"]');
  await noteIs(d.page, '#friends-note', 'resumed — «work-pals» gets your day again', 'ok');
  await h.until(d.page, () => !document.querySelector('.circle-row[data-circle="work-pals"] .chip.paused'), null, { what: 'work-pals publishing' });
  assert.deepEqual(bodies('/friends/manage', start), [{ circle: 'friends', action: 'pause' }, { circle: 'work-pals', action: 'resume' }]);

  // Leave, then Cancel: nothing sent, the card read anew.
  let since = daemon.requests.length;
  await d.page.click('.circle-row[data-circle="old-school"] [data-act="leave"]');
  assert.deepEqual(await texts(d.page, '.circle-row[data-circle="old-school"] > *'),
    ['Leave «old-school»?', 'publishing stops and it disappears from this app', '', 'Leave circle', 'Cancel']);
  assert.equal(await d.page.evaluate(() => document.activeElement.dataset.act), 'leave-confirm', 'the keyboard stays on the question');
  await d.page.click('.circle-row[data-circle="old-school"] [data-act="cancel"]');
  await h.until(d.page, () => document.querySelector('.circle-row[data-circle="old-school"] [data-act="pause"]'), null, { what: 'the row back' });
  assert.equal(await d.page.evaluate(() => document.activeElement === document.querySelector('.circle-row[data-circle="old-school"] [data-act="leave"]')),
    true, 'the keyboard is back on the Leave that asked');
  assert.equal(sent(daemon, '/friends/state', since).length, 1);
  assert.equal(sent(daemon, '/friends/manage', since).length, 0);

  // Leave for real: the panel renders anew and the message outlasts that render.
  await d.page.click('.circle-row[data-circle="old-school"] [data-act="leave"]');
  since = daemon.requests.length;
  const fresh = hold(daemon, { path: '/friends', query: { refresh: '1' }, times: 1 });
  await d.page.click('.circle-row[data-circle="old-school"] [data-act="leave-confirm"]');
  await noteIs(d.page, '#friends-note', 'left «old-school»', 'ok');
  await fresh.arrived;
  assert.equal(await text(d.page, '#friends-note'), 'left «old-school»', 'not replaced by "updating…" while the panel is read anew');
  await letGo(d, fresh);
  assert.equal(await text(d.page, '#friends-note'), 'left «old-school»', 'nor cleared by the fresh answer');
  assert.equal(await d.page.$('.manage-card'), null);

  // The last circle: the onboarding, and the message stays.
  daemon.state.circles.list = daemon.state.circles.list.slice(0, 1);
  await d.page.click('#friends-circles');
  await untilSelector(d.page, '.manage-card');
  await d.page.click('.circle-row [data-act="leave"]');
  await d.page.click('.circle-row [data-act="leave-confirm"]');
  await untilSelector(d.page, '#friends-body .friends-hero');
  assert.equal(await text(d.page, '#friends-note'), 'left «friends»');

  // No circle left: the Circles button says so.
  await d.page.evaluate(() => { document.querySelector('#friends-circles').hidden = false; });
  await d.page.click('#friends-circles');
  await noteIs(d.page, '#friends-note', 'no circles on this machine yet', 'warn');
  await d.close();
});

test('circle management failures: the texts of each answer, and the button usable again', async () => {
  const d = await openFriends();
  const { daemon } = suite;
  const cases = [
    ['404 naming a circle', { status: 404, body: { error: 'no Circle named «friends»' } }, 'no Circle named «friends»'],
    ['404 of an older daemon', { status: 404, body: { error: 'no such endpoint: /friends/manage' } }, 'daemon needs a restart to learn circle management'],
    ['400', { status: 400, body: { error: 'send a circle name' } }, 'send a circle name'],
    ['200 without ok', { status: 200, body: { ok: false } }, 'daemon error (HTTP 200)'],
    ['500 with an empty body', { status: 500, body: '' }, 'daemon error (HTTP 500)'],
  ];
  await d.page.click('#friends-circles');
  await untilSelector(d.page, '.manage-card');
  for (const [what, answer, message] of cases) {
    daemon.clearOverrides();
    daemon.override({ path: '/friends/manage', ...answer });
    await d.page.click('.circle-row[data-circle="friends"] [data-act="pause"]');
    await noteIs(d.page, '#friends-note', message, 'err');
    assert.equal(await d.page.isEnabled('.circle-row[data-circle="friends"] [data-act="pause"]'), true, what);
  }
  await d.close();
});

async function startCard(d, { hosted }) {
  suite.daemon.state.circles.defaultBackend = hosted ? 'supabase' : null;
  await d.page.evaluate(() => showStartCard());
  await untilSelector(d.page, '#circle-create');
}

test('starting a circle: the name rule, half a supabase pair, and which body keys are sent', async () => {
  const d = await openFriends();
  const { daemon } = suite;
  const NAME_RULE = 'circle names are lowercase letters, digits and dashes';
  const cases = [
    // [what, hosted, fields, note text, body sent or null]
    ['a capital letter', true, { 'circle-name': 'Book' }, NAME_RULE, null],
    ['a space', true, { 'circle-name': 'book club' }, NAME_RULE, null],
    ['an underscore', true, { 'circle-name': 'book_club' }, NAME_RULE, null],
    ['empty', true, { 'circle-name': '   ' }, NAME_RULE, null],
    ['dashes at both ends, trimmed', true, { 'circle-name': '  -a1-  ' }, null, { name: '-a1-' }],
    ['a url without a key', false, { 'circle-name': 'sb', 'circle-sb-url': 'https://p.example.co' }, 'your supabase needs the anon key too', null],
    ['a key without a url', false, { 'circle-name': 'sb', 'circle-sb-key': 'anon' }, 'your supabase needs the project url too', null],
    ['half a pair with a remote', false, { 'circle-name': 'sb', 'circle-sb-key': 'anon', 'circle-remote': 'git@github.com:a/b.git' }, 'your supabase needs the project url too', null],
    ['a pair and a remote: only the pair', false, { 'circle-name': 'pair', 'circle-sb-url': ' https://p.example.co ', 'circle-sb-key': ' k ', 'circle-remote': 'git@github.com:a/b.git' },
      null, { name: 'pair', supabase: { url: 'https://p.example.co', anonKey: 'k' } }],
    ['a remote alone', false, { 'circle-name': 'remote-one', 'circle-remote': 'git@github.com:a/b.git' }, null, { name: 'remote-one', remote: 'git@github.com:a/b.git' }],
  ];
  for (const [what, hosted, fields, message, body] of cases) {
    await startCard(d, { hosted });
    assert.equal(await d.page.inputValue('#circle-name'), 'friends', `${what}: the suggested name`);
    assert.equal(await d.page.$('#circle-remote') === null, hosted, `${what}: the remote field only without a hosted backend`);
    for (const [id, value] of Object.entries(fields)) {
      if (id.startsWith('circle-sb')) await d.page.evaluate(() => { document.querySelector('.friends-flow details').open = true; });
      await d.page.fill(`#${id}`, value);
    }
    const since = daemon.requests.length;
    if (what === 'empty') await d.page.press('#circle-name', 'Enter');
    else await d.page.click('#circle-create');
    if (message) {
      await noteIs(d.page, '#start-note', message, 'err');
      await quiet(d);
      assert.equal(sent(daemon, '/friends/create', since).length, 0, `${what}: nothing sent`);
    } else {
      await h.waitFor(() => sent(daemon, '/friends/create', since).length === 1, { what });
      assert.deepEqual(bodies('/friends/create', since), [body], what);
    }
  }
  await d.close();
});

test('what a created circle shows: its invite, the remote help, or the feed; and the create errors', async () => {
  const d = await openFriends();
  const { daemon } = suite;
  await startCard(d, { hosted: true });
  await d.page.fill('#circle-name', 'book-club');
  await d.page.click('#circle-create');
  await untilSelector(d.page, '#friends-body > .invite-card:only-child');
  assert.equal(await text(d.page, '.invite-card h2'), 'Invite to «book-club»');

  await startCard(d, { hosted: false });
  await d.page.fill('#circle-name', 'local-only');
  await d.page.click('#circle-create');
  await untilSelector(d.page, '#friends-body > .remote-help:only-child');
  assert.equal(await text(d.page, '.remote-help .snippet'), 'quor friends remote local-only <git-url>');
  assert.deepEqual(await d.page.evaluate(() => ['friends-circles', 'friends-invite', 'friends-share'].map((id) => document.getElementById(id).hidden)), [false, false, false]);

  daemon.override({ path: '/friends/create', status: 200, body: { name: 'quiet', backend: 'supabase', needsRemote: false }, times: 1 });
  await startCard(d, { hosted: true });
  let since = daemon.requests.length;
  await d.page.click('#circle-create');
  await h.waitFor(() => sent(daemon, '/friends', since).length > 0, { what: 'the feed read anew' });

  const cases = [
    ['400 with an error', { status: 400, body: { error: 'a circle named «friends» already exists' } }, 'a circle named «friends» already exists'],
    ['400 with an empty body', { status: 400, body: '' }, 'could not create the circle'],
    ['500', { status: 500, body: { error: 'ignored for other statuses' } }, 'daemon error (HTTP 500)'],
  ];
  await friendsShown(d, daemon);
  for (const [what, answer, message] of cases) {
    daemon.clearOverrides();
    daemon.override({ path: '/friends/create', ...answer });
    await startCard(d, { hosted: true });
    await d.page.fill('#circle-name', 'again');
    await d.page.click('#circle-create');
    await noteIs(d.page, '#start-note', message, 'err');
    assert.equal(await d.page.inputValue('#circle-name'), 'again', `${what}: the card and its values stay`);
    assert.equal(await d.page.isEnabled('#circle-create'), true, what);
  }
  since = daemon.requests.length;
  await d.page.evaluate(() => { flash(document.querySelector('#start-note'), ''); });
  await d.close();
});

test('join links fill in the join card, at start and later, and never join by themselves', async () => {
  const { daemon } = suite;
  const start = daemon.requests.length;
  // A link that launched the app: handed over once at start.
  const d = await suite.ready({ storage: { quor_shortcuts_seen: '1' }, clock: { time: Date.now() }, native: { take_pending_join: () => 'quor://join/Zx81aBcDeF' } });
  await untilSelector(d.page, '#join-invite');
  const card = () => d.page.evaluate(() => ({
    panel: currentPanel,
    invite: document.querySelector('#join-invite').value,
    handle: document.querySelector('#join-handle').value,
    focus: document.activeElement.id,
    heading: document.querySelector('.friends-flow h2').textContent,
  }));
  assert.deepEqual(await card(), { panel: 'friends', invite: 'Zx81aBcDeF', handle: 'alex', focus: 'join-go', heading: 'Join a circle' });

  // A second link while the card is up: the field changes in place, nothing renders, nothing is sent.
  await d.page.evaluate(() => { document.querySelector('.friends-flow').dataset.mark = 'same'; });
  const since = daemon.requests.length;
  await d.emit('quor:join', 'quor://join/Second-Code-1');
  await d.emit('quor:join', 'quor://join/Second-Code-1');
  await h.until(d.page, () => document.querySelector('#join-invite').value === 'Second-Code-1', null, { timeout: ROOM_MS, what: 'the link taken' });
  await quiet(d);
  assert.deepEqual(await card(), { panel: 'friends', invite: 'Second-Code-1', handle: 'alex', focus: 'join-go', heading: 'Join a circle' });
  assert.equal(await d.page.evaluate(() => document.querySelector('.friends-flow').dataset.mark), 'same');
  assert.deepEqual(daemon.requests.slice(since).map((r) => r.pathname).filter((p) => p !== '/status'), [], 'no request at all');

  // The user's click joins, with what the field holds.
  await d.page.fill('#join-handle', ' alex-w ');
  await d.page.click('#join-go');
  await untilText(d.page, '.friends-flow h2', 'You\'re in 🎉 — circle «circle-second»');
  assert.deepEqual(bodies('/friends/join', start), [{ invite: 'Second-Code-1', handle: 'alex-w' }]);
  assert.equal(await text(d.page, '.friends-flow .desc'), 'You appear as “alex-w”. Share a day whenever you like — nothing goes out without you.');
  await d.page.click('#joined-share');
  await noteIs(d.page, '#joined-note', 'Your day is published — friends see it next refresh', 'ok');
  const before = daemon.requests.length;
  await d.page.click('#joined-feed');
  await h.waitFor(() => sent(daemon, '/friends', before).length > 0, { what: 'the feed' });
  await friendsShown(d, daemon);

  // A link while the feed shows, and from another panel: the panel renders and the filled-in card takes the body.
  for (const [where, link, invite] of [['the feed', 'quor://join/Third-Code-22', 'Third-Code-22'], ['the team panel', 'QUOR://JOIN/Fourth-Code-3', 'Fourth-Code-3'],
    ['an empty invite', 'quor://join/', 'quor://join/']]) {
    if (where === 'the team panel') await d.page.evaluate(() => setPanel('team'));
    await d.emit('quor:join', link);
    await h.until(d.page, (v) => document.querySelector('#join-invite')?.value === v, invite, { what: where });
    assert.equal(await d.page.evaluate(() => [currentPanel, document.activeElement.id, pendingJoin].join()), 'friends,join-go,', where);
    await d.page.evaluate(() => setPanel('friends'));
    await friendsShown(d, daemon);
  }
  assert.equal(sent(daemon, '/friends/join', start).length, 1, 'only the click joined');
  await d.close();
});

test('joining: an empty invite, an empty handle, and the join errors', async () => {
  const d = await openFriends();
  const { daemon } = suite;
  const start = daemon.requests.length;
  await d.page.evaluate(() => showJoinCard());
  await untilSelector(d.page, '#join-go');
  assert.equal(await d.page.evaluate(() => document.activeElement.id), 'join-invite', 'no prefill: the invite field has focus');
  await d.page.click('#join-go');
  await noteIs(d.page, '#join-note', 'paste the invite link first', 'err');
  assert.equal(sent(daemon, '/friends/join', start).length, 0);

  const cases = [
    ['400 with an empty body', 'quor://join/expired-Abc123', 'could not join'],
    ['400 with an error', 'not a link!', 'that invite link is not valid'],
  ];
  for (const [what, invite, message] of cases) {
    await d.page.fill('#join-invite', invite);
    await d.page.press('#join-invite', 'Enter');
    await noteIs(d.page, '#join-note', message, 'err');
    assert.equal(await d.page.inputValue('#join-invite'), invite, `${what}: the values stay`);
  }
  daemon.override({ path: '/friends/join', status: 502, body: { error: 'ignored' } });
  await d.page.click('#join-go');
  await noteIs(d.page, '#join-note', 'daemon error (HTTP 502)', 'err');
  daemon.clearOverrides();

  await d.page.fill('#join-invite', 'Zx81aBcDeF');
  await d.page.fill('#join-handle', '   ');
  await d.page.press('#join-handle', 'Enter');
  await untilSelector(d.page, '#joined-share');
  assert.deepEqual(bodies('/friends/join', start).at(-1), { invite: 'Zx81aBcDeF' }, 'an empty handle is not sent');
  await d.close();
});

test('publishing the day: every answer\'s message, and "publishing…" held until the answer', async () => {
  const d = await openFriends();
  const { daemon } = suite;
  const start = daemon.requests.length;
  const publish = async (message, cls) => {
    await d.page.click('#friends-share');
    await noteIs(d.page, '#friends-note', message, cls);
    assert.equal(await d.page.isEnabled('#friends-share'), true);
  };
  await publish('Your day is published — friends see it next refresh', 'ok');
  assert.deepEqual(bodies('/friends/publish', start), [null], 'no payload');

  daemon.state.circles.list.push({ name: 'garage', backend: 'git', publish: true, members: [], key: 'g' });
  await publish('garage: no remote yet — run quor friends remote garage <git-url>', 'warn');
  daemon.state.circles.list.pop();

  const cases = [
    // A 200 that lists no failed circle is a published day, whatever else it leaves out.
    ['empty results', { status: 200, body: { results: [] } }, 'Your day is published — friends see it next refresh', 'ok'],
    ['no results at all', { status: 200, body: {} }, 'Your day is published — friends see it next refresh', 'ok'],
    ['an empty body', { status: 200, body: '' }, 'Your day is published — friends see it next refresh', 'ok'],
    ['404 naming circles', { status: 404, body: { error: 'every circle is paused — resume a circle to publish' } }, 'every circle is paused — resume a circle to publish', 'err'],
    ['404 of an older daemon', { status: 404, body: { error: 'no such endpoint: /friends/publish' } }, 'daemon needs a restart to learn the publish route', 'err'],
    ['500', { status: 500, body: '' }, 'daemon error (HTTP 500)', 'err'],
  ];
  for (const [, answer, message, cls] of cases) {
    daemon.clearOverrides();
    daemon.override({ path: '/friends/publish', ...answer });
    await publish(message, cls);
  }
  daemon.clearOverrides();
  await daemon.set({ olderDaemon: true });
  await publish('daemon needs a restart to learn the publish route', 'err');
  await daemon.set({ olderDaemon: false });

  // An older message's timer does not clear "publishing…" while the request is out.
  const slow = hold(daemon, { path: '/friends/publish' });
  await d.page.evaluate(() => flash(document.querySelector('#friends-note'), 'older', 'ok', 300));
  await d.page.click('#friends-share');
  await slow.arrived;
  await d.page.clock.runFor(600);
  assert.deepEqual(await d.page.evaluate(() => [document.querySelector('#friends-note').textContent, document.querySelector('#friends-note').className,
    document.querySelector('#friends-share').disabled]), ['publishing…', 'note', true]);
  await letGo(d, slow);
  await noteIs(d.page, '#friends-note', 'Your day is published — friends see it next refresh', 'ok');
  await d.close();
});

// Each write and the invite read: what is on screen before the token changes, the press, what shows once done.
const FLOWS = [
  ['the invite read', '/friends/invite', async () => {}, (d) => d.page.click('#friends-invite'),
    (d) => untilSelector(d.page, '.invite-card'), '#friends-note'],
  ['pause', '/friends/manage', async (d) => {
    await d.page.click('#friends-circles');
    await untilSelector(d.page, '.manage-card');
  }, (d) => d.page.click('.circle-row[data-circle="friends"] [data-act="pause"]'),
  (d) => noteIs(d.page, '#friends-note', 'paused — nothing publishes to «friends» until you resume', 'ok'), '#friends-note'],
  ['create', '/friends/create', async (d) => {
    await d.page.evaluate(() => showStartCard());
    await untilSelector(d.page, '#circle-create');
    await d.page.fill('#circle-name', 'retried');
  }, (d) => d.page.click('#circle-create'), (d) => untilText(d.page, '.invite-card h2', 'Invite to «retried»'), '#start-note'],
  ['join', '/friends/join', async (d) => {
    await d.page.evaluate(() => showJoinCard('Zx81aBcDeF'));
    await untilSelector(d.page, '#join-go');
  }, (d) => d.page.click('#join-go'), (d) => untilSelector(d.page, '#joined-share'), '#join-note'],
  ['publish', '/friends/publish', async () => {}, (d) => d.page.click('#friends-share'),
    (d) => noteIs(d.page, '#friends-note', 'Your day is published — friends see it next refresh', 'ok'), '#friends-note'],
];

// Every text a note showed, in order.
const watchNotes = (page) => page.evaluate(() => {
  window.__notes = [];
  new MutationObserver(() => {
    for (const n of document.querySelectorAll('.note')) if (n.textContent && window.__notes.at(-1) !== n.textContent) window.__notes.push(n.textContent);
  }).observe(document.querySelector('#main'), { subtree: true, childList: true, characterData: true });
});

test('a changed token: one silent repair and one retry with the new token, on every write and the invite read', async () => {
  for (const [what, pathname, prepare, act, done] of FLOWS) {
    freshState(suite.daemon, TOKEN);
    const d = await openFriends();
    await prepare(d);
    const fresh = `rotated-${what.length}+/`;
    suite.daemon.rotateToken(fresh);
    suite.daemon.writeConfig(d.configDir);
    await watchNotes(d.page);
    const since = suite.daemon.requests.length;
    await act(d);
    await done(d);
    assert.deepEqual(sent(suite.daemon, pathname, since).map((r) => r.query.token), [TOKEN, fresh], `${what}: refused, then retried once with the new token`);
    assert.ok(sent(suite.daemon, '/config', since).some((r) => r.query.token === fresh), `${what}: the repair probed the new token`);
    assert.ok((await d.page.evaluate(() => window.__notes)).includes('token refreshed — retrying…'), what);
    assert.equal(await d.page.evaluate(() => gateView), null, what);
    await d.close();
  }
});

test('after a repair, "token refreshed — retrying…" stays while the retry is out, past the flash timer', async () => {
  for (const [what, pathname, prepare, act, done, note] of FLOWS) {
    freshState(suite.daemon, TOKEN);
    const held = heldAnswers(suite.daemon);
    const d = await openFriends({ native: held.native, clock: { time: Date.now() } });
    await prepare(d);
    const fresh = `rotated-${what.length}+/`;
    suite.daemon.rotateToken(fresh);
    suite.daemon.writeConfig(d.configDir);
    const retry = held.hold((a) => pathOf(a) === pathname && queryOf(a, 'token') === fresh);
    await act(d);
    await retry.arrived;
    await d.page.clock.runFor(4000);
    assert.deepEqual(await d.page.evaluate((n) => [document.querySelector(n).textContent, document.querySelector(n).className], note),
      ['token refreshed — retrying…', 'note warn'], what);
    retry.release();
    await done(d);
    await d.close();
  }
});

test('a changed token the repair cannot find: the connect gate, and the flow says the token was rejected', async () => {
  for (const [what, pathname, prepare, act, , note] of FLOWS) {
    freshState(suite.daemon, TOKEN);
    const d = await openFriends();
    await prepare(d);
    suite.daemon.rotateToken('nobody-knows-this');
    const since = suite.daemon.requests.length;
    await act(d);
    await noteIs(d.page, note, 'token rejected — reconnect to the daemon', 'err');
    assert.equal(sent(suite.daemon, pathname, since).length, 1, `${what}: no retry without a new token`);
    await h.untilGate(d.page, 'connect');
    assert.equal(await text(d.page, '#gate-note'), 'The daemon token changed. Reconnect to continue.', what);
    await d.close();
  }
});

const BUSY = { 'the invite read': 'getting the invite link…', pause: 'pausing…', create: 'creating…', join: 'joining…', publish: 'publishing…' };

test('each flow\'s busy note stays while its request is out, past any earlier message\'s timer', async () => {
  for (const [what, pathname, prepare, act, done, note] of FLOWS) {
    freshState(suite.daemon, TOKEN);
    const held = heldAnswers(suite.daemon);
    const d = await openFriends({ native: held.native });
    await prepare(d);
    await d.page.evaluate((n) => flash(document.querySelector(n), 'an earlier message'), note);
    const request = held.hold((a) => pathOf(a) === pathname);
    await act(d);
    await request.arrived;
    await d.page.clock.runFor(4000);
    assert.deepEqual(await d.page.evaluate((n) => [document.querySelector(n).textContent, document.querySelector(n).className], note),
      [BUSY[what], 'note'], what);
    request.release();
    await done(d);
    await d.close();
  }
});

test('leaving a circle, then another panel before the answer: the answer paints nothing there', async () => {
  const held = heldAnswers(suite.daemon);
  const d = await openFriends({ native: held.native });
  const { page } = d;
  await page.click('#friends-circles');
  await untilSelector(page, '.manage-card');
  await page.click('.circle-row[data-circle="friends"] [data-act="leave"]');
  const leave = held.hold((a) => pathOf(a) === '/friends/manage');
  await page.click('[data-act="leave-confirm"]');
  await leave.arrived;
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#friends-note').textContent,
    document.querySelector('[data-act="leave-confirm"]').disabled]), ['leaving…', true]);
  await page.evaluate(() => setPanel('today'));
  await h.until(page, () => shown !== null && shown.factsJson !== null && reportInflight === null, null, { what: 'today painted' });
  leave.release();
  await h.waitFor(() => !suite.daemon.state.circles.list.some((c) => c.name === 'friends'), { what: 'the circle left' });
  await d.idle();
  assert.deepEqual(await page.evaluate(() => [currentPanel, document.querySelector('#friends-body'), document.querySelector('#main .report-panel') !== null,
    document.querySelector('#report-title').textContent]), ['today', null, true, 'Today']);
  // Back on the friends panel, the circle is gone.
  await friendsShown(d, suite.daemon);
  await page.click('#friends-circles');
  await untilSelector(page, '.manage-card');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.circle-row'), (r) => r.dataset.circle)), ['work-pals']);
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});
