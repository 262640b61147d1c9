// The page-test harness: serves pages/ over HTTP with the program's own content security policy,
// starts Debian's Chromium through playwright-core, and puts a stand-in command bridge into each
// page before its scripts run. The stand-in answers from fixtures and records every call.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGES = path.join(ROOT, 'pages');
// The policy is written once, in the header the shell serves the pages with; read it from there.
const POLICY_HEADER = path.join(ROOT, 'src', 'platform', 'local_pages.h');
const CHROMIUM = process.env.QUOV_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function securityPolicy() {
  const header = fs.readFileSync(POLICY_HEADER, 'utf8');
  const declaration = header.match(/kPageSecurityPolicy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/);
  if (!declaration) throw new Error(`no kPageSecurityPolicy in ${POLICY_HEADER}`);
  return [...declaration[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((part) => part[1]).join('');
}

function startServer(pages) {
  const policy = securityPolicy();
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(pages, name);
    if (path.dirname(file) !== pages || !fs.existsSync(file)) {
      // A body keeps Chromium on the URL instead of its own error page, so a test can see where a
      // page went even when that page is not written yet.
      response.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Security-Policy': policy });
      response.end('not found');
      return;
    }
    response.writeHead(200, {
      'Content-Type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': policy,
      'Cache-Control': 'no-store',
    });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Runs in the page before any of its scripts. Each fixture is one of
//   {value: v}            resolve with v
//   {error: "text"}       reject with the text
//   {pending: true}       wait until the test calls window.__stand_in.settle(name, fixture)
//   [f1, f2, ...]         one fixture per call, the last one repeating
// A command without a fixture is rejected with the dispatcher's "Command {} not found".
function installStandIn(fixtures) {
  const calls = [];
  const waiting = {};
  const answers = JSON.parse(JSON.stringify(fixtures));
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  function answer(name, fixture, resolve, reject) {
    if (fixture.pending) {
      (waiting[name] = waiting[name] || []).push({ resolve, reject });
      return;
    }
    if ('error' in fixture) reject(fixture.error);
    else resolve(JSON.parse(JSON.stringify(fixture.value === undefined ? null : fixture.value)));
  }
  function next(name) {
    const fixture = answers[name];
    if (Array.isArray(fixture)) return fixture.length > 1 ? fixture.shift() : fixture[0];
    return fixture;
  }
  window.__stand_in = {
    calls,
    violations,
    set(name, fixture) { answers[name] = fixture; },
    settle(name, fixture) {
      const waiter = (waiting[name] || []).shift();
      if (waiter) answer(name, fixture, waiter.resolve, waiter.reject);
      return !!waiter;
    },
  };
  // A channel is passed to a command as "__CHANNEL__:<id>", as the program's bridge passes it.
  const channels = new Map();
  let nextChannel = 1;
  function Channel() {
    this.id = null;
    this.onmessage = null;
  }
  Channel.prototype.toJSON = function toJSON() {
    if (this.id === null) {
      this.id = nextChannel;
      nextChannel += 1;
      channels.set(this.id, this);
    }
    return `__CHANNEL__:${this.id}`;
  };
  function call(name, args) {
    calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    return new Promise((resolve, reject) => {
      const fixture = next(name);
      if (!fixture) reject(`Command ${name} not found`);
      else answer(name, fixture, resolve, reject);
    });
  }
  // app_wait_for_change as the program holds it: every `every` ms while the page is visible it
  // calls the command (a call the test sees under the command's own name) and answers once the
  // answer differs from the one named by `answered`. The digest here is the answer's JSON text.
  // A newer poll of the same command takes the older one's place, which answers {replaced: true}.
  const holding = new Map();
  function held({ command, every, answered }) {
    return new Promise((resolve) => {
      const older = holding.get(command);
      if (older) older({ replaced: true });
      let timer = null;
      const settle = (answer) => {
        clearTimeout(timer);
        if (holding.get(command) === settle) holding.delete(command);
        resolve(answer);
      };
      holding.set(command, settle);
      const check = () => timer = setTimeout(() => {
        if (holding.get(command) !== settle) return;
        if (document.visibilityState !== 'visible') {
          check();
          return;
        }
        const outcome = (ok, value) => {
          const digest = JSON.stringify([ok, value === undefined ? null : value]);
          if (holding.get(command) !== settle) return;
          if (digest === answered) check();
          else settle(ok ? { digest, ok, value } : { digest, ok, error: value });
        };
        call(command).then((value) => outcome(true, value), (error) => outcome(false, error));
      }, Math.max(every, 1000));
      check();
    });
  }
  window.__QUOV__ = {
    invoke(name, args) {
      if (name === 'app_wait_for_change') return held(args);
      return call(name, args);
    },
    Channel,
    // As the program feeds a channel: the test calls deliver with the id the page passed.
    deliver(id, message) {
      const channel = channels.get(id);
      if (channel && typeof channel.onmessage === 'function') channel.onmessage(message);
    },
  };
}

// `pages`: another folder of page files to serve (a benchmark's earlier version of a page).
async function startHarness({ pages = PAGES } = {}) {
  const server = await startServer(path.resolve(pages));
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    // A new page in its own context, in the given language, with the stand-in bridge; `clock`
    // true installs a fake clock that also runs with real time, 'paused' one that does not;
    // `at` (a Date) starts that clock at a chosen moment instead of now.
    async open(file, { fixtures = {}, locale = 'en-US', clock = false, at = null } = {}) {
      const context = await browser.newContext({ locale });
      const page = await context.newPage();
      const console = [];
      const errors = [];
      page.on('console', (message) => console.push({ type: message.type(), text: message.text() }));
      page.on('pageerror', (error) => errors.push(String(error)));
      if (clock) await page.clock.install(at ? { time: at } : undefined);
      // A paused clock moves only when the test runs it, however slow the machine is.
      if (clock === 'paused') await page.clock.pauseAt((at ? at.getTime() : Date.now()) + 1000);
      await page.addInitScript(installStandIn, fixtures);
      await page.goto(`${origin}/${file}`);
      return {
        page,
        console,
        errors,
        calls: () => page.evaluate(() => window.__stand_in.calls),
        names: async () => (await page.evaluate(() => window.__stand_in.calls)).map((c) => c.name),
        violations: () => page.evaluate(() => window.__stand_in.violations),
        set: (name, fixture) => page.evaluate(([n, f]) => window.__stand_in.set(n, f), [name, fixture]),
        settle: (name, fixture) => page.evaluate(([n, f]) => window.__stand_in.settle(n, f), [name, fixture]),
        close: () => context.close(),
      };
    },
    async stop() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A text that would run script or add elements if a page wrote it as markup.
const MARKUP = '<img src="x" onerror="window.__injected = true"><b>bold</b>';

module.exports = { startHarness, securityPolicy, MARKUP };
