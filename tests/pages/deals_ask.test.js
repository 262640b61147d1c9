'use strict';

// The Ask tab of the deal-folder screen: questions and their answers, saving, sources, reviews.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

function folder(id, name, extra = {}) {
  return {
    id, name, path: `/home/ana/Deals/${name}`, present: true,
    counts: { files: 3, read: 3, problems: 0 }, reading: null, reviewing: [], auto_review: false,
    ...extra,
  };
}

const ACME = folder(7, 'Acme Bio');
const BETA = folder(9, 'Beta Thera');
const FILES = [
  { path: 'decks/Deck.pdf', kind: 'pdf', status: 'read', detail: null, passages: 4, size: 1 },
  { path: 'Pitch.pptx', kind: 'powerpoint', status: 'read', detail: null, passages: 4, size: 1 },
  { path: 'scan.pdf', kind: 'pdf', status: 'no_text', detail: null, passages: 0, size: 1 },
  { path: 'terms.docx', kind: 'word', status: 'read', detail: null, passages: 2, size: 1 },
];

function source(number, extra = {}) {
  return { number, file: 'decks/Deck.pdf', unit: 'page', page: number + 2, name: null, text: `passage ${number}`, ...extra };
}

function view(id, extra = {}) {
  return {
    id, kind: 'question', question: `Question ${id}?`,
    html: `<p>Answer ${id} <button type="button" class="cite" data-ref="1">[L1]</button> ` +
      '<button type="button" class="cite" data-ref="4">[L4]</button> ' +
      '<a href="/company/acme">Acme</a> <a href="#">top</a> <a href="https://example.com/x">ext</a></p>',
    sources: [source(1)], conversation_id: `conv-${id}`, conversation_url: null,
    partial: false, has_table: false, files: [], asked_at: 1,
    ...extra,
  };
}

function fixtures(overrides = {}) {
  return {
    deals_overview: { value: [ACME, BETA] },
    deals_files: { value: FILES },
    deals_context: { value: { company: null, events: [], outputs: [] } },
    deals_sent: { value: [] },
    deals_history: { value: [] },
    deals_ask: { pending: true },
    deals_open_source: { value: null },
    deals_open_link: { value: null },
    deals_open_file: { value: null },
    ...overrides,
  };
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const callsOf = async (view, name) => (await view.calls()).filter((c) => c.name === name).map((c) => c.args);

async function open(options = {}) {
  const view = await harness.open(options.file || 'deals.html', {
    locale: options.locale, clock: options.clock, fixtures: options.fixtures || fixtures(),
  });
  await view.page.waitForSelector('.file-item');
  return view;
}

async function askQuestion(page, text) {
  await page.fill('.question', text);
  await page.press('.question', 'Enter');
}

const LANGUAGES = [
  {
    locale: 'en-US', waiting: ['QUOV is answering… 0:00', 'QUOV is answering… 0:59', 'QUOV is answering… 1:00'],
    meta: 'Saved in your QUOV chats. ', fromFiles: 'From your files (3)',
    saves: ['Save as Word', 'Save as PowerPoint', 'Save as Excel'],
    places: ['[L1] Deck.pdf · p. 3', '[L2] One.pptx · slide 4', '[L3] Model.xlsx · Rates', '[L4] Memo.eml · part 2'],
    firstLook: 'First look at Deck.pdf', newChat: 'New conversation', review: 'Review',
    reviewStarted: "QUOV is reviewing Deck.pdf. You'll get a notification when the first look is ready.",
    saveFailed: "The file couldn't be saved.", noPassages: 'Nothing in this folder matched, so QUOV answered from its own data.',
  },
  {
    locale: 'zh-CN', waiting: ['QUOV 正在回答… 0:00', 'QUOV 正在回答… 0:59', 'QUOV 正在回答… 1:00'],
    meta: '已保存到您的 QUOV 对话。 ', fromFiles: '来自您的文件（3）',
    saves: ['保存为 Word', '保存为 PowerPoint', '保存为 Excel'],
    places: ['[L1] Deck.pdf · 第 3 页', '[L2] One.pptx · 第 4 张幻灯片', '[L3] Model.xlsx · Rates', '[L4] Memo.eml · 第 2 部分'],
    firstLook: '初评：Deck.pdf', newChat: '新对话', review: '初评',
    reviewStarted: 'QUOV 正在初评 Deck.pdf，完成后会通知您。',
    saveFailed: '文件未能保存。', noPassages: '此文件夹中没有匹配的内容，QUOV 已根据自身数据回答。',
  },
];

for (const language of LANGUAGES) {
  test(`a question, its waiting line and its answer in ${language.locale}`, async () => {
    const view = await open({ locale: language.locale, clock: 'paused' });
    const { page } = view;
    await askQuestion(page, '  What are the milestones?  ');
    assert.equal(await page.inputValue('.question'), '');
    assert.deepEqual(await texts(page, '.question-bubble'), ['  What are the milestones?  ']);
    assert.equal(await page.textContent('.answering'), language.waiting[0]);
    assert.equal(await page.isDisabled('.ask-button'), true);
    await page.clock.runFor(59000);
    assert.equal(await page.textContent('.answering'), language.waiting[1]);
    await page.clock.runFor(1000);
    assert.equal(await page.textContent('.answering'), language.waiting[2]);
    assert.deepEqual(await callsOf(view, 'deals_ask'),
      [{ id: 7, question: '  What are the milestones?  ', conversationId: null }]);

    const sources = [
      source(1, { name: 'Cover' }),
      source(2, { file: 'One.pptx', unit: 'slide', page: 4, name: 'Title' }),
      source(3, { file: 'Model.xlsx', unit: 'sheet', page: 1, name: 'Rates' }),
    ];
    await view.settle('deals_ask', { value: answered(sources, { partial: true, conversation_url: 'https://quov.example/chat/1', has_table: true }) });
    await page.waitForSelector('.answer-body');
    assert.equal(await page.$('.answering'), null);
    assert.equal(await page.isDisabled('.ask-button'), false);
    assert.equal(await page.textContent('.answer-meta .warning'), language.locale === 'en-US' ? 'This answer was cut short.' : '此回答未完整生成。');
    assert.ok((await page.textContent('.answer-meta')).includes(language.meta));
    assert.deepEqual(await texts(page, '.answer-actions button'), language.saves);
    assert.equal(await page.textContent('.sources summary'), language.fromFiles);
    assert.deepEqual(await texts(page, '.source-cite'), language.places.slice(0, 3));
    assert.equal(await page.isVisible('.saved-files'), false);
    await page.click('.open-chat');
    assert.deepEqual(await callsOf(view, 'deals_open_link'), [{ url: 'https://quov.example/chat/1' }]);
    await view.close();
  });
}

function answered(sources, extra = {}) {
  return view(1, { sources, ...extra });
}

test('the rejection table', async () => {
  const cases = [
    ['signed_out', 'Sign in to QUOV first, then ask again.'],
    ['no_region', 'Sign in to QUOV first, then ask again.'],
    ['credits', 'Not enough QUOV credits for this question.'],
    ['busy', 'QUOV is busy. Please try again in a minute.'],
    ['not_available', "Answers from your files aren't available for this account yet."],
    ['network', "QUOV can't be reached. Check your connection and try again."],
    ['timeout', 'QUOV is taking too long. The answer will appear in your QUOV chats when it is ready.'],
    ['needs_input', 'QUOV needs more information to continue. Open your QUOV chats to answer it.'],
    ['finished_without_text', 'The answer has no text to show here. Open your QUOV chats to see it.'],
    ['log', 'Nothing was sent: the record of what leaves this computer could not be saved.'],
    ['question', 'Please write a shorter question.'],
    ['server', "QUOV couldn't answer this time. Please try again."],
    ['failed', "QUOV couldn't answer this time. Please try again."],
    ['constructor', "QUOV couldn't answer this time. Please try again."],
    ['database is locked', "QUOV couldn't answer this time. Please try again."],
  ];
  const view = await open({ fixtures: fixtures({ deals_ask: cases.map(([code]) => ({ error: code })) }) });
  const { page } = view;
  for (let i = 0; i < cases.length; i++) {
    await askQuestion(page, `q${i}`);
    await page.waitForFunction((n) => document.querySelectorAll('.ask-error').length === n, i + 1);
  }
  assert.deepEqual(await texts(page, '.ask-error'), cases.map(([, line]) => line));
  assert.equal((await texts(page, '.question-bubble')).length, cases.length);
  // A rejected question leaves the conversation to continue as it was.
  assert.ok((await callsOf(view, 'deals_ask')).every((args) => args.conversationId === null));
  await view.close();
});

test('blank questions send nothing; Shift+Enter breaks the line', async () => {
  const view = await open();
  const { page } = view;
  await askQuestion(page, '   \n  ');
  await page.click('.ask-button');
  assert.equal(await page.$$eval('.turn', (n) => n.length), 0);
  await page.fill('.question', 'line one');
  await page.press('.question', 'Shift+Enter');
  await page.type('.question', 'line two');
  assert.equal(await page.inputValue('.question'), 'line one\nline two');
  assert.deepEqual(await callsOf(view, 'deals_ask'), []);
  // Enter while an input method composes keeps the text in the box.
  await page.evaluate(() => {
    const box = document.querySelector('.question');
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
  });
  assert.equal(await page.inputValue('.question'), 'line one\nline two');
  await page.click('.ask-button');
  assert.deepEqual(await callsOf(view, 'deals_ask'), [{ id: 7, question: 'line one\nline two', conversationId: null }]);
  await view.close();
});

test('Enter while a question is pending sends the next one; each answer lands in its own card', async () => {
  const view1 = await open({ fixtures: fixtures({ deals_history: { value: [] } }) });
  const { page } = view1;
  const questions = async () => (await callsOf(view1, 'deals_ask')).map((args) => [args.id, args.question]);
  const showFolder = async (name, id) => {
    await page.evaluate((wanted) => {
      [...document.querySelectorAll('.folder-link')].find((n) => n.textContent === wanted).click();
    }, name);
    await page.waitForFunction((wanted) => location.search === `?folder=${wanted}`, id);
  };
  const askButtonFree = () => page.waitForFunction(() => !document.querySelector('.ask-button').disabled);
  // A double press: the first Enter empties the box, so the second has nothing to send.
  await askQuestion(page, 'first?');
  await page.press('.question', 'Enter');
  assert.deepEqual(await questions(), [[7, 'first?']]);
  assert.equal(await page.isDisabled('.ask-button'), true);
  // A different question while the first is pending goes out at once, in a card of its own.
  await askQuestion(page, 'second?');
  assert.equal(await page.inputValue('.question'), '');
  await showFolder('Beta Thera', 9);
  await askQuestion(page, 'beta?');
  assert.deepEqual(await questions(), [[7, 'first?'], [7, 'second?'], [9, 'beta?']]);
  assert.ok((await callsOf(view1, 'deals_ask')).every((args) => args.conversationId === null));
  // Every answer frees the Ask button, though two questions are still out.
  await view1.settle('deals_ask', { value: view(1, { html: '<p>first answer</p>' }) });
  await askButtonFree();
  await page.fill('.question', 'beta two?');
  await page.click('.ask-button');
  assert.deepEqual((await questions()).at(-1), [9, 'beta two?']);
  assert.equal(await page.isDisabled('.ask-button'), true);
  // So does every rejection.
  await view1.settle('deals_ask', { error: 'busy' });
  await askButtonFree();
  assert.equal(await page.$$eval('.conversation .answering', (n) => n.length), 2);
  await view1.settle('deals_ask', { value: view(3, { html: '<p>beta answer</p>' }) });
  await view1.settle('deals_ask', { value: view(4, { html: '<p>beta two answer</p>', conversation_id: 'conv-beta' }) });
  await page.waitForFunction(() => document.querySelectorAll('.conversation .answering').length === 0);
  assert.equal(await page.isDisabled('.ask-button'), false);
  assert.deepEqual(await texts(page, '.conversation .question-bubble'), ['beta?', 'beta two?']);
  assert.deepEqual(await texts(page, '.conversation .answer-body'), ['beta answer', 'beta two answer']);
  await showFolder('Acme Bio', 7);
  assert.deepEqual(await texts(page, '.conversation .question-bubble'), ['first?', 'second?']);
  assert.deepEqual(await texts(page, '.conversation .answer-body'), ['first answer']);
  assert.deepEqual(await texts(page, '.conversation .ask-error'), ['QUOV is busy. Please try again in a minute.']);
  assert.equal(await page.$$eval('.conversation .answering', (n) => n.length), 0);
  // The folder goes on with the conversation of its last answer; a rejection changes nothing.
  await askQuestion(page, 'third?');
  assert.deepEqual((await callsOf(view1, 'deals_ask')).at(-1), { id: 7, question: 'third?', conversationId: 'conv-1' });
  assert.deepEqual(view1.errors, []);
  await view1.close();
});

test('the stored conversation is continued; New conversation starts another', async () => {
  const stored = [
    view(1, { conversation_id: 'conv-old' }),
    view(2, { kind: 'review', question: 'decks/Deck.pdf', conversation_id: 'conv-review' }),
  ];
  const view7 = await open({
    fixtures: fixtures({
      deals_history: { value: stored },
      deals_ask: [{ value: view(3, { conversation_id: 'conv-new' }) }, { value: view(4, { conversation_id: 'conv-next' }) }],
    }),
  });
  const { page } = view7;
  await page.waitForFunction(() => document.querySelectorAll('.turn').length === 2);
  assert.deepEqual(await texts(page, '.question-bubble'), ['Question 1?', 'First look at Deck.pdf']);
  assert.deepEqual(await callsOf(view7, 'deals_history'), [{ id: 7 }]);
  await askQuestion(page, 'next?');
  await page.waitForFunction(() => document.querySelectorAll('.answer-body').length === 3);
  await page.click('.new-chat');
  await page.click('.new-chat');
  assert.deepEqual(await texts(page, '.divider'), ['New conversation']);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'question');
  await askQuestion(page, 'fresh?');
  await page.waitForFunction(() => document.querySelectorAll('.answer-body').length === 4);
  assert.deepEqual((await callsOf(view7, 'deals_ask')).map((args) => args.conversationId), ['conv-old', null]);
  await view7.close();

  const empty = await open();
  await empty.page.click('.new-chat');
  assert.equal(await empty.page.$$eval('.divider', (n) => n.length), 0);
  await empty.close();
});

test('citations, links and sources open what they name, and nothing else', async () => {
  const sources = [source(1), source(2, { file: 'One.pptx', unit: 'slide', page: 4, name: 'Title' }),
    source(3, { file: 'Model.xlsx', unit: 'sheet', page: 1, name: 'Rates' }),
    source(4, { file: 'mail/Memo.eml', unit: 'section', page: 2, name: '' })];
  const page7 = await open({ fixtures: fixtures({ deals_history: { value: [view(1, { sources })] } }) });
  const { page } = page7;
  await page.waitForSelector('.answer-body');
  assert.deepEqual(await texts(page, '.source-cite'), LANGUAGES[0].places);
  await page.click('.answer-body .cite[data-ref="1"]');
  await page.click('.answer-body a[href="#"]');
  await page.click('.answer-body a[href="/company/acme"]');
  await page.click('.answer-body a[href^="https"]');
  await page.click('.sources summary');
  await page.click('.source[data-ref="2"] .source-cite');
  assert.deepEqual(await callsOf(page7, 'deals_open_source'), [
    { id: 7, path: 'decks/Deck.pdf', page: 3, quote: 'passage 1' },
    { id: 7, path: 'One.pptx', page: 4, quote: 'passage 2' },
  ]);
  assert.deepEqual(await callsOf(page7, 'deals_open_link'), [{ url: '/company/acme' }, { url: 'https://example.com/x' }]);
  assert.equal(await page.evaluate(() => location.pathname), '/deals.html');
  await page7.close();

  // [L4] names no source of an answer with one source, and an answer without sources says so.
  const bare = await open({ fixtures: fixtures({ deals_history: { value: [view(1, { sources: [] })] } }) });
  await bare.page.waitForSelector('.answer-body');
  await bare.page.click('.answer-body .cite[data-ref="4"]');
  assert.deepEqual(await callsOf(bare, 'deals_open_source'), []);
  assert.equal(await bare.page.textContent('.no-passages'), LANGUAGES[0].noPassages);
  assert.equal(await bare.page.$('.sources'), null);
  await bare.close();
});

for (const language of LANGUAGES) {
  test(`saving an answer in ${language.locale}`, async () => {
    const stored = [view(1, { has_table: false, files: ['QUOV answers/Old.docx'] })];
    const saved = await open({
      locale: language.locale,
      fixtures: fixtures({
        deals_history: { value: stored },
        deals_save_answer: [{ value: 'QUOV answers/Question 1 – 2026-03-04.docx' }, { error: 'could not save: No space left on device' }],
      }),
    });
    const { page } = saved;
    await page.waitForSelector('.answer-body');
    assert.deepEqual(await texts(page, '.answer-actions button'), language.saves.slice(0, 2));
    assert.deepEqual(await texts(page, '.saved-file'), ['↳ QUOV answers/Old.docx']);
    await page.click('.save-word');
    await page.waitForFunction(() => document.querySelectorAll('.saved-file').length === 2);
    assert.deepEqual(await texts(page, '.saved-file'),
      ['↳ QUOV answers/Old.docx', '↳ QUOV answers/Question 1 – 2026-03-04.docx']);
    await page.click('.save-powerpoint');
    await page.waitForFunction(() => !document.querySelector('.notice').hidden);
    assert.equal(await page.textContent('.notice'), language.saveFailed);
    await page.waitForFunction(() => !document.querySelector('.save-powerpoint').disabled);
    assert.equal((await texts(page, '.saved-file')).length, 2);
    assert.deepEqual(await callsOf(saved, 'deals_save_answer'),
      [{ turnId: 1, format: 'word' }, { turnId: 1, format: 'powerpoint' }]);
    await page.click('.saved-file >> nth=1');
    assert.deepEqual(await callsOf(saved, 'deals_open_file'),
      [{ id: 7, path: 'QUOV answers/Question 1 – 2026-03-04.docx' }]);
    await saved.close();
  });

  test(`review buttons in ${language.locale}`, async () => {
    const reviewing = folder(7, 'Acme Bio', { reviewing: ['Pitch.pptx'] });
    const reviewed = await open({
      locale: language.locale,
      fixtures: fixtures({
        deals_overview: { value: [reviewing] },
        deals_review: [{ value: null }, { error: 'not_a_deck' }],
      }),
    });
    const { page } = reviewed;
    const buttons = await page.$$eval('.file-item', (items) => items.map((item) => {
      const button = item.querySelector('.review-deck');
      return [item.querySelector('.file-link').textContent, button ? button.textContent : null, button ? button.disabled : null];
    }));
    assert.deepEqual(buttons, [
      ['decks/Deck.pdf', language.review, false],
      ['Pitch.pptx', language.review, true],
      ['scan.pdf', null, null],
      ['terms.docx', null, null],
    ]);
    await reviewed.set('deals_overview', { value: [folder(7, 'Acme Bio', { reviewing: ['Pitch.pptx', 'decks/Deck.pdf'] })] });
    const overviews = (await reviewed.names()).filter((n) => n === 'deals_overview').length;
    await page.click('.review-deck >> nth=0');
    await page.waitForFunction(() => !document.querySelector('.notice').hidden);
    assert.equal(await page.textContent('.notice'), language.reviewStarted);
    await page.waitForFunction(() => document.querySelector('.review-deck').disabled);
    assert.ok((await reviewed.names()).filter((n) => n === 'deals_overview').length > overviews);
    assert.deepEqual(await callsOf(reviewed, 'deals_review'), [{ id: 7, path: 'decks/Deck.pdf' }]);

    await reviewed.close();

    // A rejected start gives the button back and says nothing.
    const refused = await open({ locale: language.locale, fixtures: fixtures({ deals_review: { error: 'not_a_deck' } }) });
    await refused.page.click('.review-deck >> nth=0');
    await refused.page.waitForFunction(() => !document.querySelector('.review-deck').disabled);
    assert.equal((await callsOf(refused, 'deals_review')).length, 1);
    assert.equal(await refused.page.isVisible('.notice'), false);
    await refused.close();
  });
}

test('a finished review reloads the shown conversation', async () => {
  const under = folder(7, 'Acme Bio', { reviewing: ['decks/Deck.pdf'] });
  const review = view(2, { kind: 'review', question: 'decks/Deck.pdf' });
  const shown = await open({
    clock: 'paused',
    fixtures: fixtures({
      deals_overview: { value: [under, BETA] },
      deals_history: [{ value: [view(1)] }, { value: [view(1), review] }],
      deals_ask: { error: 'busy' },
    }),
  });
  const { page } = shown;
  await page.waitForSelector('.answer-body');
  await askQuestion(page, 'only on screen');
  await page.waitForSelector('.ask-error');
  await shown.set('deals_overview', { value: [ACME, BETA] });
  await page.clock.runFor(5000);
  await page.waitForFunction(() => document.querySelectorAll('.turn').length === 2 && !document.querySelector('.ask-error'));
  assert.deepEqual(await texts(page, '.question-bubble'), ['Question 1?', LANGUAGES[0].firstLook]);
  assert.equal((await callsOf(shown, 'deals_history')).length, 2);
  // The same list again changes nothing.
  await page.clock.runFor(5000);
  assert.equal((await callsOf(shown, 'deals_history')).length, 2);
  await shown.close();
});

test('an answer arriving after a folder switch lands in its own card', async () => {
  const view2 = await open({ fixtures: fixtures({ deals_history: { value: [] } }) });
  const p = view2.page;
  await askQuestion(p, 'about acme?');
  // Switch to the other folder through the page's own selection (the sidebar link of the shell).
  await p.evaluate(() => {
    const link = [...document.querySelectorAll('.folder-link')].find((n) => n.textContent === 'Beta Thera');
    link.click();
  });
  await p.waitForFunction(() => location.search === '?folder=9');
  await view2.settle('deals_ask', { value: view(5, { html: '<p>Acme answer</p>' }) });
  assert.equal(await p.$$eval('.conversation .turn', (n) => n.length), 0);
  await p.evaluate(() => {
    const link = [...document.querySelectorAll('.folder-link')].find((n) => n.textContent === 'Acme Bio');
    link.click();
  });
  await p.waitForFunction(() => location.search === '?folder=7');
  assert.deepEqual(await texts(p, '.conversation .answer-body'), ['Acme answer']);
  assert.deepEqual(await callsOf(view2, 'deals_history'), [{ id: 7 }, { id: 9 }]);
  await view2.close();
});

test('an open Sent tab is read again once the answer is in', async () => {
  const sent = await open();
  const { page } = sent;
  await askQuestion(page, 'royalty?');
  await page.click('.tab[data-tab="sent"]');
  await page.waitForSelector('.sent-empty');
  const before = (await callsOf(sent, 'deals_sent')).length;
  await sent.settle('deals_ask', { value: view(1) });
  await page.waitForFunction(() => !document.querySelector('.ask-button').disabled);
  assert.deepEqual((await callsOf(sent, 'deals_sent')).slice(before), [{ id: 7 }]);
  await sent.close();
});

test('questions, names and passages are drawn as text', async () => {
  const IMAGE = '<img src="x" onerror="window.__injected = true">';  // a file name holds no "/"
  const hostile = view(1, {
    question: MARKUP,
    sources: [source(1, { file: `x/${MARKUP}`, unit: 'sheet', name: MARKUP, text: MARKUP })],
    files: [MARKUP],
  });
  const page7 = await open({
    fixtures: fixtures({
      deals_history: { value: [hostile, view(2, { kind: 'review', question: `decks/${IMAGE}` })] },
      deals_ask: { error: MARKUP },
    }),
  });
  const { page } = page7;
  await page.waitForSelector('.answer-body');
  await askQuestion(page, MARKUP);
  await page.waitForSelector('.ask-error');
  assert.deepEqual(await texts(page, '.question-bubble'), [MARKUP, `First look at ${IMAGE}`, MARKUP]);
  assert.equal(await page.$$eval('.conversation img, .conversation b', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.deepEqual(await page7.violations(), []);
  await page7.close();
});
