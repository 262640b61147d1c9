// The deal-folder screen's Sent tab: what was sent from the folder, or from every folder.
// Loaded after deals.js.
(function () {
  'use strict';

  var SUMMARY_CHARS = 120;

  var D = window.quovDeals;
  var $ = D.$;
  var T = D.T;
  var chars = D.chars;
  var clear = D.clear;
  var currentFolder = D.currentFolder;
  var element = D.element;
  var fileName = D.fileName;
  var invoke = D.invoke;
  var locale = D.locale;
  var logged = D.logged;
  var state = D.state;

  // ---- the Sent panel ----

  function renderSent() {
    var folder = currentFolder();
    var id = folder ? folder.id : null;
    $('.sent-intro').textContent = folder ? T.sentIntro : T.sentIntroAll;
    var shownFor = state.selected;
    return invoke('deals_sent', { id: id }).then(function (entries) {
      if (state.selected !== shownFor) return;
      drawSent(Array.isArray(entries) ? entries : []);
    }, logged('deals_sent'));
  }

  function drawSent(entries) {
    var list = $('.sent-list');
    clear(list);
    if (!entries.length) {
      list.appendChild(element('li', 'sent-empty', T.sentEmpty));
      return;
    }
    var when = new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' });
    entries.forEach(function (entry) {
      var item = element('li', 'sent-entry');
      var head = element('div', 'sent-head');
      head.appendChild(element('span', 'sent-time', when.format(new Date(entry.sent_at * 1000))));
      head.appendChild(element('span', 'sent-place', fileName(entry.file) + ' · ' + entry.locator));
      item.appendChild(head);
      item.appendChild(element('p', 'sent-question', entry.question));
      var text = chars(entry.text);
      var block = element('details', 'sent-text');
      block.appendChild(element('summary', null,
        text.slice(0, SUMMARY_CHARS).join('') + (text.length > SUMMARY_CHARS ? '…' : '')));
      block.appendChild(element('p', 'sent-full', entry.text));
      item.appendChild(block);
      list.appendChild(item);
    });
  }

  D.renderSent = renderSent;
})();
