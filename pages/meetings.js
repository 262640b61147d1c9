// The meetings screen: the next seven days' timed meetings with what meeting prep did or will do
// with each, the saved briefs, the switch, and what the service is sent. Everything drawn from
// data is set as text.
(function () {
  'use strict';

  var shell = window.quovShell;

  var TEXT = {
    en: {
      title: 'Meetings', upcoming: 'Next 7 days', briefsTitle: 'Saved briefs', openFolder: 'Open folder',
      howTitle: 'What QUOV is sent',
      howBody: 'For a meeting with someone from another company, QUOV is sent the company name found from their email domain and the meeting time. Meeting titles, notes, names and email addresses stay on this computer. Each brief uses credits; at most 6 a day.',
      on: 'Meeting prep is on', off: 'Meeting prep is off', turnOn: 'Turn on meeting prep', turnOff: 'Turn off',
      denied: "QUOV can't read the calendars on this computer. Make sure the desktop's calendar service is running and your calendars are set up in your calendar app, then turn meeting prep on here.",
      restricted: "Calendar access is restricted on this computer, for example by your organisation, so meeting prep can't read the calendar.",
      unavailable: "Meeting prep reads the desktop's calendar service, which isn't running on this computer.",
      offBody: 'Turn it on to get a one-page brief about an hour or two before meetings with outside companies QUOV knows. QUOV reads the calendars your desktop already shows; there is nothing to set up.',
      empty: 'No timed meetings in the next 7 days.', briefsEmpty: 'No briefs yet.',
      loadFailed: "The calendar couldn't be read. Check that the desktop's calendar service is running and your calendars are set up.",
      today: 'Today', tomorrow: 'Tomorrow', withDomains: 'Meeting with {domains}', colleagues: 'Colleagues only',
      statusBrief: 'Brief ready', statusPreparing: 'Being prepared', statusLater: 'Brief about 2 hours before',
      statusNotInQuov: 'Not in QUOV', statusNoOutside: 'No brief needed', statusSkipped: 'Skipped',
      statusDone: 'Looked at', statusTooSoon: 'No brief', statusLimit: 'Daily limit reached',
      subTooSoon: 'It starts too soon for a brief to help.',
      subLimit: "Today's 6 briefs are used; briefs start again tomorrow.",
      subBrief: 'Saved in Meeting briefs',
      subNotInQuov: "QUOV doesn't know this company, so no brief was written.",
      subNoOutside: 'Nobody from another company is invited.',
      subSkipped: 'No brief will be written for this meeting.',
      openBrief: 'Open brief', skip: 'Skip', open: 'Open'
    },
    zh: {
      title: '会议', upcoming: '未来 7 天', briefsTitle: '已保存的简报', openFolder: '打开文件夹',
      howTitle: '发送给 QUOV 的内容',
      howBody: '与其他公司的会议，QUOV 只会收到根据对方邮箱域名识别出的公司名称和会议时间。会议标题、备注、姓名和邮箱地址都留在本机。每份简报会消耗积分，每天最多 6 份。',
      on: '会议准备已开启', off: '会议准备已关闭', turnOn: '开启会议准备', turnOff: '关闭',
      denied: 'QUOV 无法读取本机的日历。请确认桌面的日历服务正在运行，并已在日历应用中设置好日历，然后回到这里开启会议准备。',
      restricted: '这台电脑的日历权限受到限制（例如由所在机构设置），会议准备无法读取日历。',
      unavailable: '会议准备需要读取桌面的日历服务，本机未运行该服务。',
      offBody: '开启后，与 QUOV 收录的外部公司开会前一到两小时，会自动生成一页简报。QUOV 读取桌面已有的日历，无需额外设置。',
      empty: '未来 7 天没有定时会议。', briefsEmpty: '还没有简报。',
      loadFailed: '无法读取日历。请确认桌面的日历服务正在运行，并已设置好日历。',
      today: '今天', tomorrow: '明天', withDomains: '与 {domains} 的会议', colleagues: '仅同事',
      statusBrief: '简报已就绪', statusPreparing: '正在准备', statusLater: '会前约 2 小时生成',
      statusNotInQuov: 'QUOV 未收录', statusNoOutside: '无需简报', statusSkipped: '已跳过',
      statusDone: '已处理', statusTooSoon: '无简报', statusLimit: '已达每日上限',
      subTooSoon: '会议即将开始，来不及生成简报。',
      subLimit: '今天的 6 份简报已用完，明天恢复。',
      subBrief: '已保存到会议简报文件夹',
      subNotInQuov: 'QUOV 未收录这家公司，因此没有生成简报。',
      subNoOutside: '没有邀请其他公司的人。',
      subSkipped: '此会议不会生成简报。',
      openBrief: '打开简报', skip: '跳过', open: '打开'
    }
  };

  var POLL_MS = 60000;
  var RECHECK_AFTER_TOGGLE_MS = [2500, 8000, 20000];
  var STATUS = {
    brief: ['statusBrief', 'chip-ok', 'subBrief'],
    preparing: ['statusPreparing', 'chip-info', null],
    later: ['statusLater', 'chip-gray', null],
    not_in_quov: ['statusNotInQuov', 'chip-gray', 'subNotInQuov'],
    no_outside: ['statusNoOutside', 'chip-gray', 'subNoOutside'],
    skipped: ['statusSkipped', 'chip-gray', 'subSkipped'],
    too_soon: ['statusTooSoon', 'chip-gray', 'subTooSoon'],
    limit: ['statusLimit', 'chip-gray', 'subLimit'],
    done: ['statusDone', 'chip-gray', null]
  };
  var SKIPPABLE = ['preparing', 'later'];
  var DAY_MS = 86400000;

  var chinese = shell.language === 'zh';
  var t = TEXT[chinese ? 'zh' : 'en'];
  var locale = chinese ? 'zh-CN' : 'en';
  var element = shell.element;

  var view = null;
  var failed = false;

  function logged(command) {
    return function (error) { console.error(command + ' failed', error); };
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function button(className, label, onClick) {
    var node = element('button', className, label);
    node.type = 'button';
    node.addEventListener('click', onClick);
    return node;
  }

  function statusOf(word) {
    return Object.prototype.hasOwnProperty.call(STATUS, word) ? STATUS[word] : STATUS.done;
  }

  function startOfDay(ms) {
    var day = new Date(ms);
    day.setHours(0, 0, 0, 0);
    return day.getTime();
  }

  function dayLabel(ms) {
    var today = startOfDay(Date.now());
    var day = startOfDay(ms);
    if (day === today) return t.today;
    if (day === startOfDay(today + DAY_MS + DAY_MS / 2)) return t.tomorrow;
    return new Date(ms).toLocaleDateString(locale, { weekday: 'long', month: 'long', day: 'numeric' });
  }

  function clockTime(ms) {
    return new Date(ms).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  }

  function titleOf(meeting) {
    if (meeting.company) return String(meeting.company);
    var domains = Array.isArray(meeting.domains) ? meeting.domains : [];
    if (domains.length) return shell.fill(t.withDomains, { domains: domains.join(', ') });
    return t.colleagues;
  }

  function openBrief(name) {
    return shell.invoke('app_open_meeting_brief', { name: name }).catch(logged('app_open_meeting_brief'));
  }

  function toggle() {
    var on = view ? !view.on : true;
    shell.invoke('app_set_meeting_prep', { on: on }).catch(logged('app_set_meeting_prep'));
    RECHECK_AFTER_TOGGLE_MS.forEach(function (ms) { setTimeout(load, ms); });
  }

  function skip(node, key) {
    node.disabled = true;
    shell.invoke('app_skip_meeting', { key: key }).catch(logged('app_skip_meeting')).then(load);
  }

  function drawHeader() {
    var chip = document.querySelector('.prep-chip');
    var toggleButton = document.querySelector('.prep-toggle');
    if (!view || !view.available) {
      chip.hidden = true;
      toggleButton.hidden = true;
      return;
    }
    chip.hidden = false;
    chip.className = 'chip prep-chip ' + (view.on ? 'chip-ok' : 'chip-gray');
    chip.textContent = view.on ? t.on : t.off;
    toggleButton.textContent = t.turnOff;
    toggleButton.hidden = !view.on;
  }

  function meetingRow(meeting) {
    var status = statusOf(meeting.status);
    var row = element('div', 'row meeting');
    row.appendChild(element('span', 'meeting-time', clockTime(Number(meeting.starts_at))));
    var words = element('div', 'row-text');
    words.appendChild(element('div', 'meeting-title', titleOf(meeting)));
    if (status[2]) words.appendChild(element('div', 'note meeting-sub', t[status[2]]));
    row.appendChild(words);
    row.appendChild(element('span', 'chip meeting-chip ' + status[1], t[status[0]]));
    if (meeting.brief) {
      row.appendChild(button('button open-brief', t.openBrief, function () { openBrief(String(meeting.brief)); }));
    } else if (SKIPPABLE.indexOf(meeting.status) >= 0) {
      var skipButton = button('button skip-meeting', t.skip, function () { skip(skipButton, meeting.key); });
      row.appendChild(skipButton);
    }
    return row;
  }

  function drawMeetings() {
    var list = document.querySelector('.meeting-list');
    clear(list);
    if (!view) {
      if (failed) list.appendChild(element('p', 'muted load-failed', t.loadFailed));
      return;
    }
    if (!view.available) {
      list.appendChild(element('p', 'muted unavailable', t.unavailable));
      return;
    }
    if (!view.on) {
      list.appendChild(element('p', 'muted off-body', t.offBody));
      if (view.calendar === 'denied' || view.calendar === 'restricted')
        list.appendChild(element('p', 'banner meetings-denied', t[view.calendar]));
      list.appendChild(button('button primary turn-on', t.turnOn, toggle));
      return;
    }
    var meetings = Array.isArray(view.meetings) ? view.meetings : [];
    if (!meetings.length) {
      list.appendChild(element('p', 'muted empty', t.empty));
      return;
    }
    var lastDay = null;
    meetings.forEach(function (meeting) {
      var day = startOfDay(Number(meeting.starts_at));
      if (day !== lastDay) {
        list.appendChild(element('div', 'list-day', dayLabel(Number(meeting.starts_at))));
        lastDay = day;
      }
      list.appendChild(meetingRow(meeting));
    });
  }

  function drawBriefs() {
    var list = document.querySelector('.brief-list');
    clear(list);
    var briefs = view && Array.isArray(view.briefs) ? view.briefs : [];
    if (!briefs.length) {
      list.appendChild(element('p', 'muted briefs-empty', t.briefsEmpty));
      return;
    }
    briefs.forEach(function (brief) {
      var name = String(brief.name);
      var row = element('div', 'row brief');
      var words = element('div', 'row-text');
      words.appendChild(element('div', 'brief-title', name.replace(/\.docx$/i, '')));
      var when = new Date(Number(brief.modified)).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
      words.appendChild(element('div', 'note brief-time', when));
      row.appendChild(words);
      row.appendChild(button('button open-saved-brief', t.open, function () { openBrief(name); }));
      list.appendChild(row);
    });
  }

  function render() {
    drawHeader();
    drawMeetings();
    drawBriefs();
  }

  function load() {
    return shell.invoke('app_meetings').then(function (answer) {
      view = answer;
      failed = false;
    }, function (error) {
      logged('app_meetings')(error);
      failed = true;
    }).then(render);
  }

  function applyTexts() {
    Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (node) {
      var id = node.getAttribute('data-text');
      if (Object.prototype.hasOwnProperty.call(t, id)) node.textContent = t[id];
    });
    document.title = 'QUOV · ' + t.title;
  }

  function start() {
    applyTexts();
    document.querySelector('.prep-toggle').addEventListener('click', toggle);
    document.querySelector('.open-briefs-folder').addEventListener('click', function () {
      shell.invoke('app_open_reports_folder').catch(logged('app_open_reports_folder'));
    });
    render();
    shell.mount('meetings');
    load();
    setInterval(function () {
      if (document.visibilityState === 'visible') load();
    }, POLL_MS);
  }

  start();
})();
