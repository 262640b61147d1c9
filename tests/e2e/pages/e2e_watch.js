// Loaded last by every page of a test build: whenever what the page shows changes, prints one line
// "QUOV-PAGE <json>" on standard output (the test build writes console messages there), where a
// program test reads it. The line holds the page's name, the text of its main part, the text of
// each shown card by its first class after "card", and, on the chat screen, each answer card's
// parts; `rects`, `buttons` and `links` (by their words) give the middle of what a test clicks,
// in CSS pixels of the page. Each load of a page first prints "QUOV-PAGE-LOAD {"page"}".
(function () {
  'use strict';
  var SETTLE_MS = 40;
  var page = location.pathname.replace(/^\//, '') || 'index.html';
  var timer = null;
  var last = '';
  // Once per load of the page, so that a test can count reloads.
  console.log('QUOV-PAGE-LOAD ' + JSON.stringify({ page: page }));

  function text(node) {
    return node ? node.innerText.trim() : null;
  }

  function rect(node) {
    if (!node) return null;
    var box = node.getBoundingClientRect();
    if (!box.width || !box.height) return null;
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  }

  function cards() {
    var found = {};
    Array.prototype.forEach.call(document.querySelectorAll('.card'), function (card) {
      if (card.hidden) return;
      var name = Array.prototype.filter.call(card.classList, function (c) { return c !== 'card'; })[0] || 'card';
      found[name] = text(card);
    });
    return found;
  }

  function answers() {
    return Array.prototype.map.call(document.querySelectorAll('.chat-answer'), function (card) {
      return {
        step: text(card.querySelector('.chat-step')),
        body: text(card.querySelector('.chat-answer-body')),
        html: card.querySelector('.chat-answer-body').innerHTML,
        notes: text(card.querySelector('.chat-notes')),
        stop: rect(card.querySelector('.chat-stop'))
      };
    });
  }

  // The shown buttons by their words: where a test clicks "Add deal folder" or "Stop".
  function buttons() {
    var found = {};
    Array.prototype.forEach.call(document.querySelectorAll('button'), function (node) {
      var place = rect(node);
      var words = text(node);
      if (place && words && !(words in found)) found[words] = place;
    });
    return found;
  }

  // The shown links by their words: the screens' side bar ("Meetings").
  function links() {
    var found = {};
    Array.prototype.forEach.call(document.querySelectorAll('a[href]'), function (node) {
      var place = rect(node);
      var words = text(node);
      if (place && words && !(words in found)) found[words] = place;
    });
    return found;
  }

  function snapshot() {
    timer = null;
    var shown = {
      page: page,
      text: text(document.querySelector('main') || document.body),
      cards: cards(),
      view: [window.innerWidth, window.innerHeight],
      rects: { input: rect(document.querySelector('.chat-input, .lookup-input')) },
      buttons: buttons(),
      links: links()
    };
    if (page === 'chat.html') shown.answers = answers();
    var line = JSON.stringify(shown);
    if (line === last) return;
    last = line;
    console.log('QUOV-PAGE ' + line);
  }

  function schedule() {
    if (timer === null) timer = setTimeout(snapshot, SETTLE_MS);
  }

  new MutationObserver(schedule).observe(document.documentElement, {
    subtree: true, childList: true, characterData: true, attributes: true
  });
  schedule();
})();
