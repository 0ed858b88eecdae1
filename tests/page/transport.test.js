'use strict';
// The bottom layer of the page: the token rule, the probes, the connect path, the formatters, esc and flash.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { startSampleDaemon } = require('../../tools/sample-daemon/sample-daemon.js');

const TOKEN = 'tok+/=é';
const ENCODED = 'tok%2B%2F%3D%C3%A9';
const suite = h.dashboardSuite({ token: TOKEN });
const readyDashboard = suite.ready;

test('the token rule: what each request path goes out as', async () => {
  const d = await readyDashboard();
  const cases = [
    // [method, path, held token, path sent]
    ['GET', '/status', TOKEN, '/status'],
    ['GET', '/status?verbose=1', TOKEN, '/status?verbose=1'],
    ['GET', '/privacy', TOKEN, `/privacy?token=${ENCODED}`],
    ['GET', '/report?range=day', TOKEN, `/report?range=day&token=${ENCODED}`],
    ['GET', '/statusboard', TOKEN, `/statusboard?token=${ENCODED}`],
    ['GET', '/summary?range=day&refresh=1&token=abc', TOKEN, '/summary?range=day&refresh=1&token=abc'],
    ['GET', '/friends/invite?token=abc', TOKEN, '/friends/invite?token=abc'],
    ['GET', '/search?q=mytoken=1', TOKEN, `/search?q=mytoken=1&token=${ENCODED}`],
    ['GET', '/privacy', '', '/privacy'],
    ['GET', '/privacy', "a-_.!~*'()Z9", "/privacy?token=a-_.!~*'()Z9"],
    ['GET', '/privacy', 'a b&c?d#e', '/privacy?token=a%20b%26c%3Fd%23e'],
    ['GET', '/privacy', '日本', '/privacy?token=%E6%97%A5%E6%9C%AC'],
    ['POST', '/ingest', TOKEN, '/ingest'],
    ['POST', '/ingest?token=', TOKEN, '/ingest?token='],
  ];
  for (const [method, path, held, expected] of cases) {
    const seen = d.calls.length;
    await d.page.evaluate(([m, p, t]) => { rememberToken(t); return api(m, p).catch(() => {}); }, [method, path, held]);
    // The page polls on its own meanwhile: pick this case's request by its path.
    const base = path.split('?')[0];
    const last = d.calls.slice(seen).filter((c) => c.command === 'daemon_request' && c.args.path.split('?')[0] === base).at(-1);
    assert.equal(last.args.path, expected, `${method} ${path} with token ${JSON.stringify(held)}`);
    assert.equal(last.args.method, method);
  }
  await d.close();
});

test('the token travels percent-encoded and the daemon accepts it, inside the app and out', async () => {
  for (const app of [true, false]) {
    const d = app ? await readyDashboard() : await suite.open({ app: false });
    await d.page.evaluate((t) => rememberToken(t), TOKEN);
    const seen = suite.daemon.requests.length;
    const reply = await d.page.evaluate(() => api('GET', '/privacy'));
    assert.equal(reply.status, 200, `setting app=${app}`);
    const sent = suite.daemon.requests.slice(seen).find((r) => r.pathname === '/privacy');
    assert.equal(sent.path, `/privacy?token=${ENCODED}`);
    assert.equal(sent.query.token, TOKEN);
    await d.close();
  }
});

test('api and apiJson: replies, empty and broken bodies, and failures', async () => {
  const replies = {
    '/empty': { status: 200, body: '' },
    '/broken': { status: 200, body: '<html>' },
    '/json': { status: 404, body: '{"error":"no team"}' },
  };
  const d = await suite.open({ native: {
      daemon_request: (a) => {
        const p = a.path.split('?')[0];
        if (p === '/down') throw 'daemon unreachable: Connection refused';
        if (replies[p]) return replies[p];
        return h.daemonExchange(suite.daemon.port, a.method, a.path, a.body);
      },
    },
  });
  const out = await d.page.evaluate(async () => {
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
    return {
      empty: await settle(apiJson('GET', '/empty')),
      broken: await settle(apiJson('GET', '/broken')),
      notFound: await settle(apiJson('GET', '/json')),
      down: await settle(api('GET', '/down')),
      body: await settle(api('POST', '/json', '{"a":1}')),
    };
  });
  assert.deepEqual(out.empty, { ok: { status: 200, data: null } });
  assert.ok(out.broken.err, 'a body that is not JSON rejects');
  assert.deepEqual(out.notFound, { ok: { status: 404, data: { error: 'no team' } } });
  assert.deepEqual(out.down, { err: 'daemon unreachable: Connection refused' });
  const post = d.calls.filter((c) => c.command === 'daemon_request').at(-1);
  assert.deepEqual(post.args, { method: 'POST', path: '/json', body: '{"a":1}' });
  const get = d.calls.find((c) => c.command === 'daemon_request' && c.args.path === '/empty');
  assert.equal(get.args.body, null, 'a GET without a body sends null');
  await d.close();
});

test('tokenAccepted: the probe and how each answer counts', async () => {
  let answer;
  const d = await suite.open({ native: {
      daemon_request: (a) => {
        if (a.path.startsWith('/config')) {
          if (answer === 'unreachable') throw 'daemon unreachable: Connection refused';
          return { status: answer, body: '{}' };
        }
        return h.daemonExchange(suite.daemon.port, a.method, a.path, a.body);
      },
    },
  });
  const probes = () => d.calls.filter((c) => c.command === 'daemon_request' && c.args.path === '/config?token=a%2Bb');
  for (const [status, accepted] of [[400, true], [200, true], [500, true], [403, false], ['unreachable', false]]) {
    answer = status;
    const seen = probes().length;
    const got = await d.page.evaluate(() => tokenAccepted('a+b'));
    assert.equal(got, accepted, `probe answered ${status}`);
    assert.equal(probes().length, seen + 1);
    assert.deepEqual(probes().at(-1).args, { method: 'POST', path: '/config?token=a%2Bb', body: '{}' });
  }
  await d.close();
});

test('connectFromConfig: each config.json and daemon combination', async () => {
  const NO_TOKEN = 'no daemon_token in config.json — run "quor install --yes", then restart the daemon';
  const REJECTED = 'the token in config.json was rejected — restart the daemon (quor daemon stop && quor daemon start) or paste it manually';
  const cases = [
    // [what, config.json text or null, daemon token, expected result, token held afterwards]
    ['good token', JSON.stringify({ daemon_token: TOKEN }), TOKEN, { ok: true }, TOKEN],
    ['wrong token', JSON.stringify({ daemon_token: 'stale' }), TOKEN, { ok: false, error: REJECTED }, ''],
    ['no config.json, daemon wants a token', null, TOKEN, { ok: false, error: NO_TOKEN }, ''],
    ['no daemon_token, daemon wants one', '{"tray_shortcut":"Alt+Space"}', TOKEN, { ok: false, error: NO_TOKEN }, ''],
    ['no config.json, daemon accepts the empty token', null, '', { ok: true }, ''],
    ['config.json not JSON', '{oops', TOKEN, { ok: false, error: 'config.json is not valid JSON' }, ''],
  ];
  for (const [what, config, daemonToken, expected, held] of cases) {
    const configDir = h.tempDir('quor-cfg-');
    if (config !== null) require('node:fs').writeFileSync(require('node:path').join(configDir, 'config.json'), config);
    suite.daemon.rotateToken(daemonToken);
    const d = await suite.open({ configDir });
    await h.until(d.page, () => gateView === 'connect' || appReady, null, { what });
    const got = await d.page.evaluate(async () => { forgetToken(); const r = await connectFromConfig(); return [r, token()]; });
    assert.deepEqual(got, [expected, held], what);
    await d.close();
  }
  suite.daemon.rotateToken(TOKEN);

  const outside = await suite.open({ app: false });
  assert.deepEqual(await outside.page.evaluate(() => connectFromConfig()),
    { ok: false, error: 'auto-connect only works inside the app — paste the token manually' });
  assert.equal(await outside.page.evaluate(() => fetchConfigToken()), null);
  await outside.close();
});

test('fmtInt, fmtMin and relTime tables', async () => {
  const d = await suite.open({ clock: { time: Date.parse('2026-03-10T10:00:00Z') } });
  const out = await d.page.evaluate(() => {
    const ints = [0, null, undefined, 9999, 10000, 10250, 12345, 99949, 99950, 99999, 100000, 100499, 100500, 1234567];
    const mins = [0, null, 1, 59, 60, 61, 125, 600, 1439];
    const ages = [0, 0.4, 89, 89.4, 90, 149, 5399, 5400, 9000, 86400, -30];
    return {
      ints: ints.map(fmtInt),
      mins: mins.map(fmtMin),
      ages: ages.map((s) => relTime(new Date(Date.now() - s * 1000).toISOString())),
    };
  });
  assert.deepEqual(out.ints, ['0', '0', '0', '9999', '10.0k', '10.3k', '12.3k', '99.9k', '100.0k', '100.0k', '100k', '100k', '101k', '1235k']);
  assert.deepEqual(out.mins, ['0m', '0m', '1m', '59m', '1h00', '1h01', '2h05', '10h00', '23h59']);
  assert.deepEqual(out.ages, ['0s ago', '0s ago', '89s ago', '89s ago', '2m ago', '2m ago', '90m ago', '2h ago', '3h ago', '24h ago', '0s ago']);
  await d.close();
});

test('esc turns every special character into its entity, and the gate shows error texts as text', async () => {
  const d = await suite.open();
  const out = await d.page.evaluate(() => [null, undefined, 0, `<a href="x" title='y'>&amp;</a>`, 'plain'].map(esc));
  assert.deepEqual(out, ['', '', '0', '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;', 'plain']);
  // An error text handed to the connect view stays text.
  const note = await d.page.evaluate(() => {
    showGate('connect', { error: '<img src=x id=pwned> & "more"' });
    return [document.querySelector('#gate-note').textContent, document.querySelector('#pwned') === null];
  });
  assert.deepEqual(note, ['<img src=x id=pwned> & "more"', true]);
  await d.close();
});

test('flash: a newer message is never cleared by an older timer', async () => {
  const d = await suite.open({ clock: { time: Date.parse('2026-03-10T10:00:00Z') } });
  const note = () => d.page.evaluate(() => [window.__n.textContent, window.__n.className]);
  await d.page.evaluate(() => {
    window.__n = document.createElement('span');
    document.body.appendChild(window.__n);
    flash(window.__n, 'first');
  });
  await d.page.clock.runFor(1000);
  await d.page.evaluate(() => flash(window.__n, 'second', 'err'));
  await d.page.clock.runFor(2500);
  assert.deepEqual(await note(), ['second', 'note err'], 'the first timer must not clear the second message');
  await d.page.clock.runFor(600);
  assert.deepEqual(await note(), ['', 'note err'], 'cleared 3 s after the second call; the class stays');
  await d.page.evaluate(() => flash(window.__n, 'neutral', '', LINGER));
  await d.page.clock.runFor(11900);
  assert.deepEqual(await note(), ['neutral', 'note']);
  await d.page.clock.runFor(200);
  assert.deepEqual(await note(), ['', 'note']);
  await d.close();
});

test('inside the app web links open in the default browser; other clicks proceed', async () => {
  const daemonDown = await startSampleDaemon({ port: 0, host: '127.0.0.1', token: TOKEN });
  await daemonDown.set({ down: true });
  const d = await suite.open({ daemon: daemonDown });
  await h.untilGate(d.page, 'setup');
  await d.page.evaluate(() => {
    document.querySelector('#gate-note').innerHTML = '<a id="rel" href="#week">here</a> <a id="deep" href="https://example.invalid/a?b=1"><b id="inner">x</b></a>' +
      ' <a id="shout" href="HTTP://Example.invalid/Guide">guide</a>';
  });
  await d.page.click('.gate-card a[href^="https://"]:not(#deep)');
  await d.page.click('#inner');
  await d.page.click('#rel');
  await d.page.click('#shout'); // a scheme in capitals is a web link too
  await h.waitFor(() => d.calls.filter((c) => c.command === 'open_external').length >= 3, { what: 'open_external calls' });
  await d.idle();
  const opened = d.calls.filter((c) => c.command === 'open_external').map((c) => c.args.url);
  assert.deepEqual(opened, ['https://quorvalemint.dev/install', 'https://example.invalid/a?b=1', 'http://example.invalid/Guide']);
  assert.equal(await d.page.evaluate(() => location.hash), '#week', 'an in-page link still navigates');
  assert.ok((await d.page.evaluate(() => location.href)).startsWith(suite.server.url));
  await d.close();
  await daemonDown.stop();
});
