// The Today screen, the main window's home: a greeting, what needs the user now, what is running,
// recent reports, the morning brief, meeting briefs and the deal folders. It draws what the shell
// remembered first, then replaces each part as its answer arrives. Every value from the service or
// the user's files is written as text; only the fixed icon drawings are markup.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      title: 'Today',
      searchHint: 'Ask QUOV, or jump to a deal, file or company',
      signInTitle: 'Sign in to QUOV',
      signInBody: 'Your reports, brief and QUOV answers appear here once you are signed in.',
      signIn: 'Sign in',
      connected: 'Connected to {site}',
      notSignedIn: 'Not signed in',
      morning: 'Good morning',
      afternoon: 'Good afternoon',
      evening: 'Good evening',
      greetingName: '{greeting}, {name}',
      heroCalm: 'Nothing needs you right now.',
      heroNeedsOne: 'One thing needs you.',
      heroNeedsMany: '{n} things need you.',
      heroRunning: '{n} running in the background.',
      needsTitle: 'Needs you',
      runningTitle: 'Running',
      recentTitle: 'Recent reports',
      allReports: 'All reports',
      recentEmpty: 'Reports you start in QUOV show up here.',
      startReport: 'Start a report',
      startPrompt: 'Write a report on ',
      reportReady: 'Report ready: {title}',
      reportSaved: 'Saved as {file}',
      reportOnQuov: 'Ready in QUOV',
      reportAttention: 'A report needs your attention',
      reportRunning: '{title}',
      running: 'Running',
      open: 'Open',
      meetingBrief: 'Meeting brief: {name}',
      meetingBriefSaved: 'Saved in Meeting briefs',
      openBrief: 'Open brief',
      folderMissing: 'Folder not found: {name}',
      folderMissingBody: "It was moved, renamed or is on a drive that isn't connected.",
      reading: 'Reading {name}',
      readingProgress: '{done} of {total} files',
      onThisComputer: 'On this computer',
      reviewing: 'Reviewing {name}',
      deckReview: 'Deck review',
      briefTitle: 'Morning brief',
      briefLoading: 'Loading the brief…',
      briefSignedOut: 'Sign in to see your brief.',
      briefFailed: "The brief couldn't load. It will try again later.",
      briefNothing: 'Nothing new since yesterday.',
      briefCounts: '{deals} deal updates · {signals} new signals · {catalysts} catalysts this week',
      briefOpen: 'Read the full brief',
      meetingsTitle: 'Meeting briefs',
      meetingsOff: "Get a short brief before meetings with outside companies QUOV knows. Only the company's email domain and the meeting time are sent.",
      meetingsTurnOn: 'Turn on meeting prep',
      meetingsEmpty: 'No briefs yet. They are written about an hour before meetings with outside companies QUOV knows.',
      foldersTitle: 'Deal folders',
      foldersEmpty: 'Add a folder of deal files, such as a data-room download, and ask about it. Files stay on this computer.',
      addFolder: 'Add deal folder',
      folderFiles: '{read} of {files} files read',
      newFiles: 'reading'
    },
    zh: {
      title: '今日',
      searchHint: '询问 QUOV，或跳转到交易、文件或公司',
      signInTitle: '登录 QUOV',
      signInBody: '登录后，您的报告、简报和 QUOV 回答会显示在这里。',
      signIn: '登录',
      connected: '已连接 {site}',
      notSignedIn: '未登录',
      morning: '早上好',
      afternoon: '下午好',
      evening: '晚上好',
      greetingName: '{greeting}，{name}',
      heroCalm: '目前没有需要处理的事项。',
      heroNeedsOne: '有 1 项需要处理。',
      heroNeedsMany: '有 {n} 项需要处理。',
      heroRunning: '{n} 项正在后台进行。',
      needsTitle: '待处理',
      runningTitle: '进行中',
      recentTitle: '最近的报告',
      allReports: '全部报告',
      recentEmpty: '您在 QUOV 中生成的报告会显示在这里。',
      startReport: '新建报告',
      startPrompt: '请写一份报告：',
      reportReady: '报告已完成：{title}',
      reportSaved: '已保存为 {file}',
      reportOnQuov: '可在 QUOV 中查看',
      reportAttention: '有报告需要您处理',
      reportRunning: '{title}',
      running: '进行中',
      open: '打开',
      meetingBrief: '会议简报：{name}',
      meetingBriefSaved: '已保存到会议简报文件夹',
      openBrief: '打开简报',
      folderMissing: '找不到文件夹：{name}',
      folderMissingBody: '文件夹已被移动、重命名，或所在磁盘未连接。',
      reading: '正在读取 {name}',
      readingProgress: '{done}/{total} 个文件',
      onThisComputer: '在本机',
      reviewing: '正在初评 {name}',
      deckReview: '材料初评',
      briefTitle: '晨报',
      briefLoading: '正在加载晨报…',
      briefSignedOut: '登录后查看晨报。',
      briefFailed: '晨报暂时无法加载，稍后会重试。',
      briefNothing: '自昨天以来没有新内容。',
      briefCounts: '{deals} 条交易动态 · {signals} 条新信号 · 本周 {catalysts} 个催化剂',
      briefOpen: '查看完整晨报',
      meetingsTitle: '会议简报',
      meetingsOff: '与 QUOV 收录的外部公司开会前，自动生成一份简报。只发送对方的邮箱域名和会议时间。',
      meetingsTurnOn: '开启会议准备',
      meetingsEmpty: '还没有简报。与 QUOV 收录的外部公司开会前约一小时会自动生成。',
      foldersTitle: '交易文件夹',
      foldersEmpty: '添加一个交易文件夹（例如数据室下载的文件），即可针对它提问。文件始终留在本机。',
      addFolder: '添加交易文件夹',
      folderFiles: '已读取 {read}/{files} 个文件',
      newFiles: '读取中'
    }
  };

  var READY_SHOWN_MS = 86400000;
  var ATTENTION_SHOWN_MS = 259200000;
  var FOLDERS_POLL_MS = 5000;
  var REPORTS_POLL_MS = 30000;
  var BRIEFS_POLL_MS = 60000;
  var MEETING_PREP_RECHECK_MS = [3000, 10000, 30000];
  var RECENT_SHOWN = 6;
  var TODAY_KEY = 'today';
  var REPORTS_VIEW = 'reports';
  var SIGNED_OUT_ERRORS = ['signed_out', 'no_region'];
  var DOCX_ENDING = /\.docx$/i;

  var SVG_OPEN = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">';
  var ICONS = {
    ready: '<path d="M7 3.5h7l4 4v13H7z"/><path d="M14 3.5v4h4M9.5 14l2 2 4-4"/>',
    report: '<path d="M7 3.5h7l4 4v13H7z"/><path d="M14 3.5v4h4M10 12h5M10 16h5"/>',
    alert: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5v5.5M12 16.3v.2"/>',
    calendar: '<rect x="3.5" y="5" width="17" height="15" rx="2"/><path d="M3.5 10h17M8 3v4M16 3v4"/>',
    folder: '<path d="M3.5 7A1.5 1.5 0 0 1 5 5.5h4.5l2 2H19A1.5 1.5 0 0 1 20.5 9v8.5A1.5 1.5 0 0 1 19 19H5a1.5 1.5 0 0 1-1.5-1.5z"/>',
    chevron: '<path d="M9.5 6l6 6-6 6"/>'
  };

  var shell = window.quovShell;
  var texts = TEXTS[shell.language];
  var locale = shell.language === 'zh' ? 'zh-CN' : 'en';
  var fill = shell.fill;
  var element = shell.element;

  var keptReports = shell.recall(REPORTS_VIEW);
  var view = {
    reports: Array.isArray(keptReports) ? keptReports : [],
    reportsError: null,
    briefs: [],
    brief: null,
    briefError: null,
    needs: 0,
    running: 0,
    noted: {}
  };
  // Whether the last draw saw the user signed out, so that signing in on the website reloads
  // the brief and the reports without a new page.
  var drawnSignedOut = false;
  // What the report, meeting and needs sections were last drawn from, with what of it the clock
  // decides: a poll answering the same draws nothing, as any change to the page, even one that
  // writes the same text again, makes the engine paint for seconds. One record for all of them,
  // since Needs you is drawn from both the reports and the meeting briefs.
  var drawnFrom = null;

  function $(selector) { return document.querySelector(selector); }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function logged(command) {
    return function (error) { console.error(command + ' failed', error); };
  }

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function goTo(href) {
    window.location.href = href;
  }

  function reportHref(report) {
    return 'report.html?task=' + encodeURIComponent(text(report.task_id));
  }

  function folderHref(folder) {
    return 'deals.html?folder=' + encodeURIComponent(text(folder.id));
  }

  function visible() {
    return document.visibilityState === 'visible';
  }

  function briefName(name) {
    return text(name).replace(DOCX_ENDING, '');
  }

  function lastComponent(path) {
    return text(path).split('/').pop();
  }

  // Drawing blocks.

  function iconNode(name, tone) {
    var node = element('span', 'icon today-icon' + (tone ? ' tone-' + tone : ''));
    node.innerHTML = SVG_OPEN + ICONS[name] + '</svg>';
    return node;
  }

  function button(label, className, action) {
    var node = element('button', className, label);
    node.type = 'button';
    node.addEventListener('click', action);
    return node;
  }

  // One row: an optional icon in a tone, a title, an optional sub-line, an optional chip and an
  // optional action button. `row.tag` makes the whole row a link ('a') or a button.
  function rowNode(row) {
    var node = element(row.tag || 'div', 'row today-row');
    if (row.href) node.href = row.href;
    if (row.tag === 'button') {
      node.type = 'button';
      node.addEventListener('click', row.onClick);
    }
    if (row.icon) node.appendChild(iconNode(row.icon, row.tone));
    var words = element('span', 'row-text');
    words.appendChild(element('span', 'row-title', row.title));
    if (row.sub) words.appendChild(element('span', 'row-sub muted', row.sub));
    node.appendChild(words);
    if (row.chip) node.appendChild(element('span', 'chip ' + (row.chipClass || 'chip-grey'), row.chip));
    if (row.date) node.appendChild(element('span', 'row-date muted', row.date));
    if (row.action) {
      var className = 'button today-action' + (row.action.warn ? ' is-warn' : '');
      node.appendChild(button(row.action.label, className, row.action.run));
    }
    if (row.chevron) node.appendChild(iconNode('chevron'));
    return node;
  }

  function fillCard(selector, rows) {
    var body = $(selector + ' .card-body');
    clear(body);
    rows.forEach(function (row) { body.appendChild(rowNode(row)); });
    return body;
  }

  // Needs you.

  function ageOf(report, now) {
    return typeof report.at === 'number' && isFinite(report.at) ? now - report.at : Infinity;
  }

  function reportNeed(report, now) {
    var age = ageOf(report, now);
    var open = function () { goTo(reportHref(report)); };
    if (report.phase === 'attention' && age < ATTENTION_SHOWN_MS) {
      return {
        icon: 'alert', tone: 'warn', title: texts.reportAttention,
        sub: [report.title, report.kind].filter(function (part) { return part; }).map(text).join(' · '),
        action: { label: texts.open, warn: true, run: open }
      };
    }
    if (report.phase === 'ready' && age < READY_SHOWN_MS) {
      var sub = report.saved ? fill(texts.reportSaved, { file: report.saved }) : text(report.kind) || texts.reportOnQuov;
      return {
        icon: 'ready', tone: 'ok', title: fill(texts.reportReady, { title: report.title }), sub: sub,
        action: { label: texts.open, run: open }
      };
    }
    return null;
  }

  function openMeetingBrief(name) {
    shell.invoke('app_open_meeting_brief', { name: name }).catch(logged('app_open_meeting_brief'));
  }

  function drawNeeds() {
    var now = Date.now();
    var rows = [];
    view.noted = {};
    view.reports.forEach(function (report) {
      var row = reportNeed(report, now);
      if (!row) return;
      view.noted[text(report.task_id)] = true;
      rows.push(row);
    });
    view.briefs.forEach(function (brief) {
      if (!(typeof brief.modified === 'number' && now - brief.modified < READY_SHOWN_MS)) return;
      rows.push({
        icon: 'calendar', tone: 'ok', title: fill(texts.meetingBrief, { name: briefName(brief.name) }),
        sub: texts.meetingBriefSaved,
        action: { label: texts.openBrief, run: function () { openMeetingBrief(text(brief.name)); } }
      });
    });
    shell.shared.folders.forEach(function (folder) {
      if (folder.present !== false) return;
      rows.push({
        icon: 'folder', tone: 'warn', title: fill(texts.folderMissing, { name: folder.name }),
        sub: texts.folderMissingBody,
        action: { label: texts.open, run: function () { goTo(folderHref(folder)); } }
      });
    });
    view.needs = rows.length;
    fillCard('.today-needs', rows);
    $('.today-needs .today-count').textContent = String(rows.length);
    $('.today-needs').hidden = rows.length === 0;
    drawGreeting();
  }

  // Running.

  function drawRunning() {
    var rows = [];
    view.reports.forEach(function (report) {
      if (report.phase !== 'running') return;
      rows.push({
        tag: 'button', onClick: function () { goTo(reportHref(report)); },
        title: fill(texts.reportRunning, { title: report.title }), chip: texts.running
      });
    });
    shell.shared.folders.forEach(function (folder) {
      var reading = folder.reading;
      if (reading && reading.total > 0) {
        var done = Math.min(reading.done + 1, reading.total);
        rows.push({
          title: fill(texts.reading, { name: folder.name }), sub: texts.onThisComputer,
          chip: fill(texts.readingProgress, { done: done, total: reading.total })
        });
      }
      (Array.isArray(folder.reviewing) ? folder.reviewing : []).forEach(function (path) {
        rows.push({
          title: fill(texts.reviewing, { name: lastComponent(path) }), sub: text(folder.name),
          chip: texts.deckReview
        });
      });
    });
    view.running = rows.length;
    fillCard('.today-running', rows);
    $('.today-running').hidden = rows.length === 0;
    drawGreeting();
  }

  // Recent reports.

  function shortDate(at) {
    return new Date(at).toLocaleDateString(locale, { month: 'short', day: 'numeric' });
  }

  function drawRecent() {
    var recent = view.reports.filter(function (report) {
      return report.phase !== 'running' && !view.noted[text(report.task_id)];
    }).slice(0, RECENT_SHOWN);
    var card = $('.today-recent');
    card.querySelector('.card-foot').hidden = recent.length === 0;
    if (!recent.length) {
      var body = fillCard('.today-recent', []);
      body.appendChild(element('p', 'muted', texts.recentEmpty));
      body.appendChild(button(texts.startReport, 'button', function () {
        goTo('chat.html?ask=' + encodeURIComponent(texts.startPrompt));
      }));
      return;
    }
    fillCard('.today-recent', recent.map(function (report) {
      var dated = typeof report.at === 'number' && isFinite(report.at);
      return {
        tag: 'button', onClick: function () { goTo(reportHref(report)); },
        icon: 'report', tone: report.phase === 'attention' ? 'warn' : 'ok',
        title: text(report.title), sub: text(report.kind), date: dated ? shortDate(report.at) : null,
        chevron: true
      };
    }));
  }

  function drawReports() {
    drawNeeds();
    drawRunning();
    drawRecent();
  }

  function drawnInputs() {
    var now = Date.now();
    var due = view.reports.map(function (report) { return reportNeed(report, now) !== null; });
    var briefsDue = view.briefs.map(function (brief) { return now - brief.modified < READY_SHOWN_MS; });
    return JSON.stringify([view.reports, view.reportsError, view.briefs, shell.shared, due, briefsDue,
      greetingWord(), new Date(now).toDateString()]);
  }

  // Draws the report, meeting and needs sections unless nothing has changed since they were last
  // drawn.
  function drawIfChanged() {
    var inputs = drawnInputs();
    if (inputs === drawnFrom) return;
    drawReports();
    drawMeetings();
    drawnFrom = inputs;
  }

  // Greeting.

  function greetingWord() {
    var hour = new Date().getHours();
    if (hour < 12) return texts.morning;
    if (hour < 18) return texts.afternoon;
    return texts.evening;
  }

  function drawGreeting() {
    var greeting = greetingWord();
    var account = shell.shared.account;
    var name = account ? text(account.name).trim() : '';
    if (name.indexOf('@') >= 0) name = '';
    $('.today-greeting').textContent = name ? fill(texts.greetingName, { greeting: greeting, name: name }) : greeting;
    var line = view.needs === 0 ? texts.heroCalm
      : view.needs === 1 ? texts.heroNeedsOne : fill(texts.heroNeedsMany, { n: view.needs });
    if (view.running > 0) line += ' ' + fill(texts.heroRunning, { n: view.running });
    $('.today-line').textContent = line;
  }

  // Morning brief.

  function count(value) {
    return typeof value === 'number' && isFinite(value) ? value : 0;
  }

  function drawBrief() {
    var body = $('.today-brief .card-body');
    clear(body);
    if (shell.shared.signedOut) {
      var line = element('p', 'muted', texts.briefSignedOut + ' ');
      line.appendChild(button(texts.signIn, 'link-button', function () { shell.signIn(); }));
      body.appendChild(line);
      return;
    }
    if (view.briefError !== null) {
      body.appendChild(element('p', 'muted', texts.briefFailed));
      return;
    }
    if (!view.brief) {
      body.appendChild(element('p', 'muted', texts.briefLoading));
      return;
    }
    var counts = view.brief.counts || {};
    var items = Array.isArray(view.brief.items) ? view.brief.items : [];
    var deals = count(counts.pipeline_changes);
    var signals = count(counts.recent_signals);
    var catalysts = count(counts.watched_catalysts);
    if (deals + signals + catalysts === 0 && !items.length) {
      body.appendChild(element('p', 'muted', texts.briefNothing));
    } else {
      body.appendChild(element('p', 'today-brief-counts',
        fill(texts.briefCounts, { deals: deals, signals: signals, catalysts: catalysts })));
      var list = element('ul', 'today-dots');
      items.forEach(function (item) {
        var entry = element('li', 'today-dot-item');
        entry.appendChild(element('span', 'dot dot-' + text(item.kind)));
        var words = element('span', 'today-dot-words', text(item.title));
        if (text(item.detail) !== '') words.appendChild(element('span', 'muted', ' · ' + text(item.detail)));
        entry.appendChild(words);
        list.appendChild(entry);
      });
      body.appendChild(list);
    }
    var more = element('a', 'link-button', texts.briefOpen);
    more.href = 'brief.html';
    body.appendChild(more);
  }

  // Meeting briefs.

  function mediumTime(modified) {
    return new Date(modified).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  }

  function drawMeetings() {
    var card = $('.today-meetings');
    var state = shell.shared.state;
    card.hidden = !state || state.meeting_prep_available !== true;
    if (card.hidden) return;
    var body = fillCard('.today-meetings', []);
    if (state.meeting_prep_on !== true) {
      body.appendChild(element('p', 'muted', texts.meetingsOff));
      body.appendChild(button(texts.meetingsTurnOn, 'button primary today-prep-on', turnOnMeetingPrep));
      return;
    }
    if (!view.briefs.length) {
      body.appendChild(element('p', 'muted', texts.meetingsEmpty));
      return;
    }
    fillCard('.today-meetings', view.briefs.map(function (brief) {
      var dated = typeof brief.modified === 'number' && isFinite(brief.modified);
      return {
        title: briefName(brief.name), sub: dated ? mediumTime(brief.modified) : null,
        action: { label: texts.open, run: function () { openMeetingBrief(text(brief.name)); } }
      };
    }));
  }

  // The system may first ask for calendar access, so the state is read again a few times; each
  // answer stands on its own.
  function turnOnMeetingPrep() {
    shell.invoke('app_set_meeting_prep', { on: true }).catch(logged('app_set_meeting_prep'));
    MEETING_PREP_RECHECK_MS.forEach(function (delay) {
      setTimeout(function () {
        shell.invoke('app_state').then(function (state) {
          shell.shared.state = state;
          shell.remember('state', state);
        }, logged('app_state')).then(drawMeetings);
      }, delay);
    });
  }

  // Deal folders.

  function drawFolders() {
    var folders = shell.shared.folders;
    var body = fillCard('.today-folders', []);
    if (!folders.length) {
      body.appendChild(element('p', 'muted', texts.foldersEmpty));
      body.appendChild(button(texts.addFolder, 'button', function () { shell.addFolder(); }));
      return;
    }
    fillCard('.today-folders', folders.map(function (folder) {
      var counts = folder.counts || {};
      return {
        tag: 'a', href: folderHref(folder), icon: 'folder', title: text(folder.name),
        sub: fill(texts.folderFiles, { read: counts.read, files: counts.files }),
        chip: folder.reading ? texts.newFiles : null, chipClass: 'chip-info'
      };
    }));
  }

  // Connection.

  function drawConnection() {
    var signedOut = shell.shared.signedOut;
    var chip = $('.today-connection');
    var state = shell.shared.state;
    chip.textContent = signedOut ? texts.notSignedIn : fill(texts.connected, { site: (state && state.site) || 'QUOV' });
    chip.classList.toggle('chip-amber', signedOut);
    chip.classList.toggle('chip-green', !signedOut);
    chip.hidden = !signedOut;
    $('.today-sign-in').hidden = !signedOut;
  }

  function onShellChange() {
    var signedIn = drawnSignedOut && !shell.shared.signedOut;
    drawnSignedOut = shell.shared.signedOut;
    drawConnection();
    drawFolders();
    drawReports();
    drawBrief();
    drawMeetings();
    drawnFrom = drawnInputs();
    if (signedIn) {
      loadBrief();
      loadReports();
    }
  }

  // Loads.

  function takeReports(ok, reports) {
    if (ok) {
      view.reports = Array.isArray(reports) ? reports : [];
      view.reportsError = null;
      shell.remember(REPORTS_VIEW, view.reports);
    } else {
      view.reports = [];
      view.reportsError = text(reports);
    }
    drawIfChanged();
  }

  function loadReports() {
    return shell.invoke('app_reports').then(function (reports) { takeReports(true, reports); },
                                            function (error) { takeReports(false, error); });
  }

  function loadBrief() {
    view.briefError = null;
    return shell.invoke('app_brief').then(function (brief) {
      view.brief = brief;
    }, function (error) {
      if (SIGNED_OUT_ERRORS.indexOf(error) >= 0) return;
      view.briefError = text(error);
      logged('app_brief')(error);
    }).then(drawBrief);
  }

  function takeMeetingBriefs(ok, briefs) {
    if (ok) view.briefs = Array.isArray(briefs) ? briefs : [];
    else logged('app_meeting_briefs')(briefs);
    drawIfChanged();
  }

  function loadMeetingBriefs() {
    return shell.invoke('app_meeting_briefs').then(function (briefs) { takeMeetingBriefs(true, briefs); },
                                                   function (error) { takeMeetingBriefs(false, error); });
  }

  function whileVisible(action, every) {
    setInterval(function () { if (visible()) action(); }, every);
  }

  // Start.

  function fillStaticTexts() {
    document.title = 'QUOV · ' + texts.title;
    Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (node) {
      var key = node.getAttribute('data-text');
      if (Object.prototype.hasOwnProperty.call(texts, key)) node.textContent = texts[key];
    });
    $('.today-date').textContent = new Date().toLocaleDateString(locale,
      { weekday: 'long', month: 'long', day: 'numeric' });
  }

  function drawCards() {
    drawReports();
    drawFolders();
    drawBrief();
    drawMeetings();
  }

  function start() {
    fillStaticTexts();
    $('.today-sign-in-button').addEventListener('click', function () { shell.signIn(); });
    shell.onChange(onShellChange);
    var mounted = Promise.resolve(shell.mount(TODAY_KEY)).catch(logged('mount'));
    // The Meeting briefs card is there only when the program offers meeting prep, which the
    // state tells. From a state the shell kept the cards are drawn at once; without one, once
    // the mount has read it, so that the card never pushes the folders down when it comes.
    if (shell.shared.state) drawCards();
    else shell.whenStateRead().then(drawCards);
    // Its list is local and needs nothing of the mount, whose account read may wait on the
    // network.
    loadMeetingBriefs();
    mounted.then(function () {
      loadBrief();
      loadReports();
    });
    // The polls wait in the program, which reads again at these intervals while the window is
    // shown and answers only a change; what the clock decides (due rows, the greeting, the date)
    // is checked here at the same intervals, without a call.
    shell.pollFolders(FOLDERS_POLL_MS);
    shell.heldPoll('app_reports', function () { return REPORTS_POLL_MS; }, takeReports)();
    shell.heldPoll('app_meeting_briefs', function () { return BRIEFS_POLL_MS; }, takeMeetingBriefs)();
    whileVisible(drawIfChanged, REPORTS_POLL_MS);
  }

  start();
})();
