#!/usr/bin/env node
'use strict';

// The Today screen in Chromium with 40 reports and 50 deal folders: the time from navigation to
// everything drawn, the part of it after the document was parsed, and the cost of the redraw that
// follows every 5-second folder poll.
// Usage: node bench/pages/today_bench.js [runs]   (uses the page tests' harness and modules)
const path = require('node:path');
const { startHarness } = require(path.join(__dirname, '..', '..', 'tests', 'pages', 'harness'));

const REPORTS = 40;
const FOLDERS = 50;
const REDRAWS = 200;
const PHASES = ['ready', 'attention', 'running', 'stopped'];
const HOUR = 3600000;

function fixtures(now) {
  const reports = [];
  for (let i = 0; i < REPORTS; i += 1) {
    reports.push({
      task_id: `task-${i}`, title: `Report ${i} on a company with a long name`, kind: 'Company profile',
      phase: PHASES[i % PHASES.length], at: now - i * 7 * HOUR, saved: i % 3 ? null : `Report ${i}.docx`,
    });
  }
  const folders = [];
  for (let i = 0; i < FOLDERS; i += 1) {
    folders.push({
      id: i, name: `Deal folder ${i}`, path: `/home/ana/Deals/${i}`, present: i % 10 !== 0,
      reading: i % 7 ? null : { done: i, total: 100 }, counts: { files: 100, read: 90, problems: 1 },
      reviewing: i % 9 ? [] : ['decks/Deck.pdf'], auto_review: true,
    });
  }
  return {
    app_state: { value: { region: 'global', site: 'quov.com', meeting_prep_available: true, meeting_prep_on: true } },
    app_account: { value: { name: 'Ana Lima', credits: 1200 } },
    deals_overview: { value: folders },
    app_reports: { value: reports },
    app_brief: { value: { counts: { pipeline_changes: 3, recent_signals: 1, watched_catalysts: 2 }, items: [] } },
    app_meeting_briefs: { value: [{ name: 'Meeting brief – Acme.docx', modified: now - HOUR }] },
  };
}

function percentile(values, share) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
}

async function main() {
  const runs = Number(process.argv[2] || 20);
  const harness = await startHarness();
  const firstDraws = [];
  // From the document parsed (its scripts not yet run) to drawn: the page's own work.
  const pageWork = [];
  let redraws = [];
  try {
    for (let run = 0; run < runs; run += 1) {
      const view = await harness.open('app.html', { fixtures: fixtures(Date.now()) });
      await view.page.waitForFunction(() => document.querySelectorAll('.today-recent .today-row').length > 0 &&
        window.__stand_in.calls.some((c) => c.name === 'app_meeting_briefs'));
      const times = await view.page.evaluate(() => {
        const navigation = performance.getEntriesByType('navigation')[0];
        return [performance.now(), performance.now() - navigation.domInteractive];
      });
      firstDraws.push(times[0]);
      pageWork.push(times[1]);
      if (run === 0) {
        redraws = await view.page.evaluate(async (count) => {
          const times = [];
          for (let i = 0; i < count; i += 1) {
            const start = performance.now();
            await window.quovShell.refreshFolders();
            times.push(performance.now() - start);
          }
          return times;
        }, REDRAWS);
      }
      await view.close();
    }
  } finally {
    await harness.stop();
  }
  const line = (name, values) => console.log(`${name}: p50 ${percentile(values, 0.5).toFixed(1)} ms, ` +
    `p99 ${percentile(values, 0.99).toFixed(1)} ms (${values.length} samples)`);
  line(`navigation to drawn, ${REPORTS} reports and ${FOLDERS} folders`, firstDraws);
  line('document parsed to drawn (scripts, loads, draws)', pageWork);
  line('folder poll and redraw', redraws);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
