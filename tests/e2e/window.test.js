'use strict';
// The real program under Xvfb: its window, the page and the daemon, close, second launch.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSession, waitFor, sleep, findProgram, childrenOf } = require('./harness');

const TOKEN = 'e2e-token-Zk4+/=';
// A first start of WebKit on a busy machine can take long.
const SLOW = { timeoutMs: 60000 };

test('the window maps with the page, which reaches the daemon through the bridge with the token', async (t) => {
  const s = await startSession({ daemon: true, token: TOKEN });
  t.after(() => s.stop());
  const app = s.launch();
  const id = await s.waitForMappedWindow();

  // The page asked for the token (read_daemon_token) and then read with it (daemon_request).
  await waitFor('the page to read a report with the token', async () =>
    s.requests().some((r) => r.method === 'GET' && r.pathname !== '/status' && r.query.token === TOKEN));
  assert.ok(s.requests('/status').length > 0, 'the page checked the daemon first');
  // No request carries a token other than the one from config.json (the page may probe with
  // the empty one while it repairs a connection).
  for (const r of s.requests()) {
    if (r.query.token) assert.equal(r.query.token, TOKEN, `${r.method} ${r.path}`);
  }

  const geometry = await s.geometry(id);
  assert.deepEqual([geometry.width, geometry.height], [1080, 720]);
  // Centred on the 1280 x 1024 screen.
  assert.deepEqual([geometry.x, geometry.y], [(1280 - 1080) / 2, (1024 - 720) / 2]);

  // The window manager is told the minimum size and no maximum.
  const hints = await s.x('xprop', ['-id', id, 'WM_NORMAL_HINTS']);
  assert.match(hints, /program specified minimum size: 800 by 560/);
  assert.doesNotMatch(hints, /maximum size/);

  // The dashboard paints its panel in its own time.
  let colours = 0;
  await waitFor('the dashboard to paint', async () => {
    colours = await s.colours(await s.screenshot('dashboard.png'), geometry);
    return colours > 50;
  }, SLOW).catch(() => {});
  assert.ok(colours > 50, `the dashboard painted more than its background (${colours} colours)`);
  assert.equal(app.child.exitCode, null, 'still running');

  // Its web process loaded the module that loads the date data off the page's thread, from the
  // folder beside the program and nowhere else.
  const module = path.join(path.dirname(findProgram()), 'web-process', 'libquor-web-process.so');
  const web = childrenOf(app.pid).filter((c) => c.name === 'WebKitWebProces').map((c) => c.pid);
  assert.ok(web.length > 0, 'a web process of the app');
  for (const pid of web) assert.ok(fs.readFileSync(`/proc/${pid}/maps`, 'utf8').includes(module), `web process ${pid} maps ${module}`);
});

test('a close request hides the window and the process lives on', async (t) => {
  const s = await startSession({ daemon: true, token: TOKEN });
  t.after(() => s.stop());
  const app = s.launch();
  const id = await s.waitForMappedWindow();
  await s.sendClose(id);
  await s.waitForNoMappedWindow();
  assert.equal(await s.mapState(id), 'IsUnMapped');
  await sleep(500); // the close was handled (the window went): a crash on hiding would show by now
  assert.equal(app.child.exitCode, null, 'still running after the close request');
  assert.deepEqual(await s.windows(), [id], 'the same window, kept');
});

test('a second launch ends at once with 0 and the first shows its window', async (t) => {
  const s = await startSession({ daemon: true, token: TOKEN });
  t.after(() => s.stop());
  const first = s.launch(['--hidden']);
  // Hidden: the window exists but is never mapped.
  const id = await waitFor('the hidden window to exist', async () => (await s.windows())[0]);
  // The page runs, so the start is over: a window shown at start would be mapped by now.
  await waitFor('the hidden page to check the daemon', async () => s.requests('/status').length > 0, SLOW);
  assert.deepEqual(await s.windows({ mapped: true }), []);

  const started = Date.now();
  const second = s.launch(['quor://join/e2e-code']);
  const ended = await second.exited;
  assert.deepEqual(ended, { code: 0, signal: null });
  // How long it took is a figure, not a check: a busy machine makes it long.
  t.diagnostic(`the second launch took ${Date.now() - started} ms`);
  assert.equal(second.out.stderr.includes('cannot open'), false, second.out.stderr);

  assert.equal(await s.waitForMappedWindow(), id, 'the first instance showed its own window');
  assert.equal((await s.windows()).length, 1, 'no window of the second process');
  assert.equal(first.child.exitCode, null);
});

test('--hidden starts with no window mapped', async (t) => {
  const s = await startSession({ daemon: true, token: TOKEN });
  t.after(() => s.stop());
  const app = s.launch(['--hidden']);
  await waitFor('the hidden window to exist', async () => (await s.windows())[0]);
  // The page runs hidden too: it checks the daemon.
  await waitFor('the hidden page to check the daemon', async () => s.requests('/status').length > 0);
  assert.deepEqual(await s.windows({ mapped: true }), []);
  assert.equal(app.child.exitCode, null);
});
