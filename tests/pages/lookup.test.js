'use strict';

// The look-up palette with a stand-in bridge: filling from the state, searching, the keys, the
// error messages and the copied-text case.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const STATE = { query: 'ACME Bio', source: 'selection', shortcut: 'Alt+Shift+B', region: 'global', can_read_selection: true };
const RESULTS = {
  other: [{ link: '/x/1', display: { a: 'Other hit' } }],
  companies: [{ link: '/company/1', company_en: 'Acme Biosciences', display: { '所处国家': '美国' } }],
  deals: [{ display: { '交易名称': 'no link' } }],
};

async function openLookup(options = {}) {
  const view = await harness.open('lookup.html', {
    ...options,
    fixtures: { lookup_state: { value: STATE }, lookup_search: { value: RESULTS }, lookup_open: { value: null },
      lookup_ask: { value: null }, lookup_close: { value: null }, lookup_show_main: { value: null },
      lookup_allow_selection: { value: null }, ...(options.fixtures || {}) },
  });
  return view;
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const callsOf = async (view, name) => (await view.calls()).filter((c) => c.name === name);

for (const language of [
  { locale: 'en-US', headings: ['Companies', 'other'], ask: 'Ask QUOV Chat about “ACME Bio”',
    hint: 'Alt+Shift+B opens this from any app', placeholder: 'Company, drug, target or trial' },
  { locale: 'zh-CN', headings: ['公司', 'other'], ask: '问 QUOV Chat：「ACME Bio」',
    hint: '在任何应用中按 Alt+Shift+B 打开', placeholder: '公司、药物、靶点或临床试验' },
]) {
  test(`it opens filled and searches at once (${language.locale})`, async () => {
    const view = await openLookup({ locale: language.locale });
    const { page } = view;
    await page.waitForSelector('.hit-ask');
    assert.equal(await page.inputValue('#query'), 'ACME Bio');
    assert.deepEqual((await callsOf(view, 'lookup_search')).map((c) => c.args), [{ query: 'ACME Bio' }]);
    // Known categories first, then the others headed by their key; hits without a link left out.
    assert.deepEqual(await texts(page, '.category'), language.headings);
    assert.equal(await page.textContent('.hit-ask .hit-primary'), language.ask);
    assert.equal(await page.textContent('.shortcut-hint'), language.hint);
    assert.equal(await page.getAttribute('#query', 'placeholder'), language.placeholder);
    assert.equal(await page.textContent('.ask-keys'), 'Ctrl+↵');
    assert.deepEqual(await view.violations(), []);
    assert.deepEqual(view.errors, []);
    await view.close();
  });
}

test('arrows wrap around and Enter opens the active row', async () => {
  const view = await openLookup();
  const { page } = view;
  await page.waitForSelector('.hit-ask');
  assert.equal(await page.textContent('.hit.is-active .hit-primary'), 'Acme Biosciences');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.textContent('.hit.is-active .hit-primary'), 'Ask QUOV Chat about “ACME Bio”');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.textContent('.hit.is-active .hit-primary'), 'Other hit');
  await page.keyboard.press('Enter');
  assert.deepEqual((await callsOf(view, 'lookup_open')).map((c) => c.args), [{ link: '/x/1' }]);
  await view.close();
});

test('Ctrl+Enter always asks; Escape closes', async () => {
  const view = await openLookup();
  const { page } = view;
  await page.waitForSelector('.hit-ask');
  await page.keyboard.press('Control+Enter');
  assert.deepEqual((await callsOf(view, 'lookup_ask')).map((c) => c.args), [{ question: 'ACME Bio' }]);
  await page.keyboard.press('Escape');
  assert.equal((await callsOf(view, 'lookup_close')).length, 1);
  await view.close();
});

test('Enter while an input method composes does nothing', async () => {
  const view = await openLookup();
  const { page } = view;
  await page.waitForSelector('.hit-ask');
  await page.evaluate(() => {
    document.getElementById('query').dispatchEvent(new KeyboardEvent('keydown',
      { key: 'Enter', isComposing: true, bubbles: true }));
  });
  assert.deepEqual(await callsOf(view, 'lookup_open'), []);
  assert.deepEqual(await callsOf(view, 'lookup_ask'), []);
  await view.close();
});

test('typing searches 180 ms after the last key; a blank field shows the start text', async () => {
  const view = await openLookup({ clock: 'paused', fixtures: { lookup_state: { value: { ...STATE, query: '' } } } });
  const { page } = view;
  await page.waitForSelector('.message');
  assert.equal(await page.textContent('.message'), 'Select a name in any app and press Alt+Shift+B, or type here.');
  assert.deepEqual(await callsOf(view, 'lookup_search'), []);
  await page.keyboard.type('pd1');
  await page.clock.runFor(100);
  assert.deepEqual(await callsOf(view, 'lookup_search'), []);
  await page.clock.runFor(100);
  assert.deepEqual((await callsOf(view, 'lookup_search')).map((c) => c.args), [{ query: 'pd1' }]);
  await view.close();
});

test('no hit at all: the no-results line, then the ask row; Enter with no rows asks', async () => {
  const view = await openLookup({ fixtures: { lookup_search: { value: { companies: [] } } } });
  const { page } = view;
  await page.waitForSelector('.hit-ask');
  assert.equal(await page.textContent('.empty'), 'Nothing in QUOV matches “ACME Bio”.');
  await view.set('lookup_search', { error: 'network' });
  await page.fill('#query', 'x');
  await page.waitForSelector('.message:text-is("QUOV can\'t be reached. Check your connection and try again.")');
  await page.keyboard.press('Enter');
  assert.deepEqual((await callsOf(view, 'lookup_ask')).map((c) => c.args), [{ question: 'x' }]);
  await view.close();
});

test('errors show their own message and button', async () => {
  for (const [error, message, button] of [
    ['signed_out', 'Sign in to QUOV to look things up.', 'Open QUOV'],
    ['no_region', 'Choose your QUOV region first.', 'Open QUOV'],
    ['busy', "QUOV couldn't search just now. Please try again.", null],
  ]) {
    const view = await openLookup({ fixtures: { lookup_search: { error } } });
    const { page } = view;
    await page.waitForSelector(`.message:text-is("${message}")`);
    if (button) {
      await page.click(`.message-button:text-is("${button}")`);
      assert.equal((await callsOf(view, 'lookup_show_main')).length, 1);
    } else {
      assert.equal(await page.$('.message-button'), null);
    }
    await view.close();
  }
});

test('copied text waits for Enter before it is searched', async () => {
  const view = await openLookup({
    fixtures: { lookup_state: { value: { ...STATE, query: 'copied name', source: 'needs_permission', can_read_selection: false } } },
  });
  const { page } = view;
  await page.waitForSelector('.message');
  assert.equal(await page.textContent('.message'), 'This is what you last copied. Press Enter to look it up.');
  // No permission to ask for: nothing on the palette names one.
  assert.doesNotMatch(await page.textContent('body'), /Accessibility|Allow/);
  assert.deepEqual(await callsOf(view, 'lookup_search'), []);
  await page.focus('#query');
  await page.keyboard.press('Enter');
  assert.deepEqual((await callsOf(view, 'lookup_search')).map((c) => c.args), [{ query: 'copied name' }]);
  await view.close();
});

test('each showing reads the state again and drops a search under way', async () => {
  const view = await openLookup({ fixtures: { lookup_search: { pending: true } } });
  const { page } = view;
  await page.waitForSelector('.message');
  await view.set('lookup_state', { value: { ...STATE, query: 'Beta' } });
  await page.evaluate(() => window.quovLookupOpened());
  await page.waitForFunction(() => document.getElementById('query').value === 'Beta');
  await view.settle('lookup_search', { value: { companies: [{ link: '/c/old', company_en: 'Old', display: {} }] } });
  await view.settle('lookup_search', { value: { companies: [{ link: '/c/new', company_en: 'New', display: {} }] } });
  await page.waitForSelector('.hit-primary:text-is("New")');
  assert.equal(await page.$('.hit-primary:text-is("Old")'), null);
  await view.close();
});

test('hits are written as text', async () => {
  const view = await openLookup({
    fixtures: { lookup_search: { value: { companies: [{ link: '/c/1', company_en: MARKUP, display: {} }] } } },
  });
  const { page } = view;
  await page.waitForSelector('.hit-ask');
  assert.equal(await page.textContent('.hit .hit-primary'), MARKUP);
  assert.equal(await page.$('img'), null);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await view.close();
});
