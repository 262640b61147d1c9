/*
 * Rows of id and frequency are appended to one byte stream, cut into blocks that each begin from
 * an absolute id, so a reader can start at any block without decoding those before it. A cursor
 * walks the rows by adding gaps to the last id, and a seek picks a block by its first id before
 * stepping through it. Patching builds a second list: untouched blocks are copied as raw bytes,
 * while touched ones are decoded through a cursor and added again row by row. The new rows then go
 * at the end, which works only while ids keep rising.
 */
#include "folders/kept_list.h"

#include "base/debug_check.h"

#include <algorithm>
#include <functional>

namespace quov {
namespace {

// Seven bits go out at a time, lowest first, and a set high bit says that more follow: 300 becomes
// 0xAC 0x02, while anything below 128 takes one byte.
void put_varint(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    while (value >= 0x80) {
        bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
}

// Leaves `at` on the byte after the number, which is how consecutive gaps and frequencies are read
// without stored lengths.
std::uint32_t get_varint(const std::vector<std::uint8_t>& bytes, std::size_t& at) {
    std::uint32_t value = 0;
    for (int shift = 0; at < bytes.size(); shift += 7) {
        const std::uint8_t byte = bytes[at++];
        value |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) break;
    }
    return value;
}

}  // namespace

void KeptList::add(std::uint32_t id, std::uint32_t frequency) {
    // The gaps between ids are stored unsigned. After copied blocks `last_` is an earlier row's:
    // still below any id that may follow.
    QUOV_DEBUG_CHECK(rows_ == 0 || id > last_, "kept list rows are added in increasing id order");
    // A block's first id is stored whole and not as a gap, so ids 5, 9 and 300 list 5 as the
    // block's first and put the gaps 4 and 291 in the bytes. After copied blocks a new block must
    // start, since a gap from the older `last_` would decode to a wrong id.
    if (!open_ || rows_ - block_start_.back() == kBlockRows) {
        block_first_.push_back(id);
        block_at_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        block_start_.push_back(static_cast<std::uint32_t>(rows_));
        open_ = true;
    } else {
        put_varint(bytes_, id - last_);
    }
    put_varint(bytes_, frequency);
    last_ = id;
    ++rows_;
}

void KeptList::seal() {
    block_first_.shrink_to_fit();
    block_at_.shrink_to_fit();
    block_start_.shrink_to_fit();
    bytes_.shrink_to_fit();
}

// Counts capacity, not size, so a list that was not sealed reports its spare room too. The 4 is
// the size of one entry in the three block vectors.
std::size_t KeptList::bytes() const {
    return bytes_.capacity() +
           (block_first_.capacity() + block_at_.capacity() + block_start_.capacity()) * 4 +
           sizeof(KeptList);
}

// Gaps never reach across a block's start, so the bytes can move unchanged and only offsets and
// row indexes are shifted. With 100 rows here, copied blocks that began at rows 128 and 192 now
// begin at 100 and 164.
void KeptList::copy_blocks(const KeptList& from, std::size_t first, std::size_t end) {
    if (first == end) return;
    const std::uint32_t from_at = from.block_at_[first];
    const std::uint32_t to_at = static_cast<std::uint32_t>(bytes_.size());
    const std::size_t from_start = from.block_start_[first];
    for (std::size_t b = first; b < end; ++b) {
        block_first_.push_back(from.block_first_[b]);
        block_at_.push_back(to_at + (from.block_at_[b] - from_at));
        block_start_.push_back(
            static_cast<std::uint32_t>(rows_ + from.block_start_[b] - from_start));
    }
    const std::size_t bytes_end =
        end < from.block_first_.size() ? from.block_at_[end] : from.bytes_.size();
    bytes_.insert(bytes_.end(), from.bytes_.begin() + from_at,
                  from.bytes_.begin() + static_cast<std::ptrdiff_t>(bytes_end));
    rows_ += from.block_end(end - 1) - from_start;
    open_ = false;  // the copied block's last id is not at hand
}

std::optional<KeptList> KeptList::patched(
    const std::vector<std::uint32_t>& gone,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& added, std::size_t& removed) const {
    // The walk below passes `gone` once, alongside the blocks.
    QUOV_DEBUG_CHECK(
        std::adjacent_find(gone.begin(), gone.end(), std::greater_equal<>()) == gone.end(),
        "the rows gone from a kept list are sorted");
    QUOV_DEBUG_CHECK(std::adjacent_find(added.begin(), added.end(),
                                        [](const auto& a, const auto& b) {
                                            return a.first >= b.first;
                                        }) == added.end(),
                     "the rows added to a kept list are sorted by id");
    KeptList out;
    out.bytes_.reserve(bytes_.size() + added.size() * 4);
    removed = 0;
    const std::size_t blocks = block_first_.size();
    std::size_t g = 0;       // in `gone`
    std::size_t copied = 0;  // blocks [copied, b) are to be copied as they are
    for (std::size_t b = 0; b < blocks; ++b) {
        while (g < gone.size() && gone[g] < block_first_[b]) ++g;
        // A gone id touches the block whose id range covers it, even if no row has that id; the
        // last block has no upper bound. With blocks starting at 10 and 500, a gone 200 has the
        // first one decoded again.
        const bool hit = g < gone.size() && (b + 1 == blocks || gone[g] < block_first_[b + 1]);
        if (!hit) continue;
        out.copy_blocks(*this, copied, b);
        copied = b + 1;
        KeptListCursor rows(*this);
        rows.enter_block(b);
        for (std::size_t left = block_end(b) - block_start_[b]; left > 0; --left) {
            while (g < gone.size() && gone[g] < rows.id()) ++g;
            if (g < gone.size() && gone[g] == rows.id()) {
                ++removed;
            } else {
                out.add(rows.id(), rows.frequency());
            }
            // Entering the block has already read its first row, so one read fewer than its rows
            // is due. Another would take the next block's first frequency for a gap.
            if (left > 1) rows.read_row(false);
        }
    }
    out.copy_blocks(*this, copied, blocks);
    // When the list ends in copied blocks, `last_` is still an older row's or 0. It must be right
    // before the added ids are compared with it, and lookups past the end rely on it later.
    if (out.rows_ > 0 && !out.open_) {
        // The last id, from the last block's rows.
        KeptListCursor rows(out);
        rows.enter_block(out.block_first_.size() - 1);
        while (!rows.done()) {
            out.last_ = rows.id();
            rows.next();
        }
    }
    for (const auto& [id, frequency] : added) {
        if (out.rows_ > 0 && id <= out.last_) return std::nullopt;
        out.add(id, frequency);
    }
    out.seal();
    return out;
}

// The cursor keeps a pointer to the list, so the list must outlive it. An empty list leaves it
// done from the start.
KeptListCursor::KeptListCursor(const KeptList& list) : list_(&list) {
    if (list.rows_ > 0) enter_block(0);
}

void KeptListCursor::enter_block(std::size_t block) {
    block_ = block;
    in_block_ = 0;
    at_ = list_->block_at_[block];
    done_ = false;
    read_row(true);
}

void KeptListCursor::read_row(bool first) {
    id_ = first ? list_->block_first_[block_] : id_ + get_varint(list_->bytes_, at_);
    frequency_ = get_varint(list_->bytes_, at_);
    ++in_block_;
}

void KeptListCursor::next() {
    if (done_) return;
    if (list_->block_start_[block_] + in_block_ < list_->block_end(block_)) {
        read_row(false);
    } else if (block_ + 1 < list_->block_first_.size()) {
        enter_block(block_ + 1);
    } else {
        done_ = true;
    }
}

void KeptListCursor::seek(std::uint32_t id) {
    if (done_ || id_ >= id) return;
    // The last block starting at or before `id`, when past this one.
    const auto& firsts = list_->block_first_;
    // With first ids 10, 500 and 900 and the cursor in the first block, seeking 600 finds 900 and
    // steps back to the block at 500. If no later block qualifies, the result is the current
    // block, which is not entered again because that would rewind it.
    const auto after = std::upper_bound(firsts.begin() + static_cast<std::ptrdiff_t>(block_) + 1,
                                        firsts.end(), id);
    const auto block = static_cast<std::size_t>(after - firsts.begin()) - 1;
    if (block > block_) enter_block(block);
    while (!done_ && id_ < id) next();
}

std::uint32_t KeptListCursor::frequency_of(std::uint32_t id) {
    if (list_->rows_ == 0) return 0;
    // Once done, the cursor goes back only for ids the list could hold; an id above `last_` leaves
    // it done and gives 0.
    if (done_ ? id <= list_->last_ : id < id_) enter_block(0);
    seek(id);
    return !done_ && id_ == id ? frequency_ : 0;
}

}  // namespace quov
