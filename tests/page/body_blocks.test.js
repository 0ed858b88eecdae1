'use strict';
// The report body blocks: tiles, the rhythm chart, project cards with their caps and the
// in-place expansion, and facts with counts missing.

const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./report_fixtures');

const suite = h.dashboardSuite({ token: 'tok+/=é' });
const quiet = { storage: { quor_shortcuts_seen: '1' } };
afterEach(() => {
  suite.daemon.clearOverrides();
  suite.daemon.state.omitCounts = false;
});

const titled = (n, fields = {}) => Array.from({ length: n }, (_, i) => ({ title: `title ${i + 1}`, active_minutes: 10, models: [], ...fields }));

// What a card shows: its visible rows and its "more" row, as the user reads them.
function readCard(page, name) {
  return page.evaluate((n) => {
    const card = Array.from(document.querySelectorAll('.card')).find((c) => c.dataset.project === n);
    const visible = (sel) => Array.from(card.querySelectorAll(sel)).filter((el) => el.offsetParent !== null);
    const more = (sel) => { const m = card.querySelector(sel); return m ? m.textContent : null; };
    return {
      commits: visible('.commits li:not(.more)').length,
      commitsMore: more('.commits .more'),
      titles: visible('.wip-item:not(.more)').map((r) => [r.querySelector('.wip-title').textContent, r.querySelector('.mins').textContent]),
      titlesMore: more('.wip .more'),
      meta: card.querySelector('.meta').textContent,
      diffstat: more('.diffstat'),
      chips: Array.from(card.querySelectorAll('.chip.model'), (c) => c.textContent),
    };
  }, name);
}

const expand = (page, name, what) => page.evaluate(([n, w]) => {
  const card = Array.from(document.querySelectorAll('.card')).find((c) => c.dataset.project === n);
  card.querySelector(`[data-expand="${w}"]`).click();
}, [name, what]);

test('cards: the caps, the "more" rows, and the expansion in place without a request', async () => {
  const projects = [
    f.project('eleven', { commits_n: 11, commits: f.commits(11, 'a'), commits_more: 0 }),
    f.project('eleven+5', { commits_n: 16, commits: f.commits(11, 'b'), commits_more: 5 }),
    f.project('three-of-ten', { commits_n: 10, commits: f.commits(3, 'c') }),
    f.project('three-of-four', { commits_n: 4, commits: f.commits(3, 'd') }),
    f.project('six-titles', { sessions_n: 8, sessions: titled(6), sessions_more: 2 }),
    f.project('five-titles', { sessions_n: 5, sessions: titled(5) }),
    f.project('untitled-more', { sessions_n: 3, sessions: [{ title: '', active_minutes: 5, models: [] }], sessions_more: 2, commits_n: 1, commits: f.commits(1, 'e'), additions: 12345, deletions: 3 }),
    f.project('shared', {
      sessions_n: 3,
      sessions: [
        { title: 'same', active_minutes: 45, models: ['m1', 'm2'] },
        { title: '', active_minutes: 30, models: ['m1'] },
        { title: 'same', active_minutes: 80, models: ['m2', 'm3'] },
      ],
      commits_n: 1,
      commits: f.commits(1, 'g'),
      active_minutes: 45,
    }),
  ];
  f.serveView(suite.daemon, 'day', f.dayFacts({ projects }));
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);

  assert.deepEqual(await readCard(page, 'eleven'), { commits: 8, commitsMore: '…and 3 more commits', titles: [['eleven work', '2h05']], titlesMore: null,
    meta: '2h05 · 1 session · 11 commits', diffstat: '+0 −0', chips: ['model-a'] });
  assert.equal((await readCard(page, 'eleven+5')).commitsMore, '…and 8 more commits');
  assert.equal((await readCard(page, 'three-of-ten')).commitsMore, '…and 7 more commits not listed');
  assert.equal((await readCard(page, 'three-of-four')).commitsMore, '…and 1 more commit not listed');
  const six = await readCard(page, 'six-titles');
  assert.equal(six.titles.length, 4);
  assert.equal(six.titlesMore, '…and 2 more titles (+2 sessions not listed)');
  assert.equal((await readCard(page, 'five-titles')).titlesMore, '…and 1 more title');
  const untitled = await readCard(page, 'untitled-more');
  assert.deepEqual([untitled.titles, untitled.titlesMore, untitled.meta, untitled.diffstat, untitled.chips],
    [[], null, '2h05 · 3 sessions · 1 commit', '+12.3k −3', []], 'no title block without titles, whatever sessions_more says');
  const shared = await readCard(page, 'shared');
  assert.deepEqual([shared.titles, shared.chips, shared.meta], [[['same', '2h05']], ['m1', 'm2', 'm3'], '45m · 3 sessions · 1 commit']);
  assert.equal((await readCard(page, 'five-titles')).meta, '2h05 · 5 sessions', 'no commits part and no diffstat without commits');
  assert.equal((await readCard(page, 'five-titles')).diffstat, null);

  const requests = suite.daemon.requests.length;
  await expand(page, 'eleven', 'commits');
  assert.deepEqual([(await readCard(page, 'eleven')).commits, (await readCard(page, 'eleven')).commitsMore], [11, null]);
  await expand(page, 'eleven+5', 'commits');
  assert.deepEqual([(await readCard(page, 'eleven+5')).commits, (await readCard(page, 'eleven+5')).commitsMore], [11, '…and 5 more commits not listed']);
  await expand(page, 'six-titles', 'wip');
  assert.deepEqual([(await readCard(page, 'six-titles')).titles.length, (await readCard(page, 'six-titles')).titlesMore], [6, '…and 2 more sessions not listed']);
  await expand(page, 'five-titles', 'wip');
  assert.deepEqual([(await readCard(page, 'five-titles')).titles.length, (await readCard(page, 'five-titles')).titlesMore], [5, null]);
  assert.equal((await readCard(page, 'eleven+5')).titles.length, 1, 'one card\'s click touches only that card');
  // Whatever the clicks sent has reached the daemon by now.
  await page.evaluate(() => 0);
  await d.idle();
  assert.equal(suite.daemon.requests.slice(requests).filter((r) => r.pathname !== '/status').length, 0, 'no request');

  // The same listener serves cards painted later; a button outside a card does nothing.
  suite.daemon.clearOverrides();
  f.serveView(suite.daemon, 'day', f.dayFacts({ projects: [projects[0]] }));
  await page.keyboard.press('1');
  await f.untilPainted(page);
  await page.evaluate(() => $('#main').insertAdjacentHTML('beforeend', '<button id="loose" data-expand="commits" data-beyond="0">x</button>'));
  await page.click('#loose');
  assert.equal(await page.evaluate(() => $('#loose') !== null), true);
  await expand(page, 'eleven', 'commits');
  assert.equal((await readCard(page, 'eleven')).commits, 11);
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});

test('tiles and the rhythm chart: values, units, heights, labels and tooltips', async () => {
  const d = await suite.ready({ ...quiet, locale: 'en-US' });
  const { page } = d;
  await f.untilPainted(page);
  const got = await page.evaluate(() => {
    const box = document.createElement('div');
    box.innerHTML = heroHtml({ sessions: 12, active_minutes: 125, commits: 123456, additions: 98765, deletions: 4 });
    const hero = Array.from(box.querySelectorAll('.stat'), (s) => [s.querySelector('.v').className, s.querySelector('.v').innerHTML, s.querySelector('.l').textContent]);
    const chart = (facts) => {
      const c = document.createElement('div');
      c.innerHTML = rhythmHtml(facts);
      return {
        title: c.querySelector('.rhythm-title') && c.querySelector('.rhythm-title').textContent,
        bars: Array.from(c.querySelectorAll('.rhythm-bar'), (b) => [b.style.height, b.classList.contains('zero')]),
        labels: Array.from(c.querySelectorAll('.rhythm-labels > *'), (l) => l.textContent),
        tips: Array.from(c.querySelectorAll('.rhythm-col'), (col) => col.title),
      };
    };
    const week = chart({ range: { from: new Date(2026, 2, 2).toISOString(), to: new Date(2026, 2, 9).toISOString(), kind: 'week' },
      per_day: { '2026-03-02': { active_minutes: 300, sessions: 3, commits: 1 }, '2026-03-03': { active_minutes: 1, sessions: 1, commits: 0 }, '2026-03-05': { active_minutes: 150 } } });
    const month = chart({ range: { from: new Date(2026, 0, 1).toISOString(), to: new Date(2026, 1, 1).toISOString(), kind: 'month' }, per_day: {} });
    return { hero, week, month, none: rhythmHtml({ range: {} }) };
  });
  assert.deepEqual(got.hero, [
    ['v', '12', 'sessions'],
    ['v', '2<span class="unit">h</span>05', 'active time'],
    ['v', '123k', 'commits'],
    ['v lines', '<span class="add">+98.8k</span><span class="sep">/</span><span class="del">−4</span>', 'lines'],
  ]);
  assert.equal(got.week.title, 'Rhythm — active minutes per day');
  assert.deepEqual(got.week.bars, [['56px', false], ['6px', false], ['3px', true], ['28px', false], ['3px', true], ['3px', true], ['3px', true]]);
  assert.deepEqual(got.week.labels, ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']);
  assert.deepEqual(got.week.tips.slice(0, 3), ['2026-03-02 — 5h00 active · 3 sessions · 1 commits', '2026-03-03 — 1m active · 1 sessions · 0 commits', '2026-03-04 — 0m active · 0 sessions · 0 commits']);
  assert.equal(got.month.bars.length, 31);
  assert.ok(got.month.bars.every(([hgt, zero]) => hgt === '3px' && zero), 'all days at 0: every bar a 3 px stub');
  assert.deepEqual(got.month.labels.map((l, i) => (l ? i + 1 : 0)).filter(Boolean), [1, 5, 10, 15, 20, 25, 30]);
  assert.equal(got.none, '', 'no chart without per_day');
  await d.close();
});

test('a missing count never reads "undefined" or "NaN"', async () => {
  const sparse = f.dayFacts({
    totals: { sessions: 2 },
    projects: [{ name: 'bare' }, { name: 'half', commits: [{ sha: 'abc' }], sessions: [{ title: 't' }, { models: ['m'] }, null], sessions_more: 'x' }],
  });
  f.serveView(suite.daemon, 'day', sparse);
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  const texts = [await page.evaluate(() => $('#main').innerText + ' ' + Array.from(document.querySelectorAll('[title]'), (e) => e.title).join(' '))];
  assert.equal(f.trayCalls(d).at(-1).summary, '0 commits · 0m · 2 sessions');
  suite.daemon.clearOverrides();
  suite.daemon.state.omitCounts = true;
  for (const key of ['2', '3']) {
    await page.keyboard.press(key);
    await f.untilPainted(page, key === '2' ? 'week' : 'month');
    texts.push(await page.evaluate(() => $('#main').innerText));
  }
  for (const text of texts) assert.doesNotMatch(text, /undefined|NaN|null/);
  assert.match(texts[0], /0m · 0 sessions/);
  assert.deepEqual(d.pageErrors, []);
  await d.close();
});
