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
  return { status: reply.status, data: parseReply(reply) };
}

// A daemon reply's body as JSON, null when empty; a body that is not JSON throws a SyntaxError.
function parseReply(reply) {
  const text = reply && reply.body != null ? String(reply.body) : '';
  return text === '' ? null : JSON.parse(text);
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

function probeAccepted(status) {
  return status !== null && status !== 403;
}

async function tokenAccepted(candidate) {
  return probeAccepted(await probeToken(candidate));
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

// `strict`: only a probe that reached the daemon's body check (200 or 400) counts as connected; a daemon
// error is said as one instead of passing for a token that works. `whenRead` has the token as soon as
// it is read, while the daemon is still to check it.
async function connectFromConfig({ strict = false, whenRead = null } = {}) {
  const read = await fetchConfigToken();
  if (read === null) return { ok: false, error: 'auto-connect only works inside the app — paste the token manually' };
  if (!read.ok) return { ok: false, error: read.error };
  const candidate = read.token === null ? '' : read.token;
  if (whenRead) whenRead(candidate);
  const status = await probeToken(candidate);
  if (strict && probeAccepted(status) && status !== 200 && status !== 400) {
    return { ok: false, error: `daemon error (HTTP ${status})` };
  }
  if (probeAccepted(status)) {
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

// WebKitGTK lets the page write the clipboard only while a click or a key is being handled: a write begun
// after an awaited answer is refused. So the write starts at once, with a promise of the text, and every
// copy of the page calls this inside its handler, before anything is awaited. Rejects when the text
// itself cannot be had; otherwise true when the text reached the clipboard.
async function copyText(text) {
  const pending = Promise.resolve(text).then((t) => (t == null ? '' : String(t)));
  const clipboard = navigator.clipboard;
  if (clipboard && typeof clipboard.write === 'function' && typeof ClipboardItem === 'function') {
    try {
      const blob = pending.then((t) => new Blob([t], { type: 'text/plain' }));
      await clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
      return true;
    } catch (_) { /* refused or not supported: the plain forms below */ }
  }
  const value = await pending;
  try {
    await clipboard.writeText(value);
    return true;
  } catch (_) {
    return copyWithCommand(value);
  }
}

function copyWithCommand(value) {
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  const focused = document.activeElement;
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try { ok = document.execCommand('copy'); } catch (_) { ok = false; }
  area.remove();
  if (focused instanceof HTMLElement && focused.isConnected) focused.focus();
  return ok;
}

// One clearing timer per element, so an older message never clears a newer one early.
const flashTimers = new WeakMap();
function flash(el, message, cls = 'ok', ms = FLASH_MS) {
  el.textContent = message;
  el.className = cls ? 'note ' + cls : 'note';
  clearTimeout(flashTimers.get(el));
  flashTimers.set(el, setTimeout(() => { el.textContent = ''; }, ms));
}

// A message that stays until replaced: an older message's clearing timer must not take it away.
function holdNote(el, text, cls = '') {
  if (!el) return;
  clearTimeout(flashTimers.get(el));
  flashTimers.delete(el);
  el.textContent = text;
  el.className = cls ? 'note ' + cls : 'note';
}

// The note on screen for a panel's work that ends later: the element is looked up then, as a rebuild
// of the panel replaces it, and a panel the user has left shows nothing.
function liveNote(panel, selector) {
  return currentPanel === panel ? $(selector) : null;
}

const TOKEN_REJECTED = 'token rejected — reconnect to the daemon';

// The window has no address bar or back button: web links go to the default browser.
function installExternalLinks() {
  if (!inApp) return;
  document.addEventListener('click', (ev) => {
    const start = ev.target instanceof Element ? ev.target : null;
    // Schemes have no case: "HTTP://…" is a web link too.
    const link = start && start.closest('a[href^="http://" i], a[href^="https://" i]');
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
    <div class="gate-card checking">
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
            note.innerHTML = `Quor isn't set up on ${platformWords().machine} yet — ${installLink('install it from ' + INSTALL_LABEL)}, then come back.`;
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

// The boot's check: the answer when the daemon answered 200, else null.
async function bootCheck() {
  try {
    const reply = await api('GET', '/status');
    return reply.status === 200 ? reply : null;
  } catch (_) {
    return null;
  }
}

// The engine loads a locale's date data at the first date it formats, tens of milliseconds (the
// app's web process has it loaded off this thread by now, and this costs about one): done while
// the first answers are on their way instead of in the first report's paint, and only once they
// are: it holds the page's one thread, so nothing may wait behind it to be sent.
function warmDateFormats() {
  new Date().toLocaleDateString(undefined, LONG_DAY);
}

// The token read, then its probe; beside the probe, with the token just read, the first panel's
// report when that panel is a report. Both count only once the probe has accepted the token.
function startConnect() {
  const attempt = { report: null, connected: null };
  attempt.connected = connectFromConfig({
    whenRead: (candidate) => {
      // Runs once this returns and the probe has gone out.
      queueMicrotask(warmDateFormats);
      const kind = KIND_OF[panelNamed(startPanel())];
      if (!kind) return;
      const fetching = fetchView(kind, candidate);
      fetching.catch(() => {}); // unused or failed: the panel reads again itself
      attempt.report = { kind, fetching };
    },
  });
  return attempt;
}

async function boot() {
  showGate('checking');
  // Nothing the first report does not need waits in front of it: the token read goes out with
  // the first check, and the report as soon as the token is read. A daemon that was down may
  // write config.json as it starts, so then all of it goes out again once it answers.
  let attempt = startConnect();
  const checking = bootCheck();
  let check = await checking;
  while (check === null) {
    attempt = null;
    if (gateView !== 'setup') showGate('setup');
    await sleep(GATE_RETRY_MS);
    check = await bootCheck();
  }
  if (!attempt) attempt = startConnect();
  const result = await attempt.connected;
  if (result.ok) finishBoot(check, attempt.report);
  // A first run is one click on "Connect"; the reason shows only after that click.
  else showGate('connect', { manual: !inApp });
}

// `check` and `report` come from boot: its status answer stands as the first poll, and the report
// already on its way is the first panel's.
function finishBoot(check = null, report = null) {
  const firstConnect = !everReady;
  appReady = true;
  everReady = true;
  hideGate();
  bootReport = report;
  setPanel(startPanel());
  bootReport = null;
  // The first panel comes in without its rise: the start is calm; later panels keep it.
  const panel = firstConnect ? $('#main > .panel') : null;
  if (panel) panel.classList.add('calm');
  showFirstRunHint();
  if (check) applyStatus(statusOf(check));
  else refreshStatus();
  if (!bootTimersStarted) {
    bootTimersStarted = true;
    scheduleStatusPoll();
  }
}

const TOKEN_RETRYING = 'token refreshed — retrying…';
// What a note said before the repair's note took its place: it comes back when the retry ends.
const notesBeforeRetry = new WeakMap();

async function onTokenRejected(noteEl) {
  const result = await connectFromConfig();
  if (result.ok) {
    if (noteEl) {
      // Held, not flashed: the retry may never answer, and a note gone after 3 s would leave a
      // disabled button that says nothing. A flash it replaces was passing anyway.
      notesBeforeRetry.set(noteEl, flashTimers.has(noteEl) ? '' : noteEl.textContent);
      holdNote(noteEl, TOKEN_RETRYING, 'warn');
    }
    return true;
  }
  appReady = false;
  showGate('connect', { error: TOKEN_LOST, manual: !inApp });
  return false;
}

// The request (or repaint) sent again after a repair: the repair's note stays until it ends, then gives
// way to the busy note it stood in for, which the outcome replaces as usual.
async function retryRepaired(noteEl, send) {
  try {
    return await send();
  } finally {
    if (noteEl && noteEl.textContent === TOKEN_RETRYING) holdNote(noteEl, notesBeforeRetry.get(noteEl) || '');
  }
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

// The status in a "/status" answer; null when it counts as down (not 200, or not JSON).
function statusOf(reply) {
  try {
    if (reply.status !== 200) return null;
    const data = parseReply(reply);
    return data && typeof data === 'object' ? data : {};
  } catch (_) {
    return null;
  }
}

async function refreshStatus() {
  let reply = null;
  try {
    reply = await api('GET', '/status');
  } catch (_) {
    reply = null;
  }
  applyStatus(statusOf(reply));
}

function applyStatus(st) {
  const label = $('#daemon-label');
  const detail = $('#daemon-detail');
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
    // The first stamp a page sees is no news to the report read beside it at boot: that read stands.
    if (lastSeenIngestAt === null && shown !== null && shown.ingestAt === null) shown.ingestAt = st.lastIngestAt;
    else ingestMoved = true;
    lastSeenIngestAt = st.lastIngestAt;
  }

  const kind = KIND_OF[currentPanel];
  const today = todayKey();
  const reportMoved = Boolean(kind) && shown !== null && shown.kind === kind &&
    (shown.ingestAt !== lastSeenIngestAt || shown.day !== today);

  const liveDay = kind === 'day' && !reportAnchor.day;
  // The live day being read pushes the tray itself, with the line just taken.
  let trayCovered = liveDay && reportInflight !== null;
  if (appReady && !document.hidden && reportMoved) {
    refreshShownReport();
    trayCovered = trayCovered || liveDay;
  }

  // The day check makes the tray's "Today" line drop yesterday's counts after midnight.
  if (!trayCovered && (ingestMoved || scheduleMoved || (trayDay && trayDay !== today))) {
    // Without a new ingest, today's totals at hand are still the newest: no second read for them.
    if (!ingestMoved && trayTotals && trayDay === today) pushTraySummary(trayTotals, today);
    else apiJson('GET', '/report?range=day')
      .then((reply) => { if (reply.status === 200 && reply.data) pushTraySummary(reply.data.totals, today); })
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

function panelNamed(name) {
  return PANEL_ORDER.includes(name) ? name : 'today';
}

// The panel a start opens: the address's fragment, or today.
function startPanel() {
  return location.hash.slice(1) || 'today';
}

function setPanel(name) {
  if (!appReady) return;
  const panel = panelNamed(name);
  currentPanel = panel;
  for (const item of document.querySelectorAll('.nav-item')) {
    const on = item.dataset.panel === panel;
    item.classList.toggle('active', on);
    item.setAttribute('aria-selected', on ? 'true' : 'false');
    item.tabIndex = on ? 0 : -1;
  }
  if (location.hash !== '#' + panel) history.replaceState(null, '', '#' + panel);
  // A panel opened anew starts at its top; in-place repaints never come through here. Setting it
  // lays the page out there and then, which the first panel, opening into a main that is still
  // empty and so unscrolled, would pay on the start's path for a frame about to change.
  const main = $('#main');
  if (main.firstChild) main.scrollTop = 0;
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
    // A panel that focuses its field (6, search) would otherwise get the digit typed into it.
    if (isTyping(document.activeElement)) ev.preventDefault();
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

function onMac() {
  return /mac/i.test(navigator.platform || '');
}

// The words a text uses where it names the machine or its notifications.
function platformWords() {
  return onMac()
    ? { machine: 'this Mac', banner: 'a macOS banner', notification: 'notification (macOS)' }
    : { machine: 'this machine', banner: 'a desktop notification', notification: 'notification (desktop)' };
}

function prettyShortcut(accelerator) {
  const mac = onMac();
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

// ── Report panels (today, week, month): the periods, what is on screen, the view fetch, the head and the paint.

const KIND_OF = { today: 'day', week: 'week', month: 'month' };
const PANEL_OF = { day: 'today', week: 'week', month: 'month' };
const REPORT_TITLES = { day: 'Today', week: 'This week', month: 'This month' };
const reportAnchor = { day: null, week: null, month: null };
const LONG_DAY = { weekday: 'long', month: 'long', day: 'numeric' };
let shown = null;
let reportInflight = null;
// Boot's report, asked for beside the token's probe, handed to the first build of its panel.
let bootReport = null;
// Bumped by every paint of a report body: work that lands later checks it is still for the body on screen.
let reportPaintSeq = 0;
// A stamp no status answer carries: a panel whose read failed is retried at the next status check.
const RETRY_STAMP = Object.freeze({});

function isObj(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A count from the daemon; a missing or unreadable one counts as 0, never as "undefined" or "NaN".
function num(value) {
  const n = Number(value);
  return value == null || !Number.isFinite(n) ? 0 : n;
}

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

// At noon too: where a daylight-saving change skips a midnight, that day's "midnight" is 01:00, and a
// Monday reached from it would carry the hour and differ from the same Monday reached from another day.
function mondayOf(date) {
  const d = new Date(date.getFullYear(), date.getMonth(), date.getDate(), 12);
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  return d;
}

// The key of the period's first day: calendar days compare as keys, never as instants.
function periodStart(kind, date) {
  if (kind === 'week') return keyOf(mondayOf(date));
  if (kind === 'month') return keyOf(new Date(date.getFullYear(), date.getMonth(), 1, 12));
  return keyOf(date);
}

function stepAnchor(kind, key, n) {
  const d = key ? dateOf(key) : dateOf(todayKey());
  if (kind === 'day') d.setDate(d.getDate() + n);
  else if (kind === 'week') d.setDate(d.getDate() + 7 * n);
  else d.setMonth(d.getMonth() + n, 1);
  return keyOf(d);
}

function isCurrent(kind, key) {
  return !key || periodStart(kind, dateOf(key)) === periodStart(kind, new Date());
}

function inFuture(kind, key) {
  return Boolean(key) && periodStart(kind, dateOf(key)) > periodStart(kind, new Date());
}

function dateQs(kind) {
  return anchorQs(reportAnchor[kind]);
}

function anchorQs(anchor) {
  return anchor ? '&date=' + encodeURIComponent(anchor) : '';
}

// Shared by every panel that can be empty; the body is markup, so callers escape what needs it.
function emptyBlock(glyph, title, bodyHtml) {
  return `<div class="empty"><div class="glyph">${glyph}</div><h3>${esc(title)}</h3><p>${bodyHtml}</p></div>`;
}

function reportTitle(kind, anchor) {
  if (!anchor) return REPORT_TITLES[kind];
  const date = dateOf(anchor);
  if (kind === 'day') return anchor === stepAnchor('day', null, -1) ? 'Yesterday' : date.toLocaleDateString(undefined, LONG_DAY);
  if (kind === 'week') return 'Week of ' + mondayOf(date).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
  return date.toLocaleDateString(undefined, { month: 'long', year: 'numeric' });
}

// The facts as text without their stamp: two answers are "the same" when these texts are equal.
function factsText(facts) {
  const { generated_at: _stamp, ...rest } = facts;
  return JSON.stringify(rest);
}

function readFailure(status, reason) {
  const err = new Error(reason);
  err.status = status;
  return err;
}

const NO_REPORT = 'the daemon answered without a report';

// `asToken`: a token not yet held (boot asks with the one it just read).
async function fetchView(kind, asToken) {
  const qs = dateQs(kind) + (asToken == null ? '' : '&token=' + encodeURIComponent(asToken));
  // The status first: an older daemon's 404 may have any body, JSON or not.
  const reply = await api('GET', `/view?range=${kind}${qs}`);
  if (reply.status !== 404) {
    if (reply.status !== 200) throw readFailure(reply.status, `HTTP ${reply.status}`);
    const view = parseReply(reply);
    if (!isObj(view) || !isObj(view.facts)) throw readFailure(200, NO_REPORT);
    const expectsSummary = view.ai === 'on';
    rememberAi(expectsSummary);
    return { facts: view.facts, warmSummary: isObj(view.summary) ? view.summary : null, expectsSummary, summaryPending: view.summary_pending === true };
  }
  // A daemon from before the view: the facts alone, and the remembered flag says whether a résumé follows.
  const expectsSummary = aiWasOn();
  const report = await apiJson('GET', `/report?range=${kind}${qs}`);
  if (report.status !== 200) throw readFailure(report.status, `HTTP ${report.status}`);
  if (!isObj(report.data)) throw readFailure(200, NO_REPORT);
  return { facts: report.data, warmSummary: null, expectsSummary, summaryPending: expectsSummary };
}

function skeletonReport() {
  return `<div class="skel-row">${'<div class="skeleton"></div>'.repeat(4)}</div>` +
    '<div class="skeleton skel-card"></div><div class="skeleton skel-card"></div>';
}

function emptyReportHtml(kind, anchor) {
  const what = kind === 'day' ? (anchor ? 'that day' : 'today') : (anchor ? 'that ' : 'this ') + kind;
  if (anchor) return emptyBlock('◌', `Nothing recorded ${what}`, 'No sessions or commits landed in this range.');
  return emptyBlock('◌', `Nothing recorded ${what} yet`,
    'Sessions from Claude Code, Codex &amp; friends show up here as you work.<br>The daemon ingests automatically — go build something.');
}

function reportFailedHtml(err) {
  const status = err && err.status;
  let why = 'the daemon did not answer';
  if (status === 403) why = 'the daemon rejected the token';
  else if (status === 200) why = err.message;
  else if (typeof status === 'number') why = `daemon error (HTTP ${status})`;
  else if (err instanceof SyntaxError) why = 'the daemon sent an answer that is not JSON';
  return `<div class="report-failed">${emptyBlock('⚠', 'This report could not be loaded',
    `${esc(why)} — it is tried again at the next status check.`)}</div>`;
}

function isEmptyTotals(totals) {
  const t = isObj(totals) ? totals : {};
  return num(t.sessions) === 0 && num(t.commits) === 0;
}

function reportBodyHtml(facts) {
  const projects = Array.isArray(facts.projects) ? facts.projects.filter(isObj) : [];
  return heroHtml(facts.totals) + '<div id="summary-slot"></div>' + rhythmHtml(facts) +
    `<div class="cards">${projects.map(projectCardHtml).join('')}</div>`;
}

function reportPanelHtml(kind) {
  const send = kind === 'day'
    ? '<button class="btn primary" id="send-now" type="button" title="Deliver today to your channels">Send now</button>' : '';
  return `<section class="panel report-panel">
    <div class="panel-head report-head">
      <span class="report-nav">
        <button class="btn ghost" id="report-prev" type="button" title="Previous ${kind} (←)">‹</button>
        <button class="btn ghost" id="report-next" type="button" title="Next ${kind} (→)">›</button>
      </span>
      <h1 id="report-title"></h1>
      <span class="sub" id="report-sub"></span>
      <button class="btn ghost" id="report-live" type="button">${esc(REPORT_TITLES[kind])}</button>
      <span class="spacer"></span>
      <button class="btn ghost" id="refresh-now" type="button" title="Ingest new sessions &amp; commits now (${esc(prettyShortcut('CmdOrCtrl+R'))})">↻</button>
      <button class="btn ghost" id="copy-md" type="button" title="Copy this report as markdown">Copy as markdown</button>
      ${send}
      <span class="note" id="report-note"></span>
    </div>
    <div id="report-body">${skeletonReport()}</div>
  </section>`;
}

function wireReportHead(kind) {
  $('#report-prev').addEventListener('click', () => stepReport(kind, -1));
  $('#report-next').addEventListener('click', () => stepReport(kind, 1));
  $('#report-live').addEventListener('click', () => {
    reportAnchor[kind] = null;
    renderReport(kind);
  });
  $('#refresh-now').addEventListener('click', () => refreshNow());
  $('#copy-md').addEventListener('click', () => copyReportMarkdown(kind));
  const send = $('#send-now');
  if (send) send.addEventListener('click', () => sendNow());
}

// Title and buttons follow the anchor; the sub line needs the facts and waits for them.
function setHeadControls(kind, anchor) {
  const live = !anchor;
  const title = reportTitle(kind, anchor);
  $('#report-title').textContent = title;
  $('#report-title').title = title;
  $('#report-next').disabled = live;
  $('#report-live').hidden = live;
  const send = $('#send-now');
  if (send) send.hidden = !live;
}

function paintReportHead(kind, facts) {
  const anchor = reportAnchor[kind];
  setHeadControls(kind, anchor);
  let sub = '';
  if (kind === 'day') {
    if (!anchor) sub = new Date().toLocaleDateString(undefined, LONG_DAY);
    else if (anchor === stepAnchor('day', null, -1)) sub = dateOf(anchor).toLocaleDateString(undefined, LONG_DAY);
  } else {
    const range = isObj(facts.range) ? facts.range : {};
    const first = dayLabel(range.from);
    const last = dayLabel(Date.parse(range.to) - 1);
    if (first && last) sub = `${first} → ${last}`;
  }
  $('#report-sub').textContent = sub;
  $('#report-sub').title = sub;
}

// Builds the panel afresh (head and skeleton), or repaints the body on screen in place.
async function renderReport(kind, { inPlace = false, retried = false } = {}) {
  const anchor = reportAnchor[kind];
  const main = $('#main');
  let body = $('#report-body');
  const reuse = inPlace && shown !== null && shown.kind === kind && body !== null;
  if (!reuse) {
    main.innerHTML = reportPanelHtml(kind);
    wireReportHead(kind);
    setHeadControls(kind, anchor);
    body = $('#report-body');
    shown = { kind, anchor, factsJson: null, summary: null, ingestAt: lastSeenIngestAt, day: todayKey() };
  }
  const handed = !reuse && !anchor && bootReport && bootReport.kind === kind ? bootReport : null;
  bootReport = null;
  const ingestAtAsk = lastSeenIngestAt;
  const dayAsk = todayKey();
  const fetching = handed ? handed.fetching : fetchView(kind);
  reportInflight = fetching;
  try {
    let view;
    try {
      view = await fetching;
    } catch (err) {
      if (!reuse) await reportReadFailed(kind, anchor, body, err, retried);
      else if (err && err.status === 403 && !retried) repairInPlace(kind, anchor, body);
      return;
    }
    const { facts, warmSummary, expectsSummary, summaryPending } = view;
    const liveDay = kind === 'day' && !anchor;
    if (liveDay) pushTraySummary(facts.totals, dayAsk);
    // A newer build of the panel owns the screen, or the user moved on: this answer paints nothing.
    if (currentPanel !== PANEL_OF[kind] || reportAnchor[kind] !== anchor || !body.isConnected) return;

    const factsJson = factsText(facts);
    const same = reuse && shown.factsJson === factsJson && shown.day === dayAsk;
    const before = shown.summary;
    // Asked before any stamp was seen, at boot: the first stamp seen since counts as the one it was read under.
    const ingestAt = ingestAtAsk === null ? lastSeenIngestAt : ingestAtAsk;
    shown = { kind, anchor, factsJson, summary: same ? before : warmSummary, ingestAt, day: dayAsk };
    if (same) {
      if (warmSummary && (!before || warmSummary.short !== before.short || warmSummary.brief !== before.brief)) {
        shown.summary = warmSummary;
        displaySummary(kind, warmSummary, facts.totals, dayAsk);
      }
      return;
    }

    paintReportHead(kind, facts);
    // Only a repaint in place has a place to keep. Reading it forces a layout, which a fresh panel,
    // still at its top, would pay for a skeleton about to go.
    const scroll = reuse ? main.scrollTop : null;
    const seq = ++reportPaintSeq;
    if (isEmptyTotals(facts.totals)) {
      body.innerHTML = emptyReportHtml(kind, anchor);
    } else {
      body.innerHTML = reportBodyHtml(facts);
      if (warmSummary) {
        displaySummary(kind, warmSummary, facts.totals, dayAsk);
      } else if (expectsSummary && summaryPending) {
        showSummaryPending();
        loadSummary(kind, false, facts.totals);
      }
      if (liveDay) loadShareCard(body, seq);
    }
    if (scroll !== null) main.scrollTop = scroll;
    if (liveDay) performance.mark('quor:report-painted');
  } finally {
    if (reportInflight === fetching) reportInflight = null;
  }
}

// A built panel whose read failed: a rejected token is repaired once; a daemon that is down brings up the
// gate; a daemon that is up but refused says so in the panel instead of shimmering on.
async function reportReadFailed(kind, anchor, body, err, retried) {
  const stillHere = () => body.isConnected && currentPanel === PANEL_OF[kind] && reportAnchor[kind] === anchor;
  if (err && err.status === 403 && !retried) {
    const note = $('#report-note');
    if (await onTokenRejected(note)) await retryRepaired(note, () => (stillHere() ? renderReport(kind, { retried: true }) : null));
    return;
  }
  await reportDaemonDown();
  if (!appReady || daemonUp !== true || !stillHere() || !body.querySelector('.skel-row')) return;
  body.innerHTML = reportFailedHtml(err);
  $('.empty', body).insertAdjacentHTML('beforeend', '<p class="report-retry-row"><button class="btn" id="report-retry" type="button">Try again</button></p>');
  $('#report-retry', body).addEventListener('click', () => renderReport(kind));
  if (shown && shown.kind === kind) shown.ingestAt = RETRY_STAMP;
}

// A repaint in place keeps what is on screen when it fails, but a rotated token must not freeze the
// live view and the tray: the same one repair the built panel gets, then one repaint in place.
async function repairInPlace(kind, anchor, body) {
  const note = $('#report-note');
  if (!(await onTokenRejected(note))) return;
  const here = body.isConnected && currentPanel === PANEL_OF[kind] && reportAnchor[kind] === anchor;
  await retryRepaired(note, () => (here ? renderReport(kind, { inPlace: true, retried: true }) : null));
}

function stepReport(kind, n) {
  const next = stepAnchor(kind, reportAnchor[kind], n);
  if (inFuture(kind, next)) return;
  reportAnchor[kind] = isCurrent(kind, next) ? null : next;
  renderReport(kind);
}

function refreshShownReport() {
  const kind = KIND_OF[currentPanel];
  if (!kind || !appReady || shown === null || shown.kind !== kind || reportInflight) return;
  renderReport(kind, { inPlace: true });
}

function liveReport(kind) {
  reportAnchor[kind] = null;
  renderReport(kind);
}

function withSummaryMarkdown(markdown, summary) {
  if (!summary || typeof summary.short !== 'string' || summary.short === '') return markdown;
  const cut = markdown.indexOf('\n');
  const heading = cut < 0 ? markdown : markdown.slice(0, cut);
  const rest = cut < 0 ? '' : markdown.slice(cut + 1).replace(/^\n+/, '');
  const brief = typeof summary.brief === 'string' ? summary.brief.trim() : '';
  return `${heading}\n\n${summary.short}\n${brief ? `\n${brief}\n` : ''}\n${rest}`;
}

// The period and its résumé are taken at the click: a step while the report is on its way changes neither.
function copyReportMarkdown(kind) {
  const panel = PANEL_OF[kind];
  const say = (text, cls) => {
    const note = liveNote(panel, '#report-note');
    if (note) flash(note, text, cls);
  };
  const summary = shown && shown.kind === kind ? shown.summary : null;
  let fetched = true;
  const markdown = api('GET', `/report?range=${kind}${dateQs(kind)}&format=md`).then((reply) => {
    if (!reply || reply.status !== 200) throw new Error('no report');
    return withSummaryMarkdown(reply.body == null ? '' : String(reply.body), summary);
  }).catch((e) => {
    fetched = false;
    throw e;
  });
  return copyText(markdown).then(
    (copied) => say(copied ? 'copied' : 'copy failed', copied ? 'ok' : 'err'),
    () => say(fetched ? 'copy failed' : 'could not fetch the report', 'err'));
}

// Only the body painted last gets a card, and only one: overlapping paints never stack two.
async function loadShareCard(body, seq) {
  let reply;
  try {
    reply = await apiJson('GET', '/card/today?format=b64');
  } catch (_) {
    return;
  }
  if (seq !== reportPaintSeq || !body.isConnected) return;
  const card = reply.data;
  const image = reply.status === 200 && isObj(card) && typeof card.b64 === 'string' && card.b64 !== '';
  const inner = image
    ? `<img alt="today's share card" src="data:image/png;base64,${esc(card.b64)}">` +
      (typeof card.path === 'string' && card.path !== '' ? `<div class="share-path">${esc(card.path)}</div>` : '')
    : '<p class="share-hint">Turn today into a "my day in code" card: run <code>quor share</code> — it renders a PNG locally and shows up here.</p>';
  for (const old of body.querySelectorAll('.share')) old.remove();
  body.insertAdjacentHTML('beforeend', `<div class="share"><h2>Share card</h2>${inner}</div>`);
}

// ── Report body blocks: the total tiles, the rhythm chart and the project cards with their in-place expansion.

const CARD_COMMITS = 8;
const CARD_TITLES = 4;
const RHYTHM_MAX_PX = 56;
const RHYTHM_MAX_DAYS = 400; // a month has 31; an unreadable range must not build a column per day of a century

function plural(n, word) {
  const count = num(n);
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

function heroHtml(totals) {
  const t = isObj(totals) ? totals : {};
  const minutes = esc(fmtMin(num(t.active_minutes))).replace(/[hm]/g, (u) => `<span class="unit">${u}</span>`);
  const tile = (value, label, cls = 'v') => `<div class="stat"><div class="${cls}">${value}</div><div class="l">${label}</div></div>`;
  return `<div class="hero">${tile(esc(fmtInt(num(t.sessions))), 'sessions')}${tile(minutes, 'active time')}` +
    `${tile(esc(fmtInt(num(t.commits))), 'commits')}` +
    `${tile(`<span class="add">+${esc(fmtInt(num(t.additions)))}</span><span class="sep">/</span><span class="del">−${esc(fmtInt(num(t.deletions)))}</span>`, 'lines', 'v lines')}</div>`;
}

function rhythmDays(facts) {
  const range = isObj(facts.range) ? facts.range : {};
  const from = new Date(range.from);
  const to = new Date(range.to);
  if (Number.isNaN(from.getTime()) || Number.isNaN(to.getTime())) return [];
  const days = [];
  for (let d = new Date(from.getFullYear(), from.getMonth(), from.getDate()); d < to && days.length < RHYTHM_MAX_DAYS;
    d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1)) {
    const key = keyOf(d);
    const v = isObj(facts.per_day[key]) ? facts.per_day[key] : {};
    days.push({ key, date: d, minutes: num(v.active_minutes), sessions: num(v.sessions), commits: num(v.commits) });
  }
  return days;
}

function rhythmHtml(facts) {
  if (!isObj(facts.per_day)) return '';
  const days = rhythmDays(facts);
  const max = Math.max(1, ...days.map((d) => d.minutes));
  const week = isObj(facts.range) && facts.range.kind === 'week';
  const cols = days.map((d) => {
    const height = d.minutes === 0 ? 3 : Math.max(6, Math.round((d.minutes / max) * RHYTHM_MAX_PX));
    const tip = `${d.key} — ${fmtMin(d.minutes)} active · ${d.sessions} sessions · ${d.commits} commits`;
    return `<div class="rhythm-col" title="${esc(tip)}"><div class="rhythm-bar${d.minutes === 0 ? ' zero' : ''}" style="height:${height}px"></div></div>`;
  }).join('');
  const labels = days.map((d, i) => {
    let label = '';
    if (week) label = d.date.toLocaleDateString(undefined, { weekday: 'short' });
    else if (i === 0 || d.date.getDate() % 5 === 0) label = String(d.date.getDate());
    return `<span>${esc(label)}</span>`;
  }).join('');
  return `<div class="rhythm"><div class="rhythm-title">Rhythm — active minutes per day</div>` +
    `<div class="rhythm-bars">${cols}</div><div class="rhythm-labels">${labels}</div></div>`;
}

function extraAttrs(index, cap, cls = '') {
  const classes = (cls + (index >= cap ? ' extra' : '')).trim();
  return (classes ? ` class="${classes}"` : '') + (index >= cap ? ' hidden' : '');
}

function expandButton(what, beyond, word, label) {
  return `<button class="linkish" type="button" data-expand="${what}" data-beyond="${beyond}" data-word="${word}">${label}</button>`;
}

function commitsHtml(p) {
  const listed = Array.isArray(p.commits) ? p.commits.filter(isObj) : [];
  if (listed.length === 0) return '';
  const rows = listed.map((c, i) =>
    `<li${extraAttrs(i, CARD_COMMITS)}><span class="sha">${esc(c.sha)}</span><span class="subject" title="${esc(c.subject)}">${esc(c.subject)}</span></li>`);
  const hidden = Math.max(0, listed.length - CARD_COMMITS);
  const beyond = p.commits_more != null ? num(p.commits_more) : Math.max(0, num(p.commits_n) - listed.length);
  if (hidden) rows.push(`<li class="more">${expandButton('commits', beyond, 'commit', `…and ${plural(hidden + beyond, 'more commit')}`)}</li>`);
  else if (beyond) rows.push(`<li class="more">…and ${plural(beyond, 'more commit')} not listed</li>`);
  return `<ul class="commits">${rows.join('')}</ul>`;
}

function sessionsOf(p) {
  return Array.isArray(p.sessions) ? p.sessions.filter(isObj) : [];
}

function titlesHtml(p) {
  const minutes = new Map();
  for (const s of sessionsOf(p)) {
    if (typeof s.title !== 'string' || s.title.trim() === '') continue;
    minutes.set(s.title, (minutes.get(s.title) || 0) + num(s.active_minutes));
  }
  if (minutes.size === 0) return '';
  const rows = [...minutes].map(([title, m], i) =>
    `<li${extraAttrs(i, CARD_TITLES, 'wip-item')}><span class="wip-dot">●</span><span class="wip-title" title="${esc(title)}">${esc(title)}</span><span class="mins">${esc(fmtMin(m))}</span></li>`);
  const hidden = Math.max(0, minutes.size - CARD_TITLES);
  const beyond = num(p.sessions_more);
  if (hidden) {
    const rest = beyond ? ` (+${plural(beyond, 'session')} not listed)` : '';
    rows.push(`<li class="wip-item more">${expandButton('wip', beyond, 'session', `…and ${plural(hidden, 'more title')}${rest}`)}</li>`);
  } else if (beyond) {
    rows.push(`<li class="wip-item more">…and ${plural(beyond, 'more session')} not listed</li>`);
  }
  return `<ul class="wip">${rows.join('')}</ul>`;
}

function chipsHtml(p) {
  const models = new Set();
  for (const s of sessionsOf(p)) {
    for (const m of Array.isArray(s.models) ? s.models : []) if (typeof m === 'string' && m !== '') models.add(m);
  }
  if (models.size === 0) return '';
  return `<div class="chips">${[...models].map((m) => `<span class="chip model">${esc(m)}</span>`).join('')}</div>`;
}

function projectCardHtml(p) {
  const name = p.name == null ? '' : String(p.name);
  const commitsN = num(p.commits_n);
  const meta = `${fmtMin(num(p.active_minutes))} · ${plural(p.sessions_n, 'session')}` + (commitsN !== 0 ? ` · ${plural(commitsN, 'commit')}` : '');
  const diffstat = commitsN !== 0
    ? `<span class="diffstat"><span class="add">+${esc(fmtInt(num(p.additions)))}</span> <span class="del">−${esc(fmtInt(num(p.deletions)))}</span></span>` : '';
  return `<div class="card" data-project="${esc(name)}"><div class="card-head"><span class="name" title="${esc(name)}">${esc(name)}</span>` +
    `<span class="meta">${esc(meta)}</span><span class="spacer"></span>${diffstat}</div><div class="card-note"></div>` +
    `${commitsHtml(p)}${titlesHtml(p)}${chipsHtml(p)}</div>`;
}

// One listener for every card, whenever it was painted: the hidden rows are already there.
function installCardExpansion() {
  document.addEventListener('click', (ev) => {
    const start = ev.target instanceof Element ? ev.target : null;
    const button = start && start.closest('button[data-expand]');
    const card = button && button.closest('.card');
    if (!card) return;
    const what = button.dataset.expand;
    const block = what === 'commits' ? $('.commits', card) : what === 'wip' ? $('.wip', card) : null;
    if (!block) return;
    for (const row of block.querySelectorAll('.extra')) row.hidden = false;
    const row = button.closest('li') || button;
    const beyond = Number(button.dataset.beyond);
    if (Number.isFinite(beyond) && beyond !== 0) row.textContent = `…and ${plural(beyond, 'more ' + button.dataset.word)} not listed`;
    else row.remove();
  });
}

// ── Résumé card: the AI-written lede and brief, its per-project notes, the placeholders and regeneration.

const AI_FLAG_KEY = 'quor_ai_on';
const NOTE_LINE = /^[-*]\s+\*\*([^*\n]+)\*\*\s*:\s*(.+)$/;
const summaryInflight = new Map();

function aiWasOn() {
  try { return localStorage.getItem(AI_FLAG_KEY) !== '0'; } catch (_) { return true; }
}

function rememberAi(on) {
  try { localStorage.setItem(AI_FLAG_KEY, on ? '1' : '0'); } catch (_) { /* private storage: the flag is only a hint */ }
}

function projectKey(name) {
  return (name == null ? '' : String(name)).toLowerCase().replace(/[^a-z0-9]/g, '');
}

// The key notes and cards meet on. A name with no letter a–z or digit keeps its own lower-cased text,
// so such names never share the empty key and collect each other's notes; a blank name matches nothing.
function noteKey(name) {
  const key = projectKey(name);
  if (key !== '') return key;
  const text = (name == null ? '' : String(name)).trim().toLowerCase();
  return text === '' ? null : '\u0000' + text;
}

function briefByProject(brief) {
  const notes = new Map();
  const extras = [];
  for (const raw of String(brief == null ? '' : brief).split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    const m = NOTE_LINE.exec(line);
    const key = m ? noteKey(m[1]) : null;
    if (key === null) {
      extras.push(line.replace(/^[-*](\s+|$)/, ''));
      continue;
    }
    const outcome = m[2].trim();
    notes.set(key, notes.has(key) ? `${notes.get(key)} ${outcome}` : outcome);
  }
  return { notes, extras };
}

function applyProjectNotes(notes) {
  const placed = new Set();
  for (const card of document.querySelectorAll('.card[data-project]')) {
    const slot = $('.card-note', card);
    if (!slot) continue;
    const key = noteKey(card.dataset.project);
    const note = key === null ? undefined : notes.get(key);
    slot.classList.remove('pending');
    slot.classList.toggle('in', note !== undefined);
    slot.innerHTML = note === undefined ? '' : inlineMd(note);
    if (note !== undefined) placed.add(key);
  }
  return [...notes].filter(([key]) => !placed.has(key)).map(([, text]) => text);
}

// Escaped first, converted after: no markup in a résumé ever reaches the page.
function inlineMd(text) {
  return esc(text)
    .replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>')
    .replace(/`([^`\n]+)`/g, '<code>$1</code>')
    .replace(/(^|[\s(])\*([^*\n]+)\*(?=[\s.,;:)]|$)/g, '$1<em>$2</em>');
}

function summaryBriefHtml(text) {
  let html = '';
  let open = false;
  for (const raw of String(text == null ? '' : text).split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    const bullet = /^[-*]\s+(.*)$/.exec(line);
    if (bullet) {
      if (!open) html += '<ul class="summary-list">';
      open = true;
      html += `<li>${inlineMd(bullet[1])}</li>`;
    } else {
      if (open) html += '</ul>';
      open = false;
      html += `<p>${inlineMd(line)}</p>`;
    }
  }
  return open ? html + '</ul>' : html;
}

function showSummaryPending() {
  const slot = $('#summary-slot');
  if (slot) slot.innerHTML = '<div class="summary-card pending"><div class="skeleton line short"></div></div>';
  for (const note of document.querySelectorAll('.card .card-note')) {
    note.classList.remove('in');
    note.classList.add('pending');
    note.innerHTML = '<div class="skeleton line"></div>';
  }
}

function clearSummaryPending() {
  const slot = $('#summary-slot');
  if (slot) slot.innerHTML = '';
  for (const note of document.querySelectorAll('.card-note.pending')) {
    note.classList.remove('pending');
    note.innerHTML = '';
  }
}

function regenerateTip(summary) {
  let tip = 'Regenerate';
  if (typeof summary.model === 'string' && summary.model !== '') tip += ` (${summary.model})`;
  const age = summary.generated_at ? relTime(summary.generated_at) : '';
  if (age) tip += ` · as of ${age}`;
  return tip;
}

// `day`: the day it was asked on, which the tray's lede belongs to.
function displaySummary(kind, summary, totals, day = todayKey()) {
  const slot = $('#summary-slot');
  if (!slot || !isObj(summary)) return;
  rememberAi(true);
  if (summary.ai === 'unavailable') {
    clearSummaryPending();
    slot.innerHTML = '<div class="summary-card muted">AI résumé unavailable right now — facts below are complete.</div>';
    return;
  }
  const { notes, extras } = briefByProject(summary.brief);
  const aside = extras.concat(applyProjectNotes(notes));
  const short = typeof summary.short === 'string' ? summary.short : '';
  const brief = aside.length ? `<div class="summary-brief">${summaryBriefHtml(aside.map((line) => '- ' + line).join('\n'))}</div>` : '';
  slot.innerHTML = `<div class="summary-card in"><div class="summary-head"><span aria-hidden="true">🧠</span>` +
    `<strong>${esc(short)}</strong><span class="spacer"></span>` +
    `<button class="btn ghost" id="summary-refresh" type="button" title="${esc(regenerateTip(summary))}">↻</button></div>${brief}</div>`;
  $('#summary-refresh', slot).addEventListener('click', () => loadSummary(kind, true, totals));
  if (shown && shown.kind === kind) shown.summary = summary;
  if (!reportAnchor[kind]) pushTrayLede(short, kind, totals, day);
}

// One request per period: repaints while the model writes never ask twice; regeneration always asks.
async function loadSummary(kind, regenerate = false, totals = null) {
  if (!$('#summary-slot')) return;
  const anchor = reportAnchor[kind];
  const key = `${kind}|${anchor || ''}`;
  if (!regenerate && summaryInflight.has(key)) return;
  if (regenerate) showSummaryPending();
  const request = summaryRequest(kind, anchor, regenerate, totals);
  summaryInflight.set(key, request);
  try {
    await request;
  } finally {
    if (summaryInflight.get(key) === request) summaryInflight.delete(key);
  }
}

async function summaryRequest(kind, anchor, regenerate, totals) {
  const dayAsk = todayKey();
  const periodShown = () => currentPanel === PANEL_OF[kind] && reportAnchor[kind] === anchor;
  // Built anew for each send, so a repaired token is the one used.
  const path = () => `/summary?range=${kind}${anchorQs(anchor)}` + (regenerate ? '&refresh=1&token=' + encodeURIComponent(token()) : '');
  let reply;
  try {
    reply = await apiJson('GET', path());
    const note = $('#report-note');
    if (regenerate && reply.status === 403 && await onTokenRejected(note)) reply = await retryRepaired(note, () => apiJson('GET', path()));
  } catch (_) {
    if (periodShown()) clearSummaryPending();
    return;
  }
  if (!periodShown()) return;
  if (reply.status !== 200 || !isObj(reply.data)) {
    clearSummaryPending();
    return;
  }
  if (reply.data.ai === 'off') {
    rememberAi(false);
    clearSummaryPending();
    return;
  }
  displaySummary(kind, reply.data, totals, dayAsk);
}

// ── Refresh, tray line and Send now: ingest at once, the three tray texts kept true, and delivery of today.

const INGEST_FAST_MS = 200;
const INGEST_SLOW_MS = 400;
const INGEST_FAST_FOR_MS = 2000;
const INGEST_RERUN_GRACE_MS = 2000;
const NO_CHANNELS = 'no channels configured — add a webhook in Settings → Delivery channels';
let lastTraySummary = '';
let trayLede = null;
let trayLedeDay = null;
let trayNextReport = null;
let trayDay = null;
// The newest live-day totals handed to the tray: a résumé that lands late captions these, not its own older ones.
let trayTotals = null;
// Fields the user typed into: a refresh that rebuilds the panel would throw that input away.
const editedFields = new WeakSet();

function parseQuiet(text) {
  try { return JSON.parse(text == null ? '' : String(text)); } catch (_) { return null; }
}

function textList(value) {
  return Array.isArray(value) ? value.filter((v) => v != null && String(v) !== '').map(String) : [];
}

function installEditTracking() {
  document.addEventListener('input', (ev) => {
    if (ev.target instanceof Element) editedFields.add(ev.target);
  }, true);
}

function formBeingFilled() {
  const main = $('#main');
  if (!main) return false;
  if (main.contains(document.activeElement) && isTyping(document.activeElement)) return true;
  return Array.from(main.querySelectorAll('input, textarea, select')).some((field) => editedFields.has(field));
}

async function refreshNow() {
  const note = $('#report-note');
  const button = $('#refresh-now');
  if (button && button.disabled) return;
  if (button) {
    button.disabled = true;
    button.classList.add('spinning');
  }
  holdNote(note, 'refreshing…');
  const say = (text, cls) => { if (note) flash(note, text, cls); };
  try {
    const post = () => api('POST', '/ingest?token=' + encodeURIComponent(token()));
    let reply = await post();
    if (reply.status === 403 && await onTokenRejected(note)) reply = await retryRepaired(note, post);
    if (reply.status === 403) {
      say('token rejected — reconnect to the daemon', 'err');
      return;
    }
    if (reply.status < 200 || reply.status > 299) {
      say(`daemon error (HTTP ${reply.status})`, 'err');
      return;
    }
    let before = lastSeenIngestAt;
    let moves = 1;
    const answer = parseQuiet(reply.body);
    if (isObj(answer)) {
      if (answer.lastIngestAt != null) before = answer.lastIngestAt;
      if (answer.queued === true) moves = 2;
    }
    await waitForIngest(before, { moves });
    holdNote(note, '');
    if (KIND_OF[currentPanel]) await refreshStatus();
    else if (!formBeingFilled()) setPanel(currentPanel);
  } catch (_) {
    say('daemon unreachable', 'err');
  } finally {
    if (button) {
      button.disabled = false;
      button.classList.remove('spinning');
    }
  }
}

// Ends when the run asked for landed, failed, or never started; it reports nothing.
async function waitForIngest(before, { timeoutMs = 20000, startWindowMs = 2500, moves = 1 } = {}) {
  const start = Date.now();
  let running = false;
  let idleSince = null;
  let seen = before;
  let moved = 0;
  while (Date.now() - start < timeoutMs) {
    await sleep(Date.now() - start < INGEST_FAST_FOR_MS ? INGEST_FAST_MS : INGEST_SLOW_MS);
    let st;
    try {
      const reply = await apiJson('GET', '/status');
      st = isObj(reply.data) ? reply.data : {};
    } catch (_) {
      return;
    }
    if (st.lastIngestAt != null && st.lastIngestAt !== seen) {
      seen = st.lastIngestAt;
      moved += 1;
      if (moved >= moves) return;
    }
    if (st.ingesting === true) {
      running = true;
      idleSince = null;
    } else if (running) {
      if (moved === 0) return;
      if (idleSince === null) idleSince = Date.now();
      if (Date.now() - idleSince > INGEST_RERUN_GRACE_MS) return;
    } else if (moved === 0 && Date.now() - start > startWindowMs) {
      return;
    }
  }
}

function traySummaryText(totals) {
  const t = isObj(totals) ? totals : {};
  if (isEmptyTotals(t)) return null;
  return `${plural(t.commits, 'commit')} · ${fmtMin(num(t.active_minutes))} · ${plural(t.sessions, 'session')}`;
}

// `day`: the day the totals were asked for. Asked before midnight and answered after it, they are not
// today's: they are dropped, and the status check's day check asks again.
async function pushTraySummary(totals, day = todayKey()) {
  if (!inApp) return;
  const today = todayKey();
  if (day !== today) return;
  trayDay = today;
  trayTotals = isObj(totals) ? totals : {};
  const line = traySummaryText(totals);
  const summary = line === null ? 'nothing recorded yet' : line;
  if (line === null || trayLedeDay !== today) {
    trayLede = null;
    trayLedeDay = null;
  }
  const key = `${summary}||${trayLede || ''}||${trayNextReport || ''}`;
  if (key === lastTraySummary) return;
  lastTraySummary = key;
  try {
    await invoke('set_tray_summary', { summary, lede: trayLede, nextReport: trayNextReport });
  } catch (_) { /* a shell without the command keeps its static menu */ }
}

function pushTrayLede(lede, kind, totals, day = todayKey()) {
  const today = todayKey();
  if (kind !== 'day' || !lede || day !== today || (lede === trayLede && trayLedeDay === today)) return;
  trayLede = lede;
  trayLedeDay = today;
  const newest = trayTotals && trayDay === today ? trayTotals : null;
  if (newest || isObj(totals)) {
    pushTraySummary(newest || totals, today);
    return;
  }
  apiJson('GET', '/report?range=day')
    .then((reply) => { if (reply.status === 200 && isObj(reply.data)) pushTraySummary(reply.data.totals, today); })
    .catch(() => {});
}

function trayScheduleLine(status) {
  const schedule = isObj(status) && isObj(status.schedule) ? status.schedule : null;
  // Shown as the daemon sends them, so only texts: an object or a flag has no words to show.
  const time = schedule && typeof schedule.time === 'string' ? schedule.time : '';
  const deliver = schedule && typeof schedule.deliver === 'string' ? schedule.deliver : '';
  if (time === '' || deliver === '' || deliver === 'off') return 'No daily report scheduled';
  return `Next report ${time} → ${deliver}` + (status.schedule_last_sent === todayKey() ? ' · sent today' : '');
}

function deliveryMessage(answer) {
  const a = isObj(answer) ? answer : {};
  const sent = textList(a.sent);
  const errors = textList(a.errors);
  // A channel that failed is said even when others got it.
  if (sent.length && errors.length) return [`sent to ${sent.join(', ')} · not sent: ${errors.join('; ')}`, 'warn'];
  if (sent.length) return [`sent to ${sent.join(', ')}`, 'ok'];
  if (errors.length) return [`not sent: ${errors.join('; ')}`, 'warn'];
  return [NO_CHANNELS, 'warn'];
}

async function sendNow() {
  const note = $('#report-note');
  const button = $('#send-now');
  if (!note || !button || button.disabled) return;
  button.disabled = true;
  holdNote(note, 'sending…');
  try {
    const post = () => api('POST', '/deliver/today?token=' + encodeURIComponent(token()));
    let reply = await post();
    if (reply.status === 403 && await onTokenRejected(note)) reply = await retryRepaired(note, post);
    if (reply.status === 403) flash(note, 'token rejected — reconnect to the daemon', 'err');
    else if (reply.status >= 200 && reply.status <= 299) flash(note, ...deliveryMessage(parseQuiet(reply.body)));
    else flash(note, `daemon error (HTTP ${reply.status})`, 'err');
  } catch (_) {
    flash(note, 'daemon unreachable', 'err');
  } finally {
    button.disabled = false;
  }
}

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

// Each part ends in an ellipsis when the row is too narrow, its whole text in the tooltip.
function teamItemHtml(item) {
  const what = esc(item.title) + (item.detail ? ' — ' + esc(item.detail) : '');
  const repo = esc(item.repo || '');
  return `<div class="team-item"><span class="who" title="${esc(item.handle)}">${esc(item.handle)}</span>` +
    `<span class="repo" title="${repo}">${repo}</span><span class="what" title="${what}">${what}</span></div>`;
}

// The team answer always carries its lists: one left out is an answer we cannot read.
function teamList(value, what) {
  if (!Array.isArray(value)) throw new TypeError(`${what} is not a list`);
  return value;
}

// Everything is read before anything is painted, so a broken answer leaves the panel as it was.
function paintTeam(data, range) {
  if (!isObj(data)) throw new TypeError('no report');
  const members = teamList(data.members, 'members');
  const headsUp = teamList(data.headsUp, 'headsUp');
  const sections = data.sections;
  if (!isObj(sections)) throw new TypeError('sections is not an object');
  const lists = TEAM_SECTIONS.map(([title, key]) => [title, teamList(sections[key], key)]);
  const parts = [];
  if (headsUp.length > 0) {
    const callouts = headsUp.map((h) => `<div class="callout"><span class="warn-ico">⚠</span><span><strong>${esc(h.repo)}</strong>` +
      ` — ${esc(listOf(h.members, 'members').join(' + '))} are on the same repo. Worth a quick sync.</span></div>`);
    parts.push(`<div class="team-section"><h2>Heads-up</h2>${callouts.join('')}</div>`);
  }
  for (const [title, items] of lists) {
    if (items.length > 0) parts.push(`<div class="team-section"><h2>${title}</h2>${items.map(teamItemHtml).join('')}</div>`);
  }
  $('#team-sub').textContent = members.join(' · ');
  $('#team-sub').title = members.join(' · ');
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
  $('#main').innerHTML = `<section class="panel"><div class="panel-head friends-head"><h1>Friends</h1><span class="sub" id="friends-sub"></span>` +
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
  $('#friends-sub').title = '';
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
  if (day === '') return 'Date unknown';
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
  const what = `${esc(friendVerb(h))} “${esc(h.title)}”` + (h.detail ? ' — ' + esc(h.detail) : '');
  const chip = firstPublish ? ' <span class="chip">🎉 first publish</span>' : '';
  const who = esc(capName(entry.handle));
  const repo = esc(h.repo || '');
  return `<div class="team-item"><span class="who" title="${who}">${who}</span><span class="repo" title="${repo}">${repo}</span>` +
    `<span class="what" title="${what}${firstPublish ? ' 🎉 first publish' : ''}">${what}${chip}</span></div>`;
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
      const day = typeof entry.day === 'string' ? entry.day : '';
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
  $('#friends-sub').title = handles.join(' · ');
  body.innerHTML = html;
}

// ── Circles: the invite, the circles card, starting and joining a circle, and publishing the day.

const CIRCLE_NAME = /^[a-z0-9-]+$/;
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
  if (reply.status === 403 && await onTokenRejected(note)) reply = await retryRepaired(note, send);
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

const INVITE_BUSY = 'getting the invite link…';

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
  holdNote(note, INVITE_BUSY);
  // The busy note goes once the card is there; a message that replaced it stays.
  const done = () => { if (note && note.textContent === INVITE_BUSY) holdNote(note, ''); };
  try {
    const reply = await withTokenRetry(() => api('GET', '/friends/invite?token=' + encodeURIComponent(token())), note);
    done();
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
    say(liveNote('friends', '#friends-note'), copied ? 'Copied — send it to a friend' : 'copy failed', copied ? 'ok' : 'err');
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
  return `<div class="circle-row" data-circle="${esc(circle.name)}"><span class="circle-name" title="«${esc(circle.name)}»">«${esc(circle.name)}»</span>` +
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
      row.classList.add('confirm');
      row.innerHTML = `<span class="circle-name" title="Leave «${esc(circle)}»?">Leave «${esc(circle)}»?</span>` +
        '<span class="row-hint">publishing stops and it disappears from this app</span><span class="spacer"></span>' +
        '<button class="btn danger" type="button" data-act="leave-confirm">Leave circle</button>' +
        '<button class="btn" type="button" data-act="cancel">Cancel</button>';
      // The pressed button is gone with the row's old content: the keyboard stays on the question.
      $('button[data-act="leave-confirm"]', row).focus();
    } else if (act === 'cancel') {
      // The card is read anew and replaced: the keyboard goes back to the Leave that asked, unless
      // the user has put it somewhere else meanwhile.
      refreshManageCard().then(() => {
        const back = $(`.manage-card .circle-row[data-circle="${CSS.escape(circle)}"] [data-act="leave"]`);
        if (back && (document.activeElement === document.body || document.activeElement === null)) back.focus();
      });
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

const MANAGE_BUSY = { leave: 'leaving…', pause: 'pausing…', resume: 'resuming…' };
const MANAGE_DONE = {
  pause: (c) => `paused — nothing publishes to «${c}» until you resume`,
  resume: (c) => `resumed — «${c}» gets your day again`,
};

async function manageCircle(circle, action, button) {
  button.disabled = true;
  const note = () => $('#friends-note');
  holdNote(note(), MANAGE_BUSY[action]);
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
      // The user may have moved on meanwhile: the friends panel is rebuilt only while it is on screen.
      if (currentPanel !== 'friends') return;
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
  holdNote(note, 'creating…');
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
    else {
      holdNote(note, '');
      done(reply.data);
    }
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
  holdNote(note, 'joining…');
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
      // Only a circle that names its error failed: a 200 without results is a published day.
      if (failed.length > 0) say(note, failed.map((r) => `${r.circle}: ${r.error}`).join(' · '), 'warn', LINGER);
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

// ── Search panel: the query box, the daemon's matches grouped by kind, and a click that copies one.

const KIND_LABELS = { prompt: 'Prompts', title: 'Session titles', commit: 'Commits' };
const SEARCH_CAP = 30;
const SEARCH_DEBOUNCE_MS = 300;
const COPIED_MS = 900;
const COPY_NOTE_MS = 1500;
let searchQuery = '';
let searchTimer = null;
// The field's text when the pending timer was armed.
let searchTyped = '';

// A read of this panel or the ledger that threw: a body that is not JSON did get an answer, unlike a request that went wrong.
function readErrorText(e) {
  return e instanceof SyntaxError ? 'The daemon sent an answer that is not JSON.' : 'The daemon did not answer.';
}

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
  // Only this build's timer may run a search: one of an earlier visit would paint its old text. Text
  // typed since the last search (Ctrl+K or the Search item within the pause) is kept and searched at once.
  const typed = searchTimer === null ? null : searchTyped;
  clearTimeout(searchTimer);
  searchTimer = null;
  paintPanel('Search', 'prompts · session titles · commits — full history, local', `
    <div class="search-box">
      <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true"><circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5L21 21"/></svg>
      <input type="text" id="search-input" placeholder="Search everything you've asked and shipped…" autocomplete="off" spellcheck="false" aria-label="Search">
    </div>
    <div id="search-results">${searchStartBlock()}</div>`, 'search-note');
  const field = $('#search-input');
  field.value = typed === null ? searchQuery : typed;
  field.addEventListener('input', () => {
    searchTyped = field.value;
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      runSearch(field.value.trim());
    }, SEARCH_DEBOUNCE_MS);
  });
  field.focus();
  if (typed !== null) runSearch(typed.trim());
  else if (searchQuery !== '') runSearch(searchQuery);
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
  } catch (e) {
    failure = readErrorText(e);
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
  const label = (kind) => esc(searchGroupLabel(kind));
  // A long kind ends in an ellipsis and keeps its count in sight; the tooltip has the whole heading.
  results.innerHTML = groups.map(([kind, rows]) => `
    <div class="result-group">
      <h2 title="${label(kind)} · ${rows.length}"><span class="group-kind">${label(kind)}</span><span class="group-count"> · ${rows.length}</span></h2>
      ${rows.map(searchRowHtml).join('')}
    </div>`).join('') + cap;
}

function searchGroupLabel(kind) {
  if (Object.hasOwn(KIND_LABELS, kind)) return KIND_LABELS[kind];
  return kind === '' ? 'Other matches' : kind;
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
    `<span class="chip src" title="${esc(searchRef(row))}">${esc(searchRef(row))}</span><span class="content">${esc(content)}</span>` +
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
  const note = liveNote('search', '#search-note');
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
  } catch (e) {
    failure = readErrorText(e);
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
  if (value == null || value === '' || (Array.isArray(value) && value.length === 0)) return String(missing);
  if (Array.isArray(value)) return value.map((v) => (v !== null && typeof v === 'object' ? JSON.stringify(v) : String(v))).join(', ');
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

// ── Settings panel: daily report, write-only delivery channels, daemon token, install prompt and about line.

const RELEASE_NOTES_URL = 'https://quorvalemint.dev/releases';
const DISCORD_WEBHOOK_FORM = 'https://discord.com/api/webhooks/…';
const SLACK_WEBHOOK_FORM = 'https://hooks.slack.com/services/…';
// The daemon's values and what the list shows; the notification's label names this platform (platformWords).
const DELIVER_OPTIONS = [['off', 'off'], ['notification', null], ['discord', 'discord'], ['slack', 'slack'], ['telegram', 'telegram']];
const CHANNEL_CHIPS = ['discord', 'slack', 'telegram'];
const OLDER_DAEMON_REFUSAL = /"schedule"/;
const NO_FILL = 'autocomplete="off" spellcheck="false"';

function settingsHtml() {
  const words = platformWords();
  const options = DELIVER_OPTIONS.map(([value, text]) => `<option value="${value}">${esc(text ?? words.notification)}</option>`).join('');
  return `
    <div class="setting">
      <h2>Daily report</h2>
      <p class="desc">The daemon can send your day automatically — pick a time and a channel. <code>notification</code> shows ${esc(words.banner)} (with the AI résumé when configured). Discord, Slack and Telegram need a webhook — add one under <strong>Delivery channels</strong> below.</p>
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
    const note = liveNote('settings', '#install-note');
    if (note) flash(note, copied ? 'copied' : 'copy failed', copied ? 'ok' : 'err');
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
  if (typeof schedule.time === 'string' && schedule.time !== '') showStoredTime($('#sched-time'), schedule.time);
  if (typeof schedule.deliver === 'string' && schedule.deliver !== '') showStoredDeliver($('#sched-deliver'), schedule.deliver);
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

// A stored schedule the controls cannot show ("7:05", a channel this page does not know) is shown as it
// is: a blank control would send a blank over it at the next Save.
function showStoredTime(field, time) {
  field.value = time;
  if (field.value === time) return;
  field.type = 'text';
  field.value = time;
}

function showStoredDeliver(choice, deliver) {
  if (!Array.from(choice.options).some((o) => o.value === deliver)) {
    choice.insertAdjacentHTML('beforeend', `<option value="${esc(deliver)}">${esc(deliver)}</option>`);
  }
  choice.value = deliver;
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

// One POST with the token in the query; a 403 runs the silent repair and, when it worked, the same body once more.
async function postWithRepair(path, body, noteEl) {
  const text = JSON.stringify(body);
  const send = () => api('POST', path + '?token=' + encodeURIComponent(token()), text);
  let reply = await send();
  if (reply.status === 403 && await onTokenRejected(noteEl)) reply = await retryRepaired(noteEl, send);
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
  holdNote(note, 'saving…');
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

// The held token is never written back into a field: the page shows no secret it already has. So the
// untouched empty field stands for the held token, and only a field the user emptied means "forget".
function wireTokenControls() {
  const field = $('#token-input');
  const note = $('#token-note');
  let touched = false;
  field.addEventListener('input', () => { touched = true; });
  field.addEventListener('keydown', (ev) => {
    if (ev.key === 'Backspace' || ev.key === 'Delete') touched = true;
  });
  $('#token-save').addEventListener('click', async () => {
    const typed = field.value.trim();
    if (typed === '' && touched) {
      touched = false;
      forgetToken();
      flash(note, 'cleared — the app will reconnect on next launch', 'ok');
      return;
    }
    const candidate = typed === '' ? token() : typed;
    if (candidate === '') {
      flash(note, 'cleared — the app will reconnect on next launch', 'ok');
      return;
    }
    const status = await probeToken(candidate);
    if (status === 200 || status === 400) {
      rememberToken(candidate);
      field.value = '';
      touched = false;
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
    const result = await connectFromConfig({ strict: true });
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
const toolMissing = (providerInfo) => Boolean(providerInfo.cli) && providerInfo.cli.installed === false;
const needsKey = (providerInfo) => listHas(providerInfo.needs, 'api_key') || listHas(providerInfo.optional, 'api_key');
const hasModelList = (providerInfo) => Array.isArray(providerInfo.models) && providerInfo.models.length > 0;
const installedIds = (providerInfo) => (providerInfo.automatic && Array.isArray(providerInfo.automatic.installed_ids) ? providerInfo.automatic.installed_ids : []);

function currentAiProvider() {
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

function currentInstallProvider() {
  const providerInfo = currentAiProvider();
  if (!providerInfo) return null;
  if (toolMissing(providerInfo)) return providerInfo;
  if (providerInfo.id !== 'auto' || installedIds(providerInfo).length > 0) return null;
  const recommended = providerInfo.automatic ? aiProviders.find((p) => p.id === providerInfo.automatic.recommended_install_id) : null;
  if (recommended && toolMissing(recommended)) return recommended;
  return aiProviders.find(toolMissing) || null;
}

function webAddress(url) {
  return typeof url === 'string' && /^https?:\/\//i.test(url) ? url : '#';
}

function aiStatusHtml(providerInfo) {
  const dot = (cls) => `<span class="status-dot ${cls}" aria-hidden="true"></span>`;
  if (providerInfo.id === 'auto') {
    const n = installedIds(providerInfo).length;
    if (n === 0) return dot('warn') + 'No supported CLI detected yet. Install one below; your reports remain facts-only until it is ready.';
    const fallbacks = n >= 2 ? `, with ${n - 1} fallback${n >= 3 ? 's' : ''}` : '';
    return `${dot('ok')}<strong>${esc(providerInfo.automatic.preferred_label)}</strong> will be tried first${fallbacks}.`;
  }
  if (providerInfo.cli) {
    return toolMissing(providerInfo) ? dot('warn') + 'Not installed on this computer.'
      : dot('ok') + 'Installed. Check the connection to confirm it is signed in.';
  }
  return '';
}

function syncAiFields(saved) {
  const providerInfo = currentAiProvider();
  if (!providerInfo) return;
  const missing = toolMissing(providerInfo);
  const isAuto = providerInfo.id === 'auto';
  const applies = Boolean(saved) && typeof saved === 'object' && saved.provider === providerInfo.id;
  $('#ai-hint').textContent = providerInfo.hint == null ? '' : String(providerInfo.hint);
  $('#ai-status').innerHTML = aiStatusHtml(providerInfo);

  const target = currentInstallProvider();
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
  save.textContent = providerInfo.id === 'off' ? 'Use facts only' : isAuto ? 'Use Automatic' : `Use ${providerInfo.label}`;
  const test = $('#ai-test');
  test.disabled = aiTestBlocked(providerInfo);
  test.textContent = isAuto ? 'Check Automatic' : 'Check connection';

  const model = $('#ai-model');
  const free = $('#ai-model-free');
  model.disabled = missing;
  free.disabled = missing;
  if (hasModelList(providerInfo)) {
    model.hidden = false;
    free.hidden = true;
    model.innerHTML = providerInfo.models.map((m) => `<option value="${esc(m)}">${esc(m)}</option>`).join('');
    model.value = applies && saved.model ? saved.model : providerInfo.defaultModel;
  } else {
    model.hidden = true;
    free.hidden = providerInfo.id === 'off' || isAuto;
    if (!free.hidden) {
      free.value = applies && typeof saved.model === 'string' ? saved.model : '';
      free.placeholder = providerInfo.modelPlaceholder || (providerInfo.id === 'openai-compatible' ? OPENAI_COMPATIBLE_PLACEHOLDER : 'model name');
    }
  }

  const needsBase = listHas(providerInfo.needs, 'base_url');
  const base = $('#ai-base-url');
  $('#ai-base-row').hidden = !needsBase;
  base.disabled = missing;
  if (needsBase) {
    base.placeholder = providerInfo.baseUrlPlaceholder || 'https://…';
    if (applies) base.value = typeof saved.base_url === 'string' ? saved.base_url : '';
  }

  const key = $('#ai-api-key');
  $('#ai-key-row').hidden = !needsKey(providerInfo);
  key.disabled = missing;
  if (needsKey(providerInfo)) {
    key.placeholder = applies && saved.has_api_key === true ? 'stored — leave blank to keep it' : 'API key';
    $('#ai-key-note').textContent = listHas(providerInfo.optional, 'api_key') ? 'optional for local servers' : '';
  }
}

function aiTestBlocked(providerInfo) {
  return toolMissing(providerInfo) || (providerInfo.id === 'auto' && installedIds(providerInfo).length === 0);
}

function aiFormValue() {
  const providerInfo = currentAiProvider();
  if (!providerInfo) return null;
  const proposal = { provider: providerInfo.id };
  if (providerInfo.id === 'off') return proposal;
  // A hidden field holds text typed for another provider: it is never proposed.
  const free = $('#ai-model-free');
  proposal.model = hasModelList(providerInfo) ? $('#ai-model').value : free.hidden ? '' : free.value.trim();
  if (listHas(providerInfo.needs, 'base_url')) proposal.base_url = $('#ai-base-url').value.trim();
  const key = $('#ai-api-key').value.trim();
  if (key !== '' && needsKey(providerInfo)) proposal.api_key = key;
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
  const target = currentInstallProvider();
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
    rememberAi(provider !== 'off');
    // The form changed while the answer was on its way: what the user typed since stays, and the note
    // names the provider that was saved rather than the one now chosen.
    if (!sameProposal(aiFormValue(), proposal)) {
      const info = aiProviders.find((p) => p.id === provider);
      const name = provider === 'auto' ? 'Automatic is on' : `choice saved: ${info ? info.label : provider}`;
      flash(note, name, 'ok', AI_SAVE_MS);
      return;
    }
    const key = $('#ai-api-key');
    if (key) key.value = '';
    if (saved) syncAiFields(saved);
    flash(note, provider === 'auto' ? 'Automatic is on' : 'choice saved', 'ok', AI_SAVE_MS);
  }
}

function sameProposal(a, b) {
  return a !== null && b !== null && JSON.stringify(a) === JSON.stringify(b);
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
    const providerInfo = currentAiProvider();
    button.disabled = providerInfo ? aiTestBlocked(providerInfo) : false;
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
installCardExpansion();
installEditTracking();
takePendingJoinAtStart();
boot();
