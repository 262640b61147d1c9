// The record screen: one company, drug, deal, trial or patent of the service, named by its site
// path in the query pair `link`, with its facts, passages, source and lists. Every service value
// is set as text; the record's own web links go through the main window to the browser.
(function () {
  'use strict';

  var shell = window.quovShell;
  var results = window.quovResults;
  var LIST_ROWS_FIRST = 8;
  var LIST_ROWS_MORE = 25;
  var RETRY_MS = 30000;
  var SEPARATOR = ' · ';
  var NOT_FOUND_ERRORS = ['not_found', 'not a record'];
  var SIGNED_OUT_ERRORS = ['signed_out', 'no_region'];
  var WEB_ADDRESS = /^https?:\/\//i;

  var TEXTS = {
    en: {
      back: 'Back', ask: 'Ask QUOV', askPrompt: 'What should I know about {name}?',
      openSite: 'Open on the website', signedOut: 'Sign in to QUOV to see this record.',
      signIn: 'Sign in', loading: 'Loading…',
      notFound: 'QUOV has no record at this address. It may have been renamed or merged.',
      failed: "This record couldn't load. It will be tried again shortly.",
      kinds: { companies: 'Company', assets: 'Drug', deals: 'Deal', clinical: 'Trial', ip: 'Patent' },
      facts: 'Overview', drugs: 'Drugs', deals: 'Deals', trials: 'Trials',
      partners: 'Companies with rights', licences: 'Also filed under',
      linkedDeals: 'Deals for this drug', regulatory: 'Regulatory events',
      linkedDrugs: 'Drugs in this deal', source: 'Source', readSource: 'Read the source',
      more: 'Show more', loadingMore: 'Loading…', showing: '{shown} of {total}',
      none: 'None recorded.', listFailed: "This list couldn't load.", 'with': 'with {name}',
      website: 'Website'
    },
    zh: {
      back: '返回', ask: '问 QUOV', askPrompt: '介绍一下{name}的关键情况', openSite: '在网站中打开',
      signedOut: '请先登录 QUOV 再查看。', signIn: '登录', loading: '正在加载…',
      notFound: 'QUOV 中没有这个记录，可能已改名或合并。', failed: '暂时无法加载，稍后会重试。',
      kinds: { companies: '公司', assets: '药物', deals: '交易', clinical: '临床', ip: '专利' },
      facts: '概况', drugs: '药物', deals: '交易', trials: '临床试验', partners: '拥有权益的公司',
      licences: '其他公司名下的同一药物', linkedDeals: '相关交易', regulatory: '监管事件',
      linkedDrugs: '交易涉及的药物', source: '来源', readSource: '查看来源', more: '显示更多',
      loadingMore: '正在加载…', showing: '{shown} / {total}', none: '暂无记录。',
      listFailed: '这个列表暂时无法加载。', 'with': '与 {name}', website: '网址'
    }
  };

  var ROLES = {
    owner: ['Owner', '持有方'], licensee: ['Licensee', '被许可方'], licensor: ['Licensor', '许可方'],
    originator: ['Originator', '原研方'], partner: ['Partner', '合作方'],
    licensed_to: ['Licensed to', '许可给'], licensed_from: ['Licensed from', '许可自'],
    subject: ['Main drug', '主要药物'], included: ['Included', '包含']
  };

  // English words of stored values, shown on English screens only.
  var STATUS_WORDS = {
    dataStatus: { '待读出': 'Awaiting readout', '已读出': 'Read out', '已完成': 'Completed', '进行中': 'Ongoing' },
    outcome: { '进行中': 'Ongoing', '阳性': 'Positive', '阴性': 'Negative', '达到': 'Met', '未达到': 'Not met' }
  };

  // How a fact's value is shown: a word map of labels.js, money, a status word, or a record it
  // opens (a company by the value, a drug by the value and the company field named).
  function map(name) { return { map: name }; }
  function status(name) { return { status: name }; }
  var MONEY = { money: true };
  var OPENS_COMPANY = { opens: 'company' };
  function opensDrug(companyKey) { return { opens: 'drug', company: companyKey }; }

  var FIELDS = {
    companies: [
      ['客户类型', 'Type', '类型', map('companyType')], ['所处国家', 'Country', '国家', map('country')],
      ['Ticker', 'Ticker', '股票代码'], ['疾病领域', 'Therapy areas', '疾病领域'],
      ['主要资产或技术平台的类型', 'Main modality', '主要技术平台'],
      ['核心产品的阶段', 'Lead stage', '核心产品阶段'], ['核心资产主要适应症', 'Lead indications', '核心适应症'],
      ['市值/估值', 'Market value', '市值/估值'], ['年收入', 'Revenue', '年收入'], ['现金', 'Cash', '现金'],
      ['母公司', 'Parent company', '母公司', OPENS_COMPANY], ['英文名', 'English name', '英文名'],
      ['中文名', 'Chinese name', '中文名'], ['曾用名', 'Former names', '曾用名']
    ],
    assets: [
      ['所属客户', 'Company', '所属公司', OPENS_COMPANY], ['临床阶段', 'Stage', '临床阶段'],
      ['靶点', 'Target', '靶点'], ['作用机制(MOA)', 'Mechanism', '作用机制'],
      ['技术平台类别', 'Modality', '技术平台'], ['给药途径', 'Route', '给药途径'],
      ['疾病领域', 'Therapy area', '疾病领域'], ['适应症', 'Indications', '适应症'],
      ['英文通用名', 'Generic name', '英文通用名'], ['中文通用名', 'Chinese generic name', '中文通用名'],
      ['商品名', 'Brand name', '商品名'], ['内部代号', 'Code', '内部代号'], ['资产代号', 'Code', '资产代号'],
      ['下一个临床节点', 'Next milestone', '下一个临床节点'],
      ['节点预计时间', 'Milestone expected', '节点预计时间'], ['监管状态', 'Regulatory status', '监管状态'],
      ['关键试验名称', 'Key trial', '关键试验']
    ],
    deals: [
      ['交易类型', 'Type', '交易类型', map('dealType')],
      ['买方公司', 'Buyer / licensee', '买方', OPENS_COMPANY],
      ['卖方/合作方', 'Seller / partner', '卖方/合作方', OPENS_COMPANY], ['资产名称', 'Asset', '资产'],
      ['靶点', 'Target', '靶点'], ['临床阶段', 'Stage at signing', '临床阶段'],
      ['适应症', 'Indications', '适应症'], ['技术平台', 'Modality', '技术平台'],
      ['宣布日期', 'Announced', '宣布日期'], ['首付款($M)', 'Upfront', '首付款', MONEY],
      ['里程碑总额($M)', 'Milestones', '里程碑总额', MONEY], ['交易总额($M)', 'Total value', '交易总额', MONEY],
      ['特许权结构', 'Royalties', '特许权结构']
    ],
    clinical: [
      ['试验ID', 'Registry ID', '试验编号'], ['资产名称', 'Drug', '药物', opensDrug('公司名称')],
      ['公司名称', 'Company', '公司', OPENS_COMPANY], ['临床期次', 'Phase', '临床期次'],
      ['适应症', 'Indication', '适应症'], ['试验设计类型', 'Design', '试验设计'],
      ['总入组人数', 'Enrolment', '总入组人数'], ['臂名称', 'Arm', '臂名称'], ['给药方案', 'Dosing', '给药方案'],
      ['主要终点名称', 'Primary endpoint', '主要终点'], ['主要终点_HR', 'Hazard ratio', 'HR'],
      ['主要终点_p值', 'p-value', 'p 值'], ['主要终点_CI95', '95% CI', '95% CI'],
      ['主要终点达成', 'Endpoint met', '主要终点达成'], ['数据状态', 'Data status', '数据状态', status('dataStatus')],
      ['结果判定', 'Outcome', '结果判定', status('outcome')], ['下一个催化剂', 'Next catalyst', '下一个催化剂'],
      ['催化剂预计时间', 'Catalyst expected', '催化剂预计时间'], ['数据来源', 'Data from', '数据来源']
    ],
    ip: [
      ['专利持有人', 'Holder', '专利持有人'], ['关联公司', 'Company', '关联公司', OPENS_COMPANY],
      ['关联资产', 'Drug', '关联资产', opensDrug('关联公司')], ['专利类型', 'Type', '专利类型'],
      ['管辖区', 'Jurisdiction', '管辖区'], ['专利族', 'Family', '专利族'], ['申请日', 'Filed', '申请日'],
      ['授权日', 'Granted', '授权日'], ['到期日', 'Expires', '到期日'],
      ['PTE延期到期日', 'Extended expiry', 'PTE 延期到期日'], ['状态', 'Status', '状态', map('patentStatus')]
    ]
  };

  var PASSAGES = {
    companies: [['主要核心pipeline的名字', 'Core pipeline', '核心管线']],
    assets: [['资产描述', 'About this drug', '药物简介'], ['竞品情况', 'Competition', '竞品情况']],
    deals: [['里程碑节点', 'Milestones by stage', '里程碑节点']],
    clinical: [['主要终点定义', 'Primary endpoint definition', '主要终点定义'],
      ['关键AE描述', 'Key adverse events', '关键不良事件']],
    ip: [['权利要求摘要', 'Claims summary', '权利要求摘要']]
  };

  var ENGLISH_COPY = {
    '客户名称': 'name_i18n', '资产名称': 'name_i18n', '交易名称': 'name_i18n',
    '新闻标题': 'news_title_i18n', '适应症': 'indication_i18n', '靶点': 'target_i18n',
    '作用机制(MOA)': 'moa_i18n', '资产描述': 'description_i18n', '入选人群': 'population_i18n',
    '主要终点定义': 'endpoint_def_i18n', '主要终点名称': 'endpoint_name_i18n'
  };

  var english = shell.language !== 'zh';
  var TEXT = TEXTS[english ? 'en' : 'zh'];
  var link = new URLSearchParams(window.location.search).get('link') || '';
  var kind = (link.split('/')[1] || '').trim();
  var retry = null;
  var askName = '';

  function find(selector) { return document.querySelector(selector); }
  function has(object, key) { return Object.prototype.hasOwnProperty.call(object, key); }
  function label(entry) { return english ? entry[1] : entry[2]; }

  // Value rules.

  function clean(value) {
    if (value === undefined || value === null || typeof value === 'object') return '';
    return String(value).trim();
  }

  function readable(value) {
    var text = clean(value);
    if (/^\[[\s\S]*\]$/.test(text)) {
      var quoted = [];
      text.replace(/'([^']*)'|"([^"]*)"/g, function (_, single, double) {
        var piece = (single !== undefined ? single : double).trim();
        if (piece) quoted.push(piece);
        return '';
      });
      text = quoted.join(', ');
    }
    if (text.indexOf('|') >= 0) {
      text = text.split('|').map(function (piece) { return piece.trim(); })
        .filter(Boolean).join(', ');
    }
    return text;
  }

  function pick(record, key) {
    if (english && has(ENGLISH_COPY, key)) {
      var copy = readable(record[ENGLISH_COPY[key]]);
      if (copy) return copy;
    }
    return readable(record[key]);
  }

  function places(number, count) { return String(Number(number.toFixed(count))); }

  function money(value) {
    var text = clean(value);
    var number = Number(text.replace(/,/g, ''));
    if (text === '' || !isFinite(number) || number < 0) return text;
    if (english) {
      return number >= 1000 ? 'USD ' + places(number / 1000, 2) + 'bn' : 'USD ' + places(number, 1) + 'm';
    }
    return number >= 100 ? places(number / 100, 2) + ' 亿美元' : places(number * 100, 0) + ' 万美元';
  }

  function terms(row) {
    var upfront = clean(row['首付款($M)']);
    var total = clean(row['交易总额($M)']);
    var parts = [];
    if (upfront) parts.push(english ? money(upfront) + ' upfront' : '首付 ' + money(upfront));
    if (total) parts.push(english ? 'up to ' + money(total) : '总额最高 ' + money(total));
    return parts.join(english ? ', ' : '，');
  }

  function statusWord(table, value) {
    var words = STATUS_WORDS[table];
    return english && has(words, value) ? words[value] : value;
  }

  function valueWord(how, value) {
    if (!how) return value;
    if (how.money) return money(value);
    if (how.status) return statusWord(how.status, value);
    if (how.map) return results.word(how.map, value, shell.language);
    return value;
  }

  function join(parts) {
    return parts.map(clean).filter(Boolean).join(SEPARATOR);
  }

  function roleWord(code) {
    var trimmed = clean(code);
    return has(ROLES, trimmed) ? ROLES[trimmed][english ? 0 : 1] : trimmed;
  }

  // The website's own encoding of names in paths: blanks and slashes twice.
  function recordPath(word, names) {
    return '/' + word + '/' + names.map(function (name) {
      return encodeURIComponent(name).replace(/%20/g, '%2520').replace(/%2F/g, '%252F');
    }).join('/');
  }

  function companyPath(name) {
    var company = clean(name);
    return company ? recordPath('companies', [company]) : null;
  }

  function drugPath(company, drug) {
    var owner = clean(company);
    var name = clean(drug);
    return owner && name ? recordPath('assets', [owner, name]) : null;
  }

  function dealPath(name) {
    var deal = clean(name);
    return deal ? recordPath('deals', [deal]) : null;
  }

  function trialPath(id) {
    var trial = clean(id);
    return trial ? recordPath('clinical', [trial]) : null;
  }

  function webAddress(value) {
    var text = clean(value);
    return WEB_ADDRESS.test(text) ? text : null;
  }

  function openRecord(path) {
    window.location.href = 'entity.html?link=' + encodeURIComponent(path);
  }

  // Cards and rows.

  function setState(message) {
    var state = find('.entity-state');
    state.textContent = message || '';
    state.hidden = !message;
  }

  function card(title, count, wide) {
    var section = shell.element('section', 'card entity-card' + (wide ? ' entity-wide' : ''));
    var head = shell.element('div', 'card-head');
    head.appendChild(shell.element('h2', null, title));
    if (count) head.appendChild(shell.element('span', 'count', String(count)));
    section.appendChild(head);
    return section;
  }

  function linkButton(text, path) {
    var button = shell.element('button', 'link-button', text);
    button.type = 'button';
    button.addEventListener('click', function () { openRecord(path); });
    return button;
  }

  function factValuePath(record, entry, value) {
    var how = entry[3];
    if (!how || !how.opens) return null;
    if (how.opens === 'company') return companyPath(record[entry[0]]);
    return drugPath(record[how.company], record[entry[0]]);
  }

  function fact(name, valueNode) {
    var node = shell.element('div', 'fact');
    node.appendChild(shell.element('div', 'fact-label', name));
    var value = shell.element('div', 'fact-value');
    value.appendChild(valueNode);
    node.appendChild(value);
    return node;
  }

  function factsCard(record) {
    var grid = shell.element('div', 'facts');
    var shownLabels = {};
    (FIELDS[kind] || []).forEach(function (entry) {
      var value = pick(record, entry[0]);
      var name = label(entry);
      if (!value || has(shownLabels, name)) return;
      shownLabels[name] = true;
      var word = valueWord(entry[3], value);
      var path = factValuePath(record, entry, value);
      grid.appendChild(fact(name, path ? linkButton(word, path) : document.createTextNode(word)));
    });
    var site = webAddress(record['网址']);
    if (site) {
      var anchor = shell.element('a', null, site.replace(/^https?:\/\//i, '').replace(/\/$/, ''));
      anchor.href = site;
      grid.appendChild(fact(TEXT.website, anchor));
    }
    if (!grid.childNodes.length) return null;
    var section = card(TEXT.facts, null, true);
    section.appendChild(grid);
    return section;
  }

  function passageCards(record) {
    return (PASSAGES[kind] || []).map(function (entry) {
      var value = pick(record, entry[0]);
      if (!value) return null;
      var section = card(label(entry), null, true);
      section.appendChild(shell.element('p', 'passage', value));
      return section;
    }).filter(Boolean);
  }

  function sourceCard(record) {
    if (kind !== 'deals' && kind !== 'clinical') return null;
    var address = webAddress(record['来源链接']);
    var headline = pick(record, '新闻标题');
    if (!address && !headline) return null;
    var section = card(TEXT.source, null, true);
    if (headline) section.appendChild(shell.element('p', null, headline));
    if (address) {
      var anchor = shell.element('a', 'link-button', TEXT.readSource);
      anchor.href = address;
      section.appendChild(anchor);
    }
    return section;
  }

  function rowNode(row) {
    var node;
    if (row.path) {
      node = shell.element('button', 'row row-button');
      node.type = 'button';
      node.addEventListener('click', function () { openRecord(row.path); });
    } else {
      node = shell.element('div', 'row');
    }
    var words = shell.element('div', 'row-text');
    words.appendChild(shell.element('span', 'row-title', row.title));
    if (row.sub) words.appendChild(shell.element('span', 'row-sub', row.sub));
    node.appendChild(words);
    if (row.note) node.appendChild(shell.element('span', 'row-meta', row.note));
    if (row.path) node.appendChild(shell.element('span', 'row-chevron', '›'));
    return node;
  }

  function drugRow(r) {
    return {
      title: pick(r, '资产名称'), sub: join([readable(r['靶点']), pick(r, '适应症')]),
      note: clean(r['临床阶段']), path: drugPath(r['所属客户'], r['资产名称'])
    };
  }

  function dealRow(companyName) {
    return function (r) {
      var seller = clean(r['卖方/合作方']);
      var buyer = clean(r['买方公司']);
      var parties;
      if (companyName && companyName === seller) parties = shell.fill(TEXT['with'], { name: buyer });
      else if (companyName && companyName === buyer) parties = shell.fill(TEXT['with'], { name: seller });
      else parties = join([buyer, seller]);
      return {
        title: pick(r, '交易名称'),
        sub: join([results.word('dealType', clean(r['交易类型']), shell.language), parties, terms(r)]),
        note: clean(r['宣布日期']), path: dealPath(r['交易名称'])
      };
    };
  }

  function trialRow(r) {
    return {
      title: clean(r['试验ID']) || clean(r['记录ID']),
      sub: join([clean(r['资产名称']), pick(r, '适应症'), statusWord('dataStatus', clean(r['数据状态']))]),
      note: clean(r['临床期次']), path: trialPath(r['记录ID'])
    };
  }

  function objects(value) {
    return (Array.isArray(value) ? value : []).filter(function (entry) {
      return entry && typeof entry === 'object' && !Array.isArray(entry);
    });
  }

  // A list card shows 8 rows, then 25 more per click, asking the more-loader when it runs out.
  function listCard(title, total, rows, moreLoader) {
    var badge = total > 0 ? total : rows.length;
    var section = card(title, badge > 0 ? badge : null, false);
    if (!rows.length) {
      section.appendChild(shell.element('p', 'card-empty', TEXT.none));
      return section;
    }
    var list = shell.element('div', 'rows');
    var foot = shell.element('div', 'card-foot entity-foot');
    var counter = shell.element('span', 'list-counter muted');
    var more = shell.element('button', 'link-button list-more', TEXT.more);
    more.type = 'button';
    foot.appendChild(counter);
    foot.appendChild(more);
    section.appendChild(list);
    section.appendChild(foot);
    var waiting = rows.slice();
    var shown = 0;

    function update() {
      var all = Math.max(total, shown + waiting.length);
      counter.textContent = all > shown ? shell.fill(TEXT.showing, { shown: shown, total: all }) : '';
      more.hidden = !(waiting.length || (moreLoader && shown < all));
      foot.hidden = more.hidden && !counter.textContent;
    }
    function showNext(count) {
      waiting.splice(0, count).forEach(function (row) {
        list.appendChild(rowNode(row));
        shown += 1;
      });
      update();
    }
    more.addEventListener('click', function () {
      if (waiting.length || !moreLoader) {
        showNext(LIST_ROWS_MORE);
        return;
      }
      more.disabled = true;
      more.textContent = TEXT.loadingMore;
      moreLoader().then(function (added) {
        if (!added.length) moreLoader = null;
        waiting = waiting.concat(added);
      }, function (error) {
        console.error('more rows failed', error);
      }).then(function () {
        more.disabled = false;
        more.textContent = TEXT.more;
        showNext(LIST_ROWS_MORE);
      });
    });
    showNext(LIST_ROWS_FIRST);
    return section;
  }

  function itemsOf(answer) {
    if (Array.isArray(answer)) return answer;
    if (answer && Array.isArray(answer.items)) return answer.items;
    if (answer && Array.isArray(answer.data)) return answer.data;
    return [];
  }

  // A placeholder card holds the list's place while its first page loads.
  function pagedList(title, list, makeRow) {
    var placeholder = card(title, null, false);
    shell.invoke('app_entity_list', { link: link, list: list, page: 1 }).then(function (answer) {
      var items = itemsOf(answer);
      var total = !Array.isArray(answer) && answer && typeof answer.total === 'number' ?
        answer.total : items.length;
      var pages = answer && typeof answer.total_pages === 'number' ? answer.total_pages : 1;
      var page = 1;
      var loader = pages > 1 ? function () {
        if (page >= pages) return Promise.resolve([]);
        // A page that fails is asked for again at the next click.
        var next = page + 1;
        return shell.invoke('app_entity_list', { link: link, list: list, page: next })
          .then(function (answer) {
            page = next;
            return objects(itemsOf(answer)).map(makeRow);
          });
      } : null;
      var filled = listCard(title, total, objects(items).map(makeRow), loader);
      if (placeholder.parentNode) placeholder.parentNode.replaceChild(filled, placeholder);
    }, function (error) {
      console.error('app_entity_list failed', list, error);
      placeholder.appendChild(shell.element('p', 'card-empty', TEXT.listFailed));
    });
    return placeholder;
  }

  function lists(record) {
    if (kind === 'companies') {
      var company = clean(record['客户名称']);
      return [pagedList(TEXT.drugs, 'assets', drugRow),
        pagedList(TEXT.deals, 'deals', dealRow(company)),
        pagedList(TEXT.trials, 'trials', trialRow)];
    }
    if (kind === 'assets') {
      var cards = [];
      var organizations = objects(record.relations && record.relations.organizations)
        .filter(function (o) { return clean(o.canonical_name); });
      if (organizations.length >= 2) {
        cards.push(listCard(TEXT.partners, 0, organizations.map(function (o) {
          var subtype = clean(o.entity_subtype);
          return {
            title: clean(o.canonical_name), sub: join([roleWord(o.role), o.territory]),
            path: !subtype || subtype === 'company' ? companyPath(o.canonical_name) : null
          };
        }), null));
      }
      var licences = objects(record.licence_links);
      if (licences.length) {
        cards.push(listCard(TEXT.licences, 0, licences.map(function (l) {
          return {
            title: clean(l.name), sub: join([l.company, roleWord(l.relation), l.territory]),
            note: clean(l.stage), path: drugPath(l.company, l.name)
          };
        }), null));
      }
      var deals = objects(record.linked_deals);
      if (deals.length) {
        cards.push(listCard(TEXT.linkedDeals, 0, deals.map(dealRow(clean(record['所属客户']))), null));
      }
      var events = objects(record.regulatory_events);
      if (events.length) {
        cards.push(listCard(TEXT.regulatory, 0, events.map(function (e) {
          return {
            title: clean(e.event_type).replace(/_/g, ' '), sub: join([e.registry_source, e.registry_key]),
            note: clean(e.event_date)
          };
        }), null));
      }
      cards.push(pagedList(TEXT.trials, 'trials', trialRow));
      return cards;
    }
    if (kind === 'deals') {
      var drugs = objects(record.linked_assets);
      if (!drugs.length) return [];
      return [listCard(TEXT.linkedDrugs, 0, drugs.map(function (d) {
        return {
          title: clean(d.asset_name), sub: join([d.company, d.target, roleWord(d.role)]),
          note: clean(d.stage), path: drugPath(d.company, d.asset_name)
        };
      }), null)];
    }
    return [];
  }

  function recordTitle(record) {
    if (kind === 'companies') {
      return english ? clean(record.name_i18n) || clean(record['英文名']) || clean(record['客户名称']) :
        clean(record['客户名称']);
    }
    if (kind === 'assets') return pick(record, '资产名称');
    if (kind === 'deals') return pick(record, '交易名称');
    if (kind === 'clinical') return clean(record['试验ID']) || clean(record['记录ID']);
    if (kind === 'ip') return clean(record['专利号']);
    return '';
  }

  function word(mapName, value) { return results.word(mapName, clean(value), shell.language); }

  function recordSub(record) {
    if (kind === 'companies') {
      return join([word('companyType', record['客户类型']), word('country', record['所处国家']), record.Ticker]);
    }
    if (kind === 'assets') return join([record['所属客户'], record['临床阶段']]);
    if (kind === 'deals') return join([word('dealType', record['交易类型']), record['宣布日期']]);
    if (kind === 'clinical') return join([record['资产名称'], record['公司名称'], record['临床期次']]);
    if (kind === 'ip') return join([record['关联公司'], word('patentStatus', record['状态'])]);
    return '';
  }

  function render(record) {
    record = record && typeof record === 'object' && !Array.isArray(record) ? record : {};
    var name = recordTitle(record) || (has(TEXT.kinds, kind) ? TEXT.kinds[kind] : '') || 'QUOV';
    document.title = 'QUOV · ' + name;
    find('.entity-name').textContent = name;
    find('.entity-sub').textContent = recordSub(record);
    var body = find('.entity-body');
    body.textContent = '';
    [factsCard(record)].concat(passageCards(record), [sourceCard(record)])
      .filter(Boolean).forEach(function (node) { body.appendChild(node); });
    var listCards = lists(record);
    if (listCards.length === 1) {
      body.appendChild(listCards[0]);
    } else if (listCards.length > 1) {
      var grid = shell.element('div', 'entity-lists');
      var left = shell.element('div', 'entity-column');
      var right = shell.element('div', 'entity-column');
      listCards.forEach(function (node, index) { (index % 2 === 0 ? left : right).appendChild(node); });
      grid.appendChild(left);
      grid.appendChild(right);
      body.appendChild(grid);
    }
    askName = name;
  }

  function load() {
    clearTimeout(retry);
    retry = null;
    find('.sign-in-banner').hidden = true;
    shell.invoke('app_entity', { link: link }).then(function (record) {
      setState('');
      render(record);
    }, function (error) {
      console.error('app_entity failed', error);
      if (SIGNED_OUT_ERRORS.indexOf(error) >= 0) {
        setState('');
        find('.sign-in-banner').hidden = false;
      } else if (NOT_FOUND_ERRORS.indexOf(error) >= 0) {
        setState(TEXT.notFound);
      } else {
        setState(TEXT.failed);
        retry = setTimeout(load, RETRY_MS);
      }
    });
  }

  Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (node) {
    var value = TEXT[node.getAttribute('data-text')];
    if (typeof value === 'string') node.textContent = value;
  });
  find('.entity-kind').textContent = has(TEXT.kinds, kind) ? TEXT.kinds[kind] : '';
  find('.entity-back').addEventListener('click', function () {
    if (window.history.length > 1) window.history.back();
    else window.location.href = 'app.html';
  });
  find('.open-site').addEventListener('click', function () {
    shell.invoke('app_open_website', { path: link }).catch(function (error) {
      console.error('app_open_website failed', error);
    });
  });
  find('.ask-quov').addEventListener('click', function () {
    if (!askName) return;
    window.location.href = 'chat.html?ask=' + encodeURIComponent(shell.fill(TEXT.askPrompt, { name: askName }));
  });
  find('.sign-in').addEventListener('click', function () { shell.signIn(); });
  find('.entity-body').addEventListener('click', function (event) {
    var anchor = event.target.closest ? event.target.closest('a[href]') : null;
    if (!anchor) return;
    event.preventDefault();
    window.location.href = anchor.href;
  });
  setState(TEXT.loading);
  shell.mount('search').then(load, load);
  shell.onChange(function () {
    if (!shell.shared.signedOut && !find('.sign-in-banner').hidden) load();
  });
})();
