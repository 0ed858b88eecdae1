'use strict';
// The résumé-model section: the provider choice and the fields each provider needs, Automatic's line,
// installing a missing tool (on the page clock), Check's texts, the save, and keys that stay write-only.

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { expectReference } = require('./pixels');
const { Settings } = require('../../tools/sample-daemon/settings.js');

const NOW = new Date(2026, 2, 4, 10, 30);
const suite = h.dashboardSuite({ daemon: { now: () => new Date(NOW) } });

beforeEach(() => {
  suite.daemon.clearOverrides();
  suite.daemon.state.settings = new Settings();
  suite.daemon.installMs = 300;
});

const posts = (pathname) => suite.daemon.requests.filter((r) => r.pathname === pathname && r.method === 'POST');
const configReads = () => suite.daemon.requests.filter((r) => r.pathname === '/config' && r.method === 'GET').length;

// A configuration answer built from the sample daemon's own, changed by `edit`.
function configWith(edit) {
  const view = suite.daemon.state.settings.view();
  edit(view);
  return view;
}

async function showSettings(page) {
  const reads = configReads();
  await page.evaluate(() => setPanel('settings'));
  await h.waitFor(() => configReads() > reads, { what: 'the config read' });
  await h.until(page, () => document.querySelector('#channels-line').textContent !== '', null, { what: 'the config to land' });
}

async function openModel(opts = {}) {
  const d = await suite.ready({ clock: { time: NOW.getTime() }, storage: { quor_shortcuts_seen: '1' }, ...opts });
  await showSettings(d.page);
  return d;
}

const choose = (page, id) => page.selectOption('#ai-provider', id);

const section = (page) => page.evaluate(() => {
  const shown = (id) => !document.getElementById(id).hidden;
  return {
    provider: document.querySelector('#ai-provider').value,
    status: document.querySelector('#ai-status').textContent,
    dot: document.querySelector('#ai-status .status-dot')?.className ?? null,
    install: shown('ai-install-row') ? document.querySelector('#ai-install').textContent : null,
    save: [document.querySelector('#ai-save').textContent, document.querySelector('#ai-save').disabled],
    test: [document.querySelector('#ai-test').textContent, document.querySelector('#ai-test').disabled],
    fields: ['ai-model', 'ai-model-free', 'ai-base-row', 'ai-key-row'].filter(shown),
  };
});

const aiNote = (page) => page.evaluate(() => [document.querySelector('#ai-note').textContent, document.querySelector('#ai-note').className]);
const untilNote = (page, sel, text) => h.until(page, ([s, t]) => document.querySelector(s).textContent === t, [sel, text], { what: text });

test('the choice: options with missing tools marked, the saved provider, a vanished one, none at all', async () => {
  suite.daemon.state.settings.ai = { provider: 'claude-cli', model: 'haiku-4.5', base_url: '' };
  const d = await openModel();
  const { page } = d;
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#ai-provider option'), (o) => [o.value, o.textContent, o.className])), [
    ['off', 'Off (facts only)', ''], ['auto', 'Automatic', ''], ['claude-cli', 'Claude Code CLI', ''],
    ['codex-cli', 'Codex CLI — not installed', 'ai-provider-missing'], ['gemini-cli', 'Gemini CLI — not installed', 'ai-provider-missing'],
    ['anthropic', 'Anthropic API', ''], ['openai', 'OpenAI API', ''], ['openai-compatible', 'OpenAI-compatible server', ''],
  ]);
  assert.deepEqual(await section(page), {
    provider: 'claude-cli', status: 'Installed. Check the connection to confirm it is signed in.', dot: 'status-dot ok', install: null,
    save: ['Use Claude Code CLI', false], test: ['Check connection', false], fields: ['ai-model'],
  });
  assert.equal(await page.inputValue('#ai-model'), 'haiku-4.5');
  assert.equal(await page.textContent('#ai-hint'), 'Uses your signed-in claude command; no API key needed.');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#ai-hint')).fontSize), '12px', 'the description style');

  // Away and back: the list's default model, not the saved one.
  await choose(page, 'openai');
  await choose(page, 'claude-cli');
  assert.equal(await page.inputValue('#ai-model'), 'sonnet-4.5');

  await choose(page, 'codex-cli');
  assert.deepEqual(await section(page), {
    provider: 'codex-cli', status: 'Not installed on this computer.', dot: 'status-dot warn', install: 'Download & install Codex CLI',
    save: ['Use Codex CLI', true], test: ['Check connection', true], fields: ['ai-model'],
  });
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#ai-model').disabled, document.querySelector('#ai-install-guide').getAttribute('href'),
    document.querySelector('#ai-install-desc').hidden, document.querySelector('#ai-install-desc code').textContent]),
  [true, 'https://docs.example.com/codex-cli/install', false, 'codex']);

  suite.daemon.override({ path: '/config', method: 'GET', status: 200, times: 1,
    body: configWith((v) => { v.ai.provider = 'retired-cli'; }) });
  await showSettings(page);
  assert.equal(await page.inputValue('#ai-provider'), 'auto', 'a provider no longer offered falls back to Automatic');

  for (const providers of [[], undefined]) {
    suite.daemon.override({ path: '/config', method: 'GET', status: 200, times: 1, body: configWith((v) => { v.ai_providers = providers; }) });
    await showSettings(page);
    const before = posts('/config').length + posts('/ai/test').length;
    await page.click('#ai-save');
    await page.click('#ai-test');
    // Whatever the presses sent has reached the daemon by now.
    await page.evaluate(() => 0);
    await d.idle();
    assert.equal(await page.evaluate(() => document.querySelectorAll('#ai-provider option').length), 0);
    assert.equal(posts('/config').length + posts('/ai/test').length, before, 'nothing to save or check');
  }
  await d.close();
});

test('Automatic with 0, 1, 2 and 3 installed tools, and what it offers to install', async () => {
  const cases = [
    [[], 'No supported CLI detected yet. Install one below; your reports remain facts-only until it is ready.', 'status-dot warn', 'Download & install Claude Code CLI', true],
    [['codex-cli'], 'Codex CLI will be tried first.', 'status-dot ok', null, false],
    [['claude-cli', 'gemini-cli'], 'Claude Code CLI will be tried first, with 1 fallback.', 'status-dot ok', null, false],
    [['claude-cli', 'codex-cli', 'gemini-cli'], 'Claude Code CLI will be tried first, with 2 fallbacks.', 'status-dot ok', null, false],
  ];
  const d = await openModel();
  const { page } = d;
  for (const [installed, status, dot, install, testDisabled] of cases) {
    suite.daemon.state.settings.setInstalled(installed);
    await showSettings(page);
    const got = await section(page);
    assert.deepEqual([got.provider, got.status, got.dot, got.install, got.save, got.test, got.fields],
      ['auto', status, dot, install, ['Use Automatic', false], ['Check Automatic', testDisabled], []], installed.join(',') || 'none');
  }
  assert.equal(await page.evaluate(() => document.querySelector('#ai-status strong').textContent), 'Claude Code CLI');

  suite.daemon.state.settings.setInstalled([]);
  suite.daemon.override({ path: '/config', method: 'GET', status: 200, times: 1,
    body: configWith((v) => { v.ai_providers.find((p) => p.id === 'auto').automatic.recommended_install_id = 'gemini-cli'; }) });
  await showSettings(page);
  assert.equal((await section(page)).install, 'Download & install Gemini CLI', 'the recommended tool, not the first missing one');
  await d.close();
});

test('installing: the clock, no second install from a rebuilt panel, the tool marked installed; a failed install', async () => {
  let finishInstall;
  suite.daemon.state.settings.installHold = new Promise((resolve) => { finishInstall = resolve; });
  const d = await openModel();
  const { page } = d;
  await choose(page, 'codex-cli');
  await page.click('#ai-install');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#ai-install').disabled, document.querySelector('#ai-install-note').textContent]),
    [true, 'downloading and installing…']);
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('#ai-install-note'), 'downloading and installing… 1s');

  // The panel is built afresh while the install runs: the button stays disabled, the clock goes on.
  await showSettings(page);
  await choose(page, 'gemini-cli');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#ai-install-row').hidden, document.querySelector('#ai-install').disabled,
    document.querySelector('#ai-install-note').textContent]), [false, true, 'downloading and installing… 1s']);
  const installs = posts('/ai/install').length;
  await page.click('#ai-install', { force: true });
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('#ai-install-note'), 'downloading and installing… 2s');
  assert.equal(posts('/ai/install').length, installs, 'one install at a time');

  await choose(page, 'codex-cli');
  finishInstall();
  await untilNote(page, '#ai-note', 'Run "codex login" once in Terminal.');
  assert.deepEqual(await section(page), {
    provider: 'codex-cli', status: 'Installed. Check the connection to confirm it is signed in.', dot: 'status-dot ok', install: null,
    save: ['Use Codex CLI', false], test: ['Check connection', false], fields: ['ai-model'],
  });
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#ai-note').className, document.querySelector('#ai-install-note').textContent,
    document.querySelector('#ai-install').disabled, document.querySelector('#ai-provider option[value="codex-cli"]').textContent]),
  ['note ok', '', false, 'Codex CLI']);
  await choose(page, 'auto');
  assert.equal((await section(page)).status, 'Claude Code CLI will be tried first, with 1 fallback.');

  suite.daemon.state.settings.installError = 'npm ERR! EACCES: permission denied';
  await choose(page, 'gemini-cli');
  await page.click('#ai-install');
  await untilNote(page, '#ai-install-note', 'npm ERR! EACCES: permission denied');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#ai-install-note').className, document.querySelector('#ai-install').disabled,
    document.querySelector('#ai-provider option[value="gemini-cli"]').textContent]), ['note err', false, 'Gemini CLI — not installed']);
  suite.daemon.override({ path: '/ai/install', status: 500, body: '', times: 1 });
  await page.click('#ai-install');
  await untilNote(page, '#ai-install-note', 'install failed (HTTP 500)');
  await d.close();
});

test('Check: the texts for each answer, never "NaN" when the duration is missing', async () => {
  const d = await openModel();
  const { page } = d;
  const cases = [
    [['auto'], null, 'Connected through Claude Code CLI in 1.8s', 'note ok'],
    [['claude-cli'], null, 'Connected through Claude Code CLI in 2.3s', 'note ok'],
    [['anthropic'], null, 'Anthropic API needs an API key', 'note err'],
    [['openai-compatible', '', 'http://127.0.0.1:11434/v1'], null, 'Connected through your provider', 'note ok'],
    [['openai-compatible', 'llama3.1', 'http://127.0.0.1:11434/v1'], null, 'Connected through llama3.1', 'note ok'],
    [['openai'], { status: 200, body: { ok: true, provider_label: 'Gateway', ms: 1234 } }, 'Connected through Gateway in 1.2s', 'note ok'],
    [['openai'], { status: 200, body: { ok: false } }, 'the provider did not answer', 'note err'],
    [['openai'], { status: 400, body: '' }, 'invalid settings', 'note err'],
    [['openai'], { status: 500, body: { ok: false, error: 'upstream <timeout>' } }, 'upstream <timeout>', 'note err'],
  ];
  for (const [[provider, model, base], rule, text, cls] of cases) {
    if (rule) suite.daemon.override({ path: '/ai/test', ...rule, times: 1 });
    await choose(page, provider);
    if (model !== undefined) await page.fill('#ai-model-free', model);
    if (base !== undefined) await page.fill('#ai-base-url', base);
    await page.click('#ai-test');
    await h.until(page, () => !document.querySelector('#ai-test').disabled && document.querySelector('#ai-note').textContent !== 'checking connection…'
      && document.querySelector('#ai-note').textContent !== 'trying your installed CLIs…', null, { what: text });
    assert.deepEqual(await aiNote(page), [text, cls], `${provider} ${model ?? ''}`);
  }

  const check = suite.daemon.hold({ path: '/ai/test', times: 1 });
  await choose(page, 'auto');
  await page.click('#ai-test');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#ai-test').disabled, document.querySelector('#ai-note').textContent]),
    [true, 'trying your installed CLIs…']);
  await check.arrived;
  check.release();
  await untilNote(page, '#ai-note', 'Connected through Claude Code CLI in 1.8s');

  const tests = posts('/ai/test').length;
  await choose(page, 'off');
  await page.click('#ai-test');
  assert.deepEqual(await aiNote(page), ['AI is off — nothing to test', 'note warn']);
  assert.equal(posts('/ai/test').length, tests);
  await d.close();
});

test('Use: the proposal sent, the answers, the expectation flag; no stale model from another provider', async () => {
  const d = await openModel();
  const { page } = d;
  const save = async (text) => {
    const before = posts('/config').length;
    await page.click('#ai-save');
    await h.until(page, (t) => document.querySelector('#ai-note').textContent === t, text, { what: text });
    return JSON.parse(posts('/config').slice(before)[0].body);
  };
  await choose(page, 'off');
  assert.deepEqual(await section(page).then((s) => s.save), ['Use facts only', false]);
  assert.deepEqual(await save('choice saved'), { ai: { provider: 'off' } });
  assert.equal(await page.evaluate(() => localStorage.getItem('quor_ai_on')), '0');

  // Text typed for the local server must not travel with Automatic or a tool.
  await choose(page, 'openai-compatible');
  await page.fill('#ai-model-free', 'llama3.1');
  await page.fill('#ai-base-url', 'http://127.0.0.1:11434/v1');
  await choose(page, 'auto');
  assert.deepEqual(await save('Automatic is on'), { ai: { provider: 'auto', model: '' } });
  assert.equal(await page.evaluate(() => localStorage.getItem('quor_ai_on')), '1');
  await choose(page, 'gemini-cli');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#ai-model-free').value, document.querySelector('#ai-model-free').placeholder]),
    ['', 'gemini-2.5-flash']);

  await choose(page, 'openai-compatible');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#ai-model-free').placeholder, document.querySelector('#ai-base-url').placeholder,
    document.querySelector('#ai-key-note').textContent]), ['e.g. llama3.1 / qwen2.5-coder', 'http://127.0.0.1:11434/v1', 'optional for local servers']);
  await page.fill('#ai-model-free', ' qwen2.5-coder ');
  await page.fill('#ai-base-url', ' http://127.0.0.1:11434/v1 ');
  assert.deepEqual(await save('choice saved'), { ai: { provider: 'openai-compatible', model: 'qwen2.5-coder', base_url: 'http://127.0.0.1:11434/v1' } });
  assert.equal(await page.inputValue('#ai-model-free'), 'qwen2.5-coder', 'the saved choice fills the field back');

  // A daemon that stores the choice without echoing it: still saved, not "unreachable".
  suite.daemon.override({ path: '/config', method: 'POST', status: 200, body: { ok: true }, times: 1 });
  await choose(page, 'claude-cli');
  assert.deepEqual(await save('choice saved'), { ai: { provider: 'claude-cli', model: 'sonnet-4.5' } });
  assert.equal(await page.evaluate(() => document.querySelector('#ai-note').className), 'note ok');

  for (const [rule, text] of [[{ status: 400, body: { error: 'no such <model>' } }, 'no such <model>'], [{ status: 400, body: '' }, 'invalid settings'],
    [{ status: 503 }, 'daemon error (HTTP 503)']]) {
    suite.daemon.override({ path: '/config', method: 'POST', ...rule, times: 1 });
    await save(text);
    assert.equal(await page.evaluate(() => document.querySelector('#ai-note').className), 'note err', text);
  }
  await d.close();
});

test('a save answered after the user moved to another provider leaves what was typed there, and names what was saved', async () => {
  const d = await openModel();
  const { page } = d;
  await choose(page, 'anthropic');
  await page.fill('#ai-api-key', 'sk-first');
  const held = suite.daemon.hold({ path: '/config', method: 'POST', times: 1 });
  await page.click('#ai-save');
  await held.arrived;
  await choose(page, 'openai-compatible');
  await page.fill('#ai-model-free', 'qwen2.5-coder');
  await page.fill('#ai-base-url', 'http://127.0.0.1:11434/v1');
  await page.fill('#ai-api-key', 'sk-local');
  held.release();
  await untilNote(page, '#ai-note', 'choice saved: Anthropic API');
  const sent = JSON.parse(posts('/config').at(-1).body).ai;
  assert.deepEqual([sent.provider, sent.api_key], ['anthropic', 'sk-first']);
  assert.deepEqual(await page.evaluate(() => ['#ai-provider', '#ai-model-free', '#ai-base-url', '#ai-api-key']
    .map((s) => document.querySelector(s).value)), ['openai-compatible', 'qwen2.5-coder', 'http://127.0.0.1:11434/v1', 'sk-local']);
  await d.close();
});

test('keys are write-only and belong to one provider; the guide link is only a web address', async () => {
  const d = await openModel();
  const { page } = d;
  const lastAi = () => JSON.parse(posts('/config').at(-1).body).ai;
  await choose(page, 'anthropic');
  await page.fill('#ai-api-key', 'sk-typed-for-anthropic');
  await choose(page, 'openai');
  assert.equal(await page.inputValue('#ai-api-key'), '', 'switching providers drops the key');
  await page.click('#ai-save');
  await untilNote(page, '#ai-note', 'choice saved');
  assert.deepEqual(lastAi(), { provider: 'openai', model: 'gpt-5-mini' });

  await choose(page, 'anthropic');
  assert.equal(await page.getAttribute('#ai-api-key', 'placeholder'), 'API key');
  await page.fill('#ai-api-key', ' sk-live-secret ');
  await page.click('#ai-save');
  await untilNote(page, '#ai-note', 'choice saved');
  assert.deepEqual(lastAi(), { provider: 'anthropic', model: 'claude-haiku-4-5', api_key: 'sk-live-secret' });
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#ai-api-key').value, document.querySelector('#ai-api-key').placeholder]),
    ['', 'stored — leave blank to keep it']);
  await page.click('#ai-save');
  await untilNote(page, '#ai-note', 'choice saved');
  assert.equal('api_key' in lastAi(), false, 'a blank field keeps the stored key');
  assert.doesNotMatch(await page.evaluate(() => document.documentElement.outerHTML), /sk-live-secret|sk-typed/);

  await showSettings(page);
  assert.equal(await page.getAttribute('#ai-api-key', 'placeholder'), 'stored — leave blank to keep it', 'the stored key is announced, never shown');

  for (const [url, href] of [['javascript:alert(1)', '#'], ['file:///etc/passwd', '#'], [undefined, '#'], ['HTTP://docs.example.com/x', 'HTTP://docs.example.com/x']]) {
    suite.daemon.override({ path: '/config', method: 'GET', status: 200, times: 1,
      body: configWith((v) => { v.ai_providers.find((p) => p.id === 'codex-cli').cli.docs_url = url; }) });
    await showSettings(page);
    await choose(page, 'codex-cli');
    assert.equal(await page.getAttribute('#ai-install-guide', 'href'), href, String(url));
    assert.equal(await page.getAttribute('#ai-install-guide', 'target'), href === '#' ? null : '_blank', String(url));
  }
  await d.close();
});

test('look: the résumé-model section against the reference', async () => {
  suite.daemon.state.settings.setInstalled([]);
  const d = await openModel({ reducedMotion: 'reduce' });
  const { page } = d;
  await page.evaluate(() => document.activeElement.blur());
  await page.locator('#ai-setting').scrollIntoViewIfNeeded();
  await expectReference(page.locator('#ai-setting'), 'model-automatic-none');
  await choose(page, 'openai-compatible');
  await page.evaluate(() => document.activeElement.blur());
  await expectReference(page.locator('#ai-setting'), 'model-local-server');
  await d.close();
});
