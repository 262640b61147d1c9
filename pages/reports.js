// The reports screen: the user's recent report tasks grouped by day, with filters by phase. The
// list last shown is kept as the shell's "reports" view and drawn at once; every text from the
// service is written as text.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      title: 'Reports', all: 'All', running: 'Running', attention: 'Needs attention',
      ready: 'Ready', openFolder: 'Open reports folder', startReport: 'Start a report',
      startPrompt: 'Write a report on ', signInTitle: 'Sign in to QUOV',
      signInBody: 'Your reports appear here once you are signed in.', signIn: 'Sign in',
      statusRunning: 'Running', statusAttention: 'Needs attention', statusStopped: 'Stopped',
      savedAs: 'Saved as {file}', today: 'Today', yesterday: 'Yesterday',
      loading: 'Loading your reports…', empty: 'No reports here yet.',
      failed: "Your reports couldn't load. They will be tried again shortly.",
      note: 'Finished Word, PowerPoint and Excel files are saved into your reports folder, so they open straight in Office.'
    },
    zh: {
      title: '报告', all: '全部', running: '进行中', attention: '需处理', ready: '已完成',
      openFolder: '打开报告文件夹', startReport: '新建报告', startPrompt: '请写一份报告：',
      signInTitle: '登录 QUOV', signInBody: '登录后，您的报告会显示在这里。', signIn: '登录',
      statusRunning: '进行中', statusAttention: '需处理', statusStopped: '已停止',
      savedAs: '已保存为 {file}', today: '今天', yesterday: '昨天', loading: '正在加载报告…',
      empty: '这里还没有报告。', failed: '报告暂时无法加载，稍后会重试。',
      note: '完成的 Word、PowerPoint 和 Excel 文件会保存到报告文件夹，可直接用 Office 打开。'
    }
  };

  var RELOAD_MS = 20000;
  var VIEW_KEY = 'reports';
  var FILTERS = ['all', 'running', 'attention', 'ready'];
  var SIGNED_OUT_ERRORS = ['signed_out', 'no_region'];
  var MS_PER_DAY = 86400000;
  var LOOKS = {
    running: { chip: 'statusRunning', chipClass: 'chip-info', tone: 'tone-info' },
    attention: { chip: 'statusAttention', chipClass: 'chip-warn', tone: 'tone-warn' },
    stopped: { chip: 'statusStopped', chipClass: 'chip-gray', tone: 'tone-gray' },
    ready: { chip: null, chipClass: null, tone: 'tone-ok' }
  };
  var CHEVRON = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M9 6l6 6-6 6"/></svg>';

  var shell = window.quovShell;
  var language = shell.language;
  var T = TEXTS[language];
  var locale = language === 'zh' ? 'zh-CN' : 'en';
  var state = { rows: shell.recall(VIEW_KEY), failed: false, filter: 'all', wasSignedOut: false };
  // What the list was last drawn from, the day included (the day headings follow the clock): a
  // reload answering the same draws nothing, as any change to the page, even one that writes the
  // same text again, makes the engine paint for seconds.
  var drawnFrom = null;

  function $(selector) { return document.querySelector(selector); }
  function all(selector) { return Array.prototype.slice.call(document.querySelectorAll(selector)); }
  function element(tag, className, text) { return shell.element(tag, className, text); }

  function lookOf(phase) {
    return Object.prototype.hasOwnProperty.call(LOOKS, phase) ? LOOKS[phase] : LOOKS.stopped;
  }

  function rowsOf(filter) {
    var rows = state.rows || [];
    if (filter === 'all') return rows;
    return rows.filter(function (row) { return row.phase === filter; });
  }

  function startOfDay(date) {
    return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  }

  function dayLabel(at) {
    var when = new Date(at);
    var now = new Date();
    var days = Math.round((startOfDay(now) - startOfDay(when)) / MS_PER_DAY);
    if (days <= 0) return T.today;
    if (days === 1) return T.yesterday;
    if (days <= 6) return when.toLocaleDateString(locale, { weekday: 'long' });
    if (when.getFullYear() === now.getFullYear()) {
      return when.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
    }
    return when.toLocaleDateString(locale, { dateStyle: 'medium' });
  }

  function timeOfDay(at) {
    return new Date(at).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
  }

  function drawFilters() {
    all('.report-tab').forEach(function (tab) {
      var filter = tab.getAttribute('data-filter');
      var label = T[filter];
      tab.textContent = state.rows ? label + ' ' + rowsOf(filter).length : label;
      var active = filter === state.filter;
      tab.classList.toggle('is-active', active);
      tab.setAttribute('aria-selected', active ? 'true' : 'false');
    });
  }

  function openReport(row) {
    window.location.href = 'report.html?task=' + encodeURIComponent(row.task_id);
  }

  function rowButton(row) {
    var look = lookOf(row.phase);
    var button = element('button', 'report-row');
    button.type = 'button';
    var icon = shell.icon('reports');
    icon.classList.add('report-icon', look.tone);
    button.appendChild(icon);

    var text = element('span', 'report-row-text');
    var line = element('span', 'report-row-title');
    line.appendChild(element('span', 'report-name', row.title));
    if (look.chip) line.appendChild(element('span', 'chip ' + look.chipClass, T[look.chip]));
    text.appendChild(line);
    var parts = [];
    if (row.kind) parts.push(row.kind);
    if (row.saved) parts.push(shell.fill(T.savedAs, { file: row.saved }));
    if (parts.length) text.appendChild(element('span', 'muted report-row-sub', parts.join(' · ')));
    button.appendChild(text);

    if (typeof row.at === 'number') button.appendChild(element('span', 'muted report-time', timeOfDay(row.at)));
    var chevron = element('span', 'report-chevron');
    chevron.innerHTML = CHEVRON;
    button.appendChild(chevron);
    button.addEventListener('click', function () { openReport(row); });
    return button;
  }

  function drawList() {
    $('.sign-in-banner').hidden = !shell.shared.signedOut;
    var list = $('.report-list');
    var empty = $('.report-empty');
    while (list.firstChild) list.removeChild(list.firstChild);
    if (!state.rows) {
      empty.textContent = state.failed ? T.failed : T.loading;
      empty.hidden = false;
      return;
    }
    var rows = rowsOf(state.filter);
    empty.textContent = T.empty;
    empty.hidden = rows.length > 0;
    var lastHeading = null;
    rows.forEach(function (row) {
      if (typeof row.at === 'number') {
        var label = dayLabel(row.at);
        if (label !== lastHeading) {
          list.appendChild(element('h2', 'report-day', label));
          lastHeading = label;
        }
      }
      list.appendChild(rowButton(row));
    });
  }

  function drawnInputs() {
    return JSON.stringify([state.rows, state.failed, state.filter, !!shell.shared.signedOut,
      new Date().toDateString()]);
  }

  function draw() {
    drawFilters();
    drawList();
    drawnFrom = drawnInputs();
  }

  function drawIfChanged() {
    if (drawnInputs() !== drawnFrom) draw();
  }

  function load() {
    return shell.invoke('app_reports').then(function (rows) {
      state.rows = Array.isArray(rows) ? rows : [];
      state.failed = false;
      shell.remember(VIEW_KEY, state.rows);
    }, function (error) {
      if (SIGNED_OUT_ERRORS.indexOf(String(error)) >= 0) {
        state.rows = [];
        shell.remember(VIEW_KEY, null);
      } else {
        state.failed = true;
      }
    }).then(drawIfChanged);
  }

  function fillStaticTexts() {
    document.title = 'QUOV · ' + T.title;
    all('[data-text]').forEach(function (node) {
      var key = node.getAttribute('data-text');
      if (Object.prototype.hasOwnProperty.call(T, key)) node.textContent = T[key];
    });
  }

  function wire() {
    all('.report-tab').forEach(function (tab) {
      tab.addEventListener('click', function () {
        var filter = tab.getAttribute('data-filter');
        if (FILTERS.indexOf(filter) >= 0) state.filter = filter;
        draw();
      });
    });
    $('.open-folder').addEventListener('click', function () {
      shell.invoke('app_open_reports_folder').catch(function (error) {
        console.error('app_open_reports_folder failed', error);
      });
    });
    $('.start-report').addEventListener('click', function () {
      window.location.href = 'chat.html?ask=' + encodeURIComponent(T.startPrompt);
    });
    $('.sign-in').addEventListener('click', function () { shell.signIn(); });
    shell.onChange(function () {
      var signedOut = !!shell.shared.signedOut;
      if (state.wasSignedOut && !signedOut) load();
      state.wasSignedOut = signedOut;
      draw();
    });
  }

  function start() {
    if (!Array.isArray(state.rows)) state.rows = null;
    fillStaticTexts();
    draw();
    wire();
    shell.mount('reports').then(load);
    setInterval(function () {
      if (document.visibilityState === 'visible') load();
    }, RELOAD_MS);
  }

  start();
})();
