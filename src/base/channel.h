// An unbounded many-to-one channel. Sending never blocks; the receiver sees the channel closed
// once every sender is gone, and a send fails once the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quov {

template <typename T>
class UnboundedSender;
template <typename T>
class UnboundedReceiver;

namespace channel_detail {

template <typename T>
struct Shared {
    // Held for every access to the fields below; `ready` is signalled for a new item and when the
    // last sender goes.
    std::mutex lock;
    std::condition_variable ready;
    std::deque<T> items;
    // Counted apart from the shared_ptr's owners: the receiver is an owner too, so those could not
    // tell when the senders are gone.
    int senders = 0;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <typename T>
class UnboundedSender {
public:
    UnboundedSender() = default;
    explicit UnboundedSender(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {
        if (shared_) {
            std::lock_guard guard(shared_->lock);
            ++shared_->senders;
        }
    }
    // Goes through the counting constructor, so a copy is one more sender.
    UnboundedSender(const UnboundedSender& other) : UnboundedSender(other.shared_) {}
    // The count stays as it is: `other` is left empty, and its release() then does nothing.
    UnboundedSender(UnboundedSender&& other) noexcept : shared_(std::move(other.shared_)) {}
    // `other` is already a copy or a moved sender. After the swap it holds our old channel, and
    // its destructor gives up that count.
    UnboundedSender& operator=(UnboundedSender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~UnboundedSender() { release(); }

    // False when the receiver is gone (or this sender is empty).
    bool send(T value) const {
        if (!shared_) return false;
        {
            std::lock_guard guard(shared_->lock);
            if (!shared_->receiver_alive) return false;
            shared_->items.push_back(std::move(value));
        }
        // Sent after the lock is let go, so the woken receiver need not wait for it. One wake is
        // enough, since a receiver cannot be copied.
        shared_->ready.notify_one();
        return true;
    }

private:
    void release() {
        if (!shared_) return;
        bool last = false;
        {
            std::lock_guard guard(shared_->lock);
            // Counted down under the lock, so the receiver cannot miss the change between testing
            // its condition and falling asleep. From 2 to 1 nobody is woken; from 1 to 0 the
            // receiver must learn that the channel closed.
            last = --shared_->senders == 0;
        }
        if (last) shared_->ready.notify_all();
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

enum class Received { Value, Timeout, Closed };

template <typename T>
class UnboundedReceiver {
public:
    explicit UnboundedReceiver(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}
    UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
    UnboundedReceiver& operator=(UnboundedReceiver&&) noexcept = default;
    UnboundedReceiver(const UnboundedReceiver&) = delete;
    UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
    ~UnboundedReceiver() {
        if (!shared_) return;
        std::lock_guard guard(shared_->lock);
        shared_->receiver_alive = false;
        // Unread items go now, not when the last sender lets go of the shared state.
        shared_->items.clear();
    }

    // Waits without a limit; none when the channel is closed and empty.
    std::optional<T> recv() {
        std::unique_lock guard(shared_->lock);
        shared_->ready.wait(guard,
                            [&] { return !shared_->items.empty() || shared_->senders == 0; });
        // Items sent before the last sender left are still handed out; only an empty queue here
        // means closed.
        return take(guard);
    }

    // Waits at most `limit`. `out` is written only for Value; a wake that finds no item can only
    // mean that no sender is left, so it answers Closed.
    Received recv_for(std::chrono::steady_clock::duration limit, T& out) {
        std::unique_lock guard(shared_->lock);
        const bool woke = shared_->ready.wait_for(
            guard, limit, [&] { return !shared_->items.empty() || shared_->senders == 0; });
        if (!woke) return Received::Timeout;
        auto value = take(guard);
        if (!value) return Received::Closed;
        out = std::move(*value);
        return Received::Value;
    }

    // Never waits for an item; none stands for both an empty and a closed channel.
    std::optional<T> try_recv() {
        std::unique_lock guard(shared_->lock);
        return take(guard);
    }

private:
    // The unnamed parameter is there to make callers show that they hold the lock.
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (shared_->items.empty()) return std::nullopt;
        T value = std::move(shared_->items.front());
        shared_->items.pop_front();
        return value;
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {UnboundedSender<T>(shared), UnboundedReceiver<T>(shared)};
}

}  // namespace quov
