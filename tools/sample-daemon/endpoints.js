'use strict';
// The daemon's endpoints: what each path reads from the query and body, and what it answers.

const { RANGE_KINDS, dateOfKey } = require('./calendar');
const { markdownReport } = require('./writing');
const { shareCardPng } = require('./images');

const json = (status, body) => ({ status, body });
const refuse = (error) => json(400, { error });

// Query checks shared by the report reads; each gives an error text or null.
function rangeOf(query) {
  const range = query.get('range');
  return RANGE_KINDS.includes(range) ? { range } : { error: 'range must be day, week or month' };
}

function dateOf(query) {
  if (!query.has('date')) return { date: null };
  const date = query.get('date');
  return dateOfKey(date) ? { date } : { error: 'date must be a day written YYYY-MM-DD' };
}

function period(query) {
  const r = rangeOf(query);
  if (r.error) return r;
  const d = dateOf(query);
  if (d.error) return d;
  return { range: r.range, date: d.date };
}

// `public` skips the token; `body` "json" parses the body (empty counts as {}), "none" ignores it.
const ENDPOINTS = {
  '/status': { GET: { public: true, run: (m) => json(200, m.status()) } },

  '/view': {
    GET: {
      run: (m, { query }) => {
        const p = period(query);
        return p.error ? refuse(p.error) : json(200, m.view(p.range, p.date));
      },
    },
  },

  '/report': {
    GET: {
      run: (m, { query }) => {
        const p = period(query);
        if (p.error) return refuse(p.error);
        const facts = m.facts(p.range, p.date);
        if (query.get('format') === 'md') return { status: 200, text: markdownReport(facts), type: 'text/markdown; charset=utf-8' };
        return json(200, facts);
      },
    },
  },

  '/summary': {
    GET: {
      run: async (m, { query, summaryMs }) => {
        const p = period(query);
        if (p.error) return refuse(p.error);
        const answer = m.summary(p.range, p.date, query.get('refresh') === '1');
        if (summaryMs > 0) await new Promise((resolve) => setTimeout(resolve, summaryMs));
        return json(200, answer);
      },
    },
  },

  '/card/today': {
    GET: {
      run: (m) => {
        const facts = m.shareCardFacts();
        if (!facts) return json(200, {});
        return json(200, { b64: shareCardPng(facts).toString('base64'), path: `~/.quorvalemint/cards/${m.todayKey()}.png` });
      },
    },
  },

  '/ingest': {
    POST: {
      body: 'none',
      run: (m) => {
        const before = m.ingest.lastAt;
        const { queued } = m.startRun(true);
        const answer = { ok: true, queued };
        if (before) answer.lastIngestAt = before;
        return json(200, answer);
      },
    },
  },

  // With no channel configured the daemon answers 200 with nothing in the body.
  '/deliver/today': {
    POST: {
      body: 'none',
      run: (m) => (m.settings.channels().length === 0 ? { status: 200, text: '' } : json(200, m.deliverToday())),
    },
  },

  '/team/report': {
    GET: {
      run: (m, { query }) => {
        const r = rangeOf(query);
        if (r.error) return refuse(r.error);
        if (!m.team) return json(404, { error: 'no team configured — run quor team init <path-or-url>' });
        return json(200, m.team.report(r.range, m.resumeKey(r.range, null)));
      },
    },
  },

  '/friends': {
    GET: {
      run: (m, { query }) => {
        const days = Number(query.get('days') ?? '7');
        if (!Number.isInteger(days) || days < 1 || days > 90) return refuse('days must be a whole number from 1 to 90');
        const refresh = query.get('refresh') === '1';
        return m.circles.feed({ days, refresh, todayKey: m.todayKey(), myRepos: m.myRepos() });
      },
    },
  },

  '/friends/state': { GET: { run: (m) => json(200, m.circles.state()) } },
  '/friends/invite': { GET: { run: (m) => m.circles.invite() } },
  '/friends/manage': { POST: { body: 'json', run: (m, { body }) => m.circles.manage(body) } },
  '/friends/create': { POST: { body: 'json', run: (m, { body }) => m.circles.create(body) } },
  '/friends/join': { POST: { body: 'json', run: (m, { body }) => m.circles.join(body) } },
  '/friends/publish': { POST: { body: 'none', run: (m) => m.publish() } },

  '/search': {
    GET: {
      run: (m, { query }) => {
        const q = (query.get('q') || '').trim();
        if (!q) return refuse('q must not be empty');
        if (m.searchDegraded) return json(200, { degraded: true, rows: [] });
        if (Array.isArray(m.searchRows)) return json(200, { degraded: false, rows: m.searchRows.map((r) => ({ ...r })) });
        m.todayKey();
        return json(200, { degraded: false, rows: m.history.search(q, m.now()) });
      },
    },
  },

  '/privacy': { GET: { run: (m) => json(200, { events: m.ledger.map((e) => ({ ...e })) }) } },

  '/config': {
    GET: { run: (m) => json(200, m.settings.view()) },
    POST: {
      body: 'json',
      run: (m, { body }) => {
        const checked = m.settings.check(body);
        if (checked.error) return refuse(checked.error);
        checked.apply();
        return json(200, { ok: true, schedule: { ...m.settings.schedule }, channels: m.settings.channels(), ai: m.settings.savedAi() });
      },
    },
  },

  '/ai/install': {
    POST: {
      body: 'json',
      run: async (m, { body, installMs }) => {
        const p = m.settings.provider(body.provider);
        if (!p) return json(400, { ok: false, error: `unknown provider: ${String(body.provider)}` });
        if (!p.cli) return json(400, { ok: false, error: `${p.label} has no command-line tool to install` });
        if (!p.cli.installed) {
          await new Promise((resolve) => setTimeout(resolve, installMs));
          if (m.settings.installHold) await m.settings.installHold;
          // npm failed: the daemon answers, but the tool is still missing.
          if (m.settings.installError) return json(200, { ok: false, error: m.settings.installError });
          p.cli.installed = true;
          m.settings.refreshAutomatic();
        }
        const answer = { ok: true };
        if (p.cli.after_install) answer.after_install = p.cli.after_install;
        return json(200, answer);
      },
    },
  },

  '/ai/test': {
    POST: {
      body: 'json',
      run: (m, { body }) => {
        const checked = m.settings.checkAi(body);
        if (checked.error) return refuse(checked.error);
        const p = checked.provider;
        if (p.id === 'off') return refuse('AI is off — nothing to test');
        if (p.id === 'auto') {
          const first = m.settings.provider(p.automatic.preferred_id);
          if (!first) return json(200, { ok: false, error: 'no supported CLI is installed' });
          return json(200, { ok: true, provider_label: first.label, model: first.defaultModel, ms: 1840 });
        }
        if (p.cli && !p.cli.installed) return json(200, { ok: false, error: `${p.cli.command} is not installed on this computer` });
        if (p.needs.includes('api_key') && !checked.proposal.apiKey && !m.settings.apiKeys[p.id]) {
          return json(200, { ok: false, error: `${p.label} needs an API key` });
        }
        // A local server reports no timing, and names only the model it was asked for.
        if (p.id === 'openai-compatible') return json(200, checked.proposal.model ? { ok: true, model: checked.proposal.model } : { ok: true });
        return json(200, { ok: true, provider_label: p.label, model: checked.proposal.model || p.defaultModel, ms: p.cli ? 2310 : 734 });
      },
    },
  },
};

module.exports = { ENDPOINTS };
