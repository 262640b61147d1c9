'use strict';

// The menu-bar panel with a stand-in bridge: the connection line, running and ready work, the
// next meeting and the buttons.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const HOUR = 3600e3;
function reports(now) {
  return [
    { task_id: 'r1', phase: 'running', title: 'Market map', kind: 'Report' },
    { task_id: 'old', phase: 'ready', at: now - 25 * HOUR, title: 'Too old' },
    ...[1, 2, 3, 4, 5, 6].map((n) => ({ task_id: `t${n}`, phase: n === 2 ? 'attention' : 'ready', at: now - n * HOUR,
      title: `Ready ${n}`, kind: 'Brief', saved: n === 1 ? 'Ready 1.docx' : '' })),
  ];
}
const MEETINGS = {
  on: true,
  meetings: [
    { status: 'done', starts_at: '2026-12-17T08:00:00', company: 'Past', domains: [], brief: null },
    { status: 'preparing', starts_at: '2026-12-17T10:30:00', company: null, domains: ['acme.com', 'beta.io'], brief: null },
  ],
};

async function openPanel(overrides = {}, locale = 'en-US') {
  const now = Date.now();
  const view = await harness.open('panel.html', {
    locale,
    fixtures: {
      app_account: { value: { name: 'Ana', credits: 1 } },
      app_state: { value: { region: 'global', site: 'quov.com' } },
      app_reports: { value: reports(now) },
      deals_overview: { value: [{ id: 1, name: 'Acme', reading: { done: 2, total: 9 } }, { id: 2, name: 'Idle', reading: null }] },
      app_meetings: { value: MEETINGS },
      app_show_screen: { value: null },
      app_open_report: { value: null },
      app_open_lookup: { value: null },
      app_open_palette: { value: null },
      app_quit: { value: null },
      app_sign_in: { value: null },
      ...overrides,
    },
  });
  await view.page.waitForSelector('.panel-ready .panel-item, .panel-ready .panel-empty');
  await view.page.waitForFunction(() => document.querySelector('.panel-connection').textContent !== '');
  return view;
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

test('connected: the site, running work, four recent ready reports', async () => {
  const view = await openPanel();
  const { page } = view;
  assert.equal(await page.textContent('.panel-connection'), 'Connected · quov.com');
  assert.equal(await page.isVisible('.panel-sign-in'), false);
  assert.deepEqual(await texts(page, '.panel-running .panel-item-title'), ['Market map', 'Reading Acme']);
  assert.deepEqual(await texts(page, '.panel-running .panel-item-sub'), ['Report', '2/9']);
  assert.deepEqual(await texts(page, '.panel-ready .panel-item-title'), ['Ready 1', 'Ready 2', 'Ready 3', 'Ready 4']);
  assert.deepEqual(await texts(page, '.panel-ready .panel-item-sub'), ['Ready 1.docx', 'Needs you', 'Brief', 'Brief']);
  assert.deepEqual(await texts(page, '.panel-ready .panel-link'), ['Open', 'Answer', 'Open', 'Open']);
  assert.equal(await page.getAttribute('.panel-ready .panel-item >> nth=1 >> .dot', 'class'), 'dot dot-warn');
  await page.click('.panel-ready .panel-link >> nth=1');
  assert.deepEqual((await view.calls()).find((c) => c.name === 'app_open_report').args, { taskId: 't2' });
  assert.equal(await page.textContent('.panel-lookup'), 'Look up Alt+Shift+B');
  assert.equal(await page.textContent('.panel-ask'), 'Ask QUOV Ctrl+K');
  assert.deepEqual(await view.violations(), []);
  await view.close();
});

test('signed out shows Sign in; offline does not', async () => {
  let view = await openPanel({ app_account: { error: 'signed_out' } });
  assert.equal(await view.page.textContent('.panel-connection'), 'Not signed in');
  assert.equal(await view.page.isVisible('.panel-sign-in'), true);
  await view.page.click('.panel-sign-in');
  assert.ok((await view.names()).includes('app_sign_in'));
  await view.close();
  view = await openPanel({ app_account: { error: 'network' } }, 'zh-CN');
  assert.equal(await view.page.textContent('.panel-connection'), '未登录');
  assert.equal(await view.page.isVisible('.panel-sign-in'), false);
  await view.close();
});

test('the next meeting, and none while meeting prep is off', async () => {
  let view = await openPanel();
  await view.page.waitForSelector('.panel-meeting:not([hidden])');
  const title = await view.page.textContent('.panel-meeting .panel-item-title');
  assert.match(title, / · Meeting with acme.com, beta.io$/);
  assert.equal(await view.page.textContent('.panel-meeting .panel-item-sub'), 'Brief being prepared');
  await view.close();
  view = await openPanel({ app_meetings: { value: { ...MEETINGS, on: false } } });
  await view.page.waitForTimeout(200);
  assert.equal(await view.page.isVisible('.panel-meeting'), false);
  await view.close();
});

test('failures leave empty parts', async () => {
  const view = await openPanel({ app_reports: { error: 'network' }, deals_overview: { error: 'deal folders are not available' },
    app_meetings: { error: 'network' } }, 'zh-CN');
  const { page } = view;
  assert.deepEqual(await texts(page, '.panel-empty'), ['没有进行中的任务。', '过去一天没有新完成的内容。']);
  assert.equal(await page.isVisible('.panel-meeting'), false);
  await view.close();
});

test('footer links open screens; the buttons and quit call their commands', async () => {
  const view = await openPanel();
  const { page } = view;
  assert.deepEqual(await texts(page, '.panel-footer-link'), ['Open QUOV', 'Deal folders', 'Settings', 'Quit QUOV']);
  await page.click('.panel-footer-link:text-is("Deal folders")');
  await page.click('.panel-lookup');
  await page.click('.panel-ask');
  await page.click('.panel-quit');
  const calls = (await view.calls()).filter((c) => c.name.startsWith('app_show') || c.name.startsWith('app_open_') || c.name === 'app_quit');
  assert.deepEqual(calls, [
    { name: 'app_show_screen', args: { page: 'deals.html', folder: null } },
    { name: 'app_open_lookup', args: {} },
    { name: 'app_open_palette', args: {} },
    { name: 'app_quit', args: {} },
  ]);
  await view.close();
});

test('a refresh from the program reads everything again; titles are text', async () => {
  const view = await openPanel({ app_reports: { value: [{ task_id: 'x', phase: 'running', title: MARKUP }] } });
  const { page } = view;
  const before = (await view.names()).length;
  await page.evaluate(() => window.quovPanel.refresh());
  await page.waitForFunction((n) => window.__stand_in.calls.length >= n + 5, before);
  assert.equal(await page.textContent('.panel-running .panel-item-title'), MARKUP);
  assert.equal(await page.$('img'), null);
  await view.close();
});
