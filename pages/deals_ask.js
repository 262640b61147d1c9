// The deal-folder screen's Ask tab: the folder's questions and answer cards, their sources,
// saving an answer as a document, and the Review buttons. Loaded after deals.js.
(function () {
  'use strict';

  var TICK_MS = 1000;
  var REVIEW = 'review';
  var QUESTION = 'question';
  var SAVES = [
    { format: 'word', text: 'saveWord' },
    { format: 'powerpoint', text: 'savePowerPoint' },
    { format: 'excel', text: 'saveExcel', needsTable: true }
  ];
  // A rejected question's code and the text shown for it; any other code is errFailed.
  var ERRORS = {
    signed_out: 'errSignedOut',
    no_region: 'errSignedOut',
    credits: 'errCredits',
    busy: 'errBusy',
    not_available: 'errNotAvailable',
    network: 'errNetwork',
    timeout: 'errTimeout',
    needs_input: 'errNeedsInput',
    finished_without_text: 'errNoText',
    log: 'errLog',
    question: 'errQuestion'
  };

  var D = window.quovDeals;
  var $ = D.$;
  var ASK = D.ASK;
  var SENT = D.SENT;
  var T = D.T;
  var clear = D.clear;
  var currentFolder = D.currentFolder;
  var element = D.element;
  var fileName = D.fileName;
  var fill = D.fill;
  var invoke = D.invoke;
  var linkButton = D.linkButton;
  var logged = D.logged;
  var refreshFolders = D.refreshFolders;
  var renderMain = D.renderMain;
  var showNotice = D.showNotice;
  var state = D.state;

  // ---- the Ask tab ----

  // A folder's stored turns are read once per page life (again after one of its reviews ended);
  // questions asked meanwhile stay after them.
  function showConversation(id) {
    var loading = Promise.resolve();
    if (!state.loaded[id]) {
      state.loaded[id] = true;
      var container = element('div', 'turns');
      state.turns[id] = container;
      loading = invoke('deals_history', { id: id }).then(function (views) {
        var list = Array.isArray(views) ? views : [];
        var stored = document.createDocumentFragment();
        list.forEach(function (view) { stored.appendChild(turnElement(view, id)); });
        container.insertBefore(stored, container.firstChild);
        continueLastQuestion(id, list);
      }, function (error) {
        logged('deals_history')(error);
        if (state.turns[id] === container) delete state.loaded[id];
      });
    }
    putConversation(id);
    return loading.then(function () { putConversation(id); });
  }

  function continueLastQuestion(id, views) {
    if (Object.prototype.hasOwnProperty.call(state.conversations, id)) return;
    var questions = views.filter(function (view) { return view && view.kind === QUESTION; });
    if (questions.length) state.conversations[id] = questions[questions.length - 1].conversation_id || null;
  }

  function putConversation(id) {
    if (state.selected !== id || !state.turns[id]) return;
    var area = $('.conversation');
    if (area.firstChild !== state.turns[id]) {
      clear(area);
      area.appendChild(state.turns[id]);
    }
    area.scrollTop = area.scrollHeight;
    if (state.tab === ASK) $('.question').focus();
  }

  function turnElement(view, folderId) {
    var turn = element('div', 'turn');
    var asked = view.kind === REVIEW ? fill(T.firstLook, { name: fileName(view.question) }) : view.question;
    turn.appendChild(element('div', 'question-bubble', asked));
    var card = element('div', 'answer');
    renderAnswer(card, view, folderId);
    turn.appendChild(card);
    return turn;
  }

  function sourcePlace(source) {
    if (source.unit === 'page') return fill(T.page, { n: source.page });
    if (source.unit === 'slide') return fill(T.slide, { n: source.page });
    if (source.name) return source.name;
    return fill(T.part, { n: source.page });
  }

  function openSource(folderId, source) {
    invoke('deals_open_source', { id: folderId, path: source.file, page: source.page, quote: source.text })
      .catch(logged('deals_open_source'));
  }

  function openLink(url) {
    invoke('deals_open_link', { url: url }).catch(logged('deals_open_link'));
  }

  // The answer's HTML is the program's own rendering; everything else is drawn as text.
  function renderAnswer(card, view, folderId) {
    var sources = Array.isArray(view.sources) ? view.sources : [];
    clear(card);
    var body = element('div', 'answer-body');
    body.innerHTML = typeof view.html === 'string' ? view.html : '';
    body.addEventListener('click', function (event) {
      var cite = event.target.closest('button.cite[data-ref]');
      if (cite && body.contains(cite)) {
        var source = sources[Number(cite.getAttribute('data-ref')) - 1];
        if (source) openSource(folderId, source);
        return;
      }
      var link = event.target.closest('a[href]');
      if (!link || !body.contains(link)) return;
      event.preventDefault();
      var href = link.getAttribute('href');
      if (href && href !== '#') openLink(href);
    });
    card.appendChild(body);
    card.appendChild(answerMeta(view));
    var saved = element('div', 'saved-files');
    card.appendChild(saveRow(view, folderId, saved));
    card.appendChild(saved);
    drawSavedFiles(saved, view, folderId);
    card.appendChild(sources.length ? sourceList(sources, folderId) : element('p', 'muted no-passages', T.noPassages));
  }

  function answerMeta(view) {
    var meta = element('p', 'answer-meta');
    if (view.partial) {
      meta.appendChild(element('span', 'warning', T.partial));
      meta.appendChild(document.createTextNode(' '));
    }
    meta.appendChild(document.createTextNode(T.savedIn + ' '));
    if (view.conversation_url) {
      meta.appendChild(linkButton(T.openInQuov, 'open-chat', function () { openLink(view.conversation_url); }));
    }
    return meta;
  }

  function saveRow(view, folderId, saved) {
    var row = element('div', 'answer-actions');
    SAVES.forEach(function (save) {
      if (save.needsTable && !view.has_table) return;
      var button = element('button', 'button save-' + save.format, T[save.text]);
      button.type = 'button';
      button.addEventListener('click', function () {
        button.disabled = true;
        invoke('deals_save_answer', { turnId: view.id, format: save.format }).then(function (path) {
          view.files = (Array.isArray(view.files) ? view.files : []).concat([path]);
          drawSavedFiles(saved, view, folderId);
        }, function (error) {
          logged('deals_save_answer')(error);
          showNotice(T.saveFailed);
        }).then(function () { button.disabled = false; });
      });
      row.appendChild(button);
    });
    return row;
  }

  function drawSavedFiles(list, view, folderId) {
    var paths = Array.isArray(view.files) ? view.files : [];
    clear(list);
    paths.forEach(function (path) {
      list.appendChild(linkButton('↳ ' + path, 'saved-file', function () {
        invoke('deals_open_file', { id: folderId, path: path }).catch(logged('deals_open_file'));
      }));
    });
    list.hidden = !paths.length;
  }

  function sourceList(sources, folderId) {
    var block = element('details', 'sources');
    block.appendChild(element('summary', null, fill(T.fromFiles, { n: sources.length })));
    var list = element('ol', 'source-list');
    sources.forEach(function (source) {
      var item = element('li', 'source');
      item.setAttribute('data-ref', String(source.number));
      var label = '[L' + source.number + '] ' + fileName(source.file) + ' · ' + sourcePlace(source);
      item.appendChild(linkButton(label, 'source-cite', function () { openSource(folderId, source); }));
      item.appendChild(element('p', 'source-text', source.text));
      list.appendChild(item);
    });
    block.appendChild(list);
    return block;
  }

  function elapsed(ms) {
    var seconds = Math.max(0, Math.floor(ms / 1000));
    var rest = seconds % 60;
    return Math.floor(seconds / 60) + ':' + (rest < 10 ? '0' : '') + rest;
  }

  function errorText(rejection) {
    var key = typeof rejection === 'string' && Object.prototype.hasOwnProperty.call(ERRORS, rejection)
      ? ERRORS[rejection] : 'errFailed';
    return T[key];
  }

  // Each question has its own card: its answer lands there, whichever folder is shown by then.
  function ask(text) {
    var folder = currentFolder();
    if (!folder || !String(text).trim()) return Promise.resolve();
    var id = folder.id;
    if (!state.turns[id]) showConversation(id);
    var turn = element('div', 'turn');
    turn.appendChild(element('div', 'question-bubble', text));
    var card = element('div', 'answer');
    var waiting = element('p', 'muted answering', fill(T.answering, { time: elapsed(0) }));
    card.appendChild(waiting);
    turn.appendChild(card);
    state.turns[id].appendChild(turn);
    turn.scrollIntoView({ block: 'end' });
    var started = Date.now();
    var timer = setInterval(function () {
      waiting.textContent = fill(T.answering, { time: elapsed(Date.now() - started) });
    }, TICK_MS);
    var button = $('.ask-button');
    button.disabled = true;
    var conversation = state.conversations[id];
    return invoke('deals_ask', {
      id: id, question: text, conversationId: conversation === undefined ? null : conversation
    }).then(function (view) {
      state.conversations[id] = view && view.conversation_id ? view.conversation_id : null;
      renderAnswer(card, view || {}, id);
    }, function (rejection) {
      clear(card);
      card.appendChild(element('p', 'warning ask-error', errorText(rejection)));
    }).then(function () {
      clearInterval(timer);
      // Any answer frees the button, even with another question still out: Enter never waits
      // either, and each question keeps its own card.
      button.disabled = false;
      if (state.tab === SENT || state.selected === SENT) D.renderSent();
      turn.scrollIntoView({ block: 'end' });
    });
  }

  // Sending empties the box, so a second press of Enter finds nothing to send.
  function sendQuestion() {
    var box = $('.question');
    var text = box.value;
    box.value = '';
    return ask(text);
  }

  function newConversation() {
    var folder = currentFolder();
    if (!folder) return;
    state.conversations[folder.id] = null;
    var container = state.turns[folder.id];
    if (container && container.lastChild && container.lastChild.classList.contains('turn')) {
      container.appendChild(element('div', 'divider', T.newChat));
    }
    $('.question').focus();
  }

  function reviewButton(folder, file) {
    var button = element('button', 'button review-deck', T.reviewDeck);
    button.type = 'button';
    button.disabled = (folder.reviewing || []).indexOf(file.path) >= 0;
    button.addEventListener('click', function () {
      button.disabled = true;
      invoke('deals_review', { id: folder.id, path: file.path }).then(function () {
        delete D.files.drawn[file.path];  // drawn again from the folder's review state
        D.files.drawnFrom = null;
        showNotice(fill(T.reviewStarted, { name: fileName(file.path) }));
        return refreshFolders();
      }, function (error) {
        logged('deals_review')(error);
        button.disabled = false;
      });
    });
    return button;
  }

  function askAbout(text) {
    state.tab = ASK;
    renderMain(true);
    var box = $('.question');
    box.value = text;
    box.focus();
  }

  D.askAbout = askAbout;
  D.newConversation = newConversation;
  D.reviewButton = reviewButton;
  D.sendQuestion = sendQuestion;
  D.showConversation = showConversation;
})();
