#!/usr/bin/env node
'use strict';
// A stand-in for the quor daemon: the same HTTP interface on loopback, realistic data in memory,
// and switches for the failures the dashboard must survive. Used by tests and for trying the app.
//
//   const d = await startSampleDaemon({ port: 0, host: '127.0.0.1', token: 'T', now: () => new Date() });
//   d.port, d.url, d.token, d.requests ({ method, path, pathname, query, body, at })
//   await d.set({ down, slowMs, status500, nonJson, ingestRunning, olderDaemon })  (merged)
//   d.rotateToken(t), d.newDay(), d.startIngest(), d.finishIngest(), d.writeConfig(dir, extra), await d.stop()
//   d.override({ path, method?, query?, status?, body?, type?, delayMs?, times? }) → id; d.clearOverrides(id?)
//     One read can fail or lag while the others answer: the first rule whose path (exact), method and
//     query entries (each key equal; the token is never matched) fit the request applies. delayMs holds
//     it; status answers with body (a string, '' allowed, or a value sent as JSON; default an error
//     object) instead of the endpoint; times limits how often the rule applies (unlimited by default).
//   d.hold({ path, method?, query?, status?, body?, times? }) → { arrived, release() }: an override whose
//     answers wait until release(); arrived resolves when the first request reaches it. A test then
//     looks at the page while the answer is on its way, however busy the machine is.
// More options: ingestMs (600), summaryMs (0), installMs (300), neverIngested (false),
// maxRequests (keep only the newest N in d.requests; unlimited by default).
// d.state is the in-memory model, for shaping a case by hand: state.team = null (no team),
// state.shareCard = false, state.searchDegraded = true, state.history.today.shown = 0 (empty today),
// state.circles.list = [] (in no circle), state.circles.defaultBackend = null (no hosted backend),
// state.settings.webhooks / .schedule / .ai, state.aiState = 'off' | 'unavailable' (the résumé answer),
// state.omitCounts = true (facts missing counts), state.ingestOutcome = 'never-starts' | 'no-stamp'.
// A POST /deliver/today with no channel configured answers 200 with an empty body.
// state.settings.setInstalled(['claude-cli']) (the CLI tools present),
// state.settings.installError = 'npm …' (installs fail), state.settings.installHold = promise (installs wait for it), state.searchRows = edgeSearchRows(now) (search-samples.js).
// state.team.published = 'nothing' | 'headsUpOnly', state.circles.hostileQr = true (QR markup that tries
// to act), a git circle without `remote` first in state.circles.list (the invite answers 409). Joining with an invite that begins "expired" answers 400
// with an empty body.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { DaemonModel } = require('./model');
const { ENDPOINTS } = require('./endpoints');

const DEFAULT_PORT = 6684;
const DEFAULT_HOST = '127.0.0.1';
const MAX_BODY_BYTES = 1 << 20;
const NOT_JSON_BODY = '<html><body>upstream <b>proxy</b> error</body></html>';
const CORS_METHODS = 'GET, POST';
const CORS_HEADERS = 'content-type';
// What a daemon from before the report view, circle management and webhook saving lacks.
const OLDER_DAEMON_MISSING = new Set(['/view', '/friends/manage', '/friends/publish']);
const OLDER_DAEMON_CONFIG_KEYS = new Set(['schedule', 'ai']);

function randomToken() {
  return crypto.randomBytes(18).toString('base64url');
}

function faultApplies(rule, pathname) {
  if (rule instanceof RegExp) return rule.test(pathname);
  return rule === true;
}

function splitTarget(target) {
  const at = target.indexOf('?');
  const pathname = at < 0 ? target : target.slice(0, at);
  return { pathname, query: new URLSearchParams(at < 0 ? '' : target.slice(at + 1)) };
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on('data', (part) => {
      size += part.length;
      if (size > MAX_BODY_BYTES) {
        reject(new Error('too large'));
        req.destroy();
        return;
      }
      parts.push(part);
    });
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

class SampleDaemon {
  constructor(opts) {
    this.host = opts.host ?? DEFAULT_HOST;
    this.port = opts.port ?? DEFAULT_PORT;
    this.clock = opts.now ?? (() => new Date());
    this.currentToken = opts.token ?? randomToken();
    this.summaryMs = opts.summaryMs ?? 0;
    this.installMs = opts.installMs ?? 300;
    this.requests = [];
    this.overrides = [];
    this.nextOverrideId = 1;
    this.maxRequests = opts.maxRequests ?? Infinity;
    this.log = opts.log ?? null; // called with "METHOD /path?query" (the token left out) for every request
    this.faults = { down: false, slowMs: 0, status500: false, nonJson: false, ingestRunning: false, olderDaemon: false };
    this.state = new DaemonModel({ now: this.clock, ingestMs: opts.ingestMs ?? 600, neverIngested: Boolean(opts.neverIngested) });
    this.server = http.createServer((req, res) => {
      this.handle(req, res).catch((err) => this.send(req, res, 500, JSON.stringify({ error: String(err && err.message) })));
    });
    this.listening = false;
    this.transition = Promise.resolve();
  }

  get token() {
    return this.currentToken;
  }

  get url() {
    return `http://${this.host.includes(':') ? `[${this.host}]` : this.host}:${this.port}`;
  }

  listen(port) {
    return new Promise((resolve, reject) => {
      const onError = (err) => reject(err);
      this.server.once('error', onError);
      this.server.listen(port, this.host, () => {
        this.server.off('error', onError);
        this.port = this.server.address().port;
        this.listening = true;
        resolve();
      });
    });
  }

  close() {
    if (!this.listening) return Promise.resolve();
    this.listening = false;
    return new Promise((resolve) => {
      this.server.close(() => resolve());
      this.server.closeAllConnections();
    });
  }

  // Merges the switches; the promise settles once a down/up change took effect.
  set(changes = {}) {
    const wasDown = this.faults.down;
    this.faults = { ...this.faults, ...changes };
    if ('ingestRunning' in changes) this.state.holdIngest(Boolean(changes.ingestRunning));
    if ('down' in changes && Boolean(changes.down) !== Boolean(wasDown)) {
      this.transition = this.transition.then(() => (changes.down ? this.close() : this.listen(this.port)));
    }
    return this.transition;
  }

  override(rule) {
    if (!rule || typeof rule.path !== 'string') throw new Error('an override needs a path');
    const id = this.nextOverrideId++;
    this.overrides.push({ ...rule, id, left: rule.times ?? Infinity });
    return id;
  }

  hold(rule) {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    let arrive;
    const arrived = new Promise((resolve) => { arrive = resolve; });
    const id = this.override({ ...rule, gate, arrive, release });
    return { id, arrived, release: () => release() };
  }

  clearOverrides(id) {
    // A cleared hold lets its waiting answers go.
    for (const r of this.overrides) if (r.release && (id === undefined || r.id === id)) r.release();
    this.overrides = id === undefined ? [] : this.overrides.filter((r) => r.id !== id);
  }

  matchOverride(method, pathname, query) {
    const rule = this.overrides.find((r) => r.left > 0 && r.path === pathname
      && (!r.method || r.method === method)
      && Object.entries(r.query || {}).every(([k, v]) => query.get(k) === String(v)));
    if (rule) rule.left -= 1;
    return rule;
  }

  rotateToken(newToken) {
    this.currentToken = String(newToken);
  }

  newDay() {
    this.state.newDay();
  }

  startIngest() {
    return this.state.startRun(false);
  }

  // Ends the run in progress, or runs a whole one at once when none is.
  finishIngest() {
    if (!this.state.ingest.running) this.state.ingest.running = true;
    this.state.finishRun();
  }

  writeConfig(dir, extra = {}) {
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'config.json');
    fs.writeFileSync(file, `${JSON.stringify({ daemon_token: this.currentToken, ...extra }, null, 2)}\n`, { mode: 0o600 });
    return file;
  }

  async stop() {
    this.state.stopTimers();
    await this.transition;
    await this.close();
  }

  corsHeaders(req) {
    const origin = req.headers.origin;
    if (!origin) return {};
    return {
      'Access-Control-Allow-Origin': origin,
      'Access-Control-Allow-Methods': CORS_METHODS,
      'Access-Control-Allow-Headers': CORS_HEADERS,
      Vary: 'Origin',
    };
  }

  // A full length on every answer: HTTP/1.0 clients read to the end of the stream.
  send(req, res, status, text, type = 'application/json; charset=utf-8', extra = {}) {
    if (res.headersSent || res.destroyed) return;
    const body = Buffer.from(text ?? '', 'utf8');
    const headers = { ...this.corsHeaders(req), 'Cache-Control': 'no-store', ...extra };
    if (status !== 204) {
      headers['Content-Type'] = type;
      headers['Content-Length'] = body.length;
    }
    res.writeHead(status, headers);
    res.end(status === 204 ? undefined : body);
  }

  sendJson(req, res, status, value, extra) {
    this.send(req, res, status, JSON.stringify(value), undefined, extra);
  }

  async handle(req, res) {
    let body;
    try {
      body = await readBody(req);
    } catch {
      this.sendJson(req, res, 413, { error: 'body too large' });
      return;
    }
    const { pathname, query } = splitTarget(req.url || '/');
    this.requests.push({ method: req.method, path: req.url, pathname, query: Object.fromEntries(query), body, at: this.clock() });
    if (this.requests.length > this.maxRequests) this.requests.splice(0, this.requests.length - this.maxRequests);
    if (this.log) {
      const shown = new URLSearchParams(query);
      shown.delete('token');
      this.log(`${req.method} ${pathname}${shown.size ? `?${shown}` : ''}`);
    }
    if (this.faults.slowMs > 0) await new Promise((resolve) => setTimeout(resolve, this.faults.slowMs));

    if (req.method === 'OPTIONS') return this.send(req, res, 204, '');
    const rule = this.matchOverride(req.method, pathname, query);
    if (rule && rule.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, rule.delayMs));
    if (rule && rule.gate) {
      rule.arrive();
      await rule.gate;
    }
    if (rule && rule.status !== undefined) {
      const text = rule.body === undefined ? JSON.stringify({ error: `sample override ${rule.status}` })
        : typeof rule.body === 'string' ? rule.body : JSON.stringify(rule.body);
      return this.send(req, res, rule.status, text, rule.type);
    }
    if (faultApplies(this.faults.status500, pathname)) return this.sendJson(req, res, 500, { error: 'internal error (sample fault)' });
    if (faultApplies(this.faults.nonJson, pathname)) return this.send(req, res, 200, NOT_JSON_BODY, 'text/html; charset=utf-8');

    const older = Boolean(this.faults.olderDaemon);
    const methods = older && OLDER_DAEMON_MISSING.has(pathname) ? undefined : ENDPOINTS[pathname];
    if (!methods) return this.sendJson(req, res, 404, { error: `no such endpoint: ${pathname}` });
    const endpoint = methods[req.method];
    if (!endpoint) return this.sendJson(req, res, 405, { error: `${req.method} not allowed here` }, { Allow: Object.keys(methods).join(', ') });
    // A missing token is the empty token: a daemon configured with "" accepts requests without one.
    if (!endpoint.public && (query.get('token') ?? '') !== this.currentToken) {
      return this.sendJson(req, res, 403, { error: 'token rejected' });
    }
    let parsed = {};
    if (endpoint.body === 'json' && body.trim() !== '') {
      try {
        parsed = JSON.parse(body);
      } catch {
        return this.sendJson(req, res, 400, { error: 'the body is not valid JSON' });
      }
      if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
        return this.sendJson(req, res, 400, { error: 'the body must be a JSON object' });
      }
    }
    if (older && pathname === '/config' && req.method === 'POST' && Object.keys(parsed).some((k) => !OLDER_DAEMON_CONFIG_KEYS.has(k))) {
      return this.sendJson(req, res, 400, { error: 'expected "schedule" or "ai"' });
    }
    const answer = await endpoint.run(this.state, { query, body: parsed, summaryMs: this.summaryMs, installMs: this.installMs });
    if ('text' in answer) return this.send(req, res, answer.status, answer.text, answer.type);
    return this.sendJson(req, res, answer.status, answer.body);
  }
}

async function startSampleDaemon(opts = {}) {
  const daemon = new SampleDaemon(opts);
  await daemon.listen(daemon.port);
  return daemon;
}

const USAGE = 'usage: sample-daemon.js [--port 6684] [--host 127.0.0.1] [--token T] [--data-dir DIR] [--log]';

function parseArgs(argv) {
  const opts = {};
  const names = { '--port': 'port', '--host': 'host', '--token': 'token', '--data-dir': 'dataDir' };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--log') {
      opts.log = true;
      continue;
    }
    const name = names[argv[i]];
    if (!name || i + 1 >= argv.length) throw new Error(argv[i] === '--help' ? '' : `unknown or incomplete option: ${argv[i]}`);
    opts[name] = argv[++i];
  }
  if (opts.port !== undefined) {
    const port = Number(opts.port);
    if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`not a port: ${opts.port}`);
    opts.port = port;
  }
  return opts;
}

// The keys of a config.json already there, but its token: writing ours must not lose the rest.
function existingConfig(dir) {
  let value;
  try {
    value = JSON.parse(fs.readFileSync(path.join(dir, 'config.json'), 'utf8'));
  } catch {
    return {};
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const { daemon_token: _replaced, ...rest } = value;
  return rest;
}

async function main(argv) {
  let opts;
  try {
    opts = parseArgs(argv);
  } catch (err) {
    if (err.message) console.error(err.message);
    console.error(USAGE);
    process.exit(2);
  }
  // The résumé takes a moment, as a real model does, so the page's placeholders are visible.
  // --log: one line per request on standard output, for a test that watches what reached the daemon.
  const log = opts.log ? (line) => console.log(line) : null;
  const daemon = await startSampleDaemon({ ...opts, log, summaryMs: 900, installMs: 2500, maxRequests: 1000 });
  if (opts.dataDir) daemon.writeConfig(opts.dataDir, existingConfig(opts.dataDir));
  else if (opts.token === undefined) console.error(`token: ${daemon.token} (pass --data-dir to write it into config.json instead)`);
  console.log(`sample daemon listening on ${daemon.url}`);
  const shutdown = () => daemon.stop().then(() => process.exit(0));
  process.once('SIGINT', shutdown);
  process.once('SIGTERM', shutdown);
}

if (require.main === module) {
  main(process.argv.slice(2)).catch((err) => {
    console.error(`sample daemon: ${err.message}`);
    process.exit(1);
  });
}

module.exports = { startSampleDaemon };
