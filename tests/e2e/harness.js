'use strict';
// Runs the real program under a private X server and session bus, with private XDG folders
// in a temporary directory and, when asked, the sample daemon on 127.0.0.1:6684. Reusable
// by any end-to-end test: start a session, launch the app (more than once if you like),
// look at its windows, send it what a window manager would, take screenshots.

const { spawn, execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const { decodePng } = require('../page/pixels');

const run = promisify(execFile);
const ROOT = path.resolve(__dirname, '..', '..');
const OUT = path.join(__dirname, 'out');
const DAEMON_PORT = 6684;
const WINDOW_TITLE = 'quorvalemint';

function findProgram() {
  if (process.env.QUOR_BIN) return path.resolve(process.env.QUOR_BIN);
  for (const dir of ['build', 'build-run']) {
    const candidate = path.join(ROOT, dir, 'src', 'main', 'quor-tray');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('no quor program: build it first or set QUOR_BIN');
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function waitFor(what, probe, { timeoutMs = 20000, everyMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The helper that sends WM_DELETE_WINDOW, built once next to the outputs.
function wmCloseHelper() {
  const source = path.join(__dirname, 'wm_close.c');
  const binary = path.join(OUT, 'wm-close');
  fs.mkdirSync(OUT, { recursive: true });
  if (!fs.existsSync(binary) || fs.statSync(binary).mtimeMs < fs.statSync(source).mtimeMs)
    execFileSync('cc', ['-O2', '-Wall', '-o', binary, source, '-lX11']);
  return binary;
}

// Starts a child and collects its output; `exited` settles with { code, signal }.
function startChild(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  const out = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { out.stdout += d; });
  child.stderr.on('data', (d) => { out.stderr += d; });
  const exited = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
  return { child, out, exited, pid: child.pid };
}

async function stopChild(c, signal = 'SIGTERM', graceMs = 3000) {
  if (!c || c.child.exitCode !== null || c.child.signalCode !== null) return;
  c.child.kill(signal);
  const ended = await Promise.race([c.exited, sleep(graceMs).then(() => null)]);
  if (!ended) {
    c.child.kill('SIGKILL');
    await c.exited;
  }
}

async function startXvfb() {
  // -displayfd lets the server pick a free display and tell us which.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((done, fail) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) done(`:${text.trim()}`);
    });
    xvfb.on('exit', (code) => fail(new Error(`Xvfb ended with ${code}`)));
  });
  return { child: xvfb, display, exited: new Promise((done) => xvfb.on('exit', done)) };
}

async function startBus(env, identity) {
  const bus = startChild('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, ...identity });
  const address = await waitFor('the session bus', async () => {
    const line = bus.out.stdout.split('\n')[0];
    return line && line.includes('=') ? line.trim() : null;
  }, { timeoutMs: 5000, everyMs: 20 });
  return { ...bus, address };
}

class Session {
  constructor() {
    this.apps = [];
  }

  // options.daemon: start the sample daemon with a token written into the data directory;
  // options.now: the daemon's clock (a function giving a Date).
  // options.user ({ uid, gid }): the session bus and the program run as that user, who owns
  // the session's folders (the test itself runs as root).
  async start({ daemon = false, token = 'e2e-token-Zk4+/=', now, user = null } = {}) {
    this.user = user;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quor-e2e-'));
    if (user) fs.chmodSync(this.dir, 0o755);
    const folder = (name, mode = 0o755) => {
      const p = path.join(this.dir, name);
      fs.mkdirSync(p, { recursive: true, mode });
      fs.chmodSync(p, mode);
      return p;
    };
    this.paths = {
      home: folder('home'),
      runtime: folder('runtime', 0o700),
      data: folder('xdg-data'),
      cache: folder('xdg-cache'),
      config: folder('xdg-config'),
      quorData: folder('quor-data'),
    };
    if (user) for (const p of Object.values(this.paths)) fs.chownSync(p, user.uid, user.gid);
    this.xvfb = await startXvfb();
    this.display = this.xvfb.display;
    this.env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: this.paths.home,
      DISPLAY: this.display,
      XDG_RUNTIME_DIR: this.paths.runtime,
      XDG_DATA_HOME: this.paths.data,
      XDG_CACHE_HOME: this.paths.cache,
      XDG_CONFIG_HOME: this.paths.config,
      QUOR_DATA_DIR: this.paths.quorData,
      NO_AT_BRIDGE: '1',
      LIBGL_ALWAYS_SOFTWARE: '1',
    };
    this.bus = await startBus(this.env, this.asUser());
    this.env.DBUS_SESSION_BUS_ADDRESS = this.bus.address;
    if (daemon) {
      const { startSampleDaemon } = require(path.join(ROOT, 'tools', 'sample-daemon', 'sample-daemon.js'));
      try {
        this.daemon = await startSampleDaemon({ port: DAEMON_PORT, host: '127.0.0.1', token, now });
      } catch (err) {
        throw new Error(`cannot start the sample daemon on 127.0.0.1:${DAEMON_PORT} (in use?): ${err.message}`);
      }
      this.daemon.writeConfig(this.paths.quorData, {});
    }
    return this;
  }

  // The spawn options that run a child as the session's user (none: as the test).
  asUser() {
    return this.user ? { uid: this.user.uid, gid: this.user.gid } : {};
  }

  // Starts the program; gives the child record ({ child, out, exited, pid }).
  launch(args = [], extraEnv = {}) {
    const app = startChild(findProgram(), args, { env: { ...this.env, ...extraEnv }, cwd: this.paths.home, ...this.asUser() });
    this.apps.push(app);
    return app;
  }

  // A tool that hangs is ended, so a wait that polls with it tries again instead of hanging too.
  async x(command, args, { timeoutMs = 60000 } = {}) {
    const { stdout } = await run(command, args, { env: this.env, timeout: timeoutMs, killSignal: 'SIGKILL' });
    return stdout;
  }

  // Ids of the program's top-level windows, all or only the mapped ones.
  async windows({ mapped = false } = {}) {
    const args = ['search'];
    if (mapped) args.push('--onlyvisible');
    args.push('--name', `^${WINDOW_TITLE}$`);
    try {
      return (await this.x('xdotool', args, { timeoutMs: 15000 })).split('\n').filter(Boolean);
    } catch {
      return []; // xdotool exits 1 when nothing matches, and now and then a search never answers
    }
  }

  // Fails at once, with its output, when the first launch has ended instead.
  waitForMappedWindow(opts) {
    return waitFor('the window to be mapped', async () => {
      this.checkAlive();
      return (await this.windows({ mapped: true }))[0];
    }, { timeoutMs: 45000, ...opts }); // a first start on a busy machine can take long
  }

  checkAlive(app = this.apps[0]) {
    if (!app || (app.child.exitCode === null && app.child.signalCode === null)) return;
    throw new Error(`the program ended (${app.child.exitCode ?? app.child.signalCode}): ${app.out.stderr}`);
  }

  async waitForNoMappedWindow(opts) {
    await waitFor('the window to be unmapped', async () => (await this.windows({ mapped: true })).length === 0, opts);
  }

  async mapState(windowId) {
    const info = await this.x('xwininfo', ['-id', windowId]);
    return /Map State:\s+(\w+)/.exec(info)[1];
  }

  // A close request as a window manager sends it.
  async sendClose(windowId) {
    await this.x(wmCloseHelper(), [windowId]);
  }

  async screenshot(name) {
    fs.mkdirSync(OUT, { recursive: true });
    const file = path.join(OUT, name);
    await this.x('import', ['-display', this.display, '-window', 'root', file]);
    return file;
  }

  // The window's pixels as an 8-bit RGB PNG (what tests/page/pixels.js reads), also kept in out/.
  // `popups`: the screen over the window's area, with the popups it opened (a select's list).
  async windowShot(windowId, name, { popups = false } = {}) {
    fs.mkdirSync(OUT, { recursive: true });
    const file = path.join(OUT, name);
    let what = ['-window', windowId];
    if (popups) {
      const g = await this.geometry(windowId);
      what = ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage'];
    }
    await this.x('import', ['-display', this.display, ...what, '-strip', '-depth', '8', `PNG24:${file}`]);
    return fs.readFileSync(file);
  }

  // The window once it has stopped changing: `still` shots in a row alike, taken `everyMs` apart.
  async settledWindowShot(windowId, name, { still = 3, everyMs = 300, timeoutMs = 30000, popups = false } = {}) {
    const deadline = Date.now() + timeoutMs;
    const pixels = (png) => decodePng(png).rgba;
    let last = await this.windowShot(windowId, name, { popups });
    for (let alike = 1; alike < still;) {
      if (Date.now() > deadline) throw new Error(`${name}: the window kept changing for ${timeoutMs} ms`);
      await sleep(everyMs);
      const next = await this.windowShot(windowId, name, { popups });
      alike = pixels(next).equals(pixels(last)) ? alike + 1 : 1;
      last = next;
    }
    return last;
  }

  // As a window manager resizes it; there is none, so the request is the new size.
  async resize(windowId, width, height) {
    await this.x('xdotool', ['windowsize', '--sync', windowId, String(width), String(height)]);
  }

  // Distinct colours inside a rectangle of a screenshot: a painted page has many, a bare
  // background one.
  async colours(file, { x, y, width, height }) {
    const { stdout } = await run('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-format', '%k', 'info:']);
    return Number(stdout.trim());
  }

  async geometry(windowId) {
    const info = await this.x('xwininfo', ['-id', windowId]);
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
    return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  }

  // Requests the daemon saw, optionally only those for one path.
  requests(pathname) {
    if (!this.daemon) return [];
    return this.daemon.requests.filter((r) => pathname === undefined || r.pathname === pathname);
  }

  async stop() {
    for (const app of this.apps) await stopChild(app);
    if (this.daemon) await this.daemon.stop();
    await stopChild(this.bus);
    if (this.xvfb) {
      this.xvfb.child.kill('SIGTERM');
      await this.xvfb.exited;
    }
    if (this.dir && !process.env.QUOR_E2E_KEEP) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

async function startSession(options) {
  const session = new Session();
  try {
    return await session.start(options);
  } catch (err) {
    await session.stop();
    throw err;
  }
}

// Child processes of `pid`, each with its name and state letter (Z for a zombie).
function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; } // gone meanwhile
    const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    if (Number(ppid) === pid) out.push({ pid: Number(entry), name, state });
  }
  return out;
}

module.exports = { startSession, waitFor, sleep, OUT, ROOT, findProgram, stopChild, childrenOf };
