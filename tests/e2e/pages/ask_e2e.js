// The deal-folder question through the real bridge, driven by tests/e2e/ask_e2e.py.
// ?phase=ask&question=<text>: signs in (the site's /chat in the `web` window), adds a deal folder
// (the script answers the folder picker), waits until its files are read, asks the question about
// it and lists what was sent. ?phase=history&folder=<id>: reads the folder's history back.
// Each step prints one line "QUOV-ASK-<STEP> <json>" on standard output, where the script reads it.
(function () {
  'use strict';
  var bridge = window.__QUOV__;
  var params = new URLSearchParams(location.search);
  var steps = window.quovE2eSteps('QUOV-ASK');
  var report = steps.report, until = steps.until, always = steps.always;

  function read(folder) {
    return function (list) {
      return list.some(function (f) {
        return f.id === folder && f.reading === null && f.counts.read === 2;
      });
    };
  }

  function ask() {
    var folder = null;
    bridge.invoke('app_open_website', { path: '/chat' });
    until('app_account', {}, always).then(function (account) {
      report('SIGNED-IN', account);
      return bridge.invoke('deals_add_folder');
    }).then(function (id) {
      folder = id;
      report('FOLDER', id);
      return until('deals_overview', {}, read(folder));
    }).then(function () {
      return bridge.invoke('deals_files', { id: folder });
    }).then(function (files) {
      report('FILES', files);
      return bridge.invoke('deals_ask', { id: folder, question: params.get('question') });
    }).then(function (turn) {
      report('TURN', turn);
      return bridge.invoke('deals_sent', { id: folder });
    }).then(function (sent) {
      report('SENT', sent);
    }).catch(function (error) {
      report('FAILED', String(error));
    });
  }

  function history() {
    // Right after a start the store may not be open yet.
    until('deals_history', { id: Number(params.get('folder')) }, always).then(function (turns) {
      report('HISTORY', turns);
    });
  }

  if (!bridge) report('FAILED', 'no bridge');
  else if (params.get('phase') === 'ask') ask();
  else if (params.get('phase') === 'history') history();
  else report('FAILED', 'no phase');
})();
