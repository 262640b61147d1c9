// The region picker: one click on a region card chooses the service region; the program then
// sends the window on to the next page.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      title: 'Welcome to QUOV',
      lead: 'Choose the region where your QUOV account was created.',
      regionsLabel: 'Region',
      chinaName: 'China',
      chinaNote: 'Accounts registered in mainland China',
      globalName: 'Global',
      globalNote: 'Accounts registered outside mainland China',
      current: 'Current',
      hint: 'You can change this later from the menu: Switch Region.',
      error: 'QUOV could not open. Check your internet connection and try again.'
    },
    zh: {
      title: '欢迎使用 QUOV',
      lead: '请选择您的 QUOV 账户所在区域。',
      regionsLabel: '区域',
      chinaName: '中国区',
      chinaNote: '在中国大陆注册的账户',
      globalName: '海外区',
      globalNote: '在中国大陆以外注册的账户',
      current: '当前',
      hint: '之后可在菜单「切换区域」中更改。',
      error: 'QUOV 无法打开，请检查网络连接后重试。'
    }
  };

  var MAC_AGENT = /Macintosh|Mac OS X/;
  // The shell moves the window by a strip so marked; the window's title bar is hidden on the Mac.
  var DRAG_REGION_ATTRIBUTE = 'data-quov-drag-region';

  function isChinese() {
    return (navigator.language || 'en').toLowerCase().indexOf('zh') === 0;
  }

  var texts = isChinese() ? TEXTS.zh : TEXTS.en;

  function cards() {
    return Array.prototype.slice.call(document.querySelectorAll('.region-card[data-region]'));
  }

  function applyTexts() {
    document.documentElement.lang = isChinese() ? 'zh-CN' : 'en';
    document.querySelectorAll('[data-text]').forEach(function (node) {
      var text = texts[node.getAttribute('data-text')];
      if (text) node.textContent = text;
    });
  }

  function addDragStrip() {
    if (!MAC_AGENT.test(navigator.userAgent)) return;
    var strip = document.createElement('div');
    strip.className = 'drag-strip';
    strip.setAttribute(DRAG_REGION_ATTRIBUTE, 'deep');
    document.body.insertBefore(strip, document.body.firstChild);
  }

  function markCurrent() {
    var current = new URLSearchParams(window.location.search).get('current');
    cards().forEach(function (card) {
      card.classList.toggle('is-current', card.getAttribute('data-region') === current);
    });
  }

  function setEnabled(enabled) {
    cards().forEach(function (card) { card.disabled = !enabled; });
  }

  function choose(card) {
    if (card.disabled) return;
    setEnabled(false);
    card.classList.add('is-loading');
    window.__QUOV__.invoke('choose_region', { region: card.getAttribute('data-region') })
      .then(function () {
        // The program replaces this page.
      }, function (error) {
        console.error('choose_region failed', error);
        setEnabled(true);
        card.classList.remove('is-loading');
        var alert = document.querySelector('.alert');
        alert.textContent = texts.error;
        alert.hidden = false;
      });
  }

  function start() {
    applyTexts();
    addDragStrip();
    markCurrent();
    cards().forEach(function (card) {
      card.addEventListener('click', function () { choose(card); });
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
