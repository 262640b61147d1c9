'use strict';

// The search-result labels as a table, run in node without a browser.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

function loadLabels() {
  const context = { window: {} };
  vm.runInNewContext(fs.readFileSync(path.join(__dirname, '..', '..', 'pages', 'labels.js'), 'utf8'), context);
  return context.window.quovResults;
}
const results = loadLabels();

const CASES = [
  ['companies', { company_en: 'Acme', display: { '客户名称': '艾可', '客户类型': '投资机构', '所处国家': '美国' } }, 'en',
    'Acme', 'Investor · United States'],
  ['companies', { company_en: '', display: { '客户名称': '艾可', '客户类型': '其他', '所处国家': '火星' } }, 'en',
    '艾可', '其他 · 火星'],
  ['companies', { company_en: 'Acme', display: { '客户名称': '艾可', '所处国家': '美国' } }, 'zh', '艾可', '美国'],
  ['assets', { company_en: 'Acme', display: { '资产名称': '', '文本': 'AB-101', '所属客户': '艾可', '临床阶段': 'Phase 2' } },
    'en', 'AB-101', 'Acme · Phase 2'],
  ['assets', { company_en: 'Acme', display: { '资产名称': 'AB-101', '所属客户': '艾可' } }, 'zh', 'AB-101', '艾可'],
  ['clinical', { display: { '试验ID': 'NCT01', '资产名称': 'AB-101', '临床期次': 'II' } }, 'en', 'NCT01', 'AB-101 · II'],
  ['clinical', { display: { '资产名称': 'AB-101', '临床期次': 'II' } }, 'en', 'AB-101', 'II'],
  ['clinical', { link: '/trial/ABC_12_arm0', display: { '资产名称': 'AB-101' } }, 'en', 'AB-101', 'ABC 12 arm0'],
  ['clinical', { link: '/trial/%E8%AF%95_1', display: { '记录ID': '' , '资产名称': 'X' } }, 'en', 'X', '试 1'],
  ['clinical', { link: '/trial/bad%E0_1', display: { '资产名称': 'X' } }, 'en', 'X', 'bad%E0 1'],
  ['deals', { display: { '交易名称': 'Acme–Beta', '交易类型': '许可', '宣布日期': '2024-03-01' } }, 'en',
    'Acme–Beta', 'License · 2024-03-01'],
  ['deals', { display: { '交易名称': 'Acme–Beta', '交易类型': '许可' } }, 'zh', 'Acme–Beta', '许可'],
  ['ip', { display: { '专利号': 'CN123', '关联公司': 'Acme', '状态': '审查中' } }, 'en', 'CN123', 'Acme · Pending'],
  // Outside the table, or an empty main line: the display's values in key order.
  ['other1', { display: { a: ' first ', b: '', c: 3 } }, 'en', 'first', '3'],
  ['deals', { display: { '交易名称': '', x: 'y', z: 'w' } }, 'en', 'y', 'w'],
  ['ip', { display: null }, 'en', '', ''],
];

test('labels of each category', () => {
  for (const [category, hit, language, primary, secondary] of CASES) {
    assert.deepEqual({ ...results.labels(category, hit, language) }, { primary, secondary },
      `${category} ${JSON.stringify(hit)} ${language}`);
  }
});

test('tags and English words', () => {
  const tags = ['companies', 'assets', 'clinical', 'deals', 'ip', 'other'].map((c) => results.tag(c, 'en'));
  assert.deepEqual(tags, ['Company', 'Drug', 'Trial', 'Deal', 'Patent', 'QUOV']);
  assert.equal(results.tag('deals', 'zh'), '交易');
  assert.equal(results.tag('toString', 'zh'), 'QUOV');
  assert.equal(results.word('dealType', ' 许可 ', 'en'), 'License');
  assert.equal(results.word('dealType', '许可', 'zh'), '许可');
  assert.equal(results.word('country', '菲律宾', 'en'), 'Philippines');
  assert.equal(results.word('unknown', ' 许可 ', 'en'), '许可');
  assert.equal(results.word('country', 'constructor', 'en'), 'constructor');
});
