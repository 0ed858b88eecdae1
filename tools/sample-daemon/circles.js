'use strict';
// Circles, their invites, the friends feed and publishing the user's day.

const crypto = require('node:crypto');
const { stepKey, atLocalMinute } = require('./calendar');
const { seededRandom } = require('./seeded');
const { FRIENDS, HIGHLIGHT_TYPES } = require('./people');
const { qrSvg, HOSTILE_QR_SVG } = require('./images');

const NAME_RE = /^[a-z0-9-]+$/;
const HANDLE_RE = /^[A-Za-z0-9][A-Za-z0-9._-]{0,31}$/;
const INVITE_PREFIX_RE = /^quor:\/\/join\//i;
const CIRCLES_DIR = '~/.quorvalemint/circles';

function inviteLink(circle) {
  const payload = Buffer.from(JSON.stringify({ c: circle.name, b: circle.backend, k: circle.key })).toString('base64url');
  return `quor://join/${payload}`;
}

function readInvite(text) {
  const code = text.trim().replace(INVITE_PREFIX_RE, '');
  try {
    const data = JSON.parse(Buffer.from(code, 'base64url').toString('utf8'));
    if (data && typeof data.c === 'string' && NAME_RE.test(data.c)) return { name: data.c, backend: data.b === 'git' ? 'git' : 'supabase' };
  } catch {
    // not one of ours: an opaque code from another machine
  }
  if (/^[A-Za-z0-9_-]{8,}$/.test(code)) return { name: `circle-${code.slice(0, 6).toLowerCase()}`, backend: 'supabase' };
  return null;
}

function friendHighlights(friend, key) {
  const rng = seededRandom(`friend:${friend.handle}:${key}`);
  const count = rng.int(1, Math.min(3, friend.work.length));
  const picked = [];
  for (let i = 0; i < count; i++) {
    const w = friend.work[(rng.int(0, friend.work.length - 1) + i) % friend.work.length];
    if (picked.some((h) => h.title === w.title)) continue;
    const h = { type: rng.pick(HIGHLIGHT_TYPES), active_minutes: rng.int(20, 260), title: w.title };
    if (w.detail) h.detail = w.detail;
    if (w.repo) h.repo = w.repo;
    picked.push(h);
  }
  return picked;
}

class Circles {
  constructor() {
    this.handle = 'alex';
    this.defaultBackend = 'supabase';
    this.list = [
      { name: 'friends', backend: 'supabase', publish: true, members: ['maya', 'jonas', '<b>noor</b>'], key: 'k7Qm2x' },
      { name: 'work-pals', backend: 'git', publish: false, members: ["d'arcy", 'jonas'], key: 'p4Lw9z', remote: 'git@github.com:alex/work-pals.git' },
    ];
    this.hostileQr = false; // invites carry QR markup that tries to run, link and restyle
    this.myEntries = new Map(); // day key → highlights the user published that day
    this.myPublishes = 0;
    this.feedCache = new Map();
  }

  find(name) {
    return this.list.find((c) => c.name === name) || null;
  }

  state() {
    return {
      circles: this.list.map(({ name, backend, publish }) => ({ name, backend, publish })),
      handle: this.handle,
      default_backend: this.defaultBackend,
    };
  }

  invite() {
    const circle = this.list[0];
    if (!circle) return { status: 404, body: { error: 'no circle yet — start one or join with an invite' } };
    if (circle.backend === 'git' && !circle.remote) {
      return { status: 409, body: { error: `circle «${circle.name}» has no remote yet`, name: circle.name, dir: `${CIRCLES_DIR}/${circle.name}` } };
    }
    return { status: 200, body: this.inviteBody(circle) };
  }

  inviteBody(circle) {
    const link = inviteLink(circle);
    return { name: circle.name, link, qr_svg: this.hostileQr ? HOSTILE_QR_SVG : qrSvg(link), backend: circle.backend };
  }

  manage(body) {
    const actions = ['leave', 'pause', 'resume'];
    if (typeof body.circle !== 'string' || !actions.includes(body.action)) {
      return { status: 400, body: { error: 'send a circle name and an action: leave, pause or resume' } };
    }
    const circle = this.find(body.circle);
    if (!circle) return { status: 404, body: { error: `no circle named «${body.circle}»` } };
    if (body.action === 'leave') this.list = this.list.filter((c) => c !== circle);
    else circle.publish = body.action === 'resume';
    this.feedCache.clear();
    return { status: 200, body: { ok: true } };
  }

  create(body) {
    const name = typeof body.name === 'string' ? body.name.trim() : '';
    if (!NAME_RE.test(name)) return { status: 400, body: { error: 'circle names are lowercase letters, digits and dashes' } };
    if (this.find(name)) return { status: 400, body: { error: `a circle named «${name}» already exists` } };
    const circle = { name, publish: true, members: [], key: crypto.randomBytes(4).toString('base64url') };
    if (body.supabase !== undefined) {
      const sb = body.supabase;
      if (!sb || typeof sb !== 'object' || !isHttpsUrl(sb.url) || typeof sb.anonKey !== 'string' || !sb.anonKey.trim()) {
        return { status: 400, body: { error: 'supabase needs an https:// url and an anonKey' } };
      }
      circle.backend = 'supabase';
    } else if (body.remote !== undefined) {
      if (typeof body.remote !== 'string' || !/^\S+[:/]\S+$/.test(body.remote.trim())) {
        return { status: 400, body: { error: 'remote must be a git URL such as git@github.com:you/circle.git' } };
      }
      circle.backend = 'git';
      circle.remote = body.remote.trim();
    } else {
      circle.backend = this.defaultBackend ? 'supabase' : 'git';
    }
    this.list.push(circle);
    this.feedCache.clear();
    const needsRemote = circle.backend === 'git' && !circle.remote;
    const answer = { name, backend: circle.backend, needsRemote, dir: `${CIRCLES_DIR}/${name}` };
    if (!needsRemote) answer.invite = this.inviteBody(circle);
    return { status: 200, body: answer };
  }

  join(body) {
    if (typeof body.invite !== 'string' || !body.invite.trim()) return { status: 400, body: { error: 'paste the invite link' } };
    // A revoked invite is refused with a bare 400, as a proxy in front of a daemon answers.
    if (/^expired/.test(body.invite.trim().replace(INVITE_PREFIX_RE, ''))) return { status: 400, text: '' };
    const invite = readInvite(body.invite);
    if (!invite) return { status: 400, body: { error: 'that invite link is not valid' } };
    if (body.handle !== undefined && (typeof body.handle !== 'string' || !HANDLE_RE.test(body.handle.trim()))) {
      return { status: 400, body: { error: 'handles are letters, digits, dots, dashes and underscores (at most 32)' } };
    }
    if (this.find(invite.name)) return { status: 400, body: { error: `you are already in «${invite.name}»` } };
    if (body.handle !== undefined) this.handle = body.handle.trim();
    this.list.push({ name: invite.name, backend: invite.backend, publish: true, members: [], key: crypto.randomBytes(4).toString('base64url') });
    this.feedCache.clear();
    return { status: 200, body: { name: invite.name, handle: this.handle } };
  }

  // todayFacts: the facts of the user's day, turned into redacted highlights.
  publish(todayKey, todayFacts, now) {
    if (this.list.length === 0) return { status: 404, body: { error: 'no circle to publish to — start or join one' } };
    const active = this.list.filter((c) => c.publish !== false);
    if (active.length === 0) return { status: 404, body: { error: 'every circle is paused — resume a circle to publish' } };
    const highlights = todayFacts.projects.slice(0, 4).map((p) => ({
      type: p.commits_n > 0 ? 'shipped' : 'progressed',
      active_minutes: p.active_minutes,
      title: p.commits[0] ? p.commits[0].subject : p.sessions.find((s) => s.title)?.title || 'exploring',
      repo: p.name,
    }));
    const results = [];
    const egress = [];
    for (const circle of active) {
      if (circle.backend === 'git' && !circle.remote) {
        results.push({ circle: circle.name, error: `no remote yet — run quor friends remote ${circle.name} <git-url>` });
        continue;
      }
      results.push({ circle: circle.name, ok: true });
      egress.push({
        occurred_at: now.toISOString(),
        destination: circle.backend === 'git' ? `git ${circle.remote}` : `circle «${circle.name}» (supabase)`,
        highlights: highlights.length,
        redactions: highlights.length > 1 ? 1 : 0,
      });
    }
    if (egress.length > 0) {
      this.myEntries.set(todayKey, highlights);
      this.myPublishes += 1;
      this.feedCache.clear();
    }
    return { status: 200, body: { results }, egress };
  }

  // The feed over the last `days` days. The cached read answers what the last fresh one saw; before
  // any fresh read it answers what the daemon knew before the latest publishes (a late first publish).
  feed({ days, refresh, todayKey, myRepos }) {
    if (this.list.length === 0) return { status: 404, body: { error: 'not in any circle' } };
    const cacheKey = `${todayKey}|${days}`;
    if (!refresh) {
      const seen = this.feedCache.get(cacheKey) || withoutLate(this.freshFeed(days, todayKey, myRepos));
      return { status: 200, body: { ...seen, cached: true } };
    }
    const answer = this.freshFeed(days, todayKey, myRepos);
    this.feedCache.set(cacheKey, answer);
    return { status: 200, body: { ...answer, cached: false } };
  }

  freshFeed(days, todayKey, myRepos) {
    const members = new Set(this.list.flatMap((c) => c.members));
    const friends = FRIENDS.filter((f) => members.has(f.handle));
    const entries = [];
    const overlaps = [];
    const counts = {};
    const overlap = (f, h) => {
      const myType = h.repo && myRepos.get(h.repo.toLowerCase());
      if (myType) overlaps.push({ repo: h.repo, handle: f.handle, myType, theirType: h.type });
    };
    // Maya lives ahead of the date line: in the longer windows her newest entry is dated tomorrow.
    if (days >= 7 && friends.some((f) => f.handle === 'maya')) {
      entries.push({ handle: 'maya', day: stepKey(todayKey, 1), highlights: [{ type: 'progressed', active_minutes: 35, title: 'Tile server warm-up', repo: 'tessera' }] });
    }
    for (let back = 0; back < days; back++) {
      const key = stepKey(todayKey, -back);
      const mine = this.myEntries.get(key);
      if (mine) entries.push({ handle: this.handle, day: key, highlights: mine });
      for (const f of friends) {
        const weekday = atLocalMinute(key, 720).getDay();
        const rng = seededRandom(`publish:${f.handle}:${key}`);
        // D'arcy published yesterday, but every highlight was redacted away.
        if (back === 1 && f.handle === "d'arcy") {
          entries.push({ handle: f.handle, day: key, highlights: [] });
          continue;
        }
        const published = f.firstToday ? back === 0 : (back === 0 && f.handle === 'maya') || rng.chance(weekday % 6 === 0 ? f.rate / 3 : f.rate);
        if (!published) continue;
        const highlights = friendHighlights(f, key);
        // Maya ships in the user's main repository today, so the feed has a shared-repo callout.
        if (back === 0 && f.handle === 'maya') {
          const shared = { type: 'shipped', active_minutes: 135, title: 'Offline tile packs', repo: 'Atlas' };
          highlights.splice(0, highlights.length, shared, ...highlights.filter((h) => h.title !== shared.title));
        }
        entries.push({ handle: f.handle, day: key, highlights });
        if (back === 0) for (const h of highlights) overlap(f, h);
      }
    }
    // In the longer windows Jonas has started in that repository too: the shared group is no longer all shipped.
    if (days >= 7 && friends.some((f) => f.handle === 'jonas')) {
      const started = { type: 'started', active_minutes: 50, title: 'Tile cache eviction', repo: 'atlas' };
      const today = entries.find((e) => e.handle === 'jonas' && e.day === todayKey);
      if (today) today.highlights.push(started);
      else entries.push({ handle: 'jonas', day: todayKey, highlights: [started] });
      overlap({ handle: 'jonas' }, started);
    }
    for (const f of friends) counts[f.handle] = f.publishes;
    if (this.myPublishes > 0) counts[this.handle] = this.myPublishes;
    return { entries, overlaps, counts };
  }
}

// The feed as it stood before today's first publishes: their entries, overlaps and counts left out.
function withoutLate(answer) {
  const late = new Set(FRIENDS.filter((f) => f.firstToday).map((f) => f.handle));
  const counts = Object.fromEntries(Object.entries(answer.counts).filter(([handle]) => !late.has(handle)));
  return {
    entries: answer.entries.filter((e) => !late.has(e.handle)),
    overlaps: answer.overlaps.filter((o) => !late.has(o.handle)),
    counts,
  };
}

function isHttpsUrl(text) {
  try {
    return typeof text === 'string' && new URL(text.trim()).protocol === 'https:';
  } catch {
    return false;
  }
}

module.exports = { Circles };
