'use strict';

// The screen shell through the Settings form of setup.html: the sidebar, kept views, the account
// poll, the Ctrl+K palette with local and service results, and the toast.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const STATE = {
  region: 'global', site: 'quov.com', site_domains: ['quov.cn', 'quov.com'], lookup_shortcut: 'Alt+Shift+B',
  meeting_prep_available: false, meeting_prep_on: false,
};
const SETUP = { setup_done: true, lookup_allowed: true, open_at_login: false };
const FOLDERS = [
  { id: 3, name: 'Acme Bio', path: '/d/Acme', reading: null, counts: { files: 4 } },
  { id: 4, name: 'Beta Tx', path: '/d/Beta', reading: { done: 1, total: 5 }, counts: { files: 5 } },
];
const LOCAL = {
  folders: [{ id: 3, name: 'Acme Bio' }],
  files: [{ folder_id: 3, folder: 'Acme Bio', path: 'deck/Term Sheet.pdf' }],
  passages: [{ folder_id: 3, folder: 'Acme Bio', file: 'deck/Acme.pptx', unit: 'slide', number: 4, text: 'upfront of 20' }],
};
const EMPTY_LOCAL = { folders: [], files: [], passages: [] };

function fixtures(overrides = {}) {
  return {
    app_state: { value: STATE },
    app_setup_state: { value: SETUP },
    deals_overview: { value: FOLDERS },
    app_account: { value: { name: 'ana lima', credits: 1234.6 } },
    app_search_local: { value: LOCAL },
    lookup_search: { value: {} },
    ...overrides,
  };
}

async function openSettings(options = {}) {
  const view = await harness.open('setup.html', options);
  await view.page.waitForSelector('.shell-nav .shell-account .avatar, .shell-nav .shell-sign-in');
  return view;
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

async function openPalette(page, query) {
  await page.keyboard.press('Control+k');
  await page.waitForSelector('.palette-backdrop:not([hidden])');
  if (query !== undefined) await page.fill('.palette-input', query);
}

for (const language of [
  {
    locale: 'en-US',
    items: ['Today', 'Chat', 'SearchCtrl+K', 'Look upAlt+Shift+B', 'Meetings', 'Reports', 'Deal folders',
      'Acme Bio', 'Beta Tx…', 'Add deal folder', 'QUOV website', 'Settings'],
    sub: 'Desktop · Global', credits: '1,235 credits', signIn: 'Sign in',
  },
  {
    locale: 'zh-CN',
    items: ['今日', '对话', '搜索Ctrl+K', '速查Alt+Shift+B', '会议', '报告', '交易文件夹', 'Acme Bio', 'Beta Tx…',
      '添加交易文件夹', 'QUOV 网站', '设置'],
    sub: '桌面版 · 全球', credits: '1,235 积分', signIn: '登录',
  },
]) {
  test(`the sidebar draws screens, folders and the account (${language.locale})`, async () => {
    const view = await openSettings({ locale: language.locale, fixtures: fixtures() });
    const { page } = view;
    await page.waitForSelector('.shell-credits');
    assert.deepEqual(await texts(page, '.shell-item'), language.items);
    assert.equal(await page.textContent('.shell-sub'), language.sub);
    assert.equal(await page.textContent('.avatar'), 'A');
    assert.equal(await page.textContent('.shell-credits'), language.credits);
    assert.deepEqual(await texts(page, '.shell-item.is-current'), [language.items[11]]);
    assert.equal(await page.getAttribute('a.shell-item[data-key="folder-4"]', 'href'), 'deals.html?folder=4');
    assert.equal(await page.getAttribute('html', 'lang'), language.locale === 'zh-CN' ? 'zh-CN' : 'en');
    assert.deepEqual(await view.violations(), []);
    assert.deepEqual(view.errors, []);
    await view.close();
  });

  test(`signed out: kept views go, Sign in shows, the poll runs every 5 s (${language.locale})`, async () => {
    const view = await harness.open('setup.html', {
      locale: language.locale, clock: 'paused', fixtures: fixtures({ app_account: { error: 'signed_out' } }),
    });
    const { page } = view;
    await page.waitForSelector('.shell-sign-in');
    assert.equal(await page.textContent('.shell-sign-in'), language.signIn);
    const kept = await page.evaluate(() => ['account', 'reports', 'chats']
      .map((k) => window.localStorage.getItem(`quov.view.${k}`)));
    assert.deepEqual(kept, [null, null, null]);
    const count = async () => (await view.names()).filter((n) => n === 'app_account').length;
    const first = await count();
    await page.clock.runFor(5100);
    assert.equal(await count(), first + 1);
    // Signed in again: the next poll waits two minutes.
    await view.set('app_account', { value: { name: 'Ana', credits: null } });
    await page.clock.runFor(5100);
    await page.waitForSelector('.avatar');
    const signedIn = await count();
    await page.clock.runFor(60000);
    assert.equal(await count(), signedIn);
    await page.clock.runFor(60100);
    assert.equal(await count(), signedIn + 1);
    assert.equal(await page.$('.shell-credits'), null, 'no credits without a number');
    await view.close();
  });
}

test('kept views draw the sidebar before the answers come', async () => {
  const view = await openSettings({ fixtures: fixtures() });
  const { page } = view;
  await page.waitForSelector('.shell-credits');
  await view.set('app_state', { pending: true });
  await view.set('deals_overview', { pending: true });
  await view.set('app_account', { pending: true });
  await page.reload();
  await page.waitForSelector('.shell-nav .shell-item');
  assert.equal(await page.textContent('.shell-account-name'), 'ana lima');
  assert.ok((await texts(page, '.shell-item')).includes('Beta Tx…'));
  await view.close();
});

test('an unreadable kept view counts as nothing kept', async () => {
  const view = await openSettings({ fixtures: fixtures() });
  const { page } = view;
  await page.evaluate(() => window.localStorage.setItem('quov.view.folders', '{not json'));
  await view.set('deals_overview', { pending: true });
  await page.reload();
  await page.waitForSelector('.shell-nav .shell-item');
  assert.deepEqual(view.errors, []);
  assert.ok(view.console.some((m) => m.type === 'warning' && m.text.includes('kept view folders')));
  await view.close();
});

test('Ctrl+K opens the palette: local rows, then the service, then the ask rows', async () => {
  const view = await openSettings({
    fixtures: fixtures({
      lookup_search: {
        value: {
          deals: [{ link: '/deal/1', display: { '交易名称': 'D1' } }, { display: { '交易名称': 'no link' } },
            { link: '/deal/2', display: { '交易名称': 'D2' } }, { link: '/deal/3', display: { '交易名称': 'D3' } },
            { link: '/deal/4', display: { '交易名称': 'D4' } }],
          other1: [{ link: '/x/1', display: { a: 'first', b: 'second' } }],
          companies: [{ link: '/company/1', company_en: 'Acme', display: {} }],
        },
      },
    }),
  });
  const { page } = view;
  await openPalette(page, 'acme');
  await page.waitForSelector('.palette-tag-ask');
  assert.deepEqual(await texts(page, '.palette-group'),
    ['Deal folders', 'Files on this computer', 'Found in your files', 'QUOV database', 'Do something']);
  assert.deepEqual(await texts(page, '.palette-line'), ['Acme Bio', 'Term Sheet.pdf', 'upfront of 20',
    'Acme', 'D1', 'D2', 'D3', 'first', 'Ask Acme Bio: acme', 'Ask QUOV: acme']);
  assert.deepEqual(await texts(page, '.palette-tag'), ['Folder', 'File', 'Passage', 'Company', 'Deal',
    'Deal', 'Deal', 'QUOV', 'Ask', 'Ask']);
  assert.ok((await texts(page, '.palette-sub')).includes('Acme.pptx · slide 4 · Acme Bio'));
  const calls = (await view.calls()).filter((c) => c.name === 'app_search_local' || c.name === 'lookup_search');
  assert.deepEqual(calls.slice(-2), [
    { name: 'app_search_local', args: { query: 'acme' } },
    { name: 'lookup_search', args: { query: 'acme' } },
  ]);
  // Arrows stop at both ends; Enter on a passage opens its source.
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('.palette-backdrop'), false);
  const opened = (await view.calls()).find((c) => c.name === 'deals_open_source');
  assert.deepEqual(opened.args, { id: 3, path: 'deck/Acme.pptx', page: 4, quote: 'upfront of 20' });
  await view.close();
});

test('a blank query shows the folders and never searches', async () => {
  const view = await openSettings({ fixtures: fixtures() });
  const { page } = view;
  await openPalette(page, '   ');
  await page.waitForTimeout(300);
  assert.deepEqual(await texts(page, '.palette-line'), ['Acme Bio', 'Beta Tx']);
  const names = await view.names();
  assert.ok(!names.includes('app_search_local') && !names.includes('lookup_search'));
  await view.close();
});

test('no folders and a blank query: the hint to type', async () => {
  const view = await openSettings({ locale: 'zh-CN', fixtures: fixtures({ deals_overview: { value: [] } }) });
  const { page } = view;
  await openPalette(page);
  assert.deepEqual(await texts(page, '.palette-empty'), ['输入公司、药物、靶点或问题。']);
  await view.close();
});

test('a slow service answer is dropped once the user typed on', async () => {
  const view = await openSettings({ fixtures: fixtures({ lookup_search: { pending: true } }) });
  const { page } = view;
  await openPalette(page, 'acm');
  await page.waitForSelector('.palette-empty:text-is("Searching QUOV…")');
  await page.fill('.palette-input', 'acme');
  await page.waitForFunction(() => window.__stand_in.calls.filter((c) => c.name === 'lookup_search').length === 2);
  await view.settle('lookup_search', { value: { companies: [{ link: '/c/old', company_en: 'Old', display: {} }] } });
  await view.settle('lookup_search', { value: { companies: [{ link: '/c/new', company_en: 'New', display: {} }] } });
  await page.waitForSelector('.palette-line:text-is("New")');
  assert.equal(await page.$('.palette-line:text-is("Old")'), null);
  await view.close();
});

test('service failures: a sign-in row, or the unavailable note', async () => {
  for (const [error, expected] of [['signed_out', 'Sign in to search QUOV'], ['no_region', 'Sign in to search QUOV'],
    ['network', null]]) {
    const view = await openSettings({
      fixtures: fixtures({ lookup_search: { error }, app_search_local: { error: 'deal folders are not available' } }),
    });
    const { page } = view;
    await openPalette(page, 'acme');
    await page.waitForSelector('.palette-tag-ask');
    if (expected) {
      assert.ok((await texts(page, '.palette-line')).includes(expected));
      await page.click(`.palette-line:text-is("${expected}")`);
      assert.ok((await view.names()).includes('app_sign_in'));
    } else {
      assert.deepEqual(await texts(page, '.palette-empty'), ["QUOV can't be searched right now."]);
    }
    await view.close();
  }
});

test('on a folder screen the first ask row asks that folder', async () => {
  const view = await openSettings({ fixtures: fixtures({ app_search_local: { value: EMPTY_LOCAL } }) });
  const { page } = view;
  await page.evaluate(() => window.quovShell.setCurrentFolder({ id: 3, name: 'Acme Bio', path: '/x' }));
  assert.deepEqual(await texts(page, '.shell-item.is-current'), ['Acme Bio']);
  await openPalette(page, 'term sheet');
  await page.waitForSelector('.palette-tag-ask');
  assert.equal(await page.textContent('.palette-row.is-current .palette-line'), 'Ask Acme Bio: term sheet');
  await page.keyboard.press('Enter');
  await page.waitForURL(/deals\.html/);
  // The deal-folder screen takes the question out of the address into its box.
  assert.match(new URL(page.url()).search, /^\?folder=3(&ask=term%20sheet)?$/);
  await page.waitForFunction(() => document.querySelector('.question')?.value === 'term sheet');
  await view.close();
});

test('a too-broad folder is shown in the toast', async () => {
  const view = await openSettings({ fixtures: fixtures({ deals_add_folder: { error: 'too_broad' } }) });
  const { page } = view;
  await page.click('button:text-is("Choose a folder")');
  await page.waitForSelector('.toast:not([hidden])');
  assert.equal(await page.textContent('.toast'),
    'Choose a folder for one deal, not a whole drive or your home folder.');
  // The sidebar's own button goes the same way.
  await page.click('.shell-item:has-text("Add deal folder")');
  assert.equal((await view.names()).filter((n) => n === 'deals_add_folder').length, 2);
  await view.close();
});

for (const language of [
  {
    locale: 'en-US', choose: 'Choose a folder', add: 'Add deal folder',
    toast: "That folder was just made in the picker, so it wasn't added. Choose a folder that already holds your deal documents.",
  },
  {
    locale: 'zh-CN', choose: '选择文件夹', add: '添加交易文件夹',
    toast: '该文件夹是刚在选择器中新建的，因此未添加。请选择已存放交易文档的文件夹。',
  },
]) {
  test(`a folder made in the picker is explained in the toast in ${language.locale}`, async () => {
    const view = await openSettings({
      locale: language.locale,
      fixtures: fixtures({ deals_add_folder: { error: 'made_in_picker' } }),
    });
    const { page } = view;
    // From setup's button, then from the sidebar's.
    for (const button of [`button:text-is("${language.choose}")`, `.shell-item:has-text("${language.add}")`]) {
      await page.evaluate(() => { const shown = document.querySelector('.toast'); if (shown) shown.hidden = true; });
      await page.click(button);
      await page.waitForSelector('.toast:not([hidden])');
      assert.equal(await page.textContent('.toast'), language.toast);
    }
    await view.close();
  });
}

test('names from data are text, never markup', async () => {
  const view = await openSettings({
    fixtures: fixtures({
      deals_overview: { value: [{ id: 9, name: MARKUP, path: '/p', reading: null, counts: { files: 1 } }] },
      app_account: { value: { name: MARKUP, credits: 1 } },
      app_search_local: { value: { folders: [{ id: 9, name: MARKUP }], files: [], passages: [] } },
      lookup_search: { value: { companies: [{ link: '/c/1', company_en: MARKUP, display: {} }] } },
    }),
  });
  const { page } = view;
  await openPalette(page, 'x');
  await page.waitForSelector('.palette-tag-quov');
  assert.ok((await texts(page, '.shell-item')).includes(MARKUP));
  assert.equal(await page.textContent('.shell-account-name'), MARKUP);
  assert.equal((await texts(page, '.palette-line')).filter((t) => t === MARKUP).length, 2);
  assert.equal(await page.$('img'), null);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await view.close();
});

test('quovPath and fill', async () => {
  const view = await openSettings({ fixtures: fixtures() });
  const answers = await view.page.evaluate(() => {
    const s = window.quovShell;
    return [
      s.quovPath('/company/1?x=2'), s.quovPath('//evil.com/x'), s.quovPath('https://www.quov.cn/deal/3?a=b#c'),
      s.quovPath('http://QUOV.com/x'), s.quovPath('https://quov.com.evil.net/x'), s.quovPath('ftp://quov.com/x'),
      s.quovPath('company/1'), s.fill('{a} and {b}{c}', { a: 1, b: null }), s.fileName('a/b/c.pdf'),
    ];
  });
  assert.deepEqual(answers, ['/company/1?x=2', null, '/deal/3?a=b', '/x', null, null, null, '1 and ', 'c.pdf']);
  await view.close();
});
