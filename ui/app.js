'use strict';

// ── Transport: the native bridge or direct HTTP, the daemon token, and the helpers every panel formats and reports with.

const DAEMON_ORIGIN = 'http://127.0.0.1:6684';
const INSTALL_URL = 'https://quorvalemint.dev/install';
const INSTALL_LABEL = 'quorvalemint.dev/install';
const LINGER = 12000;
const FLASH_MS = 3000;

// Decided once: inside the app the shell defines the bridge before this script runs.
const bridge = (window.quorBridge && typeof window.quorBridge.invoke === 'function') ? window.quorBridge : null;
const inApp = bridge !== null;

function invoke(command, args) {
  return bridge.invoke(command, args || {});
}

function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function $(selector, root) {
  return (root || document).querySelector(selector);
}

// The token lives in memory only; a reload connects again from config.json.
let daemonToken = '';
function token() { return daemonToken; }
function rememberToken(value) { daemonToken = value == null ? '' : String(value); }
function forgetToken() { daemonToken = ''; }

// "/status" stays public; every other read is authenticated here so no panel can forget the token.
function withToken(method, path) {
  if (method !== 'GET') return path;
  const q = path.indexOf('?');
  if ((q < 0 ? path : path.slice(0, q)) === '/status') return path;
  if (/[?&]token=/.test(path)) return path;
  const t = token();
  if (t === '') return path;
  return path + (q < 0 ? '?' : '&') + 'token=' + encodeURIComponent(t);
}

async function api(method, path, body) {
  const finalPath = withToken(method, path);
  const text = body == null ? null : String(body);
  if (inApp) return invoke('daemon_request', { method, path: finalPath, body: text });
  const init = { method, cache: 'no-store' };
  if (text !== null) {
    init.body = text;
    init.headers = { 'content-type': 'application/json' };
  }
  const res = await fetch(DAEMON_ORIGIN + finalPath, init);
  return { status: res.status, body: await res.text() };
}

async function apiJson(method, path, body) {
  const reply = await api(method, path, body);
  const text = reply && reply.body != null ? String(reply.body) : '';
  return { status: reply.status, data: text === '' ? null : JSON.parse(text) };
}

async function daemonReachable() {
  try {
    const reply = await api('GET', '/status');
    return reply.status === 200;
  } catch (_) {
    return false;
  }
}

// The daemon checks the token before the body, and refuses "{}" with 400: the probe never changes its config.
async function tokenAccepted(candidate) {
  try {
    const reply = await api('POST', '/config?token=' + encodeURIComponent(candidate == null ? '' : String(candidate)), '{}');
    return reply.status !== 403;
  } catch (_) {
    return false;
  }
}

async function fetchConfigToken() {
  if (!inApp) return null;
  try {
    const reply = await invoke('read_daemon_token');
    return { ok: true, token: reply && typeof reply.token === 'string' ? reply.token : null };
  } catch (e) {
    return { ok: false, error: errText(e) };
  }
}

// `pendingRead`: a token read already under way (boot starts it next to the first status check).
async function connectFromConfig(pendingRead) {
  const read = await (pendingRead || fetchConfigToken());
  if (read === null) return { ok: false, error: 'auto-connect only works inside the app — paste the token manually' };
  if (!read.ok) return { ok: false, error: read.error };
  const candidate = read.token === null ? '' : read.token;
  if (await tokenAccepted(candidate)) {
    rememberToken(candidate);
    return { ok: true };
  }
  if (read.token === null) {
    return { ok: false, error: 'no daemon_token in config.json — run "quor install --yes", then restart the daemon' };
  }
  return { ok: false, error: 'the token in config.json was rejected — restart the daemon (quor daemon stop && quor daemon start) or paste it manually' };
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(value) {
  return (value == null ? '' : String(value)).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

function fmtInt(n) {
  const v = n == null ? 0 : Number(n);
  if (v < 10000) return String(v);
  if (v < 100000) return (Math.round(v / 100) / 10).toFixed(1) + 'k';
  return Math.round(v / 1000) + 'k';
}

function fmtMin(minutes) {
  const m = minutes == null ? 0 : Number(minutes);
  if (m < 60) return m + 'm';
  return Math.floor(m / 60) + 'h' + String(m % 60).padStart(2, '0');
}

function dayLabel(iso) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

function relTime(iso) {
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return '';
  const s = Math.max(0, (Date.now() - then) / 1000);
  if (s < 90) return Math.round(s) + 's ago';
  if (s < 5400) return Math.round(s / 60) + 'm ago';
  return Math.round(s / 3600) + 'h ago';
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (_) {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch (_) { ok = false; }
    area.remove();
    return ok;
  }
}

// One clearing timer per element, so an older message never clears a newer one early.
const flashTimers = new WeakMap();
function flash(el, message, cls = 'ok', ms = FLASH_MS) {
  el.textContent = message;
  el.className = cls ? 'note ' + cls : 'note';
  clearTimeout(flashTimers.get(el));
  flashTimers.set(el, setTimeout(() => { el.textContent = ''; }, ms));
}

// The window has no address bar or back button: web links go to the default browser.
function installExternalLinks() {
  if (!inApp) return;
  document.addEventListener('click', (ev) => {
    const start = ev.target instanceof Element ? ev.target : null;
    const link = start && start.closest('a[href^="http://"], a[href^="https://"]');
    if (!link) return;
    ev.preventDefault();
    invoke('open_external', { url: link.href }).catch(() => {});
  });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// ── Connection state: boot, the gate and its three views, the status poll and the silent token repair.

const GATE_RETRY_MS = 2500;
const POLL_VISIBLE_MS = 15000;
const POLL_HIDDEN_MS = 60000;
const SUMMON_DEDUP_MS = 1000;
const TOKEN_LOST = 'The daemon token changed. Reconnect to continue.';

const gateEl = document.getElementById('gate');
let appReady = false;
let everReady = false;
let gateView = null;
let gatePollTimer = null;
let daemonUp = null;
let lastSeenIngestAt = null;
let daemonVersion = null;
let statusTimer = null;
let windowHidden = false;
let lastShownAt = 0;
let bootTimersStarted = false;

function isHidden() {
  return windowHidden || document.hidden;
}

function installLink(text) {
  return `<a href="${esc(INSTALL_URL)}">${esc(text)}</a>`;
}

const GATES = {
  checking: () => `
    <div class="gate-card">
      <div class="spinner" aria-hidden="true"></div>
      <p class="hint">Looking for the quor daemon…</p>
    </div>`,
  setup: () => `
    <div class="gate-card">
      <span class="dot down big" aria-hidden="true"></span>
      <h2>The quor daemon isn't running</h2>
      <p>This app is a window over the local daemon on <code>127.0.0.1:6684</code> — nothing to show without it.</p>
      <pre class="cmd">quor daemon start</pre>
      <p class="hint">or <code>quor install --yes</code> once, to make it start automatically.</p>
      ${inApp ? '<button class="btn primary" id="gate-start" type="button">Start daemon</button>' : ''}
      <p class="hint">New here, without the <code>quor</code> CLI? ${installLink('Set it up at ' + INSTALL_LABEL)} — this app is its dashboard.</p>
      <p class="hint">retrying automatically…</p>
      <div class="note" id="gate-note"></div>
    </div>`,
  connect: ({ error = '', manual = false } = {}) => `
    <div class="gate-card">
      <svg class="gate-glyph" aria-hidden="true"><use href="#g-sun"/></svg>
      <h2>Welcome to quorvalemint</h2>
      <p>The daemon is up. Connect this dashboard to it — the token is read from <code>~/.quorvalemint/config.json</code> and never leaves this machine.</p>
      ${inApp ? '<button class="btn primary" id="gate-connect" type="button">Connect</button>' : ''}
      <div class="${error ? 'note err' : 'note'}" id="gate-note">${esc(error)}</div>
      <details class="gate-manual" id="gate-manual"${manual ? ' open' : ''}>
        <summary>Paste the token manually</summary>
        <div class="field-row">
          <input type="password" id="gate-token" placeholder="daemon_token" autocomplete="off" spellcheck="false">
          <button class="btn" id="gate-token-save" type="button">Connect</button>
        </div>
      </details>
    </div>`,
};

function showGate(view, options) {
  gateView = view;
  gateEl.classList.toggle('boot', !everReady);
  gateEl.innerHTML = GATES[view](options);
  gateEl.hidden = false;
  wireGate(view);
}

function hideGate() {
  gateEl.hidden = true;
  gateView = null;
  clearTimeout(gatePollTimer);
  gatePollTimer = null;
}

function wireGate(view) {
  const note = $('#gate-note', gateEl);
  if (view === 'setup') {
    const start = $('#gate-start', gateEl);
    if (start) {
      start.addEventListener('click', async () => {
        note.className = 'note';
        note.textContent = 'starting…';
        try {
          await invoke('start_daemon');
          note.textContent = 'started — waiting for it to come up…';
        } catch (e) {
          const text = errText(e);
          note.className = 'note err';
          if (text.startsWith('not-installed')) {
            note.innerHTML = `Quor isn't set up on this Mac yet — ${installLink('install it from ' + INSTALL_LABEL)}, then come back.`;
          } else {
            note.textContent = text;
          }
        }
      });
    }
    // During boot the boot loop re-checks; later the gate does it itself.
    if (appReady) gateSetupPoll();
    return;
  }
  if (view === 'connect') {
    const connect = $('#gate-connect', gateEl);
    const manual = $('#gate-manual', gateEl);
    const field = $('#gate-token', gateEl);
    if (connect) {
      connect.addEventListener('click', async () => {
        connect.disabled = true;
        note.className = 'note';
        note.textContent = 'connecting…';
        const result = await connectFromConfig();
        if (result.ok) {
          finishBoot();
          return;
        }
        connect.disabled = false;
        note.className = 'note err';
        note.textContent = result.error;
        manual.open = true;
      });
    }
    const saveManual = async () => {
      note.className = 'note';
      note.textContent = 'connecting…';
      const candidate = field.value.trim();
      if (await tokenAccepted(candidate)) {
        rememberToken(candidate);
        finishBoot();
      } else {
        note.className = 'note err';
        note.textContent = 'token rejected — re-copy it from ~/.quorvalemint/config.json';
      }
    };
    $('#gate-token-save', gateEl).addEventListener('click', saveManual);
    field.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        saveManual();
      }
    });
  }
}

function gateSetupPoll() {
  clearTimeout(gatePollTimer);
  gatePollTimer = setTimeout(async () => {
    gatePollTimer = null;
    if (gateView !== 'setup' || !appReady) return;
    if (await daemonReachable()) await refreshStatus();
    // Still on screen (not reachable, or down again by the time the status came): keep re-checking.
    if (gateView === 'setup' && appReady) gateSetupPoll();
  }, GATE_RETRY_MS);
}

async function boot() {
  showGate('checking');
  // The token read waits on nothing, so it goes out with the first check. A daemon that was
  // down may write config.json as it starts, so then the token is read again once it answers.
  let tokenRead = fetchConfigToken();
  while (!(await daemonReachable())) {
    tokenRead = null;
    if (gateView !== 'setup') showGate('setup');
    await sleep(GATE_RETRY_MS);
  }
  const result = await connectFromConfig(tokenRead);
  if (result.ok) finishBoot();
  // A first run is one click on "Connect"; the reason shows only after that click.
  else showGate('connect', { manual: !inApp });
}

function finishBoot() {
  appReady = true;
  everReady = true;
  hideGate();
  setPanel(location.hash.slice(1) || 'today');
  showFirstRunHint();
  refreshStatus();
  if (!bootTimersStarted) {
    bootTimersStarted = true;
    scheduleStatusPoll();
  }
}

async function onTokenRejected(noteEl) {
  const result = await connectFromConfig();
  if (result.ok) {
    if (noteEl) flash(noteEl, 'token refreshed — retrying…', 'warn');
    return true;
  }
  appReady = false;
  showGate('connect', { error: TOKEN_LOST, manual: !inApp });
  return false;
}

// Classes changed one by one, so a summon's pulse name survives the polls.
function paintDaemonDot(up) {
  const dot = $('#daemon-dot');
  dot.classList.toggle('up', up);
  dot.classList.toggle('down', !up);
}

// Starts the dot's few pulses over (only an up dot shows them).
function pulseDaemonDot() {
  $('#daemon-dot').classList.toggle('again');
}

async function refreshStatus() {
  const label = $('#daemon-label');
  const detail = $('#daemon-detail');
  let st = null;
  try {
    const reply = await apiJson('GET', '/status');
    if (reply.status === 200) st = reply.data && typeof reply.data === 'object' ? reply.data : {};
  } catch (_) {
    st = null;
  }

  if (st === null) {
    paintDaemonDot(false);
    label.textContent = 'daemon down';
    detail.textContent = 'not collecting';
    if (daemonUp !== false) {
      daemonUp = false;
      if (appReady) showGate('setup');
    }
    return;
  }

  paintDaemonDot(true);
  label.textContent = 'daemon up';
  detail.textContent = st.lastIngestAt
    ? 'ingested ' + relTime(st.lastIngestAt) + (st.ingesting === true ? ' · ingesting…' : '')
    : 'first ingest pending';
  daemonVersion = typeof st.version === 'string' ? st.version : null;

  const line = trayScheduleLine(st);
  const scheduleMoved = line !== trayNextReport;
  trayNextReport = line;

  let ingestMoved = false;
  if (st.lastIngestAt && st.lastIngestAt !== lastSeenIngestAt) {
    lastSeenIngestAt = st.lastIngestAt;
    ingestMoved = true;
  }

  const kind = KIND_OF[currentPanel];
  const today = todayKey();
  const reportMoved = Boolean(kind) && shown !== null && shown.kind === kind &&
    (shown.ingestAt !== lastSeenIngestAt || shown.day !== today);

  let trayCovered = false;
  if (appReady && !document.hidden && reportMoved) {
    refreshShownReport();
    trayCovered = kind === 'day' && !reportAnchor.day;
  }

  // The day check makes the tray's "Today" line drop yesterday's counts after midnight.
  if (!trayCovered && (ingestMoved || scheduleMoved || (trayDay && trayDay !== today))) {
    apiJson('GET', '/report?range=day')
      .then((reply) => { if (reply.status === 200 && reply.data) pushTraySummary(reply.data.totals); })
      .catch(() => {});
  }

  if (gateView === 'setup' && appReady) hideGate();
  if (daemonUp === false) setPanel(currentPanel);
  daemonUp = true;
}

function reportDaemonDown() {
  return refreshStatus();
}

// One chain: the interval runs from the end of a poll to the start of the next, its length chosen anew each time.
function scheduleStatusPoll() {
  clearTimeout(statusTimer);
  statusTimer = setTimeout(async () => {
    statusTimer = null;
    await refreshStatus();
    scheduleStatusPoll();
  }, isHidden() ? POLL_HIDDEN_MS : POLL_VISIBLE_MS);
}

// The shell's event and the document's visibility change both arrive on one summon: one poll for both.
function onWindowShown() {
  windowHidden = false;
  if (!appReady) return;
  const now = Date.now();
  if (now - lastShownAt > SUMMON_DEDUP_MS) {
    refreshStatus();
    pulseDaemonDot();
  }
  lastShownAt = now;
  scheduleStatusPoll();
}

function onWindowHidden() {
  windowHidden = true;
  if (appReady) scheduleStatusPoll();
}

function installVisibilityListener() {
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) onWindowHidden();
    else onWindowShown();
  });
}

// ── Router and keys: which panel is on screen, the keyboard map, the shell's events, join links and the first-run card.

const PANEL_ORDER = ['today', 'week', 'month', 'team', 'friends', 'search', 'privacy', 'settings'];
const PANELS = {
  today: () => liveReport('day'),
  week: () => liveReport('week'),
  month: () => liveReport('month'),
  team: () => renderTeam(),
  friends: () => renderFriends(),
  search: () => renderSearch(),
  privacy: () => renderPrivacy(),
  settings: () => renderSettings(),
};
let currentPanel = '';

function setPanel(name) {
  if (!appReady) return;
  const panel = PANEL_ORDER.includes(name) ? name : 'today';
  currentPanel = panel;
  for (const item of document.querySelectorAll('.nav-item')) {
    const on = item.dataset.panel === panel;
    item.classList.toggle('active', on);
    item.setAttribute('aria-selected', on ? 'true' : 'false');
    item.tabIndex = on ? 0 : -1;
  }
  if (location.hash !== '#' + panel) history.replaceState(null, '', '#' + panel);
  PANELS[panel]();
}

function installSidebar() {
  const nav = $('.nav');
  nav.addEventListener('click', (ev) => {
    const item = ev.target instanceof Element ? ev.target.closest('.nav-item') : null;
    if (item) setPanel(item.dataset.panel);
  });
  nav.addEventListener('keydown', (ev) => {
    const items = Array.from(nav.querySelectorAll('.nav-item'));
    const at = items.indexOf(document.activeElement);
    if (at < 0) return;
    let next = -1;
    if (ev.key === 'ArrowDown') next = (at + 1) % items.length;
    else if (ev.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
    else if (ev.key === 'Home') next = 0;
    else if (ev.key === 'End') next = items.length - 1;
    if (next < 0) return;
    ev.preventDefault();
    items[next].focus();
    setPanel(items[next].dataset.panel);
  });
}

function installLocationListener() {
  window.addEventListener('hashchange', () => {
    const name = location.hash.slice(1);
    if (name && name !== currentPanel) setPanel(name);
  });
}

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);
function isTyping(el) {
  if (!el) return false;
  if (el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true;
  return el.tagName === 'INPUT' && !NON_TEXT_INPUTS.has((el.type || 'text').toLowerCase());
}

function onKeyDown(ev) {
  if (!appReady) return;
  const focused = document.activeElement;
  const typing = isTyping(focused);
  const key = typeof ev.key === 'string' ? ev.key : '';
  const letter = key.toLowerCase();

  if (ev.metaKey || ev.ctrlKey) {
    if (ev.altKey) return;
    if (letter === 'k' || letter === 'f') {
      ev.preventDefault();
      setPanel('search');
    } else if (letter === 'r') {
      ev.preventDefault();
      refreshNow();
    } else if (letter === 'w') {
      ev.preventDefault();
      hideWindow();
    }
    return;
  }
  if (ev.altKey) return;

  // Esc backs out of the search box first, then out of the field, and only then hides the window.
  if (key === 'Escape') {
    ev.preventDefault();
    if (typing && focused.id === 'search-input' && focused.value !== '') {
      focused.value = '';
      runSearch('');
    } else if (typing) {
      focused.blur();
    } else {
      hideWindow();
    }
    return;
  }
  if (typing) return;

  if (key === '/') {
    ev.preventDefault();
    setPanel('search');
  } else if (/^[1-8]$/.test(key)) {
    setPanel(PANEL_ORDER[Number(key) - 1]);
  } else if ((key === 'ArrowLeft' || key === 'ArrowRight') && KIND_OF[currentPanel]) {
    ev.preventDefault();
    stepReport(KIND_OF[currentPanel], key === 'ArrowLeft' ? -1 : 1);
  }
}

function installKeyboard() {
  window.addEventListener('keydown', onKeyDown);
}

function hideWindow() {
  if (!inApp) return;
  invoke('hide_window').catch(() => {});
}

// The update installs when the window is hidden, and the line says so, so the next Esc is no surprise.
function onUpdateReady(version) {
  const v = typeof version === 'string' && version !== '' ? ' v' + version : '';
  const row = $('#daemon-row');
  if (row) row.title = 'Quor' + v + ' is downloaded — it installs when you hide this window';
  const detail = $('#daemon-detail');
  if (detail && !$('#update-ready')) {
    detail.insertAdjacentHTML('afterend', `<div class="daemon-detail" id="update-ready">update${esc(v)} ready · installs on hide</div>`);
  }
}

// An outside link only fills in the join card: joining stays the user's click.
function onJoinUrl(url) {
  if (typeof url !== 'string' || url === '') return;
  const invite = url.replace(/^quor:\/\/join\//i, '') || url;
  const field = $('#join-invite');
  if (currentPanel === 'friends' && field) {
    field.value = invite;
    const go = $('#join-go');
    if (go) go.focus();
    return;
  }
  pendingJoin = invite;
  if (appReady) setPanel('friends');
  else history.replaceState(null, '', '#friends');
}

const SEND_NOW_DELAY_MS = 300;
function installNativeEvents() {
  if (!bridge || typeof bridge.listen !== 'function') return;
  const on = (name, handler) => {
    try {
      Promise.resolve(bridge.listen(name, (event) => handler(event ? event.payload : undefined))).catch(() => {});
    } catch (_) { /* an event the shell cannot offer is one the page does without */ }
  };
  on('quor:shown', () => onWindowShown());
  on('quor:hidden', () => onWindowHidden());
  on('quor:panel', (payload) => setPanel(typeof payload === 'string' ? payload : 'today'));
  on('quor:update-ready', (payload) => onUpdateReady(payload));
  on('quor:send-now', () => {
    if (!appReady) return;
    if (currentPanel !== 'today') setPanel('today');
    setTimeout(() => sendNow(), SEND_NOW_DELAY_MS);
  });
  on('quor:join', (payload) => onJoinUrl(typeof payload === 'string' ? payload : ''));
}

// A link that launched the app arrived before the page could listen; the shell kept it for us.
function takePendingJoinAtStart() {
  if (!inApp) return;
  Promise.resolve()
    .then(() => invoke('take_pending_join'))
    .then((link) => onJoinUrl(typeof link === 'string' ? link : ''), () => {});
}

function prettyShortcut(accelerator) {
  const mac = /mac/i.test(navigator.platform || '');
  const pieces = String(accelerator == null ? '' : accelerator).split('+').map((piece) => {
    const p = piece.trim();
    switch (p.toLowerCase()) {
      case 'cmdorctrl': case 'commandorcontrol': return mac ? '⌘' : 'Ctrl';
      case 'cmd': case 'command': case 'super': case 'meta': return mac ? '⌘' : 'Win';
      case 'ctrl': case 'control': return mac ? '⌃' : 'Ctrl';
      case 'shift': return mac ? '⇧' : 'Shift';
      case 'alt': case 'option': return mac ? '⌥' : 'Alt';
      default: return p.length === 1 ? p.toUpperCase() : p;
    }
  });
  return pieces.join(mac ? '' : '+');
}

const SHORTCUTS_SEEN_KEY = 'quor_shortcuts_seen';
const DEFAULT_SUMMON = 'CmdOrCtrl+Shift+N';

function shortcutsSeen() {
  try { return localStorage.getItem(SHORTCUTS_SEEN_KEY) === '1'; } catch (_) { return false; }
}

async function showFirstRunHint() {
  if (shortcutsSeen() || $('.first-run')) return;
  const card = document.createElement('div');
  card.className = 'first-run';
  card.setAttribute('role', 'note');
  card.setAttribute('aria-label', 'Keyboard shortcuts');
  card.innerHTML = `
    <div class="first-run-head">
      <strong>Keyboard shortcuts</strong>
      <button class="btn ghost" id="first-run-close" type="button" aria-label="Dismiss the shortcuts hint">Got it</button>
    </div>
    <div class="first-run-grid">
      <span class="keys"><kbd>1</kbd> – <kbd>8</kbd></span><span>switch panels</span>
      <span class="keys"><kbd>/</kbd></span><span>search</span>
      <span class="keys"><kbd>Esc</kbd></span><span>hide the window</span>
      <span class="keys"><kbd>${esc(prettyShortcut('CmdOrCtrl+R'))}</kbd></span><span>ingest &amp; refresh</span>
      <span class="keys"><kbd id="first-run-summon">${esc(prettyShortcut(DEFAULT_SUMMON))}</kbd></span><span>summon from anywhere</span>
    </div>`;
  document.body.appendChild(card);
  $('#first-run-close', card).addEventListener('click', () => {
    try { localStorage.setItem(SHORTCUTS_SEEN_KEY, '1'); } catch (_) { /* private storage: the card comes back next time */ }
    card.remove();
  });
  if (!inApp) return;
  let accelerator = null;
  try { accelerator = await invoke('tray_shortcut'); } catch (_) { return; }
  if (typeof accelerator !== 'string' || accelerator === '' || !card.isConnected) return;
  $('#first-run-summon', card).textContent = prettyShortcut(accelerator);
}

// ── Panel frame: the head every panel opens with, until its builder fills the body.

function panelFrame(title, bodyHtml = '') {
  return `<section class="panel"><div class="panel-head"><h1>${esc(title)}</h1><span class="sub"></span><span class="spacer"></span></div>${bodyHtml}</section>`;
}

function paintFrame(title, bodyHtml) {
  $('#main').innerHTML = panelFrame(title, bodyHtml);
}

// ── Report panels (today, week, month): the periods, what is on screen; the report body comes later.

const KIND_OF = { today: 'day', week: 'week', month: 'month' };
const PANEL_OF = { day: 'today', week: 'week', month: 'month' };
const REPORT_TITLES = { day: 'Today', week: 'This week', month: 'This month' };
const reportAnchor = { day: null, week: null, month: null };
let shown = null;

function keyOf(date) {
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${date.getFullYear()}-${m}-${d}`;
}

function todayKey() {
  return keyOf(new Date());
}

// Noon, never midnight: steps of days and months then survive daylight-saving changes.
function dateOf(key) {
  return new Date(`${key}T12:00:00`);
}

function mondayOf(date) {
  const d = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  return d;
}

function periodStart(kind, date) {
  if (kind === 'week') return mondayOf(date);
  if (kind === 'month') return new Date(date.getFullYear(), date.getMonth(), 1);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

function stepAnchor(kind, key, n) {
  const d = key ? dateOf(key) : dateOf(todayKey());
  if (kind === 'day') d.setDate(d.getDate() + n);
  else if (kind === 'week') d.setDate(d.getDate() + 7 * n);
  else d.setMonth(d.getMonth() + n, 1);
  return keyOf(d);
}

function isCurrent(kind, key) {
  return !key || periodStart(kind, dateOf(key)).getTime() === periodStart(kind, new Date()).getTime();
}

function inFuture(kind, key) {
  return Boolean(key) && periodStart(kind, dateOf(key)).getTime() > periodStart(kind, new Date()).getTime();
}

// Shared by every panel that can be empty; the body is markup, so callers escape what needs it.
function emptyBlock(glyph, title, bodyHtml) {
  return `<div class="empty"><div class="glyph">${glyph}</div><h3>${esc(title)}</h3><p>${bodyHtml}</p></div>`;
}

function liveReport(kind) {
  reportAnchor[kind] = null;
  paintFrame(REPORT_TITLES[kind]);
}

function stepReport(_kind, _n) { /* browsing arrives with the report body */ }
function refreshShownReport() { /* in-place repaint arrives with the report body */ }

// ── Refresh, tray line and Send now: the tray texts the status poll compares.

let trayNextReport = null;
let trayDay = null;

function trayScheduleLine(_status) { return null; }
function pushTraySummary(_totals) { /* the tray line arrives with its own change */ }
function refreshNow() { /* ingest-and-repaint arrives with the report body */ }
function sendNow() { /* delivery arrives with the report body */ }

// ── Team panel.

function renderTeam() {
  paintFrame('Team');
}

// ── Friends panel: the feed, and the invite a join link parked for it.

let pendingJoin = null;

function renderFriends() {
  paintFrame('Friends');
}

// ── Search panel: the box is part of the frame, so Esc can back out of it.

function renderSearch() {
  paintFrame('Search', `
    <div class="search-box">
      <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true"><circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5L21 21"/></svg>
      <input type="text" id="search-input" placeholder="Search everything you've asked and shipped…" autocomplete="off" spellcheck="false">
    </div>
    <div id="search-results"></div>`);
  $('#search-input').focus();
}

function runSearch(_query) {
  const results = $('#search-results');
  if (results) results.innerHTML = '';
}

// ── Privacy panel.

function renderPrivacy() {
  paintFrame('Privacy');
}

// ── Settings panel.

function renderSettings() {
  paintFrame('Settings');
}

// ── Start: listeners first, then the parked join link, then boot.

installSidebar();
installLocationListener();
installKeyboard();
installVisibilityListener();
installNativeEvents();
installExternalLinks();
takePendingJoinAtStart();
boot();
