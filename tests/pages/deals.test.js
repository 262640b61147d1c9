'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

function folder(id, name, extra = {}) {
  return {
    id, name, path: `/home/ana/Deals/${name}`, present: true,
    counts: { files: 12, read: 10, problems: 0 }, reading: null, reviewing: [], auto_review: false,
    ...extra,
  };
}

const ACME = folder(7, 'Acme Bio');
const BETA = folder(9, 'Beta Thera', { auto_review: true });
const FILES = [
  { path: 'CIM.pdf', kind: 'pdf', status: 'read', detail: null, passages: 42, size: 1 },
  { path: 'terms/Term sheet.docx', kind: 'word', status: 'failed', detail: 'damaged', passages: 0, size: 1 },
  { path: 'scan.pdf', kind: 'pdf', status: 'no_text', detail: null, passages: 0, size: 1 },
  { path: 'model.xlsx', kind: 'excel', status: 'too_large', detail: null, passages: 0, size: 1 },
  { path: 'logo.png', kind: null, status: 'unsupported', detail: null, passages: 0, size: 1 },
];
const CONTEXT = {
  company: null,
  events: [
    { at: 1765800000, kind: 'file', text: 'terms/Term sheet.docx' },
    { at: 1765700000, kind: 'question', text: 'What are the milestones?' },
    { at: 1765600000, kind: 'review', text: 'decks/Deck.pdf' },
  ],
  outputs: [{ path: 'QUOV answers/Milestones.docx', modified: 1 }],
};
const LONG_TEXT = 'x'.repeat(130);
const SENT = [
  { sent_at: 1765800000, folder_id: 7, question: 'Milestones?', file: 'terms/CIM.pdf', locator: 'p. 3', text: LONG_TEXT },
  { sent_at: 1765700000, folder_id: 9, question: 'Royalty?', file: 'b.docx', locator: 'part 2', text: 'short passage' },
];

function fixtures(overrides = {}) {
  return {
    deals_overview: { value: [ACME, BETA] },
    deals_files: { value: FILES },
    deals_context: { value: CONTEXT },
    deals_sent: { value: SENT },
    deals_open_file: { value: null },
    deals_show_folder: { value: null },
    deals_set_auto_review: { value: null },
    deals_remove_folder: { value: null },
    deals_take_dropped: { value: { copied: ['x (2).pdf', 'memo.eml'], skipped: 0 } },
    deals_link_company: { value: null },
    deals_open_link: { value: null },
    ...overrides,
  };
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const visible = (page, selector) => page.isVisible(selector);
const address = (page) => page.evaluate(() => location.pathname.slice(1) + location.search);
const settled = (page) => page.waitForFunction(() => !!document.querySelector('.file-item, .empty-view:not([hidden]), .sent-entry, .sent-empty'));

async function open(file, options = {}) {
  const view = await harness.open(file, { ...options, fixtures: options.fixtures || fixtures() });
  await settled(view.page);
  return view;
}

const LANGUAGES = [
  {
    locale: 'en-US', lang: 'en', title: 'Deal folders', add: 'Add a deal folder', sentAll: 'Sent from this laptop',
    status: '10 of 12 files read', remove: 'Remove', armed: 'Confirm remove',
    sentIntroAll: 'Everything sent to QUOV from your deal folders to answer questions, newest first. Each passage was used for that answer only and not kept.',
    dropHere: 'Drop to add to Acme Bio', dropAdded: 'Added to Acme Bio: x (2).pdf, memo.eml',
    dropPick: 'Choose a deal folder first, then drop the files on it.',
  },
  {
    locale: 'zh-CN', lang: 'zh-CN', title: '交易文件夹', add: '添加交易文件夹', sentAll: '从本机发送的内容',
    status: '已读取 10 / 12 个文件', remove: '移除', armed: '确认移除',
    sentIntroAll: '为回答问题从您的交易文件夹发送给 QUOV 的全部内容，最新的在前。每段只用于当次回答，不会被保存。',
    dropHere: '松开即可添加到「Acme Bio」', dropAdded: '已添加到「Acme Bio」：x (2).pdf, memo.eml',
    dropPick: '请先选择一个交易文件夹，再把文件拖到这里。',
  },
];

for (const language of LANGUAGES) {
  test(`address forms in ${language.locale}`, async () => {
    const cases = [
      { file: 'deals.html', name: 'Acme Bio', address: 'deals.html?folder=7' },
      { file: 'deals.html?folder=9', name: 'Beta Thera', address: 'deals.html?folder=9' },
      { file: 'deals.html?folder=999', name: 'Acme Bio', address: 'deals.html?folder=7' },
      { file: 'deals.html?folder=abc', name: 'Acme Bio', address: 'deals.html?folder=7' },
      { file: 'deals.html?view=sent', name: language.sentAll, address: 'deals.html?view=sent' },
    ];
    for (const c of cases) {
      const view = await open(c.file, { locale: language.locale });
      const { page } = view;
      assert.equal(await page.title(), language.title, c.file);
      assert.equal(await page.getAttribute('html', 'lang'), language.lang);
      assert.equal(await page.textContent('.folder-name'), c.name, c.file);
      assert.equal(await address(page), c.address, c.file);
      if (c.file.includes('sent')) {
        assert.equal(await page.textContent('.sent-intro'), language.sentIntroAll);
        assert.equal(await visible(page, '.file-pane'), false);
        assert.equal(await visible(page, '.tabs'), false);
        assert.equal(await visible(page, '.folder-actions'), false);
        const sentCall = (await view.calls()).find((call) => call.name === 'deals_sent');
        assert.deepEqual(sentCall.args, { id: null });
      } else {
        assert.equal(await page.textContent('.folder-status'), language.status, c.file);
        assert.equal(await page.textContent('.remove'), language.remove);
      }
      assert.deepEqual(await view.violations(), []);
      await view.close();
    }

    // No folders: the empty view with its promises and the add button.
    const empty = await open('deals.html?folder=7', {
      locale: language.locale, fixtures: fixtures({ deals_overview: { value: [] } }),
    });
    assert.equal(await visible(empty.page, '.empty-view'), true);
    assert.equal(await visible(empty.page, '.folder-view'), false);
    assert.equal(await empty.page.textContent('.add-first'), language.add);
    assert.equal((await texts(empty.page, '.promises li')).length, 3);
    assert.equal(await address(empty.page), 'deals.html');
    await empty.close();
  });
}

test('a question in the address is put into the box, not sent', async () => {
  const view = await open('deals.html?folder=9&ask=What%20about%20royalties%3F');
  const { page } = view;
  await page.waitForFunction(() => document.querySelector('.question').value !== '');
  assert.equal(await page.inputValue('.question'), 'What about royalties?');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'question');
  assert.equal(await visible(page, '[data-panel="ask"]'), true);
  assert.equal(await page.getAttribute('.question', 'placeholder'),
    'Ask about this deal, e.g. What are the milestone terms?');
  assert.ok(!(await view.names()).includes('deals_ask'));
  await view.close();
});

test('the status line', async () => {
  const cases = [
    [{ present: false, reading: { done: 1, total: 4 } }, 'Folder not found. It may have moved, or its drive is unplugged.'],
    [{ reading: { done: 2, total: 40 } }, 'Reading 3 of 40 files…'],
    [{ reading: { done: 0, total: 0 }, counts: { files: 0, read: 0, problems: 0 } }, 'No documents found yet'],
    [{ counts: { files: 5, read: 3, problems: 2 } }, '3 of 5 files read · 2 could not be read'],
    [{ reviewing: ['decks/Deck one.pdf', 'b.pptx'] },
      '10 of 12 files read · Reviewing Deck one.pdf… · Reviewing b.pptx…'],
  ];
  for (const [extra, line] of cases) {
    const view = await open('deals.html', {
      fixtures: fixtures({ deals_overview: { value: [folder(7, 'Acme Bio', extra)] } }),
    });
    assert.equal(await view.page.textContent('.folder-status'), line);
    await view.close();
  }
});

test('adding a folder: rejections and a new folder', async () => {
  const cases = [
    { folders: [], error: 'too_broad', line: 'Choose a specific deal folder, not your whole home folder or disk.', notice: false },
    { folders: [], error: 'could not create x', line: "That folder couldn't be added. Please try again.", notice: false },
    {
      folders: [], error: 'made_in_picker', notice: false,
      line: "That folder was just made in the picker, so it wasn't added. Choose a folder that already holds your deal documents.",
    },
    {
      folders: [], error: 'made_in_picker', notice: false, locale: 'zh-CN',
      line: '该文件夹是刚在选择器中新建的，因此未添加。请选择已存放交易文档的文件夹。',
    },
  ];
  for (const c of cases) {
    const view = await open('deals.html', {
      locale: c.locale,
      fixtures: fixtures({ deals_overview: { value: c.folders }, deals_add_folder: { error: c.error } }),
    });
    await view.page.click('.add-first');
    await view.page.waitForSelector('.add-error:not([hidden])');
    assert.equal(await view.page.textContent('.add-error'), c.line);
    assert.equal(await visible(view.page, '.notice'), c.notice);
    await view.close();
  }

  const view = await open('deals.html', {
    fixtures: fixtures({
      deals_overview: [{ value: [] }, { value: [ACME, BETA] }],
      deals_add_folder: { value: 9 },
    }),
  });
  await view.page.click('.add-first');
  await view.page.waitForFunction(() => location.search === '?folder=9');
  assert.equal(await view.page.textContent('.folder-name'), 'Beta Thera');
  assert.equal(await view.page.isChecked('.auto-review-box'), true);
  await view.close();
});

for (const language of LANGUAGES) {
  test(`remove asks twice within 4 s in ${language.locale}`, async () => {
    const view = await open('deals.html', { locale: language.locale, clock: 'paused' });
    const { page } = view;
    await page.click('.remove');
    assert.equal(await page.textContent('.remove'), language.armed);
    assert.equal(await visible(page, '.notice'), true);
    await page.clock.runFor(4000);
    assert.equal(await page.textContent('.remove'), language.remove);
    assert.equal(await visible(page, '.notice'), false);
    await page.click('.remove');  // arms again only
    assert.ok(!(await view.names()).includes('deals_remove_folder'));
    await page.clock.runFor(3900);
    await view.set('deals_overview', { value: [BETA] });
    await page.click('.remove');
    await page.waitForFunction(() => location.search === '?folder=9');
    const removed = (await view.calls()).filter((call) => call.name === 'deals_remove_folder');
    assert.deepEqual(removed.map((call) => call.args), [{ id: 7 }]);
    assert.equal(await page.textContent('.folder-name'), 'Beta Thera');
    await view.close();
  });
}

test('polls every second while a folder is read, else every five', async () => {
  const reading = folder(7, 'Acme Bio', { reading: { done: 0, total: 3 } });
  const view = await open('deals.html', {
    clock: 'paused', fixtures: fixtures({ deals_overview: { value: [reading] } }),
  });
  const { page } = view;
  // The screen shell's sidebar asks for the folders too, once as it starts: count from there.
  await page.waitForSelector('.folder-status');
  const overviews = async () => (await view.names()).filter((name) => name === 'deals_overview').length;
  const start = await overviews();
  await page.clock.runFor(1000);
  assert.equal(await overviews(), start + 1);
  await view.set('deals_overview', { value: [ACME] });
  await page.clock.runFor(1000);
  assert.equal(await overviews(), start + 2);  // this answer says reading has ended
  assert.equal(await page.textContent('.folder-status'), '10 of 12 files read');
  await page.clock.runFor(4000);
  assert.equal(await overviews(), start + 2);
  await page.clock.runFor(1000);
  assert.equal(await overviews(), start + 3);
  await view.close();
});

test('the file list is read again only when the folder changed, and kept rows stay', async () => {
  const view = await open('deals.html', { clock: 'paused' });
  const { page } = view;
  await page.waitForSelector('.event');
  const fetches = async () => (await view.names()).filter((name) => name === 'deals_files').length;
  const start = await fetches();
  await page.evaluate(() => { document.querySelector('.file-item').dataset.kept = 'yes'; });
  await page.clock.runFor(10000);
  assert.equal(await fetches(), start);  // two polls, nothing changed

  // A file read: the counts change, the list is read again and only that row is drawn anew.
  const read = FILES.map((f) => (f.path === 'scan.pdf' ? { ...f, status: 'read', passages: 3 } : f));
  await view.set('deals_files', { value: read });
  await view.set('deals_overview', { value: [{ ...ACME, counts: { files: 12, read: 11, problems: 0 } }, BETA] });
  await page.clock.runFor(5000);
  await page.waitForFunction(() => document.querySelectorAll('.file-status')[2].textContent.startsWith('Read'));
  assert.equal(await fetches(), start + 1);
  assert.equal(await page.$eval('.file-item', (n) => n.dataset.kept), 'yes');

  // A rename leaves the counts alone but shows in the events: read again.
  const renamed = read.map((f) => (f.path === 'CIM.pdf' ? { ...f, path: 'CIM v2.pdf' } : f));
  await view.set('deals_files', { value: renamed });
  await view.set('deals_context', { value: { ...CONTEXT, events: [{ at: 1765900000, kind: 'file', text: 'CIM v2.pdf' }, ...CONTEXT.events] } });
  await page.clock.runFor(5000);
  await page.waitForFunction(() => document.querySelector('.file-link').textContent === 'CIM v2.pdf');
  assert.deepEqual(await texts(page, '.file-link'), ['CIM v2.pdf', 'terms/Term sheet.docx', 'scan.pdf', 'model.xlsx']);
  assert.equal(await fetches(), start + 2);
  await view.close();
});

test('files: badges, statuses, other files and opening', async () => {
  const view = await open('deals.html');
  const { page } = view;
  assert.deepEqual(await texts(page, '.badge'), ['PDF', 'Word', 'PDF', 'Excel']);
  assert.deepEqual(await texts(page, '.file-status'), [
    'Read · 42 passages', "Couldn't read: damaged", 'No text (a scan or images?)', 'Too large to read',
  ]);
  await page.check('.show-other');
  assert.deepEqual(await texts(page, '.badge'), ['PDF', 'Word', 'PDF', 'Excel', '—']);
  assert.equal((await texts(page, '.file-status'))[4], 'Not read (file type)');
  await page.click('text=terms/Term sheet.docx');
  await page.click('.open-folder');
  await page.click('.auto-review-box');
  const calls = await view.calls();
  assert.deepEqual(calls.find((c) => c.name === 'deals_open_file').args, { id: 7, path: 'terms/Term sheet.docx' });
  assert.deepEqual(calls.find((c) => c.name === 'deals_show_folder').args, { id: 7 });
  assert.deepEqual(calls.find((c) => c.name === 'deals_set_auto_review').args, { id: 7, on: true });
  await view.close();
});

test('sent entries for a folder', async () => {
  const view = await open('deals.html');
  const { page } = view;
  await page.click('[data-tab="sent"]');
  await page.waitForSelector('.sent-entry');
  assert.equal(await page.textContent('.sent-intro'),
    'Passages sent to QUOV from this folder to answer your questions, newest first. They were used for that answer only and not kept.');
  assert.deepEqual(await texts(page, '.sent-place'), ['CIM.pdf · p. 3', 'b.docx · part 2']);
  assert.deepEqual(await texts(page, '.sent-text summary'), ['x'.repeat(120) + '…', 'short passage']);
  assert.deepEqual(await texts(page, '.sent-question'), ['Milestones?', 'Royalty?']);
  const sentCall = (await view.calls()).filter((c) => c.name === 'deals_sent').pop();
  assert.deepEqual(sentCall.args, { id: 7 });

  await view.set('deals_sent', { value: [] });
  await page.click('.file-pane .sent-all');
  await page.waitForSelector('.sent-empty');
  assert.equal(await page.textContent('.sent-empty'), 'Nothing has been sent yet.');
  await view.close();
});

test('company search waits 250 ms, drops late answers and shows six hits', async () => {
  const hit = (n) => ({ link: `/company/${n}`, display: { name: `Company ${n}`, country: 'US' } });
  const view = await open('deals.html', { clock: 'paused', fixtures: fixtures({ lookup_search: { pending: true } }) });
  const { page } = view;
  await page.type('.company-search', 'ac', { delay: 50 });
  await page.clock.runFor(200);
  await page.type('.company-search', 'me');
  await page.clock.runFor(249);
  assert.ok(!(await view.names()).includes('lookup_search'));
  await page.clock.runFor(1);
  await page.type('.company-search', ' bio');
  await page.clock.runFor(250);
  const searches = (await view.calls()).filter((c) => c.name === 'lookup_search');
  assert.deepEqual(searches.map((c) => c.args), [{ query: 'acme' }, { query: 'acme bio' }]);
  // The older search answers last and is dropped.
  await view.settle('lookup_search', {
    value: { companies: [1, 2, 3, 4, 5, 6, 7].map(hit).concat([{ link: 5, display: { name: 'No link' } }]) },
  });
  await view.settle('lookup_search', { value: { companies: [hit(99)] } });
  await page.waitForSelector('.hit-primary');
  assert.deepEqual(await texts(page, '.hit-primary'), ['Company 99']);

  await page.fill('.company-search', 'many');
  await page.clock.runFor(250);
  await view.settle('lookup_search', {
    value: { companies: [1, 2, 3, 4, 5, 6, 7].map(hit).concat([{ link: 5, display: { name: 'No link' } }]) },
  });
  await page.waitForFunction(() => document.querySelectorAll('.hit-primary').length === 6);

  await page.fill('.company-search', 'none');
  await page.clock.runFor(250);
  await view.settle('lookup_search', { value: { companies: [] } });
  await page.waitForSelector('.company-none');
  assert.equal(await page.textContent('.company-none'), 'No QUOV company matches.');

  await page.fill('.company-search', 'fail');
  await page.clock.runFor(250);
  await view.settle('lookup_search', { error: 'network' });
  await page.waitForFunction(() => document.querySelector('.company-none').textContent.includes('searched'));
  assert.equal(await page.textContent('.company-none'), "QUOV can't be searched right now.");

  await page.fill('.company-search', '   ');
  await page.clock.runFor(250);
  assert.equal(await page.$$eval('.company-hits li', (n) => n.length), 0);
  await view.close();
});

test('choosing a company links it; the linked card asks about it', async () => {
  const linked = { ...CONTEXT, company: { name: 'Acme Biosciences', detail: 'Boston · Biotech', link: '/company/acme' } };
  const view = await open('deals.html', {
    clock: 'paused',
    fixtures: fixtures({
      lookup_search: { value: { companies: [{ link: '/company/acme', display: { name: 'Acme Biosciences', city: 'Boston' } }] } },
      deals_context: [{ value: CONTEXT }, { value: linked }],
    }),
  });
  const { page } = view;
  await page.fill('.company-search', 'acme');
  await page.clock.runFor(250);
  await page.click('.hit-button');
  await page.waitForSelector('.company-name');
  const link = (await view.calls()).find((c) => c.name === 'deals_link_company');
  assert.equal(link.args.id, 7);
  assert.equal(link.args.link, '/company/acme');
  assert.equal(link.args.name, 'Acme Biosciences');
  assert.equal(await page.textContent('.company-detail'), 'Boston · Biotech');
  assert.deepEqual(await texts(page, '.company-actions button'), ['Open in QUOV', 'Ask about it', 'Change']);
  await page.click('.open-company');
  assert.deepEqual((await view.calls()).find((c) => c.name === 'deals_open_link').args, { url: '/company/acme' });
  await page.click('.ask-company');
  assert.equal(await page.inputValue('.question'), 'What should I know about Acme Biosciences for this deal?');
  await page.click('.change-company');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'company-search');
  await view.close();
});

test('events and saved outputs', async () => {
  const view = await open('deals.html');
  const { page } = view;
  await page.waitForSelector('.event');
  assert.deepEqual(await texts(page, '.event-text'), ['Term sheet.docx read', 'Asked: What are the milestones?', 'First look at Deck.pdf']);
  assert.match((await texts(page, '.event-day'))[0], /^Dec 1[45]$/);
  assert.deepEqual(await texts(page, '.output-link'), ['Milestones.docx']);
  await page.click('.output-link');
  assert.deepEqual((await view.calls()).find((c) => c.name === 'deals_open_file').args,
    { id: 7, path: 'QUOV answers/Milestones.docx' });
  await view.close();

  const none = await open('deals.html', { fixtures: fixtures({ deals_context: { value: { company: null, events: [], outputs: [] } } }) });
  await none.page.waitForSelector('.event-list li');
  assert.deepEqual(await texts(none.page, '.event-list li'), ['Nothing yet.']);
  assert.deepEqual(await texts(none.page, '.output-list li'), ['Answers you save as Word, PowerPoint or Excel appear here.']);
  await none.close();
});

for (const language of LANGUAGES) {
  test(`dropped files in ${language.locale}`, async () => {
    const view = await open('deals.html', { locale: language.locale });
    const { page } = view;
    await page.evaluate(() => window.quovDrag(true));
    assert.equal(await visible(page, '.drop-overlay'), true);
    assert.equal(await page.textContent('.drop-text'), language.dropHere);
    await page.evaluate(() => window.quovDrag(false));
    assert.equal(await visible(page, '.drop-overlay'), false);

    await page.evaluate(() => window.quovDrag(true));
    await page.evaluate(() => window.quovDropped(2));
    assert.equal(await visible(page, '.drop-overlay'), false);
    await page.waitForFunction(() => !document.querySelector('.notice').hidden);
    assert.equal(await page.textContent('.notice'), language.dropAdded);
    assert.deepEqual((await view.calls()).find((c) => c.name === 'deals_take_dropped').args, { id: 7 });

    // Without a folder: the overlay and the notice ask for one, and nothing is taken.
    await page.click('.file-pane .sent-all');
    await page.evaluate(() => window.quovDrag(true));
    assert.equal(await page.textContent('.drop-text'), language.dropPick);
    await page.evaluate(() => window.quovDropped(1));
    assert.equal(await page.textContent('.notice'), language.dropPick);
    assert.equal((await view.names()).filter((n) => n === 'deals_take_dropped').length, 1);
    assert.equal(await address(page), 'deals.html?view=sent');
    await view.close();
  });
}

test('drops that add nothing', async () => {
  const nothing = 'Nothing was added. To add an email, save it as a file (.eml) or drag it to your desktop first, then here.';
  const cases = [
    [{ value: { copied: [], skipped: 2 } }, 2],
    [{ value: { copied: ['a.pdf'], skipped: 0 } }, 0],
    [{ error: 'unknown folder' }, 1],
  ];
  for (const [answer, count] of cases) {
    const view = await open('deals.html', { fixtures: fixtures({ deals_take_dropped: answer }) });
    await view.page.evaluate((n) => window.quovDropped(n), count);
    await view.page.waitForFunction(() => !document.querySelector('.notice').hidden);
    assert.equal(await view.page.textContent('.notice'), nothing);
    await view.close();
  }
});

test('hostile names and passages are drawn as text', async () => {
  const hostile = folder(7, MARKUP, { path: `/home/${MARKUP}`, reviewing: [`x/${MARKUP}`] });
  const view = await open('deals.html', {
    fixtures: fixtures({
      deals_overview: { value: [hostile] },
      deals_files: { value: [{ path: MARKUP, kind: 'pdf', status: 'failed', detail: MARKUP, passages: 0, size: 1 }] },
      deals_sent: { value: [{ sent_at: 1, folder_id: 7, question: MARKUP, file: MARKUP, locator: MARKUP, text: MARKUP }] },
      deals_context: {
        value: {
          company: { name: MARKUP, detail: MARKUP, link: '/c/1' },
          events: [{ at: 1, kind: 'question', text: MARKUP }],
          outputs: [{ path: `QUOV answers/${MARKUP}`, modified: 1 }],
        },
      },
      deals_take_dropped: { value: { copied: [MARKUP], skipped: 0 } },
    }),
  });
  const { page } = view;
  await page.click('[data-tab="sent"]');
  await page.waitForSelector('.sent-entry');
  await page.evaluate(() => window.quovDrag(true));
  await page.evaluate(() => window.quovDropped(1));
  await page.waitForFunction(() => !document.querySelector('.notice').hidden);
  assert.equal(await page.textContent('.folder-name'), MARKUP);
  assert.equal(await page.textContent('.file-link'), MARKUP);
  assert.equal(await page.textContent('.company-name'), MARKUP);
  assert.ok((await page.textContent('.notice')).includes(MARKUP));
  assert.equal(await page.$$eval('main img, main b', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.deepEqual(await view.violations(), []);
  await view.close();
});

test('the context pane is left out at 1180 px and shown wider', async () => {
  const view = await open('deals.html');
  const { page } = view;
  await page.setViewportSize({ width: 1180, height: 800 });
  assert.equal(await visible(page, '.context-pane'), false);
  await page.setViewportSize({ width: 1181, height: 800 });
  assert.equal(await visible(page, '.context-pane'), true);
  await view.close();
});
