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
const { execFileSync, spawn } = require('child_process');
const { startSession, waitFor, sleep, ROOT } = require('./harness');

const SEAM_BIN = process.env.QUOR_UPDATE_SEAM_BIN;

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
  fs.writeFileSync(path.join(dir, 'update-test.json'), JSON.stringify({ ...settings, version }));
}

test('an installed build updates itself, restarts hidden into the new version and drops the join link',
  { skip: SEAM_BIN ? false : 'QUOR_UPDATE_SEAM_BIN is not set (a -DQUOR_UPDATE_TEST_SEAM=ON build)' }, async (t) => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quor-update-e2e-'));
    t.after(() => { if (!process.env.QUOR_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true }); });
    execFileSync('bash', [path.join(ROOT, 'tests/update/make_fixtures.sh'), work]);
    fs.writeFileSync(path.join(work, 'routes.json'), '{}');
    const server = await startServer(work);
    t.after(() => server.child.kill());
    const settings = {
      endpoint: `https://localhost:${server.port}/releases/latest/latest.json`,
      pubkey: fs.readFileSync(path.join(work, 'release.pub'), 'utf8'),
      ca_file: path.join(work, 'ca.pem'),
    };

    // The installed 0.2.1: lib/quor-tray/0.2.1, current, and the stable entry bin/quor-tray.
    const prefix = path.join(work, 'prefix');
    const root = path.join(prefix, 'lib', 'quor-tray');
    writeTree(path.join(root, '0.2.1'), '0.2.1', settings);
    fs.symlinkSync('0.2.1', path.join(root, 'current'));
    fs.mkdirSync(path.join(prefix, 'bin'));
    fs.symlinkSync('../lib/quor-tray/current/quor-tray', path.join(prefix, 'bin', 'quor-tray'));

    // The release 0.3.0: its tree packed, signed by minisign, and the manifest naming it.
    const release = path.join(work, 'release');
    writeTree(release, '0.3.0', settings);
    const archive = path.join(work, 'quor-tray-0.3.0-linux-x86_64.tar.gz');
    execFileSync('tar', ['-czf', archive, '-C', release, '.']);
    execFileSync('minisign', ['-S', '-s', path.join(work, 'release.key'), '-m', archive,
      '-t', 'quor-tray 0.3.0 linux-x86_64']);
    fs.writeFileSync(path.join(work, 'latest.json'), JSON.stringify({
      version: '0.3.0', pub_date: '2026-12-16T10:00:00Z',
      platforms: { 'linux-x86_64': { url: `https://localhost:${server.port}/quor-tray-0.3.0-linux-x86_64.tar.gz`,
        signature: fs.readFileSync(`${archive}.minisig`, 'utf8') } },
    }));
    fs.writeFileSync(path.join(work, 'routes.json'), JSON.stringify({
      // Held back until the launch's link has surely shown the window.
      '/releases/latest/latest.json': { file: path.join(work, 'latest.json'), type: 'application/json', delay_ms: 4000 },
      '/quor-tray-0.3.0-linux-x86_64.tar.gz': { file: archive },
    }));
    const manifestRequests = () => fs.readFileSync(path.join(work, 'requests.log'), 'utf8').split('\n')
      .filter((l) => l.includes('latest.json')).length;

    // No daemon: the update road does not need one, and the run keeps off its port.
    const s = await startSession();
    t.after(() => s.stop());
    process.env.QUOR_BIN = path.join(prefix, 'bin', 'quor-tray');
    // Started by a join link: the window shows for it, so the restart waits for a hide.
    const app = s.launch(['--hidden', 'quor://join/e2e-update']);
    const id = await s.waitForMappedWindow();
    await waitFor('the update to be installed', () =>
      fs.existsSync(path.join(root, '0.3.0', 'quor-tray')) && fs.readlinkSync(path.join(root, 'current')) === '0.3.0',
    { timeoutMs: 60000 }).catch((err) => { throw new Error(`${err.message}; the program said: ${app.out.stderr}`); });
    assert.match(app.out.stderr, /quor updater: installing 0\.3\.0\n/);
    assert.equal(fs.readlinkSync(`/proc/${app.pid}/exe`), path.join(root, '0.2.1', 'quor-tray'));
    assert.ok(fs.existsSync(path.join(root, '0.2.1', 'quor-tray')), 'the old tree stays whole');

    // The hide restarts: the same process id now runs the new tree's program.
    await s.sendClose(id);
    await waitFor('the restart line', () => app.out.stderr.includes(
      'quor updater: window hidden \u2014 restarting into the downloaded update\n'));
    await waitFor('the new version to run', () => {
      try { return fs.readlinkSync(`/proc/${app.pid}/exe`) === path.join(root, '0.3.0', 'quor-tray'); } catch { return false; }
    }, { timeoutMs: 30000 });
    const environ = fs.readFileSync(`/proc/${app.pid}/environ`, 'utf8').split('\0');
    assert.ok(environ.includes('QUOR_TRAY_HIDDEN=1'), 'started hidden');
    const cmdline = fs.readFileSync(`/proc/${app.pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
    assert.deepEqual(cmdline.slice(1), ['--hidden'], 'the join link is not handed over again');

    // The new version checks too (finding nothing newer) and keeps its window hidden: a
    // delivered join link would have shown it.
    const before = manifestRequests();
    await waitFor('the new version to check for updates', () => manifestRequests() > before, { timeoutMs: 45000 });
    await sleep(3000);
    assert.deepEqual(await s.windows({ mapped: true }), [], 'the new version runs hidden');
    assert.equal(app.child.exitCode, null, 'still running');
    assert.doesNotMatch(app.out.stderr, /installing 0\.3\.0\n[^]*installing/, 'no second install');
  });
