/*
 * Widens a search question by looking for both sides of a fixed English-Chinese table in it and
 * answering the opposite side of each entry that hits. The question is lower-cased and cut into
 * tokens once, and English phrases are compared with whole tokens, while Chinese terms are sought
 * as plain substrings of the untouched question, since Chinese is written without blanks. Hits are
 * gathered in table order into one list that drops repeats and stops at the cap. The table is the
 * only shared state and is constant once built.
 */
#include "folders/glossary.h"

#include "base/unicode_text.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace quov {
namespace {

// Entries 1 to 98 in their fixed order; the order decides which terms survive the cap of 24.
const std::vector<GlossaryEntry>& table() {
    // Built on the first call; the language makes other threads wait for that, so no lock is
    // needed. The views point into string literals, which live as long as the program, so they may
    // be handed out freely.
    static const std::vector<GlossaryEntry> entries = {
        {{"upfront", "up-front", "upfront payment"}, {"首付款", "预付款"}},
        {{"milestone", "milestones"}, {"里程碑"}},
        {{"milestone payment", "milestone payments"}, {"里程碑付款"}},
        {{"royalty", "royalties"}, {"特许权使用费", "销售分成", "提成"}},
        {{"license", "licence", "licensing", "in-license", "out-license", "out-licensing"},
         {"授权", "许可", "对外授权", "引进"}},
        {{"territory", "territories"}, {"区域", "地区权益"}},
        {{"greater china"}, {"大中华区"}},
        {{"worldwide", "global rights", "ex-china"}, {"全球权益", "海外权益"}},
        {{"exclusive"}, {"独家", "排他"}},
        {{"rights"}, {"权益", "权利"}},
        {{"equity", "investment"}, {"股权", "投资"}},
        {{"valuation"}, {"估值"}},
        {{"term sheet"}, {"条款清单", "投资意向书"}},
        {{"due diligence"}, {"尽职调查", "尽调"}},
        {{"option"}, {"选择权", "期权"}},
        {{"acquisition", "acquire", "acquired"}, {"收购", "并购"}},
        {{"merger", "m&a"}, {"合并", "兼并"}},
        {{"co-development", "codevelopment"}, {"共同开发", "联合开发"}},
        {{"commercialization", "commercialisation"}, {"商业化"}},
        {{"deal", "deals", "transaction"}, {"交易"}},
        {{"partner", "partners", "partnership"}, {"合作伙伴", "合作"}},
        {{"financing", "funding", "fundraising"}, {"融资"}},
        {{"cash"}, {"现金"}},
        {{"intellectual property"}, {"知识产权"}},
        {{"patent", "patents"}, {"专利"}},
        {{"patent expiry", "expiry", "expiration"}, {"到期"}},
        {{"peak sales"}, {"峰值销售", "销售峰值"}},
        {{"revenue", "revenues"}, {"收入", "营收"}},
        {{"sales"}, {"销售额"}},
        {{"market size", "market"}, {"市场规模", "市场"}},
        {{"price", "pricing"}, {"价格", "定价"}},
        {{"competitor", "competitors", "competition", "competitive", "landscape"},
         {"竞品", "竞争格局", "竞争"}},
        {{"risk", "risks"}, {"风险"}},
        {{"timeline"}, {"时间表", "时间线"}},
        {{"efficacy"}, {"疗效", "有效性"}},
        {{"safety", "tolerability"}, {"安全性", "耐受性"}},
        {{"adverse event", "adverse events"}, {"不良事件"}},
        {{"serious adverse event"}, {"严重不良事件"}},
        {{"orr", "objective response", "response rate"}, {"客观缓解率"}},
        {{"pfs", "progression-free survival"}, {"无进展生存期"}},
        {{"overall survival"}, {"总生存期"}},
        {{"dcr", "disease control rate"}, {"疾病控制率"}},
        {{"duration of response"}, {"缓解持续时间"}},
        {{"complete response"}, {"完全缓解"}},
        {{"partial response"}, {"部分缓解"}},
        {{"hba1c"}, {"糖化血红蛋白"}},
        {{"weight loss"}, {"减重", "体重减轻"}},
        {{"phase 1", "phase i", "phase 1a", "phase 1b"}, {"I期", "1期", "一期", "Ⅰ期"}},
        {{"phase 2", "phase ii", "phase 2a", "phase 2b"}, {"II期", "2期", "二期", "Ⅱ期"}},
        {{"phase 3", "phase iii"}, {"III期", "3期", "三期", "Ⅲ期"}},
        {{"preclinical", "pre-clinical"}, {"临床前"}},
        {{"clinical trial", "clinical trials", "trial", "trials", "study"},
         {"临床试验", "试验", "研究"}},
        {{"patient", "patients"}, {"患者", "病人"}},
        {{"dose", "dosing", "dosage"}, {"剂量", "给药"}},
        {{"endpoint", "endpoints"}, {"终点"}},
        {{"primary endpoint"}, {"主要终点"}},
        {{"placebo"}, {"安慰剂"}},
        {{"biomarker", "biomarkers"}, {"生物标志物"}},
        {{"ind"}, {"临床试验申请"}},
        {{"nda", "bla", "approval", "approved", "marketing authorization"},
         {"上市申请", "获批", "批准上市"}},
        {{"nmpa"}, {"国家药监局", "药监局"}},
        {{"breakthrough therapy"}, {"突破性疗法"}},
        {{"priority review"}, {"优先审评"}},
        {{"cmc", "manufacturing"}, {"生产", "工艺"}},
        {{"adc", "antibody-drug conjugate"}, {"抗体偶联药物"}},
        {{"bispecific", "bispecifics"}, {"双抗", "双特异性抗体"}},
        {{"antibody", "antibodies", "monoclonal"}, {"抗体", "单抗"}},
        {{"small molecule"}, {"小分子"}},
        {{"cell therapy", "car-t"}, {"细胞疗法", "细胞治疗"}},
        {{"gene therapy"}, {"基因疗法", "基因治疗"}},
        {{"vaccine", "vaccines"}, {"疫苗"}},
        {{"oral"}, {"口服"}},
        {{"injection", "injectable", "subcutaneous"}, {"注射", "皮下注射"}},
        {{"target", "targets"}, {"靶点"}},
        {{"mechanism", "moa"}, {"作用机制", "机制"}},
        {{"indication", "indications"}, {"适应症"}},
        {{"first-in-class"}, {"首创"}},
        {{"best-in-class"}, {"同类最佳"}},
        {{"breast cancer"}, {"乳腺癌"}},
        {{"lung cancer"}, {"肺癌"}},
        {{"nsclc", "non-small cell lung cancer"}, {"非小细胞肺癌"}},
        {{"gastric cancer"}, {"胃癌"}},
        {{"liver cancer", "hcc", "hepatocellular"}, {"肝癌", "肝细胞癌"}},
        {{"colorectal cancer", "colorectal"}, {"结直肠癌"}},
        {{"lymphoma"}, {"淋巴瘤"}},
        {{"leukemia", "leukaemia"}, {"白血病"}},
        {{"myeloma"}, {"骨髓瘤"}},
        {{"solid tumor", "solid tumors", "solid tumour"}, {"实体瘤"}},
        {{"obesity"}, {"肥胖症", "肥胖"}},
        {{"diabetes", "t2d"}, {"糖尿病"}},
        {{"alzheimer", "alzheimer's"}, {"阿尔茨海默病"}},
        {{"autoimmune"}, {"自身免疫"}},
        {{"psoriasis"}, {"银屑病"}},
        {{"atopic dermatitis"}, {"特应性皮炎"}},
        {{"china", "chinese"}, {"中国"}},
        {{"united states"}, {"美国"}},
        {{"europe", "european"}, {"欧洲"}},
        {{"japan"}, {"日本"}},
    };
    return entries;
}

// Whatever fails this test ends a token: "PFS/ORR" gives "pfs" and "orr", and both entries hit.
// The typographic apostrophe is not among the three signs, so "Alzheimer’s" written with it
// becomes "alzheimer" and "s", which the table's bare "alzheimer" still matches. Chinese
// characters count as alphabetic too, so a run of them stays together as one token.
bool is_question_token_char(char32_t c) {
    if (c == U'&' || c == U'\'' || c == U'-') return true;
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(u)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

// The lower-cased question cut into runs of letters, digits, "&", "'" and "-", so "m&a",
// "car-t" and "alzheimer's" stay single tokens.
std::vector<std::string> question_tokens(std::string_view question) {
    // Lower-casing comes first because the table's English side is in lower case and the later
    // comparison is exact.
    const std::string lowered = to_lower_full(question);
    std::vector<std::string> tokens;
    std::string current;
    for (std::size_t pos = 0; pos < lowered.size();) {
        const char32_t c = next_code_point_or_replacement(lowered, pos);
        if (is_question_token_char(c)) {
            append_code_point(current, c);
        } else if (!current.empty()) {
            // A moved-from string holds an unspecified value, so it is cleared before the next
            // token is built in it. The emptiness test above keeps a row of separators from
            // yielding empty tokens.
            tokens.push_back(std::move(current));
            current.clear();
        }
    }
    // A question that ends in a token character has no separator after it to close the last token.
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

// Cuts a table phrase at its blanks: "milestone payment" has its blank at 9, giving "milestone",
// and dropping 10 characters leaves "payment". The words are views into the phrase and must not
// outlive its text. Two blanks in a row would give an empty word, which no token equals, hence the
// table's rule of single blanks.
std::vector<std::string_view> phrase_words(std::string_view phrase) {
    std::vector<std::string_view> words;
    while (!phrase.empty()) {
        const auto blank = phrase.find(' ');
        words.push_back(phrase.substr(0, blank));
        if (blank == std::string_view::npos) break;
        phrase.remove_prefix(blank + 1);
    }
    return words;
}

// Looks for the phrase's words as neighbouring whole tokens, so "phase i" does not hit in "phase
// ii", nor "ind" in "indication". With 5 tokens and 2 words the starts tried are 0 to 3; adding on
// the left of the comparison avoids an unsigned subtraction that could wrap.
bool tokens_hold_phrase(const std::vector<std::string>& tokens, std::string_view phrase) {
    const auto words = phrase_words(phrase);
    if (words.empty() || words.size() > tokens.size()) return false;
    for (std::size_t start = 0; start + words.size() <= tokens.size(); ++start) {
        if (std::equal(words.begin(), words.end(), tokens.begin() + start)) return true;
    }
    return false;
}

// Collects the answer in order of arrival. A linear search for repeats is enough, as the list
// holds no more than the cap.
struct AddedTerms {
    std::vector<std::string> terms;

    void add_all(const std::vector<std::string_view>& candidates) {
        for (std::string_view term : candidates) {
            // Tested before each term rather than once per entry, so an entry may be taken in part
            // when the cap falls inside it.
            if (terms.size() >= kGlossaryTermLimit) return;
            if (std::find(terms.begin(), terms.end(), term) == terms.end()) {
                terms.emplace_back(term);
            }
        }
    }
};

}  // namespace

// The span refers to the static table and stays valid after the call.
std::span<const GlossaryEntry> glossary() {
    return table();
}

// "Milestone payments" hits the entries for "milestone" and "milestone payments" and gives 里程碑,
// then 里程碑付款. In the other direction 非小细胞肺癌 also contains 肺癌, so it gives "lung cancer", then
// "nsclc" and "non-small cell lung cancer". A question without a hit gives an empty list.
std::vector<std::string> glossary_terms(std::string_view question) {
    const auto tokens = question_tokens(question);
    AddedTerms added;
    for (const GlossaryEntry& entry : table()) {
        const bool english_hit = std::any_of(
            entry.english.begin(), entry.english.end(),
            [&](std::string_view phrase) { return tokens_hold_phrase(tokens, phrase); });
        // The two tests are independent: a question that mixes the languages can hit an entry from
        // both sides and then receives both, Chinese first.
        if (english_hit) added.add_all(entry.chinese);
        // Chinese terms are matched as written: the question is not lower-cased for them.
        const bool chinese_hit = std::any_of(
            entry.chinese.begin(), entry.chinese.end(),
            [&](std::string_view term) { return question.find(term) != std::string_view::npos; });
        if (chinese_hit) added.add_all(entry.english);
    }
    // A member of a local object is not moved on return by itself; without the explicit move the
    // list would be copied.
    return std::move(added.terms);
}

}  // namespace quov
