'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, MARKUP } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const BRIEF = {
  pipeline_changes: [
    { opportunity_name: 'Acme licence', project_name: 'AB-101', event_type: 'stage_changed', created_at: '2026-03-05 09:12:00' },
    { project_name: 'Alpha' },
  ],
  recent_signals: [
    { title: 'Series C', body: 'x'.repeat(221), occurred_at: 'Q3 2026', source_url: 'HTTPS://news.example.com/c' },
    { title: 'Exact', body: 'y'.repeat(220), created_at: '2026-03-05', source_url: 'javascript:alert(1)' },
  ],
  watched_catalysts: [{ company: 'Acme', asset: ' ', event: 'Readout', phase: null, indication: 'NSCLC', date: 'Q3 2026' }],
  stale_opportunities: [
    { name: 'Delta deal', stage: 'closed_won', counterparty: 'Delta', last_updated: '2026-03-05 09:12:00' },
    { name: 'Echo', stage: 'on_hold' },
  ],
};

const shellFixtures = { app_state: { value: { region: 'global' } }, deals_overview: { value: [] }, app_account: { value: { name: 'Ana' } } };

async function open(brief, locale = 'en-US', extra = {}) {
  const view = await harness.open('brief.html', {
    locale, fixtures: { ...shellFixtures, app_brief_full: brief, app_open_site: { value: null }, ...extra },
  });
  return view;
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const rows = (page, list) => page.$$eval(`.${list}-list .row`, (nodes) => nodes.map((n) => ({
  title: n.querySelector('.row-title').textContent,
  sub: n.querySelector('.row-sub') ? n.querySelector('.row-sub').textContent : null,
  link: n.querySelector('a') ? n.querySelector('a').getAttribute('href') : null,
})));
const drawn = (page) => page.waitForFunction(() => document.querySelector('.deals-list').childNodes.length > 0);

const LANGUAGES = [
  {
    locale: 'en-US', title: 'QUOV · Morning brief', heading: 'Morning brief', date: 'Mar 5',
    dealSub: 'AB-101 · Stage changed · Mar 5', quiet: ['Closed won · Delta · last updated Mar 5', 'On hold'],
    quietEmpty: 'None of your deals has gone quiet.', source: 'Source',
    failed: "The brief couldn't load. It will be tried again shortly.", signedOut: 'Sign in to QUOV to see your brief.',
  },
  {
    locale: 'zh-CN', title: 'QUOV · 晨报', heading: '晨报', date: '3月5日',
    dealSub: 'AB-101 · Stage changed · 3月5日', quiet: ['已成交 · Delta · 最近更新 3月5日', 'On hold'],
    quietEmpty: '没有停滞的交易。', source: '来源',
    failed: '晨报暂时无法加载，稍后会重试。', signedOut: '请先登录 QUOV 再查看晨报。',
  },
];

for (const language of LANGUAGES) {
  test(`the four cards in ${language.locale}`, async () => {
    const view = await open({ value: BRIEF }, language.locale);
    const { page } = view;
    await drawn(page);
    assert.equal(await page.title(), language.title);
    assert.equal(await page.textContent('h1'), language.heading);
    assert.equal(await page.isVisible('.brief-state'), false);
    assert.deepEqual(await rows(page, 'deals'), [
      { title: 'Acme licence', sub: language.dealSub, link: null },
      { title: 'Alpha', sub: 'Alpha', link: null },
    ]);
    const signals = await rows(page, 'signals');
    // 221 characters are cut to 220 and an ellipsis; 220 stay whole; an unreadable date as written.
    assert.equal(signals[0].sub, `${'x'.repeat(220)}… · Q3 2026`);
    assert.equal(signals[0].link, 'HTTPS://news.example.com/c');
    assert.equal(signals[1].sub, `${'y'.repeat(220)} · ${language.date}`);
    assert.equal(signals[1].link, null);
    assert.deepEqual(await texts(page, '.signals-list a'), [language.source]);
    assert.deepEqual(await rows(page, 'catalysts'), [{ title: 'Acme', sub: 'Readout · NSCLC · Q3 2026', link: null }]);
    assert.deepEqual((await rows(page, 'quiet')).map((r) => r.sub), language.quiet);
    assert.deepEqual(await texts(page, '.count:not([hidden])'), ['2', '2', '1', '2']);
    await view.close();

    // Without stale_opportunities: the empty text and no badge.
    const { stale_opportunities: _, ...noQuiet } = BRIEF;
    const second = await open({ value: noQuiet }, language.locale);
    await drawn(second.page);
    assert.equal(await second.page.textContent('.quiet-list .card-empty'), language.quietEmpty);
    assert.equal(await second.page.isVisible('.quiet-count'), false);
    await second.close();
  });

  test(`failures in ${language.locale}`, async () => {
    const signedOut = await open({ error: 'signed_out' }, language.locale);
    await signedOut.page.waitForFunction(() => !document.querySelector('.brief-state').hidden &&
      document.querySelector('.brief-state').textContent.indexOf('…') < 0);
    assert.equal(await signedOut.page.textContent('.brief-state'), language.signedOut);
    await signedOut.close();

    const view = await harness.open('brief.html', {
      locale: language.locale, clock: 'paused',
      fixtures: { ...shellFixtures, app_brief_full: [{ error: 'network' }, { value: BRIEF }] },
    });
    const { page } = view;
    await page.waitForFunction((text) => document.querySelector('.brief-state').textContent === text, language.failed);
    assert.equal((await view.names()).filter((n) => n === 'app_brief_full').length, 1);
    await page.clock.runFor(29000);
    assert.equal((await view.names()).filter((n) => n === 'app_brief_full').length, 1);
    await page.clock.runFor(1000);
    await drawn(page);
    assert.equal(await page.isVisible('.brief-state'), false);
    assert.ok(view.console.some((m) => m.type === 'error' && m.text.includes('app_brief_full failed')));
    await view.close();
  });
}

test('the website button and markup in every value', async () => {
  const hostile = {
    pipeline_changes: [{ opportunity_name: MARKUP, project_name: MARKUP, event_type: MARKUP, created_at: MARKUP }],
    recent_signals: [{ title: MARKUP, body: MARKUP, source_url: `https://x.example.com/${MARKUP}` }],
    watched_catalysts: [{ company: MARKUP, asset: MARKUP, event: MARKUP, phase: MARKUP, indication: MARKUP, date: MARKUP }],
    stale_opportunities: [{ name: MARKUP, stage: MARKUP, counterparty: MARKUP, last_updated: MARKUP }],
  };
  const view = await open({ value: hostile });
  const { page } = view;
  await drawn(page);
  assert.equal(await page.$$eval('.shell-main img, .shell-main b', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await page.textContent('.deals-list .row-title'), MARKUP);
  await page.click('.open-site');
  const calls = await view.calls();
  assert.deepEqual(calls.find((c) => c.name === 'app_open_site').args, { path: '/brief' });
  assert.deepEqual(await view.violations(), []);
  await view.close();
});
