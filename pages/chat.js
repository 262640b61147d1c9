// The chat screen: the user's chats on the left, the open chat in the middle, the compose box
// below. An answer is drawn while it is written, from the events of `chat_follow`; the streamed
// Markdown is rendered by the program at most every 300 ms. Words and titles are always set as
// text; only the program's rendered answers are set as markup.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      title: 'Chat', newChat: 'New chat', send: 'Ask', stop: 'Stop', signInTitle: 'Sign in to QUOV',
      signInBody: 'Your chats appear here once you are signed in.', signIn: 'Sign in',
      placeholder: 'Ask QUOV about companies, drugs, trials, deals or patents…',
      placeholderFollow: 'Ask a follow-up…',
      note: 'Enter to send, Shift+Enter for a new line. Each answer uses QUOV credits.',
      readOnly: 'This chat was shared with you, so it can be read but not continued.',
      untitled: 'New chat', noChats: 'Your chats will be listed here.',
      loadingChats: 'Loading your chats…', loading: 'Loading this chat…',
      openFailed: "This chat couldn't be opened. Try again shortly.",
      emptyTitle: 'What would you like to know?',
      emptyBody: 'QUOV answers from its database of companies, drug assets, clinical trials, deals ' +
        'and patents, and cites its sources.',
      thinking: 'QUOV is thinking…', writing: 'Writing the answer…', step: 'Working: {label}…',
      reconnecting: 'Connection dropped; picking the answer up again…',
      stopped: 'Stopped. Ask again whenever you like.',
      partial: "Part of this answer couldn't be completed.",
      cut: 'This answer is too long to show here in full.',
      reportStarted: 'This answer started a report. It will appear in Reports when it is ready.',
      openReports: 'Open Reports',
      needsInput: 'QUOV needs more from you to continue, which the website can ask for.',
      openWebsite: 'Open this chat on the website',
      emptyAnswer: 'This answer has no text to show here.', signedOut: 'Sign in to QUOV to ask.',
      noCredits: 'Your QUOV credits have run out.', busy: 'QUOV is busy. Try again in a moment.',
      invalid: 'Ask in plain words (commands starting with / work only on the website).',
      network: "QUOV can't be reached. Check your connection and try again.",
      timeout: 'This answer is taking very long. It will be in this chat once QUOV finishes.',
      failed: "QUOV couldn't finish this answer. Ask again; unused credits are not charged.",
      examples: [
        'Which Chinese PD-1/VEGF bispecifics are in Phase 3, and who owns them?',
        "Summarise Hengrui's out-licensing deals since 2023 with their terms.",
        "Compare this year's ADC licensing deals with upfronts over USD 100 million."
      ]
    },
    zh: {
      title: '对话', newChat: '新对话', send: '提问', stop: '停止', signInTitle: '登录 QUOV',
      signInBody: '登录后，您的对话会显示在这里。', signIn: '登录',
      placeholder: '向 QUOV 询问公司、药物、临床试验、交易或专利…', placeholderFollow: '继续追问…',
      note: '回车发送，Shift+回车换行。每次回答都会使用 QUOV 积分。',
      readOnly: '这是他人分享给您的对话，只能查看，不能继续提问。', untitled: '新对话',
      noChats: '您的对话会列在这里。', loadingChats: '正在加载对话…', loading: '正在打开对话…',
      openFailed: '暂时无法打开这个对话，请稍后再试。', emptyTitle: '想了解什么？',
      emptyBody: 'QUOV 基于其公司、药物资产、临床试验、交易和专利数据库回答，并注明来源。',
      thinking: 'QUOV 正在思考…', writing: '正在撰写回答…', step: '正在进行：{label}…',
      reconnecting: '连接中断，正在继续获取回答…', stopped: '已停止。可以随时重新提问。',
      partial: '这个回答有部分内容未能完成。', cut: '这个回答太长，此处未能完整显示。',
      reportStarted: '这个回答启动了一份报告，完成后会出现在「报告」中。', openReports: '打开报告',
      needsInput: 'QUOV 需要您补充信息才能继续，请在网站中回答。',
      openWebsite: '在网站中打开这个对话', emptyAnswer: '这个回答没有可在此显示的文字。',
      signedOut: '请先登录 QUOV 再提问。', noCredits: '您的 QUOV 积分已用完。',
      busy: 'QUOV 正忙，请稍后再试。',
      invalid: '请直接用文字提问（以 / 开头的命令只能在网站中使用）。',
      network: '无法连接 QUOV，请检查网络后重试。',
      timeout: '这个回答用时很长，完成后会保存在这个对话中。',
      failed: 'QUOV 未能完成这个回答，请重新提问；未使用的积分不会扣除。',
      examples: [
        '中国有哪些 PD-1/VEGF 双抗进入三期？分别属于哪些公司？',
        '总结恒瑞医药 2023 年以来的对外授权交易及条款。',
        '比较今年首付款超过 1 亿美元的 ADC 授权交易。'
      ]
    }
  };

  var REDRAW_MS = 300;
  var LIST_REFRESH_MS = 60000;
  var NEAR_BOTTOM_PX = 120;
  var COMPOSE_MAX_PX = 220;
  var CHATS_VIEW = 'chats';
  var SIGNED_OUT_ERRORS = ['signed_out', 'no_region'];
  var ERROR_TEXTS = {
    signed_out: 'signedOut', no_region: 'signedOut', credits: 'noCredits', busy: 'busy',
    invalid: 'invalid', network: 'network', timeout: 'timeout'
  };
  var SITE_CHAT_PATH = '/chat?session_id=';
  var REPORTS_SCREEN = 'reports.html';

  var shell = window.quovShell;
  var texts = TEXTS[shell.language === 'zh' ? 'zh' : 'en'];
  var locale = shell.language === 'zh' ? 'zh-CN' : 'en';
  var element = shell.element;

  var listNode = document.querySelector('.chat-list-items');
  var thread = document.querySelector('.chat-thread');
  var scroller = document.querySelector('.chat-scroll');
  var titleNode = document.querySelector('.chat-title');
  var form = document.querySelector('.chat-compose');
  var input = document.querySelector('.chat-input');
  var sendButton = document.querySelector('.chat-send');
  var noteNode = document.querySelector('.chat-note');
  var banner = document.querySelector('.sign-in-banner');

  var kept = shell.recall(CHATS_VIEW);
  var state = {
    chats: Array.isArray(kept) ? kept : null,
    current: null,
    view: null,
    opening: null,
    asking: false,
    following: 0,
    taskId: null
  };

  function isBusy() {
    return state.asking || state.following > 0;
  }

  function errorText(code) {
    var key = Object.prototype.hasOwnProperty.call(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : 'failed';
    return texts[key];
  }

  function logged(command) {
    return function (error) { console.error(command + ' failed', error); };
  }

  function newKey() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
    return Date.now() + '-' + Math.random().toString(16).slice(2);
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function isBlank(text) {
    return String(text === undefined || text === null ? '' : text).trim() === '';
  }

  // The address and the list.

  function showAddress() {
    var address = state.current === null ? 'chat.html' : 'chat.html?chat=' + encodeURIComponent(state.current);
    try {
      window.history.replaceState(null, '', address);
    } catch (error) {
      console.warn('address not updated', error);
    }
  }

  function dayLabel(ms) {
    var when = new Date(ms);
    var now = new Date();
    if (when.toDateString() === now.toDateString()) {
      return when.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
    }
    if (when.getFullYear() === now.getFullYear()) {
      return when.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
    }
    return when.toLocaleDateString(locale, { dateStyle: 'medium' });
  }

  function drawList() {
    clear(listNode);
    if (state.chats === null) {
      listNode.appendChild(element('li', 'chat-list-empty', texts.loadingChats));
      return;
    }
    if (!state.chats.length) {
      listNode.appendChild(element('li', 'chat-list-empty', texts.noChats));
      return;
    }
    state.chats.forEach(function (chat) {
      var row = element('li');
      var button = element('button', 'chat-list-item');
      button.type = 'button';
      if (chat.id === state.current) {
        button.classList.add('is-active');
        button.setAttribute('aria-current', 'true');
      }
      button.appendChild(element('span', 'chat-list-title', isBlank(chat.title) ? texts.untitled : chat.title));
      if (chat.at !== null && chat.at !== undefined) {
        button.appendChild(element('span', 'chat-list-date', dayLabel(chat.at)));
      }
      button.addEventListener('click', function () {
        if (!isBusy()) openChat(chat.id);
      });
      row.appendChild(button);
      listNode.appendChild(row);
    });
  }

  function loadList() {
    return shell.invoke('chat_list').then(function (chats) {
      state.chats = Array.isArray(chats) ? chats : [];
      shell.remember(CHATS_VIEW, state.chats);
      var open = state.chats.filter(function (chat) { return chat.id === state.current; })[0];
      if (open && state.view && !isBlank(open.title) && open.title !== state.view.title) {
        state.view.title = open.title;
        drawTitle();
      }
    }, function (error) {
      if (SIGNED_OUT_ERRORS.indexOf(error) >= 0) {
        state.chats = [];
        shell.remember(CHATS_VIEW, null);
      } else {
        logged('chat_list')(error);
        if (state.chats === null) state.chats = [];
      }
    }).then(drawList);
  }

  // The thread.

  function nearBottom() {
    return scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= NEAR_BOTTOM_PX;
  }

  function toBottom() {
    scroller.scrollTop = scroller.scrollHeight;
  }

  function drawTitle() {
    var view = state.view;
    titleNode.textContent = view && view.id !== null && view.id !== undefined
      ? (isBlank(view.title) ? texts.untitled : view.title) : '';
  }

  function updateCompose() {
    var view = state.view;
    var writable = !view || view.can_write !== false;
    input.disabled = !writable;
    sendButton.disabled = !writable || isBusy() || state.opening !== null;
    noteNode.textContent = writable ? texts.note : texts.readOnly;
    input.placeholder = view && view.messages && view.messages.length ? texts.placeholderFollow : texts.placeholder;
  }

  function growInput() {
    input.style.height = 'auto';
    input.style.height = Math.min(input.scrollHeight, COMPOSE_MAX_PX) + 'px';
  }

  function putIntoCompose(text) {
    input.value = text;
    growInput();
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
  }

  function drawEmptyState() {
    var empty = element('div', 'chat-empty');
    empty.appendChild(element('h2', 'chat-empty-title', texts.emptyTitle));
    empty.appendChild(element('p', 'chat-empty-body muted', texts.emptyBody));
    var examples = element('div', 'chat-examples');
    texts.examples.forEach(function (example) {
      var button = element('button', 'chat-example', example);
      button.type = 'button';
      button.addEventListener('click', function () { putIntoCompose(example); });
      examples.appendChild(button);
    });
    empty.appendChild(examples);
    thread.appendChild(empty);
  }

  function questionBubble(text) {
    return element('div', 'chat-question', text);
  }

  // An answer card: its step line, its body, its notes.
  function answerCard() {
    var card = element('article', 'chat-answer');
    card.step = element('p', 'chat-step');
    card.body = element('div', 'chat-answer-body prose');
    card.notes = element('div', 'chat-notes');
    card.appendChild(card.step);
    card.appendChild(card.body);
    card.appendChild(card.notes);
    return card;
  }

  function setStep(card, text) {
    card.step.textContent = text;
  }

  function openWebsite() {
    shell.openSite(SITE_CHAT_PATH + encodeURIComponent(state.current === null ? '' : state.current));
  }

  function openReports() {
    window.location.href = REPORTS_SCREEN;
  }

  function addNote(card, text, linkText, onLink) {
    var note = element('p', 'chat-answer-note', text);
    if (linkText) {
      var link = element('button', 'link-button', linkText);
      link.type = 'button';
      link.addEventListener('click', onLink);
      note.appendChild(document.createTextNode(' '));
      note.appendChild(link);
    }
    card.notes.appendChild(note);
  }

  function drawThread() {
    var view = state.view;
    clear(thread);
    drawTitle();
    if (!view.messages.length) {
      drawEmptyState();
    } else {
      view.messages.forEach(function (message) {
        if (message.role === 'user') {
          thread.appendChild(questionBubble(message.text));
          return;
        }
        var card = answerCard();
        card.body.innerHTML = message.html || '';
        thread.appendChild(card);
        if (message.running_task) {
          setStep(card, texts.thinking);
          follow(card, message.running_task);
        }
      });
    }
    updateCompose();
    toBottom();
  }

  // Until the chat is open there is no thread to put a question into: Ask waits for it, while the
  // list and New chat stay free to leave a chat that is slow to open.
  function openChat(id) {
    state.current = id;
    state.opening = id;
    showAddress();
    drawList();
    clear(thread);
    thread.appendChild(element('p', 'chat-loading muted', texts.loading));
    updateCompose();
    return shell.invoke('chat_open', { id: id }).then(function (view) {
      if (state.current !== id) return;
      state.opening = null;
      state.view = view;
      drawThread();
    }, function (error) {
      if (state.current !== id) return;
      state.opening = null;
      // The chat stays the one at the address: a question asked now continues it.
      state.view = { id: id, title: '', can_write: true, messages: [] };
      updateCompose();
      clear(thread);
      var text = errorText(error);
      thread.appendChild(element('p', 'chat-error', text === texts.failed ? texts.openFailed : text));
    });
  }

  // The screen opened to start a chat keeps the address it was opened with (a question to put
  // into the box stays in it); the New chat button shows the plain address.
  function newChat(keepAddress) {
    if (isBusy()) return;
    state.current = null;
    state.opening = null;
    state.view = { id: null, title: '', can_write: true, messages: [] };
    if (keepAddress !== true) showAddress();
    drawList();
    drawThread();
    input.focus();
  }

  // Following one answer.

  function follow(card, taskId) {
    var answer = { markdown: '', drawn: null, timer: null, final: false, finished: false, cut: false };
    state.taskId = taskId;
    state.following += 1;
    updateCompose();
    var stop = element('button', 'button chat-stop', texts.stop);
    stop.type = 'button';
    stop.addEventListener('click', function () {
      if (answer.finished || state.taskId === null) return;
      stop.disabled = true;
      shell.invoke('chat_stop', { taskId: taskId }).catch(logged('chat_stop'));
    });
    card.appendChild(stop);

    // Markdown already drawn is not rendered again (a snapshot can repeat what is shown).
    function redraw() {
      answer.timer = null;
      if (answer.markdown === answer.drawn) return;
      answer.drawn = answer.markdown;
      var near = nearBottom();
      shell.invoke('chat_render', { markdown: answer.markdown }).then(function (html) {
        if (answer.final) return;
        card.body.innerHTML = html;
        if (near) toBottom();
      }, logged('chat_render'));
    }

    function scheduleRedraw() {
      if (answer.timer === null && !answer.final) answer.timer = setTimeout(redraw, REDRAW_MS);
    }

    function finish() {
      if (answer.finished) return;
      answer.finished = true;
      clearTimeout(answer.timer);
      answer.timer = null;
      if (stop.parentNode) stop.parentNode.removeChild(stop);
      if (state.taskId === taskId) state.taskId = null;
      state.following -= 1;
      updateCompose();
    }

    function onFinal(event) {
      answer.final = true;
      clearTimeout(answer.timer);
      answer.timer = null;
      setStep(card, '');
      var near = nearBottom();
      if (!isBlank(event.html)) {
        card.body.innerHTML = event.html;
      } else if (isBlank(answer.markdown)) {
        clear(card.body);
        addNote(card, texts.emptyAnswer, texts.openWebsite, openWebsite);
      }
      if (event.partial === true) addNote(card, texts.partial);
      if (near) toBottom();
      finish();
    }

    function onEvent(event) {
      if (!event || typeof event !== 'object') return;
      switch (event.kind) {
        case 'text':
          answer.markdown += String(event.content === undefined ? '' : event.content);
          setStep(card, texts.writing);
          scheduleRedraw();
          break;
        case 'snapshot':
          answer.markdown = String(event.content === undefined ? '' : event.content);
          scheduleRedraw();
          break;
        case 'step':
          setStep(card, shell.fill(texts.step, { label: event.label }));
          break;
        case 'report':
          addNote(card, texts.reportStarted, texts.openReports, openReports);
          break;
        case 'reconnecting':
          setStep(card, texts.reconnecting);
          break;
        case 'cut':
          if (!answer.cut) addNote(card, texts.cut, texts.openWebsite, openWebsite);
          answer.cut = true;
          break;
        case 'final':
          onFinal(event);
          break;
        case 'needs_input':
          setStep(card, '');
          addNote(card, texts.needsInput, texts.openWebsite, openWebsite);
          finish();
          break;
        case 'stopped':
          setStep(card, texts.stopped);
          finish();
          break;
        case 'failed':
          setStep(card, '');
          addNote(card, errorText(event.code));
          finish();
          break;
        default:
          break;
      }
    }

    // The bridge keeps every channel of the page for good, so once the follow has ended (no event
    // comes after its answer) the handler lets go of the card, its Markdown and its timers:
    // otherwise every answer ever followed stays in memory after its chat is left.
    var channel = new window.__QUOV__.Channel();
    channel.onmessage = onEvent;
    function release() {
      channel.onmessage = null;
    }
    return shell.invoke('chat_follow', {
      taskId: taskId, conversationId: state.current, onEvent: channel
    }).then(function () {
      release();
      finish();
    }, function (error) {
      release();
      setStep(card, '');
      addNote(card, errorText(error));
      finish();
    });
  }

  // Asking.

  function ask() {
    var typed = input.value;
    var question = typed.trim();
    if (question === '' || isBusy() || input.disabled || state.opening !== null) return;
    var view = state.view;
    if (!view.messages.length) clear(thread);
    thread.appendChild(questionBubble(question));
    var card = answerCard();
    setStep(card, texts.thinking);
    thread.appendChild(card);
    toBottom();
    input.value = '';
    growInput();
    state.asking = true;
    updateCompose();
    shell.invoke('chat_ask', { question: question, conversationId: state.current, key: newKey() })
      .then(function (started) {
        if (state.current === null) {
          state.current = started.conversation_id;
          view.id = started.conversation_id;
          showAddress();
        }
        view.messages.push({ role: 'user', text: question });
        loadList();
        var following = follow(card, started.task_id);
        state.asking = false;
        updateCompose();
        return following.then(loadList);
      }, function (error) {
        setStep(card, '');
        addNote(card, errorText(error));
        input.value = typed;
        growInput();
        state.asking = false;
        updateCompose();
      });
  }

  // Wiring.

  function writeTexts() {
    document.title = 'QUOV · ' + texts.title;
    Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (node) {
      var key = node.getAttribute('data-text');
      if (Object.prototype.hasOwnProperty.call(texts, key)) node.textContent = texts[key];
    });
  }

  function onThreadClick(event) {
    shell.followSiteLink(event, thread);
  }

  function onKey(event) {
    if (event.key !== 'Enter' || event.shiftKey) return;
    if (event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    ask();
  }

  function start() {
    writeTexts();
    drawList();
    var query = new URLSearchParams(window.location.search);
    if (query.has('chat')) {
      openChat(query.get('chat'));
    } else {
      newChat(true);
      if (query.has('ask')) putIntoCompose(query.get('ask'));
    }
    shell.onChange(function (shared) { banner.hidden = !shared.signedOut; });
    banner.hidden = !shell.shared.signedOut;
    document.querySelector('.sign-in').addEventListener('click', function () { shell.signIn(); });
    document.querySelector('.new-chat').addEventListener('click', function () { newChat(); });
    thread.addEventListener('click', onThreadClick);
    input.addEventListener('input', growInput);
    input.addEventListener('keydown', onKey);
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      ask();
    });
    shell.mount('chat').then(loadList);
    setInterval(function () {
      if (document.visibilityState === 'visible' && !isBusy()) loadList();
    }, LIST_REFRESH_MS);
  }

  start();
})();
