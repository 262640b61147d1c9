'use strict';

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
const SETUP = {
  setup_done: false, lookup_allowed: true, open_at_login: false,
  meeting_prep_available: false, meeting_prep_on: false,
};
const FOLDER = {
  id: 7, name: 'Acme Bio', path: '/home/ana/Deals/Acme Bio', present: true,
  counts: { files: 12, read: 10, problems: 0 }, reading: null, reviewing: [], auto_review: false,
};

function fixtures(overrides = {}) {
  return {
    app_state: { value: STATE },
    app_setup_state: { value: SETUP },
    deals_overview: { value: [] },
    app_account: { error: 'signed_out' },
    app_finish_setup: { value: null },
    app_set_open_at_login: { value: null },
    app_sign_in: { value: null },
    app_switch_region: { value: null },
    ...overrides,
  };
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

async function openSetup(options = {}) {
  const view = await harness.open('setup.html', options);
  await view.page.waitForSelector(options.settings ? '.settings-section' : '.step-item');
  return view;
}

const FIRST_RUN = [
  {
    locale: 'en-US',
    title: 'Set up QUOV on this computer',
    sub: 'A few steps, about two minutes. Each one can be changed later in Settings.',
    labels: ['Region and sign-in', 'Deal folders', 'Look-up from any app', 'Start with your computer'],
    stepTitle: 'Sign in to QUOV', skip: 'Skip for now', next: 'Continue', finish: 'Finish',
    region: 'Global · www.quov.com', notSignedIn: 'Not signed in yet', signIn: 'Sign in',
    lookupBody: "Select a company, drug or target name anywhere (an email, a PDF, a chat) and press Alt+Shift+B. QUOV's facts and your files open in a small panel.",
    loginBody: 'Report alerts, the morning brief, meeting prep and the look-up shortcut work while QUOV runs. It starts in the status bar with its window closed.',
  },
  {
    locale: 'zh-CN',
    title: '在本机设置 QUOV',
    sub: '几个步骤，约两分钟。之后都可以在设置中更改。',
    labels: ['区域与登录', '交易文件夹', '任意应用中速查', '开机启动'],
    stepTitle: '登录 QUOV', skip: '暂时跳过', next: '继续', finish: '完成',
    region: '全球 · www.quov.com', notSignedIn: '尚未登录', signIn: '登录',
    lookupBody: '在任何地方（邮件、PDF、聊天）选中公司、药物或靶点名称，按 Alt+Shift+B。QUOV 的信息和您的文件会在小窗口中显示。',
    loginBody: 'QUOV 运行时，报告提醒、晨报、会议准备和速查快捷键才会工作。启动后停留在状态栏，不打开窗口。',
  },
];

for (const language of FIRST_RUN) {
  test(`first run draws its steps in ${language.locale}`, async () => {
    const view = await openSetup({ locale: language.locale, fixtures: fixtures() });
    const { page } = view;
    assert.equal(await page.title(), language.title);
    assert.equal(await page.textContent('.setup-title'), language.title);
    assert.equal(await page.textContent('.setup-sub'), language.sub);
    // Without meeting prep there are four steps and the login step is number 4.
    assert.deepEqual(await texts(page, '.step-label'), language.labels);
    assert.deepEqual(await texts(page, '.step-mark'), ['1', '2', '✓', '4']);
    assert.equal(await page.getAttribute('.step-item.is-current', 'aria-current'), 'step');
    assert.equal(await page.textContent('.step-title'), language.stepTitle);
    assert.equal(await page.isVisible('.setup-back'), false);
    assert.equal(await page.textContent('.setup-skip'), language.skip);
    assert.equal(await page.textContent('.setup-next'), language.next);
    assert.equal(await page.textContent('.setup-row .row-text'), language.region);
    assert.equal(await page.textContent('.chip-grey'), language.notSignedIn);
    assert.equal(await page.isVisible('.setup-shell'), false);

    await page.click(`.step-content button.primary:text-is("${language.signIn}")`);
    await page.click('.step-item >> nth=2');
    assert.equal(await page.textContent('.step-body'), language.lookupBody);
    await page.click('.step-item >> nth=3');
    assert.equal(await page.textContent('.step-body'), language.loginBody);
    assert.equal(await page.textContent('.setup-next'), language.finish);
    assert.equal(await page.isVisible('.setup-skip'), false);
    assert.ok((await view.names()).includes('app_sign_in'));
    assert.deepEqual(await view.violations(), []);
    assert.deepEqual(view.errors, []);
    await view.close();
  });
}

test('meeting prep, when available, is a fifth step between look-up and login', async () => {
  const view = await openSetup({
    fixtures: fixtures({
      app_setup_state: { value: { ...SETUP, meeting_prep_available: true } },
      app_set_meeting_prep: { value: null },
    }),
    clock: true,
  });
  const { page } = view;
  assert.deepEqual(await texts(page, '.step-label'), ['Region and sign-in', 'Deal folders',
    'Look-up from any app', 'Meeting prep', 'Start with your computer']);
  await page.click('.step-item >> nth=3');
  assert.match(await page.textContent('.step-body'), /^QUOV reads your calendar and, /);
  assert.equal(await page.textContent('.step-content .chip'), 'Off');
  await view.set('app_setup_state', { value: { ...SETUP, meeting_prep_available: true, meeting_prep_on: true } });
  await page.click('.step-content button:text-is("Turn on")');
  const calls = await view.calls();
  assert.deepEqual(calls.find((c) => c.name === 'app_set_meeting_prep').args, { on: true });
  // The calendar question comes first, so the state is read again 2.5 s later.
  await page.clock.runFor(2600);
  await page.waitForSelector('.step-content .chip-green');
  assert.equal(await page.textContent('.step-content .chip'), 'On');
  assert.equal(await page.textContent('.step-content button'), 'Turn off');
  await view.close();
});

test('a calendar service found after the page loaded adds the meeting step', async () => {
  const view = await openSetup({ fixtures: fixtures() });
  const { page } = view;
  assert.equal((await texts(page, '.step-label')).length, 4);
  await view.set('app_state', { value: { ...STATE, meeting_prep_available: true } });
  await view.set('app_setup_state', { value: { ...SETUP, meeting_prep_available: true } });
  // As the program asks once its first calendar check has ended.
  await page.evaluate(() => window.quovShell.refreshState());
  await page.waitForFunction(() => document.querySelectorAll('.step-label').length === 5);
  assert.equal((await texts(page, '.step-label'))[3], 'Meeting prep');
  assert.equal(await page.textContent('.step-title'), 'Sign in to QUOV');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('the folders step lists folders as text and refreshes after a folder is chosen', async () => {
  const named = { ...FOLDER, id: 8, name: MARKUP, path: `/tmp/${MARKUP}` };
  const view = await openSetup({
    fixtures: fixtures({
      deals_overview: [{ value: [] }, { value: [FOLDER, named] }],
      deals_add_folder: { value: 8 },
    }),
  });
  const { page } = view;
  await page.click('.setup-next');
  assert.equal(await page.textContent('.setup-empty'), 'No deal folders yet.');
  assert.equal(await page.textContent('.step-item >> nth=1 >> .step-mark'), '2');
  await page.click('.step-content button.primary:text-is("Choose a folder")');
  await page.waitForSelector('.setup-folder');
  assert.deepEqual(await texts(page, '.folder-name'), ['Acme Bio', MARKUP]);
  assert.deepEqual(await texts(page, '.folder-path'), ['/home/ana/Deals/Acme Bio', `/tmp/${MARKUP}`]);
  assert.deepEqual(await texts(page, '.setup-folder .chip'), ['12 files', '12 files']);
  assert.equal(await page.textContent('.step-item >> nth=1 >> .step-mark'), '✓');
  assert.equal(await page.$('.step-content img, .step-content b'), null);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.deepEqual((await view.names()).filter((n) => n === 'deals_overview').length, 2);
  await view.close();
});

test('a cancelled or failed folder choice does not refresh the folders', async () => {
  for (const answer of [{ value: null }, { error: 'too_broad' }]) {
    const view = await openSetup({ fixtures: fixtures({ deals_add_folder: answer }) });
    await view.page.click('.setup-next');
    await view.page.click('.step-content button:text-is("Choose a folder")');
    await view.page.waitForFunction(() => window.__stand_in.calls.some((c) => c.name === 'deals_add_folder'));
    await view.page.waitForSelector('.setup-empty');
    assert.equal((await view.names()).filter((n) => n === 'deals_overview').length, 1);
    if (answer.error) assert.ok(view.console.some((m) => m.text.startsWith('deals_add_folder failed')));
    await view.close();
  }
});

test('the account name is written as text', async () => {
  const view = await openSetup({ fixtures: fixtures({ app_account: { value: { name: MARKUP, credits: 40 } } }) });
  const { page } = view;
  assert.equal(await page.textContent('.chip-green'), `Signed in as ${MARKUP}`);
  assert.equal(await page.$('.step-content button.primary'), null);
  assert.equal(await page.textContent('.step-item >> nth=0 >> .step-mark'), '✓');
  assert.equal(await page.$('img'), null);
  await view.close();
});

test('look-up without permission polls until it is granted', async () => {
  const view = await openSetup({
    fixtures: fixtures({
      app_setup_state: { value: { ...SETUP, lookup_allowed: false } },
      app_allow_lookup: { value: null },
    }),
    clock: true,
  });
  const { page } = view;
  await page.click('.step-item >> nth=2');
  assert.equal(await page.textContent('.setup-permission'),
    'Your system needs your permission once before QUOV can read the selected text.');
  await page.click('.step-content button.primary:text-is("Allow in System Settings")');
  assert.ok((await view.names()).includes('app_allow_lookup'));
  await page.clock.runFor(2100);
  await page.clock.runFor(2100);
  await view.set('app_setup_state', { value: SETUP });
  await page.clock.runFor(2100);
  await page.waitForSelector('.step-content .chip-green');
  assert.equal(await page.textContent('.step-content .chip-green'), 'Ready');
  const polls = (await view.names()).filter((n) => n === 'app_setup_state').length;
  // Drawn again without a missing permission, the poll stops.
  await page.clock.runFor(10000);
  assert.equal((await view.names()).filter((n) => n === 'app_setup_state').length, polls);
  await view.close();
});

test('the login box changes the login item and reads the state again', async () => {
  const view = await openSetup({ fixtures: fixtures() });
  const { page } = view;
  await page.click('.step-item >> nth=3');
  assert.equal(await page.isChecked('.setup-login input'), false);
  await view.set('app_setup_state', { value: { ...SETUP, open_at_login: true } });
  await page.click('.setup-login input');
  await page.waitForFunction(() => document.querySelectorAll('.step-mark')[3].textContent === '✓');
  const calls = await view.calls();
  const change = calls.findIndex((c) => c.name === 'app_set_open_at_login');
  assert.deepEqual(calls[change].args, { on: true });
  assert.equal(calls[change + 1].name, 'app_setup_state');
  await view.close();
});

test('Finish and Skip end the first run even when saving fails', async () => {
  const cases = [
    { button: 'skip', answer: { value: null } },
    { button: 'skip', answer: { error: 'could not save settings: Read-only file system' } },
    { button: 'finish', answer: { error: 'no config folder for QUOV on this computer' } },
  ];
  for (const { button, answer } of cases) {
    const view = await openSetup({ fixtures: fixtures({ app_finish_setup: { pending: true } }) });
    const { page } = view;
    if (button === 'finish') {
      for (let i = 0; i < 3; i += 1) await page.click('.setup-next');
      assert.equal(await page.textContent('.setup-next'), 'Finish');
      await page.click('.setup-next');
    } else {
      await page.click('.setup-skip');
    }
    // The page leaves once the save has answered, whatever the answer.
    assert.equal((await view.names()).filter((n) => n === 'app_finish_setup').length, 1);
    assert.match(page.url(), /\/setup\.html$/);
    await view.settle('app_finish_setup', answer);
    await page.waitForURL(/\/app\.html$/);
    await view.close();
  }
});

test('Back and Continue move between steps', async () => {
  const view = await openSetup({ fixtures: fixtures() });
  const { page } = view;
  await page.click('.setup-next');
  await page.click('.setup-next');
  assert.equal(await page.textContent('.step-title'), 'Look up a name from any app');
  await page.click('.setup-back');
  assert.equal(await page.textContent('.step-title'), 'Add your deal folders');
  assert.equal(await page.textContent('.step-item.is-current .step-label'), 'Deal folders');
  await view.close();
});

test('Change region asks for the region picker', async () => {
  const view = await openSetup({ fixtures: fixtures({ app_state: { value: { ...STATE, region: 'china' } } }) });
  assert.equal(await view.page.textContent('.setup-row .row-text'), 'China · www.quov.cn');
  await view.page.click('.step-content button:text-is("Change region")');
  assert.ok((await view.names()).includes('app_switch_region'));
  await view.close();
});

test('a failed first setup read shows the first run, the look-up ready, the meetings and login steps undone', async () => {
  const view = await openSetup({
    fixtures: fixtures({
      app_setup_state: { error: 'Command app_setup_state not allowed by ACL' },
      app_state: { error: 'network' },
    }),
  });
  const { page } = view;
  assert.deepEqual(await texts(page, '.step-mark'), ['1', '2', '✓', '4']);
  assert.ok(view.console.some((m) => m.type === 'error' && m.text.startsWith('app_setup_state failed')));
  // Nothing here asks permission to read the selection, and the shortcut reads as it is pressed.
  await page.click('.step-item >> nth=2');
  assert.equal(await page.textContent('.step-content .chip-green'), 'Ready');
  assert.equal(await page.$('.setup-permission'), null);
  assert.match(await page.textContent('.step-body'), /press Alt\+Shift\+B\./);
  await view.close();
});

for (const [locale, heading, title, labels] of [
  ['en-US', 'Settings', 'QUOV · Settings', ['Region and sign-in', 'Deal folders', 'Look-up from any app', 'Start with your computer']],
  ['zh-CN', '设置', 'QUOV · 设置', ['区域与登录', '交易文件夹', '任意应用中速查', '开机启动']],
]) {
  test(`after setup the page is the Settings screen with every section (${locale})`, async () => {
    const view = await openSetup({
      locale,
      settings: true,
      fixtures: fixtures({
        app_setup_state: { value: { ...SETUP, setup_done: true, open_at_login: true } },
        deals_overview: { value: [FOLDER] },
      }),
    });
    const { page } = view;
    assert.equal(await page.title(), title);
    assert.equal(await page.textContent('.settings-title'), heading);
    assert.equal(await page.isVisible('.setup-first-run'), false);
    assert.equal(await page.isVisible('.setup-shell'), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('setup-page')), false);
    assert.deepEqual(await texts(page, '.settings-section .section-title'), labels);
    assert.equal(await page.isChecked('.setup-login input'), true);
    // In Settings the folder button is a plain one.
    assert.equal(await page.$('.settings-section[data-step="folders"] button.primary'), null);
    assert.deepEqual(await view.violations(), []);
    await view.close();
  });
}
