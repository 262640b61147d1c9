// One running instance per user. The first launch listens on a Unix socket in the user's runtime
// folder; a later launch hands its arguments and working folder to it once, waits for the answer
// that they were read and ends. It tries again for a few seconds only while the instance turns
// it away unread; a hand-over written and not answered is a failed launch, never a second copy.
// The instance reads every connection at once, each within a short time of its own, so clients
// that connect and send nothing cannot keep a launch out. Each side checks that the other runs
// as the same user, so no other local account can take the name or feed launches in.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quov {

using SecondInstanceFn = std::function<void(std::vector<std::string> args, std::string cwd)>;

struct InstanceListener;  // the first instance's socket and its thread

struct InstanceClaim {
    bool handed_over = false;  // true: another instance runs and has our arguments; exit 0
    std::shared_ptr<InstanceListener> listener;  // first instance: keep it for the process's life
};

// The first instance gets a listener that calls `on_second_instance` on its own thread for every
// later launch of the same user. Fails when no safe folder for the socket can be had.
Result<InstanceClaim> claim_instance(const std::vector<std::string>& args, const std::string& cwd,
                                     SecondInstanceFn on_second_instance);

// Where the socket lives: $XDG_RUNTIME_DIR, else a 0700 folder of ours under $TMPDIR or /tmp,
// created when missing and refused when it is not ours or open to others.
Result<std::filesystem::path> instance_socket_folder();

// Stops listening and removes the socket (tests; the program keeps its claim until it exits).
void release_instance(InstanceClaim& claim);

}  // namespace quov
