#include "platform/instance.h"

#include "base/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quov {

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr std::string_view log_target = "quov_desktop::instance";
constexpr std::string_view identifier = "com.quov.desktop";  // as app_identifier in app/paths.h
constexpr std::string_view hand_over_tag = "quov-instance-1";
// A hand-over is a few hundred bytes written at once, right after the connection is made. A
// client that sends more, or takes longer, is cut off; one that has sent nothing at all much
// sooner, so that clients that connect and wait cannot keep a launch out.
constexpr std::size_t hand_over_limit = 8 * 1024;
constexpr auto hand_over_deadline = std::chrono::seconds(1);
constexpr auto silence_deadline = std::chrono::milliseconds(250);
// Connections read at once. A new one takes the place of the oldest that has sent nothing yet;
// while all of them are sending, new ones are turned away.
constexpr std::size_t most_hand_overs_at_once = 64;
constexpr int listen_queue = 128;
// Connections cut or turned away are logged once per burst: the first is, and the next only once
// this long has passed without any, so that a flood of them cannot fill the log.
constexpr auto quiet_between_bursts = std::chrono::seconds(10);
// How long the end of the process waits for a hand-over still being handled.
constexpr auto listener_stop_wait = std::chrono::seconds(2);
// The running instance answers a hand-over it has read with this byte. A launch tries again,
// with a growing pause and for a while, only when the hand-over cannot have been handed on: the
// connection was refused, or cut before the instance read it all. One written whole and not
// answered is never sent again: the instance (an older one, or one that hangs) may have taken it.
constexpr char hand_over_received = 'k';
constexpr auto hand_over_patience = std::chrono::seconds(5);
constexpr auto first_retry_pause = std::chrono::milliseconds(50);
constexpr auto longest_retry_pause = std::chrono::milliseconds(500);

std::string errno_text() {
    return std::strerror(errno);
}

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    return cred.uid == ::getuid();
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return fail("the instance socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The hand-over: the tag, the working folder and each argument, each ended by a NUL byte.
// Arguments are passed as bytes, so they need not be UTF-8.
std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd) {
    std::string m(hand_over_tag);
    m += '\0';
    m += cwd;
    m += '\0';
    // The running instance reads neither; arguments past the limit are left out rather than
    // have the whole hand-over refused.
    for (const auto& a : args) {
        if (m.size() + a.size() + 1 > hand_over_limit) break;
        m += a;
        m += '\0';
    }
    return m;
}

bool read_hand_over(std::string_view m, std::vector<std::string>& args, std::string& cwd) {
    std::vector<std::string> parts;
    while (!m.empty()) {
        auto end = m.find('\0');
        if (end == m.npos) return false;
        parts.emplace_back(m.substr(0, end));
        m.remove_prefix(end + 1);
    }
    if (parts.size() < 2 || parts[0] != hand_over_tag) return false;
    cwd = parts[1];
    args.assign(parts.begin() + 2, parts.end());
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Checks a folder we made ourselves: a real folder (no link), ours, and open to no one else.
Result<void> check_private_folder(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return fail("cannot read " + folder.string() + ": " + errno_text());
    if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
    if (st.st_uid != ::getuid()) return fail(folder.string() + " belongs to another user");
    if ((st.st_mode & 0777) != 0700) return fail(folder.string() + " is open to other users");
    return {};
}

enum class Connect { HandedOver, NoInstance, Refused };

// Bounds the connect (which waits while the listener's queue is full), the send and the wait for
// the answer.
void set_time_limit(int fd, std::chrono::milliseconds limit) {
    timeval t{};
    t.tv_sec = limit.count() / 1000;
    t.tv_usec = (limit.count() % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

// One try at the running instance; a socket left by one that crashed refuses the connection.
Result<Connect> hand_over_once(const sockaddr_un& address, const std::string& message,
                               std::chrono::milliseconds limit) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return fail("cannot make a socket: " + errno_text());
    set_time_limit(fd.fd, limit);
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT) return Connect::NoInstance;
        if (errno == EAGAIN || errno == EINTR) return Connect::Refused;  // its queue stayed full
        return fail(std::string("cannot reach the running instance: ") + errno_text());
    }
    if (!peer_is_same_user(fd.fd))
        return fail("the instance socket is held by another user; not handing over");
    if (!write_all(fd.fd, message)) return Connect::Refused;  // cut: the instance closed it first
    ::shutdown(fd.fd, SHUT_WR);
    char answer = 0;
    ssize_t n = 0;
    do n = ::recv(fd.fd, &answer, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n == 1 && answer == hand_over_received) return Connect::HandedOver;
    // The kernel says ECONNRESET only when the instance closed the connection with some of our
    // bytes unread, so it cannot have handed them on.
    if (n < 0 && errno == ECONNRESET) return Connect::Refused;
    return fail("the running instance did not answer the hand-over");
}

Result<Connect> hand_over(const sockaddr_un& address, const std::string& message) {
    using std::chrono::milliseconds;
    const auto deadline = steady::now() + hand_over_patience;
    milliseconds pause = first_retry_pause;
    for (;;) {
        auto left = std::chrono::ceil<milliseconds>(deadline - steady::now());
        auto tried = hand_over_once(address, message, std::max(left, milliseconds(1)));
        if (!tried || *tried != Connect::Refused) return tried;
        if (steady::now() + pause >= deadline)
            return fail("the running instance did not take the hand-over");
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, milliseconds(longest_retry_pause));
    }
}

}  // namespace

// The listener's thread says when it has ended, so the end of the process can wait for it with
// a bound: a hand-over that hangs (a window call into a shell that is gone) must not hang the
// exit, or the process would keep the socket and every later launch would hand over to nothing.
struct ListenerEnd {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
};

struct InstanceListener {
    int fd = -1;
    fs::path path;
    std::thread thread;
    std::shared_ptr<ListenerEnd> end = std::make_shared<ListenerEnd>();

    ~InstanceListener() {
        ::unlink(path.c_str());     // later launches start afresh from here on
        ::shutdown(fd, SHUT_RDWR);  // wakes accept()
        if (!thread.joinable()) return;
        std::unique_lock lock(end->lock);
        if (end->changed.wait_for(lock, listener_stop_wait, [&] { return end->ended; })) {
            lock.unlock();
            thread.join();
            ::close(fd);
        } else {
            // Left to the ending process; the socket stays open so its number is not reused
            // under the thread.
            log_warn(log_target, "a hand-over was still being handled at exit");
            thread.detach();
        }
    }
};

namespace {

// One hand-over being read: its socket, what came so far, and when it was taken.
struct Incoming {
    int fd = -1;
    std::string data;
    steady::time_point opened;

    steady::time_point deadline() const {
        return opened + (data.empty() ? std::chrono::milliseconds(silence_deadline)
                                      : std::chrono::milliseconds(hand_over_deadline));
    }
};

// The connections cut or turned away: the first of a burst is logged.
struct Drops {
    std::optional<steady::time_point> last;
};

void note_drop(Drops& drops, std::string_view what) {
    const auto now = steady::now();
    if (!drops.last || now - *drops.last >= quiet_between_bursts)
        log_warn(log_target, "{}; more such drops are logged only after {} s without one", what,
                 std::chrono::seconds(quiet_between_bursts).count());
    drops.last = now;
}

enum class Read { More, Complete, Failed };

// Takes what the connection has now, without waiting for more.
Read read_available(Incoming& incoming) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(incoming.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Failed;
        if (n == 0) return Read::Complete;
        incoming.data.append(buffer, std::size_t(n));
        if (incoming.data.size() > hand_over_limit) return Read::Failed;
    }
}

// Answers the launch before the callback runs, so that a callback that takes long never makes
// the launch try again; closes the connection.
void hand_on(const Incoming& incoming, const SecondInstanceFn& on_second_instance, Drops& drops) {
    std::vector<std::string> args;
    std::string cwd;
    const bool understood = read_hand_over(incoming.data, args, cwd);
    if (understood) (void)::send(incoming.fd, &hand_over_received, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(incoming.fd);
    if (!understood) {
        note_drop(drops, "dropped a malformed hand-over");
        return;
    }
    on_second_instance(std::move(args), std::move(cwd));
}

// Reads what a connection has sent and hands it on once it is whole; false when it is done with
// (handed on or dropped), true while more is awaited.
bool read_on(Incoming& one, bool readable, const SecondInstanceFn& on_second_instance,
             Drops& drops) {
    Read read = readable ? read_available(one) : Read::More;
    if (read == Read::More && steady::now() < one.deadline()) return true;
    if (read == Read::Complete) {
        hand_on(one, on_second_instance, drops);
        return false;
    }
    ::close(one.fd);
    note_drop(drops, read == Read::More ? "cut a connection that sent no hand-over in time"
                                        : "dropped a malformed hand-over");
    return false;
}

// False when the listener was shut down. A launch writes its hand-over as soon as it is
// connected, so what has come is read at once: most are handed on here.
bool accept_one(int listen_fd, std::vector<Incoming>& incoming,
                const SecondInstanceFn& on_second_instance, Drops& drops) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return errno == EINTR || errno == ECONNABORTED || errno == EAGAIN;
    if (!peer_is_same_user(fd)) {
        note_drop(drops, "dropped a hand-over from another user");
        ::close(fd);
        return true;
    }
    Incoming one{fd, {}, steady::now()};
    if (!read_on(one, true, on_second_instance, drops)) return true;
    if (incoming.size() >= most_hand_overs_at_once) {
        auto silent = std::find_if(incoming.begin(), incoming.end(),
                                   [](const Incoming& other) { return other.data.empty(); });
        if (silent == incoming.end()) {
            note_drop(drops, "dropped a hand-over: too many at once");
            ::close(fd);
            return true;
        }
        // The oldest that has sent nothing: the list is in the order they came.
        ::close(silent->fd);
        incoming.erase(silent);
        note_drop(drops, "cut a connection that sent no hand-over in time");
    }
    incoming.push_back(std::move(one));
    return true;
}

// Every connection is read as its bytes come, each within its own deadline, so a client that
// sends slowly or never ends holds up no other hand-over.
void accept_hand_overs(int listen_fd, const SecondInstanceFn& on_second_instance) {
    std::vector<Incoming> incoming;
    std::vector<pollfd> watched;
    Drops drops;
    for (;;) {
        watched.assign(1, pollfd{listen_fd, POLLIN, 0});
        auto soonest = steady::time_point::max();
        for (const auto& one : incoming) {
            watched.push_back({one.fd, POLLIN, 0});
            soonest = std::min(soonest, one.deadline());
        }
        int wait = -1;
        if (!incoming.empty()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - steady::now());
            wait = int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        if (::poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) break;

        std::vector<Incoming> still_open;
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            Incoming& one = incoming[i];
            if (read_on(one, watched[i + 1].revents != 0, on_second_instance, drops))
                still_open.push_back(std::move(one));
        }
        incoming = std::move(still_open);
        if (watched[0].revents != 0 && !accept_one(listen_fd, incoming, on_second_instance, drops))
            break;
    }
    for (const auto& one : incoming) ::close(one.fd);
}

void serve(int listen_fd, SecondInstanceFn on_second_instance, std::shared_ptr<ListenerEnd> end) {
    accept_hand_overs(listen_fd, on_second_instance);
    std::lock_guard lock(end->lock);
    end->ended = true;
    end->changed.notify_all();
}

Result<std::shared_ptr<InstanceListener>> listen_at(const fs::path& path,
                                                    const sockaddr_un& address,
                                                    SecondInstanceFn on_second_instance) {
    ::unlink(path.c_str());  // a crashed instance's socket: nothing answers it any more
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return fail("cannot make a socket: " + errno_text());
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("cannot bind " + path.string() + ": " + errno_text());
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.fd, listen_queue) != 0)
        return fail("cannot listen on " + path.string() + ": " + errno_text());
    auto listener = std::make_shared<InstanceListener>();
    listener->fd = fd.release();
    listener->path = path;
    listener->thread =
        std::thread(serve, listener->fd, std::move(on_second_instance), listener->end);
    return listener;
}

}  // namespace

Result<fs::path> instance_socket_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && fs::is_directory(runtime))
        return fs::path(runtime);
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp != nullptr && tmp[0] == '/') ? fs::path(tmp) : fs::path("/tmp");
    fs::path folder = base / (std::string(identifier) + "-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + folder.string() + ": " + errno_text());
    auto checked = check_private_folder(folder);
    if (!checked) return checked.error();
    return folder;
}

Result<InstanceClaim> claim_instance(const std::vector<std::string>& args, const std::string& cwd,
                                     SecondInstanceFn on_second_instance) {
    auto folder = instance_socket_folder();
    if (!folder) return folder.error();
    fs::path path = *folder / (std::string(identifier) + ".sock");
    auto address = socket_address(path);
    if (!address) return address.error();

    // Two launches at the same moment must not both find "no instance" and replace each
    // other's socket: the claim is made under a lock.
    fs::path lock_path = *folder / (std::string(identifier) + ".lock");
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0) return fail("cannot open " + lock_path.string() + ": " + errno_text());
    while (::flock(lock.fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail("cannot lock " + lock_path.string() + ": " + errno_text());

    auto connected = hand_over(*address, hand_over_message(args, cwd));
    if (!connected) return connected.error();
    if (*connected == Connect::HandedOver) return InstanceClaim{true, nullptr};
    auto listener = listen_at(path, *address, std::move(on_second_instance));
    if (!listener) return listener.error();
    return InstanceClaim{false, std::move(listener).value()};
}

void release_instance(InstanceClaim& claim) {
    claim.listener.reset();
}

}  // namespace quov
