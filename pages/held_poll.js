// The held poll of the screens' polls. Loaded before shell.js, which hands it on as
// quovShell.heldPoll.
(function () {
  'use strict';

  // A poll the program holds (app_wait_for_change): it reads `command` every `every()` ms while the
  // window is shown and answers only when the answer differs from the last one this page had, so
  // an idle page runs no script between changes. `take(ok, valueOrError)` gets each new answer.
  // Calling the returned function starts the poll. While one waits at the interval asked for it
  // does nothing, since the waiting one answers any change; when the interval has changed (the
  // account poll's, at a sign-in or out) it starts anew and the waiting one's answer is dropped.
  function heldPoll(command, every, take) {
    var digest = null;
    var waiting = null;
    var started = 0;
    function ask() {
      var interval = every();
      if (waiting === interval) return;
      var mine = ++started;
      waiting = interval;
      window.__QUOV__.invoke('app_wait_for_change',
                             { command: command, every: interval, answered: digest })
        .then(function (answer) {
          if (mine !== started) return;
          waiting = null;
          // Another poll of this command on this page took its place: it answers from now on.
          if (answer && answer.replaced) return;
          if (answer && !answer.same) {
            digest = answer.digest;
            take(answer.ok === true, answer.ok === true ? answer.value : answer.error);
          }
          ask();
        }, function (error) {
          if (mine !== started) return;
          waiting = null;
          console.error('app_wait_for_change ' + command + ' failed', error);
          setTimeout(ask, interval);
        });
    }
    return ask;
  }


  window.quovHeldPoll = heldPoll;
})();
