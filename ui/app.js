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
// The status, or null when nothing answered.
async function probeToken(candidate) {
  try {
    const reply = await api('POST', '/config?token=' + encodeURIComponent(candidate == null ? '' : String(candidate)), '{}');
    return reply.status;
  } catch (_) {
    return null;
  }
}

async function tokenAccepted(candidate) {
  const status = await probeToken(candidate);
  return status !== null && status !== 403;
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

async function connectFromConfig() {
  const read = await fetchConfigToken();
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
  while (!(await daemonReachable())) {
    if (gateView !== 'setup') showGate('setup');
    await sleep(GATE_RETRY_MS);
  }
  const result = await connectFromConfig();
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

async function refreshStatus() {
  const dot = $('#daemon-dot');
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
    dot.className = 'dot down';
    label.textContent = 'daemon down';
    detail.textContent = 'not collecting';
    if (daemonUp !== false) {
      daemonUp = false;
      if (appReady) showGate('setup');
    }
    return;
  }

  dot.className = 'dot up';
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
  if (now - lastShownAt > SUMMON_DEDUP_MS) refreshStatus();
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

// ── Search panel: the query box, the daemon's matches grouped by kind, and a click that copies one.

const KIND_LABELS = { prompt: 'Prompts', title: 'Session titles', commit: 'Commits' };
const SEARCH_CAP = 30;
const SEARCH_DEBOUNCE_MS = 300;
const COPIED_MS = 900;
const COPY_NOTE_MS = 1500;
let searchQuery = '';
let searchTimer = null;

// The shared frame, with the sub-line and a note at the right of the head.
function paintPanel(title, sub, bodyHtml, noteId) {
  paintFrame(title, bodyHtml);
  const head = $('#main .panel-head');
  $('.sub', head).textContent = sub;
  if (noteId) head.insertAdjacentHTML('beforeend', `<span class="note" id="${noteId}"></span>`);
}

function searchStartBlock() {
  return emptyBlock('⌕', 'Search your history',
    'Every prompt, session title and commit subject quor has ever ingested is searchable — and it never leaves this machine.');
}

function renderSearch() {
  // Only this build's timer may run a search: one of an earlier visit would paint its old text.
  clearTimeout(searchTimer);
  searchTimer = null;
  paintPanel('Search', 'prompts · session titles · commits — full history, local', `
    <div class="search-box">
      <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true"><circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5L21 21"/></svg>
      <input type="text" id="search-input" placeholder="Search everything you've asked and shipped…" autocomplete="off" spellcheck="false" aria-label="Search">
    </div>
    <div id="search-results">${searchStartBlock()}</div>`, 'search-note');
  const field = $('#search-input');
  field.value = searchQuery;
  field.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      runSearch(field.value.trim());
    }, SEARCH_DEBOUNCE_MS);
  });
  field.focus();
  if (searchQuery !== '') runSearch(searchQuery);
}

async function runSearch(q) {
  searchQuery = q;
  if (!$('#search-results')) return;
  if (q === '') {
    $('#search-results').innerHTML = searchStartBlock();
    return;
  }
  let answer = null;
  let failure = '';
  try {
    const reply = await apiJson('GET', '/search?q=' + encodeURIComponent(q));
    if (reply.status !== 200) failure = `The daemon answered HTTP ${reply.status}.`;
    else if (!reply.data || typeof reply.data !== 'object' || !Array.isArray(reply.data.rows)) failure = 'The daemon sent an answer this page cannot read.';
    else answer = reply.data;
  } catch (_) {
    failure = 'The daemon did not answer.';
  }
  if (failure) reportDaemonDown();
  const results = $('#search-results');
  if (searchQuery !== q || currentPanel !== 'search' || !results) return;
  if (failure) {
    // Results of an older query must not stand under a query that failed.
    results.innerHTML = emptyBlock('⚠', 'Search failed', `${esc(failure)} Edit the query to try again.`);
    return;
  }
  if (answer.degraded === true) {
    results.innerHTML = emptyBlock('⚠', 'Search is degraded',
      'FTS5 is unavailable — install <code>better-sqlite3</code> or use Node ≥ 24, then re-ingest.');
    return;
  }
  if (answer.rows.length === 0) {
    results.innerHTML = emptyBlock('◌', 'No matches', `Nothing in your history matches “${esc(q)}”.`);
    return;
  }
  const groups = groupSearchRows(answer.rows);
  const cap = answer.rows.length >= SEARCH_CAP
    ? `<div class="search-cap">Top ${SEARCH_CAP} shown — refine the query to see the rest.</div>` : '';
  results.innerHTML = groups.map(([kind, rows]) => `
    <div class="result-group">
      <h2>${esc(Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind] : kind)} · ${rows.length}</h2>
      ${rows.map(searchRowHtml).join('')}
    </div>`).join('') + cap;
}

// Known kinds in their table order; any other kind before them, in the order it first appeared.
function groupSearchRows(rows) {
  const groups = new Map();
  for (const raw of rows) {
    const row = raw && typeof raw === 'object' ? raw : {};
    const kind = row.kind == null ? '' : String(row.kind);
    if (!groups.has(kind)) groups.set(kind, []);
    groups.get(kind).push(row);
  }
  const order = Object.keys(KIND_LABELS);
  const rank = (kind) => (Object.hasOwn(KIND_LABELS, kind) ? order.indexOf(kind) : -1);
  return [...groups].sort(([a], [b]) => rank(a) - rank(b));
}

function searchRowHtml(row) {
  const content = row.content == null ? '' : String(row.content);
  const when = row.ts ? searchDate(row.ts) : '';
  return `<div class="result" role="button" tabindex="0" title="${esc(content + '\n— click to copy')}">` +
    `<span class="chip src">${esc(searchRef(row))}</span><span class="content">${esc(content)}</span>` +
    `<span class="when">${esc(when)}</span></div>`;
}

function searchRef(row) {
  const ref = row.ref == null ? '' : String(row.ref);
  const kind = row.kind == null ? '' : String(row.kind);
  if (kind === 'commit') {
    const at = ref.lastIndexOf('@');
    const repo = at > 0 ? ref.slice(0, at) : ref;
    const hash = at > 0 ? ref.slice(at + 1) : '';
    const segments = repo.split('/').filter((s) => s !== '');
    const name = segments.length ? segments[segments.length - 1] : repo;
    return hash ? name + ' ' + hash.slice(0, 7) : name;
  }
  const tool = ref.split(':')[0];
  return tool !== '' ? tool : kind;
}

function searchDate(iso) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  if (d.getFullYear() === new Date().getFullYear()) return dayLabel(iso);
  return d.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
}

async function copySearchResult(row) {
  if (!row || currentPanel !== 'search') return;
  // A selection inside the page is the user's own copy.
  const selection = window.getSelection();
  if (selection && String(selection) !== '') return;
  const content = $('.content', row);
  const copied = await copyText(content ? content.textContent : '');
  row.classList.add('copied');
  setTimeout(() => row.classList.remove('copied'), COPIED_MS);
  const note = $('#search-note');
  if (note) flash(note, copied ? 'copied' : 'copy failed', copied ? 'ok' : 'err', COPY_NOTE_MS);
}

function installSearchCopy() {
  document.addEventListener('click', (ev) => {
    const start = ev.target instanceof Element ? ev.target : null;
    copySearchResult(start ? start.closest('.result') : null);
  });
  document.addEventListener('keydown', (ev) => {
    const focused = document.activeElement;
    if ((ev.key !== 'Enter' && ev.key !== ' ') || !focused || !focused.classList.contains('result')) return;
    ev.preventDefault();
    copySearchResult(focused);
  });
}

// ── Privacy panel: the rule it documents and the daemon's egress ledger, read only.

function renderPrivacy() {
  paintPanel('Privacy', 'the egress ledger', `
    <div class="promise">
      <span class="shield" aria-hidden="true">⛨</span>
      <div><strong>Nothing leaves this machine unless you explicitly send or publish it.</strong>
        Collection is local — SQLite in <code>~/.quorvalemint</code>. Every publish passes the redaction gate and is recorded below, permanently.</div>
    </div>
    <div id="privacy-body"><div class="skeleton skel-card"></div></div>`);
  return loadPrivacy($('#privacy-body'));
}

async function loadPrivacy(body) {
  let events = null;
  let failure = '';
  try {
    const reply = await apiJson('GET', '/privacy');
    if (reply.status !== 200) failure = `The daemon answered HTTP ${reply.status}.`;
    else if (!reply.data || !Array.isArray(reply.data.events)) failure = 'The daemon sent an answer this page cannot read.';
    else events = reply.data.events;
  } catch (_) {
    failure = 'The daemon did not answer.';
  }
  if (failure) reportDaemonDown();
  if (currentPanel !== 'privacy' || !body.isConnected) return;
  if (failure) {
    body.innerHTML = emptyBlock('⚠', 'The ledger could not be read', `${esc(failure)} Open this panel again to retry.`);
    return;
  }
  if (events.length === 0) {
    body.innerHTML = emptyBlock('⛨', 'Nothing has ever left this machine',
      'When you run <code>quor publish</code>, each egress is logged here: when, where, and how many redactions were applied.');
    return;
  }
  body.innerHTML = `<table class="egress">
    <thead><tr><th>When</th><th>Destination</th><th>Highlights</th><th>Redactions</th></tr></thead>
    <tbody>${events.map(egressRowHtml).join('')}</tbody></table>`;
}

function egressRowHtml(raw) {
  const e = raw && typeof raw === 'object' ? raw : {};
  const sent = e.occurred_at == null ? '' : String(e.occurred_at);
  const at = new Date(sent);
  const when = sent === '' ? '—' : Number.isNaN(at.getTime()) ? sent : at.toLocaleString();
  return `<tr><td title="${esc(sent)}">${esc(when)}</td><td class="dest">${esc(ledgerText(e.destination, '—'))}</td>` +
    `<td>${esc(ledgerText(e.highlights, '—'))}</td><td>${esc(ledgerText(e.redactions, 0))}</td></tr>`;
}

function ledgerText(value, missing) {
  if (value == null || value === '') return String(missing);
  if (Array.isArray(value)) return value.map((v) => (v !== null && typeof v === 'object' ? JSON.stringify(v) : String(v))).join(', ');
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

// ── Settings panel: daily report, write-only delivery channels, daemon token, install prompt and about line.

const RELEASE_NOTES_URL = 'https://quorvalemint.dev/releases';
const DISCORD_WEBHOOK_FORM = 'https://discord.com/api/webhooks/…';
const SLACK_WEBHOOK_FORM = 'https://hooks.slack.com/services/…';
const DELIVER_OPTIONS = [['off', 'off'], ['notification', 'notification (macOS)'], ['discord', 'discord'], ['slack', 'slack'], ['telegram', 'telegram']];
const CHANNEL_CHIPS = ['discord', 'slack', 'telegram'];
const TOKEN_REJECTED = 'token rejected — reconnect to the daemon';
const OLDER_DAEMON_REFUSAL = /"schedule"/;
const NO_FILL = 'autocomplete="off" spellcheck="false"';

function settingsHtml() {
  const options = DELIVER_OPTIONS.map(([value, text]) => `<option value="${value}">${esc(text)}</option>`).join('');
  return `
    <div class="setting">
      <h2>Daily report</h2>
      <p class="desc">The daemon can send your day automatically — pick a time and a channel. <code>notification</code> shows a macOS banner (with the AI résumé when configured). Discord, Slack and Telegram need a webhook — add one under <strong>Delivery channels</strong> below.</p>
      <div class="field-row">
        <input type="time" id="sched-time" value="18:00" aria-label="Time of the daily report" ${NO_FILL}>
        <select id="sched-deliver" aria-label="Deliver to">${options}</select>
        <button class="btn primary" id="sched-save" type="button" disabled>Save</button>
        <span class="note" id="sched-note"></span>
      </div>
      <div class="channels-line" id="channels-line"></div>
    </div>
    <div class="setting">
      <h2>Delivery channels</h2>
      <p class="desc">Webhooks are write-only: saving hands them straight to the daemon's config and this app never reads them back. A blank field keeps whatever is already stored.</p>
      <div class="field-row webhook-row">
        <label for="wh-discord">Discord</label>
        <input type="password" id="wh-discord" placeholder="${esc(DISCORD_WEBHOOK_FORM)}" ${NO_FILL}>
        <span class="chip configured" id="wh-discord-state" hidden>configured</span>
      </div>
      <div class="field-row webhook-row">
        <label for="wh-slack">Slack</label>
        <input type="password" id="wh-slack" placeholder="${esc(SLACK_WEBHOOK_FORM)}" ${NO_FILL}>
        <span class="chip configured" id="wh-slack-state" hidden>configured</span>
      </div>
      <div class="field-row webhook-row">
        <label for="wh-tg-token">Telegram</label>
        <input type="password" id="wh-tg-token" placeholder="bot token" aria-label="Telegram bot token" ${NO_FILL}>
        <input type="password" id="wh-tg-chat" placeholder="chat id" aria-label="Telegram chat id" ${NO_FILL}>
        <span class="chip configured" id="wh-telegram-state" hidden>configured</span>
      </div>
      <div class="field-row">
        <button class="btn primary" id="wh-save" type="button">Save channels</button>
        <span class="note" id="wh-note"></span>
      </div>
    </div>
    ${aiSettingsHtml()}
    <div class="setting">
      <h2>Daemon token (advanced)</h2>
      <p class="desc">Fetched automatically from <code>~/.quorvalemint/config.json</code> → <code>daemon_token</code> when the app connects — you normally never touch this. Override it here only if auto-connect can't. The webview holds it only in memory and sends it only to 127.0.0.1.</p>
      <div class="field-row">
        <input type="password" id="token-input" placeholder="daemon_token" aria-label="Daemon token" ${NO_FILL}>
        <button class="btn" id="token-save" type="button">Save</button>
        ${inApp ? '<button class="btn" id="token-resync" type="button">Re-sync from config.json</button>' : ''}
        <span class="note" id="token-note"></span>
      </div>
    </div>
    <div class="setting">
      <h2>Install prompt</h2>
      <p class="desc">Setting quorvalemint up on another machine? Paste this into any AI coding agent:</p>
      <div class="snippet" id="install-snippet">Read ${esc(INSTALL_URL)} and follow the coding-agent instructions exactly to set up Quor for me.</div>
      <div class="field-row snippet-actions">
        <button class="btn" id="copy-install" type="button">Copy prompt</button>
        <span class="note" id="install-note"></span>
      </div>
    </div>
    <div class="setting">
      <h2>About</h2>
      <p class="about-line">Quor <span id="app-version">…</span> · <a href="${esc(RELEASE_NOTES_URL)}" target="_blank" rel="noopener noreferrer">what's new</a></p>
    </div>`;
}

async function renderSettings() {
  paintFrame('Settings', settingsHtml());
  wireAiSettings();
  fillAppVersion();
  $('#wh-save').addEventListener('click', saveWebhooks);
  wireTokenControls();
  $('#copy-install').addEventListener('click', async () => {
    const copied = await copyText($('#install-snippet').textContent);
    flash($('#install-note'), copied ? 'copied' : 'copy failed', copied ? 'ok' : 'err');
  });
  $('#sched-save').addEventListener('click', saveSchedule);
  await loadSettingsConfig($('#channels-line'));
}

async function loadSettingsConfig(line) {
  let cfg = null;
  try {
    const reply = await apiJson('GET', '/config');
    if (reply.status === 200 && reply.data && typeof reply.data === 'object') cfg = reply.data;
  } catch (_) {
    cfg = null;
  }
  if (currentPanel !== 'settings' || !line.isConnected) return;
  if (cfg === null) {
    // Save stays disabled: the form's defaults are not the stored schedule and must not replace it.
    line.textContent = 'daemon unreachable — schedule shown may be stale';
    return;
  }
  const schedule = cfg.schedule && typeof cfg.schedule === 'object' ? cfg.schedule : {};
  if (typeof schedule.time === 'string' && schedule.time !== '') $('#sched-time').value = schedule.time;
  if (typeof schedule.deliver === 'string' && schedule.deliver !== '') $('#sched-deliver').value = schedule.deliver;
  $('#sched-save').disabled = false;
  if (Array.isArray(cfg.ai_providers) && cfg.ai_providers.length > 0) {
    aiProviders = cfg.ai_providers.filter((p) => p && typeof p === 'object' && typeof p.id === 'string');
    const saved = cfg.ai && typeof cfg.ai === 'object' ? cfg.ai : null;
    renderAiProviderOptions(saved && typeof saved.provider === 'string' ? saved.provider : 'off');
    syncAiFields(saved);
    rememberAi(!saved || saved.provider !== 'off');
  }
  updateChannelsUi(Array.isArray(cfg.channels) ? cfg.channels : []);
}

function updateChannelsUi(channels) {
  const names = channels.map((c) => String(c));
  const line = $('#channels-line');
  if (line) {
    line.innerHTML = names.length
      ? 'Configured channels: ' + names.map((n) => `<code>${esc(n)}</code>`).join(' ')
      : 'No channels configured yet — add a webhook below.';
  }
  for (const name of CHANNEL_CHIPS) {
    const chip = $(`#wh-${name}-state`);
    if (chip) chip.hidden = !names.includes(name);
  }
  const placeholders = [
    ['#wh-discord', 'discord', 'configured — paste to replace', DISCORD_WEBHOOK_FORM],
    ['#wh-slack', 'slack', 'configured — paste to replace', SLACK_WEBHOOK_FORM],
    ['#wh-tg-token', 'telegram', 'configured — paste to replace', 'bot token'],
    ['#wh-tg-chat', 'telegram', 'configured', 'chat id'],
  ];
  for (const [id, name, configured, empty] of placeholders) {
    const field = $(id);
    if (field) field.placeholder = names.includes(name) ? configured : empty;
  }
}

// A note that stays until the answer replaces it.
function holdNote(el, text) {
  clearTimeout(flashTimers.get(el));
  el.className = 'note';
  el.textContent = text;
}

// One POST with the token in the query; a 403 runs the silent repair and, when it worked, the same body once more.
async function postWithRepair(path, body, noteEl) {
  const text = JSON.stringify(body);
  const send = () => api('POST', path + '?token=' + encodeURIComponent(token()), text);
  let reply = await send();
  if (reply.status === 403 && await onTokenRejected(noteEl)) reply = await send();
  let data = {};
  try {
    const parsed = reply.body == null || reply.body === '' ? {} : JSON.parse(String(reply.body));
    data = parsed && typeof parsed === 'object' ? parsed : {};
  } catch (_) {
    data = {};
  }
  return { status: reply.status, data };
}

async function saveSchedule() {
  const note = $('#sched-note');
  const body = { schedule: { time: $('#sched-time').value, deliver: $('#sched-deliver').value } };
  let status;
  try {
    ({ status } = await postWithRepair('/config', body, note));
  } catch (_) {
    flash(note, 'daemon unreachable', 'err');
    return;
  }
  if (status === 200) flash(note, 'saved — the daemon picked it up', 'ok');
  else if (status === 400) flash(note, 'invalid schedule', 'err');
  else if (status === 403) flash(note, TOKEN_REJECTED, 'err');
  else flash(note, `daemon error (HTTP ${status})`, 'err');
}

function webhookProblem(discord, slack, tgToken, tgChat) {
  if (Boolean(tgToken) !== Boolean(tgChat)) return tgToken ? 'telegram needs the chat id too' : 'telegram needs the bot token too';
  if (discord && !discord.toLowerCase().startsWith('https://')) return 'the discord webhook must be an https:// URL';
  if (slack && !slack.toLowerCase().startsWith('https://')) return 'the slack webhook must be an https:// URL';
  return '';
}

// The values live only in this call and in the fields until the daemon has them.
async function saveWebhooks() {
  const note = $('#wh-note');
  const button = $('#wh-save');
  const fields = ['#wh-discord', '#wh-slack', '#wh-tg-token', '#wh-tg-chat'].map((id) => $(id));
  const [discord, slack, tgToken, tgChat] = fields.map((f) => f.value.trim());
  const problem = webhookProblem(discord, slack, tgToken, tgChat);
  if (problem) {
    flash(note, problem, 'err');
    return;
  }
  const body = {};
  if (discord) body.discord_webhook = discord;
  if (slack) body.slack_webhook = slack;
  if (tgToken && tgChat) body.telegram = { bot_token: tgToken, chat_id: tgChat };
  if (Object.keys(body).length === 0) {
    flash(note, 'paste a webhook first — blank fields keep what is stored', 'warn');
    return;
  }
  button.disabled = true;
  flash(note, 'saving…', '');
  try {
    const { status, data } = await postWithRepair('/config', body, note);
    if (status === 403) {
      flash(note, TOKEN_REJECTED, 'err');
    } else if (status === 400) {
      const error = typeof data.error === 'string' ? data.error : '';
      const text = OLDER_DAEMON_REFUSAL.test(error)
        ? 'this daemon predates webhook saving — update quorvalemint and restart it'
        : error || 'invalid webhook settings';
      flash(note, text, 'err', LINGER);
    } else if (status !== 200) {
      flash(note, `daemon error (HTTP ${status})`, 'err');
    } else {
      for (const f of fields) f.value = '';
      flash(note, 'saved — the daemon keeps it, this app never shows it again', 'ok', LINGER);
      try {
        const reply = await apiJson('GET', '/config');
        if (reply.status === 200 && reply.data) updateChannelsUi(Array.isArray(reply.data.channels) ? reply.data.channels : []);
      } catch (_) { /* the saved text stands; the chips catch up on the next visit */ }
    }
  } catch (_) {
    flash(note, 'daemon unreachable', 'err');
  } finally {
    button.disabled = false;
  }
}

// The held token is never written back into a field: the page shows no secret it already has.
function wireTokenControls() {
  const field = $('#token-input');
  const note = $('#token-note');
  $('#token-save').addEventListener('click', async () => {
    const candidate = field.value.trim();
    if (candidate === '') {
      forgetToken();
      flash(note, 'cleared — the app will reconnect on next launch', 'ok');
      return;
    }
    const status = await probeToken(candidate);
    if (status === 200 || status === 400) {
      rememberToken(candidate);
      field.value = '';
      flash(note, 'saved & verified', 'ok');
    } else if (status === 403) {
      flash(note, 'token rejected by the daemon', 'err');
    } else {
      flash(note, status === null ? 'daemon unreachable' : `daemon error (HTTP ${status})`, 'err');
    }
  });
  const resync = $('#token-resync');
  if (!resync) return;
  resync.addEventListener('click', async () => {
    const result = await connectFromConfig();
    if (result.ok) flash(note, 'synced from config.json', 'ok');
    else flash(note, result.error, 'err');
  });
}

async function fillAppVersion() {
  const el = $('#app-version');
  if (!el) return;
  let text = 'dev (browser)';
  if (bridge && typeof bridge.appVersion === 'function') {
    try {
      const version = await bridge.appVersion();
      if (typeof version === 'string' && version !== '') text = 'v' + version;
    } catch (_) { /* the browser text stays */ }
  }
  el.textContent = daemonVersion ? `${text} · daemon v${daemonVersion}` : text;
}

// ── Résumé memory: whether the AI résumé was on, shared by the résumé card and the model settings.

const AI_ON_KEY = 'quor_ai_on';

function aiWasOn() {
  try { return localStorage.getItem(AI_ON_KEY) !== '0'; } catch (_) { return true; }
}

function rememberAi(on) {
  try { localStorage.setItem(AI_ON_KEY, on ? '1' : '0'); } catch (_) { /* private storage: the flag is only a hint */ }
}

// ── Résumé model: which provider writes the résumé, its fields, a tool install, the save and the connection check.

const AI_INSTALL_TICK_MS = 1000;
const AI_SAVE_MS = 3000;
const OPENAI_COMPATIBLE_PLACEHOLDER = 'e.g. llama3.1 / qwen2.5-coder';
let aiProviders = [];
// An install outlives a rebuild of the panel: the rebuilt section shows its clock and offers no second one.
let aiInstall = null;

function aiSettingsHtml() {
  return `
    <div class="setting" id="ai-setting">
      <h2>Résumé model</h2>
      <p class="desc">AI is off until you choose a provider. When enabled, Quor sends it only redacted project names, session titles, commit subjects, and coarse counts — never prompts, paths, file names, code, models, or token usage. Automatic tries your installed AI CLIs in order; API keys are stored only when you choose an API provider.</p>
      <div class="field-row">
        <select id="ai-provider" aria-label="Provider"></select>
        <select id="ai-model" aria-label="Model"></select>
        <input type="text" id="ai-model-free" placeholder="model name" aria-label="Model name" hidden ${NO_FILL}>
      </div>
      <p class="ai-hint" id="ai-hint"></p>
      <div class="ai-status" id="ai-status"></div>
      <div class="field-row ai-install-row" id="ai-install-row" hidden>
        <button class="btn primary" id="ai-install" type="button">Download &amp; install</button>
        <a class="install-guide" id="ai-install-guide" href="#" rel="noopener noreferrer">install guide</a>
        <span class="note" id="ai-install-note"></span>
      </div>
      <p class="desc" id="ai-install-desc" hidden></p>
      <div class="field-row ai-field-row" id="ai-base-row" hidden>
        <input type="text" id="ai-base-url" placeholder="https://…" aria-label="Base address" ${NO_FILL}>
      </div>
      <div class="field-row ai-field-row" id="ai-key-row" hidden>
        <input type="password" id="ai-api-key" placeholder="API key" aria-label="API key" ${NO_FILL}>
        <span class="note" id="ai-key-note"></span>
      </div>
      <div class="field-row">
        <button class="btn primary" id="ai-save" type="button">Use this choice</button>
        <button class="btn" id="ai-test" type="button">Check connection</button>
        <span class="note" id="ai-note"></span>
      </div>
    </div>`;
}

const listHas = (list, item) => Array.isArray(list) && list.includes(item);
const toolMissing = (spec) => Boolean(spec.cli) && spec.cli.installed === false;
const needsKey = (spec) => listHas(spec.needs, 'api_key') || listHas(spec.optional, 'api_key');
const hasModelList = (spec) => Array.isArray(spec.models) && spec.models.length > 0;
const installedIds = (spec) => (spec.automatic && Array.isArray(spec.automatic.installed_ids) ? spec.automatic.installed_ids : []);

function currentAiSpec() {
  const choice = $('#ai-provider');
  if (!choice || choice.value === '') return null;
  return aiProviders.find((p) => p.id === choice.value) || null;
}

function renderAiProviderOptions(chooseId) {
  const choice = $('#ai-provider');
  if (!choice) return;
  const want = chooseId === undefined ? choice.value : chooseId;
  choice.innerHTML = aiProviders.map((p) => {
    const missing = toolMissing(p);
    return `<option value="${esc(p.id)}"${missing ? ' class="ai-provider-missing"' : ''}>${esc(p.label)}${missing ? ' — not installed' : ''}</option>`;
  }).join('');
  const ids = aiProviders.map((p) => p.id);
  if (ids.includes(want)) choice.value = want;
  else if (ids.includes('auto')) choice.value = 'auto';
  else choice.selectedIndex = -1;
}

function refreshAutomaticProvider() {
  const auto = aiProviders.find((p) => p.id === 'auto');
  if (!auto || !auto.automatic) return;
  const installed = aiProviders.filter((p) => p.cli && p.cli.installed === true);
  auto.automatic.installed_ids = installed.map((p) => p.id);
  auto.automatic.preferred_id = installed.length ? installed[0].id : null;
  auto.automatic.preferred_label = installed.length ? installed[0].label : null;
}

function currentInstallSpec() {
  const spec = currentAiSpec();
  if (!spec) return null;
  if (toolMissing(spec)) return spec;
  if (spec.id !== 'auto' || installedIds(spec).length > 0) return null;
  const recommended = spec.automatic ? aiProviders.find((p) => p.id === spec.automatic.recommended_install_id) : null;
  if (recommended && toolMissing(recommended)) return recommended;
  return aiProviders.find(toolMissing) || null;
}

function webAddress(url) {
  return typeof url === 'string' && /^https?:\/\//i.test(url) ? url : '#';
}

function aiStatusHtml(spec) {
  const dot = (cls) => `<span class="status-dot ${cls}" aria-hidden="true"></span>`;
  if (spec.id === 'auto') {
    const n = installedIds(spec).length;
    if (n === 0) return dot('warn') + 'No supported CLI detected yet. Install one below; your reports remain facts-only until it is ready.';
    const fallbacks = n >= 2 ? `, with ${n - 1} fallback${n >= 3 ? 's' : ''}` : '';
    return `${dot('ok')}<strong>${esc(spec.automatic.preferred_label)}</strong> will be tried first${fallbacks}.`;
  }
  if (spec.cli) {
    return toolMissing(spec) ? dot('warn') + 'Not installed on this computer.'
      : dot('ok') + 'Installed. Check the connection to confirm it is signed in.';
  }
  return '';
}

function syncAiFields(saved) {
  const spec = currentAiSpec();
  if (!spec) return;
  const missing = toolMissing(spec);
  const isAuto = spec.id === 'auto';
  const applies = Boolean(saved) && typeof saved === 'object' && saved.provider === spec.id;
  $('#ai-hint').textContent = spec.hint == null ? '' : String(spec.hint);
  $('#ai-status').innerHTML = aiStatusHtml(spec);

  const target = currentInstallSpec();
  $('#ai-install-row').hidden = !target;
  $('#ai-install-desc').hidden = !target;
  $('#ai-install').disabled = aiInstall !== null;
  if (target) {
    const cli = target.cli || {};
    $('#ai-install').textContent = `Download & install ${target.label}`;
    const guide = $('#ai-install-guide');
    guide.href = webAddress(cli.docs_url);
    if (guide.getAttribute('href') === '#') guide.removeAttribute('target');
    else guide.target = '_blank';
    $('#ai-install-desc').innerHTML = `Installs the <code>${esc(cli.command || target.label)}</code> command-line tool system-wide with npm (needs Node) — the download can take a few minutes. Afterwards, sign in to it once in Terminal; nothing else changes.`;
  }

  const save = $('#ai-save');
  save.disabled = missing;
  save.textContent = spec.id === 'off' ? 'Use facts only' : isAuto ? 'Use Automatic' : `Use ${spec.label}`;
  const test = $('#ai-test');
  test.disabled = aiTestBlocked(spec);
  test.textContent = isAuto ? 'Check Automatic' : 'Check connection';

  const model = $('#ai-model');
  const free = $('#ai-model-free');
  model.disabled = missing;
  free.disabled = missing;
  if (hasModelList(spec)) {
    model.hidden = false;
    free.hidden = true;
    model.innerHTML = spec.models.map((m) => `<option value="${esc(m)}">${esc(m)}</option>`).join('');
    model.value = applies && saved.model ? saved.model : spec.defaultModel;
  } else {
    model.hidden = true;
    free.hidden = spec.id === 'off' || isAuto;
    if (!free.hidden) {
      free.value = applies && typeof saved.model === 'string' ? saved.model : '';
      free.placeholder = spec.modelPlaceholder || (spec.id === 'openai-compatible' ? OPENAI_COMPATIBLE_PLACEHOLDER : 'model name');
    }
  }

  const needsBase = listHas(spec.needs, 'base_url');
  const base = $('#ai-base-url');
  $('#ai-base-row').hidden = !needsBase;
  base.disabled = missing;
  if (needsBase) {
    base.placeholder = spec.baseUrlPlaceholder || 'https://…';
    if (applies) base.value = typeof saved.base_url === 'string' ? saved.base_url : '';
  }

  const key = $('#ai-api-key');
  $('#ai-key-row').hidden = !needsKey(spec);
  key.disabled = missing;
  if (needsKey(spec)) {
    key.placeholder = applies && saved.has_api_key === true ? 'stored — leave blank to keep it' : 'API key';
    $('#ai-key-note').textContent = listHas(spec.optional, 'api_key') ? 'optional for local servers' : '';
  }
}

function aiTestBlocked(spec) {
  return toolMissing(spec) || (spec.id === 'auto' && installedIds(spec).length === 0);
}

function aiFormValue() {
  const spec = currentAiSpec();
  if (!spec) return null;
  const proposal = { provider: spec.id };
  if (spec.id === 'off') return proposal;
  // A hidden field holds text typed for another provider: it is never proposed.
  const free = $('#ai-model-free');
  proposal.model = hasModelList(spec) ? $('#ai-model').value : free.hidden ? '' : free.value.trim();
  if (listHas(spec.needs, 'base_url')) proposal.base_url = $('#ai-base-url').value.trim();
  const key = $('#ai-api-key').value.trim();
  if (key !== '' && needsKey(spec)) proposal.api_key = key;
  return proposal;
}

function postAi(path, body, noteEl) {
  return postWithRepair(path, body, noteEl);
}

function installClockText() {
  return `downloading and installing… ${Math.round((Date.now() - aiInstall.startedAt) / 1000)}s`;
}

function wireAiSettings() {
  $('#ai-provider').addEventListener('change', () => {
    // A key or model typed for the provider left behind belongs to it alone.
    $('#ai-api-key').value = '';
    $('#ai-model-free').value = '';
    syncAiFields(null);
  });
  $('#ai-install').addEventListener('click', installAiTool);
  // A tool without a web guide keeps the link inert rather than opening this page again.
  $('#ai-install-guide').addEventListener('click', (ev) => {
    if (ev.currentTarget.getAttribute('href') === '#') ev.preventDefault();
  });
  $('#ai-save').addEventListener('click', saveAiChoice);
  $('#ai-test').addEventListener('click', testAiChoice);
  if (aiInstall) {
    $('#ai-install').disabled = true;
    holdNote($('#ai-install-note'), installClockText());
  }
}

async function installAiTool() {
  const chosenId = $('#ai-provider').value;
  const target = currentInstallSpec();
  if (!target || aiInstall) return;
  aiInstall = { id: target.id, startedAt: Date.now(), clock: null };
  $('#ai-install').disabled = true;
  holdNote($('#ai-install-note'), 'downloading and installing…');
  aiInstall.clock = setInterval(() => {
    const running = $('#ai-install-note');
    if (running && running.textContent.startsWith('downloading')) running.textContent = installClockText();
  }, AI_INSTALL_TICK_MS);
  try {
    const { status, data } = await postAi('/ai/install', { provider: target.id }, $('#ai-install-note'));
    if (status === 403) {
      flash($('#ai-install-note'), TOKEN_REJECTED, 'err', LINGER);
    } else if (status !== 200 || data.ok !== true) {
      flash($('#ai-install-note'), typeof data.error === 'string' && data.error ? data.error : `install failed (HTTP ${status})`, 'err', LINGER);
    } else {
      const installed = aiProviders.find((p) => p.id === target.id);
      if (installed && installed.cli) installed.cli.installed = true;
      refreshAutomaticProvider();
      renderAiProviderOptions(chosenId);
      syncAiFields(null);
      const cli = target.cli || {};
      const after = data.after_install || cli.after_install || 'installed — check the connection to finish';
      const note = $('#ai-note');
      if (note) flash(note, String(after), 'ok', LINGER);
    }
  } catch (_) {
    const note = $('#ai-install-note');
    if (note) flash(note, 'daemon unreachable', 'err', LINGER);
  } finally {
    clearInterval(aiInstall.clock);
    aiInstall = null;
    const note = $('#ai-install-note');
    if (note && note.textContent.startsWith('downloading')) note.textContent = '';
    const button = $('#ai-install');
    if (button) button.disabled = false;
  }
}

async function saveAiChoice() {
  const proposal = aiFormValue();
  if (!proposal) return;
  const note = $('#ai-note');
  flash(note, 'saving…', '', AI_SAVE_MS);
  let reply;
  try {
    reply = await postAi('/config', { ai: proposal }, note);
  } catch (_) {
    flash(note, 'daemon unreachable', 'err', AI_SAVE_MS);
    return;
  }
  const { status, data } = reply;
  if (status === 400) flash(note, typeof data.error === 'string' && data.error ? data.error : 'invalid settings', 'err', AI_SAVE_MS);
  else if (status === 403) flash(note, TOKEN_REJECTED, 'err', AI_SAVE_MS);
  else if (status !== 200) flash(note, `daemon error (HTTP ${status})`, 'err', AI_SAVE_MS);
  else {
    // A daemon that stored the choice but did not echo it still stored what was proposed.
    const saved = data.ai && typeof data.ai === 'object' ? data.ai : null;
    const provider = saved ? saved.provider : proposal.provider;
    const key = $('#ai-api-key');
    if (key) key.value = '';
    if (saved) syncAiFields(saved);
    rememberAi(provider !== 'off');
    flash(note, provider === 'auto' ? 'Automatic is on' : 'choice saved', 'ok', AI_SAVE_MS);
  }
}

function connectedText(data) {
  const name = data.provider_label || data.model || 'your provider';
  const ms = Number(data.ms);
  // No duration in the answer: say what is known rather than "NaN".
  const took = data.ms != null && data.ms !== '' && Number.isFinite(ms) ? ` in ${(ms / 1000).toFixed(1)}s` : '';
  return `Connected through ${name}${took}`;
}

async function testAiChoice() {
  const proposal = aiFormValue();
  if (!proposal) return;
  const note = $('#ai-note');
  if (proposal.provider === 'off') {
    flash(note, 'AI is off — nothing to test', 'warn', AI_SAVE_MS);
    return;
  }
  const button = $('#ai-test');
  button.disabled = true;
  holdNote(note, proposal.provider === 'auto' ? 'trying your installed CLIs…' : 'checking connection…');
  try {
    const { status, data } = await postAi('/ai/test', proposal, note);
    if (status === 400) flash(note, typeof data.error === 'string' && data.error ? data.error : 'invalid settings', 'err', LINGER);
    else if (status === 403) flash(note, TOKEN_REJECTED, 'err', LINGER);
    else if (data.ok === true) flash(note, connectedText(data), 'ok', LINGER);
    else flash(note, typeof data.error === 'string' && data.error ? data.error : 'the provider did not answer', 'err', LINGER);
  } catch (_) {
    flash(note, 'daemon unreachable', 'err', LINGER);
  } finally {
    const spec = currentAiSpec();
    button.disabled = spec ? aiTestBlocked(spec) : false;
  }
}

// ── Start: listeners first, then the parked join link, then boot.

installSearchCopy();
installSidebar();
installLocationListener();
installKeyboard();
installVisibilityListener();
installNativeEvents();
installExternalLinks();
takePendingJoinAtStart();
boot();
