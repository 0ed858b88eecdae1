'use strict';
// The real self-update under Xvfb: a test build installed into a scratch prefix as the
// per-version tree finds a newer signed build on a local HTTPS server, installs it, restarts
// into it when its window is hidden, and the new version runs hidden without the launch's
// join link. Needs a build with -DQUOR_UPDATE_TEST_SEAM=ON (QUOR_UPDATE_SEAM_BIN), which
// reads its endpoint, key, CA and version from update-test.json in its own tree.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const { execFileSync, spawn } = require('child_process');
const { startSession, waitFor, ROOT, childrenOf } = require('./harness');

const SEAM_BIN = process.env.QUOR_UPDATE_SEAM_BIN;
const NO_HOST = 'quor tray: no status-bar host on this session; the menu is not shown\n';

function startServer(dir) {
  const child = spawn('node', [path.join(ROOT, 'tests/update/https_server.js'), path.join(dir, 'server.pem'),
    path.join(dir, 'server.key'), path.join(dir, 'routes.json'), path.join(dir, 'requests.log')],
  { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve({ child, port: Number(String(d).trim()) }));
    child.once('exit', (code) => reject(new Error(`the HTTPS server ended (${code})`)));
  });
}

// One version's tree: the program and what the test build reads beside it.
function writeTree(dir, version, settings) {
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(SEAM_BIN, path.join(dir, 'quor-tray'));
  fs.chmodSync(path.join(dir, 'quor-tray'), 0o755);
  // The updater's network and archive module, which each version's tree carries beside its program.
  fs.copyFileSync(path.join(path.dirname(SEAM_BIN), 'libquor-update-io.so'), path.join(dir, 'libquor-update-io.so'));
  // And the module its web process loads, in a folder of its own.
  fs.mkdirSync(path.join(dir, 'web-process'));
  fs.copyFileSync(path.join(path.dirname(SEAM_BIN), 'web-process', 'libquor-web-process.so'),
    path.join(dir, 'web-process', 'libquor-web-process.so'));
  fs.writeFileSync(path.join(dir, 'update-test.json'), JSON.stringify({ ...settings, version }));
}

// A scratch folder with the run's CA and keys and the HTTPS server answering from routes.json.
async function startUpdateServer(t) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quor-update-e2e-'));
  t.after(() => { if (!process.env.QUOR_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true }); });
  // Other users read the CA and reach the helper's socket in here.
  fs.chmodSync(work, 0o755);
  execFileSync('bash', [path.join(ROOT, 'tests/update/make_fixtures.sh'), work]);
  fs.chmodSync(path.join(work, 'ca.pem'), 0o644);
  fs.writeFileSync(path.join(work, 'routes.json'), '{}');
  const server = await startServer(work);
  t.after(() => server.child.kill());
  const settings = {
    endpoint: `https://localhost:${server.port}/releases/latest/latest.json`,
    pubkey: fs.readFileSync(path.join(work, 'release.pub'), 'utf8'),
    ca_file: path.join(work, 'ca.pem'),
  };
  // The server writes its log at the first request; before that nothing was asked.
  const requests = (part) => {
    const log = path.join(work, 'requests.log');
    return fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.includes(part)).length : 0;
  };
  return { work, port: server.port, settings, requests };
}

// The release `version`: its tree packed, signed by minisign, and the manifest naming it;
// with `holdUntil` (a file) the manifest's answer waits until that file exists.
function publishRelease(fixture, version, { holdUntil } = {}) {
  const { work, port, settings } = fixture;
  const release = path.join(work, `release-${version}`);
  writeTree(release, version, settings);
  const name = `quor-tray-${version}-linux-x86_64.tar.gz`;
  const archive = path.join(work, name);
  execFileSync('tar', ['-czf', archive, '-C', release, '.']);
  execFileSync('minisign', ['-S', '-s', path.join(work, 'release.key'), '-m', archive,
    '-t', `quor-tray ${version} linux-x86_64`]);
  fs.writeFileSync(path.join(work, 'latest.json'), JSON.stringify({
    version, pub_date: '2026-12-16T10:00:00Z',
    platforms: { 'linux-x86_64': { url: `https://localhost:${port}/${name}`,
      signature: fs.readFileSync(`${archive}.minisig`, 'utf8') } },
  }));
  fs.writeFileSync(path.join(work, 'routes.json'), JSON.stringify({
    '/releases/latest/latest.json': { file: path.join(work, 'latest.json'), type: 'application/json', hold_until: holdUntil },
    [`/${name}`]: { file: archive },
  }));
  return `/${name}`;
}

// <prefix>/lib/quor-tray/<version> for each version, `current`, and the stable entry.
function layOutPrefix(prefix, versions, current, settings) {
  const root = path.join(prefix, 'lib', 'quor-tray');
  for (const v of versions) writeTree(path.join(root, v), v, settings);
  fs.symlinkSync(current, path.join(root, 'current'));
  fs.mkdirSync(path.join(prefix, 'bin'), { recursive: true });
  fs.symlinkSync('../lib/quor-tray/current/quor-tray', path.join(prefix, 'bin', 'quor-tray'));
  return root;
}

const exeOf = (pid) => { try { return fs.readlinkSync(`/proc/${pid}/exe`); } catch { return null; } };

// The kernel switches /proc/<pid>/exe before the new image's arguments and environment are
// laid out, so a process counts as running `program` once those read back too.
function runsProgram(pid, program) {
  if (exeOf(pid) !== program) return false;
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').length > 0 && fs.readFileSync(`/proc/${pid}/environ`, 'utf8').length > 0;
  } catch { return false; }
}

// The descriptors of `pid` from 3 on, each with what it leads to.
function descriptorsOf(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).map(Number).filter((fd) => fd >= 3).map((fd) => {
    try { return { fd, target: fs.readlinkSync(`/proc/${pid}/fd/${fd}`) }; } catch { return null; }
  }).filter(Boolean);
}

// Sockets and pipes are told apart by their inode, so one that shows up again was carried over.
const isUnique = (target) => /^(socket|pipe):\[\d+\]$/.test(target);

// The modes and owners of a tree, as `ls -lR` would show them.
function modesOf(dir) {
  const out = [];
  const walk = (rel) => {
    const st = fs.lstatSync(path.join(dir, rel));
    out.push(`${(st.mode & 0o7777).toString(8).padStart(4, '0')} ${st.uid}:${st.gid} ${rel || '.'}`);
    if (st.isDirectory()) for (const name of fs.readdirSync(path.join(dir, rel)).sort()) walk(path.join(rel, name));
  };
  walk('');
  return out;
}

// The root side of the stand-in pkexec: runs each command it is handed as root, with the
// bare environment pkexec gives, and answers with its status and what it wrote to stderr.
function startRootHelper(socketPath, commands) {
  const server = net.createServer({ allowHalfOpen: true }, (connection) => {
    let text = '';
    connection.on('data', (d) => { text += d; });
    connection.on('end', () => {
      const command = JSON.parse(text);
      commands.push(command);
      const child = spawn(command[0], command.slice(1), { env: { PATH: '/usr/bin:/bin' }, stdio: ['ignore', 'ignore', 'pipe'] });
      let stderr = '';
      child.stderr.on('data', (d) => { stderr += d; });
      child.on('exit', (code) => connection.end(JSON.stringify({ code: code ?? 127, stderr })));
    });
  });
  return new Promise((resolve) => server.listen(socketPath, () => {
    fs.chmodSync(socketPath, 0o777);
    resolve(server);
  }));
}

const skipWithoutSeam = SEAM_BIN ? false : 'QUOR_UPDATE_SEAM_BIN is not set (a -DQUOR_UPDATE_TEST_SEAM=ON build)';

test('an installed build updates itself, restarts hidden into the new version and drops the join link',
  { skip: skipWithoutSeam }, async (t) => {
    const fixture = await startUpdateServer(t);
    // The installed 0.2.1: lib/quor-tray/0.2.1, current, and the stable entry bin/quor-tray.
    const prefix = path.join(fixture.work, 'prefix');
    const root = layOutPrefix(prefix, ['0.2.1'], '0.2.1', fixture.settings);
    // Held back until the launch's link has shown the window.
    const manifestGate = path.join(fixture.work, 'manifest-go');
    publishRelease(fixture, '0.3.0', { holdUntil: manifestGate });
    const manifestRequests = () => fixture.requests('latest.json');

    // No daemon: the update road does not need one, and the run keeps off its port.
    const s = await startSession();
    t.after(() => s.stop());
    process.env.QUOR_BIN = path.join(prefix, 'bin', 'quor-tray');
    // Started by a join link: the window shows for it, so the restart waits for a hide.
    const app = s.launch(['--hidden', 'quor://join/e2e-update']);
    const id = await s.waitForMappedWindow();
    fs.writeFileSync(manifestGate, '');
    await waitFor('the update to be installed', () =>
      fs.existsSync(path.join(root, '0.3.0', 'quor-tray')) && fs.readlinkSync(path.join(root, 'current')) === '0.3.0',
    { timeoutMs: 60000 }).catch((err) => { throw new Error(`${err.message}; the program said: ${app.out.stderr}`); });
    assert.match(app.out.stderr, /quor updater: installing 0\.3\.0\n/);
    assert.equal(fs.readlinkSync(`/proc/${app.pid}/exe`), path.join(root, '0.2.1', 'quor-tray'));
    assert.ok(fs.existsSync(path.join(root, '0.2.1', 'quor-tray')), 'the old tree stays whole');

    // What the old image holds: its web processes and its descriptors.
    const oldChildren = childrenOf(app.pid).map((c) => c.pid);
    assert.ok(oldChildren.length > 0, 'the web processes are children of the program');
    const oldTargets = new Set(descriptorsOf(app.pid).map((d) => d.target).filter(isUnique));

    // The hide restarts: the same process id now runs the new tree's program.
    await s.sendClose(id);
    await waitFor('the restart line', () => app.out.stderr.includes(
      'quor updater: window hidden \u2014 restarting into the downloaded update\n'));
    await waitFor('the new version to run', () => runsProgram(app.pid, path.join(root, '0.3.0', 'quor-tray')),
      { timeoutMs: 30000 });
    const environ = fs.readFileSync(`/proc/${app.pid}/environ`, 'utf8').split('\0');
    assert.ok(environ.includes('QUOR_TRAY_HIDDEN=1'), 'started hidden');
    const cmdline = fs.readFileSync(`/proc/${app.pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
    assert.deepEqual(cmdline.slice(1), ['--hidden'], 'the join link is not handed over again');

    // The new version checks too (finding nothing newer) and keeps its window hidden: a
    // delivered join link would have shown it. Each image says once, from its main loop after
    // its start (where a launch's link shows the window), that the session has no status-bar
    // host; the second saying is the new image's.
    const before = manifestRequests();
    await waitFor('the new version to check for updates', () => manifestRequests() > before, { timeoutMs: 45000 });
    await waitFor('the new version to have started', () => app.out.stderr.split(NO_HOST).length - 1 >= 2, { timeoutMs: 45000 })
      .catch((err) => { throw new Error(`${err.message}; the program said: ${app.out.stderr}`); });
    assert.deepEqual(await s.windows({ mapped: true }), [], 'the new version runs hidden');
    assert.equal(app.child.exitCode, null, 'still running');
    assert.doesNotMatch(app.out.stderr, /installing 0\.3\.0\n[^]*installing/, 'no second install');

    // The old web processes ended and were reaped, and nothing of the old image's is held.
    await waitFor('the old web processes to be reaped', () => oldChildren.every((pid) => !fs.existsSync(`/proc/${pid}`)),
      { timeoutMs: 30000 }).catch((err) => {
      throw new Error(`${err.message}: ${JSON.stringify(childrenOf(app.pid))}`);
    });
    assert.deepEqual(childrenOf(app.pid).filter((c) => c.state === 'Z'), [], 'no zombie children');
    assert.deepEqual(descriptorsOf(app.pid).filter((d) => oldTargets.has(d.target)), [],
      'no descriptor of the old image carried over');
  });

// Two users' instances of different versions on one prefix: 0.4.0 is current, a process still
// runs 0.2.1 from its own tree, and the manifest is a stale one offering a signed 0.3.0.
test('with a stale manifest current never moves lower and the older instance ends up running the newer',
  { skip: skipWithoutSeam }, async (t) => {
    const fixture = await startUpdateServer(t);
    const prefix = path.join(fixture.work, 'prefix');
    const root = layOutPrefix(prefix, ['0.2.1', '0.4.0'], '0.4.0', fixture.settings);
    const archivePath = publishRelease(fixture, '0.3.0');

    const newer = await startSession();
    t.after(() => newer.stop());
    const older = await startSession();
    t.after(() => older.stop());
    process.env.QUOR_BIN = path.join(prefix, 'bin', 'quor-tray');
    const current = newer.launch(['--hidden']);
    process.env.QUOR_BIN = path.join(root, '0.2.1', 'quor-tray');
    const old = older.launch(['--hidden']);

    await waitFor('the older instance to run 0.4.0', () => exeOf(old.pid) === path.join(root, '0.4.0', 'quor-tray'),
      { timeoutMs: 60000 }).catch((err) => {
      throw new Error(`${err.message}; it runs ${exeOf(old.pid)} and said: ${old.out.stderr}`);
    });
    // Both have checked by now: the newer one first, the older one after its restart.
    await waitFor('two checks', () => fixture.requests('latest.json') >= 2, { timeoutMs: 45000 });
    assert.equal(fs.readlinkSync(path.join(root, 'current')), '0.4.0');
    assert.equal(fs.existsSync(path.join(root, '0.3.0')), false);
    assert.equal(fixture.requests(archivePath), 0, 'nothing downloaded');
    assert.equal(exeOf(current.pid), path.join(root, '0.4.0', 'quor-tray'));
    assert.equal(current.child.exitCode, null);
    assert.equal(old.child.exitCode, null);
    assert.doesNotMatch(old.out.stderr + current.out.stderr, /installing/);
  });

// The administrator road for real: a prefix that root installed with `cmake --install`, a user
// whose update goes through pkexec (a stand-in that hands over to a helper running as root),
// the restart into the new version, and then another user starting it.
test('a user updates a root-owned prefix through pkexec, and another user runs the new version',
  { skip: skipWithoutSeam || (process.getuid() !== 0 && 'needs root to make a root-owned prefix and to switch users') },
  async (t) => {
    const fixture = await startUpdateServer(t);
    const prefix = path.join(fixture.work, 'prefix');
    const seamBuild = path.resolve(path.dirname(SEAM_BIN), '..', '..');
    execFileSync('cmake', ['--install', seamBuild, '--prefix', prefix], { stdio: 'ignore' });
    const root = path.join(prefix, 'lib', 'quor-tray');
    const installed = fs.readlinkSync(path.join(root, 'current'));

    const commands = [];
    const socketPath = path.join(fixture.work, 'pkexec.sock');
    const helper = await startRootHelper(socketPath, commands);
    t.after(() => helper.close());
    const pkexec = path.join(fixture.work, 'pkexec');
    fs.writeFileSync(pkexec, `#!/bin/sh\nexec ${process.execPath} ${path.join(__dirname, 'pkexec_stand_in.js')} ${socketPath} "$@"\n`);
    fs.chmodSync(pkexec, 0o755);
    const settings = { ...fixture.settings, pkexec };
    fixture.settings = settings;
    fs.writeFileSync(path.join(root, installed, 'update-test.json'), JSON.stringify({ ...settings, version: installed }));
    publishRelease(fixture, '9.0.0');

    const user = await startSession({ user: { uid: 65534, gid: 65534 } });
    t.after(() => user.stop());
    process.env.QUOR_BIN = path.join(prefix, 'bin', 'quor-tray');
    const app = user.launch(['--hidden']);
    const newProgram = path.join(root, '9.0.0', 'quor-tray');
    await waitFor('the restart into 9.0.0', () => runsProgram(app.pid, newProgram), { timeoutMs: 90000 })
      .catch((err) => { throw new Error(`${err.message}; it said: ${app.out.stderr}`); });
    assert.equal(commands.length, 1, 'administrator rights asked once');
    assert.equal(commands[0][0], path.join(root, installed, 'quor-tray'));
    assert.equal(commands[0][1], '--install-update');
    assert.equal(fs.readlinkSync(path.join(root, 'current')), '9.0.0');
    assert.equal(fs.readFileSync(`/proc/${app.pid}/status`, 'utf8').match(/^Uid:\s+(\d+)/m)[1], '65534');
    const environ = fs.readFileSync(`/proc/${app.pid}/environ`, 'utf8').split('\0');
    assert.ok(environ.includes('QUOR_TRAY_HIDDEN=1'), 'restarted hidden');
    assert.deepEqual(modesOf(path.join(root, '9.0.0')), [
      '0755 0:0 .',
      '0755 0:0 libquor-update-io.so',
      '0755 0:0 quor-tray',
      '0644 0:0 update-test.json',
      '0755 0:0 web-process',
      '0755 0:0 web-process/libquor-web-process.so',
    ]);
    assert.deepEqual(fs.readdirSync(root).filter((n) => n.startsWith('.')), [], 'nothing left in the prefix');

    // The new version runs for everyone: a second user starts it, and it checks like any other.
    await waitFor('the new version\'s own check', () => fixture.requests('latest.json') >= 2, { timeoutMs: 45000 });
    const before = fixture.requests('latest.json');
    const other = await startSession({ user: { uid: 65533, gid: 65533 } });
    t.after(() => other.stop());
    const second = other.launch(['--hidden']);
    await waitFor('the second user\'s check', () => fixture.requests('latest.json') > before, { timeoutMs: 45000 })
      .catch((err) => { throw new Error(`${err.message}; it said: ${second.out.stderr}`); });
    assert.equal(exeOf(second.pid), newProgram);
    assert.equal(second.child.exitCode, null, 'running');
    assert.equal(app.child.exitCode, null, 'the first user\'s still running');
    assert.doesNotMatch(second.out.stderr, /quor updater/);
  });
