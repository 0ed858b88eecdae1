'use strict';
// The page frame and its look: what the policy allows, the tokens, the rules the script relies on,
// and screenshots of the three gate views and the frame (tests/page/out/).

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');
const { startSampleDaemon } = require('../../tools/sample-daemon/sample-daemon.js');

const UI = path.join(__dirname, '..', '..', 'ui');
const suite = h.dashboardSuite({ token: 'tok+/=é' });
const readyDashboard = suite.ready;

// Animations finished, so a screenshot shows the resting look.
const settle = (page) => h.untilStill(page);

test('the three files hold nothing the policy forbids or the page fetches from outside', () => {
  const html = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
  const css = fs.readFileSync(path.join(UI, 'style.css'), 'utf8');
  const js = fs.readFileSync(path.join(UI, 'app.js'), 'utf8');
  assert.deepEqual(html.match(/<script\b[^>]*>[\s\S]*?<\/script>/g), ['<script src="app.js"></script>'], 'one script, external, empty');
  assert.match(html, /<script src="app\.js"><\/script>\s*<\/body>/, 'the script is the last element of the body');
  for (const [name, text] of [['index.html', html], ['app.js', js]]) {
    assert.doesNotMatch(text, /\son[a-z]+\s*=/i, `${name}: no inline event handler attributes`);
  }
  for (const [name, text] of [['index.html', html], ['style.css', css]]) {
    assert.doesNotMatch(text, /https?:\/\/|@import|url\(\s*['"]?(?!data:)/i, `${name}: no outside asset`);
  }
  assert.doesNotMatch(css, /@font-face/, 'system fonts only');
  assert.doesNotMatch(js, /\beval\(|new Function\(|\bimport\s*\(|^\s*(import|export)\s/m, 'a plain script');
  assert.match(js, /^'use strict';/);
  const glyphs = [...html.matchAll(/<symbol id="(g-[a-z]+)"/g)].map((m) => m[1]);
  assert.deepEqual(glyphs.sort(), ['g-eye', 'g-ibis', 'g-lock', 'g-star', 'g-stela', 'g-sun', 'g-team', 'g-water']);
});

test('decoration styles are written as longhands: WebKitGTK drops a shorthand that carries one', () => {
  const css = fs.readFileSync(path.join(UI, 'style.css'), 'utf8');
  const shorthands = [...css.matchAll(/text-decoration\s*:([^;}]*)/g)].map((m) => m[1].trim())
    .filter((value) => /\b(dotted|dashed|wavy|double|solid)\b/.test(value));
  assert.deepEqual(shorthands, []);
  assert.match(css, /\.linkish\s*{[^}]*text-decoration-style:\s*dotted/, 'the "…and N more" buttons keep their dotted underline');
});

test('no policy violation in either setting, through the gate and every panel', async () => {
  for (const app of [true, false]) {
    const d = app ? await readyDashboard() : await suite.open({ app: false });
    if (!app) {
      await h.untilGate(d.page, 'connect');
      await d.page.fill('#gate-token', suite.daemon.token);
      await d.page.click('#gate-token-save');
      await h.untilReady(d.page);
    }
    for (const key of ['1', '2', '3', '4', '5', '6']) {
      await d.page.evaluate(() => document.activeElement && document.activeElement.blur());
      await d.page.keyboard.press(key);
    }
    await d.page.evaluate(() => { setPanel('privacy'); setPanel('settings'); showGate('setup'); showGate('connect', { error: 'x', manual: true }); showGate('checking'); });
    // The panels' reads answered and painted, so whatever they load has been loaded.
    await d.idle();
    await settle(d.page);
    assert.deepEqual(await d.page.evaluate(() => window.__cspViolations), [], `app=${app}`);
    assert.deepEqual(d.pageErrors, [], `app=${app}: no script errors`);
    await d.close();
  }
});

test('the page frame as the panels and the style sheet expect it', async () => {
  const d = await readyDashboard({ storage: { quor_shortcuts_seen: '1' } });
  const frame = await d.page.evaluate(() => ({
    title: document.title,
    lang: document.documentElement.lang,
    nav: Array.from(document.querySelectorAll('.nav .nav-item'), (b) => [b.id, b.dataset.panel, b.textContent.trim(), b.title,
      b.querySelector('use').getAttribute('href'), b.getAttribute('role'), b.getAttribute('aria-controls')]),
    navRole: [document.querySelector('.nav').getAttribute('role'), document.querySelector('.nav').getAttribute('aria-label'),
      document.querySelector('.nav').getAttribute('aria-orientation')],
    main: [document.querySelector('#main').tagName, document.querySelector('#main').className, document.querySelector('#main').getAttribute('role'),
      document.querySelector('#main').getAttribute('aria-label'), document.querySelector('#main').tabIndex],
    row: [document.querySelector('#daemon-row').title, document.querySelector('#daemon-row').className],
    wordmark: document.querySelector('.wordmark-text').textContent,
  }));
  assert.equal(frame.title, 'quorvalemint');
  assert.equal(frame.lang, 'en');
  assert.deepEqual(frame.nav, [
    ['tab-today', 'today', 'Today', 'Today (1)', '#g-sun'], ['tab-week', 'week', 'Week', 'Week (2)', '#g-water'],
    ['tab-month', 'month', 'Month', 'Month (3)', '#g-stela'], ['tab-team', 'team', 'Team', 'Team (4)', '#g-team'],
    ['tab-friends', 'friends', 'Friends', 'Friends (5)', '#g-ibis'], ['tab-search', 'search', 'Search', 'Search (/)', '#g-eye'],
    ['tab-privacy', 'privacy', 'Privacy', 'Privacy (7)', '#g-lock'], ['tab-settings', 'settings', 'Settings', 'Settings (8)', '#g-star'],
  ].map((r) => [...r, 'tab', 'main']));
  assert.deepEqual(frame.navRole, ['tablist', 'Sections', 'vertical']);
  assert.deepEqual(frame.main, ['MAIN', 'main', 'tabpanel', 'Selected section', 0]);
  assert.deepEqual(frame.row, ['daemon on 127.0.0.1:6684', 'daemon-row']);
  assert.equal(frame.wordmark, 'quorvalemint');

  // Each panel opens with its frame until its builder fills it.
  const titles = await d.page.evaluate(() => PANEL_ORDER.map((p) => { setPanel(p); return document.querySelector('#main .panel .panel-head h1').textContent; }));
  assert.deepEqual(titles, ['Today', 'This week', 'This month', 'Team', 'Friends', 'Search', 'Privacy', 'Settings']);
  await d.close();
});

test('design tokens on the document root', async () => {
  const d = await suite.open();
  const tokens = {
    '--bg': '#0f0c08', '--bg-raised': '#171209', '--bg-inset': '#120e08', '--bg-hover': '#1e1810', '--border': '#2a2214',
    '--border-strong': '#3b2f1c', '--text': '#ece2cd', '--text-dim': '#a4977c', '--text-faint': '#6b5f47', '--accent': '#d4a94f',
    '--accent-bright': '#eec96f', '--accent-dim': 'rgba(212, 169, 79, 0.12)', '--ok': '#9ab86a', '--warn': '#c96f4a',
    '--err': '#d05a4e', '--add': '#9ab86a', '--del': '#d05a4e', '--radius': '4px', '--t': '150ms ease',
    '--mono': '"DejaVu Sans Mono", ui-monospace, "SF Mono", SFMono-Regular, Menlo, monospace',
    '--sans': '"DejaVu Sans", -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif',
    '--display': '"Palatino", "DejaVu Serif", "Optima", "Candara", serif',
  };
  const got = await d.page.evaluate((names) => {
    const cs = getComputedStyle(document.documentElement);
    return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()]));
  }, Object.keys(tokens));
  assert.deepEqual(got, tokens);
  await d.close();
});

test('rules the script relies on: hidden wins, the gate layers, one-line ellipsis, reduced motion', async () => {
  for (const reducedMotion of ['no-preference', 'reduce']) {
    const d = await readyDashboard({ reducedMotion });
    const { page } = d;
    await h.until(page, () => document.querySelector('#daemon-dot').classList.contains('up'));
    const ring = await page.evaluate(() => {
      const cs = getComputedStyle(document.querySelector('#daemon-dot'), '::after');
      return [cs.display, cs.animationName];
    });
    if (reducedMotion === 'reduce') assert.equal(ring[0], 'none', 'no ring at all with reduced motion');
    else assert.deepEqual(ring, ['block', 'pulse']);
    if (reducedMotion === 'reduce') { await d.close(); continue; }

    const looks = await page.evaluate(() => {
      const main = document.querySelector('#main');
      main.insertAdjacentHTML('beforeend', `
        <div class="field-row" id="fr" hidden><input type="text"></div>
        <div class="card" style="width:320px"><ul class="commits"><li><span class="sha">abc1234</span>
          <span class="subject" id="subj">${'a very long commit subject that goes on '.repeat(6)}</span></li></ul></div>`);
      const subj = document.querySelector('#subj');
      const first = document.querySelector('.first-run');
      showGate('setup');
      const gate = document.querySelector('#gate');
      const r = first.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return {
        hiddenRow: getComputedStyle(document.querySelector('#fr')).display,
        ellipsis: [getComputedStyle(subj).textOverflow, subj.scrollWidth > subj.clientWidth, subj.getClientRects().length],
        gate: [getComputedStyle(gate).backgroundColor, gate.classList.contains('boot')],
        // Blurred by their own filter, which works without the compositor a backdrop filter needs.
        beneath: [getComputedStyle(document.querySelector('#app')).filter, getComputedStyle(first).filter, getComputedStyle(gate).filter],
        firstRunUnderGate: gate.contains(hit),
        bodyScroll: [getComputedStyle(document.body).overflow, getComputedStyle(main).overflowY],
      };
    });
    assert.equal(looks.hiddenRow, 'none', 'a hidden field row is not displayed');
    assert.deepEqual(looks.ellipsis, ['ellipsis', true, 1]);
    assert.deepEqual(looks.gate, ['rgba(11, 13, 16, 0.88)', false], 'after the first connect the gate is translucent');
    assert.deepEqual(looks.beneath, ['blur(6px)', 'blur(6px)', 'none'], 'the dashboard and the first-run card blurred beneath it, the gate sharp');
    assert.equal(looks.firstRunUnderGate, true, 'the first-run card stays below the gate');
    assert.deepEqual(looks.bodyScroll, ['hidden', 'auto']);
    await d.close();
  }
});

test('screenshots: checking, setup, connect, the frame and a gate over it', async () => {
  const shots = [];
  // Checking: the first status answer never comes.
  const checking = await suite.open({ native: { daemon_request: () => new Promise(() => {}) } });
  await h.untilGate(checking.page, 'checking');
  await settle(checking.page);
  const boot = await checking.page.evaluate(() => [getComputedStyle(document.querySelector('#gate')).backgroundColor,
    getComputedStyle(document.querySelector('.gate-card')).backgroundColor, getComputedStyle(document.querySelector('#app')).filter]);
  assert.deepEqual(boot, ['rgb(15, 12, 8)', 'rgba(0, 0, 0, 0)', 'none'], 'before the first connect the gate is the page, its card borderless, nothing blurred');
  shots.push(await h.screenshot(checking.page, 'gate-checking'));
  await checking.close();

  const down = await startSampleDaemon({ port: 0, host: '127.0.0.1', token: 'x' });
  await down.set({ down: true });
  const setup = await suite.open({ daemon: down });
  await h.untilGate(setup.page, 'setup');
  await settle(setup.page);
  shots.push(await h.screenshot(setup.page, 'gate-setup'));
  await setup.close();
  await down.stop();

  const connect = await suite.open();
  await h.untilGate(connect.page, 'connect');
  await connect.page.click('#gate-connect');
  await h.until(connect.page, () => document.querySelector('#gate-note').classList.contains('err'));
  await settle(connect.page);
  shots.push(await h.screenshot(connect.page, 'gate-connect'));
  await connect.close();

  const ready = await readyDashboard();
  await h.until(ready.page, () => document.querySelector('#daemon-dot').classList.contains('up'));
  await ready.page.hover('#tab-team');
  await settle(ready.page);
  shots.push(await h.screenshot(ready.page, 'frame'));
  await ready.page.evaluate(() => showGate('setup'));
  await settle(ready.page);
  shots.push(await h.screenshot(ready.page, 'frame-gate-translucent'));
  await ready.close();

  for (const file of shots) assert.ok(fs.statSync(file).size > 5000, file);
});

// Every character outside ASCII that the page's own files hold, drawn in each of the page's font
// stacks: none may come out as the missing-glyph box an unassigned code point draws.
test('every symbol the page draws has a glyph among the installed fonts', async () => {
  const text = ['index.html', 'style.css', 'app.js'].map((n) => fs.readFileSync(path.join(UI, n), 'utf8')).join('');
  const chars = [...new Set([...text].filter((c) => c.codePointAt(0) > 0x7f && !/\s/u.test(c)))];
  assert.ok(chars.includes('🧠') && chars.includes('⛨'), 'the scan sees the symbols');
  const d = await suite.open();
  const missing = await d.page.evaluate((list) => {
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 48;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const draw = (c, stack) => {
      ctx.clearRect(0, 0, 48, 48);
      ctx.font = `28px ${stack}`;
      ctx.fillStyle = '#fff';
      ctx.fillText(c, 4, 36);
      return ctx.getImageData(0, 0, 48, 48).data.join(',');
    };
    const root = getComputedStyle(document.documentElement);
    const out = [];
    for (const name of ['--sans', '--mono', '--display']) {
      const stack = root.getPropertyValue(name);
      const box = draw('\u0378', stack);
      if (draw('\u0379', stack) !== box) return [`${name}: no missing-glyph box to compare with`];
      out.push(...list.filter((c) => draw(c, stack) === box).map((c) => `${name} ${c} U+${c.codePointAt(0).toString(16)}`));
    }
    return out;
  }, chars);
  assert.deepEqual(missing, [], 'scripts/setup installs the fonts that carry these (see docs/install.md)');
  await d.close();
});
