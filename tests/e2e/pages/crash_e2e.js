// A page whose process the test kills, driven by tests/e2e/crash_e2e.py. Signs in on its first
// load (and marks its address, so that the loads after a crash do not), then holds a poll of the
// report list that reads it every second. Prints "QUOV-CRASH-LOAD" at each load and
// "QUOV-CRASH-READY" once the poll has its first answer.
(function () {
  'use strict';
  var bridge = window.__QUOV__;
  var params = new URLSearchParams(location.search);
  var steps = window.quovE2eSteps('QUOV-CRASH');

  if (!bridge) {
    steps.report('FAILED', 'no bridge');
    return;
  }
  steps.report('LOAD', { page: 'crash_e2e.html' });
  (params.get('signed') ? Promise.resolve() : steps.signIn()).then(function () {
    history.replaceState(null, '', '?signed=1');
    window.quovHeldPoll('app_reports', function () { return 1000; }, function (ok) {
      steps.report('READY', { ok: ok });
    })();
  }).catch(function (error) {
    steps.report('FAILED', String(error));
  });
})();
