// The menu-bar panel: connection, what is running, what became ready in the last day, the next
// meeting, and a few buttons. It refreshes when loaded and each time the program shows it.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      connected: 'Connected · {site}', notSignedIn: 'Not signed in', signIn: 'Sign in',
      lookup: 'Look up', ask: 'Ask QUOV', running: 'Running', ready: 'Ready',
      nextMeeting: 'Next meeting', nothingRunning: 'Nothing running.',
      nothingReady: 'Nothing new in the last day.', readingFolder: 'Reading {name}', open: 'Open',
      answer: 'Answer', needsYou: 'Needs you', briefReady: 'Brief ready',
      preparing: 'Brief being prepared', later: 'Brief about 2 hours before',
      meetingWith: 'Meeting with {domains}', openQuov: 'Open QUOV', dealFolders: 'Deal folders',
      settings: 'Settings', quit: 'Quit QUOV'
    },
    zh: {
      connected: '已连接 · {site}', notSignedIn: '未登录', signIn: '登录', lookup: '速查',
      ask: '询问 QUOV', running: '进行中', ready: '已完成', nextMeeting: '下一场会议',
      nothingRunning: '没有进行中的任务。', nothingReady: '过去一天没有新完成的内容。',
      readingFolder: '正在读取 {name}', open: '打开', answer: '处理', needsYou: '待处理',
      briefReady: '简报已就绪', preparing: '简报准备中', later: '会前约 2 小时生成',
      meetingWith: '与 {domains} 的会议', openQuov: '打开 QUOV', dealFolders: '交易文件夹',
      settings: '设置', quit: '退出 QUOV'
    }
  };

  var DAY_MS = 86400000;
  var READY_LIMIT = 4;
  var UPCOMING = ['brief', 'preparing', 'later'];

  var shell = window.quovShell;
  var texts = TEXTS[shell.language];
  var locale = shell.language === 'zh' ? 'zh-CN' : 'en';

  function $(selector) { return document.querySelector(selector); }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function logged(command) {
    return function (error) { console.error(command + ' failed', error); };
  }

  function call(command, args) {
    return shell.invoke(command, args).catch(logged(command));
  }

  function hint(text) {
    return shell.element('span', 'kbd-inline', text);
  }

  function applyTexts() {
    document.documentElement.lang = locale === 'zh-CN' ? 'zh-CN' : 'en';
    Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (node) {
      var key = node.getAttribute('data-text');
      if (Object.prototype.hasOwnProperty.call(texts, key)) node.textContent = texts[key];
    });
    var lookup = $('.panel-lookup');
    lookup.textContent = texts.lookup + ' ';
    lookup.appendChild(hint(shell.isMac ? '⌥⇧B' : 'Alt+Shift+B'));
    var ask = $('.panel-ask');
    ask.textContent = texts.ask + ' ';
    ask.appendChild(hint(shell.isMac ? '⌘K' : 'Ctrl+K'));
    $('.panel-sign-in').textContent = texts.signIn;
  }

  // One row: a dot, the title, an optional second line and an optional link.
  function item(title, sub, tone, link) {
    var row = shell.element('div', 'panel-item');
    row.appendChild(shell.element('span', 'dot ' + (tone || 'dot-info')));
    var words = shell.element('div', 'panel-item-words');
    words.appendChild(shell.element('div', 'panel-item-title', title));
    if (sub) words.appendChild(shell.element('div', 'panel-item-sub', sub));
    row.appendChild(words);
    if (link) {
      var button = shell.element('button', 'panel-link', link.label);
      button.type = 'button';
      button.addEventListener('click', link.action);
      row.appendChild(button);
    }
    return row;
  }

  function fillList(selector, items, emptyText) {
    var list = $(selector + ' .panel-list');
    clear(list);
    items.forEach(function (row) { list.appendChild(row); });
    if (!items.length && emptyText) list.appendChild(shell.element('div', 'panel-empty', emptyText));
  }

  function refreshAccount() {
    var connection = $('.panel-connection');
    var signIn = $('.panel-sign-in');
    return shell.invoke('app_account').then(function () {
      return shell.invoke('app_state');
    }).then(function (state) {
      connection.textContent = shell.fill(texts.connected, { site: (state && state.site) || 'QUOV' });
      connection.classList.add('is-good');
      signIn.hidden = true;
    }, function (error) {
      console.error('panel account failed', error);
      connection.textContent = texts.notSignedIn;
      connection.classList.remove('is-good');
      signIn.hidden = error !== 'signed_out';
    });
  }

  function listOf(answer) {
    return Array.isArray(answer) ? answer : [];
  }

  function refreshWork() {
    var reports = shell.invoke('app_reports').then(listOf, function (error) {
      logged('app_reports')(error);
      return [];
    });
    var folders = shell.invoke('deals_overview').then(listOf, function (error) {
      logged('deals_overview')(error);
      return [];
    });
    return Promise.all([reports, folders]).then(function (both) {
      drawRunning(both[0], both[1]);
      drawReady(both[0]);
    });
  }

  function drawRunning(reports, folders) {
    var rows = [];
    reports.forEach(function (report) {
      if (report.phase === 'running') rows.push(item(report.title, report.kind || null));
    });
    folders.forEach(function (folder) {
      var reading = folder.reading;
      if (reading && reading.total > 0) {
        rows.push(item(shell.fill(texts.readingFolder, { name: folder.name }), reading.done + '/' + reading.total));
      }
    });
    fillList('.panel-running', rows, texts.nothingRunning);
  }

  function drawReady(reports) {
    var now = Date.now();
    var ready = reports.filter(function (report) {
      return (report.phase === 'ready' || report.phase === 'attention') &&
        typeof report.at === 'number' && now - report.at < DAY_MS;
    }).slice(0, READY_LIMIT);
    fillList('.panel-ready', ready.map(function (report) {
      var attention = report.phase === 'attention';
      var sub = attention ? texts.needsYou : (report.saved || report.kind || null);
      return item(report.title, sub, attention ? 'dot-warn' : 'dot-ok', {
        label: attention ? texts.answer : texts.open,
        action: function () { call('app_open_report', { taskId: report.task_id }); }
      });
    }), texts.nothingReady);
  }

  function meetingTime(startsAt) {
    var date = new Date(startsAt);
    if (isNaN(date.getTime())) return String(startsAt || '');
    return date.toLocaleString(locale, { weekday: 'short', hour: '2-digit', minute: '2-digit' });
  }

  function refreshMeeting() {
    var section = $('.panel-meeting');
    return shell.invoke('app_meetings').then(function (answer) {
      var meetings = answer && Array.isArray(answer.meetings) ? answer.meetings : [];
      var next = meetings.filter(function (m) { return m && UPCOMING.indexOf(m.status) >= 0; })[0];
      if (!answer || answer.on !== true || !next) {
        section.hidden = true;
        return;
      }
      var who = next.company || shell.fill(texts.meetingWith, { domains: (next.domains || []).join(', ') });
      var sub = next.status === 'brief' ? texts.briefReady : next.status === 'preparing' ? texts.preparing : texts.later;
      var link = next.brief ? {
        label: texts.open,
        action: function () { call('app_open_meeting_brief', { name: next.brief }); }
      } : null;
      fillList('.panel-meeting', [item(meetingTime(next.starts_at) + ' · ' + who, sub, next.brief ? 'dot-ok' : 'dot-info', link)]);
      section.hidden = false;
    }, function (error) {
      logged('app_meetings')(error);
      section.hidden = true;
    });
  }

  function refresh() {
    return Promise.all([refreshAccount(), refreshWork(), refreshMeeting()]);
  }

  function attachButtons() {
    $('.panel-lookup').addEventListener('click', function () { call('app_open_lookup'); });
    $('.panel-ask').addEventListener('click', function () { call('app_open_palette'); });
    $('.panel-sign-in').addEventListener('click', function () { call('app_sign_in'); });
    Array.prototype.forEach.call(document.querySelectorAll('[data-screen]'), function (link) {
      link.addEventListener('click', function () {
        call('app_show_screen', { page: link.getAttribute('data-screen'), folder: null });
      });
    });
    $('.panel-quit').addEventListener('click', function () { call('app_quit'); });
  }

  applyTexts();
  attachButtons();
  window.quovPanel = { refresh: refresh };
  refresh();
})();
