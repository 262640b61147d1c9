// The brief screen: the past week's deal updates and new signals, the catalysts of the coming two
// weeks and the deals gone quiet, from one command (app_brief_full). Every service value is set
// as text.
(function () {
  'use strict';

  var shell = window.quovShell;
  var RETRY_MS = 30000;
  var BODY_LIMIT = 220;
  var SEPARATOR = ' · ';
  var SIGNED_OUT_ERRORS = ['signed_out', 'no_region'];
  var WEB_ADDRESS = /^https?:\/\//i;

  var TEXTS = {
    en: {
      title: 'Morning brief', sub: 'The past week, from your deals and watch list',
      openSite: 'Open on the website', dealsTitle: 'Deal updates', signalsTitle: 'New signals',
      catalystsTitle: 'Catalysts ahead', quietTitle: 'Deals going quiet',
      dealsEmpty: 'No changes to your deals this week.',
      signalsEmpty: 'No new signals on your watch list this week.',
      catalystsEmpty: 'No catalysts in the next two weeks.',
      quietEmpty: 'None of your deals has gone quiet.', source: 'Source',
      lastUpdated: 'last updated {date}', loading: 'Loading the brief…',
      failed: "The brief couldn't load. It will be tried again shortly.",
      signedOut: 'Sign in to QUOV to see your brief.'
    },
    zh: {
      title: '晨报', sub: '过去一周，来自您的交易和关注列表', openSite: '在网站中打开',
      dealsTitle: '交易动态', signalsTitle: '新信号', catalystsTitle: '即将到来的催化事件',
      quietTitle: '停滞的交易', dealsEmpty: '本周您的交易没有变化。',
      signalsEmpty: '本周关注列表没有新信号。', catalystsEmpty: '未来两周没有催化事件。',
      quietEmpty: '没有停滞的交易。', source: '来源', lastUpdated: '最近更新 {date}',
      loading: '正在加载晨报…', failed: '晨报暂时无法加载，稍后会重试。',
      signedOut: '请先登录 QUOV 再查看晨报。'
    }
  };
  var STAGES = {
    en: {
      prep: 'Asset preparation', outreach: 'Outreach', nda_pitch: 'NDA / pitch',
      dd: 'Due diligence', negotiation: 'Negotiation', closed_won: 'Closed won',
      closed_lost: 'Closed lost'
    },
    zh: {
      prep: '资产准备', outreach: '买方触达', nda_pitch: 'NDA / 推介', dd: '尽职调查',
      negotiation: '谈判', closed_won: '已成交', closed_lost: '已终止'
    }
  };

  var TEXT = TEXTS[shell.language];
  var LOCALE = shell.language === 'zh' ? 'zh-CN' : 'en';
  var retry = null;

  function find(selector) { return document.querySelector(selector); }

  function text(value) { return typeof value === 'string' ? value : ''; }

  function joinParts(parts) {
    return parts.filter(function (part) {
      return typeof part === 'string' && part.trim() !== '';
    }).join(SEPARATOR);
  }

  function shortDate(value) {
    value = text(value);
    if (!value) return '';
    var date = new Date(value.replace(' ', 'T'));
    if (isNaN(date.getTime())) return value;
    return date.toLocaleDateString(LOCALE, { month: 'short', day: 'numeric' });
  }

  function codeWords(code) {
    var words = text(code).replace(/[_-]+/g, ' ').trim();
    return words.charAt(0).toUpperCase() + words.slice(1);
  }

  function stageName(code) {
    var trimmed = text(code).trim();
    var stages = STAGES[shell.language];
    return Object.prototype.hasOwnProperty.call(stages, trimmed) ? stages[trimmed] : codeWords(trimmed);
  }

  function cutBody(body) {
    body = text(body);
    return body.length > BODY_LIMIT ? body.slice(0, BODY_LIMIT) + '…' : body;
  }

  function setState(message) {
    var state = find('.brief-state');
    state.textContent = message || '';
    state.hidden = !message;
  }

  function row(title, sub, link) {
    var node = shell.element('div', 'row');
    var words = shell.element('div', 'row-text');
    words.appendChild(shell.element('span', 'row-title', title));
    if (sub) words.appendChild(shell.element('span', 'row-sub', sub));
    node.appendChild(words);
    if (link) node.appendChild(link);
    return node;
  }

  function sourceLink(url) {
    if (typeof url !== 'string' || !WEB_ADDRESS.test(url)) return null;
    var anchor = shell.element('a', 'link-button', TEXT.source);
    anchor.href = url;
    anchor.addEventListener('click', function (event) {
      event.preventDefault();
      window.location.href = url;
    });
    return anchor;
  }

  function fillList(name, entries, makeRow, emptyText) {
    var list = find('.' + name + '-list');
    var count = find('.' + name + '-count');
    var rows = (Array.isArray(entries) ? entries : []).filter(function (entry) {
      return entry && typeof entry === 'object';
    }).map(makeRow);
    list.textContent = '';
    count.textContent = String(rows.length);
    count.hidden = rows.length === 0;
    if (!rows.length) list.appendChild(shell.element('p', 'card-empty', emptyText));
    rows.forEach(function (node) { list.appendChild(node); });
  }

  function render(brief) {
    brief = brief && typeof brief === 'object' ? brief : {};
    fillList('deals', brief.pipeline_changes, function (change) {
      var title = text(change.opportunity_name) || text(change.project_name);
      return row(title, joinParts([change.project_name, codeWords(change.event_type),
        shortDate(change.created_at)]));
    }, TEXT.dealsEmpty);
    fillList('signals', brief.recent_signals, function (signal) {
      var when = text(signal.occurred_at) ? signal.occurred_at : signal.created_at;
      return row(text(signal.title), joinParts([cutBody(signal.body), shortDate(when)]),
        sourceLink(signal.source_url));
    }, TEXT.signalsEmpty);
    fillList('catalysts', brief.watched_catalysts, function (catalyst) {
      return row(joinParts([catalyst.company, catalyst.asset]),
        joinParts([catalyst.event, catalyst.phase, catalyst.indication, catalyst.date]));
    }, TEXT.catalystsEmpty);
    fillList('quiet', brief.stale_opportunities, function (deal) {
      var updated = text(deal.last_updated) ?
        shell.fill(TEXT.lastUpdated, { date: shortDate(deal.last_updated) }) : '';
      return row(text(deal.name), joinParts([stageName(deal.stage), deal.counterparty, updated]));
    }, TEXT.quietEmpty);
  }

  function load() {
    retry = null;
    shell.invoke('app_brief_full').then(function (brief) {
      render(brief);
      setState('');
    }, function (error) {
      if (SIGNED_OUT_ERRORS.indexOf(error) >= 0) {
        setState(TEXT.signedOut);
        return;
      }
      console.error('app_brief_full failed', error);
      setState(TEXT.failed);
      retry = setTimeout(load, RETRY_MS);
    });
  }

  document.title = 'QUOV · ' + TEXT.title;
  Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (node) {
    var value = TEXT[node.getAttribute('data-text')];
    if (typeof value === 'string') node.textContent = value;
  });
  setState(TEXT.loading);
  find('.open-site').addEventListener('click', function () { shell.openSite('/brief'); });
  shell.mount('today').then(load, load);
})();
