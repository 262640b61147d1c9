'use strict';

// The checks the page tests lean on: the policy is the program's and it is enforced, and the
// stand-in sees what a page would send.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, securityPolicy } = require('./harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

test('pages are served with the program policy, and markup against it is reported', async () => {
  const policy = securityPolicy();
  assert.match(policy, /script-src 'self'/);
  const response = await fetch(`${harness.origin}/index.html`);
  assert.equal(response.headers.get('content-security-policy'), policy);

  const view = await harness.open('index.html');
  await view.page.evaluate(() => {
    document.body.insertAdjacentHTML('beforeend', '<div style="color: red"></div>');
  });
  await view.page.waitForFunction(() => window.__stand_in.violations.length > 0);
  assert.match((await view.violations())[0], /^style-src/);
  await view.close();
});

// Two held polls of one command on one page: the newer takes the older's place, and the older
// must not ask again, or they would take each other's place for ever.
test('a held poll whose place another took does not ask again', async () => {
  const view = await harness.open('brief.html');
  const asked = await view.page.evaluate(async () => {
    let count = 0;
    const invoke = window.__QUOV__.invoke;
    window.__QUOV__.invoke = (name, args) => {
      if (name === 'app_wait_for_change' && args.command === 'test_poll') count += 1;
      return invoke(name, args);
    };
    window.quovHeldPoll('test_poll', () => 60000, () => {})();
    window.quovHeldPoll('test_poll', () => 60000, () => {})();
    await new Promise((resolve) => setTimeout(resolve, 300));
    return count;
  });
  assert.equal(asked, 2);
  await view.close();
});
