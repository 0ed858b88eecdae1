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

// ── Team panel: the team's published highlights for a day, week or month, and heads-up callouts.

const TEAM_RANGES = [['Day', 'day'], ['Week', 'week'], ['Month', 'month']];
const TEAM_NONE_HTML = 'Team reports merge everyone\'s <em>explicitly published</em>, redacted highlights.<br>' +
  'Join or create one with <code>quor team init &lt;path-or-url&gt;</code>, then teammates publish with <code>quor publish</code>.';
const TEAM_QUIET_HTML = 'Teammates share their day with <code>quor publish</code> — redacted highlights only, always explicit.';
const TEAM_SECTIONS = [['Shipped', 'shipped'], ['Started', 'started'], ['In progress', 'progressed']];
let teamRange = 'day';
let teamEpoch = 0;

// The segmented control of the team and friends heads; `key` names its data attribute.
function segHtml(id, key, options, current) {
  const buttons = options.map(([label, value]) =>
    `<button type="button" data-${key}="${esc(value)}"${String(value) === String(current) ? ' class="active"' : ''}>${esc(label)}</button>`);
  return `<div class="seg" id="${id}">${buttons.join('')}</div>`;
}

function onSegClick(seg, key, choose) {
  seg.addEventListener('click', (ev) => {
    const button = ev.target instanceof Element ? ev.target.closest(`[data-${key}]`) : null;
    if (button && seg.contains(button)) choose(button.dataset[key]);
  });
}

function skeletonCards(n) {
  return '<div class="skeleton skel-card"></div>'.repeat(n);
}

// A list the answer leaves out is an empty list; anything else in its place is an answer we cannot read.
function listOf(value, what) {
  if (value == null) return [];
  if (!Array.isArray(value)) throw new TypeError(`${what} is not a list`);
  return value;
}

function daemonError(data) {
  return data && typeof data === 'object' && typeof data.error === 'string' ? data.error : '';
}

function replyFailure(reply) {
  return daemonError(reply.data) || `daemon error (HTTP ${reply.status})`;
}

const UNREADABLE = 'the daemon sent an answer this page cannot read';
const UNREACHABLE = 'daemon unreachable';

// One panel read: the answer, or with status 0 the failure text of a request that went wrong.
async function panelRead(path) {
  try {
    return await apiJson('GET', path);
  } catch (e) {
    return { status: 0, data: null, failure: e instanceof SyntaxError ? UNREADABLE : UNREACHABLE };
  }
}

// A read that failed while the daemon is up says so, instead of loading forever; the next visit reads again.
function readFailedHtml(title, reason) {
  return emptyBlock('⚠', title, `${esc(reason)}<br>It is read again when you come back to this panel.`);
}

function renderTeam() {
  const epoch = ++teamEpoch;
  const range = teamRange;
  $('#main').innerHTML = `<section class="panel"><div class="panel-head"><h1>Team</h1><span class="sub" id="team-sub"></span>` +
    `<span class="spacer"></span>${segHtml('team-seg', 'r', TEAM_RANGES, range)}</div>` +
    `<div id="team-body">${skeletonCards(2)}</div></section>`;
  onSegClick($('#team-seg'), 'r', (r) => {
    if (r && r !== teamRange) {
      teamRange = r;
      renderTeam();
    }
  });
  return loadTeam(epoch, range);
}

async function loadTeam(epoch, range) {
  const current = () => currentPanel === 'team' && teamEpoch === epoch;
  const reply = await panelRead('/team/report?range=' + encodeURIComponent(range));
  if (!current()) return;
  if (reply.status === 404) {
    $('#team-body').innerHTML = emptyBlock('⌂', 'No team configured', TEAM_NONE_HTML);
    return;
  }
  let failure = reply.failure || (reply.status === 200 ? '' : replyFailure(reply));
  if (!failure) {
    try {
      paintTeam(reply.data, range);
      return;
    } catch (_) {
      failure = UNREADABLE;
    }
  }
  await reportDaemonDown();
  if (current()) $('#team-body').innerHTML = readFailedHtml("Couldn't load the team report", failure);
}

function teamItemHtml(item) {
  const detail = item.detail ? ' — ' + esc(item.detail) : '';
  return `<div class="team-item"><span class="who">${esc(item.handle)}</span><span class="repo">${esc(item.repo || '')}</span>` +
    `<span class="what">${esc(item.title)}${detail}</span></div>`;
}

// Everything is read before anything is painted, so a broken answer leaves the panel as it was.
function paintTeam(data, range) {
  if (!data || typeof data !== 'object') throw new TypeError('no report');
  const members = listOf(data.members, 'members');
  const headsUp = listOf(data.headsUp, 'headsUp');
  const sections = data.sections == null ? {} : data.sections;
  if (typeof sections !== 'object') throw new TypeError('sections is not an object');
  const parts = [];
  if (headsUp.length > 0) {
    const callouts = headsUp.map((h) => `<div class="callout"><span class="warn-ico">⚠</span><span><strong>${esc(h.repo)}</strong>` +
      ` — ${esc(listOf(h.members, 'members').join(' + '))} are on the same repo. Worth a quick sync.</span></div>`);
    parts.push(`<div class="team-section"><h2>Heads-up</h2>${callouts.join('')}</div>`);
  }
  for (const [title, key] of TEAM_SECTIONS) {
    const items = listOf(sections[key], key);
    if (items.length > 0) parts.push(`<div class="team-section"><h2>${title}</h2>${items.map(teamItemHtml).join('')}</div>`);
  }
  $('#team-sub').textContent = members.join(' · ');
  $('#team-body').innerHTML = parts.length > 0 ? parts.join('')
    : emptyBlock('◌', `Nothing published this ${range}`, TEAM_QUIET_HTML);
}

// ── Friends panel: the feed of what friends published, grouped by day, and the invite a join link parked for it.

const FRIENDS_WINDOWS = [['Today', 2], ['Week', 7], ['Month', 30]];
const FRIENDS_EMPTY_HTML = 'Be the first — hit <strong>Share my day</strong> above, or run <code>quor publish</code>.';
const UPDATING = 'updating…';
const DEEP_MINUTES = 120;
let friendsDays = 2;
let friendsEpoch = 0;
let pendingJoin = null;

// A message that stays until replaced: an older message's clearing timer must not take it away.
function holdNote(el, text) {
  if (!el) return;
  clearTimeout(flashTimers.get(el));
  flashTimers.delete(el);
  el.textContent = text;
  el.className = 'note';
}

function clearUpdating() {
  const note = $('#friends-note');
  if (note && note.textContent === UPDATING) holdNote(note, '');
}

function showFriendsButtons(on) {
  for (const id of ['friends-circles', 'friends-invite', 'friends-share']) {
    const button = document.getElementById(id);
    if (button) button.hidden = !on;
  }
}

function renderFriends() {
  const epoch = ++friendsEpoch;
  const days = friendsDays;
  $('#main').innerHTML = `<section class="panel"><div class="panel-head"><h1>Friends</h1><span class="sub" id="friends-sub"></span>` +
    '<span class="spacer"></span>' +
    '<button class="btn" id="friends-circles" type="button" hidden>Circles</button>' +
    '<button class="btn" id="friends-invite" type="button" hidden>Invite</button>' +
    '<button class="btn primary" id="friends-share" type="button" hidden>Share my day</button>' +
    `${segHtml('friends-seg', 'd', FRIENDS_WINDOWS, days)}<span class="note" id="friends-note"></span></div>` +
    `<div id="friends-body">${skeletonCards(2)}</div></section>`;
  $('#friends-circles').addEventListener('click', () => toggleManageCard());
  $('#friends-invite').addEventListener('click', () => toggleInviteCard());
  $('#friends-share').addEventListener('click', (ev) => publishDay(ev.currentTarget, $('#friends-note')));
  onSegClick($('#friends-seg'), 'd', (d) => {
    const n = Number(d);
    if (n && n !== friendsDays) {
      friendsDays = n;
      renderFriends();
    }
  });
  return loadFriends(epoch, days);
}

async function loadFriends(epoch, days) {
  const current = () => currentPanel === 'friends' && friendsEpoch === epoch;
  const read = (refresh) => panelRead(`/friends?days=${days}&refresh=${refresh}`);
  const cached = await read(0);
  if (!current()) return;
  if (cached.status === 404) {
    paintFriendsOnboard();
    return;
  }
  let failure = cached.failure || (cached.status === 200 ? '' : replyFailure(cached));
  if (!failure) {
    try {
      paintFriendsFeed(cached.data);
    } catch (_) {
      failure = UNREADABLE;
    }
  }
  if (failure) {
    await reportDaemonDown();
    if (current()) $('#friends-body').innerHTML = readFailedHtml("Couldn't load the friends feed", failure);
    return;
  }
  if (consumePendingJoin()) return;
  const note = $('#friends-note');
  // A message already on the note (a circle just left) outlasts the render.
  if (note && note.textContent === '' && (cached.data.entries?.length > 0 || cached.data.cached === true)) holdNote(note, UPDATING);

  const fresh = await read(1);
  if (!current()) return;
  if (fresh.status === 404) {
    paintFriendsOnboard();
    return;
  }
  clearUpdating();
  if (fresh.status === 200) {
    try {
      paintFriendsFeed(fresh.data);
    } catch (_) {
      reportDaemonDown(); // the cached feed stays
    }
  } else if (fresh.failure) {
    reportDaemonDown();
  }
}

function paintFriendsOnboard() {
  const body = $('#friends-body');
  if (!body) return;
  showFriendsButtons(false);
  clearUpdating();
  $('#friends-sub').textContent = '';
  if (consumePendingJoin()) return;
  body.innerHTML = `<div class="empty friends-hero"><div class="glyph">☥</div><h3>Friends</h3>` +
    '<p>See what your friends actually ship — one link, no accounts.</p><div class="hero-actions">' +
    '<button class="btn primary" id="friends-start" type="button">Start a circle</button>' +
    '<button class="btn" id="friends-join" type="button">I have an invite</button></div></div>';
  $('#friends-start').addEventListener('click', () => showStartCard());
  $('#friends-join').addEventListener('click', () => showJoinCard());
}

function capName(handle) {
  if (typeof handle !== 'string' || handle === '') return handle;
  return handle.charAt(0).toUpperCase() + handle.slice(1);
}

function friendVerb(h) {
  if (h.type === 'shipped') return 'shipped';
  if (h.type === 'started') return 'started';
  return Number(h.active_minutes || 0) >= DEEP_MINUTES ? 'is deep in' : 'is working on';
}

function friendDayLabel(day, today, yesterday) {
  if (day === today) return '';
  if (day === yesterday) return 'Yesterday';
  const date = dateOf(day);
  return Number.isNaN(date.getTime()) ? day : date.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' });
}

function overlapCalloutsHtml(overlaps) {
  const groups = new Map();
  for (const o of overlaps) {
    const repo = o.repo == null ? '' : String(o.repo);
    let group = groups.get(repo.toLowerCase());
    if (!group) {
      group = { repo, handles: [], celebrate: o.myType === 'shipped' };
      groups.set(repo.toLowerCase(), group);
    }
    if (!group.handles.includes(o.handle)) group.handles.push(o.handle);
    if (o.myType !== 'shipped' || o.theirType !== 'shipped') group.celebrate = false;
  }
  return [...groups.values()].map((g) => {
    const names = esc(g.handles.slice().sort().map(capName).join(' + '));
    return g.celebrate
      ? `<div class="callout good"><span class="warn-ico">🤝</span><span><strong>${esc(g.repo)}</strong> — you and ${names} both shipped here today.</span></div>`
      : `<div class="callout"><span class="warn-ico">⚠</span><span><strong>${esc(g.repo)}</strong> — you and ${names} both worked here today. Compare notes.</span></div>`;
  });
}

function friendRowHtml(entry, h, firstPublish) {
  const detail = h.detail ? ' — ' + esc(h.detail) : '';
  const chip = firstPublish ? ' <span class="chip">🎉 first publish</span>' : '';
  return `<div class="team-item"><span class="who">${esc(capName(entry.handle))}</span><span class="repo">${esc(h.repo || '')}</span>` +
    `<span class="what">${esc(friendVerb(h))} “${esc(h.title)}”${detail}${chip}</span></div>`;
}

// Everything is read before anything is painted, so a broken answer leaves the panel as it was.
function paintFriendsFeed(data) {
  const body = $('#friends-body');
  if (!body) return;
  if (!data || typeof data !== 'object') throw new TypeError('no feed');
  const entries = listOf(data.entries, 'entries');
  const overlaps = listOf(data.overlaps, 'overlaps');
  const counts = data.counts && typeof data.counts === 'object' ? data.counts : {};
  const handles = [...new Set(entries.map((e) => (e.handle == null ? '' : String(e.handle))))].filter((x) => x !== '').sort();

  let html;
  if (entries.length === 0) {
    html = emptyBlock('◌', 'Nothing in the feed yet', FRIENDS_EMPTY_HTML);
  } else {
    const today = todayKey();
    const yesterday = stepAnchor('day', null, -1);
    const byDay = new Map();
    for (const entry of entries) {
      const day = String(entry.day);
      const first = Object.hasOwn(counts, entry.handle) && counts[entry.handle] === 1;
      const rows = listOf(entry.highlights, 'highlights').map((h) => friendRowHtml(entry, h, first));
      if (!byDay.has(day)) byDay.set(day, []);
      byDay.get(day).push(...rows);
    }
    const blocks = [...byDay.keys()].sort().reverse().map((day) => {
      const label = friendDayLabel(day, today, yesterday);
      return (label ? `<div class="friend-day-label">${esc(label)}</div>` : '') + byDay.get(day).join('');
    });
    const callouts = overlapCalloutsHtml(overlaps);
    html = (callouts.length > 0 ? `<div class="team-section">${callouts.join('')}</div>` : '') +
      `<div class="team-section">${blocks.join('')}</div>`;
  }
  showFriendsButtons(true);
  $('#friends-sub').textContent = handles.join(' · ');
  body.innerHTML = html;
}

// ── Circles: the invite, the circles card, starting and joining a circle, and publishing the day.

const CIRCLE_NAME = /^[a-z0-9-]+$/;
const TOKEN_REJECTED = 'token rejected — reconnect to the daemon';
const NEW_REPO_URL = 'https://github.com/new';
const NEW_REPO_LINK = `<a href="${NEW_REPO_URL}" target="_blank" rel="noreferrer">github.com/new</a>`;

function say(el, text, cls, ms) {
  if (el) flash(el, text, cls, ms);
}

// An empty or unreadable body is an empty object: the status alone decides, default texts stand in.
function bodyObject(text) {
  if (text == null || text === '') return {};
  try {
    const value = JSON.parse(String(text));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch (_) {
    return {};
  }
}

// Writes and the invite read carry the token themselves, and get one silent repair and one retry.
async function withTokenRetry(send, note) {
  let reply = await send();
  if (reply.status === 403 && await onTokenRejected(note)) reply = await send();
  return { status: reply.status, data: bodyObject(reply.body) };
}

function friendsPost(path, payload, note) {
  const body = payload == null ? null : JSON.stringify(payload);
  return withTokenRetry(() => api('POST', path + '?token=' + encodeURIComponent(token()), body), note);
}

async function friendsState() {
  try {
    const reply = await apiJson('GET', '/friends/state');
    return reply.status === 200 && reply.data && typeof reply.data === 'object' ? reply.data : null;
  } catch (_) {
    return null;
  }
}

function circlesOf(state) {
  return state && Array.isArray(state.circles) ? state.circles : [];
}

async function toggleInviteCard() {
  const body = $('#friends-body');
  if (!body) return;
  const open = body.querySelector('.invite-card, .remote-help');
  if (open) {
    open.remove();
    return;
  }
  const button = $('#friends-invite');
  const note = $('#friends-note');
  if (button) button.disabled = true;
  try {
    const reply = await withTokenRetry(() => api('GET', '/friends/invite?token=' + encodeURIComponent(token())), note);
    if (reply.status === 200) mountInviteCard(body, reply.data, 'top');
    else if (reply.status === 409) body.insertAdjacentHTML('afterbegin', remoteHelpHtml(reply.data.name || '<name>', reply.data.dir));
    else if (reply.status === 403) say(note, TOKEN_REJECTED, 'err');
    else say(note, replyFailure(reply), 'err');
  } catch (_) {
    say(note, UNREACHABLE, 'err');
  } finally {
    if (button) button.disabled = false;
  }
}

// The daemon draws the QR code as SVG markup. Shown as an image it stays a picture: nothing in it can
// run, load, link or restyle the page.
function qrImageHtml(svg) {
  if (typeof svg !== 'string' || svg.trim() === '') return '';
  const src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
  return `<img src="${esc(src)}" alt="QR code of the invite link" draggable="false">`;
}

function inviteCardHtml(invite) {
  const gitHint = invite.backend === 'git' ? '<p class="invite-hint">private repo? add your friends as collaborators first</p>' : '';
  return `<div class="invite-card"><h2>Invite to «${esc(invite.name)}»</h2><div class="invite-qr">${qrImageHtml(invite.qr_svg)}</div>` +
    `<div class="copy-row"><input type="text" readonly spellcheck="false" aria-label="Invite link" value="${esc(invite.link)}">` +
    '<button class="btn primary" type="button">Copy link</button></div>' +
    `<p class="invite-hint">They scan or open it. Quor opens, one click, they're in.</p>${gitHint}</div>`;
}

function mountInviteCard(container, invite, mode = 'replace') {
  if (mode === 'replace') container.innerHTML = inviteCardHtml(invite);
  else container.insertAdjacentHTML('afterbegin', inviteCardHtml(invite));
  const card = container.querySelector('.invite-card');
  $('.copy-row button', card).addEventListener('click', async () => {
    const copied = await copyText($('.copy-row input', card).value);
    say($('#friends-note'), copied ? 'Copied — send it to a friend' : 'copy failed', copied ? 'ok' : 'err');
  });
}

function remoteHelpHtml(name, dir) {
  return '<div class="card friends-flow remote-help"><h2>Make your circle shareable</h2>' +
    `<p class="desc">It lives at <code>${esc(dir || '')}</code> — local only, so there is no invite link yet. ` +
    `Create a private repo (${NEW_REPO_LINK}) and run:</p>` +
    `<div class="snippet">quor friends remote ${esc(name)} &lt;git-url&gt;</div>` +
    '<p class="desc">Then come back — the invite link and QR appear here.</p></div>';
}

async function toggleManageCard() {
  const body = $('#friends-body');
  if (!body) return;
  const open = body.querySelector('.manage-card');
  if (open) {
    open.remove();
    return;
  }
  const button = $('#friends-circles');
  if (button) button.disabled = true;
  try {
    const state = await friendsState();
    const target = $('#friends-body');
    if (currentPanel !== 'friends' || !target) return;
    const circles = circlesOf(state);
    if (circles.length === 0) {
      say($('#friends-note'), 'no circles on this machine yet', 'warn');
      return;
    }
    target.insertAdjacentHTML('afterbegin', manageCardHtml(circles));
    wireManageCard(target.firstElementChild);
  } finally {
    if (button) button.disabled = false;
  }
}

function circleRowHtml(circle) {
  const paused = circle.publish === false;
  return `<div class="circle-row" data-circle="${esc(circle.name)}"><span class="circle-name">«${esc(circle.name)}»</span>` +
    `<span class="chip">${esc(circle.backend)}</span>${paused ? '<span class="chip paused">paused</span>' : ''}<span class="spacer"></span>` +
    (paused ? '<button class="btn" type="button" data-act="resume">Resume</button>' : '<button class="btn" type="button" data-act="pause">Pause</button>') +
    '<button class="btn danger" type="button" data-act="leave">Leave</button></div>';
}

function manageCardHtml(circles) {
  return `<div class="card manage-card"><h2>Your circles</h2>${circles.map(circleRowHtml).join('')}` +
    '<p class="desc">Pause keeps you in a circle but publishes nothing until you resume. Leaving removes it from this machine.</p></div>';
}

function wireManageCard(card) {
  card.addEventListener('click', (ev) => {
    const button = ev.target instanceof Element ? ev.target.closest('button[data-act]') : null;
    const row = button ? button.closest('.circle-row') : null;
    if (!button || !row || !card.contains(row)) return;
    const circle = row.dataset.circle;
    const act = button.dataset.act;
    if (act === 'leave') {
      row.innerHTML = `<span class="circle-name">Leave «${esc(circle)}»?</span>` +
        '<span class="row-hint">publishing stops and it disappears from this app</span><span class="spacer"></span>' +
        '<button class="btn danger" type="button" data-act="leave-confirm">Leave circle</button>' +
        '<button class="btn" type="button" data-act="cancel">Cancel</button>';
    } else if (act === 'cancel') {
      refreshManageCard();
    } else if (act === 'leave-confirm') {
      manageCircle(circle, 'leave', button);
    } else if (act === 'pause' || act === 'resume') {
      manageCircle(circle, act, button);
    }
  });
}

async function refreshManageCard() {
  const body = $('#friends-body');
  const card = body ? body.querySelector('.manage-card') : null;
  if (!card) return;
  const circles = circlesOf(await friendsState());
  if (currentPanel !== 'friends' || !card.isConnected) return;
  if (circles.length === 0) {
    renderFriends();
    return;
  }
  const holder = document.createElement('div');
  holder.innerHTML = manageCardHtml(circles);
  const fresh = holder.firstElementChild;
  card.replaceWith(fresh);
  wireManageCard(fresh);
}

const MANAGE_DONE = {
  pause: (c) => `paused — nothing publishes to «${c}» until you resume`,
  resume: (c) => `resumed — «${c}» gets your day again`,
};

async function manageCircle(circle, action, button) {
  button.disabled = true;
  const note = () => $('#friends-note');
  try {
    const reply = await friendsPost('/friends/manage', { circle, action }, note());
    const error = daemonError(reply.data);
    if (reply.status === 403) {
      say(note(), TOKEN_REJECTED, 'err');
    } else if (reply.status === 404) {
      say(note(), /circle/i.test(error) ? error : 'daemon needs a restart to learn circle management', 'err', LINGER);
    } else if (reply.status !== 200 || reply.data.ok !== true) {
      say(note(), error || `daemon error (HTTP ${reply.status})`, 'err', LINGER);
    } else if (action === 'leave') {
      renderFriends();
      say(note(), `left «${circle}»`, 'ok', LINGER);
    } else {
      say(note(), MANAGE_DONE[action](circle), 'ok', LINGER);
      await refreshManageCard();
    }
  } catch (_) {
    say(note(), UNREACHABLE, 'err');
  } finally {
    button.disabled = false;
  }
}

function onEnter(input, run) {
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      run();
    }
  });
}

function startCardHtml(hosted) {
  const create = '<button class="btn primary" id="circle-create" type="button">Create</button>';
  const off = 'spellcheck="false" autocomplete="off"';
  const where = hosted ? '<p class="desc">Pick a name — your invite link is ready right after.</p>'
    : `<p class="desc">Where should it live? Easiest: a private GitHub repo — create one (${NEW_REPO_LINK}), paste its URL.</p>`;
  const own = hosted ? '' :
    `<div class="field-row"><input type="text" id="circle-remote" placeholder="git@github.com:you/circle.git" ${off}>${create}</div>` +
    '<details><summary>use my own Supabase instead</summary><div class="field-row">' +
    `<input type="text" id="circle-sb-url" placeholder="https://your-project.supabase.co" ${off}>` +
    `<input type="password" id="circle-sb-key" placeholder="anon key" ${off}></div></details>` +
    '<p class="desc">Only you do this once — friends just open your link.</p>';
  return `<div class="card friends-flow"><h2>Start a circle</h2>${where}` +
    `<div class="field-row"><input type="text" id="circle-name" value="friends" placeholder="circle name" ${off}>${hosted ? create : ''}</div>` +
    `${own}<span class="note" id="start-note"></span></div>`;
}

async function showStartCard() {
  const body = $('#friends-body');
  if (!body) return;
  body.innerHTML = skeletonCards(1);
  const state = await friendsState();
  if (currentPanel !== 'friends' || !body.isConnected) return;
  body.innerHTML = startCardHtml(Boolean(state && state.default_backend));
  const card = body.firstElementChild;
  const create = $('#circle-create', card);
  const run = () => { if (!create.disabled) createCircle(card, create); };
  create.addEventListener('click', run);
  onEnter($('#circle-name', card), run);
}

async function createCircle(card, button) {
  const note = $('#start-note', card);
  const value = (id) => { const el = $('#' + id, card); return el ? el.value.trim() : ''; };
  const name = value('circle-name');
  if (!CIRCLE_NAME.test(name)) {
    flash(note, 'circle names are lowercase letters, digits and dashes', 'err');
    return;
  }
  const url = value('circle-sb-url');
  const anonKey = value('circle-sb-key');
  const remote = value('circle-remote');
  // Half a pair never falls back to another backend.
  if (url && !anonKey) {
    flash(note, 'your supabase needs the anon key too', 'err');
    return;
  }
  if (anonKey && !url) {
    flash(note, 'your supabase needs the project url too', 'err');
    return;
  }
  const payload = { name };
  if (url && anonKey) payload.supabase = { url, anonKey };
  else if (remote) payload.remote = remote;
  flash(note, 'creating…', '');
  await sendCardWrite('/friends/create', payload, note, button, 'could not create the circle', (data) => circleCreated(card, data));
}

// The start and join cards send alike: the button held while the request runs, the same texts per answer.
async function sendCardWrite(path, payload, note, button, refused, done) {
  button.disabled = true;
  try {
    const reply = await friendsPost(path, payload, note);
    if (reply.status === 403) flash(note, TOKEN_REJECTED, 'err');
    else if (reply.status === 400) flash(note, daemonError(reply.data) || refused, 'err', LINGER);
    else if (reply.status !== 200) flash(note, `daemon error (HTTP ${reply.status})`, 'err');
    else done(reply.data);
  } catch (_) {
    flash(note, UNREACHABLE, 'err');
  } finally {
    button.disabled = false;
  }
}

function circleCreated(card, data) {
  showFriendsButtons(true);
  const body = $('#friends-body');
  if (!body || !card.isConnected) return;
  if (data.invite && typeof data.invite === 'object') mountInviteCard(body, { name: data.name, backend: data.backend, ...data.invite });
  else if (data.needsRemote) body.innerHTML = remoteHelpHtml(data.name, data.dir);
  else renderFriends();
}

function joinCardHtml(prefill, handle) {
  const off = 'spellcheck="false" autocomplete="off"';
  return '<div class="card friends-flow"><h2>Join a circle</h2>' +
    `<div class="field-row"><input type="text" id="join-invite" placeholder="Paste your invite link" value="${esc(prefill)}" ${off}></div>` +
    '<p class="desc">How friends see you:</p>' +
    `<div class="field-row"><input type="text" id="join-handle" placeholder="your-handle" value="${esc(handle)}" ${off}>` +
    '<button class="btn primary" id="join-go" type="button">Join</button></div><span class="note" id="join-note"></span></div>';
}

async function showJoinCard(prefill = '') {
  const body = $('#friends-body');
  if (!body) return;
  body.innerHTML = skeletonCards(1);
  const state = await friendsState();
  if (currentPanel !== 'friends' || !body.isConnected) return;
  const handle = state && typeof state.handle === 'string' ? state.handle : '';
  body.innerHTML = joinCardHtml(prefill, handle);
  const card = body.firstElementChild;
  const go = $('#join-go', card);
  const run = () => { if (!go.disabled) joinCircle(card, go); };
  go.addEventListener('click', run);
  onEnter($('#join-invite', card), run);
  onEnter($('#join-handle', card), run);
  // A filled-in card waits for the user's click: nothing is sent until then.
  (prefill ? go : $('#join-invite', card)).focus();
}

async function joinCircle(card, button) {
  const note = $('#join-note', card);
  const invite = $('#join-invite', card).value.trim();
  if (!invite) {
    flash(note, 'paste the invite link first', 'err');
    return;
  }
  const handle = $('#join-handle', card).value.trim();
  flash(note, 'joining…', '');
  await sendCardWrite('/friends/join', handle ? { invite, handle } : { invite }, note, button, 'could not join', (data) => circleJoined(card, data));
}

function circleJoined(card, data) {
  if (card.isConnected) {
    card.outerHTML = `<div class="card friends-flow"><h2>You're in 🎉 — circle «${esc(data.name)}»</h2>` +
      `<p class="desc">You appear as “${esc(data.handle)}”. Share a day whenever you like — nothing goes out without you.</p>` +
      '<div class="field-row"><button class="btn primary" id="joined-share" type="button">Share my day</button>' +
      '<button class="btn ghost" id="joined-feed" type="button">Show the feed</button><span class="note" id="joined-note"></span></div></div>';
    $('#joined-share').addEventListener('click', (ev) => publishDay(ev.currentTarget, $('#joined-note')));
    $('#joined-feed').addEventListener('click', () => renderFriends());
  }
  showFriendsButtons(true);
}

function consumePendingJoin() {
  if (pendingJoin === null) return false;
  const invite = pendingJoin;
  pendingJoin = null;
  showJoinCard(invite);
  return true;
}

async function publishDay(button, note) {
  if (!button || button.disabled) return;
  button.disabled = true;
  holdNote(note, 'publishing…');
  try {
    const reply = await friendsPost('/friends/publish', null, note);
    if (reply.status === 200) {
      const results = Array.isArray(reply.data.results) ? reply.data.results.filter((r) => r && typeof r === 'object') : [];
      const failed = results.filter((r) => r.error);
      if (failed.length > 0) say(note, failed.map((r) => `${r.circle}: ${r.error}`).join(' · '), 'warn', LINGER);
      // An answer that names no circle reached none: that is not a published day.
      else if (results.length === 0) say(note, 'nothing was published — no circle took your day', 'warn', LINGER);
      else say(note, 'Your day is published — friends see it next refresh', 'ok', LINGER);
    } else if (reply.status === 403) {
      say(note, TOKEN_REJECTED, 'err');
    } else if (reply.status === 404) {
      const error = daemonError(reply.data);
      say(note, /circle/i.test(error) ? error : 'daemon needs a restart to learn the publish route', 'err');
    } else {
      say(note, `daemon error (HTTP ${reply.status})`, 'err');
    }
  } catch (_) {
    say(note, UNREACHABLE, 'err');
  } finally {
    button.disabled = false;
  }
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
