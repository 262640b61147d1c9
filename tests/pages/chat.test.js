'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const NOW = Date.now();
const CHATS = [
  { id: 'c-1', title: 'PD-1 bispecifics', at: NOW },
  { id: 'c-2', title: MARKUP, at: null },
  { id: 'c 3/é', title: '', at: Date.UTC(2019, 4, 2) },
];

function view(extra = {}) {
  return {
    id: 'c-1', title: 'PD-1 bispecifics', can_write: true,
    messages: [
      { id: 'm1', role: 'user', text: `Which ones?\n${MARKUP}`, html: '', at: null, running_task: null },
      { id: 'm2', role: 'assistant', text: '', html: '<p>These <a href="/company/akeso">Akeso</a> <a href="#">x</a> <a href="https://example.org/p">ext</a></p>', at: null, running_task: null },
    ],
    ...extra,
  };
}

function fixtures(overrides = {}) {
  return {
    app_state: { value: { region: 'global', site: 'quov.com', site_domains: ['quov.cn', 'quov.com'], lookup_shortcut: 'Alt+Shift+B' } },
    deals_overview: { value: [] },
    app_account: { value: { name: 'Ana', credits: 10 } },
    chat_list: { value: CHATS },
    chat_open: { value: view() },
    chat_ask: { value: { task_id: 'task-1', conversation_id: 'c-new' } },
    chat_follow: { pending: true },
    chat_render: { value: '<p>drawn</p>' },
    chat_stop: { value: null },
    app_open_site: { value: null },
    app_sign_in: { value: null },
    ...overrides,
  };
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const address = (page) => page.evaluate(() => location.pathname.slice(1) + location.search);
const calls = async (v, name) => (await v.calls()).filter((c) => c.name === name);

async function open(file, options = {}) {
  const v = await harness.open(file, { ...options, fixtures: options.fixtures || fixtures() });
  await v.page.waitForFunction(() => !!document.querySelector('.chat-list-item, .chat-list-empty'));
  return v;
}

async function waitForCall(v, name, count = 1) {
  for (let i = 0; i < 400; i += 1) {
    const found = await calls(v, name);
    if (found.length >= count) return found;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`no ${name} call`);
}

// Feeds the channel of the nth chat_follow call.
async function send(v, event, nth = 0) {
  const follows = await waitForCall(v, 'chat_follow', nth + 1);
  const id = Number(String(follows[nth].args.onEvent).split(':')[1]);
  await v.page.evaluate(([channel, message]) => window.__QUOV__.deliver(channel, message), [id, event]);
}

const LANGUAGES = [
  {
    locale: 'en-US', title: 'QUOV · Chat', heading: 'Chat', newChat: 'New chat', send: 'Ask',
    emptyTitle: 'What would you like to know?', untitled: 'New chat', thinking: 'QUOV is thinking…',
    placeholder: 'Ask QUOV about companies, drugs, trials, deals or patents…',
    example: 'Which Chinese PD-1/VEGF bispecifics are in Phase 3, and who owns them?',
    reconnecting: 'Connection dropped; picking the answer up again…', step: 'Working: Web search…',
    partial: "Part of this answer couldn't be completed.", stop: 'Stop',
  },
  {
    locale: 'zh-CN', title: 'QUOV · 对话', heading: '对话', newChat: '新对话', send: '提问',
    emptyTitle: '想了解什么？', untitled: '新对话', thinking: 'QUOV 正在思考…',
    placeholder: '向 QUOV 询问公司、药物、临床试验、交易或专利…',
    example: '中国有哪些 PD-1/VEGF 双抗进入三期？分别属于哪些公司？',
    reconnecting: '连接中断，正在继续获取回答…', step: '正在进行：Web search…',
    partial: '这个回答有部分内容未能完成。', stop: '停止',
  },
];

for (const language of LANGUAGES) {
  test(`a new chat asks, streams and ends in ${language.locale}`, async () => {
    const v = await open('chat.html', { locale: language.locale });
    const { page } = v;
    assert.equal(await page.title(), language.title);
    assert.equal(await page.textContent('h1'), language.heading);
    assert.equal(await page.textContent('.new-chat'), language.newChat);
    assert.equal(await page.textContent('.chat-send'), language.send);
    assert.equal(await page.textContent('.chat-empty-title'), language.emptyTitle);
    assert.equal((await texts(page, '.chat-example'))[0], language.example);
    assert.equal(await page.getAttribute('.chat-input', 'placeholder'), language.placeholder);
    await page.waitForFunction(() => document.querySelectorAll('.chat-list-item').length === 3);
    const titles = await texts(page, '.chat-list-title');
    assert.deepEqual(titles, ['PD-1 bispecifics', MARKUP, language.untitled]);
    assert.equal(await page.evaluate(() => window.__injected === undefined && !document.querySelector('.chat-list b')), true);

    // An example only fills the box.
    await page.click('.chat-example');
    assert.equal(await page.inputValue('.chat-input'), language.example);
    assert.equal((await calls(v, 'chat_ask')).length, 0);

    await page.fill('.chat-input', `  ${MARKUP}  `);
    await page.click('.chat-send');
    const [asked] = await waitForCall(v, 'chat_ask');
    assert.equal(asked.args.question, MARKUP);
    assert.equal(asked.args.conversationId, null);
    assert.match(asked.args.key, /\S{8,}/);
    assert.equal(await page.textContent('.chat-question'), MARKUP);
    const [followed] = await waitForCall(v, 'chat_follow');
    assert.equal(followed.args.taskId, 'task-1');
    assert.equal(followed.args.conversationId, 'c-new');
    assert.match(followed.args.onEvent, /^__CHANNEL__:\d+$/);
    assert.equal(await address(page), 'chat.html?chat=c-new');
    assert.equal(await page.isDisabled('.chat-send'), true);
    assert.equal(await page.textContent('.chat-stop'), language.stop);

    await send(v, { kind: 'step', label: 'Web search' });
    assert.equal(await page.textContent('.chat-step'), language.step);
    await send(v, { kind: 'reconnecting' });
    assert.equal(await page.textContent('.chat-step'), language.reconnecting);
    await send(v, { kind: 'final', html: `<p>Done ${'&lt;b&gt;'}</p>`, partial: true });
    assert.equal(await page.textContent('.chat-answer-body'), 'Done <b>');
    assert.deepEqual(await texts(page, '.chat-answer-note'), [language.partial]);
    assert.equal(await page.isVisible('.chat-step'), false);
    assert.equal(await page.$('.chat-stop'), null);
    await v.settle('chat_follow', { value: null });
    await page.waitForFunction(() => !document.querySelector('.chat-send').disabled);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.deepEqual(await v.violations(), []);
    assert.deepEqual(v.errors, []);
    await v.close();
  });
}

test('streaming text is rendered at most every 300 ms and the final answer wins', async () => {
  const v = await open('chat.html', {
    clock: 'paused', fixtures: fixtures({ chat_render: { pending: true } }),
  });
  const { page } = v;
  await page.fill('.chat-input', 'Q');
  await page.press('.chat-input', 'Enter');
  await waitForCall(v, 'chat_follow');
  for (let i = 0; i < 50; i += 1) {
    await send(v, { kind: 'text', content: `w${i} ` });
    await page.clock.runFor(20);
  }
  await page.clock.runFor(300);
  const renders = await calls(v, 'chat_render');
  assert.ok(renders.length >= 3 && renders.length <= 4, `${renders.length} renders`);
  assert.ok(renders.at(-1).args.markdown.startsWith('w0 w1 '));
  assert.equal(await page.textContent('.chat-step'), 'Writing the answer…');
  // A render answered after the final answer is not drawn.
  await send(v, { kind: 'final', html: '<p>Final</p>', partial: false });
  while (await v.settle('chat_render', { value: '<p>late</p>' }));
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('.chat-answer-body'), 'Final');
  await v.close();
});

test('an answer cut by the program says so once, with the website link', async () => {
  for (const [locale, note] of [['en-US', 'This answer is too long to show here in full. Open this chat on the website'],
                                ['zh-CN', '这个回答太长，此处未能完整显示。 在网站中打开这个对话']]) {
    const v = await open('chat.html?chat=c-1', { clock: true, locale });
    const { page } = v;
    await page.waitForSelector('.chat-answer');
    await page.fill('.chat-input', 'Q');
    await page.click('.chat-send');
    await send(v, { kind: 'text', content: 'Long' });
    await send(v, { kind: 'cut' });
    await send(v, { kind: 'cut' });
    await page.clock.runFor(400);
    // The same Markdown again is not rendered again.
    await send(v, { kind: 'snapshot', content: 'Long' });
    await page.clock.runFor(400);
    assert.equal((await calls(v, 'chat_render')).length, 1);
    await send(v, { kind: 'final', html: '<p>Long</p>', partial: false });
    assert.deepEqual(await texts(page, '.chat-answer:last-of-type .chat-answer-note'), [note]);
    await page.click('.chat-answer:last-of-type .link-button');
    const [site] = await waitForCall(v, 'app_open_site');
    assert.equal(site.args.path, '/chat?session_id=c-1');
    await v.close();
  }
});

test('final answers without html', async () => {
  const cases = [
    { events: [{ kind: 'text', content: 'Some **text**' }], body: 'drawn', notes: [] },
    { events: [], body: '', notes: ['This answer has no text to show here. Open this chat on the website'] },
  ];
  for (const c of cases) {
    const v = await open('chat.html?chat=c-1', { clock: true });
    const { page } = v;
    await page.waitForSelector('.chat-answer');
    await page.fill('.chat-input', 'Q');
    await page.click('.chat-send');
    for (const event of c.events) await send(v, event);
    await page.clock.runFor(400);
    await send(v, { kind: 'final', html: '  ', partial: false });
    assert.equal(await page.textContent('.chat-answer:last-of-type .chat-answer-body'), c.body);
    assert.deepEqual(await texts(page, '.chat-answer:last-of-type .chat-answer-note'), c.notes);
    if (c.notes.length) {
      await page.click('.chat-answer:last-of-type .link-button');
      const [site] = await waitForCall(v, 'app_open_site');
      assert.equal(site.args.path, '/chat?session_id=c-1');
    }
    await v.close();
  }
});

test('the other ends of a followed answer', async () => {
  const cases = [
    { event: { kind: 'stopped' }, step: 'Stopped. Ask again whenever you like.', notes: [] },
    { event: { kind: 'needs_input' }, step: '', notes: ['QUOV needs more from you to continue, which the website can ask for. Open this chat on the website'] },
    { event: { kind: 'failed', code: 'timeout' }, step: '', notes: ['This answer is taking very long. It will be in this chat once QUOV finishes.'] },
    { event: { kind: 'failed', code: 'mystery' }, step: '', notes: ["QUOV couldn't finish this answer. Ask again; unused credits are not charged."] },
    { event: { kind: 'report', task_id: 'r-1' }, step: 'QUOV is thinking…', notes: ['This answer started a report. It will appear in Reports when it is ready. Open Reports'] },
  ];
  for (const c of cases) {
    const v = await open('chat.html');
    const { page } = v;
    await page.fill('.chat-input', 'Q');
    await page.click('.chat-send');
    await send(v, c.event);
    assert.equal(await page.textContent('.chat-step'), c.step, c.event.kind);
    assert.deepEqual(await texts(page, '.chat-answer-note'), c.notes, c.event.kind);
    await v.close();
  }
});

// The bridge keeps a page's channels for good: a handler still set after its follow has ended
// would keep every answer card ever followed in memory after its chat is left.
test('a follow that has ended lets go of its channel', async () => {
  for (const ending of [{ value: null }, { error: 'network' }]) {
    const v = await open('chat.html');
    const { page } = v;
    await page.fill('.chat-input', 'Q');
    await page.click('.chat-send');
    await send(v, { kind: 'final', html: '<p>Done</p>', partial: false });
    await v.settle('chat_follow', ending);
    await page.waitForFunction(() => !document.querySelector('.chat-send').disabled);
    const notes = await texts(page, '.chat-answer-note');
    await send(v, { kind: 'step', label: 'Late' });
    await send(v, { kind: 'failed', code: 'busy' });
    assert.equal(await page.textContent('.chat-step'), '', JSON.stringify(ending));
    assert.deepEqual(await texts(page, '.chat-answer-note'), notes, JSON.stringify(ending));
    await v.close();
  }
});

test('a rejected question keeps the words and says why', async () => {
  const cases = [
    { error: 'invalid', note: 'Ask in plain words (commands starting with / work only on the website).' },
    { error: 'credits', note: 'Your QUOV credits have run out.' },
    { error: 'no_region', note: 'Sign in to QUOV to ask.' },
  ];
  for (const c of cases) {
    const v = await open('chat.html', { fixtures: fixtures({ chat_ask: { error: c.error } }) });
    const { page } = v;
    await page.fill('.chat-input', '  /deep research  ');
    await page.click('.chat-send');
    await page.waitForSelector('.chat-answer-note');
    assert.deepEqual(await texts(page, '.chat-answer-note'), [c.note]);
    assert.equal(await page.inputValue('.chat-input'), '  /deep research  ');
    assert.equal(await page.isDisabled('.chat-send'), false);
    assert.equal((await calls(v, 'chat_follow')).length, 0);
    await v.close();
  }
});

test('blank questions and Enter while composing send nothing', async () => {
  const v = await open('chat.html');
  const { page } = v;
  await page.fill('.chat-input', ' \n\t ');
  await page.press('.chat-input', 'Enter');
  await page.fill('.chat-input', 'ni hao');
  await page.dispatchEvent('.chat-input', 'keydown', { key: 'Enter', keyCode: 229, isComposing: true });
  await page.press('.chat-input', 'Shift+Enter');
  assert.equal((await calls(v, 'chat_ask')).length, 0);
  assert.equal(await page.inputValue('.chat-input'), 'ni hao\n');
  await v.close();
});

test('address queries: ask fills the box, chat opens it and wins over ask', async () => {
  const asked = await open('chat.html?ask=What%20about%20%3Cb%3E%3F');
  assert.equal(await asked.page.inputValue('.chat-input'), 'What about <b>?');
  assert.equal(await asked.page.evaluate(() => document.activeElement.className), 'chat-input');
  assert.equal((await calls(asked, 'chat_ask')).length, 0);
  assert.equal(await address(asked.page), 'chat.html?ask=What%20about%20%3Cb%3E%3F');
  await asked.close();

  const both = await open('chat.html?chat=c%203%2F%C3%A9&ask=ignored');
  const { page } = both;
  await page.waitForSelector('.chat-answer');
  const [opened] = await calls(both, 'chat_open');
  assert.deepEqual(opened.args, { id: 'c 3/é' });
  assert.equal(await page.inputValue('.chat-input'), '');
  assert.equal(await address(page), 'chat.html?chat=c%203%2F%C3%A9');
  assert.equal(await page.textContent('.chat-title'), 'PD-1 bispecifics');
  assert.equal(await page.textContent('.chat-question'), `Which ones?\n${MARKUP}`);
  assert.equal(await page.getAttribute('.chat-input', 'placeholder'), 'Ask a follow-up…');
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await both.close();
});

test('links in answers go to the site, "#" nowhere, others to the window', async () => {
  const v = await open('chat.html?chat=c-1');
  const { page } = v;
  await page.waitForSelector('.chat-answer a');
  await page.click('.chat-answer a[href="/company/akeso"]');
  await page.click('.chat-answer a[href="#"]');
  const sites = await waitForCall(v, 'app_open_site');
  assert.deepEqual(sites.map((c) => c.args.path), ['/company/akeso']);
  assert.equal(await address(page), 'chat.html?chat=c-1');
  await v.close();
});

test('an opened chat with a running answer follows it with Stop', async () => {
  const running = view({
    messages: [
      { id: 'm1', role: 'user', text: 'Q', html: '', at: null, running_task: null },
      { id: 'm2', role: 'assistant', text: '', html: '', at: null, running_task: 'task-9' },
    ],
  });
  const v = await open('chat.html?chat=c-1', { fixtures: fixtures({ chat_open: { value: running } }) });
  const { page } = v;
  const [followed] = await waitForCall(v, 'chat_follow');
  assert.equal(followed.args.taskId, 'task-9');
  assert.equal(followed.args.conversationId, 'c-1');
  assert.equal(await page.textContent('.chat-step'), 'QUOV is thinking…');
  // Busy: New chat and the list do nothing.
  await page.click('.new-chat');
  await page.click('.chat-list-item >> nth=1');
  assert.equal(await address(page), 'chat.html?chat=c-1');
  assert.equal((await calls(v, 'chat_open')).length, 1);

  await page.click('.chat-stop');
  const [stopped] = await waitForCall(v, 'chat_stop');
  assert.deepEqual(stopped.args, { taskId: 'task-9' });
  assert.equal(await page.isDisabled('.chat-stop'), true);
  await send(v, { kind: 'stopped' });
  assert.equal(await page.$('.chat-stop'), null);
  await page.click('.new-chat');
  assert.equal(await address(page), 'chat.html');
  await v.close();
});

test('read-only chats and rejected openings', async () => {
  const readOnly = await open('chat.html?chat=c-1', { fixtures: fixtures({ chat_open: { value: view({ can_write: false }) } }) });
  await readOnly.page.waitForSelector('.chat-answer');
  assert.equal(await readOnly.page.isDisabled('.chat-input'), true);
  assert.equal(await readOnly.page.isDisabled('.chat-send'), true);
  assert.equal(await readOnly.page.textContent('.chat-note'),
    'This chat was shared with you, so it can be read but not continued.');
  await readOnly.close();

  const cases = [
    { error: 'server', text: "This chat couldn't be opened. Try again shortly." },
    { error: 'network', text: "QUOV can't be reached. Check your connection and try again." },
  ];
  for (const c of cases) {
    const v = await open('chat.html?chat=c-1', { fixtures: fixtures({ chat_open: { error: c.error } }) });
    await v.page.waitForSelector('.chat-error');
    assert.equal(await v.page.textContent('.chat-error'), c.text);
    // The page stays usable: a question goes on in the chat of the address.
    await v.page.fill('.chat-input', 'still there?');
    await v.page.press('.chat-input', 'Enter');
    const [asked] = await waitForCall(v, 'chat_ask');
    assert.equal(asked.args.conversationId, 'c-1');
    assert.equal(await v.page.textContent('.chat-question'), 'still there?');
    assert.deepEqual(v.errors, []);
    await v.close();
  }
});

test('Enter while a chat is still opening sends nothing; the chat opened last takes the question', async () => {
  const v = await open('chat.html?chat=c-1', { fixtures: fixtures({ chat_open: { pending: true } }) });
  const { page } = v;
  await page.waitForSelector('.chat-loading');
  await page.fill('.chat-input', 'early?');
  await page.press('.chat-input', 'Enter');
  assert.equal(await page.isDisabled('.chat-send'), true);
  assert.equal(await page.inputValue('.chat-input'), 'early?');
  // Another chat may still be chosen while the first is opening; the first answer is dropped.
  await page.click('.chat-list-item >> nth=1');
  await waitForCall(v, 'chat_open', 2);
  await v.settle('chat_open', { value: view() });
  await page.press('.chat-input', 'Enter');
  assert.equal(await page.isDisabled('.chat-send'), true);
  assert.equal(await page.$$eval('.chat-question', (n) => n.length), 0);
  await v.settle('chat_open', { value: view({ id: 'c-2', title: 'Second' }) });
  await page.waitForSelector('.chat-question');
  assert.equal(await page.isDisabled('.chat-send'), false);
  await page.press('.chat-input', 'Enter');
  const asked = await waitForCall(v, 'chat_ask');
  assert.deepEqual(asked.map((c) => [c.args.question, c.args.conversationId]), [['early?', 'c-2']]);
  assert.deepEqual(v.errors, []);
  await v.close();
});

test('Enter while a question is pending sends nothing more', async () => {
  const v = await open('chat.html', { fixtures: fixtures({ chat_ask: { pending: true } }) });
  const { page } = v;
  await page.fill('.chat-input', 'first?');
  await page.press('.chat-input', 'Enter');
  await page.fill('.chat-input', 'second?');
  await page.press('.chat-input', 'Enter');
  assert.deepEqual((await calls(v, 'chat_ask')).map((c) => c.args.question), ['first?']);
  assert.equal(await page.inputValue('.chat-input'), 'second?');
  await v.close();
});

test('the list: remembered first, signed out empties it, other errors keep it', async () => {
  const v = await harness.open('chat.html', { fixtures: fixtures({ chat_list: { pending: true } }) });
  const { page } = v;
  await page.waitForSelector('.chat-list-empty');
  assert.equal(await page.textContent('.chat-list-empty'), 'Loading your chats…');
  await waitForCall(v, 'chat_list');
  await v.settle('chat_list', { value: CHATS });
  await page.waitForFunction(() => document.querySelectorAll('.chat-list-item').length === 3);
  await v.close();

  const cases = [
    { error: 'network', items: 3, kept: true },
    { error: 'signed_out', items: 0, kept: false },
  ];
  for (const c of cases) {
    const again = await harness.open('chat.html', { fixtures: fixtures({ chat_list: { pending: true } }) });
    const p = again.page;
    await p.evaluate((chats) => localStorage.setItem('quov.view.chats', JSON.stringify(chats)), CHATS);
    await p.reload();
    await p.waitForFunction(() => document.querySelectorAll('.chat-list-item').length === 3);
    await waitForCall(again, 'chat_list');
    await again.settle('chat_list', { error: c.error });
    if (c.items === 0) {
      await p.waitForFunction(() => !!document.querySelector('.chat-list-empty'));
      assert.equal(await p.textContent('.chat-list-empty'), 'Your chats will be listed here.');
    }
    assert.equal((await texts(p, '.chat-list-item')).length, c.items, c.error);
    assert.equal(await p.evaluate(() => localStorage.getItem('quov.view.chats') !== null), c.kept, c.error);
    await again.close();
  }
});
