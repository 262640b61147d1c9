'use strict';

// The Today screen (app.html) against the stand-in bridge, on a paused clock that starts on a
// Thursday morning, so that ages, the greeting and the polls are exact.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const HOUR = 3600000;
const DAY = 24 * HOUR;
const AT = new Date(2026, 2, 5, 9, 0, 0);
// The page's clock is paused a second after it starts.
const NOW = AT.getTime() + 1000;

const STATE = {
  region: 'global', site: 'quov.com', site_domains: ['quov.cn', 'quov.com'], lookup_shortcut: 'Alt+Shift+B',
  meeting_prep_available: true, meeting_prep_on: true,
};

function report(id, phase, ageHours, extra = {}) {
  return {
    task_id: id, title: `Report ${id}`, kind: null, phase,
    at: ageHours === null ? null : NOW - ageHours * HOUR, saved: null, ...extra,
  };
}

function folder(id, name, extra = {}) {
  return {
    id, name, path: `/home/ana/Deals/${name}`, present: true, reading: null,
    counts: { files: 12, read: 10, problems: 0 }, reviewing: [], auto_review: false, ...extra,
  };
}

const BRIEF = {
  counts: { pipeline_changes: 3, recent_signals: 1, watched_catalysts: 2 },
  items: [
    { kind: 'deal', title: 'Acme · Beta', detail: '' },
    { kind: 'catalyst', title: 'Gamma', detail: 'PDUFA 2026-03-09' },
  ],
};

// Every load of the page pending: what is drawn is drawn before any answer.
const WAITING = {
  app_state: { pending: true }, app_account: { pending: true }, deals_overview: { pending: true },
  app_reports: { pending: true }, app_brief: { pending: true }, app_meeting_briefs: { pending: true },
};

function fixtures(overrides = {}) {
  return {
    app_state: { value: STATE },
    app_account: { value: { name: ' Ana Lima ', credits: 120 } },
    deals_overview: { value: [folder(7, 'Acme Bio')] },
    app_reports: { value: [] },
    app_brief: { value: BRIEF },
    app_meeting_briefs: { value: [] },
    app_open_meeting_brief: { value: null },
    app_set_meeting_prep: { value: null },
    ...overrides,
  };
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const address = (page) => page.evaluate(() => location.pathname.slice(1) + location.search);
const count = async (view, name) => (await view.names()).filter((n) => n === name).length;

async function open(options = {}) {
  const view = await harness.open('app.html', {
    clock: 'paused', at: AT, ...options, fixtures: options.fixtures || fixtures(),
  });
  // Mounted and the first loads drawn.
  await view.page.waitForFunction(() => window.__stand_in.calls.some((c) => c.name === 'app_meeting_briefs'));
  await view.page.waitForSelector('.today-brief .card-body > *');
  return view;
}

for (const language of [
  {
    locale: 'en-US', title: 'QUOV · Today', heading: 'Today', date: 'Thursday, March 5',
    greeting: 'Good morning, Ana Lima', line: 'Nothing needs you right now.',
    counts: '3 deal updates · 1 new signals · 2 catalysts this week',
    items: ['Acme · Beta', 'Gamma · PDUFA 2026-03-09'], more: 'Read the full brief',
    folder: ['Acme Bio', '10 of 12 files read'], recentEmpty: 'Reports you start in QUOV show up here.',
    start: 'chat.html?ask=Write%20a%20report%20on%20', hint: 'Ask QUOV, or jump to a deal, file or company',
  },
  {
    locale: 'zh-CN', title: 'QUOV · 今日', heading: '今日', date: '3月5日星期四',
    greeting: '早上好，Ana Lima', line: '目前没有需要处理的事项。',
    counts: '3 条交易动态 · 1 条新信号 · 本周 2 个催化剂',
    items: ['Acme · Beta', 'Gamma · PDUFA 2026-03-09'], more: '查看完整晨报',
    folder: ['Acme Bio', '已读取 10/12 个文件'], recentEmpty: '您在 QUOV 中生成的报告会显示在这里。',
    start: `chat.html?ask=${encodeURIComponent('请写一份报告：')}`, hint: '询问 QUOV，或跳转到交易、文件或公司',
  },
]) {
  test(`the screen in ${language.locale}: texts, greeting, brief, folders and an empty report list`, async () => {
    const view = await open({ locale: language.locale });
    const { page } = view;
    assert.equal(await page.title(), language.title);
    assert.equal(await page.textContent('.today-titles h1'), language.heading);
    assert.equal(await page.textContent('.today-date'), language.date);
    assert.equal(await page.textContent('.today-search-hint'), language.hint);
    assert.equal(await page.textContent('.today-search .kbd'), 'Ctrl+K');
    assert.equal(await page.textContent('.today-greeting'), language.greeting);
    assert.equal(await page.textContent('.today-line'), language.line);
    assert.equal(await page.textContent('.today-brief-counts'), language.counts);
    assert.deepEqual(await texts(page, '.today-dot-words'), language.items);
    assert.deepEqual(await page.$$eval('.today-dot-item .dot', (n) => n.map((d) => d.className)), ['dot dot-deal', 'dot dot-catalyst']);
    assert.equal(await page.textContent('.today-brief a.link-button'), language.more);
    assert.equal(await page.getAttribute('.today-brief a.link-button', 'href'), 'brief.html');
    assert.deepEqual(await texts(page, '.today-folders .row-title, .today-folders .row-sub'), language.folder);
    assert.equal(await page.getAttribute('.today-folders a.today-row', 'href'), 'deals.html?folder=7');
    assert.equal(await page.isVisible('.today-needs'), false);
    assert.equal(await page.isVisible('.today-running'), false);
    assert.equal(await page.isVisible('.today-sign-in'), false);
    assert.equal(await page.isVisible('.today-connection'), false);
    assert.equal(await page.textContent('.today-recent .card-body p'), language.recentEmpty);
    assert.equal(await page.isVisible('.today-recent .card-foot'), false);
    assert.equal(await page.textContent('.shell-item.is-current'), language.heading);
    assert.deepEqual(await view.violations(), []);
    assert.deepEqual(view.errors, []);
    await page.click('.today-recent .card-body button');
    await page.waitForURL(/chat\.html/);
    assert.equal(await address(page), language.start);
    await view.close();
  });
}

test('needs you, running and recent reports split the list by phase and age', async () => {
  const reports = [
    report('r23', 'ready', 23, { saved: 'Acme.docx' }),
    report('r25', 'ready', 25),
    report('a71', 'attention', 71, { kind: 'Company profile' }),
    report('a73', 'attention', 73),
    report('undated', 'ready', null),
    report('stopped', 'stopped', 2),
    report('run', 'running', 0.1),
    report('rq', 'ready', 1, { kind: 'Deal comps' }),
    report('rn', 'ready', 2),
  ];
  const folders = [
    folder(7, 'Acme Bio', { reading: { done: 0, total: 12 }, reviewing: ['decks/Deck A.pdf'] }),
    folder(8, 'Beta Tx', { reading: { done: 12, total: 12 } }),
    folder(9, 'Gone Co', { present: false }),
    folder(10, 'Idle', { reading: { done: 0, total: 0 } }),
  ];
  const briefs = [
    { name: 'Meeting brief – Acme – 2026-03-05 1100.DOCX', modified: NOW - 2 * HOUR },
    { name: 'Meeting brief – Old.docx', modified: NOW - 2 * DAY },
  ];
  const view = await open({
    fixtures: fixtures({
      app_reports: { value: reports }, deals_overview: { value: folders }, app_meeting_briefs: { value: briefs },
    }),
  });
  const { page } = view;
  await page.waitForSelector('.today-needs:not([hidden])');
  assert.deepEqual(await texts(page, '.today-needs .row-title'), [
    'Report ready: Report r23', 'A report needs your attention', 'Report ready: Report rq', 'Report ready: Report rn',
    'Meeting brief: Meeting brief – Acme – 2026-03-05 1100', 'Folder not found: Gone Co',
  ]);
  assert.deepEqual(await texts(page, '.today-needs .row-sub'), [
    'Saved as Acme.docx', 'Report a71 · Company profile', 'Deal comps', 'Ready in QUOV', 'Saved in Meeting briefs',
    "It was moved, renamed or is on a drive that isn't connected.",
  ]);
  assert.deepEqual(await page.$$eval('.today-needs .today-icon', (n) => n.map((i) => i.className)), [
    'icon today-icon tone-ok', 'icon today-icon tone-warn', 'icon today-icon tone-ok', 'icon today-icon tone-ok',
    'icon today-icon tone-ok', 'icon today-icon tone-warn',
  ]);
  assert.equal(await page.textContent('.today-needs .today-count'), '6');
  assert.deepEqual(await texts(page, '.today-running .row-title'), [
    'Report run', 'Reading Acme Bio', 'Reviewing Deck A.pdf', 'Reading Beta Tx',
  ]);
  assert.deepEqual(await texts(page, '.today-running .chip'), ['Running', '1 of 12 files', 'Deck review', '12 of 12 files']);
  assert.deepEqual(await texts(page, '.today-recent .row-title'), ['Report r25', 'Report a73', 'Report undated', 'Report stopped']);
  assert.deepEqual(await page.$$eval('.today-recent .today-icon:not(:last-child)', (n) => n.map((i) => i.className)), [
    'icon today-icon tone-ok', 'icon today-icon tone-warn', 'icon today-icon tone-ok', 'icon today-icon tone-ok',
  ]);
  assert.deepEqual(await texts(page, '.today-recent .row-date'), ['Mar 4', 'Mar 2', 'Mar 5']);
  assert.equal(await page.isVisible('.today-recent .card-foot'), true);
  assert.equal(await page.textContent('.today-line'), '6 things need you. 4 running in the background.');
  // The chip follows `reading` alone: a scan that has found nothing yet still says it is reading.
  assert.deepEqual(await texts(page, '.today-folders .chip'), ['reading', 'reading', 'reading']);

  // The meeting brief opens by its full file name; a report by its encoded task id.
  await page.click('.today-needs .today-row:nth-child(5) button');
  await page.waitForFunction(() => window.__stand_in.calls.some((c) => c.name === 'app_open_meeting_brief'));
  const opened = (await view.calls()).find((c) => c.name === 'app_open_meeting_brief');
  assert.deepEqual(opened.args, { name: briefs[0].name });
  await view.close();

  const odd = await open({ fixtures: fixtures({ app_reports: { value: [report('a/b ?c', 'stopped', 3)] } }) });
  await odd.page.click('.today-recent button.today-row');
  await odd.page.waitForURL(/report\.html/);
  assert.equal(await address(odd.page), 'report.html?task=a%2Fb%20%3Fc');
  await odd.close();
});

test('recent reports show the first six of those not under needs you', async () => {
  const reports = [];
  for (let i = 0; i < 10; i += 1) reports.push(report(`t${i}`, 'ready', i === 3 || i === 6 ? 1 : 30));
  const view = await open({ fixtures: fixtures({ app_reports: { value: reports } }) });
  await view.page.waitForSelector('.today-recent .today-row');
  assert.deepEqual(await texts(view.page, '.today-recent .row-title'),
    ['Report t0', 'Report t1', 'Report t2', 'Report t4', 'Report t5', 'Report t7']);
  await view.close();
});

test('the greeting by hour, name and counts', async () => {
  const cases = [
    { hour: 11, name: 'Ana', reports: [], line: 'Nothing needs you right now.', heading: 'Good morning, Ana' },
    { hour: 12, name: 'ana@acme.com', reports: [], line: 'Nothing needs you right now.', heading: 'Good afternoon' },
    { hour: 18, name: '   ', reports: [], line: 'Nothing needs you right now.', heading: 'Good evening' },
    {
      hour: 17, name: 'Ana', heading: 'Good afternoon, Ana',
      reports: [report('a', 'attention', 1), report('b', 'running', 0), report('c', 'running', 0)],
      line: 'One thing needs you. 2 running in the background.',
    },
  ];
  for (const c of cases) {
    const at = new Date(2026, 2, 5, c.hour, 0, 0);
    const view = await harness.open('app.html', {
      clock: 'paused', at,
      fixtures: fixtures({ app_account: { value: { name: c.name } }, app_reports: { value: c.reports } }),
    });
    await view.page.waitForFunction(() => window.__stand_in.calls.some((call) => call.name === 'app_meeting_briefs'));
    await view.page.waitForFunction((expected) => document.querySelector('.today-line').textContent === expected, c.line);
    assert.equal(await view.page.textContent('.today-greeting'), c.heading, String(c.hour));
    await view.close();
  }
});

test('the brief card: empty brief, failures, and signing in on the website', async () => {
  const cases = [
    { brief: { value: { counts: { pipeline_changes: 0, recent_signals: 0, watched_catalysts: 0 }, items: [] } }, text: 'Nothing new since yesterday.Read the full brief' },
    { brief: { error: 'server' }, text: "The brief couldn't load. It will try again later." },
    { brief: { error: 'network' }, text: "The brief couldn't load. It will try again later." },
  ];
  for (const c of cases) {
    const view = await open({ fixtures: fixtures({ app_brief: c.brief }) });
    assert.equal(await view.page.textContent('.today-brief .card-body'), c.text);
    await view.close();
  }

  const pending = await harness.open('app.html', { clock: 'paused', at: AT, fixtures: fixtures({ app_brief: { pending: true } }) });
  await pending.page.waitForFunction(() => window.__stand_in.calls.some((c) => c.name === 'app_brief'));
  assert.equal(await pending.page.textContent('.today-brief .card-body'), 'Loading the brief…');
  await pending.close();

  // Signed out: banner, chip and the brief's sign-in text; the account poll then sees a sign-in
  // and the brief and reports load again without a new page.
  const view = await open({
    fixtures: fixtures({
      app_account: [{ error: 'signed_out' }, { value: { name: 'Ana' } }],
      app_brief: [{ error: 'signed_out' }, { value: BRIEF }],
      app_reports: [{ error: 'signed_out' }, { value: [report('r1', 'ready', 1)] }],
      app_sign_in: { value: null },
    }),
  });
  const { page } = view;
  await page.waitForSelector('.today-sign-in:not([hidden])');
  assert.equal(await page.textContent('.today-connection'), 'Not signed in');
  assert.equal(await page.getAttribute('.today-connection', 'class'), 'chip today-connection chip-amber');
  assert.equal(await page.textContent('.today-brief .card-body'), 'Sign in to see your brief. Sign in');
  await page.click('.today-brief .link-button');
  await page.click('.today-sign-in-button');
  assert.equal(await count(view, 'app_sign_in'), 2);
  await page.clock.runFor(5000);
  await page.waitForSelector('.today-brief-counts');
  assert.equal(await page.isVisible('.today-sign-in'), false);
  assert.equal(await page.isVisible('.today-connection'), false);
  assert.deepEqual(await texts(page, '.today-needs .row-title'), ['Report ready: Report r1']);
  assert.equal(await count(view, 'app_brief'), 2);
  assert.equal(await count(view, 'app_reports'), 2);
  await view.close();
});

test('meeting briefs: hidden, off and turned on after the calendar re-reads', async () => {
  const hidden = await open({ fixtures: fixtures({ app_state: { value: { ...STATE, meeting_prep_available: false } } }) });
  assert.equal(await hidden.page.isVisible('.today-meetings'), false);
  // The calendar service turns up after the first read: the program asks for the state again.
  await hidden.set('app_state', { value: STATE });
  await hidden.page.evaluate(() => window.quovShell.refreshState());
  await hidden.page.waitForSelector('.today-meetings', { state: 'visible' });
  await hidden.close();

  const off = { ...STATE, meeting_prep_on: false };
  const view = await open({
    fixtures: fixtures({
      app_state: [{ value: off }, { value: off }, { error: 'busy' }, { value: STATE }],
      app_meeting_briefs: { value: [{ name: 'Meeting brief – Acme – 2026-03-04 0905.docx', modified: NOW - 2 * DAY }] },
    }),
  });
  const { page } = view;
  const body = () => page.textContent('.today-meetings .card-body');
  assert.equal(await body(), "Get a short brief before meetings with outside companies QUOV knows. Only the company's email domain and the meeting time are sent.Turn on meeting prep");
  await page.click('.today-prep-on');
  await page.waitForFunction(() => window.__stand_in.calls.some((c) => c.name === 'app_set_meeting_prep'));
  assert.deepEqual((await view.calls()).find((c) => c.name === 'app_set_meeting_prep').args, { on: true });
  const states = () => count(view, 'app_state');
  assert.equal(await states(), 1);
  await page.clock.runFor(3000);
  await page.waitForFunction(() => window.__stand_in.calls.filter((c) => c.name === 'app_state').length === 2);
  assert.match(await body(), /^Get a short brief/);
  await page.clock.runFor(7000);
  await page.waitForFunction(() => window.__stand_in.calls.filter((c) => c.name === 'app_state').length === 3);
  assert.match(await body(), /^Get a short brief/);
  await page.clock.runFor(20000);
  await page.waitForSelector('.today-meetings .today-row');
  assert.equal(await states(), 4);
  assert.deepEqual(await texts(page, '.today-meetings .row-title'), ['Meeting brief – Acme – 2026-03-04 0905']);
  assert.deepEqual(await texts(page, '.today-meetings .row-sub'), ['Mar 3, 2026, 9:00 AM']);
  await view.close();

  const empty = await open();
  assert.equal(await empty.page.textContent('.today-meetings .card-body'),
    'No briefs yet. They are written about an hour before meetings with outside companies QUOV knows.');
  await empty.close();
});

test('meeting briefs: drawn in the first drawing from the kept state, listed before the mount answers', async () => {
  const view = await harness.open('app.html', { clock: 'paused', at: AT, fixtures: fixtures(WAITING) });
  const { page } = view;
  const shown = async () => (await page.isVisible('.today-meetings')) && await page.textContent('.today-meetings .card-body');
  // Nothing kept: the card waits for the state.
  assert.equal(await shown(), false);
  const cases = [
    { state: { ...STATE, meeting_prep_available: false }, body: false },
    { state: { ...STATE, meeting_prep_on: false }, body: /^Get a short brief/ },
    { state: STATE, body: /^No briefs yet/ },
  ];
  for (const c of cases) {
    await page.evaluate((kept) => localStorage.setItem('quov.view.state', JSON.stringify(kept)), c.state);
    await page.reload();
    await page.waitForFunction(() => window.__stand_in.calls.some((call) => call.name === 'app_state'));
    // No command has answered: this is the first drawing.
    if (c.body === false) assert.equal(await shown(), false);
    else assert.match(await shown(), c.body);
  }
  // The list is asked for at once, without waiting for the state, the folders or the account.
  await view.settle('app_meeting_briefs', { value: [{ name: 'Meeting brief – Acme.docx', modified: NOW - HOUR }] });
  await page.waitForSelector('.today-meetings .today-row');
  assert.deepEqual(await texts(page, '.today-meetings .row-title'), ['Meeting brief – Acme']);
  // The mount's answers saying the same leave the card as it was.
  await view.settle('app_state', { value: STATE });
  await view.settle('deals_overview', { value: [folder(7, 'Acme Bio')] });
  await page.waitForSelector('.today-folders .today-row');
  assert.deepEqual(await texts(page, '.today-meetings .row-title'), ['Meeting brief – Acme']);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('meeting briefs: with no state kept, the first drawing waits for the state and has the card', async () => {
  const view = await harness.open('app.html', { clock: 'paused', at: AT, fixtures: fixtures(WAITING) });
  const { page } = view;
  await page.waitForFunction(() => window.__stand_in.calls.some((call) => call.name === 'app_state'));
  assert.equal(await page.$$eval('.today-folders .card-body > *', (nodes) => nodes.length), 0);
  await view.settle('app_state', { value: STATE });
  await page.waitForSelector('.today-folders .card-body > *');
  // Drawn together: the card does not come after the folders.
  assert.equal(await page.isVisible('.today-meetings'), true);
  assert.match(await page.textContent('.today-meetings .card-body'), /^No briefs yet/);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('polls run only while the window is visible, and failures keep or empty their sections', async () => {
  const brief = { name: 'Meeting brief – Acme.docx', modified: NOW - HOUR };
  const view = await open({
    fixtures: fixtures({
      app_reports: [{ value: [report('r1', 'ready', 1)] }, { error: 'network' }],
      app_meeting_briefs: [{ value: [brief] }, { error: 'no briefs folder' }],
    }),
  });
  const { page } = view;
  await page.waitForSelector('.today-meetings .today-row');
  assert.deepEqual([await count(view, 'deals_overview'), await count(view, 'app_reports'), await count(view, 'app_meeting_briefs')], [1, 1, 1]);
  await page.clock.runFor(5000);
  assert.equal(await count(view, 'deals_overview'), 2);
  await page.clock.runFor(25000);
  await page.waitForFunction(() => window.__stand_in.calls.filter((c) => c.name === 'app_reports').length === 2);
  await page.waitForFunction(() => document.querySelectorAll('.today-needs .today-row').length === 1);
  // The failed reports load leaves only the meeting brief under Needs you and the empty Recent card.
  assert.deepEqual(await texts(page, '.today-needs .row-title'), ['Meeting brief: Meeting brief – Acme']);
  assert.equal(await page.isVisible('.today-recent .card-foot'), false);
  await page.clock.runFor(30000);
  await page.waitForFunction(() => window.__stand_in.calls.filter((c) => c.name === 'app_meeting_briefs').length === 2);
  assert.deepEqual(await texts(page, '.today-meetings .row-title'), ['Meeting brief – Acme']);

  await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' }));
  const before = await view.names();
  await page.clock.runFor(120000);
  const polled = (await view.names()).slice(before.length)
    .filter((name) => ['deals_overview', 'app_reports', 'app_meeting_briefs'].includes(name));
  assert.deepEqual(polled, []);
  await view.close();
});

test('service values are written as text', async () => {
  const view = await open({
    fixtures: fixtures({
      app_account: { value: { name: MARKUP } },
      app_state: { value: { ...STATE, site: MARKUP } },
      deals_overview: { value: [folder(MARKUP, MARKUP, { present: false, reading: { done: 1, total: 2 }, reviewing: [MARKUP] })] },
      app_reports: { value: [report(MARKUP, 'attention', 1, { title: MARKUP, kind: MARKUP, saved: MARKUP }), report('x', 'stopped', 1, { title: MARKUP, kind: MARKUP })] },
      app_brief: { value: { counts: { pipeline_changes: 1 }, items: [{ kind: MARKUP, title: MARKUP, detail: MARKUP }] } },
      app_meeting_briefs: { value: [{ name: MARKUP, modified: NOW }] },
    }),
  });
  const { page } = view;
  await page.waitForSelector('.today-recent .today-row');
  assert.equal(await page.textContent('.today-greeting'), `Good morning, ${MARKUP}`);
  assert.equal(await page.$('.today-main img, .today-main b'), null);
  assert.equal(await page.evaluate(() => window.__injected === true), false);
  assert.deepEqual(await view.violations(), []);
  await view.close();
});

test('coming back into view re-reads folders and account and redraws from them', async () => {
  const view = await open();
  const { page } = view;
  assert.deepEqual([await count(view, 'deals_overview'), await count(view, 'app_account')], [1, 1]);
  await view.set('deals_overview', { value: [folder(7, 'Acme Bio', { present: false })] });
  await view.set('app_account', { value: { name: 'Bo' } });
  // Showing the window reaches the page as a visibility change (e2e_shell checks WebKitGTK sends it).
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await page.waitForSelector('.today-needs:not([hidden])');
  assert.deepEqual([await count(view, 'deals_overview'), await count(view, 'app_account')], [2, 2]);
  assert.deepEqual(await texts(page, '.today-needs .row-title'), ['Folder not found: Acme Bio']);
  await page.waitForFunction(() => document.querySelector('.today-greeting').textContent === 'Good morning, Bo');
  await view.close();
});

// An idle window must not be redrawn: the engine paints for seconds after any change to the page,
// even one that writes the same text again.
test('polls that answer as before change nothing on the page; a new answer is drawn', async () => {
  const view = await open({ fixtures: fixtures({ app_account: { error: 'signed_out' } }) });
  const { page } = view;
  await page.waitForSelector('.shell-sign-in');
  await page.evaluate(() => {
    window.__changes = 0;
    new MutationObserver((records) => { window.__changes += records.length; })
      .observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const polls = async (count) => {
    await page.clock.runFor(5000);
    await page.waitForFunction((n) => window.__stand_in.calls.filter((c) => c.name === 'deals_overview').length === n
      && window.__stand_in.calls.filter((c) => c.name === 'app_account').length === n, count);
    // The answers settle in promise callbacks after the calls are seen.
    await page.evaluate(() => new Promise((resolve) => queueMicrotask(() => queueMicrotask(resolve))));
  };
  await polls(2);
  await polls(3);
  assert.equal(await page.evaluate(() => window.__changes), 0);
  // The reports (30 s) and meeting briefs (60 s) polls too.
  await page.clock.runFor(55000);
  await page.waitForFunction(() => window.__stand_in.calls.filter((c) => c.name === 'app_reports').length === 3
    && window.__stand_in.calls.filter((c) => c.name === 'app_meeting_briefs').length === 2
    && window.__stand_in.calls.filter((c) => c.name === 'deals_overview').length === 14);
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(() => queueMicrotask(resolve))));
  assert.equal(await page.evaluate(() => window.__changes), 0);
  await view.set('deals_overview', { value: [folder(7, 'Acme Bio'), folder(8, 'Beta Labs')] });
  await polls(15);
  await page.waitForFunction(() => document.querySelectorAll('.today-folders .today-row').length === 2);
  assert.ok(await page.evaluate(() => window.__changes) > 0);
  assert.ok((await texts(page, '.shell-folders .shell-item-label')).includes('Beta Labs'));
  await view.close();
});
