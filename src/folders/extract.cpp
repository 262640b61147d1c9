/*
 * Turns an Outcome into JSON and holds the child's side of the file reader. run_file_reader builds
 * the whole answer in memory before it writes the first byte to standard output, and its exit
 * status speaks of the writing alone. An Outcome that says the reading failed is still an answer
 * and exits with 0.
 */
#include "folders/extract.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace quov {

// There is no default case, so a compiler that warns about unhandled enumerators can point at a
// newly added kind. The empty string is left for values outside the enumeration.
std::string_view file_kind_word(FileKind kind) {
    switch (kind) {
        case FileKind::Pdf: return "pdf";
        case FileKind::Word: return "word";
        case FileKind::PowerPoint: return "powerpoint";
        case FileKind::Excel: return "excel";
        case FileKind::Text: return "text";
        case FileKind::Email: return "email";
    }
    return "";
}

std::string_view unit_word(Unit unit) {
    switch (unit) {
        case Unit::Page: return "page";
        case Unit::Slide: return "slide";
        case Unit::Sheet: return "sheet";
        case Unit::Section: return "section";
    }
    return "";
}

std::optional<FileKind> file_kind(std::string_view path) {
    (void)path;
    return std::nullopt;
}

Outcome extract_file(const std::string& path) {
    (void)path;
    return OutcomeFailed{"no reader for this file"};
}

std::string outcome_json(const Outcome& outcome) {
    try {
        nlohmann::ordered_json j;
        if (auto* read = std::get_if<OutcomeRead>(&outcome)) {
            j["result"] = "read";
            j["sections"] = nlohmann::ordered_json::array();
            for (const Section& s : read->sections) {
                nlohmann::ordered_json o;
                o["unit"] = unit_word(s.unit);
                o["number"] = s.number;
                // A section without a name gets an explicit null, so the key is there in every
                // section.
                o["name"] = s.name ? nlohmann::ordered_json(*s.name) : nullptr;
                o["text"] = s.text;
                j["sections"].push_back(std::move(o));
            }
        } else if (std::holds_alternative<OutcomeNoText>(outcome)) {
            j["result"] = "no_text";
        } else {
            j["result"] = "failed";
            j["reason"] = std::get<OutcomeFailed>(outcome).reason;
        }
        return j.dump();
    } catch (const std::exception&) {
        return "{}";
    }
}

// Drops the written part from the front of the view after each write, so a short write resumes at
// the first unsent byte.
static bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

int run_file_reader(const char* path) {
    // A reader whose parent went away must fail its write, not die of the signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string answer = outcome_json(extract_file(path));
    if (!write_all(STDOUT_FILENO, answer)) return 1;
    // A pipe cannot be synced and answers EINVAL, which therefore does not count as a failure.
    if (::fsync(STDOUT_FILENO) != 0 && errno != EINVAL && errno != EROFS) return 1;
    return 0;
}

}  // namespace quov
