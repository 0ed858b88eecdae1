'use strict';
// The sample developer's recorded history: sessions and commits per day, and the facts of a period.

const { stepKey, periodOf, keysBetween, atLocalMinute } = require('./calendar');
const { seededRandom } = require('./seeded');
const { PROJECTS, TOOLS } = require('./projects');

const HISTORY_DAYS = 75; // recording began this many days before the daemon started
const MAX_SESSIONS_PER_DAY = 16;
const LISTED_COMMITS = 20; // more than a card shows, fewer than a busy month holds
const LISTED_SESSIONS = 15;
const SEARCH_LIMIT = 30;

function weightedProject(rng) {
  const total = PROJECTS.reduce((sum, p) => sum + p.weight, 0);
  let at = rng.next() * total;
  for (const p of PROJECTS) {
    at -= p.weight;
    if (at < 0) return p;
  }
  return PROJECTS[0];
}

function takeSubject(project, nextSubject, rng) {
  const at = nextSubject.has(project.name) ? nextSubject.get(project.name) : rng.int(0, project.commits.length - 1);
  nextSubject.set(project.name, at + 1);
  return project.commits[at % project.commits.length];
}

// Every day's sessions come from one seeded stream; a day shows the first `count` of them.
function generateDay(key) {
  const rng = seededRandom(`day:${key}`);
  const weekday = atLocalMinute(key, 720).getDay();
  let planned;
  if (weekday === 0) planned = rng.pick([0, 0, 1]);
  else if (weekday === 6) planned = rng.pick([0, 1, 2]);
  else planned = rng.int(3, 6);
  const sessions = [];
  const nextSubject = new Map(); // per project: walk its subjects from a seeded offset, so a day rarely repeats one
  let minute = 9 * 60 + rng.int(0, 40);
  for (let i = 0; i < MAX_SESSIONS_PER_DAY; i++) {
    const project = weightedProject(rng);
    const tool = rng.chance(0.7) ? TOOLS[0] : TOOLS[1];
    const models = [rng.pick(tool.models)];
    if (tool.models.length > 1 && rng.chance(0.25)) {
      const second = rng.pick(tool.models);
      if (!models.includes(second)) models.push(second);
    }
    const activeMinutes = rng.int(12, 110);
    const at = atLocalMinute(key, Math.min(minute, 23 * 60 + 50));
    const commits = [];
    const commitCount = rng.chance(0.3) ? 0 : rng.int(1, 3);
    for (let c = 0; c < commitCount; c++) {
      commits.push({
        sha: rng.hex(40),
        subject: takeSubject(project, nextSubject, rng),
        additions: rng.int(3, 180),
        deletions: rng.int(0, 70),
        at: new Date(at.getTime() + (c + 1) * Math.floor((activeMinutes * 60000) / (commitCount + 1))),
      });
    }
    sessions.push({
      id: rng.hex(8),
      tool: tool.tool,
      project,
      title: rng.pick(project.titles),
      prompt: rng.pick(project.prompts),
      active_minutes: activeMinutes,
      models,
      at,
      commits,
    });
    minute += activeMinutes + rng.int(5, 45);
  }
  return { planned, sessions };
}

function emptyTotals() {
  return { sessions: 0, active_minutes: 0, commits: 0, additions: 0, deletions: 0 };
}

function projectFacts(entry) {
  const sessions = entry.sessions.slice().reverse();
  const commits = entry.commits.slice().reverse();
  const out = {
    name: entry.name,
    active_minutes: entry.active_minutes,
    sessions_n: sessions.length,
    commits_n: commits.length,
    additions: entry.additions,
    deletions: entry.deletions,
    commits: commits.slice(0, LISTED_COMMITS).map((c) => ({ sha: c.sha.slice(0, 7), subject: c.subject })),
    sessions: sessions.slice(0, LISTED_SESSIONS).map((s) => ({
      title: s.title,
      active_minutes: s.active_minutes,
      models: s.models.slice(),
    })),
  };
  if (commits.length > LISTED_COMMITS) out.commits_more = commits.length - LISTED_COMMITS;
  if (sessions.length > LISTED_SESSIONS) out.sessions_more = sessions.length - LISTED_SESSIONS;
  return out;
}

class History {
  constructor(startKey) {
    this.firstKey = stepKey(startKey, -HISTORY_DAYS);
    this.days = new Map();
    this.finalCounts = new Map(); // what a former "today" showed when the day ended
    this.today = { key: startKey, shown: 0 };
    const planned = Math.max(this.day(startKey).planned, 5);
    this.today.shown = Math.ceil(planned * 0.6);
  }

  day(key) {
    if (!this.days.has(key)) this.days.set(key, generateDay(key));
    return this.days.get(key);
  }

  // Called with the daemon's current day before every read: a new day starts small.
  rollTo(key) {
    if (key === this.today.key) return;
    const old = this.today;
    this.finalCounts.set(old.key, Math.max(this.day(old.key).planned, old.shown));
    this.today = { key, shown: key > old.key ? 1 : this.count(key) };
  }

  count(key) {
    if (key < this.firstKey || key > this.today.key) return 0;
    if (key === this.today.key) return this.today.shown;
    if (this.finalCounts.has(key)) return this.finalCounts.get(key);
    return this.day(key).planned;
  }

  sessionsOn(key) {
    return this.day(key).sessions.slice(0, this.count(key));
  }

  // One finished ingest brings in the next session of today, while the day has any left.
  ingestOne() {
    this.today.shown = Math.min(MAX_SESSIONS_PER_DAY, this.today.shown + 1);
  }

  facts(kind, date, now) {
    const { from, to } = periodOf(kind, date);
    const totals = emptyTotals();
    const perDay = {};
    const byProject = new Map();
    for (const key of keysBetween(from, to)) {
      const sessions = this.sessionsOn(key);
      if (sessions.length === 0) continue;
      const day = { sessions: 0, commits: 0, active_minutes: 0 };
      for (const s of sessions) {
        let entry = byProject.get(s.project.name);
        if (!entry) {
          entry = { name: s.project.name, active_minutes: 0, additions: 0, deletions: 0, sessions: [], commits: [] };
          byProject.set(s.project.name, entry);
        }
        entry.active_minutes += s.active_minutes;
        entry.sessions.push(s);
        day.sessions += 1;
        day.active_minutes += s.active_minutes;
        for (const c of s.commits) {
          entry.commits.push(c);
          entry.additions += c.additions;
          entry.deletions += c.deletions;
          day.commits += 1;
          totals.additions += c.additions;
          totals.deletions += c.deletions;
        }
      }
      totals.sessions += day.sessions;
      totals.commits += day.commits;
      totals.active_minutes += day.active_minutes;
      perDay[key] = day;
    }
    const projects = [...byProject.values()]
      .sort((a, b) => b.active_minutes - a.active_minutes || a.name.localeCompare(b.name))
      .map(projectFacts);
    const facts = { totals, range: { from: from.toISOString(), to: to.toISOString(), kind } };
    if (kind !== 'day') facts.per_day = perDay;
    facts.projects = projects;
    facts.generated_at = now.toISOString();
    return facts;
  }

  // Newest first, every term of the query somewhere in the text, case ignored.
  search(query, now) {
    const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
    const matches = (text) => terms.every((t) => text.toLowerCase().includes(t));
    const stamp = (date) => new Date(Math.min(date.getTime(), now.getTime())).toISOString();
    const rows = [];
    for (let key = this.today.key; key >= this.firstKey && rows.length < SEARCH_LIMIT; key = stepKey(key, -1)) {
      const sessions = this.sessionsOn(key).slice().reverse();
      for (const s of sessions) {
        for (const c of s.commits.slice().reverse()) {
          if (matches(c.subject)) rows.push({ kind: 'commit', content: c.subject, ref: `${s.project.repo}@${c.sha}`, ts: stamp(c.at) });
        }
        if (s.title && matches(s.title)) rows.push({ kind: 'title', content: s.title, ref: `${s.tool}:${s.id}`, ts: stamp(s.at) });
        if (matches(s.prompt)) rows.push({ kind: 'prompt', content: s.prompt, ref: `${s.tool}:${s.id}`, ts: stamp(s.at) });
      }
    }
    return rows.slice(0, SEARCH_LIMIT);
  }

  // The repositories worked in today, and whether anything was committed there.
  todayRepos() {
    const repos = new Map();
    for (const s of this.sessionsOn(this.today.key)) {
      const shipped = repos.get(s.project.name) === 'shipped' || s.commits.length > 0;
      repos.set(s.project.name, shipped ? 'shipped' : 'progressed');
    }
    return repos;
  }
}

module.exports = { History };
