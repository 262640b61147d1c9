'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const HOUR = 3600000;
// Noon today, so that "an hour ago" and "a day ago" never cross midnight by accident.
function noonToday() {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12).getTime();
}

function rows() {
  const noon = noonToday();
  return [
    { task_id: 'r1', title: 'Oncology landscape', kind: 'Deal scan', phase: 'running', at: noon, saved: null },
    { task_id: 'u', title: 'Undated', kind: null, phase: 'ready', at: null, saved: null },
    { task_id: 'r2', title: 'Acme Bio', kind: null, phase: 'ready', at: noon - HOUR, saved: 'Acme Bio.docx' },
    { task_id: 'r3', title: MARKUP, kind: MARKUP, phase: 'attention', at: noon - 24 * HOUR, saved: MARKUP },
    { task_id: 'a b/é', title: 'Stopped one', kind: null, phase: 'stopped', at: noon - 24 * HOUR, saved: null },
  ];
}

function shellFixtures(overrides = {}) {
  return {
    app_state: { value: { region: 'global', site: 'quov.com', site_domains: ['quov.cn', 'quov.com'] } },
    app_account: { value: { name: 'Ana', credits: 5 } },
    deals_overview: { value: [] },
    app_open_reports_folder: { value: null },
    app_open_site: { value: null },
    app_report_file: { value: 'Acme Bio.docx' },
    ...overrides,
  };
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const address = (page) => page.evaluate(() => location.pathname.slice(1) + location.search);
const count = async (view, name) => (await view.names()).filter((n) => n === name).length;

async function openList(fixtures, options = {}) {
  const view = await harness.open('reports.html', { fixtures: shellFixtures(fixtures), ...options });
  await view.page.waitForFunction(() => !document.querySelector('.report-empty').hidden ||
    document.querySelector('.report-row'));
  return view;
}

const LIST_LANGUAGES = [
  { locale: 'en-US', title: 'QUOV · Reports', tabs: ['All 5', 'Running 1', 'Needs attention 1', 'Ready 2'],
    today: 'Today', yesterday: 'Yesterday', chips: ['Running', 'Needs attention', 'Stopped'],
    savedAs: 'Saved as Acme Bio.docx', empty: 'No reports here yet.' },
  { locale: 'zh-CN', title: 'QUOV · 报告', tabs: ['全部 5', '进行中 1', '需处理 1', '已完成 2'],
    today: '今天', yesterday: '昨天', chips: ['进行中', '需处理', '已停止'],
    savedAs: '已保存为 Acme Bio.docx', empty: '这里还没有报告。' },
];

for (const language of LIST_LANGUAGES) {
  test(`the list by day, its filters and its rows in ${language.locale}`, async () => {
    const view = await openList({ app_reports: { value: rows() } }, { locale: language.locale });
    const { page } = view;
    await page.waitForSelector('.report-row');
    assert.equal(await page.title(), language.title);
    assert.deepEqual(await texts(page, '.report-tab'), language.tabs);
    assert.equal(await page.getAttribute('.report-tab.is-active', 'aria-selected'), 'true');
    // The undated row gets no heading and leaves the last one standing.
    assert.deepEqual(await texts(page, '.report-day'), [language.today, language.yesterday]);
    const order = await page.$$eval('.report-list > *', (nodes) => nodes.map((n) =>
      n.classList.contains('report-day') ? 'day' : n.querySelector('.report-name').textContent));
    assert.deepEqual(order, ['day', 'Oncology landscape', 'Undated', 'Acme Bio', 'day', rows()[3].title, 'Stopped one']);
    assert.deepEqual(await texts(page, '.report-row .chip'), language.chips);
    assert.deepEqual(await page.$$eval('.report-icon', (nodes) => nodes.map((n) => n.classList[3])),
      ['tone-info', 'tone-ok', 'tone-ok', 'tone-warn', 'tone-gray']);
    const subs = await texts(page, '.report-row-sub');
    assert.deepEqual(subs.slice(0, 2), ['Deal scan', language.savedAs]);
    assert.ok(subs[2].startsWith(MARKUP + ' · '));
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.equal(await page.$$eval('.report-time', (n) => n.length), 4);
    assert.deepEqual(await view.violations(), []);

    await page.click('.report-tab[data-filter="ready"]');
    assert.deepEqual(await texts(page, '.report-name'), ['Undated', 'Acme Bio']);
    assert.deepEqual(await texts(page, '.report-day'), [language.today]);

    await page.click('.report-tab[data-filter="all"]');
    await page.click('.report-row:nth-of-type(5)');
    await page.waitForURL(/report\.html/);
    assert.equal(await address(page), 'report.html?task=a%20b%2F%C3%A9');
    await view.close();
  });
}

test('a filter without rows says so and the tabs keep their counts', async () => {
  const list = rows().filter((row) => row.phase !== 'attention');
  const view = await openList({ app_reports: { value: list } });
  await view.page.click('.report-tab[data-filter="attention"]');
  assert.equal(await view.page.isVisible('.report-empty'), true);
  assert.equal(await view.page.textContent('.report-empty'), 'No reports here yet.');
  assert.deepEqual(await texts(view.page, '.report-tab'), ['All 4', 'Running 1', 'Needs attention 0', 'Ready 2']);
  await view.close();
});

test('loading, a failure with nothing shown, and a failure that keeps the rows', async () => {
  let view = await harness.open('reports.html', { fixtures: shellFixtures({ app_reports: { pending: true } }) });
  await view.page.waitForFunction(() => document.querySelector('.report-empty').textContent !== '');
  assert.equal(await view.page.textContent('.report-empty'), 'Loading your reports…');
  assert.deepEqual(await texts(view.page, '.report-tab'), ['All', 'Running', 'Needs attention', 'Ready']);
  await view.page.waitForFunction(() => window.__stand_in.calls.some((c) => c.name === 'app_reports'));
  await view.settle('app_reports', { error: 'network' });
  await view.page.waitForFunction(() => document.querySelector('.report-empty').textContent.includes('couldn'));
  assert.equal(await view.page.textContent('.report-empty'),
    "Your reports couldn't load. They will be tried again shortly.");
  await view.close();

  // A kept list is drawn at once and stays when the load fails.
  view = await harness.open('reports.html', {
    fixtures: shellFixtures({ app_reports: { error: 'server' } }), clock: true,
  });
  await view.page.evaluate((kept) => localStorage.setItem('quov.view.reports', JSON.stringify(kept)), rows());
  await view.page.reload();
  await view.page.waitForSelector('.report-row');
  await view.page.waitForFunction(() => window.__stand_in.calls.some((c) => c.name === 'app_reports'));
  assert.equal((await texts(view.page, '.report-name')).length, 5);
  await view.close();
});

test('signed out: the banner, no kept list, and the list again after signing in', async () => {
  const view = await harness.open('reports.html', {
    clock: true,
    fixtures: shellFixtures({
      app_account: [{ error: 'signed_out' }, { value: { name: 'Ana', credits: 5 } }],
      app_reports: [{ error: 'signed_out' }, { value: rows() }],
      app_sign_in: { value: null },
    }),
  });
  const { page } = view;
  await page.waitForFunction(() => !document.querySelector('.sign-in-banner').hidden &&
    !document.querySelector('.report-empty').hidden);
  assert.equal(await page.textContent('.report-empty'), 'No reports here yet.');
  assert.equal(await page.evaluate(() => localStorage.getItem('quov.view.reports')), null);
  await page.click('.sign-in');
  assert.equal(await count(view, 'app_sign_in'), 1);
  await page.clock.fastForward(5000);
  await page.waitForSelector('.report-row');
  assert.equal(await page.isVisible('.sign-in-banner'), false);
  assert.equal((await texts(page, '.report-name')).length, 5);
  await view.close();
});

test('the list is loaded again every 20 s while visible, and the buttons', async () => {
  const view = await openList({ app_reports: { value: rows() } }, { clock: true });
  const { page } = view;
  await page.waitForSelector('.report-row');
  const before = await count(view, 'app_reports');
  await page.clock.fastForward(20000);
  await page.waitForFunction((n) => window.__stand_in.calls.filter((c) => c.name === 'app_reports').length > n, before);

  await page.click('.open-folder');
  assert.equal(await count(view, 'app_open_reports_folder'), 1);
  await page.click('.start-report');
  await page.waitForURL(/chat\.html/);
  assert.equal(await address(page), 'chat.html?ask=Write%20a%20report%20on%20');
  await view.close();
});

// An idle screen must not be redrawn: the engine paints for seconds after any change to the page,
// even one that writes the same text again.
test('a reload that answers as before changes nothing on the page; a new answer is drawn', async () => {
  const view = await openList({ app_reports: { value: rows() } }, { clock: true });
  const { page } = view;
  await page.waitForSelector('.report-row');
  await page.evaluate(() => {
    window.__changes = 0;
    new MutationObserver((records) => { window.__changes += records.length; })
      .observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const reloads = async () => {
    const before = await count(view, 'app_reports');
    await page.clock.fastForward(20000);
    await page.waitForFunction((n) => window.__stand_in.calls.filter((c) => c.name === 'app_reports').length > n, before);
    // The answer settles in promise callbacks after the call is seen.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  };
  await reloads();
  await reloads();
  assert.equal(await page.evaluate(() => window.__changes), 0);
  await view.set('app_reports', { value: rows().slice(0, 2) });
  await reloads();
  await page.waitForFunction(() => document.querySelectorAll('.report-row').length === 2);
  assert.ok(await page.evaluate(() => window.__changes) > 0);
  await view.close();
});

// The report screen.

function report(overrides = {}) {
  return {
    phase: 'ready', html: '<h1>Summary</h1><p>See <a href="/company/acme">Acme</a>, <a href="#">x</a> and ' +
      '<a href="https://quov.com/deal/7">the deal</a>.</p>',
    files: [{ format: 'docx', filename: 'Acme.docx' }, { format: 'pdf', filename: 'Acme.pdf' },
      { format: 'odt', filename: MARKUP }],
    saved: null, message: null, ...overrides,
  };
}

async function openReport(fixtures, options = {}) {
  const view = await harness.open(`report.html?task=${encodeURIComponent(options.task || 'r2')}`, {
    fixtures: shellFixtures({ app_reports: { value: rows() }, ...fixtures }), ...options,
  });
  return view;
}

const REPORT_LANGUAGES = [
  { locale: 'en-US', report: 'Report', back: 'Reports', openSite: 'Open on the website', saved: 'Saved on this computer as Acme Bio.docx.' },
  { locale: 'zh-CN', report: '报告', back: '报告', openSite: '在网站中打开', saved: '已保存到本机：Acme Bio.docx。' },
];

for (const language of REPORT_LANGUAGES) {
  test(`a report opened from a notice learns its name, in ${language.locale}`, async () => {
    const view = await openReport({ app_report: { value: report() }, app_reports: { pending: true } },
      { locale: language.locale });
    const { page } = view;
    await page.waitForSelector('.report-file');
    assert.equal(await page.textContent('.report-title'), language.report);
    assert.equal(await page.textContent('.report-sub'), '');
    assert.equal(await page.textContent('.back-link [data-text]'), language.back);
    assert.equal(await page.textContent('.open-site'), language.openSite);
    await view.settle('app_reports', { value: rows() });
    await page.waitForFunction(() => document.title === 'QUOV · Acme Bio');
    assert.equal(await page.textContent('.report-title'), 'Acme Bio');
    assert.ok((await page.textContent('.report-sub')).length > 0);

    await page.click('.report-file');
    await page.waitForFunction(() => document.querySelector('.report-saved').textContent !== '');
    assert.equal(await page.textContent('.report-saved'), language.saved);
    await view.close();
  });
}

test('a kept row gives the head at once, with its type and time', async () => {
  const view = await harness.open('report.html?task=r1', {
    fixtures: shellFixtures({ app_report: { pending: true } }),
  });
  await view.page.evaluate((kept) => localStorage.setItem('quov.view.reports', JSON.stringify(kept)), rows());
  await view.page.reload();
  await view.page.waitForFunction(() => document.querySelector('.report-title').textContent === 'Oncology landscape');
  assert.match(await view.page.textContent('.report-sub'), /^Deal scan · .+/);
  assert.equal(await view.page.textContent('.report-state'), 'Loading the report…');
  assert.equal(await count(view, 'app_reports'), 0);
  await view.close();
});

test('files, text and links of a ready report', async () => {
  const view = await openReport({ app_report: { value: report() } });
  const { page } = view;
  await page.waitForSelector('.report-file');
  assert.deepEqual(await texts(page, '.report-file'), ['Word', 'PDF', 'ODT']);
  assert.deepEqual(await page.$$eval('.report-file', (n) => n.map((b) => b.classList.contains('primary'))), [true, false, false]);
  assert.deepEqual(await page.$$eval('.report-file', (n) => n.map((b) => b.title)), ['Acme.docx', 'Acme.pdf', MARKUP]);
  assert.equal(await page.textContent('.report-text h1'), 'Summary');
  assert.equal(await page.isVisible('.report-state'), false);

  await page.click('.report-text a[href="/company/acme"]');
  await page.click('.report-text a[href="#"]');
  await page.click('.report-text a[href^="https://quov.com"]');
  await page.click('.open-site');
  const sites = (await view.calls()).filter((c) => c.name === 'app_open_site').map((c) => c.args.path);
  assert.deepEqual(sites, ['/company/acme', '/deal/7', '/reports/r2']);
  assert.equal(await address(page), 'report.html?task=r2');
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.deepEqual(await view.violations(), []);
  await view.close();
});

test('the state line by phase', async () => {
  const cases = [
    { view: report({ phase: 'running' }), line: 'QUOV is still writing this report. This page updates by itself.' },
    { view: report({ phase: 'attention' }), line: 'This report needs your attention.' },
    { view: report({ phase: 'attention', message: MARKUP }), line: MARKUP },
    { view: report({ phase: 'stopped', message: 'Cancelled by you' }), line: 'Cancelled by you', text: true },
    { view: report({ phase: 'stopped' }), line: 'This report was stopped.' },
    { view: report({ html: ' \n ' }), line: 'This report has no text to show here. Its files are above.', text: false },
  ];
  for (const c of cases) {
    const view = await openReport({ app_report: { value: c.view } });
    await view.page.waitForSelector('.report-file');
    assert.equal(await view.page.textContent('.report-state'), c.line, JSON.stringify(c.view.phase));
    if (c.text !== undefined) assert.equal(await view.page.isVisible('.report-text'), c.text);
    assert.equal(await view.page.evaluate(() => window.__injected), undefined);
    await view.close();
  }
});

test('a file button is busy while it opens and usable after a failure', async () => {
  const view = await openReport({ app_report: { value: report() }, app_report_file: { pending: true } });
  const { page } = view;
  await page.waitForSelector('.report-file');
  await page.click('.report-file:nth-of-type(2)');
  assert.equal(await page.textContent('.report-file:nth-of-type(2)'), 'Opening…');
  assert.equal(await page.isDisabled('.report-file:nth-of-type(2)'), true);
  const call = (await view.calls()).find((c) => c.name === 'app_report_file');
  assert.deepEqual(call.args, { taskId: 'r2', format: 'pdf', filename: 'Acme.pdf' });
  await view.settle('app_report_file', { error: 'network' });
  await page.waitForFunction(() => !document.querySelector('.report-file:nth-of-type(2)').disabled);
  assert.equal(await page.textContent('.report-file:nth-of-type(2)'), 'PDF');
  assert.equal(await page.textContent('.report-state'), "The file couldn't be opened. Try again shortly.");
  await view.close();
});

test('a running report is loaded again every 20 s until it is done; failures retry; signed out stops', async () => {
  let view = await openReport({ app_report: [{ value: report({ phase: 'running' }) }, { value: report() }] }, { clock: true });
  let { page } = view;
  await page.waitForSelector('.report-file');
  await page.clock.fastForward(20000);
  await page.waitForFunction(() => document.querySelector('.report-state').hidden);
  await page.clock.fastForward(60000);
  assert.equal(await count(view, 'app_report'), 2);
  await view.close();

  view = await openReport({ app_report: [{ error: 'server' }, { value: report() }] }, { clock: true });
  page = view.page;
  await page.waitForFunction(() => document.querySelector('.report-state').textContent.includes('couldn'));
  await page.clock.fastForward(20000);
  await page.waitForSelector('.report-file');
  await view.close();

  view = await openReport({ app_report: { error: 'no_region' } }, { clock: true });
  page = view.page;
  await page.waitForFunction(() => document.querySelector('.report-state').textContent.startsWith('Sign in'));
  await page.clock.fastForward(60000);
  assert.equal(await count(view, 'app_report'), 1);
  await view.close();
});
