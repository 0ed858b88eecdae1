'use strict';
// Test rig for the dashboard page: the page served as the app serves it (with its CSP), real Chromium,
// and either a fake native bridge (inside the app) or routed direct requests (plain browser).

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const UI_DIR = path.join(__dirname, '..', '..', 'ui');
const OUT_DIR = path.join(__dirname, 'out');
const DAEMON_ORIGIN = 'http://127.0.0.1:6684';
const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
};

function contentSecurityPolicy() {
  const hash = crypto.createHash('sha256').update(fs.readFileSync(path.join(UI_DIR, 'app.js'))).digest('base64');
  return "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:6684; " +
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:; " + `script-src 'self' 'sha256-${hash}'`;
}

// Serves ui/ the way the app's asset scheme does: three files, their content types, the policy header.
async function startPageServer() {
  const csp = contentSecurityPolicy();
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html';
    const file = path.join(UI_DIR, path.basename(name));
    const type = CONTENT_TYPES[path.extname(file)];
    if (!type || !fs.existsSync(file)) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': type, 'content-security-policy': csp, 'cache-control': 'no-store' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    csp,
    stop: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

async function launchBrowser() {
  // launch() gives every browser a fresh temporary profile of its own.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// One HTTP/1.0 exchange as the native side performs it, against the sample daemon's port.
const WHITE_SPACE = /[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/;
function daemonExchange(port, method, reqPath, body) {
  return new Promise((resolve, reject) => {
    if (method !== 'GET' && method !== 'POST') return reject(`method ${method} not allowed`);
    if (typeof reqPath !== 'string' || !reqPath.startsWith('/') || WHITE_SPACE.test(reqPath)) return reject('bad path');
    const payload = Buffer.from(body == null ? '' : body, 'utf8');
    const head = `${method} ${reqPath} HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${payload.length}\r\n\r\n`;
    const chunks = [];
    let connected = false;
    const sock = net.connect({ host: '127.0.0.1', port });
    sock.setTimeout(30000);
    sock.on('connect', () => { connected = true; sock.write(Buffer.concat([Buffer.from(head, 'latin1'), payload])); });
    sock.on('data', (c) => chunks.push(c));
    sock.on('timeout', () => sock.destroy(new Error('timed out')));
    sock.on('error', (e) => reject(connected ? String(e.message) : `daemon unreachable: ${e.message}`));
    sock.on('close', (hadError) => {
      if (hadError) return;
      const text = Buffer.concat(chunks).toString('utf8');
      const cut = text.indexOf('\r\n\r\n');
      const headText = cut < 0 ? text : text.slice(0, cut);
      const m = /^\S+\s+\+?(\d+)/.exec(headText);
      if (!m || Number(m[1]) > 65535) return reject('malformed response from daemon');
      resolve({ status: Number(m[1]), body: cut < 0 ? '' : text.slice(cut + 4) });
    });
  });
}

function readConfigToken(configDir) {
  const file = path.join(configDir, 'config.json');
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return { configFound: false, token: null };
    throw `cannot read config.json: ${e.message}`;
  }
  let parsed;
  try { parsed = JSON.parse(text); } catch (_) { throw 'config.json is not valid JSON'; }
  return { configFound: true, token: typeof parsed.daemon_token === 'string' ? parsed.daemon_token : null };
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Defined before the page's script runs, frozen, as the shell's bridge is.
function fakeBridgeScript() {
  const handlers = new Map();
  const bridge = Object.freeze({
    invoke(command, args) {
      return window.__quorNative(command, args === undefined ? null : args)
        .then((r) => (r.ok ? r.value : Promise.reject(r.error)));
    },
    listen(name, handler) {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(handler);
      return Promise.resolve(() => handlers.get(name).delete(handler));
    },
    appVersion() { return Promise.resolve('0.2.1'); },
  });
  Object.defineProperty(window, 'quorBridge', { value: bridge, enumerable: true });
  window.__quorEmit = (name, payload) => {
    const set = handlers.get(name) || new Set();
    for (const h of set) h({ event: name, payload });
    return set.size;
  };
}

// The clipboard as WebKitGTK keeps it: a write is taken only when it starts while a click or a key is
// being handled (Chromium would also take one made after an await). A ClipboardItem's promised text is
// read when it resolves. `refuse` turns every write down, as a clipboard that is not there.
function gestureClipboardScript() {
  if (window.__clipboard) return;
  let handling = false;
  const settle = new MessageChannel();
  settle.port1.onmessage = () => { handling = false; };
  for (const type of ['click', 'keydown', 'keyup', 'mousedown', 'mouseup']) {
    window.addEventListener(type, () => { handling = true; settle.port2.postMessage(0); }, true);
    window.addEventListener(type, () => { handling = false; });
  }
  const state = { copies: [], refused: [], refuse: false };
  const allowed = (how) => {
    if (handling && !state.refuse) return true;
    state.refused.push(how);
    return false;
  };
  const denied = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  const clipboard = {
    writeText(text) {
      if (!allowed('writeText')) return denied();
      state.copies.push(String(text));
      return Promise.resolve();
    },
    write(items) {
      if (!allowed('write')) return denied();
      return items[0].getType('text/plain').then((blob) => (typeof blob === 'string' ? blob : blob.text()))
        .then((text) => { state.copies.push(text); });
    },
  };
  Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
  document.execCommand = (command) => {
    if (command !== 'copy' || !allowed('execCommand')) return false;
    const el = document.activeElement;
    state.copies.push(el && typeof el.value === 'string' ? el.value.slice(el.selectionStart, el.selectionEnd) : String(getSelection()));
    return true;
  };
  window.__clipboard = state;
}

function cspWatchScript() {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

// Opens the dashboard in a fresh context. `app` true: the fake bridge, whose daemon_request talks to the
// sample daemon and whose read_daemon_token reads config.json in configDir; false: direct requests,
// routed from 127.0.0.1:6684 to the sample daemon.
async function openDashboard(browser, opts) {
  const { server, daemon, app = true, configDir = tempDir('quor-cfg-'), native = {}, clock = null,
    hash = '', storage = {}, reducedMotion = 'no-preference', viewport = { width: 1100, height: 720 },
    timezoneId, locale, initScripts = [] } = opts;
  const context = await browser.newContext({ viewport, reducedMotion, timezoneId, locale });
  const page = await context.newPage();
  const calls = [];
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.addInitScript(cspWatchScript);
  for (const script of initScripts) await page.addInitScript(script);
  if (Object.keys(storage).length) {
    await page.addInitScript((entries) => {
      try {
        for (const [k, v] of entries) localStorage.setItem(k, v);
      } catch (_) { /* about:blank has no storage */ }
    }, Object.entries(storage));
  }

  if (app) {
    const commands = {
      daemon_request: (a) => daemonExchange(daemon.port, a.method, a.path, a.body),
      read_daemon_token: () => readConfigToken(configDir),
      start_daemon: () => null,
      open_external: () => null,
      set_tray_summary: () => null,
      hide_window: () => null,
      take_pending_join: () => null,
      tray_shortcut: () => 'CmdOrCtrl+Shift+N',
      ...native,
    };
    await page.exposeFunction('__quorNative', async (command, args) => {
      const call = { command, args, at: Date.now(), settled: false };
      calls.push(call);
      const body = commands[command];
      try {
        if (!body) return { ok: false, error: `command ${command} not found` };
        return { ok: true, value: (await body(args || {})) ?? null };
      } catch (e) {
        return { ok: false, error: typeof e === 'string' ? e : String(e && e.message) };
      } finally {
        call.settled = true;
      }
    });
    await page.addInitScript(fakeBridgeScript);
  } else {
    await page.route(`${DAEMON_ORIGIN}/**`, async (route) => {
      const req = route.request();
      const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type',
        'access-control-allow-methods': 'GET, POST' };
      if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
      const u = new URL(req.url());
      try {
        const reply = await daemonExchange(daemon.port, req.method(), u.pathname + u.search, req.postData());
        return route.fulfill({ status: reply.status, headers: { ...cors, 'content-type': 'application/json' }, body: reply.body });
      } catch (_) {
        return route.abort('connectionrefused');
      }
    });
  }
  // A paused clock: time moves only when a test says so.
  if (clock) {
    await page.clock.install({ time: clock.time });
    // On a busy machine the blank page's clock can pass the pause time before the pause arrives; the
    // dashboard's own document replays the install and the pause, so it still starts paused there.
    await page.clock.pauseAt(clock.time + 1000).catch((e) => {
      if (!/fast-forward to the past/.test(String(e))) throw e;
    });
  }
  await page.goto(server.url + (hash ? '#' + hash : ''));

  return {
    page,
    context,
    calls,
    pageErrors,
    configDir,
    // Every native call answered, and a moment for the page to act on the answers (arm its next timer).
    idle: async () => {
      await waitFor(() => calls.every((c) => c.settled), { what: 'native calls to settle' });
      await new Promise((r) => setTimeout(r, 40));
    },
    emit: (name, payload) => page.evaluate(([n, p]) => window.__quorEmit(n, p), [name, payload]),
    close: () => context.close(),
  };
}

// Polls with Node's own timers, so it works while the page's clock is faked.
async function until(page, fn, arg, { timeout = 5000, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

async function waitFor(check, { timeout = 5000, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// A held answer (the sample daemon's `hold`) let go, and the page has had it: the bridge call
// returned, and its reply reaches the page before anything a test asks the page afterwards.
// Every such request still out when it is let go counts, so an earlier answer to the same path does not.
async function released(d, held, pathPart, { timeout = 5000 } = {}) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no request for ${pathPart} reached the hold`)), timeout); });
  await Promise.race([held.arrived, late]).finally(() => clearTimeout(timer));
  const fits = (c) => c.command === 'daemon_request' && c.args.path.includes(pathPart);
  const out = d.calls.filter((c) => fits(c) && !c.settled);
  held.release();
  await waitFor(() => (out.length > 0 ? out.every((c) => c.settled) : d.calls.some((c) => fits(c) && c.settled)),
    { timeout, what: `the answer to ${pathPart}` });
}

// The page at rest for a screenshot: its fonts loaded and no animation or transition part way (the
// page's paused clock does not hold these back). An endless one never rests; the shot stops it.
function untilStill(page, { timeout = 20000 } = {}) {
  return until(page, () => document.fonts.status === 'loaded' && document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity), null, { timeout, what: 'the page at rest' });
}

const gateView = (page) => page.evaluate(() => gateView);
const untilGate = (page, view, timeout) =>
  until(page, (v) => gateView === v, view, { timeout, what: `gate view ${view}` });
const untilReady = (page, timeout) => until(page, () => appReady && gateView === null, null, { timeout, what: 'ready' });

// Installs the WebKitGTK-like clipboard in the page; `copies()` and `refused()` read what it saw.
async function gestureClipboard(page, { refuse = false } = {}) {
  await page.evaluate(gestureClipboardScript);
  await page.evaluate((r) => { window.__clipboard.refuse = r; }, refuse);
  return {
    copies: () => page.evaluate(() => window.__clipboard.copies.slice()),
    refused: () => page.evaluate(() => window.__clipboard.refused.slice()),
    refuse: (on) => page.evaluate((r) => { window.__clipboard.refuse = r; }, on),
  };
}

async function screenshot(page, name) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  const file = path.join(OUT_DIR, name + '.png');
  await page.screenshot({ path: file });
  return file;
}

// One page server, one browser and one sample daemon shared by the tests of a file. `open`
// loads the dashboard on them; `ready` loads it connected, with config.json holding the token.
function dashboardSuite({ token = 'tok+/=é', daemon: daemonOptions = {} } = {}) {
  const { before, after } = require('node:test');
  const { startSampleDaemon } = require('../../tools/sample-daemon/sample-daemon.js');
  const suite = {};
  before(async () => {
    suite.server = await startPageServer();
    suite.browser = await launchBrowser();
    suite.daemon = await startSampleDaemon({ port: 0, host: '127.0.0.1', token, ...daemonOptions });
  });
  after(async () => {
    await suite.browser.close();
    await suite.daemon.stop();
    await suite.server.stop();
  });
  suite.open = (opts = {}) => openDashboard(suite.browser, { server: suite.server, daemon: suite.daemon, ...opts });
  suite.ready = async (opts = {}) => {
    const configDir = tempDir('quor-cfg-');
    suite.daemon.writeConfig(configDir);
    const d = await suite.open({ configDir, ...opts });
    await untilReady(d.page);
    return d;
  };
  return suite;
}

module.exports = {
  startPageServer, launchBrowser, openDashboard, daemonExchange, readConfigToken, tempDir, until, waitFor,
  gateView, untilGate, untilReady, untilStill, screenshot, gestureClipboard, released, contentSecurityPolicy, DAEMON_ORIGIN, dashboardSuite,
};
