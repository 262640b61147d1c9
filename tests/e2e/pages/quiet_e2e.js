// Page calls answered after the bridge has been quiet longer than the engine keeps the script
// context it takes messages in (10 s), driven by tests/e2e/quiet_e2e.py. Signs in on the first
// load; on every load (?cycle=N of ?cycles) it starts two held polls that wait past the load, then
// asks for the report list, which the fake service answers 13 s later; with the answer it loads
// itself again, which ends the held polls. Each load prints "QUOV-QUIET-CYCLE <json>", the last
// "QUOV-QUIET-DONE".
(function () {
  'use strict';
  var bridge = window.__QUOV__;
  var params = new URLSearchParams(location.search);
  var cycle = Number(params.get('cycle')) || 0;
  var cycles = Number(params.get('cycles')) || 1;
  var steps = window.quovE2eSteps('QUOV-QUIET');

  // Checked first a minute from now: held until the next load ends it.
  function hold(command) {
    bridge.invoke('app_wait_for_change', { command: command, every: 60000, answered: 'none' })
      .catch(function () {});
  }

  if (!bridge) {
    steps.report('FAILED', 'no bridge');
    return;
  }
  (cycle === 0 ? steps.signIn() : Promise.resolve()).then(function () {
    hold('app_account');
    hold('deals_overview');
    var asked = performance.now();
    // The slow answer is the service's "ok" to a list it expects items in: the command answers
    // with its error text, which crosses the bridge as a value does.
    function outcome(ok) {
      return function () { return ok; };
    }
    return bridge.invoke('app_reports', {}).then(outcome(true), outcome(false)).then(function (ok) {
      steps.report('CYCLE', { cycle: cycle, ms: Math.round(performance.now() - asked), ok: ok });
      if (cycle + 1 >= cycles) {
        steps.report('DONE', { cycles: cycles });
        return;
      }
      location.replace('quiet_e2e.html?cycles=' + cycles + '&cycle=' + (cycle + 1));
    });
  }).catch(function (error) {
    steps.report('FAILED', String(error));
  });
})();
