'use strict';
// The sample daemon against the interface the dashboard relies on, over real loopback sockets.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startSampleDaemon } = require('../../tools/sample-daemon/sample-daemon.js');

const TOKEN = 'tok+/=é';
const ENC = encodeURIComponent(TOKEN);
// A Wednesday morning: the week so far has Monday, Tuesday and part of today.
const WEDNESDAY = new Date(2026, 2, 4, 10, 30);
const fixedClock = () => new Date(WEDNESDAY);

async function call(d, method, target, body, headers = {}) {
  const res = await fetch(d.url + target, { method, body, headers });
  const text = await res.text();
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    data = undefined;
  }
  return { status: res.status, text, data, headers: res.headers };
}

function rawExchange(port, requestText) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const parts = [];
    socket.on('connect', () => socket.write(requestText));
    socket.on('data', (part) => parts.push(part));
    socket.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    socket.on('error', reject);
    socket.setTimeout(5000, () => reject(new Error('the daemon did not close the connection')));
  });
}

async function waitFor(check, what) {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
}

describe('token rule', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN, now: fixedClock }); });
  after(() => d.stop());

  const cases = [
    { name: 'status is public', method: 'GET', target: '/status', status: 200 },
    { name: 'a read without token', method: 'GET', target: '/view?range=day', status: 403 },
    { name: 'a read with a wrong token', method: 'GET', target: '/view?range=day&token=nope', status: 403 },
    { name: 'a read with the encoded token', method: 'GET', target: `/view?range=day&token=${ENC}`, status: 200 },
    { name: 'the token first in the query', method: 'GET', target: `/report?token=${ENC}&range=week`, status: 200 },
    { name: 'an unencoded "+" reads as a space', method: 'GET', target: '/privacy?token=tok+%2F%3D%C3%A9', status: 403 },
    { name: 'the probe with a good token', method: 'POST', target: `/config?token=${ENC}`, body: '{}', status: 400 },
    { name: 'the probe with a wrong token', method: 'POST', target: '/config?token=old', body: '{}', status: 403 },
    { name: 'a write without token', method: 'POST', target: '/ingest', status: 403 },
    { name: 'a body that is not JSON', method: 'POST', target: `/config?token=${ENC}`, body: 'schedule=18:00', status: 400 },
    { name: 'an unknown path', method: 'GET', target: `/nope?token=${ENC}`, status: 404 },
    { name: 'a method the path lacks', method: 'GET', target: `/ingest?token=${ENC}`, status: 405 },
  ];
  for (const c of cases) {
    it(`${c.name} → ${c.status}`, async () => {
      const r = await call(d, c.method, c.target, c.body);
      assert.equal(r.status, c.status);
      assert.ok(r.data && typeof r.data === 'object', 'every answer is JSON');
      if (c.status >= 400) assert.equal(typeof r.data.error, 'string');
    });
  }

  it('a daemon with the empty token accepts reads without one', async () => {
    const open = await startSampleDaemon({ port: 0, token: '' });
    try {
      assert.equal((await call(open, 'GET', '/privacy')).status, 200);
      assert.equal((await call(open, 'POST', '/config?token=', '{}')).status, 400);
      assert.equal((await call(open, 'GET', '/privacy?token=x')).status, 403);
    } finally {
      await open.stop();
    }
  });

  it('records every request with its parsed query and body', async () => {
    d.requests.length = 0;
    await call(d, 'POST', `/friends/manage?token=${ENC}&x=1`, '{"circle":"friends","action":"pause"}');
    const [r] = d.requests;
    assert.equal(r.method, 'POST');
    assert.equal(r.path, `/friends/manage?token=${ENC}&x=1`);
    assert.equal(r.pathname, '/friends/manage');
    assert.deepEqual(r.query, { token: TOKEN, x: '1' });
    assert.equal(r.body, '{"circle":"friends","action":"pause"}');
    assert.deepEqual(r.at, WEDNESDAY);
  });
});

describe('fault switches, token rotation and the day', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN, ingestMs: 50 }); });
  after(() => d.stop());

  const status = async () => (await call(d, 'GET', '/status')).data;

  const cases = [
    {
      name: 'down closes the port, up listens on the same one again',
      async run() {
        const port = d.port;
        await d.set({ down: true });
        await assert.rejects(fetch(`${d.url}/status`));
        await d.set({ down: false });
        assert.equal(d.port, port);
        assert.equal((await call(d, 'GET', '/status')).status, 200);
      },
    },
    {
      name: 'slowMs delays every answer',
      async run() {
        d.set({ slowMs: 150 });
        const started = Date.now();
        assert.equal((await call(d, 'GET', '/status')).status, 200);
        assert.ok(Date.now() - started >= 140);
        d.set({ slowMs: 0 });
      },
    },
    {
      name: 'status500 for everything, or for the paths a pattern matches',
      async run() {
        d.set({ status500: true });
        const all = await call(d, 'GET', '/status');
        assert.equal(all.status, 500);
        assert.equal(typeof all.data.error, 'string');
        d.set({ status500: /^\/view$/ });
        assert.equal((await call(d, 'GET', `/view?range=day&token=${ENC}`)).status, 500);
        assert.equal((await call(d, 'GET', '/status')).status, 200);
        d.set({ status500: false });
      },
    },
    {
      name: 'nonJson answers 200 with a body that does not parse',
      async run() {
        d.set({ nonJson: /^\/friends/ });
        const bad = await call(d, 'GET', `/friends?days=2&refresh=0&token=${ENC}`);
        assert.equal(bad.status, 200);
        assert.equal(bad.data, undefined);
        assert.ok(bad.text.length > 0);
        assert.ok((await call(d, 'GET', '/status')).data);
        d.set({ nonJson: false });
      },
    },
    {
      name: 'ingestRunning holds a run open until it is switched off',
      async run() {
        const before = (await status()).lastIngestAt;
        d.set({ ingestRunning: true });
        await call(d, 'POST', `/ingest?token=${ENC}`);
        await new Promise((resolve) => setTimeout(resolve, 120));
        assert.equal((await status()).ingesting, true);
        assert.equal((await status()).lastIngestAt, before);
        d.set({ ingestRunning: false });
        await waitFor(async () => (await status()).lastIngestAt !== before, 'the held run to finish');
        assert.equal((await status()).ingesting, false);
      },
    },
    {
      name: 'olderDaemon lacks the report view, circle management and webhook saving',
      async run() {
        d.set({ olderDaemon: true });
        assert.equal((await call(d, 'GET', `/view?range=day&token=${ENC}`)).status, 404);
        assert.equal((await call(d, 'GET', `/report?range=day&token=${ENC}`)).status, 200);
        const manage = await call(d, 'POST', `/friends/manage?token=${ENC}`, '{"circle":"friends","action":"pause"}');
        assert.equal(manage.status, 404);
        assert.doesNotMatch(manage.data.error, /circle/i);
        const hook = await call(d, 'POST', `/config?token=${ENC}`, '{"slack_webhook":"https://hooks.example.com/x"}');
        assert.equal(hook.status, 400);
        assert.match(hook.data.error, /"schedule"/);
        assert.equal((await call(d, 'POST', `/config?token=${ENC}`, '{"schedule":{"time":"18:00","deliver":"off"}}')).status, 200);
        d.set({ olderDaemon: false });
        assert.equal((await call(d, 'GET', `/view?range=day&token=${ENC}`)).status, 200);
      },
    },
    {
      name: 'rotateToken: the old token is refused, the new one accepted and written to config.json',
      async run() {
        d.rotateToken('fresh-token');
        assert.equal((await call(d, 'POST', `/config?token=${ENC}`, '{}')).status, 403);
        assert.equal((await call(d, 'POST', '/config?token=fresh-token', '{}')).status, 400);
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sampled-'));
        d.writeConfig(dir, { tray_shortcut: 'CmdOrCtrl+Shift+K' });
        const written = JSON.parse(fs.readFileSync(path.join(dir, 'config.json'), 'utf8'));
        assert.deepEqual(written, { daemon_token: 'fresh-token', tray_shortcut: 'CmdOrCtrl+Shift+K' });
        fs.rmSync(dir, { recursive: true });
        d.rotateToken(TOKEN);
      },
    },
    {
      name: 'newDay moves the day key and today starts small; yesterday keeps what it had',
      async run() {
        const dayBefore = (await status()).day;
        const todayBefore = (await call(d, 'GET', `/report?range=day&token=${ENC}`)).data.totals;
        d.newDay();
        const after = await status();
        assert.notEqual(after.day, dayBefore);
        assert.ok(after.day > dayBefore);
        const today = (await call(d, 'GET', `/report?range=day&token=${ENC}`)).data.totals;
        assert.equal(today.sessions, 1);
        const yesterday = (await call(d, 'GET', `/report?range=day&date=${dayBefore}&token=${ENC}`)).data.totals;
        assert.ok(yesterday.sessions >= todayBefore.sessions);
      },
    },
  ];
  for (const c of cases) it(c.name, c.run);
});

describe('ingest runs', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN, ingestMs: 80 }); });
  after(() => d.stop());

  const status = async () => (await call(d, 'GET', '/status')).data;
  const todaySessions = async () => (await call(d, 'GET', `/report?range=day&token=${ENC}`)).data.totals.sessions;

  it('a POST runs one ingest: ingesting, then a new stamp and one more session', async () => {
    const { lastIngestAt: before } = await status();
    const sessions = await todaySessions();
    const first = await call(d, 'POST', `/ingest?token=${ENC}`);
    assert.deepEqual(first.data, { ok: true, queued: false, lastIngestAt: before });
    assert.equal((await status()).ingesting, true);
    await waitFor(async () => (await status()).lastIngestAt !== before, 'the stamp to move');
    assert.equal(await todaySessions(), sessions + 1);
  });

  it('a POST during a run is queued and the stamp moves twice', async () => {
    const seen = new Set([(await status()).lastIngestAt]);
    await call(d, 'POST', `/ingest?token=${ENC}`);
    const second = await call(d, 'POST', `/ingest?token=${ENC}`);
    assert.equal(second.data.queued, true);
    await waitFor(async () => {
      const s = await status();
      seen.add(s.lastIngestAt);
      return seen.size === 3 && !s.ingesting;
    }, 'two stamps');
  });

  it('startIngest holds a run until finishIngest; finishIngest alone is a whole run', async () => {
    const { lastIngestAt: before } = await status();
    d.startIngest();
    assert.equal((await status()).ingesting, true);
    d.finishIngest();
    const mid = await status();
    assert.equal(mid.ingesting, false);
    assert.notEqual(mid.lastIngestAt, before);
    d.finishIngest();
    assert.notEqual((await status()).lastIngestAt, mid.lastIngestAt);
  });

  it('a daemon before its first ingest has no lastIngestAt', async () => {
    const fresh = await startSampleDaemon({ port: 0, token: TOKEN, neverIngested: true });
    try {
      assert.equal('lastIngestAt' in (await call(fresh, 'GET', '/status')).data, false);
    } finally {
      await fresh.stop();
    }
  });
});

describe('transport', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN }); });
  after(() => d.stop());

  // The native side writes exactly this and reads until the daemon closes the connection.
  const http10 = (method, target, body = '') =>
    `${method} ${target} HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;

  const exchanges = [
    { target: '/status', status: 200, key: 'version' },
    { method: 'POST', target: `/config?token=${ENC}`, body: '{}', status: 400, key: 'error' },
    { target: `/view?range=week&token=${ENC}`, status: 200, key: 'facts' },
  ];
  for (const x of exchanges) {
    it(`HTTP/1.0 ${x.method || 'GET'} ${x.target.split('?')[0]}: complete answer, then the connection closes`, async () => {
      const answer = await rawExchange(d.port, http10(x.method || 'GET', x.target, x.body));
      const split = answer.indexOf('\r\n\r\n');
      const head = answer.slice(0, split);
      const body = answer.slice(split + 4);
      assert.match(head, new RegExp(`^HTTP/1\\.[01] ${x.status} `));
      assert.doesNotMatch(head, /transfer-encoding/i);
      const length = Number(/content-length: (\d+)/i.exec(head)[1]);
      assert.equal(Buffer.byteLength(body), length);
      assert.ok(x.key in JSON.parse(body));
    });
  }

  it('answers a CORS preflight with 204 and the headers a page needs', async () => {
    const origin = 'http://127.0.0.1:5173';
    const r = await fetch(`${d.url}/config?token=${ENC}`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' },
    });
    assert.equal(r.status, 204);
    assert.equal(r.headers.get('access-control-allow-origin'), origin);
    assert.equal(r.headers.get('access-control-allow-methods'), 'GET, POST');
    assert.equal(r.headers.get('access-control-allow-headers'), 'content-type');
    assert.equal(r.headers.get('access-control-allow-credentials'), null);
  });

  it('names the requesting origin on ordinary answers, errors included', async () => {
    const origin = 'http://localhost:8080';
    for (const target of ['/status', '/view?range=day&token=wrong']) {
      const r = await call(d, 'GET', target, undefined, { Origin: origin });
      assert.equal(r.headers.get('access-control-allow-origin'), origin);
    }
    assert.equal((await call(d, 'GET', '/status')).headers.get('access-control-allow-origin'), null);
  });
});

describe('answer shapes', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN, now: fixedClock }); });
  after(() => d.stop());

  const get = async (target) => {
    const r = await call(d, 'GET', `${target}${target.includes('?') ? '&' : '?'}token=${ENC}`);
    assert.equal(r.status, 200, target);
    return r;
  };
  const isFacts = (f, kind) => {
    for (const k of ['sessions', 'active_minutes', 'commits', 'additions', 'deletions']) assert.equal(typeof f.totals[k], 'number');
    assert.equal(f.range.kind, kind);
    assert.ok(Date.parse(f.range.from) < Date.parse(f.range.to));
    assert.equal(typeof f.generated_at, 'string');
    assert.ok(Array.isArray(f.projects));
  };

  const cases = [
    ['/status', ({ data }) => {
      assert.equal(data.day, '2026-03-04');
      assert.equal(typeof data.version, 'string');
      assert.equal(typeof data.ingesting, 'boolean');
      assert.ok(data.schedule.time && data.schedule.deliver);
      assert.equal(data.schedule_last_sent, '2026-03-03');
    }],
    ['/view?range=day', ({ data }) => {
      isFacts(data.facts, 'day');
      assert.equal('per_day' in data.facts, false);
      assert.ok(data.facts.totals.sessions > 0);
      assert.equal(data.ai, 'on');
      assert.equal(data.summary_pending, true);
      const p = data.facts.projects[0];
      for (const k of ['name', 'active_minutes', 'sessions_n', 'commits_n', 'additions', 'deletions', 'commits', 'sessions']) assert.ok(k in p, k);
    }],
    ['/view?range=week&date=2026-02-25', ({ data }) => {
      isFacts(data.facts, 'week');
      assert.equal(new Date(data.facts.range.from).getDay(), 1);
      assert.deepEqual(Object.keys(data.facts.per_day).every((k) => k >= '2026-02-23' && k < '2026-03-02'), true);
    }],
    ['/report?range=month&date=2026-02-10', ({ data }) => {
      isFacts(data, 'month');
      const busiest = data.projects[0];
      assert.ok(busiest.commits.length > 8, 'a card has commits to expand');
      assert.ok(busiest.commits_more > 0, 'and some the daemon left out');
    }],
    ['/report?range=week&format=md', ({ text, headers }) => {
      assert.match(headers.get('content-type'), /^text\/markdown/);
      assert.match(text, /^# quor — Week of .*\n\n/);
    }],
    ['/summary?range=day', ({ data }) => {
      assert.equal(data.ai, 'on');
      assert.ok(data.short.length > 0);
      assert.match(data.brief, /^- \*\*.+\*\*: /m);
      assert.equal(typeof data.model, 'string');
      assert.equal(typeof data.generated_at, 'string');
    }],
    ['/card/today?format=b64', ({ data }) => {
      assert.deepEqual([...Buffer.from(data.b64, 'base64').subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
      assert.match(data.path, /\.png$/);
    }],
    ['/team/report?range=week', ({ data }) => {
      assert.ok(data.members.length > 1);
      assert.ok(Array.isArray(data.headsUp));
      for (const k of ['shipped', 'started', 'progressed']) assert.ok(Array.isArray(data.sections[k]), k);
    }],
    ['/friends?days=7&refresh=1', ({ data }) => {
      assert.ok(data.entries.length > 0);
      const e = data.entries[0];
      assert.match(e.day, /^\d{4}-\d{2}-\d{2}$/);
      assert.ok(e.highlights.every((h) => typeof h.type === 'string' && typeof h.title === 'string'));
      assert.ok(data.overlaps.some((o) => o.repo && o.handle && o.myType && o.theirType));
      assert.ok(Object.values(data.counts).includes(1), 'someone publishes for the first time');
      assert.equal(data.cached, false);
    }],
    ['/friends/state', ({ data }) => {
      assert.ok(data.circles.every((c) => typeof c.name === 'string' && typeof c.backend === 'string' && typeof c.publish === 'boolean'));
      assert.equal(typeof data.handle, 'string');
    }],
    ['/friends/invite', ({ data }) => {
      assert.match(data.link, /^quor:\/\/join\/\S+$/);
      assert.match(data.qr_svg, /^<svg [^>]*>.*<\/svg>$/);
      assert.equal(typeof data.name, 'string');
    }],
    ['/search?q=tile%20cache', ({ data }) => {
      assert.equal(data.degraded, false);
      assert.ok(data.rows.length > 0 && data.rows.length <= 30);
      assert.ok(data.rows.every((r) => ['prompt', 'title', 'commit'].includes(r.kind) && r.ref && r.ts));
      assert.ok(data.rows.every((r) => /tile/i.test(r.content) && /cache/i.test(r.content)));
      assert.ok(data.rows.some((r) => r.kind === 'commit' && /@[0-9a-f]{40}$/.test(r.ref)));
    }],
    ['/privacy', ({ data }) => {
      assert.ok(data.events.length > 0);
      assert.ok(data.events.some((e) => !('destination' in e)), 'an old entry without a destination');
    }],
    ['/config', ({ data, text }) => {
      assert.ok(data.schedule.time);
      assert.deepEqual(data.channels, ['discord']);
      assert.ok(data.ai_providers.some((p) => p.id === 'auto' && p.automatic));
      assert.ok(data.ai_providers.every((p) => Array.isArray(p.needs) && Array.isArray(p.models)));
      assert.equal(typeof data.ai.has_api_key, 'boolean');
      assert.doesNotMatch(text, /webhooks\//, 'webhook addresses never go out');
    }],
  ];
  for (const [target, check] of cases) it(`GET ${target}`, async () => check(await get(target)));

  it('user-controlled texts carry markup characters', async () => {
    const texts = [
      JSON.stringify((await get('/report?range=month')).data.projects.map((p) => [p.name, p.commits])),
      JSON.stringify((await get('/friends?days=30&refresh=1')).data.entries.map((e) => e.handle)),
    ];
    for (const t of texts) assert.match(t, /<b>|&|\\"|'/);
  });

  it('the cached feed read says so once a fresh read filled the cache', async () => {
    assert.equal((await get('/friends?days=2&refresh=1')).data.cached, false);
    assert.equal((await get('/friends?days=2&refresh=0')).data.cached, true);
  });
});

describe('writes change what later reads show', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN, now: fixedClock, installMs: 0 }); });
  after(() => d.stop());

  const post = (target, body) => call(d, 'POST', `${target}?token=${ENC}`, body === undefined ? undefined : JSON.stringify(body));
  const get = async (target) => (await call(d, 'GET', `${target}${target.includes('?') ? '&' : '?'}token=${ENC}`)).data;

  const cases = [
    {
      name: 'schedule: saved, shown by /status; a bad one refused',
      async run() {
        assert.equal((await post('/config', { schedule: { time: '7pm', deliver: 'slack' } })).status, 400);
        assert.equal((await post('/config', { schedule: { time: '19:30', deliver: 'slack' } })).status, 200);
        assert.deepEqual((await call(d, 'GET', '/status')).data.schedule, { time: '19:30', deliver: 'slack' });
      },
    },
    {
      name: 'webhooks: https only, listed by name, never echoed',
      async run() {
        const bad = await post('/config', { discord_webhook: 'http://example.com/hook' });
        assert.equal(bad.status, 400);
        assert.doesNotMatch(bad.data.error, /"schedule"/, 'not mistaken for a daemon without webhook saving');
        assert.equal((await post('/config', { telegram: { bot_token: '123:abc' } })).status, 400);
        const ok = await post('/config', { slack_webhook: 'https://hooks.example.com/T1/B2/secret', telegram: { bot_token: '123:abc', chat_id: '-100200' } });
        assert.equal(ok.status, 200);
        assert.doesNotMatch(ok.text, /secret|123:abc/);
        assert.deepEqual((await get('/config')).channels, ['discord', 'slack', 'telegram']);
        assert.deepEqual((await post('/deliver/today')).data, { sent: ['discord', 'slack', 'telegram'], errors: [] });
      },
    },
    {
      name: 'ai: off stops résumés; an API provider keeps its key write-only',
      async run() {
        assert.equal((await post('/config', { ai: { provider: 'nope' } })).status, 400);
        assert.equal((await post('/config', { ai: { provider: 'off' } })).data.ai.provider, 'off');
        assert.equal((await get('/view?range=day')).ai, 'off');
        assert.deepEqual(await get('/summary?range=day'), { ai: 'off' });
        const saved = await post('/config', { ai: { provider: 'anthropic', model: 'claude-haiku-4-5', api_key: 'sk-sample' } });
        assert.deepEqual(saved.data.ai, { provider: 'anthropic', model: 'claude-haiku-4-5', base_url: '', has_api_key: true });
        assert.doesNotMatch(JSON.stringify(await get('/config')), /sk-sample/);
        assert.equal((await get('/summary?range=day')).model, 'claude-haiku-4-5');
      },
    },
    {
      name: 'ai install and test',
      async run() {
        assert.equal((await post('/ai/test', { provider: 'codex-cli', model: 'gpt-5-codex' })).data.ok, false);
        const installed = await post('/ai/install', { provider: 'codex-cli' });
        assert.equal(installed.data.ok, true);
        const codex = (await get('/config')).ai_providers.find((p) => p.id === 'codex-cli');
        assert.equal(codex.cli.installed, true);
        const tested = (await post('/ai/test', { provider: 'codex-cli', model: 'gpt-5-codex' })).data;
        assert.equal(tested.ok, true);
        assert.equal(typeof tested.ms, 'number');
        assert.equal((await post('/ai/install', { provider: 'anthropic' })).status, 400);
      },
    },
    {
      name: 'circles: pause, create, join, publish, leave',
      async run() {
        assert.equal((await post('/friends/manage', { circle: 'friends', action: 'pause' })).data.ok, true);
        assert.equal((await get('/friends/state')).circles.find((c) => c.name === 'friends').publish, false);
        const missing = await post('/friends/manage', { circle: 'ghosts', action: 'leave' });
        assert.equal(missing.status, 404);
        assert.match(missing.data.error, /circle/);
        assert.equal((await post('/friends/publish')).status, 404, 'every circle paused');
        await post('/friends/manage', { circle: 'friends', action: 'resume' });

        assert.equal((await post('/friends/create', { name: 'Book Club' })).status, 400);
        const made = await post('/friends/create', { name: 'book-club' });
        assert.equal(made.data.invite.link.startsWith('quor://join/'), true);
        const local = await post('/friends/create', { name: 'side', supabase: { url: 'https://x.example.co' } });
        assert.equal(local.status, 400, 'half a supabase pair');

        assert.equal((await post('/friends/join', { invite: made.data.invite.link })).status, 400, 'already a member');
        assert.equal((await post('/friends/join', { invite: 'quor://join/?' })).status, 400);
        const joined = await post('/friends/join', { invite: 'quor://join/Zx81aBcDeF', handle: 'alex-w' });
        assert.deepEqual(joined.data, { name: 'circle-zx81ab', handle: 'alex-w' });

        const ledger = (await get('/privacy')).events.length;
        const published = (await post('/friends/publish')).data.results;
        assert.ok(published.some((r) => r.circle === 'friends' && !r.error));
        assert.ok((await get('/privacy')).events.length > ledger);
        assert.ok((await get('/friends?days=2&refresh=1')).entries.some((e) => e.handle === 'alex-w'));

        for (const c of (await get('/friends/state')).circles) await post('/friends/manage', { circle: c.name, action: 'leave' });
        assert.equal((await call(d, 'GET', `/friends?days=2&refresh=0&token=${ENC}`)).status, 404);
        assert.equal((await call(d, 'GET', `/friends/invite?token=${ENC}`)).status, 404);
      },
    },
  ];
  for (const c of cases) it(c.name, c.run);
});

describe('command line', () => {
  it('writes its token into config.json, keeping the other keys, prints where it listens, stops on SIGTERM', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sampled-cli-'));
    fs.writeFileSync(path.join(dir, 'config.json'), '{"daemon_token":"old","tray_shortcut":"CmdOrCtrl+Shift+Q"}');
    const script = path.join(__dirname, '../../tools/sample-daemon/sample-daemon.js');
    const child = spawn(process.execPath, [script, '--port', '0', '--data-dir', dir], { stdio: ['ignore', 'pipe', 'pipe'] });
    try {
      const line = await new Promise((resolve, reject) => {
        let out = '';
        child.stdout.on('data', (part) => {
          out += part;
          if (out.includes('\n')) resolve(out.split('\n')[0]);
        });
        child.on('exit', (code) => reject(new Error(`exited with ${code}`)));
      });
      const m = /^sample daemon listening on (http:\/\/127\.0\.0\.1:(\d+))$/.exec(line);
      assert.ok(m, line);
      const { daemon_token: token, tray_shortcut: shortcut } = JSON.parse(fs.readFileSync(path.join(dir, 'config.json'), 'utf8'));
      assert.ok(token.length >= 16);
      assert.equal(shortcut, 'CmdOrCtrl+Shift+Q');
      const res = await fetch(`${m[1]}/privacy?token=${encodeURIComponent(token)}`);
      assert.equal(res.status, 200);
      const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
      child.kill('SIGTERM');
      assert.equal(await exited, 0);
    } finally {
      if (child.exitCode === null) child.kill('SIGKILL');
      fs.rmSync(dir, { recursive: true });
    }
  });
});

describe('per-path overrides', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN, now: fixedClock }); });
  after(() => d.stop());

  it('fails only the matching path and query, with the given body, and only as often as asked', async () => {
    d.override({ path: '/friends/feed', query: { refresh: '1' }, status: 400, body: '', times: 1 });
    const other = await call(d, 'GET', `/friends/feed?days=7&refresh=0&token=${ENC}`);
    const hit = await call(d, 'GET', `/friends/feed?days=7&refresh=1&token=${ENC}`);
    const again = await call(d, 'GET', `/friends/feed?days=7&refresh=1&token=${ENC}`);
    assert.notEqual(other.status, 400);
    assert.deepEqual([hit.status, hit.text], [400, '']);
    assert.notEqual(again.status, 400);
    d.clearOverrides();
  });

  it('delays one read while the others answer at once', async () => {
    // Held past its delay as well, so the other read answers first however busy the machine is.
    const held = d.hold({ path: '/status', delayMs: 400 });
    const order = [];
    const started = Date.now();
    const slow = call(d, 'GET', '/status').then((r) => { order.push('status'); return r; });
    const q = await call(d, 'GET', `/view?range=day&token=${ENC}`).then((r) => { order.push('view'); return r; });
    held.release();
    const s = await slow;
    assert.ok(Date.now() - started >= 395, 'the delay still applies');
    assert.deepEqual([s.status, q.status, order], [200, 200, ['view', 'status']]);
    d.clearOverrides();
  });
});

describe('panel fixtures: hand-shaped search rows, installs that fail, a local server without timing', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN, now: fixedClock, installMs: 0 }); });
  after(() => d.stop());
  const { edgeSearchRows, fillerSearchRows } = require('../../tools/sample-daemon/search-samples.js');
  const post = (target, body) => call(d, 'POST', `${target}?token=${ENC}`, JSON.stringify(body));
  const search = async (q) => (await call(d, 'GET', `/search?q=${encodeURIComponent(q)}&token=${ENC}`)).data;

  it('search rows set by hand answer every query; degraded still wins; the history comes back after', async () => {
    d.state.searchRows = edgeSearchRows(WEDNESDAY);
    const rows = (await search('whatever')).rows;
    assert.ok(['prompt', 'title', 'commit'].every((k) => rows.some((r) => r.kind === k)));
    assert.ok(rows.some((r) => !['prompt', 'title', 'commit'].includes(r.kind)), 'an unknown kind');
    assert.ok(rows.some((r) => !('ts' in r)) && rows.some((r) => r.ref === '') && rows.some((r) => String(r.ref).startsWith('@')));
    d.state.searchRows = fillerSearchRows(30, WEDNESDAY);
    assert.equal((await search('x')).rows.length, 30);
    d.state.searchDegraded = true;
    assert.deepEqual(await search('x'), { degraded: true, rows: [] });
    d.state.searchDegraded = false;
    d.state.searchRows = null;
    assert.ok((await search('tile cache')).rows.every((r) => /tile/i.test(r.content)));
  });

  it('which tools are installed, a failing install answered 200, and a test answer without ms', async () => {
    d.state.settings.setInstalled([]);
    const auto = (await call(d, 'GET', `/config?token=${ENC}`)).data.ai_providers.find((p) => p.id === 'auto');
    assert.deepEqual([auto.automatic.installed_ids, auto.automatic.preferred_id], [[], null]);
    d.state.settings.installError = 'npm ERR! EACCES';
    const failed = await post('/ai/install', { provider: 'codex-cli' });
    assert.deepEqual([failed.status, failed.data], [200, { ok: false, error: 'npm ERR! EACCES' }]);
    assert.equal(d.state.settings.provider('codex-cli').cli.installed, false);
    const local = { provider: 'openai-compatible', base_url: 'http://127.0.0.1:11434/v1' };
    assert.deepEqual((await post('/ai/test', local)).data, { ok: true });
    assert.deepEqual((await post('/ai/test', { ...local, model: 'llama3.1' })).data, { ok: true, model: 'llama3.1' });
  });
});

describe('the social cases the dashboard is tested against', () => {
  let d;
  before(async () => { d = await startSampleDaemon({ port: 0, token: TOKEN, now: fixedClock }); });
  after(() => d.stop());
  const get = async (target) => (await call(d, 'GET', `${target}${target.includes('?') ? '&' : '?'}token=${ENC}`)).data;

  it('team reports: seeded with a heads-up, rows with and without repo or detail; nothing; heads-up only', async () => {
    const seeded = await get('/team/report?range=day');
    const items = Object.values(seeded.sections).flat();
    assert.ok(seeded.headsUp.some((h) => h.members.length > 1));
    assert.ok(items.some((i) => i.repo && i.detail) && items.some((i) => !i.repo) && items.some((i) => !i.detail));
    d.state.team.published = 'nothing';
    const nothing = await get('/team/report?range=week');
    assert.deepEqual([nothing.headsUp, nothing.sections], [[], { shipped: [], started: [], progressed: [] }]);
    d.state.team.published = 'headsUpOnly';
    const headsUp = await get('/team/report?range=month');
    assert.ok(headsUp.headsUp.length > 0);
    assert.deepEqual(Object.values(headsUp.sections).flat(), []);
    d.state.team.published = 'seeded';
  });

  it('the feed: the cached read lacks the late first publish that the fresh one brings', async () => {
    const cached = await get('/friends?days=2&refresh=0');
    const fresh = await get('/friends?days=2&refresh=1');
    const handles = (a) => a.entries.map((e) => e.handle);
    assert.equal(cached.cached, true);
    assert.ok(!handles(cached).includes('<b>noor</b>') && handles(fresh).includes('<b>noor</b>'));
    assert.equal(fresh.counts['<b>noor</b>'], 1);
    assert.deepEqual(handles(await get('/friends?days=2&refresh=0')), handles(fresh), 'then the cache holds what the fresh read saw');
  });

  it('the feed: an empty highlights list, a day after today in the longer windows, a started overlap among shipped ones', async () => {
    const week = await get('/friends?days=7&refresh=1');
    assert.ok(week.entries.some((e) => e.handle === "d'arcy" && e.highlights.length === 0));
    assert.ok(week.entries.some((e) => e.day === '2026-03-05'), 'dated tomorrow');
    const atlas = week.overlaps.filter((o) => o.repo.toLowerCase() === 'atlas');
    assert.ok(atlas.some((o) => o.theirType === 'shipped') && atlas.some((o) => o.theirType === 'started'));
    assert.ok(!(await get('/friends?days=2&refresh=1')).entries.some((e) => e.day > '2026-03-04'));
    assert.equal((await get('/friends?days=30&refresh=1')).entries.filter((e) => e.day > '2026-03-04').length, 1);
  });

  it('invites: QR markup, the hostile one, and 409 for a circle without a remote', async () => {
    assert.match((await get('/friends/invite')).qr_svg, /^<svg [^>]*><rect /);
    d.state.circles.hostileQr = true;
    const hostile = (await get('/friends/invite')).qr_svg;
    for (const part of ['<script>', 'onload=', '<foreignObject', '<a ', '<style>']) assert.ok(hostile.includes(part), part);
    d.state.circles.hostileQr = false;
    d.state.circles.list.unshift({ name: 'garage', backend: 'git', publish: true, members: [], key: 'g' });
    const local = await call(d, 'GET', `/friends/invite?token=${ENC}`);
    assert.deepEqual([local.status, local.data.name, local.data.dir], [409, 'garage', '~/.quorvalemint/circles/garage']);
    d.state.circles.list.shift();
  });

  it('joining with a revoked invite: 400 with an empty body', async () => {
    const r = await call(d, 'POST', `/friends/join?token=${ENC}`, JSON.stringify({ invite: 'quor://join/expired-Abc123' }));
    assert.deepEqual([r.status, r.text], [400, '']);
  });
});
