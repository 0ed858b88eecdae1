'use strict';
// Search answers shaped by hand, for rows the sample history never produces:
//   d.state.searchRows = edgeSearchRows(new Date())   every kind, an unknown one, odd refs, missing times
//   d.state.searchRows = fillerSearchRows(30, new Date())   exactly that many rows
// While state.searchRows is set, every query gets those rows (state.searchDegraded still wins).

const HASH = 'a3f9c2e17b5d4086f1e2d3c4b5a69788e0f1d2c3';

function daysAgo(now, days, hours = 10) {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days, hours, 15);
  return d.toISOString();
}

function edgeSearchRows(now) {
  const lastYear = new Date(now.getFullYear() - 1, 10, 3, 9, 0).toISOString();
  return [
    { kind: 'commit', content: 'Cache tiles by zoom level', ref: `/home/alex/src/atlas@${HASH}`, ts: daysAgo(now, 0) },
    { kind: 'prompt', content: 'why is the <canvas> blank after a resize & how do I "fix" it?', ref: 'claude:9f2c1d7e', ts: daysAgo(now, 1) },
    { kind: 'commit', content: 'Fix rounding of negative amounts', ref: '/home/alex/src/ledger-cli/', ts: daysAgo(now, 2) },
    { kind: 'title', content: 'Tile cache eviction', ref: ':s-41' },
    { kind: 'note', content: 'pinned: deploy checklist', ref: 'notes:n1', ts: daysAgo(now, 3) },
    { kind: 'commit', content: 'Initial import', ref: '', ts: lastYear },
    { kind: 'commit', content: 'Bump version', ref: '@deadbeefcafe', ts: '' },
    { kind: 'prompt', content: 'a prompt the daemon kept without its session' },
    { kind: 'bookmark', content: 'zoom levels explained', ref: 'browser:b7', ts: daysAgo(now, 4) },
  ];
}

function fillerSearchRows(n, now) {
  const rows = [];
  for (let i = 0; i < n; i++) {
    rows.push(i % 2 === 0
      ? { kind: 'prompt', content: `tile cache question ${i + 1}`, ref: `codex:s${i}`, ts: daysAgo(now, i) }
      : { kind: 'commit', content: `Tile cache change ${i + 1}`, ref: `/home/alex/src/atlas@${HASH}`, ts: daysAgo(now, i) });
  }
  return rows;
}

module.exports = { edgeSearchRows, fillerSearchRows };
