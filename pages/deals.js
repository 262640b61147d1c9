// The deal-folder screen: one folder at a time (its files, questions, what was sent from it, its
// company, events and saved documents) or the log of everything sent from all folders. Every text
// from the user's files or the service is written as text; only the program's answer HTML is
// inserted as HTML. The screen shell and the result labels are used when the page has them.
// This file is the page's frame: texts, state, the folder list, the header and the tabs; the
// tabs and panes are drawn by deals_ask.js, deals_files.js, deals_sent.js and deals_context.js.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      title: 'Deal folders',
      addFirst: 'Add a deal folder',
      sentAll: 'Sent from this laptop',
      emptyTitle: 'Put your deal files to work',
      emptyBody: 'Add a folder such as a data-room download, decks received under a CDA, or term sheets. Then ask about the deal.',
      promiseLocal: 'QUOV reads the files on this computer. They are never uploaded.',
      promisePassages: 'When you ask, only the passages that answer needs are sent, and they are not kept.',
      promiseLog: 'Every passage that leaves this computer is listed under Sent.',
      openFolder: 'Open Folder',
      remove: 'Remove',
      removeArmed: 'Confirm remove',
      removeConfirm: 'Click Confirm remove to stop reading this folder. Your files are not touched.',
      tabAsk: 'Ask',
      tabFiles: 'Files',
      tabSent: 'Sent',
      askPlaceholder: 'Ask about this deal, e.g. What are the milestone terms?',
      askButton: 'Ask',
      privacyNote: 'Only the passages an answer needs leave this computer. They are listed under Sent.',
      answering: 'QUOV is answering… {time}',
      fromFiles: 'From your files ({n})',
      noPassages: 'Nothing in this folder matched, so QUOV answered from its own data.',
      savedIn: 'Saved in your QUOV chats.',
      openInQuov: 'Open in Chat',
      partial: 'This answer was cut short.',
      newChat: 'New conversation',
      errSignedOut: 'Sign in to QUOV first, then ask again.',
      errCredits: 'Not enough QUOV credits for this question.',
      errBusy: 'QUOV is busy. Please try again in a minute.',
      errNotAvailable: "Answers from your files aren't available for this account yet.",
      errNetwork: "QUOV can't be reached. Check your connection and try again.",
      errTimeout: 'QUOV is taking too long. The answer will appear in your QUOV chats when it is ready.',
      errNeedsInput: 'QUOV needs more information to continue. Open your QUOV chats to answer it.',
      errNoText: 'The answer has no text to show here. Open your QUOV chats to see it.',
      errLog: 'Nothing was sent: the record of what leaves this computer could not be saved.',
      errQuestion: 'Please write a shorter question.',
      errFailed: "QUOV couldn't answer this time. Please try again.",
      saveWord: 'Save as Word',
      saveExcel: 'Save as Excel',
      savePowerPoint: 'Save as PowerPoint',
      dropHere: 'Drop to add to {name}',
      dropAdded: 'Added to {name}: {files}',
      dropNothing: 'Nothing was added. To add an email, save it as a file (.eml) or drag it to your desktop first, then here.',
      dropPickFolder: 'Choose a deal folder first, then drop the files on it.',
      filesTip: 'Drag files or saved emails (.eml) onto this window to add them to the folder.',
      saveFailed: "The file couldn't be saved.",
      reviewDeck: 'Review',
      reviewingNow: 'Reviewing {name}…',
      firstLook: 'First look at {name}',
      autoReview: 'Review new decks automatically (each review uses QUOV credits)',
      reviewStarted: "QUOV is reviewing {name}. You'll get a notification when the first look is ready.",
      statusRead: '{read} of {files} files read',
      statusReading: 'Reading {done} of {total} files…',
      statusProblems: '{n} could not be read',
      statusMissing: 'Folder not found. It may have moved, or its drive is unplugged.',
      statusEmpty: 'No documents found yet',
      showOther: 'Show other files',
      fileRead: 'Read · {n} passages',
      fileNoText: 'No text (a scan or images?)',
      fileFailed: "Couldn't read: {detail}",
      fileTooLarge: 'Too large to read',
      fileUnsupported: 'Not read (file type)',
      sentIntro: 'Passages sent to QUOV from this folder to answer your questions, newest first. They were used for that answer only and not kept.',
      sentIntroAll: 'Everything sent to QUOV from your deal folders to answer questions, newest first. Each passage was used for that answer only and not kept.',
      sentEmpty: 'Nothing has been sent yet.',
      tooBroad: 'Choose a specific deal folder, not your whole home folder or disk.',
      madeInPicker: "That folder was just made in the picker, so it wasn't added. Choose a folder that already holds your deal documents.",
      addFailed: "That folder couldn't be added. Please try again.",
      page: 'p. {n}',
      slide: 'slide {n}',
      part: 'part {n}',
      counterparty: 'Company in QUOV',
      linkHint: 'Search QUOV for the other side of the deal to see it here.',
      companySearch: 'Search QUOV companies',
      noCompanies: 'No QUOV company matches.',
      searchFailed: "QUOV can't be searched right now.",
      openInQuovSite: 'Open in QUOV',
      askAboutCompany: 'Ask about it',
      askAboutQuestion: 'What should I know about {name} for this deal?',
      change: 'Change',
      history: 'What happened',
      historyEmpty: 'Nothing yet.',
      eventFile: '{file} read',
      eventQuestion: 'Asked: {text}',
      eventReview: 'First look at {file}',
      outputs: 'Saved by QUOV in this folder',
      outputsEmpty: 'Answers you save as Word, PowerPoint or Excel appear here.'
    },
    zh: {
      title: '交易文件夹',
      addFirst: '添加交易文件夹',
      sentAll: '从本机发送的内容',
      emptyTitle: '让交易文件为您所用',
      emptyBody: '添加一个文件夹，例如下载的数据室、签署 CDA 后收到的材料或条款清单，然后就这笔交易提问。',
      promiseLocal: 'QUOV 在本机读取文件，文件不会上传。',
      promisePassages: '提问时，只发送回答所需的段落，且不会被保存。',
      promiseLog: '每一段离开本机的内容都会列在「已发送」中。',
      openFolder: '打开文件夹',
      remove: '移除',
      removeArmed: '确认移除',
      removeConfirm: '点击“确认移除”即停止读取此文件夹。您的文件不会被改动。',
      tabAsk: '提问',
      tabFiles: '文件',
      tabSent: '已发送',
      askPlaceholder: '就这笔交易提问，例如：里程碑付款条款是什么？',
      askButton: '提问',
      privacyNote: '只有回答所需的段落会离开本机，并列在「已发送」中。',
      answering: 'QUOV 正在回答… {time}',
      fromFiles: '来自您的文件（{n}）',
      noPassages: '此文件夹中没有匹配的内容，QUOV 已根据自身数据回答。',
      savedIn: '已保存到您的 QUOV 对话。',
      openInQuov: '在对话中打开',
      partial: '此回答未完整生成。',
      newChat: '新对话',
      errSignedOut: '请先登录 QUOV，然后重新提问。',
      errCredits: 'QUOV 点数不足，无法回答此问题。',
      errBusy: 'QUOV 正忙，请一分钟后再试。',
      errNotAvailable: '此账号暂不支持根据您的文件回答。',
      errNetwork: '无法连接 QUOV，请检查网络后重试。',
      errTimeout: 'QUOV 用时较长。答案完成后会出现在您的 QUOV 对话中。',
      errNeedsInput: 'QUOV 需要更多信息才能继续，请在 QUOV 对话中回复。',
      errNoText: '此回答没有可在此显示的文字，请在 QUOV 对话中查看。',
      errLog: '未发送任何内容：无法保存离开本机内容的记录。',
      errQuestion: '问题太长，请缩短后再问。',
      errFailed: 'QUOV 这次未能回答，请重试。',
      saveWord: '保存为 Word',
      saveExcel: '保存为 Excel',
      savePowerPoint: '保存为 PowerPoint',
      dropHere: '松开即可添加到「{name}」',
      dropAdded: '已添加到「{name}」：{files}',
      dropNothing: '未添加任何内容。添加邮件时，请先将其另存为文件（.eml）或拖到桌面，再拖到这里。',
      dropPickFolder: '请先选择一个交易文件夹，再把文件拖到这里。',
      filesTip: '把文件或已保存的邮件（.eml）拖到此窗口，即可添加到该文件夹。',
      saveFailed: '文件未能保存。',
      reviewDeck: '初评',
      reviewingNow: '正在初评 {name}…',
      firstLook: '初评：{name}',
      autoReview: '自动初评新放入的材料（每次初评使用 QUOV 点数）',
      reviewStarted: 'QUOV 正在初评 {name}，完成后会通知您。',
      statusRead: '已读取 {read} / {files} 个文件',
      statusReading: '正在读取第 {done} / {total} 个文件…',
      statusProblems: '{n} 个无法读取',
      statusMissing: '找不到此文件夹，可能已移动，或所在磁盘未连接。',
      statusEmpty: '尚未找到文档',
      showOther: '显示其他文件',
      fileRead: '已读取 · {n} 段',
      fileNoText: '没有文字（扫描件或图片？）',
      fileFailed: '无法读取：{detail}',
      fileTooLarge: '文件过大，未读取',
      fileUnsupported: '未读取（文件类型）',
      sentIntro: '为回答您的问题从此文件夹发送给 QUOV 的段落，最新的在前。它们只用于当次回答，不会被保存。',
      sentIntroAll: '为回答问题从您的交易文件夹发送给 QUOV 的全部内容，最新的在前。每段只用于当次回答，不会被保存。',
      sentEmpty: '尚未发送任何内容。',
      tooBroad: '请选择具体的交易文件夹，而不是整个用户目录或磁盘。',
      madeInPicker: '该文件夹是刚在选择器中新建的，因此未添加。请选择已存放交易文档的文件夹。',
      addFailed: '无法添加该文件夹，请重试。',
      page: '第 {n} 页',
      slide: '第 {n} 张幻灯片',
      part: '第 {n} 部分',
      counterparty: 'QUOV 中的公司',
      linkHint: '在 QUOV 中搜索交易对方，即可在这里显示。',
      companySearch: '搜索 QUOV 公司',
      noCompanies: '没有匹配的 QUOV 公司。',
      searchFailed: '暂时无法搜索 QUOV。',
      openInQuovSite: '在 QUOV 中打开',
      askAboutCompany: '就此提问',
      askAboutQuestion: '就这笔交易而言，关于 {name} 我需要了解什么？',
      change: '更换',
      history: '动态',
      historyEmpty: '暂无动态。',
      eventFile: '已读取 {file}',
      eventQuestion: '提问：{text}',
      eventReview: '初评 {file}',
      outputs: 'QUOV 保存到此文件夹的文件',
      outputsEmpty: '另存为 Word、PowerPoint 或 Excel 的回答会显示在这里。'
    }
  };

  var SENT = 'sent';
  var ASK = 'ask';
  var POLL_READING_MS = 1000;
  var POLL_IDLE_MS = 5000;
  var REMOVE_ARMED_MS = 4000;
  var NOTICE_MS = 6000;
  // Refusals of an added folder that say what to do, by their code.
  var ADD_REFUSALS = { too_broad: 'tooBroad', made_in_picker: 'madeInPicker' };

  var language = (navigator.language || 'en').toLowerCase().indexOf('zh') === 0 ? 'zh' : 'en';
  var locale = language === 'zh' ? 'zh-CN' : 'en';
  var T = TEXTS[language];
  var shell = window.quovShell || null;

  var state = {
    folders: [],
    selected: null,
    tab: ASK,
    turns: {},
    conversations: {},
    loaded: {},
    reviewing: {},
    contextFolder: null,
    changingCompany: false,
    shownView: undefined
  };
  var armedFolder = null;
  var armTimer = null;
  var noticeTimer = null;
  var pollTimer = null;

  // What the tab files (deals_*.js) use of the frame; theirs they put here too.
  var D = window.quovDeals = {
    '$': $,
    ASK: ASK,
    SENT: SENT,
    T: T,
    chars: chars,
    clear: clear,
    currentFolder: currentFolder,
    element: element,
    fileName: fileName,
    fill: fill,
    invoke: invoke,
    language: language,
    linkButton: linkButton,
    locale: locale,
    logged: logged,
    refreshFolders: refreshFolders,
    renderMain: renderMain,
    showNotice: showNotice,
    state: state
  };

  // ---- small helpers ----

  function $(selector) { return document.querySelector(selector); }
  function all(selector) { return Array.prototype.slice.call(document.querySelectorAll(selector)); }

  function invoke(name, args) {
    if (shell && shell.invoke) return shell.invoke(name, args || {});
    return window.__QUOV__.invoke(name, args || {});
  }

  function fill(template, values) {
    return String(template).replace(/\{(\w+)\}/g, function (_, key) {
      var value = values ? values[key] : undefined;
      return value === undefined || value === null ? '' : String(value);
    });
  }

  function element(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function linkButton(label, className, onClick) {
    var node = element('button', 'link' + (className ? ' ' + className : ''), label);
    node.type = 'button';
    node.addEventListener('click', onClick);
    return node;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function logged(name) {
    return function (error) { console.error(name + ' failed', error); };
  }

  function fileName(path) {
    var text = String(path || '');
    return text.slice(text.lastIndexOf('/') + 1);
  }

  function folderById(id) {
    for (var i = 0; i < state.folders.length; i++) {
      if (state.folders[i].id === id) return state.folders[i];
    }
    return null;
  }

  function currentFolder() {
    return typeof state.selected === 'number' ? folderById(state.selected) : null;
  }

  function chars(text) { return Array.from(String(text)); }

  // ---- notices and the drop overlay ----

  function showNotice(text) {
    var notice = $('.notice');
    notice.textContent = text;
    notice.hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(hideNotice, NOTICE_MS);
  }

  function hideNotice() {
    clearTimeout(noticeTimer);
    $('.notice').hidden = true;
  }

  function showDropOverlay(on) {
    var folder = currentFolder();
    $('.drop-text').textContent = folder ? fill(T.dropHere, { name: folder.name }) : T.dropPickFolder;
    $('.drop-overlay').hidden = !on;
  }

  function takeDropped(count) {
    $('.drop-overlay').hidden = true;
    var folder = currentFolder();
    if (!folder) {
      showNotice(T.dropPickFolder);
      return Promise.resolve();
    }
    return invoke('deals_take_dropped', { id: folder.id }).then(function (answer) {
      var copied = answer && Array.isArray(answer.copied) ? answer.copied : [];
      if (!copied.length || !count) {
        showNotice(T.dropNothing);
        return;
      }
      showNotice(fill(T.dropAdded, { name: folder.name, files: copied.join(', ') }));
      return refreshFolders();
    }, function (error) {
      logged('deals_take_dropped')(error);
      showNotice(T.dropNothing);
    });
  }

  // ---- the folder status line ----

  function statusLine(folder) {
    if (!folder.present) return T.statusMissing;
    var counts = folder.counts || {};
    if (folder.reading && folder.reading.total > 0) {
      return fill(T.statusReading, { done: folder.reading.done + 1, total: folder.reading.total });
    }
    if (!counts.files) return T.statusEmpty;
    var parts = [fill(T.statusRead, { read: counts.read, files: counts.files })];
    if (counts.problems > 0) parts.push(fill(T.statusProblems, { n: counts.problems }));
    (folder.reviewing || []).forEach(function (path) {
      parts.push(fill(T.reviewingNow, { name: fileName(path) }));
    });
    return parts.join(' · ');
  }

  // ---- refreshing and selecting ----

  function refreshFolders() {
    return invoke('deals_overview').then(function (folders) {
      state.folders = Array.isArray(folders) ? folders : [];
      if (typeof state.selected === 'number' && !folderById(state.selected)) {
        state.selected = state.folders.length ? state.folders[0].id : null;
      }
      noteFinishedReviews();
      drawFolderList();
      renderMain(false);
    }, logged('deals_overview'));
  }

  // A review that finished adds a turn to its folder: its saved answers are read again.
  function noteFinishedReviews() {
    state.folders.forEach(function (folder) {
      var now = (folder.reviewing || []).length;
      var before = state.reviewing[folder.id] || 0;
      if (now < before && state.loaded[folder.id]) {
        delete state.loaded[folder.id];
        if (folder.id === state.selected && state.tab === ASK) D.showConversation(folder.id);
      }
      state.reviewing[folder.id] = now;
    });
  }

  function addressFor(view) {
    if (view === SENT) return 'deals.html?view=sent';
    if (typeof view === 'number') return 'deals.html?folder=' + view;
    return 'deals.html';
  }

  function select(view) {
    if (view !== state.selected) state.changingCompany = false;
    state.selected = view;
    if (view === SENT) state.tab = SENT;
    disarmRemove();
    drawFolderList();
    renderMain(true);
    if (shell && shell.setCurrentFolder) shell.setCurrentFolder(currentFolder());
    try {
      history.replaceState(null, '', addressFor(view));
    } catch (error) {
      logged('history.replaceState')(error);
    }
  }

  function refreshShellFolders() {
    if (shell && shell.refreshFolders) shell.refreshFolders();
  }

  function drawFolderList() {
    var list = $('.folder-items');
    clear(list);
    state.folders.forEach(function (folder) {
      var item = element('li', 'folder-item' + (folder.id === state.selected ? ' is-selected' : ''));
      item.appendChild(linkButton(folder.name, 'folder-link', function () { select(folder.id); }));
      list.appendChild(item);
    });
  }

  // ---- the main area ----

  // Draws the selected view; `reload` also reads the open tab's content again.
  function renderMain(reload) {
    var folder = currentFolder();
    var sent = state.selected === SENT;
    $('.empty-view').hidden = !!(folder || sent);
    $('.folder-view').hidden = !(folder || sent);
    $('.folder-view').classList.toggle('is-sent-all', sent);
    if (!folder && !sent) {
      state.shownView = null;
      return;
    }
    var viewChanged = state.shownView !== state.selected;
    state.shownView = state.selected;
    drawHeader(folder);
    drawTabs();
    if (folder) {
      D.loadFiles(folder, reload || viewChanged);
      D.loadContext(folder, false);
    }
    if (reload || viewChanged) {
      if (state.tab === SENT) D.renderSent();
      else if (folder) D.showConversation(folder.id);
    }
  }

  function drawHeader(folder) {
    if (!folder) {
      $('.folder-name').textContent = T.sentAll;
      return;
    }
    $('.folder-name').textContent = folder.name;
    $('.folder-name').title = folder.name;
    $('.folder-path').textContent = folder.path;
    $('.folder-path').title = folder.path;
    $('.folder-status').textContent = statusLine(folder);
    $('.auto-review-box').checked = !!folder.auto_review;
    var remove = $('.remove');
    var armed = armedFolder === folder.id;
    remove.textContent = armed ? T.removeArmed : T.remove;
    remove.classList.toggle('is-armed', armed);
  }

  function drawTabs() {
    var sent = state.selected === SENT;
    var tab = sent ? SENT : state.tab;
    all('.tab').forEach(function (button) {
      var on = button.getAttribute('data-tab') === tab;
      button.classList.toggle('is-active', on);
      button.setAttribute('aria-selected', on ? 'true' : 'false');
    });
    all('.panel').forEach(function (panel) {
      panel.hidden = panel.getAttribute('data-panel') !== tab;
    });
  }

  function selectTab(tab) {
    state.tab = tab;
    renderMain(true);
  }

  // ---- adding and removing ----

  function addFolder() {
    var error = $('.add-error');
    error.hidden = true;
    return invoke('deals_add_folder').then(function (id) {
      if (id === null || id === undefined) return;
      state.tab = ASK;
      return refreshFolders().then(function () {
        refreshShellFolders();
        select(id);
      });
    }, function (rejection) {
      var key = Object.prototype.hasOwnProperty.call(ADD_REFUSALS, rejection) ? ADD_REFUSALS[rejection] : null;
      var text = key ? T[key] : T.addFailed;
      error.textContent = text;
      error.hidden = false;
      if (state.folders.length) showNotice(text);
    });
  }

  function disarmRemove() {
    clearTimeout(armTimer);
    var wasArmed = armedFolder !== null;
    armedFolder = null;
    var remove = $('.remove');
    remove.textContent = T.remove;
    remove.classList.remove('is-armed');
    if (wasArmed) hideNotice();
  }

  function onRemove() {
    var folder = currentFolder();
    if (!folder) return;
    if (armedFolder !== folder.id) {
      disarmRemove();
      armedFolder = folder.id;
      var remove = $('.remove');
      remove.textContent = T.removeArmed;
      remove.classList.add('is-armed');
      showNotice(T.removeConfirm);
      armTimer = setTimeout(disarmRemove, REMOVE_ARMED_MS);
      return;
    }
    disarmRemove();
    invoke('deals_remove_folder', { id: folder.id }).then(function () {
      delete state.conversations[folder.id];
      delete state.turns[folder.id];
      delete state.loaded[folder.id];
      state.selected = null;
      return refreshFolders().then(function () {
        refreshShellFolders();
        select(state.folders.length ? state.folders[0].id : null);
      });
    }, logged('deals_remove_folder'));
  }

  // ---- start ----

  function fillStaticTexts() {
    document.documentElement.lang = locale;
    document.title = T.title;
    all('[data-text]').forEach(function (node) {
      var key = node.getAttribute('data-text');
      if (Object.prototype.hasOwnProperty.call(T, key)) node.textContent = T[key];
    });
    $('.question').placeholder = T.askPlaceholder;
    $('.new-chat').textContent = T.newChat;
  }

  function wire() {
    all('[data-role="add"]').forEach(function (button) { button.addEventListener('click', addFolder); });
    all('.sent-all').forEach(function (button) {
      button.addEventListener('click', function () { select(SENT); });
    });
    all('.tab').forEach(function (button) {
      button.addEventListener('click', function () { selectTab(button.getAttribute('data-tab')); });
    });
    $('.remove').addEventListener('click', onRemove);
    $('.open-folder').addEventListener('click', function () {
      var folder = currentFolder();
      if (folder) invoke('deals_show_folder', { id: folder.id }).catch(logged('deals_show_folder'));
    });
    $('.auto-review-box').addEventListener('change', function (event) {
      var folder = currentFolder();
      if (!folder) return;
      invoke('deals_set_auto_review', { id: folder.id, on: event.target.checked })
        .then(refreshFolders, logged('deals_set_auto_review'));
    });
    $('.show-other').addEventListener('change', function () {
      var folder = currentFolder();
      if (folder) D.drawFiles(folder);
    });
    $('.ask-form').addEventListener('submit', function (event) {
      event.preventDefault();
      D.sendQuestion();
    });
    // Enter sends, Shift+Enter breaks the line, and neither while an input method composes.
    $('.question').addEventListener('keydown', function (event) {
      if (event.key !== 'Enter' || event.shiftKey || event.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      D.sendQuestion();
    });
    $('.new-chat').addEventListener('click', D.newConversation);
  }

  function wantedView(query) {
    if (query.get('view') === SENT) return SENT;
    var number = Number(query.get('folder'));
    return query.has('folder') && Number.isInteger(number) && number !== 0 ? number : null;
  }

  function schedulePoll() {
    clearTimeout(pollTimer);
    var reading = state.folders.some(function (folder) { return folder.reading; });
    pollTimer = setTimeout(function () {
      var next = document.visibilityState === 'visible' ? refreshFolders() : Promise.resolve();
      next.then(schedulePoll);
    }, reading ? POLL_READING_MS : POLL_IDLE_MS);
  }

  function start() {
    fillStaticTexts();
    wire();
    var query = new URLSearchParams(location.search);
    var wanted = wantedView(query);
    if (shell && shell.mount) {
      shell.mount(typeof wanted === 'number' ? 'folder-' + wanted : 'deals');
    }
    // An unknown folder in the address gives way to the first folder, as does no folder at all.
    state.selected = typeof wanted === 'number' ? wanted : null;
    refreshFolders().then(function () {
      if (wanted === SENT) select(SENT);
      else if (state.selected === null && state.folders.length) select(state.folders[0].id);
      else select(state.selected);
      if (query.has('ask') && currentFolder()) D.askAbout(query.get('ask'));
      schedulePoll();
    });
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'visible') refreshFolders();
    });
  }

  window.quovDrag = function (on) { showDropOverlay(!!on); };
  window.quovDropped = function (count) { return takeDropped(count); };

  // The tab files load after this one; the page starts once they all ran.
  document.addEventListener('DOMContentLoaded', start);
})();
