// The screen shell: the sidebar every main-window screen shares, the Ctrl+K search palette over
// the deal folders and the service, kept views, the toast, and the small shared functions (the
// language, the command bridge, text filling, element builders) that the panel and the look-up
// use too. Everything drawn from data is set as text; only the fixed icon markup is markup.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      today: 'Today', chat: 'Chat', search: 'Search', meetings: 'Meetings', reports: 'Reports',
      settings: 'Settings', dealFolders: 'Deal folders', addFolder: 'Add deal folder',
      website: 'QUOV website', lookUp: 'Look up', signIn: 'Sign in', signedOutName: 'Not signed in',
      credits: '{n} credits', desktop: 'Desktop', regionChina: 'China', regionGlobal: 'Global',
      palettePlaceholder: 'Ask QUOV, or jump to a deal, file or company',
      groupFolders: 'Deal folders', groupFiles: 'Files on this computer',
      groupPassages: 'Found in your files', groupQuov: 'QUOV database', groupDo: 'Do something',
      askQuov: 'Ask QUOV: {q}', askFolder: 'Ask {folder}: {q}', searching: 'Searching QUOV…',
      signInToSearch: 'Sign in to search QUOV', quovUnavailable: "QUOV can't be searched right now.",
      typeToSearch: 'Type a company, drug, target or question.', tagFolder: 'Folder',
      tagFile: 'File', tagPassage: 'Passage', tagAsk: 'Ask', footMove: '↑↓ move',
      footOpen: '↵ open', footClose: 'esc close',
      footNote: 'Searches your folders on this computer and QUOV together', page: 'page {n}',
      slide: 'slide {n}',
      tooBroad: 'Choose a folder for one deal, not a whole drive or your home folder.',
      madeInPicker: "That folder was just made in the picker, so it wasn't added. Choose a folder that already holds your deal documents."
    },
    zh: {
      today: '今日', chat: '对话', search: '搜索', meetings: '会议', reports: '报告', settings: '设置',
      dealFolders: '交易文件夹', addFolder: '添加交易文件夹', website: 'QUOV 网站', lookUp: '速查',
      signIn: '登录', signedOutName: '未登录', credits: '{n} 积分', desktop: '桌面版',
      regionChina: '中国', regionGlobal: '全球',
      palettePlaceholder: '询问 QUOV，或跳转到交易、文件或公司', groupFolders: '交易文件夹',
      groupFiles: '本机文件', groupPassages: '在您的文件中找到', groupQuov: 'QUOV 数据库',
      groupDo: '操作', askQuov: '询问 QUOV：{q}', askFolder: '在{folder}中提问：{q}',
      searching: '正在搜索 QUOV…', signInToSearch: '登录后搜索 QUOV',
      quovUnavailable: '暂时无法搜索 QUOV。', typeToSearch: '输入公司、药物、靶点或问题。',
      tagFolder: '文件夹', tagFile: '文件', tagPassage: '段落', tagAsk: '提问', footMove: '↑↓ 移动',
      footOpen: '↵ 打开', footClose: 'esc 关闭', footNote: '同时搜索本机文件夹和 QUOV',
      page: '第 {n} 页', slide: '第 {n} 张',
      tooBroad: '请选择一个交易的文件夹，而不是整个磁盘或主文件夹。',
      madeInPicker: '该文件夹是刚在选择器中新建的，因此未添加。请选择已存放交易文档的文件夹。'
    }
  };

  var CATEGORY_ORDER = ['companies', 'assets', 'clinical', 'deals', 'ip'];
  var QUOV_HITS_PER_CATEGORY = 3;
  var SEARCH_DELAY_MS = 160;
  var SIGNED_IN_POLL_MS = 120000;
  var SIGNED_OUT_POLL_MS = 5000;
  var TOAST_MS = 6000;
  var VIEW_PREFIX = 'quov.view.';
  var SIGNED_OUT_ERRORS = ['signed_out', 'no_region'];
  // Refusals a user can act on, with the text that says what to do.
  var REFUSAL_TEXTS = { too_broad: 'tooBroad', made_in_picker: 'madeInPicker' };
  var MAC_AGENT = /Macintosh|Mac OS X/;
  var DRAG_REGION_ATTRIBUTE = 'data-quov-drag-region';
  var WEBSITE_PATH = '/chat';
  var EMPTY_LOCAL = { folders: [], files: [], passages: [] };

  var SVG_OPEN = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">';
  var ICONS = {
    today: '<rect x="3.5" y="5" width="17" height="15" rx="2"/><path d="M3.5 10h17M8 3v4M16 3v4"/>',
    ask: '<path d="M4 5.5A1.5 1.5 0 0 1 5.5 4h13A1.5 1.5 0 0 1 20 5.5v9a1.5 1.5 0 0 1-1.5 1.5H10l-4.5 4v-4h0A1.5 1.5 0 0 1 4 14.5z"/>',
    reports: '<path d="M7 3.5h7l4 4v13H7z"/><path d="M14 3.5v4h4M10 12h5M10 16h5"/>',
    meetings: '<circle cx="9" cy="9" r="3"/><circle cx="17" cy="10" r="2.3"/><path d="M3.5 19c.6-3 2.8-4.5 5.5-4.5s4.9 1.5 5.5 4.5M15 15.2c2.6-.5 4.6.8 5.3 3.3"/>',
    settings: '<circle cx="12" cy="12" r="3"/><path d="M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7"/>',
    folder: '<path d="M3.5 7A1.5 1.5 0 0 1 5 5.5h4.5l2 2H19A1.5 1.5 0 0 1 20.5 9v8.5A1.5 1.5 0 0 1 19 19H5a1.5 1.5 0 0 1-1.5-1.5z"/>',
    plus: '<path d="M12 5v14M5 12h14"/>',
    database: '<ellipse cx="12" cy="6" rx="7" ry="2.5"/><path d="M5 6v12c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5V6M5 12c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5"/>',
    search: '<circle cx="11" cy="11" r="6"/><path d="M20 20l-4.5-4.5"/>',
    lookup: '<path d="M4 8V5.5A1.5 1.5 0 0 1 5.5 4H8M16 4h2.5A1.5 1.5 0 0 1 20 5.5V8M20 16v2.5a1.5 1.5 0 0 1-1.5 1.5H16M8 20H5.5A1.5 1.5 0 0 1 4 18.5V16"/><circle cx="11.5" cy="11.5" r="3"/><path d="M14 14l2.5 2.5"/>',
    external: '<path d="M14 4h6v6M20 4l-9 9M18 14v4.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6H10"/>'
  };
  var MARK = '<svg viewBox="0 0 512 512" aria-hidden="true"><rect class="mark-tile" width="512" ' +
    'height="512" rx="112"></rect><path class="mark-bolt" d="M296 80L160 280h120l-64 152L448 ' +
    '232H320L296 80z"></path></svg>';

  var language = (navigator.language || 'en').toLowerCase().indexOf('zh') === 0 ? 'zh' : 'en';
  var isMac = MAC_AGENT.test(navigator.userAgent);
  var texts = TEXTS[language];

  // Shared functions.

  var heldPoll = window.quovHeldPoll;

  function invoke(command, args) {
    return window.__QUOV__.invoke(command, args || {});
  }

  function fill(template, values) {
    return String(template).replace(/\{(\w+)\}/g, function (_, word) {
      var value = values ? values[word] : null;
      return value === undefined || value === null ? '' : String(value);
    });
  }

  function element(tag, className, content) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined && content !== null) node.textContent = content;
    return node;
  }

  function icon(name) {
    var node = element('span', 'icon icon-' + name);
    if (Object.prototype.hasOwnProperty.call(ICONS, name)) node.innerHTML = SVG_OPEN + ICONS[name] + '</svg>';
    return node;
  }

  function fileName(path) {
    return String(path || '').split('/').pop();
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function logged(command) {
    return function (error) { console.error(command + ' failed', error); };
  }

  // A refusal the user can act on is shown in the toast; every refusal goes to the console.
  function showRefusal(command, error) {
    logged(command)(error);
    var key = Object.prototype.hasOwnProperty.call(REFUSAL_TEXTS, error) ? REFUSAL_TEXTS[error] : null;
    if (key) toast(texts[key]);
    return key !== null;
  }

  function recall(key) {
    try {
      var kept = window.localStorage.getItem(VIEW_PREFIX + key);
      return kept === null ? null : JSON.parse(kept);
    } catch (error) {
      console.warn('kept view ' + key + ' unreadable', error);
      return null;
    }
  }

  // A view kept as it already is is not written again: the polls keep the same answers while
  // nothing changes, and each write wakes the engine's storage.
  function remember(key, value) {
    try {
      var name = VIEW_PREFIX + key;
      var kept = window.localStorage.getItem(name);
      if (value === null || value === undefined) {
        if (kept !== null) window.localStorage.removeItem(name);
        return;
      }
      var text = JSON.stringify(value);
      if (kept !== text) window.localStorage.setItem(name, text);
    } catch (error) {
      console.warn('kept view ' + key + ' not stored', error);
    }
  }

  // The site's domains are the program's (app_state), the site's own hosts that domain and www.
  function isSiteHost(host) {
    var domains = shared.state && Array.isArray(shared.state.site_domains) ? shared.state.site_domains : [];
    return domains.some(function (domain) { return host === domain || host === 'www.' + domain; });
  }

  function quovPath(href) {
    var text = String(href === undefined || href === null ? '' : href);
    if (text.charAt(0) === '/' && text.charAt(1) !== '/') return text;
    var url;
    try {
      url = new URL(text);
    } catch (error) {
      return null;
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
    if (!isSiteHost(url.hostname.toLowerCase())) return null;
    return url.pathname + url.search;
  }

  var toastNode = null;
  var toastTimer = null;
  function toast(message) {
    if (!toastNode) {
      toastNode = element('div', 'toast');
      toastNode.setAttribute('role', 'status');
      document.body.appendChild(toastNode);
    }
    toastNode.textContent = message;
    toastNode.hidden = false;
    toastNode.classList.add('is-shown');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () {
      toastNode.classList.remove('is-shown');
      toastNode.hidden = true;
    }, TOAST_MS);
  }

  // Shared state.

  var keptFolders = recall('folders');
  var shared = {
    account: recall('account'),
    signedOut: false,
    state: recall('state'),
    folders: Array.isArray(keptFolders) ? keptFolders : [],
    active: '',
    currentFolder: null
  };
  var listeners = [];
  // What the last answer of each poll was, so that an answer equal to it changes nothing on
  // screen: the engine paints for seconds after any change to the page, even one to the same text.
  var answeredFolders = null;
  var answeredAccount = null;

  function notify() {
    listeners.forEach(function (listener) {
      try {
        listener(shared);
      } catch (error) {
        console.error('shell listener failed', error);
      }
    });
  }

  function signIn() {
    return invoke('app_sign_in').catch(logged('app_sign_in'));
  }

  function openSite(path) {
    return invoke('app_open_site', { path: path }).catch(logged('app_open_site'));
  }

  // A click on a link inside `within` (rendered answers, reports): "#" goes nowhere, a link to
  // the service's site opens through the program, any other link is left to the window's link rules.
  function followSiteLink(event, within) {
    var link = event.target && event.target.closest ? event.target.closest('a') : null;
    if (!link || !within.contains(link)) return;
    var href = link.getAttribute('href');
    if (href === '#') {
      event.preventDefault();
      return;
    }
    var path = quovPath(href);
    if (path === null) return;
    event.preventDefault();
    openSite(path);
  }

  function openLookup() {
    return invoke('app_open_lookup').catch(logged('app_open_lookup'));
  }

  function goTo(href) {
    window.location.href = href;
  }

  function folderHref(id) {
    return 'deals.html?folder=' + encodeURIComponent(String(id));
  }

  function addFolder() {
    return invoke('deals_add_folder').then(function (id) {
      if (id !== null && id !== undefined) goTo(folderHref(id));
    }, function (error) {
      showRefusal('deals_add_folder', error);
    });
  }

  function lookupShortcut() {
    var state = shared.state;
    if (state && state.lookup_shortcut) return state.lookup_shortcut;
    return isMac ? '⌥⇧B' : 'Alt+Shift+B';
  }

  function paletteKeys() {
    return isMac ? '⌘K' : 'Ctrl+K';
  }

  // The sidebar.

  function markedKey() {
    return shared.currentFolder ? 'folder-' + shared.currentFolder.id : shared.active;
  }

  function mark(node, key) {
    node.setAttribute('data-key', key);
    if (key === markedKey()) {
      node.classList.add('is-current');
      node.setAttribute('aria-current', 'page');
    }
    return node;
  }

  function item(key, iconName, label, href, onClick, hint) {
    var node = element(href ? 'a' : 'button', 'shell-item');
    if (href) node.href = href;
    else {
      node.type = 'button';
      node.addEventListener('click', onClick);
    }
    node.appendChild(icon(iconName));
    node.appendChild(element('span', 'shell-item-label', label));
    if (hint) node.appendChild(element('span', 'shell-hint', hint));
    return key ? mark(node, key) : node;
  }

  function drawBrand(nav) {
    var strip = element('div', 'shell-strip');
    if (isMac) strip.setAttribute(DRAG_REGION_ATTRIBUTE, 'deep');
    nav.appendChild(strip);
    var brand = element('div', 'shell-brand');
    var logo = element('span', 'shell-mark');
    logo.innerHTML = MARK;
    brand.appendChild(logo);
    var words = element('div', 'shell-brand-words');
    words.appendChild(element('div', 'shell-name', 'Quov'));
    var region = shared.state && shared.state.region;
    var sub = texts.desktop;
    if (region === 'china') sub += ' · ' + texts.regionChina;
    else if (region === 'global') sub += ' · ' + texts.regionGlobal;
    words.appendChild(element('div', 'shell-sub', sub));
    brand.appendChild(words);
    nav.appendChild(brand);
  }

  function drawMainGroup(nav) {
    var group = element('div', 'shell-group');
    group.appendChild(item('today', 'today', texts.today, 'app.html'));
    group.appendChild(item('chat', 'ask', texts.chat, 'chat.html'));
    group.appendChild(item(null, 'search', texts.search, null, function () { openPalette(); }, paletteKeys()));
    group.appendChild(item(null, 'lookup', texts.lookUp, null, openLookup, lookupShortcut()));
    group.appendChild(item('meetings', 'meetings', texts.meetings, 'meetings.html'));
    group.appendChild(item('reports', 'reports', texts.reports, 'reports.html'));
    nav.appendChild(group);
  }

  function drawFolderGroup(nav) {
    var group = element('div', 'shell-group shell-folders');
    group.appendChild(element('div', 'shell-label', texts.dealFolders));
    group.appendChild(item('deals', 'folder', texts.dealFolders, 'deals.html'));
    (shared.folders || []).forEach(function (folder) {
      var reading = folder.reading ? '…' : null;
      group.appendChild(item('folder-' + folder.id, 'folder', folder.name, folderHref(folder.id), null, reading));
    });
    group.appendChild(item(null, 'plus', texts.addFolder, null, function () { addFolder(); }));
    nav.appendChild(group);
  }

  function drawAccount(slot) {
    clear(slot);
    if (shared.signedOut) {
      var button = element('button', 'button primary shell-sign-in', texts.signIn);
      button.type = 'button';
      button.addEventListener('click', function () { signIn(); });
      slot.appendChild(button);
      return;
    }
    var account = shared.account;
    if (!account) return;
    var name = String(account.name === undefined || account.name === null ? '' : account.name);
    var initial = name.trim().charAt(0).toUpperCase() || 'Q';
    slot.appendChild(element('span', 'avatar', initial));
    var words = element('div', 'shell-account-words');
    words.appendChild(element('div', 'shell-account-name', name));
    if (typeof account.credits === 'number' && isFinite(account.credits)) {
      var amount = Math.round(account.credits).toLocaleString(language === 'zh' ? 'zh-CN' : 'en');
      words.appendChild(element('div', 'shell-credits', fill(texts.credits, { n: amount })));
    }
    slot.appendChild(words);
  }

  function drawFoot(nav) {
    var foot = element('div', 'shell-foot');
    foot.appendChild(item(null, 'external', texts.website, null, function () { openSite(WEBSITE_PATH); }));
    foot.appendChild(item('settings', 'settings', texts.settings, 'setup.html'));
    var slot = element('div', 'shell-account');
    drawAccount(slot);
    foot.appendChild(slot);
    nav.appendChild(foot);
  }

  function drawSidebar() {
    var nav = document.querySelector('.shell-nav');
    if (!nav) return;
    clear(nav);
    drawBrand(nav);
    drawMainGroup(nav);
    drawFolderGroup(nav);
    drawFoot(nav);
  }

  function redrawAccount() {
    var slot = document.querySelector('.shell-nav .shell-account');
    if (slot) drawAccount(slot);
  }

  function takeFolders(ok, folders) {
    if (ok) {
      shared.folders = Array.isArray(folders) ? folders : [];
      remember('folders', shared.folders);
    } else {
      logged('deals_overview')(folders);
      shared.folders = [];
    }
    var answer = JSON.stringify(shared.folders);
    if (answer === answeredFolders) return;
    answeredFolders = answer;
    drawSidebar();
    notify();
  }

  function refreshFolders() {
    return invoke('deals_overview').then(function (folders) { takeFolders(true, folders); },
                                         function (error) { takeFolders(false, error); });
  }

  // The folder list read again every `every` ms while the window is shown (Today's poll).
  var folderPoll = null;
  function pollFolders(every) {
    if (!folderPoll) folderPoll = heldPoll('deals_overview', function () { return every; }, takeFolders);
    folderPoll();
  }

  function takeAccount(ok, account) {
    var wasSignedOut = shared.signedOut;
    if (ok) {
      shared.account = account;
      shared.signedOut = false;
      remember('account', account);
      if (wasSignedOut) notify();
    } else {
      logged('app_account')(account);
      if (SIGNED_OUT_ERRORS.indexOf(account) >= 0) {
        shared.signedOut = true;
        shared.account = null;
        ['account', 'reports', 'chats'].forEach(function (key) { remember(key, null); });
      }
    }
    var answer = JSON.stringify([shared.signedOut, shared.account]);
    if (answer !== answeredAccount) {
      answeredAccount = answer;
      redrawAccount();
      notify();
    }
  }

  var pollAccount = heldPoll('app_account', function () {
    return shared.signedOut ? SIGNED_OUT_POLL_MS : SIGNED_IN_POLL_MS;
  }, takeAccount);

  function refreshAccount() {
    return invoke('app_account').then(function (account) { takeAccount(true, account); },
                                      function (error) { takeAccount(false, error); })
      .then(pollAccount);
  }

  function setCurrentFolder(folder) {
    shared.currentFolder = folder ? { id: folder.id, name: folder.name } : null;
    drawSidebar();
  }

  // The palette.

  var palette = null;
  var searchNumber = 0;
  var searchTimer = null;
  var rows = [];
  var currentRow = -1;

  function buildPalette() {
    var backdrop = element('div', 'palette-backdrop');
    backdrop.hidden = true;
    backdrop.addEventListener('mousedown', function (event) {
      if (event.target === backdrop) closePalette();
    });
    var dialog = element('div', 'palette');
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    var head = element('div', 'palette-search');
    head.appendChild(icon('search'));
    var input = element('input', 'palette-input');
    input.type = 'text';
    input.placeholder = texts.palettePlaceholder;
    input.setAttribute('aria-label', texts.search);
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.setAttribute('autocapitalize', 'off');
    head.appendChild(input);
    head.appendChild(element('span', 'kbd', 'esc'));
    var results = element('div', 'palette-results');
    results.setAttribute('role', 'listbox');
    var foot = element('div', 'palette-foot');
    ['footMove', 'footOpen', 'footClose'].forEach(function (key) {
      foot.appendChild(element('span', 'palette-key', texts[key]));
    });
    foot.appendChild(element('span', 'palette-note', texts.footNote));
    dialog.appendChild(head);
    dialog.appendChild(results);
    dialog.appendChild(foot);
    backdrop.appendChild(dialog);
    document.body.appendChild(backdrop);

    input.addEventListener('input', function () {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(function () { search(input.value); }, SEARCH_DELAY_MS);
    });
    input.addEventListener('keydown', onPaletteKey);
    palette = { backdrop: backdrop, input: input, results: results };
    return palette;
  }

  function onPaletteKey(event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      closePalette();
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      setCurrentRow(Math.min(currentRow + 1, rows.length - 1));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setCurrentRow(Math.max(currentRow - 1, 0));
    } else if (event.key === 'Enter' && !event.isComposing && event.keyCode !== 229) {
      event.preventDefault();
      runRow(currentRow);
    }
  }

  function openPalette(query) {
    var p = palette || buildPalette();
    p.backdrop.hidden = false;
    p.input.value = query === undefined || query === null ? '' : String(query);
    p.input.focus();
    p.input.select();
    clearTimeout(searchTimer);
    search(p.input.value);
  }

  function closePalette() {
    searchNumber += 1;
    clearTimeout(searchTimer);
    if (palette) palette.backdrop.hidden = true;
  }

  function setCurrentRow(index) {
    if (index < 0 || index >= rows.length) return;
    if (currentRow >= 0 && rows[currentRow]) {
      rows[currentRow].node.classList.remove('is-current');
      rows[currentRow].node.setAttribute('aria-selected', 'false');
    }
    currentRow = index;
    var row = rows[index];
    row.node.classList.add('is-current');
    row.node.setAttribute('aria-selected', 'true');
    if (row.node.scrollIntoView) row.node.scrollIntoView({ block: 'nearest' });
  }

  function runRow(index) {
    var row = rows[index];
    if (!row) return;
    closePalette();
    row.run();
  }

  function search(text) {
    searchNumber += 1;
    var number = searchNumber;
    var query = String(text || '').trim();
    var local = query === ''
      ? Promise.resolve(EMPTY_LOCAL)
      : invoke('app_search_local', { query: query }).then(null, function (error) {
        logged('app_search_local')(error);
        return EMPTY_LOCAL;
      });
    return local.then(function (found) {
      if (number !== searchNumber) return null;
      found = found || EMPTY_LOCAL;
      drawResults(query, found, null);
      if (query === '') return null;
      return invoke('lookup_search', { query: query }).then(function (answer) {
        return { results: answer || {} };
      }, function (error) {
        logged('lookup_search')(error);
        return { error: String(error) };
      }).then(function (service) {
        if (number === searchNumber) drawResults(query, found, service);
      });
    });
  }

  function group(title) {
    palette.results.appendChild(element('div', 'palette-group', title));
  }

  function note(text) {
    palette.results.appendChild(element('div', 'palette-empty', text));
  }

  function addRow(tag, tagClass, line, sub, run) {
    var node = element('button', 'palette-row');
    node.type = 'button';
    node.setAttribute('role', 'option');
    node.appendChild(element('span', 'palette-tag ' + tagClass, tag));
    var words = element('span', 'palette-words');
    words.appendChild(element('span', 'palette-line', line));
    if (sub) words.appendChild(element('span', 'palette-sub', sub));
    node.appendChild(words);
    var index = rows.length;
    node.addEventListener('mousemove', function () { if (currentRow !== index) setCurrentRow(index); });
    node.addEventListener('click', function () { runRow(index); });
    rows.push({ node: node, run: run });
    palette.results.appendChild(node);
  }

  function folderRows(folders) {
    if (!folders.length) return;
    group(texts.groupFolders);
    folders.forEach(function (folder) {
      addRow(texts.tagFolder, 'palette-tag-folder', folder.name, null, function () {
        goTo(folderHref(folder.id));
      });
    });
  }

  function place(unit, number) {
    if (unit === 'page') return fill(texts.page, { n: number });
    if (unit === 'slide') return fill(texts.slide, { n: number });
    return '';
  }

  function localRows(found) {
    folderRows(found.folders || []);
    var files = found.files || [];
    if (files.length) group(texts.groupFiles);
    files.forEach(function (file) {
      addRow(texts.tagFile, 'palette-tag-file', fileName(file.path), file.folder, function () {
        invoke('deals_open_file', { id: file.folder_id, path: file.path }).catch(logged('deals_open_file'));
      });
    });
    var passages = found.passages || [];
    if (passages.length) group(texts.groupPassages);
    passages.forEach(function (passage) {
      var at = place(passage.unit, passage.number);
      var sub = [fileName(passage.file), at, passage.folder].filter(function (part) { return part; }).join(' · ');
      var paged = passage.unit === 'page' || passage.unit === 'slide';
      addRow(texts.tagPassage, 'palette-tag-file', passage.text, sub, function () {
        invoke('deals_open_source', {
          id: passage.folder_id, path: passage.file, page: paged ? passage.number : null, quote: passage.text
        }).catch(logged('deals_open_source'));
      });
    });
  }

  function orderedCategories(results) {
    var keys = Object.keys(results);
    var known = CATEGORY_ORDER.filter(function (key) { return keys.indexOf(key) >= 0; });
    return known.concat(keys.filter(function (key) { return CATEGORY_ORDER.indexOf(key) < 0; }));
  }

  function serviceRows(service) {
    if (service.error !== undefined) {
      if (SIGNED_OUT_ERRORS.indexOf(service.error) >= 0) {
        group(texts.groupQuov);
        addRow('QUOV', 'palette-tag-quov', texts.signInToSearch, null, signIn);
      } else {
        note(texts.quovUnavailable);
      }
      return;
    }
    var results = service.results && typeof service.results === 'object' ? service.results : {};
    var grouped = false;
    orderedCategories(results).forEach(function (category) {
      var hits = Array.isArray(results[category]) ? results[category] : [];
      hits.filter(function (hit) { return hit && typeof hit.link === 'string'; })
        .slice(0, QUOV_HITS_PER_CATEGORY)
        .forEach(function (hit) {
          if (!grouped) group(texts.groupQuov);
          grouped = true;
          var label = window.quovResults.labels(category, hit, language);
          addRow(window.quovResults.tag(category, language), 'palette-tag-quov', label.primary,
            label.secondary, function () { openSite(hit.link); });
        });
    });
  }

  function askRows(query, found) {
    group(texts.groupDo);
    var localFolders = found.folders || [];
    var folder = shared.currentFolder || (localFolders.length === 1 ? localFolders[0] : null);
    if (folder) {
      addRow(texts.tagAsk, 'palette-tag-ask', fill(texts.askFolder, { folder: folder.name, q: query }), null,
        function () { goTo(folderHref(folder.id) + '&ask=' + encodeURIComponent(query)); });
    }
    addRow(texts.tagAsk, 'palette-tag-ask', fill(texts.askQuov, { q: query }), null, function () {
      goTo('chat.html?ask=' + encodeURIComponent(query));
    });
  }

  function drawResults(query, found, service) {
    clear(palette.results);
    rows = [];
    currentRow = -1;
    localRows(found);
    if (service) serviceRows(service);
    else if (query !== '') note(texts.searching);
    if (query !== '') askRows(query, found);
    else {
      if (!(shared.folders || []).length) note(texts.typeToSearch);
      folderRows(shared.folders || []);
    }
    if (rows.length) setCurrentRow(0);
  }

  // Mounting a screen.

  function onShortcut(event) {
    var command = isMac ? event.metaKey : event.ctrlKey;
    if (!command || event.shiftKey || event.altKey) return;
    if (String(event.key).toLowerCase() !== 'k') return;
    event.preventDefault();
    openPalette();
  }

  function wireMarkedElements() {
    Array.prototype.forEach.call(document.querySelectorAll('[data-open-palette]'), function (node) {
      node.addEventListener('click', function () { openPalette(); });
    });
    Array.prototype.forEach.call(document.querySelectorAll('[data-shell-text]'), function (node) {
      var key = node.getAttribute('data-shell-text');
      if (Object.prototype.hasOwnProperty.call(texts, key)) node.textContent = texts[key];
    });
    Array.prototype.forEach.call(document.querySelectorAll('[data-kbd-palette]'), function (node) {
      node.textContent = paletteKeys();
    });
  }

  var stateRead = null;

  function mount(active) {
    shared.active = active || '';
    document.addEventListener('keydown', onShortcut);
    document.documentElement.lang = language === 'zh' ? 'zh-CN' : 'en';
    if (isMac) {
      document.documentElement.classList.add('is-mac');
      Array.prototype.forEach.call(document.querySelectorAll('.page-head'), function (head) {
        head.setAttribute(DRAG_REGION_ATTRIBUTE, '');
      });
    }
    wireMarkedElements();
    drawSidebar();
    stateRead = invoke('app_state').then(function (state) {
      shared.state = state;
      remember('state', state);
    }, logged('app_state'));
    return stateRead.then(function () {
      drawSidebar();
      return Promise.all([refreshFolders(), refreshAccount()]);
    }).then(function () {
      document.addEventListener('visibilitychange', function () {
        if (document.visibilityState === 'visible') {
          refreshFolders();
          refreshAccount();
        }
      });
    });
  }

  // The mount's first read of the program's state, settled when it was answered or refused.
  function whenStateRead() {
    return stateRead || Promise.resolve();
  }

  // The program asks for this when what app_state answers has changed under the page, as when
  // the calendar service turns out to be there after the page read its state.
  function refreshState() {
    return invoke('app_state').then(function (state) {
      shared.state = state;
      remember('state', state);
      notify();
    }, logged('app_state'));
  }

  window.quovShell = {
    mount: mount,
    refreshState: refreshState,
    whenStateRead: whenStateRead,
    openPalette: openPalette,
    closePalette: closePalette,
    refreshFolders: refreshFolders,
    pollFolders: pollFolders,
    heldPoll: heldPoll,
    refreshAccount: refreshAccount,
    onChange: function (listener) { listeners.push(listener); },
    setCurrentFolder: setCurrentFolder,
    signIn: signIn,
    openSite: openSite,
    quovPath: quovPath,
    followSiteLink: followSiteLink,
    addFolder: addFolder,
    toast: toast,
    showRefusal: showRefusal,
    recall: recall,
    remember: remember,
    invoke: invoke,
    fill: fill,
    element: element,
    icon: icon,
    fileName: fileName,
    language: language,
    isMac: isMac,
    shared: shared
  };
})();
