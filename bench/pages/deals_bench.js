#!/usr/bin/env node
'use strict';
// The deal-folder screen showing a 20,000-file folder while it is read: 30 polls a second apart,
// each answering a scan 10 files further on (10 rows change status). Per poll: the page's
// main-thread time (Chromium's TaskDuration: scripts, style, layout, paint, the answers' JSON
// included), the deals_files calls and their JSON bytes. The reference is the same page as it was
// at a given commit (by default the one before the page learned to skip unchanged lists), run
// back to back in one browser.
// Polls run on the page's own timers, in real time.
// Usage: node bench/pages/deals_bench.js [reference commit]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startHarness } = require(path.join(__dirname, '..', '..', 'tests', 'pages', 'harness'));

const ROOT = path.join(__dirname, '..', '..');
const FILES = 20000;
const POLLS = 30;
const PER_POLL = 10;
const REFERENCE = process.argv[2] || 'ccb2c50~1';

function percentile(values, share) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
}

// Builds the scan's state after `done` files inside the page, so that making the fixture is not
// measured: the overview, the files (the first `done` read) and the context.
function stateInPage([files, done]) {
  const rows = [];
  for (let i = 0; i < files; i += 1) {
    const read = i < done;
    rows.push({
      path: `deal room/section ${Math.floor(i / 500)}/document ${String(i).padStart(5, '0')}.pdf`,
      kind: 'pdf', status: read ? 'read' : 'failed', detail: read ? null : 'not read yet',
      passages: read ? 12 : 0, size: 123456,
    });
  }
  const folder = {
    id: 7, name: 'Big deal', path: '/home/ana/Deals/Big deal', present: true,
    counts: { files, read: done, problems: files - done }, reading: { done, total: files },
    reviewing: [], auto_review: false,
  };
  const events = [];
  for (let i = done - 1; i >= Math.max(0, done - 8); i -= 1) events.push({ at: 1765800000 + i, kind: 'file', text: rows[i].path });
  window.__stand_in.set('deals_overview', { value: [folder] });
  window.__stand_in.set('deals_files', { value: rows });
  window.__stand_in.set('deals_context', { value: { company: null, events, outputs: [] } });
  return JSON.stringify(rows).length;
}

async function taskMs(client) {
  const { metrics } = await client.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
}

async function measure(harness) {
  const view = await harness.open('deals.html?folder=7', {
    fixtures: { deals_overview: { value: [{ id: 7, name: 'Big deal', path: '/d', present: true,
      counts: { files: 1, read: 0, problems: 0 }, reading: { done: 0, total: 1 }, reviewing: [], auto_review: false }] },
    deals_files: { value: [] }, deals_history: { value: [] }, deals_sent: { value: [] },
    deals_context: { value: { company: null, events: [], outputs: [] } } },
  });
  const { page } = view;
  await page.waitForSelector('.folder-status');
  let done = 1000;
  const bytes = await page.evaluate(stateInPage, [FILES, done]);
  await page.waitForFunction((n) => document.querySelectorAll('.file-item').length === n, FILES, { timeout: 120000 });
  const client = await page.context().newCDPSession(page);
  await client.send('Performance.enable');
  const perPoll = [];
  const fetchesBefore = (await view.names()).filter((n) => n === 'deals_files').length;
  for (let poll = 0; poll < POLLS; poll += 1) {
    done += PER_POLL;
    await page.evaluate(stateInPage, [FILES, done]);
    const before = await taskMs(client);
    // The next poll (real time, a second apart) shows the scan further on.
    await page.waitForFunction((n) => document.querySelector('.folder-status').textContent.includes(String(n + 1)), done,
      { timeout: 120000 });
    await page.waitForTimeout(150);  // real time: the frame that lays out and paints the change
    perPoll.push((await taskMs(client)) - before);
  }
  const fetches = (await view.names()).filter((n) => n === 'deals_files').length - fetchesBefore;
  await view.close();
  return { perPoll, fetches, bytes };
}

function referencePages() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quov-deals-bench-'));
  for (const name of fs.readdirSync(path.join(ROOT, 'pages'))) {
    fs.copyFileSync(path.join(ROOT, 'pages', name), path.join(folder, name));
  }
  // The page as it was, with the scripts it loaded then: its files have since been split.
  const names = execFileSync('git', ['-C', ROOT, 'ls-tree', '--name-only', `${REFERENCE}:pages`], { encoding: 'utf8' });
  for (const name of names.split('\n').filter(Boolean)) {
    fs.writeFileSync(path.join(folder, name), execFileSync('git', ['-C', ROOT, 'show', `${REFERENCE}:pages/${name}`]));
  }
  return folder;
}

async function main() {
  const oldPages = referencePages();
  const ours = await startHarness();
  const theirs = await startHarness({ pages: oldPages });
  let now;
  let before;
  try {
    now = await measure(ours);
    before = await measure(theirs);
  } finally {
    await ours.stop();
    await theirs.stop();
    fs.rmSync(oldPages, { recursive: true, force: true });
  }
  const line = (name, r) => console.log(`${name}: page main thread per poll p50 ${percentile(r.perPoll, 0.5).toFixed(1)} ms, ` +
    `p99 ${percentile(r.perPoll, 0.99).toFixed(1)} ms; deals_files ${r.fetches} times in ${POLLS} polls ` +
    `(${(r.bytes / 1048576).toFixed(1)} MB each)`);
  console.log(`${FILES} files, a scan ${PER_POLL} files further at each of ${POLLS} polls a second apart; ` +
    `load average ${os.loadavg()[0].toFixed(1)}`);
  line('this page     ', now);
  line(`page at ${REFERENCE}`, before);
  console.log(`deals-page-vs-reference: main thread per poll p50 ratio ` +
    `${(percentile(now.perPoll, 0.5) / percentile(before.perPoll, 0.5)).toFixed(2)}, ` +
    `deals_files calls ratio ${(now.fetches / before.fetches).toFixed(2)}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
