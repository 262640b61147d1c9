// A spawned child's environment: ours, with the entries given set in place of ours; a child on a
// socket: both its streams on it, and no other descriptor of ours.
#include "base/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace quov {
namespace {

// Real programs are started as children and judged by what they print and how they end. For the
// environment, env lists what it was given and the helper returns that text. For the socket, a
// shell script answers one line and then reports whether a descriptor opened beforehand reached
// it.
std::string environment_of_env(const std::vector<std::string>& environment) {
    Result<SpawnedChild> child = spawn_child({"/usr/bin/env"}, -1, environment);
    if (!child) return "could not start: " + child.error_text();
    std::string out;
    char buffer[4096];
    ssize_t n;
    // Reads to the end before waiting, since a child blocked on a full pipe would never exit.
    while ((n = ::read(child->output, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(child->output);
    wait_for_child(child->pid, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    // The leading newline lets a search for "\nNAME=" match the first entry too, and only at the
    // start of a line.
    return "\n" + out;
}

TEST(SpawnChild, EnvironmentEntriesReplaceOursByName) {
    ::setenv("QUOV_SPAWN_SET", "ours", 1);
    ::setenv("QUOV_SPAWN_SET_TOO", "kept", 1);
    // QUOV_SPAWN_SET is also the start of QUOV_SPAWN_SET_TOO, so names must be compared whole.
    // Only the first equals sign ends a name: the new value is "a=b".
    const std::string seen = environment_of_env({"QUOV_SPAWN_SET=given", "QUOV_SPAWN_NEW=a=b"});
    EXPECT_NE(seen.find("\nQUOV_SPAWN_SET=given\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("QUOV_SPAWN_SET=ours"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\nQUOV_SPAWN_SET_TOO=kept\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\nQUOV_SPAWN_NEW=a=b\n"), std::string::npos) << seen;
    // Without entries the environment is ours as it is.
    EXPECT_NE(environment_of_env({}).find("\nQUOV_SPAWN_SET=ours\n"), std::string::npos);
    ::unsetenv("QUOV_SPAWN_SET");
    ::unsetenv("QUOV_SPAWN_SET_TOO");
}

TEST(SpawnChildOnSocket, TheChildReadsAndAnswersOnOneSocketAndHasNoOtherDescriptorOfOurs) {
    // A descriptor a library left open across exec.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    const std::string script = "read line; echo \"$line\" back; test -e /proc/self/fd/" +
                               std::to_string(leaked) + " && echo leaked || echo closed";
    Result<SocketChild> child = spawn_child_on_socket({"/bin/sh", "-c", script});
    ::close(leaked);
    ASSERT_TRUE(child) << child.error_text();
    // The newline completes the script's read; without it the shell would keep waiting.
    ASSERT_EQ(::send(child->socket, "ping\n", 5, MSG_NOSIGNAL), 5);
    std::string heard;
    char buffer[256];
    ssize_t n;
    // Ends when the shell exits and its end of the socket closes.
    while ((n = ::recv(child->socket, buffer, sizeof buffer, 0)) > 0)
        heard.append(buffer, static_cast<std::size_t>(n));
    ::close(child->socket);
    const ChildWait wait =
        wait_for_child(child->pid, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(wait.end, ChildEnd::Exited);
    EXPECT_EQ(heard, "ping back\nclosed\n");
    EXPECT_FALSE(spawn_child_on_socket({"/nonexistent/program"}));
}

}  // namespace
}  // namespace quov
