#include "folders/kept_list.h"

#include <algorithm>

namespace quov {
namespace {

void put_varint(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    while (value >= 0x80) {
        bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
}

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
    if (rows_ % kBlockRows == 0) {
        block_first_.push_back(id);
        block_at_.push_back(static_cast<std::uint32_t>(bytes_.size()));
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
    bytes_.shrink_to_fit();
}

std::size_t KeptList::bytes() const {
    return bytes_.capacity() + (block_first_.capacity() + block_at_.capacity()) * 4 +
           sizeof(KeptList);
}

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
    const std::size_t read = block_ * KeptList::kBlockRows + in_block_;
    if (read >= list_->rows_) {
        done_ = true;
    } else if (in_block_ == KeptList::kBlockRows) {
        enter_block(block_ + 1);
    } else {
        read_row(false);
    }
}

void KeptListCursor::seek(std::uint32_t id) {
    if (done_ || id_ >= id) return;
    // The last block starting at or before `id`, when past this one.
    const auto& firsts = list_->block_first_;
    const auto after = std::upper_bound(firsts.begin() + static_cast<std::ptrdiff_t>(block_) + 1,
                                        firsts.end(), id);
    const auto block = static_cast<std::size_t>(after - firsts.begin()) - 1;
    if (block > block_) enter_block(block);
    while (!done_ && id_ < id) next();
}

std::uint32_t KeptListCursor::frequency_of(std::uint32_t id) {
    if (list_->rows_ == 0) return 0;
    if (done_ ? id <= list_->last_ : id < id_) enter_block(0);
    seek(id);
    return !done_ && id_ == id ? frequency_ : 0;
}

}  // namespace quov
