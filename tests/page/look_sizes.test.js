'use strict';
// Every panel at the default window (1080 × 720) and at the smallest the window allows (800 × 560),
// with the long names real users have: compared by pixels with tests/page/reference/, and measured
// for anything that runs past the panel or is cut without a tooltip that holds the whole text.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { matchesReference } = require('./pixels');
const { startSampleDaemon } = require('../../tools/sample-daemon/sample-daemon.js');

// A Wednesday in September: the longest weekday and month names in one sub line.
const NOW = new Date(2026, 8, 23, 16, 20);
const TIME_ZONE = Intl.DateTimeFormat().resolvedOptions().timeZone;
const SIZES = [['1080', { width: 1080, height: 720 }], ['800', { width: 800, height: 560 }]];

const LONG_PROJECT = 'acme_internal_platform_infrastructure_terraform_modules_aws';
// Wider than any card: it has to end in an ellipsis.
const HUGE_PROJECT = `${LONG_PROJECT}_${'with_every_region_and_account_in_the_organisation_'.repeat(4)}`.slice(0, 220);
const LONG_CIRCLE = 'platform-infrastructure-weekly-shipping1';
const LONG_HANDLE = 'alexandra-konstantinopoulou-fairweather';
const LONG_REPO = `${LONG_PROJECT}-${'and-its-staging-mirror-'.repeat(8)}`.slice(0, 240);
const LONG_TITLE = `Write the runbook for ${'rotating the shared staging credentials and '.repeat(6)}`.slice(0, 240);
const LONG_DEST = `git git@github.example.com:acme-corporation/${LONG_PROJECT}.git`;
const LONG_HIGHLIGHTS = `https://hooks.example.com/services/${'T0A1B2C3D4E5F6'.repeat(6)}`;
const LONG_KIND = 'terraform_plan_summary_from_the_infrastructure_pipeline_nightly_run';
const LONG_QUERY = 'why does terraform keep recreating the aws_lb_listener_rule on every single plan';
// Pasted from a plan's output: one unbroken word, and nothing in the history matches it.
const UNBROKEN_QUERY = `module.${LONG_PROJECT}.aws_lb_listener_rule.https_redirect_to_the_internal_load_balancer`;

// Values of the daemon's answers swapped for long ones, wherever they appear.
const RENAME = new Map([
  ['atlas', LONG_PROJECT],
  ["alex's-dotfiles", HUGE_PROJECT],
  ["d'arcy", LONG_HANDLE],
  ['kiln-docs', LONG_REPO],
  ['priya', LONG_HANDLE],
  ['On-call handbook', LONG_TITLE],
]);
const renamed = (v) => {
  if (typeof v === 'string') return RENAME.has(v) ? RENAME.get(v) : v;
  if (Array.isArray(v)) return v.map(renamed);
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, renamed(x)]));
  return v;
};

let server;
let browser;
let daemon;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
  daemon = await startSampleDaemon({ port: 0, host: '127.0.0.1', token: 'look', now: () => new Date(NOW), ingestMs: 3600000 });
  const circles = daemon.state.circles.list;
  circles[1].name = LONG_CIRCLE;
  daemon.state.ledger.unshift({ occurred_at: new Date(2026, 8, 22, 18, 5).toISOString(), destination: LONG_DEST, highlights: LONG_HIGHLIGHTS, redactions: 2 });
  const ts = new Date(2026, 8, 21, 11, 0).toISOString();
  daemon.state.searchRows = [
    { kind: LONG_KIND, content: `Plan: 3 to add, 1 to change, 0 to destroy in ${LONG_PROJECT}`, ref: `terraform:${LONG_PROJECT}`, ts },
    { kind: 'prompt', content: `${LONG_QUERY} even though nothing in the module changed since the last apply?`, ref: 'claude-code:7f3a9c', ts },
    { kind: 'commit', content: 'Pin the listener rule priority so plans stop churning', ref: `/home/alex/src/${LONG_PROJECT}@a3f9c2e17b5d4086f1e2d3c4b5a69788e0f1d2c3`, ts },
  ];
  daemon.override({ path: '/search', query: { q: UNBROKEN_QUERY }, status: 200, body: { degraded: false, rows: [] } });
});
after(async () => {
  await browser.close();
  await daemon.stop();
  await server.stop();
});

async function open(viewport) {
  const configDir = h.tempDir('quor-look-');
  daemon.writeConfig(configDir);
  const d = await h.openDashboard(browser, {
    server, daemon, configDir, locale: 'en-US', timezoneId: TIME_ZONE, reducedMotion: 'reduce', viewport,
    storage: { quor_shortcuts_seen: '1' }, clock: { time: NOW.getTime() },
    native: {
      daemon_request: async (a) => {
        const reply = await h.daemonExchange(daemon.port, a.method, a.path, a.body);
        if (!reply.body || a.path.startsWith('/card/')) return reply;
        let parsed;
        try { parsed = JSON.parse(reply.body); } catch (_) { return reply; }
        return { ...reply, body: JSON.stringify(renamed(parsed)) };
      },
    },
  });
  await h.untilReady(d.page, 20000);
  return d;
}

const until = (page, fn, arg, what) => h.until(page, fn, arg, { timeout: 20000, what });

// Each view: how to reach it from a ready dashboard and what shows it is painted.
const VIEWS = [
  ['today', async (p) => {
    await p.evaluate(() => setPanel('today'));
    await until(p, () => shown && shown.kind === 'day' && shown.factsJson && $('.summary-card.in') && $('.share img')?.complete, null, 'the day');
  }],
  ['week', async (p) => {
    await p.evaluate(() => setPanel('week'));
    await until(p, () => shown && shown.kind === 'week' && shown.factsJson && $('.summary-card.in'), null, 'the week');
  }],
  ['month', async (p) => {
    await p.evaluate(() => setPanel('month'));
    await until(p, () => shown && shown.kind === 'month' && shown.factsJson && $('.summary-card.in'), null, 'the month');
  }],
  ['team', async (p) => {
    await p.evaluate(() => setPanel('team'));
    await until(p, () => $('#team-body .team-item'), null, 'the team');
  }],
  ['friends', async (p) => {
    await p.evaluate(() => setPanel('friends'));
    await until(p, () => $('#friends-body .team-item') && $('#friends-note').textContent === '', null, 'the feed');
  }],
  ['circles', async (p) => {
    await p.evaluate(() => setPanel('friends'));
    await until(p, () => $('#friends-body .team-item') && $('#friends-note').textContent === '', null, 'the feed');
    await p.click('#friends-circles');
    await until(p, () => $('.manage-card'), null, 'the circles card');
    await p.click(`.circle-row:nth-of-type(2) [data-act="leave"]`);
    await until(p, () => $('.manage-card [data-act="cancel"]'), null, 'the confirmation');
  }],
  ['search', async (p) => {
    // The last query runs again at once when the panel opens, with no typing timer to wait for.
    await p.evaluate((q) => { searchQuery = q; setPanel('search'); }, LONG_QUERY);
    await until(p, () => $('#search-results .result'), null, 'the results');
  }],
  ['search-none', async (p) => {
    await p.evaluate((q) => { searchQuery = q; setPanel('search'); }, UNBROKEN_QUERY);
    await until(p, () => $('#search-results h3')?.textContent === 'No matches', null, 'no matches');
  }],
  ['privacy', async (p) => {
    await p.evaluate(() => setPanel('privacy'));
    await until(p, () => $('table.egress'), null, 'the ledger');
  }],
  ['settings', async (p) => {
    await p.evaluate(() => setPanel('settings'));
    await until(p, () => $('#channels-line').textContent !== '', null, 'the settings');
  }],
];

test('every panel at both sizes looks as its reference', async () => {
  for (const [size, viewport] of SIZES) {
    const d = await open(viewport);
    for (const [name, reach] of VIEWS) {
      await reach(d.page);
      await d.page.evaluate(() => document.activeElement && document.activeElement.blur());
      await d.page.mouse.move(viewport.width - 4, viewport.height - 4);
      await h.untilStill(d.page);
      await matchesReference(d.page, `look-${name}-${size}`);
    }
    await d.close();
  }
});

// What runs past the panel's right edge, what is cut without an ellipsis, and what is cut with one
// but without a tooltip (on itself or a holder) that carries the whole text. Inputs scroll their own text.
function layoutFaults() {
  const panel = document.querySelector('#main .panel');
  const main = document.querySelector('#main');
  const edge = panel.getBoundingClientRect().right;
  const flat = (s) => s.replace(/\s+/g, ' ').trim();
  const name = (el) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${el.classList.length ? '.' + [...el.classList].join('.') : ''}` +
    ` "${flat(el.textContent).slice(0, 40)}"`;
  const faults = [];
  const walk = (el, clipped) => {
    for (const c of el.children) {
      const cs = getComputedStyle(c);
      if (cs.display === 'none') continue;
      const r = c.getBoundingClientRect();
      const past = !clipped && r.width > 0 && r.right > edge + 0.5;
      if (past) faults.push(`${Math.round(r.right - edge)} px past the edge: ${name(c)}`);
      const clips = cs.overflowX !== 'visible';
      if (clips && c.scrollWidth > c.clientWidth + 1 && !['INPUT', 'TEXTAREA', 'SELECT'].includes(c.tagName)) {
        if (cs.textOverflow !== 'ellipsis') faults.push(`cut without an ellipsis: ${name(c)}`);
        else if (!flat(c.closest('[title]')?.title || '').includes(flat(c.textContent))) faults.push(`cut without a tooltip of its whole text: ${name(c)}`);
      }
      walk(c, clipped || clips || past);
    }
  };
  walk(panel, false);
  if (main.scrollWidth > main.clientWidth) faults.push(`the panel area scrolls sideways by ${main.scrollWidth - main.clientWidth} px`);
  return faults;
}

test('at both sizes nothing runs past a panel and every cut text has its whole text as a tooltip', async () => {
  const faults = [];
  for (const [size, viewport] of SIZES) {
    const d = await open(viewport);
    for (const [name, reach] of VIEWS) {
      await reach(d.page);
      for (const f of await d.page.evaluate(layoutFaults)) faults.push(`${name} at ${size}: ${f}`);
    }
    await d.close();
  }
  assert.deepEqual(faults, []);
});

test('a note in a panel head moves nothing and shows whole inside the window, at both sizes', async () => {
  const cases = [
    // [view, note, message]
    ['today', '#report-note', 'could not fetch the report'],
    ['friends', '#friends-note', 'Your day is published — friends see it next refresh'],
    ['friends', '#friends-note', 'token rejected — reconnect to the daemon'],
    ['search', '#search-note', 'copy failed'],
  ];
  const reach = Object.fromEntries(VIEWS);
  for (const [size, viewport] of SIZES) {
    const d = await open(viewport);
    for (const [view, note, message] of cases) {
      await reach[view](d.page);
      const got = await d.page.evaluate(([sel, text]) => {
        const head = document.querySelector('#main .panel-head');
        const places = () => [...head.children].filter((c) => !c.matches(sel) && !c.matches('.spacer')).map((c) => {
          const r = c.getBoundingClientRect();
          return `${c.id || c.tagName}: ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}`;
        });
        const bodyTop = () => Math.round(head.nextElementSibling.getBoundingClientRect().top);
        const before = [places(), bodyTop()];
        flash(document.querySelector(sel), text, 'err', 60000);
        const r = document.querySelector(sel).getBoundingClientRect();
        const panel = document.querySelector('#main .panel').getBoundingClientRect();
        return {
          moved: JSON.stringify([places(), bodyTop()]) === JSON.stringify(before) ? null : [before, [places(), bodyTop()]],
          inside: r.width > 0 && r.height >= 16 && r.left >= panel.left - 0.5 && r.right <= panel.right + 0.5 && r.bottom <= innerHeight,
          whole: document.querySelector(sel).scrollWidth <= Math.ceil(r.width),
        };
      }, [note, message]);
      assert.deepEqual(got, { moved: null, inside: true, whole: true }, `${view} ${note} at ${size}: ${message}`);
    }
    await d.close();
  }
});
