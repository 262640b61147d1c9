// Work the service holds open while tests/e2e/quit_e2e.py quits the program. It signs in (the
// site's /chat in the `web` window), then ?follow=<task> follows that chat task's answer stream,
// or ?review=<folder>&path=<deck> waits until the deck is read and asks for its first-look review.
// Each step prints one line "QUOV-QUIT-<STEP> <json>" on standard output, where the script reads it.
(function () {
  'use strict';
  var bridge = window.__QUOV__;
  var params = new URLSearchParams(location.search);
  var steps = window.quovE2eSteps('QUOV-QUIT');
  var report = steps.report, until = steps.until;

  function follow(task) {
    var channel = new bridge.Channel();
    channel.onmessage = function (message) { report('EVENT', message); };
    report('FOLLOWING', task);
    return bridge.invoke('chat_follow', { taskId: task, onEvent: channel });
  }

  function review(folder, deck) {
    return until('deals_files', { id: folder }, function (files) {
      return files.some(function (f) { return f.path === deck && f.status === 'read'; });
    }).then(function () {
      return bridge.invoke('deals_review', { id: folder, path: deck });
    }).then(function () {
      report('REVIEWING', deck);
    });
  }

  if (!bridge) {
    report('FAILED', 'no bridge');
    return;
  }
  steps.signIn().then(function (account) {
    report('SIGNED-IN', account);
    if (params.get('follow')) return follow(params.get('follow'));
    if (params.get('review')) return review(Number(params.get('review')), params.get('path'));
  }).catch(function (error) {
    report('FAILED', String(error));
  });
})();
