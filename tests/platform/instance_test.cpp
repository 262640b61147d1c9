// The single-instance guard: hand-over between launches, sent once, the stale socket of a crashed
// instance, clients that send nothing, the private folder, and launches of another user on either
// side.
#include "platform/instance.h"
#include "base/log.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves as both user and group id of the forked children. Taking it on needs root, so the tests
// that use it skip otherwise.
constexpr uid_t nobody = 65534;

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
};

// Collects what the listener hands on.
struct Received {
    // Guards launches: the callback runs on the listener's side while the test thread waits and
    // reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Launch> launches;

    SecondInstanceFn callback() {
        // The callback holds a pointer to this object, so a Received must outlive the listener it
        // was given to.
        return [this](std::vector<std::string> args, std::string cwd) {
            std::lock_guard lock(mutex);
            launches.push_back({std::move(args), std::move(cwd)});
            changed.notify_all();
        };
    }
    // Waits for at least n launches and answers false when the limit passes. The lock is released
    // on return, so a test that reads launches while more could still arrive must take the mutex
    // itself.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return launches.size() >= n; });
    }
};

// Gives each test its own runtime folder and so its own socket, apart from a real running instance
// and from other tests. The environment belongs to the whole process, so both variables are put
// back afterwards, including TMPDIR, which only one test changes.
class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        saved_runtime_ = getenv_or_none("XDG_RUNTIME_DIR");
        saved_tmp_ = getenv_or_none("TMPDIR");
        ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    }
    void TearDown() override {
        restore("XDG_RUNTIME_DIR", saved_runtime_);
        restore("TMPDIR", saved_tmp_);
    }
    // Keeps an unset variable apart from an empty one, so that restore() can unset it again
    // instead of leaving it empty.
    static std::optional<std::string> getenv_or_none(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& v) {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    }
    fs::path socket_path() const { return runtime.path() / "com.quov.desktop.sock"; }

    testing_support::TempFolder runtime;
    Received received;

private:
    std::optional<std::string> saved_runtime_, saved_tmp_;
};

sockaddr_un address_of(const fs::path& p) {
    // The zeroed structure and the copy of one byte less than the field leave the path terminated.
    // The path must fit in sun_path, as a longer one would be cut.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    return a;
}

TEST_F(Instance, SecondLaunchHandsItsArgumentsToTheFirst) {
    auto first = claim_instance({"--background"}, "/first", received.callback());
    ASSERT_TRUE(first) << first.error_text();
    EXPECT_FALSE(first->handed_over);
    struct stat st {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An empty argument, UTF-8 text and bytes that are not valid UTF-8: each must arrive
    // unchanged, and the empty one must not vanish or end the list.
    const std::vector<std::string> args{"--background", "", "caf\xc3\xa9", "\xff\xfe bytes"};
    // The callback of a launch that hands over must never run; the arguments go to the first
    // instance's callback.
    auto second = claim_instance(args, "/home/u/some where", [](auto, auto) { FAIL(); });
    ASSERT_TRUE(second) << second.error_text();
    EXPECT_TRUE(second->handed_over);
    auto third = claim_instance({}, "/", [](auto, auto) { FAIL(); });
    ASSERT_TRUE(third && third->handed_over);

    // A claim can return before the first instance's callback has run, so the test waits for both
    // launches before it looks at them.
    ASSERT_TRUE(received.wait_for(2));
    EXPECT_EQ(received.launches[0].args, args);
    EXPECT_EQ(received.launches[0].cwd, "/home/u/some where");
    EXPECT_TRUE(received.launches[1].args.empty());
    EXPECT_EQ(received.launches[1].cwd, "/");

    release_instance(*first);
    EXPECT_FALSE(fs::exists(socket_path()));
}

TEST_F(Instance, SocketOfACrashedInstanceIsReplaced) {
    {
        // bind() creates the socket file and close() does not remove it, which is the state a
        // crash leaves behind. Nothing listens there, so a connection to it is refused.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto a = address_of(socket_path());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);  // the file stays; nothing listens
    }
    ASSERT_TRUE(fs::exists(socket_path()));
    auto first = claim_instance({}, "/", received.callback());
    ASSERT_TRUE(first) << first.error_text();
    EXPECT_FALSE(first->handed_over);
    // Shows that the replaced socket really listens: a further launch reaches the new instance.
    auto second = claim_instance({"x"}, "/", [](auto, auto) {});
    ASSERT_TRUE(second && second->handed_over);
    ASSERT_TRUE(received.wait_for(1));
    release_instance(*first);
}

TEST_F(Instance, WithoutRuntimeFolderUsesAPrivateFolderOfItsOwn) {
    testing_support::TempFolder tmp;
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", tmp.str().c_str(), 1);
    const fs::path own = tmp.path() / ("com.quov.desktop-" + std::to_string(::getuid()));

    auto folder = instance_socket_folder();
    ASSERT_TRUE(folder) << folder.error_text();
    EXPECT_EQ(*folder, own);
    // Exactly 0700: the folder stands in a shared place, so the owner alone may enter it.
    EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
    auto claim = claim_instance({}, "/", received.callback());
    ASSERT_TRUE(claim && !claim->handed_over);
    release_instance(*claim);

    // Refused when it is open to others or not a real folder.
    fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(instance_socket_folder());
    EXPECT_FALSE(claim_instance({}, "/", received.callback()));
    fs::remove_all(own);
    fs::create_directory(tmp.path() / "elsewhere");
    fs::permissions(tmp.path() / "elsewhere", fs::perms::owner_all);
    // The link's target is owned by the same user and closed to others, so the refusal can only
    // come from its being a link.
    fs::create_directory_symlink(tmp.path() / "elsewhere", own);
    EXPECT_FALSE(instance_socket_folder());
}

// Answers a connected socket that the caller must close, or -1 when the connection fails.
int connected_client(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = address_of(path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(Instance, SlowOrOversizedClientsDoNotHoldUpARealHandOver) {
    auto first = claim_instance({}, "/", received.callback());
    ASSERT_TRUE(first && !first->handed_over);

    // 32 clients send a byte now and then and never end (each would hold a listener that reads
    // one connection at a time for its whole deadline); one sends far more than a hand-over.
    std::atomic<bool> stop{false};
    std::vector<int> dripping;
    for (int i = 0; i < 32; ++i) {
        dripping.push_back(connected_client(socket_path()));
        ASSERT_GE(dripping.back(), 0);
    }
    int flooding = connected_client(socket_path());
    ASSERT_GE(flooding, 0);
    std::thread drip([&] {
        // The fields of a hand-over each end in a zero byte. The drip repeats the 15 letters of
        // the tag without its zero (i = 15 starts again at the first letter), so even the first
        // field never ends.
        const char tag[] = "quov-instance-1";
        // The bound ends the thread by itself after 200 rounds of 100 ms, some 20 s, well past the
        // 5 s the real hand-over is given.
        for (std::size_t i = 0; !stop && i < 200; ++i) {
            for (int fd : dripping) (void)::send(fd, tag + i % (sizeof tag - 1), 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
    });
    // Starts as a proper hand-over, with tag and folder, and then goes on for 64 KiB with no
    // closing zero. The zeros are added as characters because a zero inside a literal would end
    // the string there. The send does not block, so a full socket buffer cannot hold up the test.
    std::string flood = std::string("quov-instance-1") + '\0' + "/" + '\0';
    flood += std::string(64 * 1024, 'x');
    (void)::send(flooding, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

    auto genuine = claim_instance({"--genuine"}, "/home", [](auto, auto) {});
    ASSERT_TRUE(genuine && genuine->handed_over);
    // The result is kept and checked only after the join: a failed ASSERT returns at once, and
    // destroying a thread that can still be joined ends the process. The sockets are closed after
    // the join too, so the thread never sends on a closed descriptor.
    const bool arrived = received.wait_for(1, 5s);
    stop = true;
    drip.join();
    for (int fd : dripping) ::close(fd);
    ::close(flooding);
    ASSERT_TRUE(arrived) << "the real hand-over waited behind the other clients";
    EXPECT_EQ(received.launches[0].args, std::vector<std::string>{"--genuine"});

    // A launch with more arguments than a hand-over holds still hands over, with what fits.
    std::vector<std::string> many(100, std::string(200, 'a'));
    auto crowded = claim_instance(many, "/home", [](auto, auto) {});
    ASSERT_TRUE(crowded && crowded->handed_over);
    ASSERT_TRUE(received.wait_for(2));
    EXPECT_FALSE(received.launches[1].args.empty());
    EXPECT_LT(received.launches[1].args.size(), many.size());
    release_instance(*first);
}

TEST_F(Instance, IdleClientsDoNotKeepOutARealHandOverAndAreLoggedOncePerBurst) {
    testing_support::TempFolder logs;
    ASSERT_TRUE(start_logging(logs.path()));
    auto first = claim_instance({}, "/", received.callback());
    ASSERT_TRUE(first && !first->handed_over);

    // 200 clients that connect and send nothing, each connecting again as soon as it is cut:
    // more than the listener reads at once and its queue holds together.
    constexpr std::size_t idle_clients = 200;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> cut{0};
    const auto a = address_of(socket_path());
    std::thread idle([&] {
        std::vector<pollfd> open;
        while (!stop) {
            while (open.size() < idle_clients) {
                // Non-blocking, so that a full queue makes connect() fail at once instead of
                // stopping the thread that must also notice the cuts.
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                    ::close(fd);  // the queue is full until the listener takes the next one
                    break;
                }
                open.push_back({fd, POLLIN, 0});
            }
            ::poll(open.data(), open.size(), 10);
            // The listener sends these clients nothing, so an event on one means that it was cut.
            // A hang-up is reported even though only POLLIN was asked for. The erased clients are
            // replaced on the next round.
            std::erase_if(open, [&](const pollfd& p) {
                if (p.revents == 0) return false;
                ::close(p.fd);
                ++cut;
                return true;
            });
        }
        for (const auto& p : open) ::close(p.fd);
    });
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // Waits until as many connections were cut as there are clients, so the real launch arrives in
    // the middle of the burst. The deadline ends the wait if no cuts come.
    while (cut < idle_clients && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(10ms);

    auto genuine = claim_instance({"--genuine"}, "/home", [](auto, auto) { FAIL(); });
    const bool arrived = received.wait_for(1, 60s);
    stop = true;
    idle.join();
    ASSERT_GE(cut, idle_clients) << "the idle clients were not cut";
    ASSERT_TRUE(genuine) << genuine.error_text();
    EXPECT_TRUE(genuine->handed_over);
    ASSERT_TRUE(arrived) << "the hand-over was lost";
    // Leaves time for a second delivery of the same launch to show up before the count is checked.
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lock(received.mutex);
        ASSERT_EQ(received.launches.size(), 1u);
        EXPECT_EQ(received.launches[0].args, std::vector<std::string>{"--genuine"});
    }
    release_instance(*first);
    // Logging is stopped before the file is read, and after the release, so the lines of the
    // listener's whole life are looked at.
    stop_logging();

    // Hundreds of cuts in one burst: one line, and the log keeps what it had.
    std::ifstream in(logs.path() / std::string(log_file_name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find("quov_desktop::instance") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("cut a connection that sent no hand-over in time"), std::string::npos)
        << lines[0];
}

// An instance of the test's own at the socket: how it treats each connection it takes.
enum class Takes { CutUnread, ReadNoAnswer, ReadAndAnswer };

// Answers at the socket path in place of a real instance, following a plan, and counts what the
// launching side does. Its socket is bound and listening before the constructor returns, so a
// claim made right afterwards can connect.
struct FakeInstance {
    int fd = -1;
    std::vector<Takes> plan;  // the last one stands for every later connection
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    // Counts the connections read to the end of the stream, which comes when the client has
    // finished sending. A cut connection or a failed read does not count.
    std::atomic<int> read_whole{0};
    std::thread thread;

    FakeInstance(const fs::path& path, std::vector<Takes> takes) : plan(std::move(takes)) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto a = address_of(path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
            ADD_FAILURE() << "the fake instance cannot listen";
        // Started last, because serve() uses the socket and the plan at once.
        thread = std::thread([this] { serve(); });
    }
    ~FakeInstance() {
        // The thread is joined before the socket is closed, so serve() never polls a closed
        // descriptor.
        stop = true;
        thread.join();
        ::close(fd);
    }
    void serve() {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            // The short wait lets the loop look at stop about every 20 ms when no client comes.
            if (::poll(&p, 1, 20) != 1) continue;
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // With a plan of two, connection 0 takes entry 0, connection 1 takes entry 1, and
            // later ones stay at entry 1. The plan must hold at least one entry.
            const Takes takes = plan[std::min<std::size_t>(connections++, plan.size() - 1)];
            // Waits for the hand-over's first bytes, so that a cut leaves them unread.
            pollfd c{client, POLLIN, 0};
            ::poll(&c, 1, 5000);
            // On Linux, closing a Unix socket with unread data gives the other side a connection
            // reset, while closing it after reading everything gives a plain end. That difference
            // tells a launch whether its hand-over may have been taken.
            if (takes != Takes::CutUnread) {
                char buffer[4096];
                ssize_t n = 0;
                while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
                }
                if (n == 0) ++read_whole;
                if (takes == Takes::ReadAndAnswer) (void)::send(client, "k", 1, MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }
};

TEST_F(Instance, AHandOverIsSentAgainOnlyWhenItWasCutUnread) {
    struct Case {
        const char* what;
        std::vector<Takes> plan;
        bool handed_over;
        int connections;
    };
    const Case cases[] = {
        {"cut unread, then answered", {Takes::CutUnread, Takes::ReadAndAnswer}, true, 2},
        // An older instance, or one that answers no more: it may have taken the hand-over.
        {"read whole and not answered", {Takes::ReadNoAnswer}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case binds the same path, which fails while a file is there, so the loop body
        // removes the socket file at its end.
        FakeInstance instance(socket_path(), c.plan);
        auto claim = claim_instance({"--once"}, "/home", [](auto, auto) { FAIL(); });
        std::this_thread::sleep_for(300ms);  // a try again would have come by now
        if (c.handed_over) {
            ASSERT_TRUE(claim) << claim.error_text();
            EXPECT_TRUE(claim->handed_over);
        } else {
            EXPECT_FALSE(claim);
        }
        EXPECT_EQ(instance.connections, c.connections);
        // One whole read in both cases: the cut one was sent again and read on the second
        // connection, and the unanswered one was not repeated, since the arguments might then be
        // acted on twice.
        EXPECT_EQ(instance.read_whole, 1);
        ::unlink(socket_path().c_str());
    }
}

TEST_F(Instance, EndingDoesNotWaitForAHandOverThatHangs) {
    // The hand-over's window call never comes back, as into a shell that never came up.
    static std::promise<void> never;
    static std::shared_future<void> hang = never.get_future().share();
    std::promise<void> entered;
    auto first = claim_instance({}, "/", [&entered](auto, auto) {
        // Tells the test that the callback is running before it blocks. A promise can be set only
        // once, so only one hand-over may reach this callback.
        entered.set_value();
        hang.wait();
    });
    ASSERT_TRUE(first && !first->handed_over);
    auto second = claim_instance({}, "/", [](auto, auto) {});
    // The second launch is answered although the callback never returns, so the answer does not
    // wait for it.
    ASSERT_TRUE(second && second->handed_over);
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    // Runs in a thread of its own so that the wait for it can be limited.
    auto released = std::async(std::launch::async, [&] { release_instance(*first); });
    ASSERT_EQ(released.wait_for(10s), std::future_status::ready) << "the exit hung";
    EXPECT_FALSE(fs::exists(socket_path()));
    // The next launch becomes the instance instead of handing over to the hung one.
    auto next = claim_instance({}, "/", received.callback());
    ASSERT_TRUE(next && !next->handed_over);
    release_instance(*next);
}

// Runs `job` in a child process as another user; answers its exit status.
template <typename Job>
pid_t as_other_user(Job job) {
    // Returns the child's process id without waiting; exit_status() collects the result. The group
    // is changed first, because after setuid() the child may no longer do so. _exit() skips the
    // exit handlers and destructors copied from the test process. Status 90 means that the switch
    // of user failed.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(90);
        ::_exit(job());
    }
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for a child that did not exit by itself, such as one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Instance, HandOverFromAnotherUserIsDropped) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::permissions(runtime.path(), fs::perms::all);
    auto first = claim_instance({}, "/", received.callback());
    ASSERT_TRUE(first && !first->handed_over);
    // With the folder and the socket both open, file permissions no longer keep the other user
    // out, so the drop must come from the listener's own check of who connected.
    fs::permissions(socket_path(), fs::perms::all);  // let the other user reach the socket

    auto path = socket_path();
    pid_t other = as_other_user([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto a = address_of(path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 2;
        // A well-formed hand-over, so its form gives no ground to refuse it. sizeof minus 1 leaves
        // out the literal's own closing zero but keeps the written one that ends the last
        // argument.
        const char message[] = "quov-instance-1\0/evil\0--evil\0";
        // The listener may already have hung up on us, which is the point.
        (void)::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
        ::close(fd);
        return 0;
    });
    ASSERT_EQ(exit_status(other), 0);
    // Sent after the other user's child has exited, so that message was already on its way when
    // this one arrives. The short sleep then lets a late delivery show.
    auto genuine = claim_instance({"--genuine"}, "/home", [](auto, auto) {});
    ASSERT_TRUE(genuine && genuine->handed_over);
    ASSERT_TRUE(received.wait_for(1));
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.launches.size(), 1u);
    EXPECT_EQ(received.launches[0].args, std::vector<std::string>{"--genuine"});
    release_instance(*first);
}

TEST_F(Instance, SocketHeldByAnotherUserIsNotHandedTo) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::permissions(runtime.path(), fs::perms::all);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    auto path = socket_path();
    pid_t other = as_other_user([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto a = address_of(path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 2;
        ::chmod(path.c_str(), 0777);
        if (::listen(fd, 4) != 0) return 3;
        // The byte tells the parent that the socket is bound, opened to others and listening; a
        // claim made earlier could find no socket and become the instance itself.
        if (::write(ready[1], "r", 1) != 1) return 4;
        ::sleep(10);
        return 0;
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // The other user's socket accepts connections into its queue, so connecting works. The claim
    // must still fail, neither handing its arguments over nor taking the socket's place.
    auto claim = claim_instance({"--secret"}, "/home", received.callback());
    ::kill(other, SIGKILL);
    // Only collects the killed child, so its -1 is ignored. The checks come after this clean-up,
    // so a failure leaves no child behind.
    exit_status(other);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error_text().find("another user"), std::string::npos) << claim.error_text();
}

}  // namespace
}  // namespace quov
