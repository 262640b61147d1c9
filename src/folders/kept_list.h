// A phrase's rows of the full-text index kept in memory: each row's id and the phrase's instances
// in it, packed to about two bytes a row, read in id order or looked up by id. Passage search keeps
// the lists of common phrases so that it need not walk them again, and brings them along as rows
// are removed and added (`patched`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quov {

class KeptList {
public:
    // Rows are added in increasing id order.
    void add(std::uint32_t id, std::uint32_t frequency);
    // Frees the room reserved beyond the rows added; once every row is in.
    void seal();
    std::size_t rows() const { return rows_; }
    std::size_t bytes() const;

    // The list without the rows whose ids are in `gone` (sorted), then with `added` (sorted by
    // id); none when an added row is not above every row left. `removed` counts the rows left out.
    // Blocks without a row gone are copied as they are.
    std::optional<KeptList> patched(
        const std::vector<std::uint32_t>& gone,
        const std::vector<std::pair<std::uint32_t, std::uint32_t>>& added,
        std::size_t& removed) const;

private:
    friend class KeptListCursor;
    std::size_t block_end(std::size_t block) const {
        return block + 1 < block_first_.size() ? block_start_[block + 1] : rows_;
    }
    void copy_blocks(const KeptList& from, std::size_t first, std::size_t end);

    // Rows go in blocks of at most kBlockRows: a block's first id, where its bytes start and the
    // index of its first row are listed; its bytes hold, per row, the gap from the row before (not
    // for its first row) and the frequency, each as a variable-length integer.
    static constexpr std::size_t kBlockRows = 64;
    std::vector<std::uint32_t> block_first_;
    std::vector<std::uint32_t> block_at_;
    std::vector<std::uint32_t> block_start_;
    std::vector<std::uint8_t> bytes_;
    std::uint32_t last_ = 0;
    std::size_t rows_ = 0;
    bool open_ = false;  // the last block takes more rows
};

// Reads a list forward from its first row.
class KeptListCursor {
public:
    explicit KeptListCursor(const KeptList& list);

    bool done() const { return done_; }
    std::uint32_t id() const { return id_; }  // only while not done
    std::uint32_t frequency() const { return frequency_; }
    void next();
    // To the first row whose id is `id` or more, never back.
    void seek(std::uint32_t id);
    // The phrase's instances in row `id`, 0 when it is not there; from the start again when `id`
    // is below the row last looked at.
    std::uint32_t frequency_of(std::uint32_t id);

private:
    friend class KeptList;
    void enter_block(std::size_t block);
    void read_row(bool first);

    const KeptList* list_;
    std::size_t block_ = 0;
    std::size_t in_block_ = 0;  // rows of the block read
    std::size_t at_ = 0;        // in the list's bytes
    std::uint32_t id_ = 0;
    std::uint32_t frequency_ = 0;
    bool done_ = true;
};

}  // namespace quov
