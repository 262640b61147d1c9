'use strict';
// The Ask tab drawing a folder's 50 stored turns of 20,000-character answers: from the history's
// answer to the second frame after it (layout and paint done). Goal: under 200 ms.
const { startHarness } = require('../../tests/pages/harness');

const RUNS = 10;
const TURNS = 50;

function answerHtml(n) {
  let html = '';
  for (let section = 1; html.length < 24000; section++) {
    html += `<h2>Section ${section}</h2><p>The lead asset <strong>QX-${section}</strong> is in Phase 2 ` +
      `<button type="button" class="cite" data-ref="${section % 10 + 1}">[L${section % 10 + 1}]</button>. ` +
      'Its partner disclosed an upfront of $120M and milestones up to $1.1B.</p>' +
      '<ul><li>Mechanism: dual blockade</li><li>Indication: NSCLC</li></ul>' +
      '<table><thead><tr><th>Company</th><th>Asset</th></tr></thead><tbody><tr><td>Alpha</td><td>QX-101</td></tr></tbody></table>';
  }
  return `<p>Answer ${n}</p>` + html;
}

function turns() {
  const list = [];
  for (let n = 1; n <= TURNS; n++) {
    const sources = [];
    for (let s = 1; s <= 10; s++) {
      sources.push({ number: s, file: 'decks/Deck.pdf', unit: 'page', page: s, name: null, text: 'p'.repeat(1200) });
    }
    list.push({
      id: n, kind: 'question', question: `Question ${n}?`, html: answerHtml(n), sources,
      conversation_id: `c${n}`, conversation_url: null, partial: false, has_table: true, files: [], asked_at: n,
    });
  }
  return list;
}

async function main() {
  const harness = await startHarness();
  const folder = {
    id: 7, name: 'Acme', path: '/d/Acme', present: true, counts: { files: 1, read: 1, problems: 0 },
    reading: null, reviewing: [], auto_review: false,
  };
  const history = turns();
  const times = [];
  for (let run = 0; run < RUNS; run++) {
    const view = await harness.open('deals.html', {
      fixtures: {
        deals_overview: { value: [folder] }, deals_files: { value: [] },
        deals_context: { value: { company: null, events: [], outputs: [] } },
        deals_history: { pending: true },
      },
    });
    await view.page.waitForFunction(() => window.__stand_in.calls.some((c) => c.name === 'deals_history'));
    times.push(await view.page.evaluate(async (list) => {
      const start = performance.now();
      window.__stand_in.settle('deals_history', { value: list });
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      if (document.querySelectorAll('.turn').length !== list.length) throw new Error('not drawn');
      return performance.now() - start;
    }, history));
    await view.close();
  }
  await harness.stop();
  times.sort((a, b) => a - b);
  console.log(`50 turns drawn: median ${times[RUNS >> 1].toFixed(1)} ms, worst ${times[RUNS - 1].toFixed(1)} ms`);
}

main().catch((error) => { console.error(error); process.exit(1); });
