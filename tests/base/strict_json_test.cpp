// Reading JSON from outside: the bound on nesting for both readers, the kept array of a list asked
// for with a limit, and the strict rule on repeated keys around it.
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quov {
namespace {

using nlohmann::json;

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StrictJson, NestingPastTheBoundIsRefusedByBothReaders) {
    const std::string too_deep = "nested deeper than 256 levels";
    struct Case {
        std::string text;
        bool read;
    } cases[] = {
        {nested_arrays(kDeepestJson), true},
        {nested_arrays(kDeepestJson + 1), false},
        {nested_arrays(60'000), false},
        {nested_arrays(1'000'000), false},
        // Objects count alike, and so does a text that never closes them.
        {std::string(kDeepestJson + 1, '{'), false},
        {std::string(kDeepestJson, '[') + "{\"a\":1}" + std::string(kDeepestJson, ']'), false},
        // Brackets inside texts are no nesting.
        {"[\"" + std::string(1000, '[') + "\"]", true},
    };
    for (const Case& c : cases) {
        const std::string what = c.text.substr(0, 40) + "... of " + std::to_string(c.text.size());
        auto strict = parse_json_strictly(c.text);
        auto in_order = parse_json_in_order(c.text);
        EXPECT_EQ(bool(strict), c.read) << what;
        EXPECT_EQ(bool(in_order), c.read) << what;
        if (!c.read && c.text.size() > 2 * kDeepestJson + 10) {
            EXPECT_EQ(strict.error_text(), too_deep) << what;
            EXPECT_EQ(in_order.error_text(), too_deep) << what;
        }
    }
}

TEST(StrictJson, ReadsAsTheLibraryDoes) {
    for (const char* text : {"null", "[1,2.5,\"x\",true,{}]",
                             R"({"b":{"c":[[],{"d":null}]},"a":-1})", " {\"u\": \"\\u00e9\"} "}) {
        auto strict = parse_json_strictly(text);
        ASSERT_TRUE(strict) << text << ": " << strict.error_text();
        EXPECT_EQ(*strict, json::parse(text)) << text;
        auto in_order = parse_json_in_order(text);
        ASSERT_TRUE(in_order) << text;
        EXPECT_EQ(in_order->dump(), nlohmann::ordered_json::parse(text).dump()) << text;
    }
    for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "[1] [2]"}) {
        EXPECT_FALSE(parse_json_strictly(text)) << text;
        EXPECT_FALSE(parse_json_in_order(text)) << text;
    }
    // Passed on, a repeated key is read as a page reads it; strictly, it is refused.
    auto in_order = parse_json_in_order(R"({"z":1,"a":2,"z":3})");
    ASSERT_TRUE(in_order);
    EXPECT_EQ(in_order->dump(), R"({"z":3,"a":2})");
    EXPECT_EQ(parse_json_strictly(R"({"z":1,"a":2,"z":3})").error_text(), "duplicate key `z`");
}

TEST(StrictJson, TheKeptArrayHoldsItsFirstElementsOnly) {
    struct Case {
        std::string text;
        KeptArray kept;
        std::string read;  // as dump() writes it, or the error
    } cases[] = {
        {R"({"items":[{"id":1},{"id":2},{"id":3,"x":[1,{"y":2}]},{"id":4}],"next":5})",
         {{"items"}, 2},
         R"({"items":[{"id":1},{"id":2}],"next":5})"},
        {R"({"items":[1,"two",null,[3],{"four":4}]})",
         {{"items"}, 3},
         R"({"items":[1,"two",null]})"},
        {R"({"items":[1,2]})", {{"items"}, 2}, R"({"items":[1,2]})"},
        {R"({"items":[1,2]})", {{"items"}, 0}, R"({"items":[]})"},
        {R"([{"a":1},{"a":2},{"a":3}])", {{}, 1}, R"([{"a":1}])"},
        // Only the array at the path: not one of the same name elsewhere, nor one inside it.
        {R"({"other":[1,2,3],"items":[[1,2,3],[4]],"deeper":{"items":[1,2,3]}})",
         {{"items"}, 1},
         R"({"deeper":{"items":[1,2,3]},"items":[[1,2,3]],"other":[1,2,3]})"},
        // "*" stands for any key: each category of results keeps its own count.
        {R"({"results":{"companies":[1,2,3],"assets":[4,5,6],"ip":7},"query":[8,9,10]})",
         {{"results", "*"}, 2},
         R"({"query":[8,9,10],"results":{"assets":[4,5],"companies":[1,2],"ip":7}})"},
        // A path that meets no array changes nothing.
        {R"({"items":{"a":[1,2,3]}})", {{"items"}, 1}, R"({"items":{"a":[1,2,3]}})"},
        {R"([1,2,3])", {{"items"}, 1}, R"([1,2,3])"},
        // Dropped elements are still read: broken JSON or a repeated key there is still refused.
        {R"({"items":[1,2,{"a":1,"a":2}]})", {{"items"}, 1}, "duplicate key `a`"},
        {R"({"items":[1,2,{"a":]})", {{"items"}, 1}, "error"},
        {"{\"items\":[1," + nested_arrays(kDeepestJson) + "]}",
         {{"items"}, 1},
         "nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        auto read = parse_json_strictly(c.text, c.kept);
        const std::string got = read ? read->dump() : read.error_text();
        if (c.read == "error")
            EXPECT_FALSE(read) << c.text;
        else
            EXPECT_EQ(got, c.read) << c.text;
    }
}

TEST(StrictJson, ALongListIsReadToTheEndButBuiltOnlyToTheCount) {
    std::string text = R"({"items":[)";
    for (int i = 0; i < 200'000; ++i)
        text += (i ? "," : "") + std::string(R"({"task_id":"t","n":1})");
    text += R"(],"after":true})";
    auto read = parse_json_strictly(text, KeptArray{{"items"}, 40});
    ASSERT_TRUE(read) << read.error_text();
    EXPECT_EQ(read->at("items").size(), 40u);
    EXPECT_EQ(read->at("after"), true);
}

}  // namespace
}  // namespace quov
