// The look-up palette: filled by the program with the selected text, it searches the service
// while the user types, opens a found record, or hands the text to the chat as a question.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      placeholder: 'Company, drug, target or trial', keyMove: 'Move', keyOpen: 'Open',
      keyAsk: 'Ask QUOV Chat', shortcutHint: '{shortcut} opens this from any app',
      start: 'Select a name in any app and press {shortcut}, or type here.',
      searching: 'Searching QUOV…', noResults: 'Nothing in QUOV matches “{q}”.',
      ask: 'Ask QUOV Chat about “{q}”', signedOut: 'Sign in to QUOV to look things up.',
      signIn: 'Open QUOV', noRegion: 'Choose your QUOV region first.', chooseRegion: 'Open QUOV',
      network: "QUOV can't be reached. Check your connection and try again.",
      server: "QUOV couldn't search just now. Please try again.",
      fromClipboard: 'This is what you last copied. Press Enter to look it up.',
      categories: {
        companies: 'Companies', assets: 'Drug assets', clinical: 'Clinical trials', deals: 'Deals',
        ip: 'Patents'
      }
    },
    zh: {
      placeholder: '公司、药物、靶点或临床试验', keyMove: '选择', keyOpen: '打开', keyAsk: '问 QUOV Chat',
      shortcutHint: '在任何应用中按 {shortcut} 打开',
      start: '在任何应用中选中名称后按 {shortcut}，或直接在此输入。', searching: '正在搜索 QUOV…',
      noResults: 'QUOV 中没有与「{q}」匹配的结果。', ask: '问 QUOV Chat：「{q}」',
      signedOut: '请先登录 QUOV 再使用速查。', signIn: '打开 QUOV', noRegion: '请先选择您的 QUOV 区域。',
      chooseRegion: '打开 QUOV', network: '无法连接 QUOV，请检查网络后重试。',
      server: 'QUOV 暂时无法搜索，请稍后再试。',
      fromClipboard: '这是您最近复制的内容。按回车键查询。',
      categories: { companies: '公司', assets: '药物资产', clinical: '临床试验', deals: '交易', ip: '专利' }
    }
  };

  var CATEGORY_ORDER = ['companies', 'assets', 'clinical', 'deals', 'ip'];
  var SEARCH_DELAY_MS = 180;
  var APPLE_SHORTCUT = '⌥⇧B';
  var OTHER_SHORTCUT = 'Alt+Shift+B';

  var shell = window.quovShell;
  var language = shell.language;
  var texts = TEXTS[language];
  var appleKeys = shell.isMac;
  var shortcut = appleKeys ? APPLE_SHORTCUT : OTHER_SHORTCUT;

  var searchNumber = 0;
  var searchTimer = null;
  var rows = [];
  var activeRow = -1;
  var waitingForEnter = false;

  var field = document.getElementById('query');
  var results = document.querySelector('.results');

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function logged(command) {
    return function (error) { console.error(command + ' failed', error); };
  }

  function applyTexts() {
    document.documentElement.lang = language === 'zh' ? 'zh-CN' : 'en';
    field.placeholder = texts.placeholder;
    Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (node) {
      var key = node.getAttribute('data-text');
      if (Object.prototype.hasOwnProperty.call(texts, key)) node.textContent = texts[key];
    });
    document.querySelector('.ask-keys').textContent = appleKeys ? '⌘↵' : 'Ctrl+↵';
    document.querySelector('.shortcut-hint').textContent = shell.fill(texts.shortcutHint, { shortcut: shortcut });
  }

  function showMessage(text, buttonLabel, action) {
    clear(results);
    rows = [];
    activeRow = -1;
    results.appendChild(shell.element('p', 'message', text));
    if (buttonLabel) {
      var holder = shell.element('div', 'message-actions');
      var button = shell.element('button', 'message-button', buttonLabel);
      button.type = 'button';
      button.addEventListener('click', action);
      holder.appendChild(button);
      results.appendChild(holder);
    }
  }

  function setActive(index) {
    if (!rows.length) return;
    var wrapped = ((index % rows.length) + rows.length) % rows.length;
    if (activeRow >= 0 && rows[activeRow]) {
      rows[activeRow].node.classList.remove('is-active');
      rows[activeRow].node.setAttribute('aria-selected', 'false');
    }
    activeRow = wrapped;
    rows[wrapped].node.classList.add('is-active');
    rows[wrapped].node.setAttribute('aria-selected', 'true');
    if (rows[wrapped].node.scrollIntoView) rows[wrapped].node.scrollIntoView({ block: 'nearest' });
  }

  function addRow(className, primary, secondary, action) {
    var node = shell.element('button', className);
    node.type = 'button';
    node.setAttribute('role', 'option');
    node.appendChild(shell.element('span', 'hit-primary', primary));
    if (secondary) node.appendChild(shell.element('span', 'hit-secondary', secondary));
    var index = rows.length;
    node.addEventListener('mousemove', function () { if (activeRow !== index) setActive(index); });
    node.addEventListener('click', action);
    rows.push({ node: node, action: action });
    results.appendChild(node);
  }

  function ask(question) {
    if (!String(question).trim()) return;
    shell.invoke('lookup_ask', { question: question }).catch(logged('lookup_ask'));
  }

  function open(link) {
    shell.invoke('lookup_open', { link: link }).catch(logged('lookup_open'));
  }

  function orderedCategories(answer) {
    var keys = Object.keys(answer);
    var known = CATEGORY_ORDER.filter(function (key) { return keys.indexOf(key) >= 0; });
    return known.concat(keys.filter(function (key) { return CATEGORY_ORDER.indexOf(key) < 0; }));
  }

  function renderResults(query, answer) {
    clear(results);
    rows = [];
    activeRow = -1;
    var shown = 0;
    orderedCategories(answer).forEach(function (category) {
      var list = Array.isArray(answer[category]) ? answer[category] : [];
      var hits = list.filter(function (hit) { return hit && typeof hit.link === 'string'; });
      if (!hits.length) return;
      var heading = Object.prototype.hasOwnProperty.call(texts.categories, category)
        ? texts.categories[category] : category;
      results.appendChild(shell.element('div', 'category', heading));
      hits.forEach(function (hit) {
        var label = window.quovResults.labels(category, hit, language);
        addRow('hit', label.primary, label.secondary, function () { open(hit.link); });
        shown += 1;
      });
    });
    if (!shown) results.appendChild(shell.element('p', 'empty', shell.fill(texts.noResults, { q: query })));
    addRow('hit hit-ask', shell.fill(texts.ask, { q: query }), null, function () { ask(query); });
    setActive(0);
  }

  function renderError(error) {
    var showMain = function () {
      shell.invoke('lookup_show_main').catch(logged('lookup_show_main'));
    };
    if (error === 'signed_out') showMessage(texts.signedOut, texts.signIn, showMain);
    else if (error === 'no_region') showMessage(texts.noRegion, texts.chooseRegion, showMain);
    else if (error === 'network') showMessage(texts.network);
    else showMessage(texts.server);
  }

  function search(query) {
    searchNumber += 1;
    var number = searchNumber;
    if (!String(query).trim()) {
      showMessage(shell.fill(texts.start, { shortcut: shortcut }));
      return;
    }
    showMessage(texts.searching);
    shell.invoke('lookup_search', { query: query }).then(function (answer) {
      if (number === searchNumber) renderResults(String(query).trim(), answer || {});
    }, function (error) {
      if (number === searchNumber) renderError(String(error));
    });
  }

  function refresh() {
    clearTimeout(searchTimer);
    searchNumber += 1;
    return shell.invoke('lookup_state').then(function (state) {
      state = state || {};
      if (state.shortcut) {
        shortcut = state.shortcut;
        appleKeys = shortcut.charAt(0) === '⌥';
      }
      applyTexts();
      field.value = state.query || '';
      // Any program may read the X selection, so no permission is ever missing to ask for here.
      waitingForEnter = state.source === 'needs_permission' && field.value.trim() !== '';
    }, logged('lookup_state')).then(function () {
      field.focus();
      field.select();
      if (waitingForEnter) {
        searchNumber += 1;
        showMessage(texts.fromClipboard);
      } else {
        search(field.value);
      }
    });
  }

  function onKey(event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      shell.invoke('lookup_close').catch(logged('lookup_close'));
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      setActive(activeRow + 1);
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setActive(activeRow - 1);
    } else if (event.key === 'Enter' && !event.isComposing && event.keyCode !== 229) {
      event.preventDefault();
      if (waitingForEnter) {
        waitingForEnter = false;
        search(field.value);
      } else if (event.metaKey || event.ctrlKey) {
        ask(field.value);
      } else if (activeRow >= 0 && rows[activeRow]) {
        rows[activeRow].action();
      } else {
        ask(field.value);
      }
    }
  }

  field.addEventListener('input', function () {
    waitingForEnter = false;
    clearTimeout(searchTimer);
    searchTimer = setTimeout(function () { search(field.value); }, SEARCH_DELAY_MS);
  });
  document.addEventListener('keydown', onKey);
  applyTexts();
  window.quovLookupOpened = refresh;
  refresh();
})();
