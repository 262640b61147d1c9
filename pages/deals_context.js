// The deal-folder screen's context pane: the folder's company, its events and saved documents.
// Loaded after deals.js.
(function () {
  'use strict';

  var COMPANIES = 'companies';
  var MOST_HITS = 6;
  var SEARCH_WAIT_MS = 250;

  var D = window.quovDeals;
  var $ = D.$;
  var T = D.T;
  var clear = D.clear;
  var element = D.element;
  var fileName = D.fileName;
  var fill = D.fill;
  var invoke = D.invoke;
  var language = D.language;
  var linkButton = D.linkButton;
  var locale = D.locale;
  var logged = D.logged;
  var state = D.state;

  var searchNumber = 0;
  var searchTimer = null;

  // ---- the context pane ----

  function loadContext(folder, force) {
    return invoke('deals_context', { id: folder.id }).then(function (context) {
      if (state.selected !== folder.id) return;
      var otherFolder = state.contextFolder !== folder.id;
      state.contextFolder = folder.id;
      drawCompany(folder, context && context.company, force || otherFolder);
      var events = context && Array.isArray(context.events) ? context.events : [];
      drawEvents(events);
      D.noteEvents(folder, events);
      drawOutputs(folder, context && Array.isArray(context.outputs) ? context.outputs : []);
    }, logged('deals_context'));
  }

  function drawCompany(folder, company, force) {
    var box = $('.company-box');
    if (company && !state.changingCompany) {
      clear(box);
      var card = element('div', 'company-card');
      card.appendChild(element('p', 'card-kicker', T.counterparty));
      card.appendChild(element('p', 'company-name', company.name));
      if (company.detail) card.appendChild(element('p', 'company-detail', company.detail));
      var actions = element('div', 'company-actions');
      actions.appendChild(linkButton(T.openInQuovSite, 'open-company', function () {
        invoke('deals_open_link', { url: company.link }).catch(logged('deals_open_link'));
      }));
      actions.appendChild(linkButton(T.askAboutCompany, 'ask-company', function () {
        D.askAbout(fill(T.askAboutQuestion, { name: company.name }));
      }));
      actions.appendChild(linkButton(T.change, 'change-company', function () {
        state.changingCompany = true;
        drawCompany(folder, null, true);
        $('.company-search').focus();
      }));
      card.appendChild(actions);
      box.appendChild(card);
      return;
    }
    if (!force && box.querySelector('.company-search')) return;
    clear(box);
    var search = element('div', 'company-card searching');
    search.appendChild(element('p', 'card-kicker', T.counterparty));
    search.appendChild(element('p', 'company-hint', T.linkHint));
    var input = element('input', 'company-search');
    input.type = 'search';
    input.placeholder = T.companySearch;
    input.setAttribute('aria-label', T.companySearch);
    input.addEventListener('input', function () {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(function () { searchCompanies(folder, input.value); }, SEARCH_WAIT_MS);
    });
    search.appendChild(input);
    search.appendChild(element('ul', 'company-hits'));
    box.appendChild(search);
  }

  function hitLabels(hit) {
    if (window.quovResults && window.quovResults.labels) {
      return window.quovResults.labels(COMPANIES, hit, language);
    }
    var display = hit && hit.display && typeof hit.display === 'object' ? hit.display : {};
    var values = Object.keys(display).map(function (key) { return display[key]; })
      .filter(function (value) { return typeof value === 'string' && value !== ''; });
    return { primary: values[0] || '', secondary: values.slice(1).join(' · ') };
  }

  function searchCompanies(folder, typed) {
    var number = ++searchNumber;
    var hits = document.querySelector('.company-hits');
    var query = typed.trim();
    if (!hits) return Promise.resolve();
    if (!query) {
      clear(hits);
      return Promise.resolve();
    }
    return invoke('lookup_search', { query: query }).then(function (answer) {
      if (number !== searchNumber) return;
      var found = (answer && Array.isArray(answer[COMPANIES]) ? answer[COMPANIES] : [])
        .filter(function (hit) { return hit && typeof hit.link === 'string'; })
        .slice(0, MOST_HITS);
      clear(hits);
      if (!found.length) {
        hits.appendChild(element('li', 'company-none', T.noCompanies));
        return;
      }
      found.forEach(function (hit) {
        var label = hitLabels(hit);
        var item = element('li', 'company-hit');
        var choose = element('button', 'hit-button');
        choose.type = 'button';
        choose.appendChild(element('span', 'hit-primary', label.primary));
        if (label.secondary) choose.appendChild(element('span', 'hit-secondary', label.secondary));
        choose.addEventListener('click', function () { linkCompany(folder, hit, label); });
        item.appendChild(choose);
        hits.appendChild(item);
      });
    }, function (error) {
      logged('lookup_search')(error);
      if (number !== searchNumber) return;
      clear(hits);
      hits.appendChild(element('li', 'company-none', T.searchFailed));
    });
  }

  function linkCompany(folder, hit, label) {
    return invoke('deals_link_company', {
      id: folder.id, name: label.primary, detail: label.secondary, link: hit.link
    }).then(function () {
      state.changingCompany = false;
      if (state.selected === folder.id) return loadContext(folder, true);
    }, logged('deals_link_company'));
  }

  function shortDay(at) {
    return new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric' }).format(new Date(at * 1000));
  }

  function drawEvents(events) {
    var list = $('.event-list');
    clear(list);
    if (!events.length) {
      list.appendChild(element('li', 'muted', T.historyEmpty));
      return;
    }
    events.forEach(function (event) {
      var text = event.kind === 'file' ? fill(T.eventFile, { file: fileName(event.text) })
        : event.kind === 'review' ? fill(T.eventReview, { file: fileName(event.text) })
          : fill(T.eventQuestion, { text: event.text });
      var item = element('li', 'event');
      item.appendChild(element('span', 'event-day', shortDay(event.at)));
      item.appendChild(element('span', 'event-text', text));
      list.appendChild(item);
    });
  }

  function drawOutputs(folder, outputs) {
    var list = $('.output-list');
    clear(list);
    if (!outputs.length) {
      list.appendChild(element('li', 'muted', T.outputsEmpty));
      return;
    }
    outputs.forEach(function (output) {
      var item = element('li', 'output');
      item.appendChild(linkButton(fileName(output.path), 'output-link', function () {
        invoke('deals_open_file', { id: folder.id, path: output.path }).catch(logged('deals_open_file'));
      }));
      list.appendChild(item);
    });
  }

  D.loadContext = loadContext;
})();
