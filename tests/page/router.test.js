'use strict';
// The router, the keyboard map, the shell's events, join links and the first-run card.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.dashboardSuite({ token: 'tok+/=é' });
const readyDashboard = suite.ready;

// A dashboard stuck at the connect view: config.json has no token the daemon takes.
async function unreadyDashboard(opts = {}) {
  const d = await suite.open({ configDir: h.tempDir('quor-cfg-'), ...opts });
  await h.untilGate(d.page, 'connect');
  return d;
}

const panel = (page) => page.evaluate(() => currentPanel);
const hides = (d) => d.calls.filter((c) => c.command === 'hide_window').length;

test('the keyboard map', async () => {
  const d = await readyDashboard({ storage: { quor_shortcuts_seen: '1' } });
  const { page } = d;
  // A text field on a panel other than search, as the settings panel has.
  const probeField = () => page.evaluate(() => {
    document.querySelector('#main').insertAdjacentHTML('beforeend', '<input type="text" id="probe">');
    document.querySelector('#probe').focus();
  });
  const cases = [
    // [what, starting panel, focus: null | 'probe' | 'search', keys, panel after, hide_window calls added, extra check]
    ['"/" opens search and focuses its field', 'today', null, '/', 'search', 0, async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input')],
    ['"/" while typing types a slash', 'search', 'search', '/', 'search', 0, async () => assert.equal(await page.inputValue('#search-input'), '/')],
    ['a digit while typing is typed', 'search', 'search', '4', 'search', 0, async () => assert.equal(await page.inputValue('#search-input'), '4')],
    ['Ctrl+K while typing opens search', 'settings', 'probe', 'Control+k', 'search', 0],
    ['Cmd+K while typing opens search', 'settings', 'probe', 'Meta+k', 'search', 0],
    ['Ctrl+F opens search', 'team', null, 'Control+f', 'search', 0],
    ['Ctrl+Shift+K still counts as K', 'team', null, 'Control+Shift+K', 'search', 0],
    ['Ctrl+Alt+K does nothing', 'team', null, 'Control+Alt+k', 'team', 0],
    ['Ctrl with a digit does nothing', 'team', null, 'Control+2', 'team', 0],
    ['Alt with a digit does nothing', 'team', null, 'Alt+2', 'team', 0],
    ['Ctrl+W hides the window while typing', 'settings', 'probe', 'Control+w', 'settings', 1],
    ['Cmd+W hides the window', 'week', null, 'Meta+w', 'week', 1],
    ['6 opens search', 'today', null, '6', 'search', 0],
    ['Esc outside a field hides the window', 'privacy', null, 'Escape', 'privacy', 1],
    ['Esc in another field only drops its focus', 'settings', 'probe', 'Escape', 'settings', 0, async () => assert.equal(await page.evaluate(() => document.activeElement === document.body), true)],
  ];
  for (const [what, start, focus, keys, expected, hideCalls, check] of cases) {
    await page.evaluate((p) => setPanel(p), start);
    if (focus === 'probe') await probeField();
    else if (focus === 'search') await page.fill('#search-input', ''); // the last query comes back with the panel
    else await page.evaluate(() => document.activeElement && document.activeElement.blur());
    const hidesBefore = hides(d);
    await page.keyboard.press(keys);
    if (hideCalls) await h.waitFor(() => hides(d) >= hidesBefore + hideCalls, { what });
    await d.idle();
    assert.equal(await panel(page), expected, what);
    assert.equal(hides(d) - hidesBefore, hideCalls, `${what}: hide_window calls`);
    if (check) await check();
  }

  for (const [digit, name] of [['1', 'today'], ['2', 'week'], ['3', 'month'], ['4', 'team'], ['5', 'friends'], ['6', 'search'], ['7', 'privacy'], ['8', 'settings']]) {
    await page.evaluate(() => { setPanel('privacy'); document.activeElement.blur(); });
    await page.keyboard.press(digit);
    assert.equal(await panel(page), name, `digit ${digit}`);
    assert.equal(await page.evaluate(() => location.hash), '#' + name);
  }
  await d.close();
});

test('Esc backs out of the search box, then the field, then hides the window', async () => {
  const d = await readyDashboard({ storage: { quor_shortcuts_seen: '1' } });
  const { page } = d;
  await page.keyboard.press('/');
  await page.keyboard.type('deploy');
  await page.evaluate(() => {
    document.querySelector('#search-results').innerHTML = '<div class="result">old result</div>';
  });
  const steps = [
    // [after Esc number, field value, field focused, old results gone (the start block instead), hide_window calls]
    [1, '', true, true, 0],
    [2, '', false, true, 0],
    [3, '', false, true, 1],
  ];
  for (const [n, value, focused, emptied, hideCalls] of steps) {
    await page.keyboard.press('Escape');
    if (hideCalls) await h.waitFor(() => hides(d) >= hideCalls, { what: `Esc ${n}` });
    await d.idle();
    assert.equal(await page.inputValue('#search-input'), value, `Esc ${n}`);
    assert.equal(await page.evaluate(() => document.activeElement.id === 'search-input'), focused, `Esc ${n}: focus`);
    assert.equal(await page.evaluate(() => !document.querySelector('#search-results .result') &&
      document.querySelector('#search-results .empty h3').textContent === 'Search your history'), emptied, `Esc ${n}: results`);
    assert.equal(hides(d), hideCalls, `Esc ${n}: hide_window`);
  }
  await d.close();
});

test('the sidebar: clicks, arrow keys with wrap-around, Home and End, one tab stop', async () => {
  const d = await readyDashboard({ storage: { quor_shortcuts_seen: '1' } });
  const { page } = d;
  await page.click('#tab-team');
  assert.equal(await panel(page), 'team');
  const steps = [
    ['ArrowDown', 'friends'], ['ArrowUp', 'team'], ['End', 'settings'], ['ArrowDown', 'today'],
    ['ArrowUp', 'settings'], ['Home', 'today'],
  ];
  for (const [key, expected] of steps) {
    await page.keyboard.press(key);
    assert.equal(await panel(page), expected, key);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.panel), expected, `${key}: focus follows`);
  }
  const marks = await page.evaluate(() => Array.from(document.querySelectorAll('.nav-item'),
    (b) => [b.dataset.panel, b.classList.contains('active'), b.getAttribute('aria-selected'), b.tabIndex]));
  assert.deepEqual(marks, ['today', 'week', 'month', 'team', 'friends', 'search', 'privacy', 'settings']
    .map((p) => [p, p === 'today', p === 'today' ? 'true' : 'false', p === 'today' ? 0 : -1]));
  await d.close();
});

test('the location fragment chooses the panel at boot and later', async () => {
  for (const [hash, expected] of [['privacy', 'privacy'], ['', 'today'], ['nowhere', 'today'], ['settings', 'settings']]) {
    const d = await readyDashboard({ hash, storage: { quor_shortcuts_seen: '1' } });
    assert.equal(await panel(d.page), expected, `#${hash}`);
    assert.equal(await d.page.evaluate(() => location.hash), '#' + expected);
    const entries = await d.page.evaluate(() => history.length);
    await d.page.evaluate(() => { setPanel('week'); setPanel('team'); setPanel('week'); });
    assert.equal(await d.page.evaluate(() => history.length), entries, 'switching panels adds no history entries');
    await d.close();
  }
  const d = await readyDashboard({ storage: { quor_shortcuts_seen: '1' } });
  await d.page.evaluate(() => { location.hash = '#team'; });
  await h.until(d.page, () => currentPanel === 'team');
  await d.page.evaluate(() => { location.hash = '#bogus'; });
  await h.until(d.page, () => currentPanel === 'today' && location.hash === '#today');
  await d.close();
});

test('"quor:panel": dropped before ready, a name or "today" after', async () => {
  const d = await unreadyDashboard();
  await d.emit('quor:panel', 'friends');
  assert.equal(await panel(d.page), '');
  suite.daemon.writeConfig(d.configDir);
  await d.page.click('#gate-connect');
  await h.untilReady(d.page);
  assert.equal(await panel(d.page), 'today', 'the dropped event left no trace');
  for (const [payload, expected] of [['friends', 'friends'], [42, 'today'], ['team', 'team'], ['TEAM', 'today'], [null, 'today']]) {
    await d.emit('quor:panel', payload);
    assert.equal(await panel(d.page), expected, JSON.stringify(payload));
  }
  await d.close();
});

test('"quor:update-ready" twice: one line with the first version, the tooltip of the second', async () => {
  const d = await unreadyDashboard();
  const row = () => d.page.evaluate(() => ({
    title: document.querySelector('#daemon-row').title,
    lines: Array.from(document.querySelectorAll('#update-ready'), (e) => [e.className, e.textContent, e.previousElementSibling.id]),
    injected: document.querySelector('#pwned') !== null,
  }));
  await d.emit('quor:update-ready', '0.3.0<img src=x id=pwned>');
  await d.emit('quor:update-ready', '0.4.1');
  assert.deepEqual(await row(), {
    title: 'Quor v0.4.1 is downloaded — it installs when you hide this window',
    lines: [['daemon-detail', 'update v0.3.0<img src=x id=pwned> ready · installs on hide', 'daemon-detail']],
    injected: false,
  });
  await d.emit('quor:update-ready', null);
  assert.equal((await row()).title, 'Quor is downloaded — it installs when you hide this window');

  suite.daemon.writeConfig(d.configDir);
  await d.page.click('#gate-connect');
  await h.untilReady(d.page);
  await h.until(d.page, () => document.querySelector('#daemon-label').textContent === 'daemon up');
  assert.equal((await row()).lines.length, 1, 'the status poll leaves the line alone');
  await d.close();
});

test('join links: parked before ready and landing on the friends panel', async () => {
  const cases = [
    // [what, how the link arrives, link, invite parked]
    ['a link that launched the app', 'pending', 'quor://join/abc123', 'abc123'],
    ['a link while the gate is up', 'event', 'QUOR://Join/xyz', 'xyz'],
    ['a bare scheme keeps the whole URL', 'event', 'quor://join/', 'quor://join/'],
  ];
  for (const [what, how, link, invite] of cases) {
    const native = how === 'pending' ? { take_pending_join: () => link } : {};
    const d = await unreadyDashboard({ native });
    if (how === 'event') await d.emit('quor:join', link);
    await h.until(d.page, () => location.hash === '#friends', null, { what });
    assert.equal(await d.page.evaluate(() => pendingJoin), invite, what);
    suite.daemon.writeConfig(d.configDir);
    await d.page.click('#gate-connect');
    await h.untilReady(d.page);
    assert.equal(await panel(d.page), 'friends', what);
    assert.equal(d.calls.filter((c) => c.command === 'take_pending_join').length, 1, 'the pending link is asked for once');
    assert.ok(!suite.daemon.requests.some((r) => r.pathname === '/friends/join'), 'joining stays the user\'s click');
    await d.close();
  }

  const d = await unreadyDashboard({ native: { take_pending_join: () => { throw 'state not managed'; } } });
  for (const payload of ['', 7, null]) await d.emit('quor:join', payload);
  assert.equal(await d.page.evaluate(() => [pendingJoin, location.hash]).then((v) => JSON.stringify(v)), '[null,""]');
  await d.close();
});

test('a join link while the join card is up refreshes its field in place', async () => {
  const d = await readyDashboard({ hash: 'friends', storage: { quor_shortcuts_seen: '1' } });
  // The card the friends panel draws for a parked invite.
  await d.page.evaluate(() => {
    document.querySelector('#main .panel').insertAdjacentHTML('beforeend', '<input type="text" id="join-invite"><button id="join-go">Join</button>');
    document.querySelector('#main .panel').dataset.built = '1';
  });
  for (const link of ['quor://join/first', 'quor://join/second']) await d.emit('quor:join', link);
  assert.deepEqual(await d.page.evaluate(() => [
    document.querySelector('#join-invite').value, document.activeElement.id, document.querySelector('#main .panel').dataset.built,
  ]), ['second', 'join-go', '1']);
  await d.close();
});

test('prettyShortcut on macOS and elsewhere', async () => {
  const d = await suite.open();
  const cases = [
    // [accelerator, macOS, elsewhere]
    ['CmdOrCtrl+Shift+N', '⌘⇧N', 'Ctrl+Shift+N'],
    ['CommandOrControl+R', '⌘R', 'Ctrl+R'],
    ['Alt+Space', '⌥Space', 'Alt+Space'],
    ['option + k', '⌥K', 'Alt+K'],
    ['Super+Meta+Cmd+Command+x', '⌘⌘⌘⌘X', 'Win+Win+Win+Win+X'],
    ['Ctrl+Control+F12', '⌃⌃F12', 'Ctrl+Ctrl+F12'],
  ];
  for (const platform of ['MacIntel', 'Linux x86_64']) {
    const got = await d.page.evaluate(([p, list]) => {
      Object.defineProperty(navigator, 'platform', { get: () => p, configurable: true });
      return list.map((c) => prettyShortcut(c[0]));
    }, [platform, cases]);
    assert.deepEqual(got, cases.map((c) => (platform === 'MacIntel' ? c[1] : c[2])), platform);
  }
  await d.close();
});

test('a panel opened anew starts at its top, whichever way it is opened', async () => {
  const d = await readyDashboard({ storage: { quor_shortcuts_seen: '1' }, viewport: { width: 800, height: 560 } });
  const { page } = d;
  const cases = [
    // [what, panel scrolled down first, how the next one opens, panel after]
    ['a sidebar click', 'settings', () => page.click('#tab-privacy'), 'privacy'],
    ['a digit key', 'settings', () => page.keyboard.press('1'), 'today'],
    ['the same panel again', 'settings', () => page.click('#tab-settings'), 'settings'],
    ['the tray', 'today', () => d.emit('quor:panel', 'settings'), 'settings'],
  ];
  for (const [what, from, open, to] of cases) {
    await page.evaluate((p) => setPanel(p), from);
    await h.until(page, () => $('#main').scrollHeight > $('#main').clientHeight + 200, null, { what: `${from} taller than the window` });
    const scrolled = await page.evaluate(() => { $('#main').scrollTop = 200; return $('#main').scrollTop; });
    assert.equal(scrolled, 200, what);
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await open();
    await h.until(page, (p) => currentPanel === p, to, { what });
    assert.equal(await page.evaluate(() => $('#main').scrollTop), 0, what);
  }
  await d.close();
});

test('texts that name the platform use its words; the daemon\'s values stay', async () => {
  const d = await readyDashboard({ storage: { quor_shortcuts_seen: '1' } });
  const cases = [
    // [navigator.platform, the option's text, the words in the daily report's description]
    ['MacIntel', 'notification (macOS)', 'shows a macOS banner'],
    ['Linux x86_64', 'notification (desktop)', 'shows a desktop notification'],
  ];
  for (const [platform, option, desc] of cases) {
    await d.page.evaluate((p) => {
      Object.defineProperty(navigator, 'platform', { get: () => p, configurable: true });
      setPanel('settings');
    }, platform);
    const got = await d.page.evaluate(() => [
      [...$('#sched-deliver').options].map((o) => [o.value, o.textContent]),
      $('#main .setting .desc').textContent,
    ]);
    assert.deepEqual(got[0], [['off', 'off'], ['notification', option], ['discord', 'discord'], ['slack', 'slack'], ['telegram', 'telegram']], platform);
    assert.ok(got[1].includes(desc), `${platform}: ${got[1]}`);
    assert.doesNotMatch(got[1], platform === 'MacIntel' ? /desktop/ : /mac/i);
  }
  await d.close();
});

test('the first-run card: the configured summon key, "Got it" for good', async () => {
  const cases = [
    ['the configured shortcut', () => 'Alt+Space', 'Alt+Space'],
    ['tray_shortcut rejected', () => { throw 'boom'; }, 'Ctrl+Shift+N'],
    ['tray_shortcut empty', () => '', 'Ctrl+Shift+N'],
    ['markup in config.json', () => 'Ctrl+<img src=x id=pwned>', 'Ctrl+<img src=x id=pwned>'],
  ];
  for (const [what, trayShortcut, summon] of cases) {
    const d = await readyDashboard({ native: { tray_shortcut: trayShortcut } });
    await d.idle();
    const card = await d.page.evaluate(() => {
      const c = document.querySelector('.first-run');
      return c && {
        role: c.getAttribute('role'), label: c.getAttribute('aria-label'),
        keys: Array.from(c.querySelectorAll('.first-run-grid .keys'), (k) => k.textContent),
        words: Array.from(c.querySelectorAll('.first-run-grid > span:not(.keys)'), (k) => k.textContent),
      };
    });
    assert.deepEqual(card, {
      role: 'note', label: 'Keyboard shortcuts',
      keys: ['1 – 8', '/', 'Esc', 'Ctrl+R', summon],
      words: ['switch panels', 'search', 'hide the window', 'ingest & refresh', 'summon from anywhere'],
    }, what);
    assert.equal(await d.page.$('#pwned'), null, `${what}: shown as text`);
    await d.close();
  }

  const d = await readyDashboard();
  await d.page.evaluate(() => finishBoot());
  assert.equal(await d.page.locator('.first-run').count(), 1, 'one card however often the page gets ready');
  await d.page.click('#first-run-close');
  assert.equal(await d.page.locator('.first-run').count(), 0);
  assert.equal(await d.page.evaluate(() => localStorage.getItem('quor_shortcuts_seen')), '1');
  await d.page.reload();
  await h.untilReady(d.page);
  await d.idle();
  assert.equal(await d.page.locator('.first-run').count(), 0, 'the dismissal survives a restart');
  await d.close();
});

test('"quor:send-now": ignored before ready; then the day panel first and the send 300 ms later', async () => {
  const d = await unreadyDashboard({ clock: { time: Date.parse('2026-03-10T09:00:00Z') } });
  await d.page.evaluate(() => { window.__sends = 0; window.sendNow = () => { window.__sends += 1; }; });
  await d.emit('quor:send-now', null);
  await d.page.clock.runFor(1000);
  assert.deepEqual(await d.page.evaluate(() => [currentPanel, window.__sends]), ['', 0]);

  suite.daemon.writeConfig(d.configDir);
  await d.page.click('#gate-connect');
  await h.untilReady(d.page);
  await d.page.evaluate(() => setPanel('week'));
  await d.emit('quor:send-now', null);
  assert.deepEqual(await d.page.evaluate(() => [currentPanel, window.__sends]), ['today', 0]);
  await d.page.clock.runFor(299);
  assert.equal(await d.page.evaluate(() => window.__sends), 0);
  await d.page.clock.runFor(1);
  assert.equal(await d.page.evaluate(() => window.__sends), 1);
  await d.close();
});
