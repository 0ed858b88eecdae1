'use strict';
// The résumé card: markup kept as text, notes on their cards, one request per period,
// regeneration and its token repair, "off" and "unavailable", and the lede on the tray.

const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./report_fixtures');

const suite = h.dashboardSuite({ token: 'tok+/=é' });
const quiet = { storage: { quor_shortcuts_seen: '1' } };
afterEach(() => {
  suite.daemon.clearOverrides();
  suite.daemon.state.aiState = null;
});

const noteOf = (page, name) => page.evaluate((n) => {
  const card = Array.from(document.querySelectorAll('.card')).find((c) => c.dataset.project === n);
  const slot = card.querySelector('.card-note');
  return [slot.textContent, slot.className];
}, name);

test('inlineMd escapes first: markup in short, brief and model shows as text', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  const table = await page.evaluate(() => [
    inlineMd('**bold** and `code` and *em*.'),
    inlineMd('a*b*c stays, (*x*) and *y*: go'),
    inlineMd('<b>tag</b> & "q"'),
    inlineMd('**<img src=x>**'),
    inlineMd('`<script>`'),
    inlineMd('*open only'),
  ]);
  assert.deepEqual(table, [
    '<strong>bold</strong> and <code>code</code> and <em>em</em>.',
    'a*b*c stays, (<em>x</em>) and <em>y</em>: go',
    '&lt;b&gt;tag&lt;/b&gt; &amp; &quot;q&quot;',
    '<strong>&lt;img src=x&gt;</strong>',
    '<code>&lt;script&gt;</code>',
    '*open only',
  ]);

  const facts = f.dayFacts({ projects: [f.project('MyApp'), f.project('other')] });
  const summary = {
    short: '<b>Lede</b> <img src=x>',
    brief: '- **My-App**: shipped <i>it</i>\n- **my app**: and **more**\n- **gone**: <script>x</script>\n- **app:** not a note\nClosing *remark*.',
    model: '<em>m</em>',
    generated_at: new Date(Date.now() - 5 * 60000).toISOString(),
  };
  f.serveView(suite.daemon, 'day', facts, { ai: 'on', summary });
  await page.keyboard.press('1');
  await f.until(page, () => $('.summary-card.in') !== null);
  const shownCard = await page.evaluate(() => ({
    lede: $('.summary-head strong').textContent,
    tip: $('#summary-refresh').title,
    elements: Array.from($('#main').querySelectorAll('b, i, script, img:not(.share img)'), (e) => e.tagName),
    aside: Array.from(document.querySelectorAll('.summary-brief li'), (li) => li.innerHTML),
  }));
  assert.deepEqual(shownCard, {
    lede: summary.short,
    tip: 'Regenerate (<em>m</em>) · as of 5m ago',
    elements: [],
    aside: ['<strong>app:</strong> not a note', 'Closing <em>remark</em>.', '&lt;script&gt;x&lt;/script&gt;'],
  });
  assert.deepEqual(await noteOf(page, 'MyApp'), ['shipped <i>it</i> and more', 'card-note in']);
  assert.deepEqual(await noteOf(page, 'other'), ['', 'card-note']);
  const tips = await page.evaluate(() => [regenerateTip({}), regenerateTip({ model: 'm' }), regenerateTip({ model: '', generated_at: 'nonsense' })]);
  assert.deepEqual(tips, ['Regenerate', 'Regenerate (m)', 'Regenerate']);
  await d.close();
});

test('a name whose key reduces to nothing gets its own note and never collects the others', async () => {
  const facts = f.dayFacts({ projects: [f.project('日本語'), f.project('—'), f.project('plain'), f.project('')] });
  const summary = { short: 'L', brief: '- **日本語**: first\n- **—**: second\n- **плюс**: third\n- **plain**: fourth' };
  f.serveView(suite.daemon, 'day', facts, { ai: 'on', summary });
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.until(page, () => $('.summary-card.in') !== null);
  assert.deepEqual(await noteOf(page, '日本語'), ['first', 'card-note in']);
  assert.deepEqual(await noteOf(page, '—'), ['second', 'card-note in']);
  assert.deepEqual(await noteOf(page, 'plain'), ['fourth', 'card-note in']);
  assert.deepEqual(await noteOf(page, ''), ['', 'card-note']);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.summary-brief li'), (li) => li.textContent)), ['third']);
  await d.close();
});

test('one résumé request per period while the model writes; regeneration always asks, with its date', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  await f.until(page, () => $('.summary-card.in') !== null);
  const writing = suite.daemon.hold({ path: '/summary', times: 1 });
  const since = suite.daemon.requests.length;
  // Three paints of a new period while its résumé is being written.
  await page.click('#report-prev');
  await f.untilPainted(page);
  assert.ok(await page.evaluate(() => $('.summary-card.pending') !== null && $('.card-note.pending .skeleton.line') !== null), 'placeholders in the same pass');
  await writing.arrived;
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => { shown.factsJson = 'moved'; refreshShownReport(); });
    await f.until(page, () => reportInflight === null);
  }
  writing.release();
  await f.until(page, () => $('.summary-card.in') !== null, null, { what: 'the résumé' });
  const asked = f.requestsTo(suite.daemon, '/summary', since);
  assert.equal(asked.length, 1);
  assert.equal(asked[0].query.date, await page.evaluate(() => reportAnchor.day));

  suite.daemon.clearOverrides();
  const regenerating = suite.daemon.hold({ path: '/summary', query: { refresh: '1' }, times: 1 });
  const trayBefore = f.trayCalls(d).length;
  await page.click('#summary-refresh');
  assert.ok(await page.evaluate(() => $('#summary-refresh') === null && $('.summary-card.pending') !== null), 'the shimmer at once, no button to press twice');
  regenerating.release();
  await f.until(page, () => $('.summary-card.in') !== null);
  const regen = f.requestsTo(suite.daemon, '/summary', since).at(-1);
  assert.deepEqual([regen.query.refresh, regen.query.date, regen.query.token], ['1', await page.evaluate(() => reportAnchor.day), suite.daemon.token]);
  assert.equal(regen.path.match(/token=/g).length, 1, 'the token exactly once');
  assert.equal(f.trayCalls(d).length, trayBefore, 'a browsed day never captions the tray');
  await d.close();
});

test('regeneration repairs a rotated token once and asks again', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.until(page, () => $('.summary-card.in') !== null);
  const old = suite.daemon.token;
  suite.daemon.rotateToken('rotated-token');
  suite.daemon.writeConfig(d.configDir);
  try {
    const since = suite.daemon.requests.length;
    await page.click('#summary-refresh');
    await f.until(page, () => $('.summary-card.in') !== null, null, { what: 'the regenerated résumé' });
    const asked = f.requestsTo(suite.daemon, '/summary', since).map((r) => r.query.token);
    assert.deepEqual(asked, [old, 'rotated-token']);
    assert.equal(await page.evaluate(() => gateView), null);
  } finally {
    suite.daemon.rotateToken(old);
  }
  await d.close();
});

test('"off" clears the shimmer and remembers; "unavailable" shows the muted card and leaves the tray alone', async () => {
  const d = await suite.ready(quiet);
  const { page } = d;
  await f.untilPainted(page);
  await f.until(page, () => $('.summary-card.in') !== null);
  const lede = await page.evaluate(() => trayLede);
  assert.ok(lede, 'the live day\'s lede is on the tray');
  assert.equal(f.trayCalls(d).at(-1).lede, lede);

  suite.daemon.state.aiState = 'unavailable';
  const calls = f.trayCalls(d).length;
  await page.keyboard.press('1');
  await f.until(page, () => $('.summary-card.muted') !== null);
  assert.deepEqual(await page.evaluate(() => [$('.summary-card.muted').textContent, $('#summary-refresh'), trayLede]),
    ['AI résumé unavailable right now — facts below are complete.', null, lede]);
  assert.equal(f.trayCalls(d).length, calls);

  // "off" from the summary read: a daemon that said pending, then found no model.
  suite.daemon.state.aiState = null;
  suite.daemon.override({ path: '/summary', status: 200, body: { ai: 'off' } });
  await page.keyboard.press('2');
  await f.untilPainted(page, 'week');
  await f.until(page, () => $('.summary-card') === null && $('.card-note.pending') === null, null, { what: 'the placeholders cleared' });
  assert.equal(await page.evaluate(() => [localStorage.getItem('quor_ai_on'), $('#summary-slot').innerHTML]).then((r) => r.join('|')), '0|');

  // A failed read clears silently too.
  suite.daemon.clearOverrides();
  suite.daemon.override({ path: '/summary', status: 500 });
  await page.keyboard.press('3');
  await f.untilPainted(page, 'month');
  await f.until(page, () => $('.summary-card') === null && $('.card-note.pending') === null, null, { what: 'the placeholders cleared' });
  assert.equal(await page.evaluate(() => localStorage.getItem('quor_ai_on')), '1', 'the view said "on" again');
  await d.close();
});
