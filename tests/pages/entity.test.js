'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const shellFixtures = { app_state: { value: { region: 'global' } }, deals_overview: { value: [] }, app_account: { value: { name: 'Ana' } } };

const COMPANY = {
  '客户名称': '艾克姆', name_i18n: 'Acme Bio Inc.', '客户类型': '投资机构', '所处国家': '美国', Ticker: 'ACME',
  '市值/估值': '1200', '母公司': 'Parent Co', '网址': 'https://acme.example.com/', '主要核心pipeline的名字': 'AB-101\nAB-202',
};
const DEAL_ROW = {
  '交易名称': 'Acme-Beta licence', '买方公司': 'Beta', '卖方/合作方': '艾克姆', '交易类型': '许可',
  '首付款($M)': '300', '交易总额($M)': '2600', '宣布日期': '2025-01-02',
};
const drugRows = (n, from = 0) => Array.from({ length: n }, (_, i) => ({ '资产名称': `AB-${from + i}`, '所属客户': 'Acme Bio', '临床阶段': 'Phase 1' }));

function companyFixtures(extra = {}) {
  return {
    ...shellFixtures,
    app_entity: { value: COMPANY },
    app_entity_list: [
      { value: { items: drugRows(3), total: 3 } },
      { value: [DEAL_ROW] },
      { value: { data: [{ '试验ID': '', '记录ID': 'CT-1', '数据状态': '进行中', '临床期次': 'Phase 2' }] } },
    ],
    app_open_website: { value: null },
    ...extra,
  };
}

async function open(link, { locale = 'en-US', fixtures, clock } = {}) {
  const view = await harness.open(`entity.html?link=${encodeURIComponent(link)}`, { locale, fixtures, clock });
  return view;
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const rendered = (page) => page.waitForFunction(() => document.title !== 'QUOV');
const listsDrawn = (page, n) => page.waitForFunction((count) => document.querySelectorAll('.entity-card .rows, .entity-card .card-empty').length >= count, n);
const facts = (page) => page.$$eval('.fact', (nodes) => nodes.map((n) => [n.querySelector('.fact-label').textContent, n.querySelector('.fact-value').textContent]));
const cardTitles = (page, selector) => page.$$eval(`${selector} > .card .card-head h2, ${selector} > .entity-card .card-head h2`, (n) => n.map((x) => x.textContent));

test('a company: facts, passages and three lists in two columns, in both languages', async () => {
  const cases = [
    {
      locale: 'en-US', title: 'QUOV · Acme Bio Inc.', kind: 'Company', sub: 'Investor · United States · ACME',
      facts: [['Type', 'Investor'], ['Country', 'United States'], ['Ticker', 'ACME'], ['Market value', '1200'],
        ['Parent company', 'Parent Co'], ['Website', 'acme.example.com']],
      left: ['Drugs', 'Trials'], right: ['Deals'], pipeline: 'Core pipeline',
      deal: 'License · with Beta · USD 300m upfront, up to USD 2.6bn', trial: 'Ongoing',
    },
    {
      locale: 'zh-CN', title: 'QUOV · 艾克姆', kind: '公司', sub: '投资机构 · 美国 · ACME',
      facts: [['类型', '投资机构'], ['国家', '美国'], ['股票代码', 'ACME'], ['市值/估值', '1200'],
        ['母公司', 'Parent Co'], ['网址', 'acme.example.com']],
      left: ['药物', '临床试验'], right: ['交易'], pipeline: '核心管线',
      deal: '许可 · 与 Beta · 首付 3 亿美元，总额最高 26 亿美元', trial: '进行中',
    },
  ];
  for (const c of cases) {
    const view = await open('/companies/Acme', { locale: c.locale, fixtures: companyFixtures() });
    const { page } = view;
    await rendered(page);
    await listsDrawn(page, 3);
    assert.equal(await page.title(), c.title);
    assert.equal(await page.textContent('.entity-kind'), c.kind);
    assert.equal(await page.textContent('.entity-sub'), c.sub);
    assert.deepEqual(await facts(page), c.facts);
    assert.deepEqual(await texts(page, '.passage'), ['AB-101\nAB-202']);
    assert.deepEqual(await cardTitles(page, '.entity-column:first-child'), c.left);
    assert.deepEqual(await cardTitles(page, '.entity-column:last-child'), c.right);
    assert.ok((await texts(page, '.entity-wide h2')).includes(c.pipeline));
    assert.deepEqual(await texts(page, '.entity-column:last-child .row-sub'), [c.deal]);
    assert.deepEqual(await texts(page, '.entity-column:first-child .entity-card:last-child .row-title'), ['CT-1']);
    assert.deepEqual(await texts(page, '.entity-column:first-child .entity-card:last-child .row-sub'), [c.trial]);
    const lists = (await view.calls()).filter((call) => call.name === 'app_entity_list').map((call) => call.args);
    assert.deepEqual(lists, ['assets', 'deals', 'trials'].map((list) => ({ link: '/companies/Acme', list, page: 1 })));
    await view.close();
  }
});

test('a row opens its record with blanks and slashes encoded twice', async () => {
  const view = await open('/companies/Acme', {
    fixtures: companyFixtures({
      app_entity_list: [{ value: [{ '资产名称': 'AB/1 x', '所属客户': 'Acme Bio' }] }, { value: [] }, { value: [] }],
    }),
  });
  const { page } = view;
  await listsDrawn(page, 3);
  await page.click('.row-button');
  await page.waitForURL(/link=/);
  const link = new URL(page.url()).searchParams.get('link');
  assert.equal(link, '/assets/Acme%2520Bio/AB%252F1%2520x');
  await view.close();
});

test('list paging: 8 rows, then 25 more, then the next page', async () => {
  const oneLoad = await open('/assets/Acme/AB', {
    fixtures: { ...shellFixtures, app_entity: { value: {} }, app_entity_list: { value: { items: drugRows(30).map((r, i) => ({ '试验ID': `NCT${i}` })), total: 30, total_pages: 1 } } },
  });
  let page = oneLoad.page;
  await listsDrawn(page, 1);
  assert.equal(await page.title(), 'QUOV · Drug');
  assert.equal(await page.$$eval('.row', (n) => n.length), 8);
  assert.equal(await page.textContent('.list-counter'), '8 of 30');
  await page.click('.list-more');
  assert.equal(await page.$$eval('.row', (n) => n.length), 30);
  assert.equal(await page.textContent('.list-counter'), '');
  assert.equal(await page.isVisible('.list-more'), false);
  assert.equal(await page.isVisible('.entity-foot'), false);
  await oneLoad.close();

  const paged = await open('/companies/Acme', {
    fixtures: companyFixtures({
      app_entity_list: [
        { value: { items: drugRows(25), total: 30, total_pages: 2 } }, { value: [] }, { value: [] },
        { error: 'network' }, { value: { items: drugRows(5, 25), total: 30, total_pages: 2 } },
      ],
    }),
  });
  page = paged.page;
  await listsDrawn(page, 3);
  const drugs = '.entity-column:first-child .entity-card:first-child';
  assert.equal(await page.textContent(`${drugs} .count`), '30');
  assert.equal(await page.textContent(`${drugs} .list-counter`), '8 of 30');
  await page.click(`${drugs} .list-more`);
  assert.equal(await page.$$eval(`${drugs} .row`, (n) => n.length), 25);
  assert.equal(await page.textContent(`${drugs} .list-counter`), '25 of 30');
  // The next page fails: the rows and the button stay, and the next click asks for it again.
  await page.click(`${drugs} .list-more`);
  await page.waitForFunction((s) => !document.querySelector(`${s} .list-more`).disabled, drugs);
  assert.equal(await page.$$eval(`${drugs} .row`, (n) => n.length), 25);
  assert.equal(await page.isVisible(`${drugs} .list-more`), true);
  assert.ok(paged.console.some((m) => m.type === 'error' && m.text.includes('more rows failed')));
  await page.click(`${drugs} .list-more`);
  await page.waitForFunction((s) => document.querySelectorAll(`${s} .row`).length === 30, drugs);
  assert.equal(await page.isVisible(`${drugs} .list-more`), false);
  const asked = (await paged.calls()).filter((c) => c.name === 'app_entity_list').map((c) => c.args.page);
  assert.deepEqual(asked, [1, 1, 1, 2, 2]);
  await paged.close();
});

test('a drug: partners only from two, codes by language, the empty record', async () => {
  const one = [{ canonical_name: 'Acme', role: 'owner' }];
  const two = [...one, { canonical_name: 'Beta', role: 'licensee', territory: 'China', entity_subtype: 'investor' }];
  const drug = (organizations) => ({
    '资产名称': 'AB-101', '内部代号': 'AB101', '资产代号': 'ACM-1', '靶点': "['KRAS', 'G12C']",
    '适应症': 'Solid Tumor|Melanoma', relations: { organizations },
  });
  for (const [organizations, partners] of [[one, false], [two, true]]) {
    const view = await open('/assets/Acme/AB-101', {
      fixtures: { ...shellFixtures, app_entity: { value: drug(organizations) }, app_entity_list: { value: [] } },
    });
    await listsDrawn(view.page, partners ? 2 : 1);
    const titles = await texts(view.page, '.entity-card h2');
    assert.equal(titles.includes('Companies with rights'), partners);
    if (partners) {
      assert.deepEqual(await texts(view.page, '.entity-card .row-sub'), ['Owner', 'Licensee · China']);
      // Only a company opens.
      assert.equal(await view.page.$$eval('.entity-lists .row-button', (n) => n.length), 1);
    }
    assert.deepEqual(await facts(view.page), [['Target', 'KRAS, G12C'], ['Indications', 'Solid Tumor, Melanoma'], ['Code', 'AB101']]);
    await view.close();
  }
  const zh = await open('/assets/Acme/AB-101', {
    locale: 'zh-CN', fixtures: { ...shellFixtures, app_entity: { value: drug(one) }, app_entity_list: { value: [] } },
  });
  await listsDrawn(zh.page, 1);
  assert.deepEqual((await facts(zh.page)).map((f) => f[0]), ['靶点', '适应症', '内部代号', '资产代号']);
  await zh.close();

  const empty = await open('/companies/Nobody', { fixtures: { ...shellFixtures, app_entity: { value: {} }, app_entity_list: { value: [] } } });
  await listsDrawn(empty.page, 3);
  assert.equal(await empty.page.title(), 'QUOV · Company');
  assert.equal(await empty.page.$$eval('.entity-wide', (n) => n.length), 0);
  assert.deepEqual(await texts(empty.page, '.card-empty'), ['None recorded.', 'None recorded.', 'None recorded.']);
  await empty.close();
});

test('deal money in both languages, a value that is no number unchanged', async () => {
  const deal = { '交易名称': 'D', '首付款($M)': '50', '里程碑总额($M)': 'undisclosed', '交易总额($M)': '2,600', '来源链接': 'javascript:x', '新闻标题': 'Headline' };
  const cases = [
    ['en-US', [['Upfront', 'USD 50m'], ['Milestones', 'undisclosed'], ['Total value', 'USD 2.6bn']]],
    ['zh-CN', [['首付款', '5000 万美元'], ['里程碑总额', 'undisclosed'], ['交易总额', '26 亿美元']]],
  ];
  for (const [locale, expected] of cases) {
    const view = await open('/deals/D', { locale, fixtures: { ...shellFixtures, app_entity: { value: deal } } });
    await rendered(view.page);
    assert.deepEqual(await facts(view.page), expected);
    // A source card with the headline and no link for a script address.
    assert.deepEqual(await texts(view.page, '.entity-wide:last-child p'), ['Headline']);
    assert.equal(await view.page.$$eval('.entity-body a', (n) => n.length), 0);
    await view.close();
  }
});

test('failures: no record, signed out, and a retry after 30 s', async () => {
  for (const [error, text] of [['not_found', 'QUOV has no record at this address. It may have been renamed or merged.'],
    ['not a record', 'QUOV has no record at this address. It may have been renamed or merged.']]) {
    const view = await open('/brief', { fixtures: { ...shellFixtures, app_entity: { error } } });
    await view.page.waitForFunction((t) => document.querySelector('.entity-state').textContent === t, text);
    assert.equal(await view.page.textContent('.entity-kind'), '');
    await view.close();
  }
  // Signed out: the banner, and the record loads by itself once the shell sees a sign-in.
  const signedOut = await open('/companies/Acme', {
    clock: 'paused',
    fixtures: companyFixtures({
      app_account: [{ error: 'signed_out' }, { value: { name: 'Ana' } }],
      app_entity: [{ error: 'signed_out' }, { value: COMPANY }],
      app_sign_in: { value: null },
    }),
  });
  await signedOut.page.waitForSelector('.sign-in-banner:not([hidden])');
  assert.equal(await signedOut.page.isVisible('.entity-state'), false);
  await signedOut.page.click('.sign-in');
  await signedOut.page.clock.runFor(5000);
  await rendered(signedOut.page);
  assert.equal(await signedOut.page.isVisible('.sign-in-banner'), false);
  assert.ok((await signedOut.names()).includes('app_sign_in'));
  await signedOut.close();

  const view = await open('/companies/Acme', {
    clock: 'paused', fixtures: companyFixtures({ app_entity: [{ error: 'busy' }, { value: COMPANY }] }),
  });
  const { page } = view;
  await page.waitForFunction(() => document.querySelector('.entity-state').textContent.indexOf('tried again') > 0);
  await page.clock.runFor(29000);
  assert.equal((await view.names()).filter((n) => n === 'app_entity').length, 1);
  await page.clock.runFor(1000);
  await rendered(page);
  assert.equal(await page.isVisible('.entity-state'), false);
  await page.click('.open-site');
  assert.deepEqual((await view.calls()).find((c) => c.name === 'app_open_website').args, { path: '/companies/Acme' });
  // The chat screen takes the question into its box and then shows its own address, so the
  // address asked for is the one to check.
  const asked = page.waitForRequest(/chat\.html/);
  await page.click('.ask-quov');
  assert.equal(new URL((await asked).url()).searchParams.get('ask'), 'What should I know about Acme Bio Inc.?');
  await view.close();
});

test('markup in every service value stays text', async () => {
  const hostile = {};
  for (const key of Object.keys(COMPANY)) hostile[key] = MARKUP;
  hostile['网址'] = `https://x.example.com/${MARKUP}`;
  const view = await open('/companies/Acme', {
    fixtures: companyFixtures({
      app_entity: { value: hostile },
      app_entity_list: { value: [{ '资产名称': MARKUP, '所属客户': MARKUP, '靶点': MARKUP, '适应症': MARKUP, '临床阶段': MARKUP }] },
    }),
  });
  const { page } = view;
  await listsDrawn(page, 3);
  assert.equal(await page.$$eval('.shell-main img, .shell-main b', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await page.textContent('.entity-name'), MARKUP);
  assert.deepEqual(await view.violations(), []);
  await view.close();
});
