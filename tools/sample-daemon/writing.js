'use strict';
// Texts the daemon writes about a period: the markdown report and the résumé.

function fmtMin(minutes) {
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h${String(minutes % 60).padStart(2, '0')}`;
}

function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

function periodHeading(facts) {
  const from = new Date(facts.range.from);
  const long = { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' };
  if (facts.range.kind === 'day') return from.toLocaleDateString('en-GB', long);
  if (facts.range.kind === 'week') return `Week of ${from.toLocaleDateString('en-GB', long)}`;
  return from.toLocaleDateString('en-GB', { month: 'long', year: 'numeric' });
}

function markdownReport(facts) {
  const t = facts.totals;
  const lines = [`# quor — ${periodHeading(facts)}`, ''];
  if (t.sessions === 0 && t.commits === 0) {
    lines.push('Nothing recorded in this period.');
    return `${lines.join('\n')}\n`;
  }
  lines.push(
    `**${plural(t.sessions, 'session')} · ${fmtMin(t.active_minutes)} active · ${plural(t.commits, 'commit')} · +${t.additions} / −${t.deletions}**`,
    '',
  );
  for (const p of facts.projects) {
    lines.push(`## ${p.name}`, '', `${fmtMin(p.active_minutes)} · ${plural(p.sessions_n, 'session')} · ${plural(p.commits_n, 'commit')}`, '');
    for (const c of p.commits) lines.push(`- \`${c.sha}\` ${c.subject}`);
    const unlisted = p.commits_more || 0;
    if (unlisted) lines.push(`- …and ${plural(unlisted, 'more commit')}`);
    const titles = [...new Set(p.sessions.map((s) => s.title).filter(Boolean))];
    for (const title of titles) lines.push(`- ● ${title}`);
    lines.push('');
  }
  return lines.join('\n');
}

function lowerFirst(text) {
  return text.charAt(0).toLowerCase() + text.slice(1);
}

function projectOutcome(p) {
  if (p.commits.length > 0) {
    const more = p.commits_n - 1;
    return `${lowerFirst(p.commits[0].subject)}${more > 0 ? `, plus ${plural(more, 'more commit')}` : ''}.`;
  }
  const titled = p.sessions.find((s) => s.title);
  return titled ? `worked on “${titled.title}”, nothing committed yet.` : 'exploratory sessions, nothing committed yet.';
}

const LEDES = [
  (f, top, when) => `Mostly ${top.name} ${when}: ${plural(f.totals.commits, 'commit')} over ${fmtMin(f.totals.active_minutes)} of focused work.`,
  (f, top, when) => `${when[0].toUpperCase()}${when.slice(1)} went to ${top.name} first — ${plural(f.projects.length, 'project')} touched, ${plural(f.totals.commits, 'commit')} landed.`,
  (f, top, when) => `A steady stretch ${when}: ${fmtMin(f.totals.active_minutes)} active across ${plural(f.totals.sessions, 'session')}, led by ${top.name}.`,
];

const WHEN = { day: 'today', week: 'this week', month: 'this month' };

// The résumé the configured model "writes"; `take` varies the wording on each regeneration.
function writeResume(facts, { model, take, now }) {
  const generated_at = now.toISOString();
  if (facts.projects.length === 0) {
    return { ai: 'on', short: 'Nothing recorded yet.', brief: '', model, generated_at };
  }
  const top = facts.projects[0];
  const short = LEDES[take % LEDES.length](facts, top, WHEN[facts.range.kind] || 'today');
  const notes = facts.projects.slice(0, 4).map((p) => `- **${p.name}**: ${projectOutcome(p)}`);
  const longest = Math.max(...facts.projects.flatMap((p) => p.sessions.map((s) => s.active_minutes)));
  notes.push(`- Longest focus block: *${fmtMin(longest)}* on \`${top.name}\`.`);
  if (take % 2 === 1) notes.push('Reviews and small fixes filled the gaps between the long blocks.');
  return { ai: 'on', short, brief: notes.join('\n'), model, generated_at };
}

module.exports = { markdownReport, writeResume };
