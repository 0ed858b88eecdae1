'use strict';
// Everything the sample daemon knows, in memory: history, ingest runs, settings, circles, ledger.

const { keyOf, stepKey, dateOfKey, periodOf } = require('./calendar');
const { History } = require('./activity');
const { Settings } = require('./settings');
const { Circles } = require('./circles');
const { Team } = require('./team');
const { writeResume } = require('./writing');

const DAEMON_VERSION = '0.14.2';
const DAY_MS = 24 * 60 * 60 * 1000;
const TELEGRAM_CHAT_RE = /^(-?\d+|@\w{5,})$/;

function seedLedger(now) {
  const at = (daysAgo, hh, mm) => {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysAgo, hh, mm);
    return d.toISOString();
  };
  return [
    { occurred_at: at(1, 18, 0), destination: 'discord webhook', highlights: 4, redactions: 0 },
    { occurred_at: at(1, 17, 42), destination: 'circle «friends» (supabase)', highlights: 3, redactions: 1 },
    { occurred_at: at(3, 21, 5), destination: 'git git@github.com:alex/<work-pals>.git', highlights: 2, redactions: 2 },
    { occurred_at: at(6, 12, 15), highlights: '<img src=x> 2 & "more"', redactions: 3 }, // a destination the daemon lost
    { occurred_at: at(12, 9, 30) }, // written by an older daemon that kept only the time
  ];
}

class DaemonModel {
  constructor({ now, ingestMs, neverIngested }) {
    this.clock = now;
    this.dayShift = 0;
    this.ingestMs = ingestMs;
    const start = this.now();
    this.history = new History(keyOf(start));
    this.settings = new Settings();
    this.circles = new Circles();
    this.team = new Team(); // null means no team is configured
    this.ledger = seedLedger(start);
    this.resumes = new Map();
    this.resumeTakes = new Map();
    this.shareCard = true; // false: "quor share" has never rendered a card
    this.searchDegraded = false;
    this.aiState = null; // 'off' or 'unavailable' forces that résumé answer, whatever the settings say
    this.omitCounts = false; // true: the facts lack the counts an older or sloppier daemon might leave out
    this.ingestOutcome = 'normal'; // 'never-starts': accepted, no run shows up; 'no-stamp': a run ends without a new stamp
    this.searchRows = null; // a list: every search answers it (search-samples.js)
    this.scheduleLastSent = stepKey(keyOf(start), -1);
    this.ingest = {
      running: false,
      auto: false,
      queued: 0,
      held: false,
      timer: null,
      lastAt: neverIngested ? null : new Date(start.getTime() - 4 * 60 * 1000).toISOString(),
    };
  }

  now() {
    return new Date(this.clock().getTime() + this.dayShift * DAY_MS);
  }

  todayKey() {
    const key = keyOf(this.now());
    this.history.rollTo(key);
    return key;
  }

  newDay() {
    this.dayShift += 1;
    this.todayKey();
  }

  // --- ingest runs

  startRun(auto) {
    if (auto && this.ingestOutcome === 'never-starts') return { queued: false };
    if (this.ingest.running) {
      this.ingest.queued += 1;
      return { queued: true };
    }
    this.ingest.running = true;
    this.ingest.auto = auto;
    if (auto) this.armFinish();
    return { queued: false };
  }

  armFinish() {
    if (this.ingest.held || this.ingest.timer) return;
    this.ingest.timer = setTimeout(() => this.finishRun(), this.ingestMs);
    this.ingest.timer.unref();
  }

  finishRun() {
    clearTimeout(this.ingest.timer);
    this.ingest.timer = null;
    if (this.ingestOutcome === 'no-stamp') {
      this.ingest.running = false;
      this.ingest.queued = 0;
      return;
    }
    this.todayKey();
    this.history.ingestOne();
    let stamp = this.now().toISOString();
    if (stamp === this.ingest.lastAt) stamp = new Date(Date.parse(stamp) + 1).toISOString();
    this.ingest.lastAt = stamp;
    this.ingest.running = false;
    if (this.ingest.queued > 0) {
      this.ingest.queued -= 1;
      this.startRun(true);
    }
  }

  holdIngest(on) {
    this.ingest.held = on;
    if (on && this.ingest.timer) {
      clearTimeout(this.ingest.timer);
      this.ingest.timer = null;
    }
    if (!on && this.ingest.running && this.ingest.auto) this.armFinish();
  }

  stopTimers() {
    clearTimeout(this.ingest.timer);
    this.ingest.timer = null;
  }

  // --- reads

  status() {
    const today = this.todayKey();
    this.runScheduledDelivery(today);
    const answer = { version: DAEMON_VERSION, ingesting: this.ingest.running || this.ingest.held };
    if (this.ingest.lastAt) answer.lastIngestAt = this.ingest.lastAt;
    answer.schedule = { ...this.settings.schedule };
    answer.schedule_last_sent = this.scheduleLastSent;
    answer.day = today;
    return answer;
  }

  // The anchor date of a period: the given day key, or today.
  periodDate(dateKey) {
    this.todayKey();
    return dateKey ? dateOfKey(dateKey) : this.now();
  }

  facts(kind, dateKey) {
    const facts = this.history.facts(kind, this.periodDate(dateKey), this.now());
    return this.omitCounts ? withoutCounts(facts) : facts;
  }

  writer() {
    return this.aiState ? { state: this.aiState } : this.settings.resumeWriter();
  }

  resumeKey(kind, dateKey) {
    return `${kind}|${keyOf(periodOf(kind, this.periodDate(dateKey)).from)}`;
  }

  view(kind, dateKey) {
    const facts = this.facts(kind, dateKey);
    const writer = this.writer();
    if (writer.state === 'off') return { facts, ai: 'off', summary_pending: false };
    if (writer.state === 'unavailable') return { facts, summary: { ai: 'unavailable' }, ai: 'on', summary_pending: false };
    const cached = this.resumes.get(this.resumeKey(kind, dateKey));
    const answer = { facts };
    if (cached && cached.factsJson === factsText(facts)) answer.summary = cached.resume;
    answer.ai = 'on';
    answer.summary_pending = !answer.summary && facts.projects.length > 0;
    return answer;
  }

  summary(kind, dateKey, regenerate) {
    const writer = this.writer();
    if (writer.state !== 'on') return { ai: writer.state };
    const facts = this.facts(kind, dateKey);
    const key = this.resumeKey(kind, dateKey);
    const cached = this.resumes.get(key);
    if (cached && !regenerate && cached.factsJson === factsText(facts)) return cached.resume;
    const take = this.resumeTakes.get(key) || 0;
    this.resumeTakes.set(key, take + 1);
    const resume = writeResume(facts, { model: writer.model, take, now: this.now() });
    this.resumes.set(key, { factsJson: factsText(facts), resume });
    return resume;
  }

  shareCardFacts() {
    if (!this.shareCard) return null;
    const facts = this.facts('day');
    return facts.totals.sessions === 0 && facts.totals.commits === 0 ? null : facts;
  }

  myRepos() {
    this.todayKey();
    const repos = new Map();
    for (const [name, type] of this.history.todayRepos()) repos.set(name.toLowerCase(), type);
    return repos;
  }

  // --- deliveries and publishing leave the machine: each is written to the ledger

  deliverToday() {
    const channels = this.settings.channels();
    const sent = [];
    const errors = [];
    for (const name of channels) {
      const telegram = this.settings.webhooks.telegram;
      if (name === 'telegram' && !TELEGRAM_CHAT_RE.test(telegram.chat_id)) {
        errors.push('telegram: chat not found — check the chat id');
        continue;
      }
      sent.push(name);
    }
    if (sent.length > 0) {
      const facts = this.facts('day');
      this.ledger.unshift({ occurred_at: this.now().toISOString(), destination: `${sent.join(' + ')} webhook`, highlights: facts.projects.length, redactions: 0 });
    }
    return { sent, errors };
  }

  runScheduledDelivery(today) {
    const { time, deliver } = this.settings.schedule;
    if (deliver === 'off' || this.scheduleLastSent === today) return;
    const [hh, mm] = time.split(':').map(Number);
    const now = this.now();
    if (now.getHours() * 60 + now.getMinutes() < hh * 60 + mm) return;
    this.scheduleLastSent = today;
    if (deliver !== 'notification' && this.settings.channels().includes(deliver)) {
      this.ledger.unshift({ occurred_at: now.toISOString(), destination: `${deliver} webhook`, highlights: this.facts('day').projects.length, redactions: 0 });
    }
  }

  publish() {
    const today = this.todayKey();
    const result = this.circles.publish(today, this.facts('day'), this.now());
    for (const event of result.egress || []) this.ledger.unshift(event);
    return result;
  }
}

// Totals without lines, projects without their session and commit counts and minutes.
function withoutCounts(facts) {
  const { additions: _a, deletions: _d, ...totals } = facts.totals;
  const projects = facts.projects.map(({ sessions_n: _s, commits_n: _c, active_minutes: _m, additions: _pa, ...rest }) => rest);
  return { ...facts, totals, projects };
}

function factsText(facts) {
  const { generated_at: _ignored, ...rest } = facts;
  return JSON.stringify(rest);
}

module.exports = { DaemonModel };
