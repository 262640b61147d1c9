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
