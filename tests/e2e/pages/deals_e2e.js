// A deal folder's whole way through the real bridge, driven by tests/e2e/deals_e2e.py: signs in,
// adds a folder (the script answers the folder picker), waits until it is read, asks about it,
// opens the PDF passage it cites, saves the answer in the three formats, reviews the deck, then
// waits for the two decks the script copies in and for their automatic reviews.
// ?question=<text>&deck=<path of the first deck>&decks=<the number of decks at the end>.
// Each step prints one line "QUOV-DEALS-<STEP> <json>" on standard output, where the script reads it.
(function () {
  'use strict';
  var bridge = window.__QUOV__;
  var params = new URLSearchParams(location.search);
  var steps = window.quovE2eSteps('QUOV-DEALS');
  var report = steps.report, until = steps.until, always = steps.always;

  // The folder's files are all read and no review runs.
  function settled(folder, files) {
    return function (list) {
      return list.some(function (f) {
        return f.id === folder && f.reading === null && f.counts.read === files &&
          f.reviewing.length === 0;
      });
    };
  }

  function reviews(count) {
    return function (turns) {
      return turns.filter(function (t) { return t.kind === 'review'; }).length === count;
    };
  }

  function run() {
    var folder = null;
    var turn = null;
    var saved = [];
    bridge.invoke('app_open_website', { path: '/chat' });
    until('app_account', {}, always).then(function () {
      return bridge.invoke('deals_add_folder');
    }).then(function (id) {
      folder = id;
      report('FOLDER', id);
      return until('deals_overview', {}, settled(folder, 2));
    }).then(function () {
      return bridge.invoke('deals_files', { id: folder });
    }).then(function (files) {
      report('FILES', files);
      return bridge.invoke('deals_ask', { id: folder, question: params.get('question') });
    }).then(function (answer) {
      turn = answer;
      report('TURN', turn);
      var cited = turn.sources.filter(function (s) { return s.file === params.get('deck'); })[0];
      if (!cited) throw new Error('the deck is not cited');
      return bridge.invoke('deals_open_source',
        { id: folder, path: cited.file, page: cited.page, quote: cited.text });
    }).then(function () {
      report('OPENED', null);
      return ['word', 'powerpoint', 'excel'].reduce(function (done, format) {
        return done.then(function () {
          return bridge.invoke('deals_save_answer', { turnId: turn.id, format: format });
        }).then(function (path) { saved.push(path); });
      }, Promise.resolve());
    }).then(function () {
      report('SAVED', saved);
      return bridge.invoke('deals_review', { id: folder, path: params.get('deck') });
    }).then(function () {
      return until('deals_history', { id: folder }, reviews(1));
    }).then(function () {
      report('REVIEWED', null);
      var files = 2 + Number(params.get('decks'));
      return until('deals_overview', {}, settled(folder, files));
    }).then(function () {
      return until('deals_history', { id: folder }, reviews(1 + Number(params.get('decks'))));
    }).then(function (turns) {
      report('HISTORY', turns);
    }).catch(function (error) {
      report('FAILED', String(error && error.message || error));
    });
  }

  if (!bridge) report('FAILED', 'no bridge');
  else run();
})();
