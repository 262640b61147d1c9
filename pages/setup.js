// First-run setup, one step at a time; once setup is done the same page is the Settings screen
// with every step as a section. Texts are always set as text, never as markup.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      titleSetup: 'Set up QUOV on this computer',
      subSetup: 'A few steps, about two minutes. Each one can be changed later in Settings.',
      titleSettings: 'Settings',
      skip: 'Skip for now',
      back: 'Back',
      next: 'Continue',
      finish: 'Finish',
      stepSignIn: 'Region and sign-in',
      stepFolders: 'Deal folders',
      stepLookup: 'Look-up from any app',
      stepMeetings: 'Meeting prep',
      stepLogin: 'Start with your computer',
      signInTitle: 'Sign in to QUOV',
      signInBody: 'The app works with your QUOV account and credits. Sign-in happens on the QUOV website, in its own window.',
      regionChina: 'China · www.quov.cn',
      regionGlobal: 'Global · www.quov.com',
      changeRegion: 'Change region',
      signedInAs: 'Signed in as {name}',
      notSignedIn: 'Not signed in yet',
      signIn: 'Sign in',
      foldersTitle: 'Add your deal folders',
      foldersBody: 'Pick the folders where you keep deal material: data-room downloads, decks, term sheets, saved emails. QUOV reads them on this computer so you can ask about them.',
      foldersPrivacy: "Only the passages one question needs leave this computer. Each is listed on the folder's Sent tab first, and QUOV deletes it after answering.",
      chooseFolder: 'Choose a folder',
      noFolders: 'No deal folders yet.',
      folderFiles: '{files} files',
      lookupTitle: 'Look up a name from any app',
      lookupBody: "Select a company, drug or target name anywhere (an email, a PDF, a chat) and press {shortcut}. QUOV's facts and your files open in a small panel.",
      lookupAllowed: 'Ready',
      lookupNeedsPermission: 'Your system needs your permission once before QUOV can read the selected text.',
      allow: 'Allow in System Settings',
      lookupChecking: 'After you allow it, this page updates by itself.',
      meetingsTitle: 'Briefs before your meetings',
      meetingsBody: "QUOV reads your calendar and, about an hour or two before a meeting with an outside company QUOV knows, writes a one-page brief. Only the company name found from attendees' email domains and the meeting time are sent. Each brief uses credits; at most 6 a day.",
      meetingsOn: 'On',
      meetingsOff: 'Off',
      turnOn: 'Turn on',
      turnOff: 'Turn off',
      loginTitle: 'Start QUOV when you log in',
      loginBody: 'Report alerts, the morning brief, meeting prep and the look-up shortcut work while QUOV runs. It starts in the status bar with its window closed.',
      loginLabel: 'Open QUOV at login'
    },
    zh: {
      titleSetup: '在本机设置 QUOV',
      subSetup: '几个步骤，约两分钟。之后都可以在设置中更改。',
      titleSettings: '设置',
      skip: '暂时跳过',
      back: '上一步',
      next: '继续',
      finish: '完成',
      stepSignIn: '区域与登录',
      stepFolders: '交易文件夹',
      stepLookup: '任意应用中速查',
      stepMeetings: '会议准备',
      stepLogin: '开机启动',
      signInTitle: '登录 QUOV',
      signInBody: '本应用使用您的 QUOV 账号和积分。登录在 QUOV 网站窗口中完成。',
      regionChina: '中国 · www.quov.cn',
      regionGlobal: '全球 · www.quov.com',
      changeRegion: '更换区域',
      signedInAs: '已登录：{name}',
      notSignedIn: '尚未登录',
      signIn: '登录',
      foldersTitle: '添加交易文件夹',
      foldersBody: '选择存放交易材料的文件夹：数据室下载、路演材料、条款清单、保存的邮件。QUOV 在本机读取这些文件，方便您针对它们提问。',
      foldersPrivacy: '只有回答问题所需的段落会离开本机。每段内容会先记录在文件夹的“已发送”中，QUOV 回答后即删除。',
      chooseFolder: '选择文件夹',
      noFolders: '还没有交易文件夹。',
      folderFiles: '{files} 个文件',
      lookupTitle: '在任意应用中速查',
      lookupBody: '在任何地方（邮件、PDF、聊天）选中公司、药物或靶点名称，按 {shortcut}。QUOV 的信息和您的文件会在小窗口中显示。',
      lookupAllowed: '已就绪',
      lookupNeedsPermission: 'QUOV 读取选中文字前，系统需要您授权一次。',
      allow: '在系统设置中允许',
      lookupChecking: '授权后，此页面会自动更新。',
      meetingsTitle: '会前简报',
      meetingsBody: 'QUOV 读取您的日历，在与 QUOV 收录的外部公司开会前一到两小时，自动生成一页简报。只发送根据参会人邮箱域名识别出的公司名称和会议时间。每份简报会消耗积分，每天最多 6 份。',
      meetingsOn: '已开启',
      meetingsOff: '已关闭',
      turnOn: '开启',
      turnOff: '关闭',
      loginTitle: '登录电脑时启动 QUOV',
      loginBody: 'QUOV 运行时，报告提醒、晨报、会议准备和速查快捷键才会工作。启动后停留在状态栏，不打开窗口。',
      loginLabel: '登录时打开 QUOV'
    }
  };

  var PERMISSION_POLL_MS = 2000;
  var MEETING_REREADS_MS = [2500, 8000];
  var DEFAULT_SHORTCUT = 'Alt+Shift+B';
  var DONE_MARK = '✓';
  var SETTINGS_KEY = 'settings';
  var TODAY_PAGE = 'app.html';
  var DRAG_REGION_ATTRIBUTE = 'data-quov-drag-region';

  // The screen shell is the one home of the language, the bridge and the element builders.
  var shell = window.quovShell;
  var texts = shell.language === 'zh' ? TEXTS.zh : TEXTS.en;

  var setup = {};
  var steps = [];
  var current = 0;
  var permissionTimer = null;
  var settingsMode = false;

  function $(selector) { return document.querySelector(selector); }

  var element = shell.element;

  function button(label, primary, onClick) {
    var node = element('button', primary ? 'button primary' : 'button', label);
    node.type = 'button';
    node.addEventListener('click', onClick);
    return node;
  }

  function chip(text, tone) {
    return element('span', 'chip chip-' + tone, text);
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function call(name, args) {
    return shell.invoke(name, args);
  }

  function logged(name) {
    return function (error) { console.error(name + ' failed', error); };
  }

  function shared() { return shell.shared || {}; }

  function readSetupState() {
    return call('app_setup_state').then(function (answer) {
      setup = answer || {};
    }, logged('app_setup_state'));
  }

  // Nothing on this system asks permission to read the selection, so a state that could not be
  // read stands for ready; only an answer saying the permission is missing asks for it.
  function lookupReady() {
    return setup.lookup_allowed !== false;
  }

  function shortcut() {
    var state = shared().state;
    return state && state.lookup_shortcut ? state.lookup_shortcut : DEFAULT_SHORTCUT;
  }

  function buildSteps() {
    var all = [
      { key: 'signin', label: texts.stepSignIn, title: texts.signInTitle, body: texts.signInBody,
        done: function () { return !!shared().account; }, draw: drawSignIn },
      { key: 'folders', label: texts.stepFolders, title: texts.foldersTitle, body: texts.foldersBody,
        done: function () { return (shared().folders || []).length > 0; }, draw: drawFolders },
      { key: 'lookup', label: texts.stepLookup, title: texts.lookupTitle,
        body: shell.fill(texts.lookupBody, { shortcut: shortcut() }),
        done: lookupReady, draw: drawLookup },
      { key: 'meetings', label: texts.stepMeetings, title: texts.meetingsTitle, body: texts.meetingsBody,
        done: function () { return setup.meeting_prep_on === true; }, draw: drawMeetings,
        shown: setup.meeting_prep_available === true },
      { key: 'login', label: texts.stepLogin, title: texts.loginTitle, body: texts.loginBody,
        done: function () { return setup.open_at_login === true; }, draw: drawLogin }
    ];
    steps = all.filter(function (step) { return step.shown !== false; });
  }

  function stopPermissionPoll() {
    if (permissionTimer !== null) clearInterval(permissionTimer);
    permissionTimer = null;
  }

  // Draws again whatever the page shows now: all sections, or the current step.
  function drawAgain() {
    if (settingsMode) drawSections();
    else showStep(current);
  }

  function drawSignIn(content) {
    var state = shared().state || {};
    var regionRow = element('div', 'row setup-row');
    regionRow.appendChild(element('span', 'row-text',
      state.region === 'global' ? texts.regionGlobal : texts.regionChina));
    regionRow.appendChild(button(texts.changeRegion, false, function () {
      call('app_switch_region').catch(logged('app_switch_region'));
    }));
    content.appendChild(regionRow);

    var account = shared().account;
    var accountRow = element('div', 'row setup-row');
    if (account) {
      accountRow.appendChild(chip(shell.fill(texts.signedInAs, { name: account.name }), 'green'));
    } else {
      accountRow.appendChild(chip(texts.notSignedIn, 'grey'));
      accountRow.appendChild(button(texts.signIn, true, function () { shell.signIn(); }));
    }
    content.appendChild(accountRow);
  }

  function drawFolders(content) {
    var folders = shared().folders || [];
    if (folders.length === 0) {
      content.appendChild(element('p', 'muted setup-empty', texts.noFolders));
    } else {
      var list = element('ul', 'setup-folders');
      folders.forEach(function (folder) {
        var row = element('li', 'row setup-folder');
        var words = element('div', 'row-text');
        words.appendChild(element('div', 'folder-name', folder.name));
        words.appendChild(element('div', 'folder-path muted', folder.path));
        row.appendChild(words);
        var files = folder.counts ? folder.counts.files : 0;
        row.appendChild(chip(shell.fill(texts.folderFiles, { files: files }), 'grey'));
        list.appendChild(row);
      });
      content.appendChild(list);
    }
    content.appendChild(button(texts.chooseFolder, !settingsMode, function () {
      call('deals_add_folder').then(function (id) {
        if (id !== null && id !== undefined) return shell.refreshFolders();
      }, function (error) {
        shell.showRefusal('deals_add_folder', error);
      }).then(drawAgain);
    }));
    content.appendChild(element('p', 'note setup-privacy', texts.foldersPrivacy));
  }

  function drawLookup(content) {
    if (lookupReady()) {
      content.appendChild(chip(texts.lookupAllowed, 'green'));
      return;
    }
    content.appendChild(element('p', 'setup-permission', texts.lookupNeedsPermission));
    content.appendChild(button(texts.allow, !settingsMode, function () {
      call('app_allow_lookup').catch(logged('app_allow_lookup'));
    }));
    content.appendChild(element('p', 'note', texts.lookupChecking));
    stopPermissionPoll();
    permissionTimer = setInterval(function () {
      call('app_setup_state').then(function (answer) {
        setup = answer || {};
        if (lookupReady()) drawAgain();
      }, logged('app_setup_state'));
    }, PERMISSION_POLL_MS);
  }

  function drawMeetings(content) {
    var on = setup.meeting_prep_on === true;
    var row = element('div', 'row setup-row');
    row.appendChild(chip(on ? texts.meetingsOn : texts.meetingsOff, on ? 'green' : 'grey'));
    row.appendChild(button(on ? texts.turnOff : texts.turnOn, !on && !settingsMode, function () {
      call('app_set_meeting_prep', { on: !on }).catch(logged('app_set_meeting_prep'));
      // The system asks the user for calendar access first, so the answer comes later.
      MEETING_REREADS_MS.forEach(function (delay) {
        setTimeout(function () {
          call('app_setup_state').then(function (answer) {
            setup = answer || {};
            var shownStep = steps[current];
            if (settingsMode || (shownStep && shownStep.key === 'meetings')) drawAgain();
          }, logged('app_setup_state'));
        }, delay);
      });
    }));
    content.appendChild(row);
  }

  function drawLogin(content) {
    var label = element('label', 'check setup-login');
    var box = element('input');
    box.type = 'checkbox';
    box.checked = setup.open_at_login === true;
    box.addEventListener('change', function () {
      call('app_set_open_at_login', { on: box.checked }).catch(logged('app_set_open_at_login'))
        .then(readSetupState)
        .then(function () { if (!settingsMode) drawStepList(); });
    });
    label.appendChild(box);
    label.appendChild(element('span', null, texts.loginLabel));
    content.appendChild(label);
  }

  function drawStepList() {
    var nav = $('.setup-steps');
    clear(nav);
    var list = element('ol', 'step-list');
    steps.forEach(function (step, index) {
      var item = element('li');
      var entry = element('button', 'step-item');
      entry.type = 'button';
      if (index === current) {
        entry.classList.add('is-current');
        entry.setAttribute('aria-current', 'step');
      }
      entry.appendChild(element('span', 'step-mark', step.done() ? DONE_MARK : String(index + 1)));
      entry.appendChild(element('span', 'step-label', step.label));
      entry.addEventListener('click', function () { showStep(index); });
      item.appendChild(entry);
      list.appendChild(item);
    });
    nav.appendChild(list);
  }

  function showStep(index) {
    current = Math.max(0, Math.min(index, steps.length - 1));
    stopPermissionPoll();
    var step = steps[current];
    $('.step-title').textContent = step.title;
    $('.step-body').textContent = step.body;
    var content = $('.step-content');
    clear(content);
    step.draw(content);
    drawStepList();
    var last = current === steps.length - 1;
    $('.setup-back').hidden = current === 0;
    $('.setup-next').textContent = last ? texts.finish : texts.next;
    $('.setup-skip').hidden = last;
  }

  function drawSections() {
    stopPermissionPoll();
    var holder = $('.settings-sections');
    clear(holder);
    steps.forEach(function (step) {
      var section = element('section', 'card settings-section');
      section.setAttribute('data-step', step.key);
      section.appendChild(element('h2', 'section-title', step.label));
      section.appendChild(element('p', 'section-body', step.body));
      var content = element('div', 'section-content');
      step.draw(content);
      section.appendChild(content);
      holder.appendChild(section);
    });
  }

  function finishSetup() {
    call('app_finish_setup').catch(logged('app_finish_setup')).then(function () {
      window.location.href = TODAY_PAGE;
    });
  }

  function addDragStrip() {
    if (!shell.isMac) return;
    var strip = element('div', 'drag-strip');
    strip.setAttribute(DRAG_REGION_ATTRIBUTE, 'deep');
    document.body.insertBefore(strip, document.body.firstChild);
  }

  function startSettings() {
    settingsMode = true;
    document.title = 'QUOV · ' + texts.titleSettings;
    document.body.classList.remove('setup-page');
    $('.setup-first-run').hidden = true;
    $('.setup-shell').hidden = false;
    $('.settings-title').textContent = texts.titleSettings;
    drawSections();
  }

  function startFirstRun() {
    addDragStrip();
    document.title = texts.titleSetup;
    $('.setup-title').textContent = texts.titleSetup;
    $('.setup-sub').textContent = texts.subSetup;
    $('.setup-skip').textContent = texts.skip;
    $('.setup-back').textContent = texts.back;
    $('.setup-skip').addEventListener('click', finishSetup);
    $('.setup-back').addEventListener('click', function () { showStep(current - 1); });
    $('.setup-next').addEventListener('click', function () {
      if (current === steps.length - 1) finishSetup();
      else showStep(current + 1);
    });
    showStep(0);
  }

  function start() {
    document.documentElement.lang = shell.language === 'zh' ? 'zh-CN' : 'en';
    Promise.resolve(shell.mount(SETTINGS_KEY)).catch(logged('mount'))
      .then(readSetupState)
      .then(function () {
        buildSteps();
        if (setup.setup_done === true) startSettings();
        else startFirstRun();
        shell.onChange(function () {
          var state = shared().state;
          // The calendar service may be found after this page read its state.
          if (state && state.meeting_prep_available !== setup.meeting_prep_available) {
            readSetupState().then(redraw);
          } else {
            redraw();
          }
        });
      });
  }

  function redraw() {
    buildSteps();
    if (settingsMode) {
      drawSections();
      return;
    }
    drawStepList();
    var step = steps[current];
    if (step && (step.key === 'signin' || step.key === 'folders')) showStep(current);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
