'use strict';
// The sample developer's repositories and what their sessions and commits are about.
// Some names and texts carry markup characters on purpose: a page that forgets to escape shows it.

const PROJECTS = [
  {
    name: 'atlas',
    repo: '/Users/alex/code/atlas',
    weight: 5,
    titles: [
      'Tile cache misses on zoom 14',
      'Vector tile encoder: drop empty layers',
      'Migrate atlas to the new render queue',
      'Flaky screenshot tests in CI',
      'Review PR #412: <Legend> & "scale bar" overlap',
      'Render queue back-pressure',
    ],
    prompts: [
      'why does the tile cache miss on every zoom 14 request?',
      'write a test that renders a <Legend> next to the "scale bar" & asserts they don\'t overlap',
      'the render queue stalls when all workers are busy — add back-pressure instead of dropping jobs',
      'make the screenshot test retry the upload once, not the whole render',
      'explain what drop_empty_layers does to the MVT output size',
    ],
    commits: [
      'Fix tile cache key for retina tiles',
      'Drop empty layers before encoding',
      'Render queue: back-pressure when workers are busy',
      'Escape <script> & quotes in "export" titles',
      'Bump map renderer to 4.7',
      'Add zoom-14 regression fixture',
      'Retry flaky screenshot upload once',
      'Remove dead WMS code path',
      'Document the tile TTL knobs',
      "Don't log full tile URLs at info level",
    ],
  },
  {
    name: 'billing <b>v2</b> & "legacy"',
    repo: '/Users/alex/code/billing-v2',
    weight: 3,
    titles: [
      'Proration for mid-cycle plan changes',
      'Invoice PDF: currency rounding',
      'Port legacy webhooks to the v2 queue',
      'Renewal test clocks',
      '',
    ],
    prompts: [
      'prorate seats when a customer upgrades mid-cycle; keep the legacy plan\'s rounding',
      'invoice totals are off by a cent in JPY — round per line or per document?',
      'port the legacy "invoice.paid" webhook handler to the v2 queue & keep idempotency',
    ],
    commits: [
      'Prorate seats on mid-cycle upgrades',
      'Round invoice totals per line, not per document',
      "Don't double-encode &amp; in CSV exports",
      "Port legacy 'invoice.paid' webhook",
      'Add renewal test clock fixtures',
      'Fix off-by-one in trial end date',
    ],
  },
  {
    name: 'quor-site',
    repo: '/Users/alex/code/quor-site',
    weight: 2,
    titles: ['Landing page: install section', 'Dark mode contrast pass', ''],
    prompts: [
      'add a copy button to the install snippet on the landing page',
      'check the muted text colours against WCAG AA on the dark theme',
    ],
    commits: [
      'Install section with copy-to-clipboard',
      'Raise muted text contrast to 4.6:1',
      'Fix OG image path',
      'Preload the hero font',
    ],
  },
  {
    name: "alex's-dotfiles",
    repo: '/Users/alex/.dotfiles',
    weight: 1,
    titles: ['zsh startup is slow again', 'Editor LSP keymaps'],
    prompts: [
      'profile my zsh startup, it takes 900ms',
      'map gd and gr to LSP definition & references in my editor config',
    ],
    commits: ['Lazy-load nvm to cut zsh startup to 80ms', 'Map gd/gr to LSP definitions & references'],
  },
];

const TOOLS = [
  { tool: 'claude-code', models: ['sonnet-4.5', 'opus-4.1', 'haiku-4.5'] },
  { tool: 'codex', models: ['gpt-5-codex'] },
];

module.exports = { PROJECTS, TOOLS };
