// One report task: its title from the kept report list, its text (the program's own safe HTML),
// one button per file and its state; a running report is loaded again every 20 s. Every text
// from the service other than the report's HTML is written as text.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      back: 'Reports', title: 'Report', openSite: 'Open on the website',
      loading: 'Loading the report…',
      running: 'QUOV is still writing this report. This page updates by itself.',
      attention: 'This report needs your attention.', stopped: 'This report was stopped.',
      noText: 'This report has no text to show here. Its files are above.',
      failed: "The report couldn't be loaded. It will be tried again shortly.",
      signedOut: 'Sign in to QUOV to see this report.',
      savedAs: 'Saved on this computer as {file}.', opening: 'Opening…',
      fileFailed: "The file couldn't be opened. Try again shortly."
    },
    zh: {
      back: '报告', title: '报告', openSite: '在网站中打开', loading: '正在加载报告…',
      running: 'QUOV 仍在撰写这份报告，本页会自动更新。', attention: '这份报告需要您处理。',
      stopped: '这份报告已停止。', noText: '这份报告没有可在此显示的文字，文件见上方。',
      failed: '报告暂时无法加载，稍后会重试。', signedOut: '请先登录 QUOV 再查看这份报告。',
      savedAs: '已保存到本机：{file}。', opening: '正在打开…',
      fileFailed: '文件暂时无法打开，请稍后再试。'
    }
  };

  var RUNNING_POLL_MS = 20000;
  var VIEW_KEY = 'reports';
  var SIGNED_OUT_ERRORS = ['signed_out', 'no_region'];
  var FORMAT_NAMES = { docx: 'Word', pptx: 'PowerPoint', xlsx: 'Excel', pdf: 'PDF', md: 'Markdown' };

  var shell = window.quovShell;
  var T = TEXTS[shell.language];
  var locale = shell.language === 'zh' ? 'zh-CN' : 'en';
  var taskId = new URLSearchParams(window.location.search).get('task') || '';
  var reloadTimer = null;

  function $(selector) { return document.querySelector(selector); }
  function element(tag, className, text) { return shell.element(tag, className, text); }

  function keptRows() {
    var rows = shell.recall(VIEW_KEY);
    return Array.isArray(rows) ? rows : [];
  }

  function keptRow() {
    var rows = keptRows();
    for (var i = 0; i < rows.length; i += 1) {
      if (rows[i] && rows[i].task_id === taskId) return rows[i];
    }
    return null;
  }

  function drawHead() {
    var row = keptRow();
    var title = row && row.title ? row.title : T.title;
    document.title = 'QUOV · ' + title;
    $('.report-title').textContent = title;
    var parts = [];
    if (row && row.kind) parts.push(row.kind);
    if (row && typeof row.at === 'number') {
      parts.push(new Date(row.at).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' }));
    }
    $('.report-sub').textContent = parts.join(' · ');
  }

  function showState(text) {
    var line = $('.report-state');
    line.textContent = text || '';
    line.hidden = !text;
  }

  function formatLabel(format) {
    var key = String(format);
    return Object.prototype.hasOwnProperty.call(FORMAT_NAMES, key) ? FORMAT_NAMES[key] : key.toUpperCase();
  }

  function showSaved(name) {
    $('.report-saved').textContent = name ? shell.fill(T.savedAs, { file: name }) : '';
  }

  function fileButton(file, primary) {
    var label = formatLabel(file.format);
    var button = element('button', primary ? 'button primary report-file' : 'button report-file', label);
    button.type = 'button';
    button.title = file.filename;
    button.addEventListener('click', function () {
      button.disabled = true;
      button.textContent = T.opening;
      shell.invoke('app_report_file', { taskId: taskId, format: file.format, filename: file.filename })
        .then(function (name) { showSaved(name); }, function (error) {
          console.error('app_report_file failed', error);
          showState(T.fileFailed);
        })
        .then(function () {
          button.textContent = label;
          button.disabled = false;
        });
    });
    return button;
  }

  function stateText(view, hasText) {
    if (view.phase === 'running') return T.running;
    if (view.phase === 'attention') return view.message !== null && view.message !== undefined ? view.message : T.attention;
    if (view.phase === 'stopped') return view.message !== null && view.message !== undefined ? view.message : T.stopped;
    return hasText ? '' : T.noText;
  }

  function scheduleReload(ms) {
    clearTimeout(reloadTimer);
    reloadTimer = setTimeout(load, ms);
  }

  function drawView(view) {
    var files = $('.report-files');
    while (files.firstChild) files.removeChild(files.firstChild);
    (view.files || []).forEach(function (file, index) { files.appendChild(fileButton(file, index === 0)); });
    showSaved(view.saved);
    var html = typeof view.html === 'string' ? view.html : '';
    var hasText = /\S/.test(html);
    var card = $('.report-text');
    card.hidden = !hasText;
    // The program's renderer made this HTML safe; it is the one thing set as markup.
    card.innerHTML = hasText ? html : '';
    showState(stateText(view, hasText));
    clearTimeout(reloadTimer);
    if (view.phase === 'running') scheduleReload(RUNNING_POLL_MS);
  }

  function load() {
    return shell.invoke('app_report', { taskId: taskId }).then(drawView, function (error) {
      if (SIGNED_OUT_ERRORS.indexOf(String(error)) >= 0) {
        clearTimeout(reloadTimer);
        showState(T.signedOut);
        return;
      }
      showState(T.failed);
      scheduleReload(RUNNING_POLL_MS);
    });
  }

  function learnName() {
    if (keptRow()) return;
    shell.invoke('app_reports').then(function (rows) {
      shell.remember(VIEW_KEY, rows);
      drawHead();
    }, function (error) { console.error('app_reports failed', error); });
  }

  function onTextClick(event) {
    shell.followSiteLink(event, event.currentTarget);
  }

  function fillStaticTexts() {
    Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (node) {
      var key = node.getAttribute('data-text');
      if (Object.prototype.hasOwnProperty.call(T, key)) node.textContent = T[key];
    });
  }

  function start() {
    fillStaticTexts();
    drawHead();
    showState(T.loading);
    $('.report-text').addEventListener('click', onTextClick);
    $('.open-site').addEventListener('click', function () {
      shell.openSite('/reports/' + encodeURIComponent(taskId));
    });
    shell.mount('reports').then(function () {
      load();
      learnName();
    });
  }

  start();
})();
