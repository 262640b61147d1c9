// What the test pages that drive the real bridge for a program test share (ask_e2e.js,
// deals_e2e.js, hostile_e2e.js, quit_e2e.js; each page loads this script before its own):
// quovE2eSteps(prefix) gives
// - report(step, value): shows the step on the page and prints one line "<prefix>-<STEP> <json>"
//   on standard output (the test build writes console messages there), where the script reads it;
// - until(name, args, done): calls the command every 200 ms until `done` holds for its answer;
//   a refusal counts as not yet;
// - always: a `done` that takes the first answer;
// - signIn(): signs the program in at the fake service's site; answers the account.
window.quovE2eSteps = function (prefix) {
  'use strict';
  var bridge = window.__QUOV__;

  function report(step, value) {
    document.getElementById('state').textContent = step;
    console.log(prefix + '-' + step + ' ' + JSON.stringify(value === undefined ? null : value));
  }

  function until(name, args, done) {
    return bridge.invoke(name, args).then(
      function (value) { return { ready: done(value), value: value }; },
      function () { return { ready: false }; }
    ).then(function (answer) {
      if (answer.ready) return answer.value;
      return new Promise(function (resolve) { setTimeout(resolve, 200); }).then(function () {
        return until(name, args, done);
      });
    });
  }

  function always() { return true; }

  // Opens the service's site in the `web` window, where the fake service signs the program in;
  // answers the account once it is.
  function signIn() {
    bridge.invoke('app_open_website', { path: '/chat' });
    return until('app_account', {}, always);
  }

  return { report: report, until: until, always: always, signIn: signIn };
};
