// Plain reads from the service on top of `api_request`: a GET whose JSON answer is decoded
// (30 s), and a GET whose whole body is wanted as bytes (300 s, at most 256 MiB). A body that
// cannot be read to its end or decoded is `Unreadable` for a JSON read but `Network` for a
// download.
#pragma once

#include "base/log.h"
#include "base/strict_json.h"
#include "core/api.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quov {

inline constexpr std::chrono::milliseconds kJsonReadLimit{30'000};
inline constexpr std::chrono::milliseconds kDownloadLimit{300'000};
// A download is held in memory whole, so a larger one is broken off rather than read on.
inline constexpr std::size_t kDownloadSizeLimit = std::size_t{256} << 20;
inline constexpr std::string_view kDownloadTooLarge = "the file is larger than 256 MiB";

// A list asked for with a limit names its array in `kept`, so that no more items are built than
// were asked for, however many the service sends.
ApiResult<nlohmann::json> api_get_json(const std::string& path, const QueryPairs& query,
                                       const std::optional<KeptArray>& kept = std::nullopt);
ApiResult<std::string> api_get_bytes(const std::string& path, const QueryPairs& query);
// A JSON answer the program only passes on to a page, read as the page's own JSON reader reads
// it: keys in their order, of a key given twice the last. Nothing here decides on its values,
// so it is not held to the strict reading, only to its bound on nesting.
ApiResult<nlohmann::ordered_json> api_get_json_to_pass_on(const std::string& path,
                                                          const QueryPairs& query);

// How the two reads judge an answer, apart from sending it.
ApiResult<nlohmann::json> json_from_answer(std::string_view path, ApiResult<ApiResponse> answer,
                                           const std::optional<KeptArray>& kept = std::nullopt);
ApiResult<std::string> bytes_from_answer(std::string_view path, ApiResult<ApiResponse> answer);

// The answer decoded as json_from_answer does, which must be a JSON object.
ApiResult<nlohmann::json> json_object_from_answer(std::string_view path,
                                                  ApiResult<ApiResponse> answer);

// The fields of one decoded answer object, read by key; unknown keys are passed over. The first
// problem (a missing required field, a wrong type) is kept for the caller's unreadable answer.
class AnswerFields {
public:
    explicit AnswerFields(const nlohmann::json& object) : object_(object) {}
    std::string text(const char* key);
    // Absent or null: none.
    std::optional<std::string> optional_text(const char* key);
    bool flag(const char* key);
    // Absent: `absent`.
    bool optional_flag(const char* key, bool absent);
    const std::optional<std::string>& problem() const { return problem_; }

private:
    const nlohmann::json* find(const char* key, bool required);
    void note(std::string problem);

    const nlohmann::json& object_;
    std::optional<std::string> problem_;
};

// Logs "unreadable answer from {}: {}" and answers Unreadable.
ApiError unreadable_answer(std::string_view path, std::string_view error);

// api_get_json decoded into a record type that nlohmann can read (its from_json); an answer that
// does not fit the type is Unreadable.
template <typename T>
ApiResult<T> api_get_json_as(const std::string& path, const QueryPairs& query) {
    auto json = api_get_json(path, query);
    if (!json) return json.error();
    try {
        return json->template get<T>();
    } catch (const nlohmann::json::exception& error) {
        return unreadable_answer(path, error.what());
    }
}

}  // namespace quov
