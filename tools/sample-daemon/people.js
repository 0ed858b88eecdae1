'use strict';
// The other people: friends who publish into the user's circles, and the team's merged report.

// Handles and titles with markup characters are deliberate: they arrive from other machines.
const FRIENDS = [
  {
    handle: 'maya',
    rate: 0.8,
    publishes: 38,
    work: [
      { repo: 'atlas', title: 'Offline tile packs', detail: 'download a region & keep it for 30 days' },
      { repo: 'atlas', title: 'Dark basemap', detail: '' },
      { repo: 'tessera', title: 'Vector labels for the <Legend> overlay', detail: 'collision boxes now respect "halo" width' },
      { repo: 'maya.dev', title: 'Rewrote the blog build in 60 lines', detail: '' },
    ],
  },
  {
    handle: 'jonas',
    rate: 0.6,
    publishes: 21,
    work: [
      { repo: 'quor-site', title: 'Pricing table', detail: 'monthly & yearly toggle' },
      { repo: 'ledger-cli', title: 'CSV import for bank statements', detail: '' },
      { repo: 'ledger-cli', title: 'Fix "rounding" of negative amounts', detail: 'cents were truncated toward zero' },
      { repo: '', title: 'Reading the B-tree chapter again', detail: '' },
    ],
  },
  {
    handle: "d'arcy",
    rate: 0.5,
    publishes: 9,
    work: [
      { repo: 'kiln', title: 'Incremental builds & "watch" mode', detail: 'rebuilds only what changed' },
      { repo: 'kiln-docs', title: 'Getting-started guide', detail: '' },
    ],
  },
  {
    handle: '<b>noor</b>',
    rate: 0,
    publishes: 1,
    firstToday: true,
    work: [{ repo: 'sketchpad', title: 'A pixel editor in 200 lines', detail: 'undo stack & <canvas> export' }],
  },
];

const TEAM_WORK = {
  alex: [
    { repo: 'atlas', title: 'Render queue back-pressure', detail: 'no more dropped jobs under load' },
    { repo: 'billing-v2', title: 'Mid-cycle proration', detail: '' },
  ],
  maya: [
    { repo: 'atlas', title: 'Offline tile packs', detail: '' },
    { repo: 'atlas', title: 'Fix "<Modal>" focus trap & Esc handling', detail: 'closes #88 — <b>finally</b>' },
  ],
  priya: [
    { repo: 'billing-v2', title: 'Dunning emails', detail: 'three reminders, then pause' },
    { repo: 'infra', title: 'Postgres 16 upgrade plan', detail: '' },
  ],
  jonas: [
    { repo: 'quor-site', title: 'Pricing table', detail: '' },
    { repo: '', title: 'On-call handbook', detail: 'what to do when the queue backs up' },
  ],
};

const HIGHLIGHT_TYPES = ['shipped', 'started', 'progressed'];

module.exports = { FRIENDS, TEAM_WORK, HIGHLIGHT_TYPES };
