'use strict';
// The team's merged report: what teammates explicitly published for a day, week or month.

const { seededRandom } = require('./seeded');
const { TEAM_WORK } = require('./people');

const ITEMS_PER_RANGE = { day: 4, week: 9, month: 16 };
// In every period: two members on one repository (a heads-up), an item without a repository, one without a detail.
const ALWAYS = [
  ['shipped', 'maya', 'atlas', 'Fix "<Modal>" focus trap & Esc handling'],
  ['shipped', 'alex', 'atlas', 'Render queue back-pressure'],
  ['progressed', 'jonas', '', 'On-call handbook'],
  ['started', 'alex', 'billing-v2', 'Mid-cycle proration'],
];

class Team {
  constructor() {
    this.members = ['alex', 'maya', 'priya', 'jonas'];
    // 'seeded' (the default), 'nothing' (every list empty) or 'headsUpOnly' (callouts, no sections).
    this.published = 'seeded';
  }

  report(range, periodKey) {
    if (this.published === 'nothing') return { members: this.members.slice(), headsUp: [], sections: { shipped: [], started: [], progressed: [] } };
    const rng = seededRandom(`team:${range}:${periodKey}`);
    const sections = { shipped: [], started: [], progressed: [] };
    const pool = this.members.flatMap((handle) => (TEAM_WORK[handle] || []).map((w) => ({ handle, ...w })));
    const seen = new Set();
    for (const [section, handle, repo, title] of ALWAYS) {
      const w = pool.find((x) => x.handle === handle && x.title === title);
      const item = { handle, title };
      if (repo) item.repo = repo;
      if (w.detail) item.detail = w.detail;
      sections[section].push(item);
      seen.add(`${handle}|${title}`);
    }
    for (let tries = 0; tries < 4 * ITEMS_PER_RANGE[range] && seen.size < Math.min(pool.length, ITEMS_PER_RANGE[range]); tries++) {
      const w = pool[rng.int(0, pool.length - 1)];
      const id = `${w.handle}|${w.title}`;
      if (seen.has(id)) continue;
      seen.add(id);
      const item = { handle: w.handle, title: w.title };
      if (w.repo) item.repo = w.repo;
      if (w.detail) item.detail = w.detail;
      sections[rng.pick(['shipped', 'shipped', 'started', 'progressed'])].push(item);
    }
    const byRepo = new Map();
    for (const list of Object.values(sections)) {
      for (const item of list) {
        if (!item.repo) continue;
        if (!byRepo.has(item.repo)) byRepo.set(item.repo, new Set());
        byRepo.get(item.repo).add(item.handle);
      }
    }
    const headsUp = [...byRepo].filter(([, who]) => who.size > 1).map(([repo, who]) => ({ repo, members: [...who] }));
    if (this.published === 'headsUpOnly') return { members: this.members.slice(), headsUp, sections: { shipped: [], started: [], progressed: [] } };
    return { members: this.members.slice(), headsUp, sections };
  }
}

module.exports = { Team };
