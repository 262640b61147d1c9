// How one result of the service's search reads on a screen: its main line, its second line, its
// category tag, and English words for a few coded values. Calls no command, keeps no state.
(function () {
  'use strict';

  var WORDS = {
    companyType: {
      '医疗器械': 'Medical devices', '学术/医院': 'Academic / hospital', '待核实': 'To be verified',
      '投资机构': 'Investor'
    },
    dealType: {
      '融资': 'Financing', '合作': 'Collaboration', '许可': 'License', '收购': 'Acquisition',
      '投资': 'Investment', '期权': 'Option', '共同开发': 'Co-development',
      '商业化': 'Commercialization', '并购': 'M&A'
    },
    patentStatus: { '有效': 'Active', '失效': 'Lapsed', '已过期': 'Expired', '审查中': 'Pending' },
    country: {
      '美国': 'United States', '中国': 'China', '德国': 'Germany', '英国': 'United Kingdom',
      '韩国': 'South Korea', '瑞典': 'Sweden', '法国': 'France', '荷兰': 'Netherlands',
      '日本': 'Japan', '加拿大': 'Canada', '瑞士': 'Switzerland', '印度': 'India',
      '澳大利亚': 'Australia', '意大利': 'Italy', '以色列': 'Israel', '丹麦': 'Denmark',
      '西班牙': 'Spain', '比利时': 'Belgium', '芬兰': 'Finland', '新加坡': 'Singapore',
      '奥地利': 'Austria', '爱尔兰': 'Ireland', '巴西': 'Brazil', '台湾': 'Taiwan',
      '挪威': 'Norway', '冰岛': 'Iceland', '新西兰': 'New Zealand', '香港': 'Hong Kong',
      '波兰': 'Poland', '葡萄牙': 'Portugal', '捷克': 'Czech Republic', '希腊': 'Greece',
      '匈牙利': 'Hungary', '土耳其': 'Turkey', '俄罗斯': 'Russia', '南非': 'South Africa',
      '墨西哥': 'Mexico', '阿根廷': 'Argentina', '智利': 'Chile',
      '阿联酋': 'United Arab Emirates', '沙特阿拉伯': 'Saudi Arabia', '泰国': 'Thailand',
      '马来西亚': 'Malaysia', '印度尼西亚': 'Indonesia', '越南': 'Vietnam', '菲律宾': 'Philippines'
    }
  };

  var TAGS = {
    companies: { en: 'Company', zh: '公司' },
    assets: { en: 'Drug', zh: '药物' },
    clinical: { en: 'Trial', zh: '临床' },
    deals: { en: 'Deal', zh: '交易' },
    ip: { en: 'Patent', zh: '专利' }
  };
  var OTHER_TAG = 'QUOV';
  var SEPARATOR = ' · ';

  function text(value) {
    return value === undefined || value === null ? '' : String(value).trim();
  }

  function field(hit, name) {
    return text(hit && hit.display ? hit.display[name] : null);
  }

  function english(language) {
    return language !== 'zh';
  }

  function word(kind, value, language) {
    var trimmed = text(value);
    var table = WORDS[kind];
    if (!english(language) || !table || !Object.prototype.hasOwnProperty.call(table, trimmed)) {
      return trimmed;
    }
    return table[trimmed];
  }

  function joined(parts) {
    return parts.filter(function (part) { return part !== ''; }).join(SEPARATOR);
  }

  // The record's name from its link: the last part, percent-decoded, with blanks for underscores.
  function nameFromLink(link) {
    var last = text(link).split('/').pop();
    try {
      last = decodeURIComponent(last);
    } catch (error) {
      // Left as it is when it is no valid percent-encoding.
    }
    return last.replace(/_/g, ' ');
  }

  function companyName(hit, language, chineseField) {
    var en = text(hit && hit.company_en);
    return english(language) && en !== '' ? en : field(hit, chineseField);
  }

  var BY_CATEGORY = {
    companies: function (hit, language) {
      return {
        primary: companyName(hit, language, '客户名称'),
        secondary: joined([word('companyType', field(hit, '客户类型'), language),
          word('country', field(hit, '所处国家'), language)])
      };
    },
    assets: function (hit, language) {
      return {
        primary: field(hit, '资产名称') || field(hit, '文本'),
        secondary: joined([companyName(hit, language, '所属客户'), field(hit, '临床阶段')])
      };
    },
    clinical: function (hit) {
      var id = field(hit, '试验ID') || field(hit, '记录ID');
      var asset = field(hit, '资产名称');
      var phase = field(hit, '临床期次');
      var parts = [id ? asset : '', phase];
      if (!id && !phase) parts = [nameFromLink(hit && hit.link)];
      return { primary: id || asset, secondary: joined(parts) };
    },
    deals: function (hit, language) {
      return {
        primary: field(hit, '交易名称'),
        secondary: joined([word('dealType', field(hit, '交易类型'), language), field(hit, '宣布日期')])
      };
    },
    ip: function (hit, language) {
      return {
        primary: field(hit, '专利号'),
        secondary: joined([field(hit, '关联公司'), word('patentStatus', field(hit, '状态'), language)])
      };
    }
  };

  // The display's values in the order of its keys (the program sends them sorted).
  function fallback(hit) {
    var display = hit && hit.display && typeof hit.display === 'object' ? hit.display : {};
    var values = Object.keys(display).map(function (key) { return text(display[key]); })
      .filter(function (value) { return value !== ''; });
    return { primary: values[0] || '', secondary: values.slice(1).join(SEPARATOR) };
  }

  function labels(category, hit, language) {
    var pick = Object.prototype.hasOwnProperty.call(BY_CATEGORY, category) ? BY_CATEGORY[category] : null;
    var found = pick ? pick(hit, language) : null;
    if (!found || found.primary === '') return fallback(hit);
    return found;
  }

  function tag(category, language) {
    var names = Object.prototype.hasOwnProperty.call(TAGS, category) ? TAGS[category] : null;
    if (!names) return OTHER_TAG;
    return english(language) ? names.en : names.zh;
  }

  window.quovResults = { labels: labels, tag: tag, word: word };
})();
