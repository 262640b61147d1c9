// deals_history timed as a page calls it, for bench/store/history_page.py:
// ?folder=<id>&rounds=<n> calls it n times one after the other and prints
// "QUOV-HISTORY-BENCH {"turns": <count>, "ms": [<each call>]}" on standard output.
(function () {
  'use strict';
  var bridge = window.__QUOV__;
  var params = new URLSearchParams(location.search);
  var folder = Number(params.get('folder'));
  var rounds = Number(params.get('rounds') || 40);
  var ms = [];
  function done(result) {
    document.getElementById('state').textContent = 'done';
    console.log('QUOV-HISTORY-BENCH ' + JSON.stringify(result));
  }
  function call(left) {
    var start = performance.now();
    return bridge.invoke('deals_history', { id: folder }).then(function (turns) {
      ms.push(performance.now() - start);
      if (left > 1) return call(left - 1);
      done({ turns: turns.length, ms: ms });
    }, function (error) { done({ error: String(error) }); });
  }
  // The first second of a start belongs to the program's own set-up.
  setTimeout(function () { call(rounds); }, 1000);
})();
