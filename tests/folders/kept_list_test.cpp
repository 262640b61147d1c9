#include "folders/kept_list.h"

#include "base/debug_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>

namespace quov {
namespace {

using Rows = std::map<std::uint32_t, std::uint32_t>;  // id -> frequency

struct Case {
    const char* name;
    std::size_t rows;
    std::uint32_t most_gap;
    std::uint32_t most_frequency;
};

// Rows at random gaps, starting anywhere up to the largest id.
Rows made_rows(const Case& c, std::mt19937& random) {
    Rows rows;
    std::uint64_t id = random() % 5;
    for (std::size_t i = 0; i < c.rows; ++i) {
        if (id > std::numeric_limits<std::uint32_t>::max()) break;
        const std::uint32_t frequency = 1 + random() % c.most_frequency;
        rows[static_cast<std::uint32_t>(id)] = frequency;
        id += 1 + random() % c.most_gap;
    }
    return rows;
}

KeptList kept_of(const Rows& rows) {
    KeptList list;
    for (const auto& [id, frequency] : rows) list.add(id, frequency);
    list.seal();
    return list;
}

// Reads the list three ways against the rows it should hold: in order, by forward seeks and by
// lookups in any order.
void expect_reads_as(const KeptList& list, const Rows& rows, std::mt19937& random) {
    ASSERT_EQ(list.rows(), rows.size());

    Rows read;
    for (KeptListCursor cursor(list); !cursor.done(); cursor.next())
        read[cursor.id()] = cursor.frequency();
    EXPECT_EQ(read, rows);

    const std::uint32_t top = rows.empty() ? 100 : rows.rbegin()->first;
    KeptListCursor seeking(list);
    std::uint32_t target = 0;
    for (int step = 0; step < 200 && !seeking.done(); ++step) {
        target += static_cast<std::uint32_t>(random() % (top / 100 + 2));
        seeking.seek(target);
        const auto expected = rows.lower_bound(target);
        ASSERT_EQ(seeking.done(), expected == rows.end()) << "seek " << target;
        if (!seeking.done()) {
            ASSERT_EQ(seeking.id(), expected->first);
            ASSERT_EQ(seeking.frequency(), expected->second);
        }
    }

    KeptListCursor looking(list);
    std::vector<std::uint32_t> ids;
    for (const auto& row : rows) ids.push_back(row.first);
    for (int step = 0; step < 300; ++step) {
        std::uint32_t id = 0;
        if (!ids.empty() && step % 2) {
            id = ids[random() % ids.size()];  // a row, in any order
        } else {
            id = static_cast<std::uint32_t>(random() % (std::uint64_t{top} + 2));
        }
        const auto found = rows.find(id);
        ASSERT_EQ(looking.frequency_of(id), found == rows.end() ? 0u : found->second)
            << "lookup " << id;
    }
}

// Lists around the block size, with gaps and frequencies of every width.
TEST(KeptList, ReadsBackWhatWasAddedInOrderBySeekAndByLookup) {
    const Case cases[] = {
        {"empty", 0, 1, 1},
        {"one row", 1, 1, 1},
        {"a block less one", 63, 3, 2},
        {"one block", 64, 3, 2},
        {"a block and one", 65, 3, 2},
        {"dense", 5000, 1, 3},
        {"wide gaps and frequencies", 3000, 1u << 21, 1u << 30},
        {"gaps to the largest id", 40, std::numeric_limits<std::uint32_t>::max() / 30,
         std::numeric_limits<std::uint32_t>::max()},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows rows = made_rows(c, random);
        expect_reads_as(kept_of(rows), rows, random);
    }
}

// Rows removed (none, the first, a block's worth, every row, scattered, ids the list never held)
// and rows added above those left, on lists around the block size; patched again and again, as
// writes come one after another.
TEST(KeptList, APatchedListReadsAsTheRowsLeftAndAdded) {
    struct Patch {
        const char* name;
        std::size_t rows;
        // Which of the list's rows go: every `every`-th from `from`, up to `count` of them.
        std::size_t from, every, count;
        std::size_t added;
        std::size_t not_held = 0;  // ids between rows, gone without being there
    };
    const Patch patches[] = {
        {"nothing gone, nothing added", 200, 0, 1, 0, 0},
        {"rows added only", 200, 0, 1, 0, 70},
        {"to an empty list", 0, 0, 1, 0, 5},
        {"the first row", 200, 0, 1, 1, 0},
        {"the last rows, and as many added", 200, 150, 1, 50, 50},
        {"a whole block", 300, 64, 1, 64, 3},
        {"a block's last and the next one's first", 300, 63, 1, 2, 1},
        {"every row", 130, 0, 1, 130, 4},
        {"scattered", 1000, 5, 7, 1000, 20},
        {"ids the list never held", 300, 0, 1, 0, 2, 40},
    };
    std::mt19937 random(9);
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        Rows rows = made_rows({p.name, p.rows, 4, 5}, random);
        KeptList list = kept_of(rows);
        for (int round = 0; round < 3; ++round) {
            std::vector<std::uint32_t> gone;
            std::size_t i = 0;
            for (const auto& row : rows) {
                if (i >= p.from && (i - p.from) % p.every == 0 && (i - p.from) / p.every < p.count)
                    gone.push_back(row.first);
                ++i;
            }
            std::size_t held_gone = gone.size();
            for (std::size_t n = 0; n < p.not_held; ++n) {
                const auto id = static_cast<std::uint32_t>(random() % 4000);
                if (!rows.count(id)) gone.push_back(id);
            }
            std::sort(gone.begin(), gone.end());
            gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
            for (std::uint32_t id : gone) rows.erase(id);
            std::vector<std::pair<std::uint32_t, std::uint32_t>> added;
            std::uint32_t id = rows.empty() ? 0 : rows.rbegin()->first;
            for (std::size_t n = 0; n < p.added; ++n) {
                id += 1 + static_cast<std::uint32_t>(random() % 3);
                added.emplace_back(id, 1 + static_cast<std::uint32_t>(random() % 9));
                rows[id] = added.back().second;
            }
            std::size_t removed = 0;
            auto patched = list.patched(gone, added, removed);
            ASSERT_TRUE(patched.has_value());
            EXPECT_EQ(removed, held_gone);
            expect_reads_as(*patched, rows, random);
            list = std::move(patched.value());
        }
    }
}

TEST(KeptList, APatchRefusesAnAddedRowBelowTheRowsLeft) {
    const KeptList list = kept_of({{10, 1}, {20, 2}, {30, 1}});
    std::size_t removed = 0;
    EXPECT_FALSE(list.patched({}, {{25, 1}}, removed).has_value());
    EXPECT_FALSE(list.patched({}, {{30, 4}}, removed).has_value());
    // With the rows above it gone, it comes after those left.
    auto patched = list.patched({30}, {{25, 4}}, removed);
    ASSERT_TRUE(patched.has_value());
    std::mt19937 random(3);
    expect_reads_as(*patched, {{10, 1}, {20, 2}, {25, 4}}, random);
}

// Where checks run, a caller that breaks a kept list's order is stopped, not given a list that
// reads wrong.
TEST(KeptList, RowsOutOfOrderAreAProgrammingError) {
    if (!QUOV_DEBUG_CHECKS) GTEST_SKIP() << "a build without checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KeptList out_of_order;
            out_of_order.add(10, 1);
            out_of_order.add(10, 2);
        },
        "kept list rows are added in increasing id order");
    const KeptList list = kept_of({{10, 1}, {20, 2}, {30, 1}});
    std::size_t removed = 0;
    EXPECT_DEATH((void)list.patched({20, 10}, {}, removed),
                 "rows gone from a kept list are sorted");
    EXPECT_DEATH((void)list.patched({}, {{40, 1}, {35, 1}}, removed),
                 "rows added to a kept list are sorted by id");
}

TEST(KeptList, PacksDenseRowsInAboutTwoBytesEach) {
    KeptList list;
    for (std::uint32_t id = 0; id < 100000; id += 2) list.add(id, 1);
    list.seal();
    EXPECT_LT(list.bytes(), 50000u * 5 / 2);
}

}  // namespace
}  // namespace quov
