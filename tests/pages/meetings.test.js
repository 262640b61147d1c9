'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const STATE = {
  region: 'global', site: 'quov.com', site_domains: ['quov.cn', 'quov.com'], lookup_shortcut: 'Alt+Shift+B',
  meeting_prep_available: true, meeting_prep_on: true,
};

function fixtures(overrides = {}) {
  return {
    app_state: { value: STATE },
    deals_overview: { value: [] },
    app_account: { error: 'signed_out' },
    app_meetings: { pending: true },
    app_set_meeting_prep: { value: null },
    app_skip_meeting: { value: null },
    app_open_meeting_brief: { value: null },
    app_open_reports_folder: { value: null },
    ...overrides,
  };
}

function answer(overrides = {}) {
  return { available: true, on: true, calendar: 'allowed', meetings: [], briefs: [], ...overrides };
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const shown = (page, selector) => page.$eval(selector, (n) => !n.hidden);

async function openMeetings(locale = 'en-US') {
  const view = await harness.open('meetings.html', { locale, clock: 'paused', fixtures: fixtures() });
  await view.page.waitForFunction(() => window.__stand_in.calls.some((c) => c.name === 'app_meetings'));
  return view;
}

async function settle(view, value) {
  await view.settle('app_meetings', { value });
  await view.page.waitForFunction(() => document.querySelector('.meeting-list').childNodes.length > 0
    || document.querySelector('.brief-list').childNodes.length > 0);
}

// Local noon today, in the page's own clock.
const noon = (page) => page.evaluate(() => { const d = new Date(); d.setHours(12, 0, 0, 0); return d.getTime(); });

test('before the first answer the header is bare and the briefs say none yet', async () => {
  const view = await openMeetings();
  const { page } = view;
  assert.equal(await shown(page, '.prep-chip'), false);
  assert.equal(await shown(page, '.prep-toggle'), false);
  assert.deepEqual(await texts(page, '.meeting-list > *'), []);
  assert.deepEqual(await texts(page, '.brief-list > *'), ['No briefs yet.']);
  assert.equal(await page.title(), 'QUOV · Meetings');
  await view.close();
});

test('the switch and the explanations follow availability, the switch and the permission', async () => {
  const cases = [
    { value: answer({ available: false, on: false, calendar: 'denied' }), chip: null,
      list: ["Meeting prep reads the desktop's calendar service, which isn't running on this computer."] },
    { value: answer({ on: false, calendar: 'denied' }), chip: 'Meeting prep is off', toggle: false,
      list: ['Turn it on', "QUOV can't read the calendars", 'Turn on meeting prep'] },
    { value: answer({ on: false, calendar: 'restricted' }), chip: 'Meeting prep is off', toggle: false,
      list: ['Turn it on', 'Calendar access is restricted', 'Turn on meeting prep'] },
    { value: answer({ on: false, calendar: 'not_asked' }), chip: 'Meeting prep is off', toggle: false,
      list: ['Turn it on', 'Turn on meeting prep'] },
    { value: answer(), chip: 'Meeting prep is on', toggle: true, list: ['No timed meetings in the next 7 days.'] },
  ];
  for (const c of cases) {
    const view = await openMeetings();
    const { page } = view;
    await settle(view, c.value);
    const list = await texts(page, '.meeting-list > *');
    assert.equal(list.length, c.list.length, JSON.stringify(list));
    c.list.forEach((start, i) => assert.ok(list[i].startsWith(start), `${list[i]} / ${start}`));
    if (c.chip === null) {
      assert.equal(await shown(page, '.prep-chip'), false);
      assert.equal(await shown(page, '.prep-toggle'), false);
    } else {
      assert.equal(await page.textContent('.prep-chip'), c.chip);
      assert.equal(await shown(page, '.prep-toggle'), c.toggle);
    }
    await view.close();
  }
});

test('turning on calls the switch and reads the state again three times', async () => {
  const view = await openMeetings();
  const { page } = view;
  await settle(view, answer({ on: false, calendar: 'not_asked' }));
  await view.set('app_meetings', { value: answer() });
  await page.click('.turn-on');
  await page.clock.runFor(21000);
  const calls = await view.calls();
  assert.deepEqual(calls.filter((c) => c.name === 'app_set_meeting_prep').map((c) => c.args), [{ on: true }]);
  assert.equal(calls.filter((c) => c.name === 'app_meetings').length, 4);
  await page.click('.prep-toggle');
  const after = await view.calls();
  assert.deepEqual(after.filter((c) => c.name === 'app_set_meeting_prep').pop().args, { on: false });
  await view.close();
});

for (const language of [
  { locale: 'en-US', today: 'Today', tomorrow: 'Tomorrow', brief: 'Brief ready', done: 'Looked at',
    skip: 'Skip', open: 'Open brief', colleagues: 'Colleagues only', with: 'Meeting with acme.com, b.io',
    limit: "Today's 6 briefs are used; briefs start again tomorrow." },
  { locale: 'zh-CN', today: '今天', tomorrow: '明天', brief: '简报已就绪', done: '已处理',
    skip: '跳过', open: '打开简报', colleagues: '仅同事', with: '与 acme.com, b.io 的会议',
    limit: '今天的 6 份简报已用完，明天恢复。' },
]) {
  test(`meetings by day with their chips and buttons (${language.locale})`, async () => {
    const view = await openMeetings(language.locale);
    const { page } = view;
    const at = await noon(page);
    const hour = 3600000;
    await settle(view, answer({
      meetings: [
        { key: 'a@1', starts_at: at + hour, domains: ['acme.com'], status: 'brief', company: MARKUP, brief: 'Meeting brief – Acme.docx' },
        { key: 'b@2', starts_at: at + 2 * hour, domains: ['acme.com', 'b.io'], status: 'preparing', company: null, brief: null },
        { key: 'c@3', starts_at: at + 3 * hour, domains: [], status: 'no_outside', company: null, brief: null },
        { key: 'd@4', starts_at: at + 24 * hour, domains: [MARKUP], status: 'limit', company: null, brief: null },
        { key: 'e@5', starts_at: at + 48 * hour, domains: ['x.com'], status: 'something_new', company: null, brief: null },
      ],
    }));
    assert.deepEqual(await texts(page, '.list-day'), [
      language.today, language.tomorrow,
      await page.evaluate(([ms, loc]) => new Date(ms).toLocaleDateString(loc, { weekday: 'long', month: 'long', day: 'numeric' }),
        [at + 48 * hour, language.locale === 'zh-CN' ? 'zh-CN' : 'en']),
    ]);
    const titles = await texts(page, '.meeting-title');
    assert.equal(titles[0], MARKUP);
    assert.equal(titles[1], language.with);
    assert.equal(titles[2], language.colleagues);
    assert.ok(titles[3].includes(MARKUP));
    const chips = await texts(page, '.meeting-chip');
    assert.equal(chips[0], language.brief);
    assert.equal(chips[4], language.done);
    assert.ok((await texts(page, '.meeting-sub')).includes(language.limit));
    assert.deepEqual(await texts(page, '.meeting .button'), [language.open, language.skip]);
    assert.equal(await page.evaluate(() => window.__injected === true || document.querySelector('.meeting-list b') !== null), false);

    await page.click('.open-brief');
    await page.click('.skip-meeting');
    const calls = await view.calls();
    assert.deepEqual(calls.find((c) => c.name === 'app_open_meeting_brief').args, { name: 'Meeting brief – Acme.docx' });
    assert.deepEqual(calls.find((c) => c.name === 'app_skip_meeting').args, { key: 'b@2' });
    assert.equal(await page.$eval('.skip-meeting', (n) => n.disabled), true);
    await page.waitForFunction(() => window.__stand_in.calls.filter((c) => c.name === 'app_meetings').length === 2);
    await view.close();
  });
}

test('saved briefs drop ".docx" in any case and open by name', async () => {
  const view = await openMeetings();
  const { page } = view;
  await settle(view, answer({ briefs: [
    { name: 'Report.DOCX', modified: Date.UTC(2025, 2, 4, 9, 5) },
    { name: `${MARKUP}.docx`, modified: Date.UTC(2025, 2, 3, 9, 5) },
  ] }));
  assert.deepEqual(await texts(page, '.brief-title'), ['Report', MARKUP]);
  await page.click('.open-saved-brief');
  await page.click('.open-briefs-folder');
  const calls = await view.calls();
  assert.deepEqual(calls.find((c) => c.name === 'app_open_meeting_brief').args, { name: 'Report.DOCX' });
  assert.ok(calls.some((c) => c.name === 'app_open_reports_folder'));
  await view.close();
});

test('a failed read shows the failure only when nothing was shown before', async () => {
  const view = await openMeetings('zh-CN');
  const { page } = view;
  await view.settle('app_meetings', { error: 'calendar not allowed' });
  await page.waitForSelector('.load-failed');
  assert.equal(await page.textContent('.load-failed'), '无法读取日历。请确认桌面的日历服务正在运行，并已设置好日历。');

  await view.set('app_meetings', [{ value: answer() }, { error: 'calendar not allowed' }]);
  await page.clock.runFor(60000);
  await page.waitForSelector('.meeting-list .empty');
  await page.clock.runFor(60000);
  await page.waitForFunction(() => window.__stand_in.calls.filter((c) => c.name === 'app_meetings').length === 3);
  assert.equal(await page.$('.load-failed'), null);
  assert.equal(await page.textContent('.prep-chip'), '会议准备已开启');
  await view.close();
});
