// Many page calls through the real bridge, driven by tests/e2e/soak_e2e.py. Signs in, then:
// ?calls=N round trips of test_echo and test_echo_async, every answer checked; ?polls=N calls of
// app_wait_for_change from this one page load, each newer one ending the one before; then how
// long an async command takes to answer; then Today is shown in this window.
// Each step prints one line "QUOV-SOAK-<STEP> <json>" on standard output.
(function () {
  'use strict';
  var bridge = window.__QUOV__;
  var params = new URLSearchParams(location.search);
  var steps = window.quovE2eSteps('QUOV-SOAK');
  var report = steps.report;
  var AT_ONCE = 64;

  // A value of every kind of character the bridge carries: quotes, line ends, non-ASCII.
  function valueFor(n) {
    return 'call ' + n + ' "quoted" \\ \n 中文 ' + String.fromCodePoint(0x1F600 + (n % 64));
  }

  function roundTrips(count) {
    var next = 0, wrong = 0, failed = 0;
    function one() {
      if (next >= count) return Promise.resolve();
      var n = next++;
      var value = valueFor(n);
      var call = bridge.invoke(n % 2 ? 'test_echo_async' : 'test_echo', { value: value });
      return call.then(function (echo) { if (echo !== value) wrong += 1; },
                       function () { failed += 1; }).then(one);
    }
    var lanes = [];
    for (var i = 0; i < AT_ONCE; i += 1) lanes.push(one());
    return Promise.all(lanes).then(function () {
      return { calls: count, wrong: wrong, failed: failed };
    });
  }

  // Each call replaces the one before it; only the last stays held.
  function heldPolls(count) {
    var replaced = 0, other = 0;
    var ended = [];
    for (var n = 0; n < count; n += 1) {
      var poll = bridge.invoke('app_wait_for_change',
                               { command: 'app_account', every: 60000 + n, answered: 'none' });
      if (n === count - 1) continue;
      ended.push(poll.then(function (answer) {
        if (answer && answer.replaced === true) replaced += 1; else other += 1;
      }, function () { other += 1; }));
    }
    return Promise.all(ended).then(function () { return { polls: count, replaced: replaced, other: other }; });
  }

  function asyncAnswerMs() {
    var started = performance.now();
    return bridge.invoke('test_echo_async', { value: 'after' }).then(function () {
      return Math.round(performance.now() - started);
    });
  }

  if (!bridge) {
    report('FAILED', 'no bridge');
    return;
  }
  steps.signIn().then(function (account) {
    report('SIGNED-IN', account);
    return roundTrips(Number(params.get('calls')) || 0);
  }).then(function (calls) {
    report('CALLS', calls);
    return heldPolls(Number(params.get('polls')) || 0);
  }).then(function (polls) {
    report('POLLS', polls);
    return asyncAnswerMs();
  }).then(function (ms) {
    report('ANSWERED', { ms: ms });
    location.href = 'app.html';
  }).catch(function (error) {
    report('FAILED', String(error));
  });
})();
