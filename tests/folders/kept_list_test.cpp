#include "folders/kept_list.h"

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

// Lists around the block size, with gaps and frequencies of every width, read three ways against
// the rows they were made from: in order, by forward seeks and by lookups in any order.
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
        const KeptList list = kept_of(rows);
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
}

TEST(KeptList, PacksDenseRowsInAboutTwoBytesEach) {
    KeptList list;
    for (std::uint32_t id = 0; id < 100000; id += 2) list.add(id, 1);
    list.seal();
    EXPECT_LT(list.bytes(), 50000u * 5 / 2);
}

}  // namespace
}  // namespace quov
