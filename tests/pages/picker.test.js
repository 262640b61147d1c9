'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent.trim()));
const visibleBadges = (page) => page.$$eval('.region-card', (cards) => cards
  .filter((card) => getComputedStyle(card.querySelector('.region-badge')).display !== 'none')
  .map((card) => card.dataset.region));

const LANGUAGES = [
  {
    locale: 'en-US', lang: 'en',
    title: 'Welcome to QUOV', names: ['China', 'Global'],
    notes: ['Accounts registered in mainland China', 'Accounts registered outside mainland China'],
    hint: 'You can change this later from the menu: Switch Region.', label: 'Region', badge: 'Current',
    error: 'QUOV could not open. Check your internet connection and try again.',
  },
  {
    locale: 'zh-CN', lang: 'zh-CN',
    title: '欢迎使用 QUOV', names: ['中国区', '海外区'],
    notes: ['在中国大陆注册的账户', '在中国大陆以外注册的账户'],
    hint: '之后可在菜单「切换区域」中更改。', label: '区域', badge: '当前',
    error: 'QUOV 无法打开，请检查网络连接后重试。',
  },
];

for (const language of LANGUAGES) {
  test(`picker draws its texts in ${language.locale}`, async () => {
    const view = await harness.open('index.html', { locale: language.locale });
    const { page } = view;
    assert.equal(await page.title(), 'QUOV');
    assert.equal(await page.getAttribute('html', 'lang'), language.lang);
    assert.equal(await page.textContent('.title'), language.title);
    assert.equal(await page.textContent('.regions-label'), language.label);
    assert.deepEqual(await texts(page, '.region-name'), language.names);
    assert.deepEqual(await texts(page, '.region-note'), language.notes);
    assert.deepEqual(await texts(page, '.region-site'), ['quov.cn', 'quov.com']);
    assert.deepEqual(await texts(page, '.region-badge'), [language.badge, language.badge]);
    assert.equal(await page.textContent('.hint'), language.hint);
    assert.equal(await page.isVisible('.alert'), false);
    assert.deepEqual(await visibleBadges(page), []);
    assert.deepEqual(await view.calls(), []);
    assert.deepEqual(await view.violations(), []);
    assert.deepEqual(view.errors, []);
    await view.close();
  });

  test(`a refused choice shows the error in ${language.locale} and lets the user choose again`, async () => {
    const view = await harness.open('index.html', {
      locale: language.locale, fixtures: { choose_region: { pending: true } },
    });
    const { page } = view;
    await page.click('.region-card[data-region="global"]');
    assert.deepEqual(await page.$$eval('.region-card', (c) => c.map((x) => x.disabled)), [true, true]);
    assert.equal(await page.getAttribute('.region-card[data-region="global"]', 'class'), 'region-card is-loading');
    // Disabled cards start no second call.
    await page.click('.region-card[data-region="china"]', { force: true });
    await page.click('.region-card[data-region="global"]', { force: true });
    assert.deepEqual(await view.calls(), [{ name: 'choose_region', args: { region: 'global' } }]);

    assert.equal(await view.settle('choose_region', { error: 'could not save settings: Permission denied' }), true);
    await page.waitForSelector('.alert:not([hidden])');
    assert.equal(await page.textContent('.alert'), language.error);
    assert.deepEqual(await page.$$eval('.region-card', (c) => c.map((x) => x.disabled)), [false, false]);
    assert.equal(await page.$('.is-loading'), null);
    assert.ok(view.console.some((m) => m.type === 'error' && m.text.startsWith('choose_region failed')));

    await view.set('choose_region', { value: null });
    await page.click('.region-card[data-region="china"]');
    assert.deepEqual((await view.calls()).map((c) => c.args.region), ['global', 'china']);
    await view.close();
  });
}

test('the current region from the query gets the badge, and only it', async () => {
  for (const [query, marked] of [['?current=global', ['global']], ['?current=china', ['china']],
    ['?current=mars', []], ['', []]]) {
    const view = await harness.open(`index.html${query}`);
    assert.deepEqual(await visibleBadges(view.page), marked, query);
    assert.deepEqual(await view.page.$$eval('.is-current', (c) => c.map((x) => x.dataset.region)), marked);
    await view.close();
  }
});

test('a successful choice leaves the page to the program', async () => {
  const view = await harness.open('index.html', { fixtures: { choose_region: { value: null } } });
  await view.page.click('.region-card[data-region="china"]');
  await view.page.waitForFunction(() => window.__stand_in.calls.length === 1);
  assert.deepEqual(await view.calls(), [{ name: 'choose_region', args: { region: 'china' } }]);
  assert.equal(await view.page.isVisible('.alert'), false);
  assert.deepEqual(await view.violations(), []);
  await view.close();
});
