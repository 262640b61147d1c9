// Saving an answer (a question turn or a first-look review) as a Word, PowerPoint or Excel
// document into its deal folder's answers folder, under a new name that never replaces a file, and
// recording the saved file in the turn.
#pragma once

#include "base/result.h"
#include "folders/records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quov {

inline constexpr char kFormatWord[] = "word";
inline constexpr char kFormatPowerPoint[] = "powerpoint";
inline constexpr char kFormatExcel[] = "excel";
inline constexpr char kRejectUnknownAnswer[] = "unknown answer";
inline constexpr char kRejectFormat[] = "format";
inline constexpr char kRejectNoTable[] = "no_table";
inline constexpr char kRejectPrefixNotFound[] = "prefix not found";
inline constexpr std::size_t kTitleQuestionChars = 50;

// Today's local date as saved documents carry it, "%Y-%m-%d".
std::string today_text();
// Holds today_text at a given day (none: the real one again); for tests.
void fix_today_for_tests(std::optional<std::string> day);

// "{deck's file name without its extension} – QUOV first look".
std::string first_look_title(std::string_view deck_path);
// The question's words joined by single blanks, cut to 50 characters, without the blanks, "?",
// "？", "." and "。" at its end, then " – " and the day.
std::string question_title(std::string_view question, std::string_view day);

// Builds the document, writes it under a new name into the answers folder, records it in the turn
// and, when asked, opens it. The saved file's path relative to the deal folder, or the error.
Result<std::string> save_answer_document(const Turn& turn, std::string_view format,
                                         std::string_view title, bool open);

// The body of deals_save_answer: the stored turn saved under its own title and opened.
Result<std::string> save_answer(std::int64_t turn_id, std::string_view format);

}  // namespace quov
