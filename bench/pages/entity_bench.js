// Drawing the record screen for a company with three full lists (each list's first page holds
// 25 rows of 1000, the record every fact and passage), in Debian's Chromium through the page-test
// harness: the time from the document's start to the three lists drawn, over repeated openings.
// Usage: node bench/pages/entity_bench.js [runs]   (from the repository root)
'use strict';

const path = require('node:path');
const { startHarness } = require(path.join(__dirname, '..', '..', 'tests', 'pages', 'harness'));

const RUNS = Number(process.argv[2] || 30);
const ROWS = 25;

function company() {
  const record = { '客户名称': 'Acme Bio', name_i18n: 'Acme Bio Inc.', '网址': 'https://acme.example.com/' };
  for (const key of ['客户类型', '所处国家', 'Ticker', '疾病领域', '主要资产或技术平台的类型', '核心产品的阶段',
    '核心资产主要适应症', '市值/估值', '年收入', '现金', '母公司', '英文名', '中文名', '曾用名']) record[key] = `${key} value`;
  record['主要核心pipeline的名字'] = 'AB-101\n'.repeat(40);
  return record;
}

function page(list) {
  const items = Array.from({ length: ROWS }, (_, i) => ({
    '资产名称': `AB-${i}`, '所属客户': 'Acme Bio', '靶点': "['KRAS', 'G12C']", '适应症': 'Solid Tumor|Melanoma',
    '交易名称': `Deal ${i}`, '买方公司': 'Beta', '卖方/合作方': 'Acme Bio', '交易类型': '许可', '首付款($M)': '300',
    '交易总额($M)': '2600', '试验ID': `NCT${i}`, '记录ID': `CT-${i}`, '数据状态': '进行中', '临床期次': 'Phase 2',
  }));
  return { value: { items, total: 1000, total_pages: 40, list } };
}

function percentile(sorted, share) {
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
}

(async () => {
  const harness = await startHarness();
  const times = [];
  try {
    for (let run = 0; run < RUNS; run += 1) {
      const view = await harness.open(`entity.html?link=${encodeURIComponent('/companies/Acme Bio')}`, {
        fixtures: {
          app_state: { value: { region: 'global' } }, deals_overview: { value: [] }, app_account: { value: { name: 'A' } },
          app_entity: { value: company() }, app_entity_list: [page('assets'), page('deals'), page('trials')],
        },
      });
      // The predicate runs at every animation frame and notes the moment it first holds.
      await view.page.waitForFunction(() => {
        if (document.querySelectorAll('.entity-lists .rows').length !== 3) return false;
        window.drawnAt = window.drawnAt || performance.now();
        return true;
      });
      times.push(await view.page.evaluate(() => window.drawnAt));
      await view.close();
    }
  } finally {
    await harness.stop();
  }
  times.sort((a, b) => a - b);
  console.log(`company with three full lists, ${RUNS} openings: p50 ${percentile(times, 0.5).toFixed(1)} ms, ` +
    `p95 ${percentile(times, 0.95).toFixed(1)} ms (document start to drawn)`);
})();
