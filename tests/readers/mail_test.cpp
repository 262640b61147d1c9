// E-mail files: the composed header lines, body and attachment names.
#include "readers/extract.h"
#include "readers/read_mail.h"
#include "support/fixtures_support.h"

#include "base/unicode_text.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quov {
namespace {

// Raw messages are written out by hand and given to the e-mail reader, and the section that comes
// back is compared with an expected text and name. One table calls read_email_bytes directly; the
// table of odd bytes goes through a file, extract_file and the JSON form of the outcome, so its
// text must also survive that round trip. Further tests cover input that is no message, an
// over-long subject, the reading time of headers full of openers, and the joining of address
// lists. This struct is the row that both tables share.
struct MailCase {
    // Printed when a check on this row fails, since one test runs through many rows.
    std::string label;
    // Raw bytes, with CRLF line ends written out. A std::string can hold a NUL, but only if the
    // literal has the s suffix; a plain literal is cut at its first NUL.
    std::string message;
    // The whole section text, compared exactly: header lines, body and attachment line with one
    // blank line between them. A piece that has nothing to show leaves no blank line behind.
    std::string text;
    // The decoded subject. std::nullopt stands for a message without one, and an empty string
    // would not compare equal to it.
    std::optional<std::string> name;
};

TEST(ReadEmail, ComposedText) {
    // In the first row the date keeps its own offset: 09:07:00 +0100 becomes
    // 2024-03-05T09:07:00+01:00, not a UTC time, while +0000 in a later row is written as Z. The
    // subject loses its outer blanks, and the run of empty lines in the body shrinks to one. Three
    // parts are attachments but two are listed: term-sheet.pdf is named by its disposition,
    // model.xlsx by the name parameter of its Content-Type, and the part with neither is left out.
    const std::vector<MailCase> cases = {
        {"full message",
         "From: \"Ann Lee\" <ann@example.com>, bob@example.com\r\n"
         "To: Carl <carl@example.com>\r\n"
         "Cc: bare@example.com, Dee Name <dee@example.com>\r\n"
         "Date: Tue, 05 Mar 2024 09:07:00 +0100\r\n"
         "Subject:  Term sheet \r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlease find attached.   "
         "\r\n\r\n\r\n\r\nBest\r\n"
         "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
         "filename=\"term-sheet.pdf\"\r\n\r\nx\r\n"
         "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
         "attachment\r\n\r\nx\r\n"
         "--b1\r\nContent-Type: application/vnd.ms-excel; "
         "name=\"model.xlsx\"\r\nContent-Disposition: attachment\r\n\r\nx\r\n"
         "--b1--\r\n",
         "From: Ann Lee <ann@example.com>, bob@example.com\nTo: Carl <carl@example.com>\n"
         "Cc: bare@example.com, Dee Name <dee@example.com>\nDate: "
         "2024-03-05T09:07:00+01:00\nSubject: Term sheet\n\n"
         "Please find attached.\n\nBest\n\nAttachments: term-sheet.pdf, model.xlsx",
         "Term sheet"},
        {"from only", "From: Ann <ann@example.com>\r\n\r\n", "From: Ann <ann@example.com>",
         std::nullopt},
        {"utc and encoded subject",
         "Date: Wed, 6 Mar 2024 23:00:59 +0000\r\nSubject: "
         "=?UTF-8?B?5Li05bqK6K+V6aqM?=\r\n\r\nbody",
         "Date: 2024-03-06T23:00:59Z\nSubject: \u4e34\u5e8a\u8bd5\u9a8c\n\nbody",
         "\u4e34\u5e8a\u8bd5\u9a8c"},
        {"western offset and unreadable date", "Date: Mon, 4 Mar 2024 08:00:00 -0500\r\n\r\n",
         "Date: 2024-03-04T08:00:00-05:00", std::nullopt},
        {"html only",
         "From: a@example.com\r\nContent-Type: text/html\r\n\r\n"
         "<html><style>p{}</style><body><p>Hello &amp; welcome</p><p>second</p></body></html>",
         "From: a@example.com\n\nHello & welcome\n\nsecond", std::nullopt},
        // Words after one that ends in base64 padding, a character split between two words.
        {"adjacent encoded words in the subject, a name and a file name",
         "From: =?UTF-8?B?0JrQsNC6?= =?UTF-8?B?0YLRiw==?= =?UTF-8?B?INC/0L7QttC4?= "
         "<k@example.com>\r\n"
         "Subject: =?UTF-8?B?0JrQsNC6?= =?UTF-8?B?0YLRiw==?=\r\n =?UTF-8?B?INC/0L7QttC4?=\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
         "text/plain\r\n\r\nbody\r\n--b\r\nContent-Type: application/pdf\r\n"
         "Content-Disposition: attachment; filename=\"=?UTF-8?B?0JrQsNC6?= "
         "=?UTF-8?B?0YLRiw==?= =?UTF-8?B?INC/0L7QttC4?=.pdf\"\r\n\r\nx\r\n--b--\r\n",
         "From: \u041a\u0430\u043a\u0442\u044b \u043f\u043e\u0436\u0438 <k@example.com>\n"
         "Subject: \u041a\u0430\u043a\u0442\u044b \u043f\u043e\u0436\u0438\n\nbody\n\n"
         "Attachments: \u041a\u0430\u043a\u0442\u044b \u043f\u043e\u0436\u0438.pdf",
         "\u041a\u0430\u043a\u0442\u044b \u043f\u043e\u0436\u0438"},
        {"padded CJK pairs, in UTF-8 and in GB2312",
         "Subject: =?UTF-8?B?5Li05bo=?= =?UTF-8?B?iuivlemqjA==?= / =?gb2312?B?wdm0?= "
         "=?gb2312?B?ssrU0ek=?=\r\n\r\n",
         "Subject: \u4e34\u5e8a\u8bd5\u9a8c / \u4e34\u5e8a\u8bd5\u9a8c",
         "\u4e34\u5e8a\u8bd5\u9a8c / \u4e34\u5e8a\u8bd5\u9a8c"},
        // References decoded, cells and blocks kept apart, a comment holding ">" and a script
        // holding "<" left out whole.
        {"html only, rendered",
         "Content-Type: text/html\r\n\r\n<table><tr><th>Revenue</th><th>Growth</th></tr>"
         "<tr><td>Caf&eacute;</td><td>don&#8217;t &#x41;&amp;B &bogus; &#xZZ;</td></tr></table>"
         "<!-- a > b --><h5>Heading</h5><blockquote>quoted\r\n  text</blockquote>"
         "<script>if (a <b) x();</script><ul><li>one</li><li>two</li></ul>"
         "<pre>  kept\n  as written</pre><a title=\"x > y\" href=x>link</a> a < b",
         "Revenue Growth\nCaf\u00e9 don\u2019t A&B &bogus; &#xZZ;\n\nHeading\n\nquoted text\n\n"
         "one\ntwo\n\n  kept\n  as written\nlink a < b",
         std::nullopt},
        // What the library is never shown as an opener still reads as written, in a name too.
        {"openers that nothing closes",
         "From: =?a?B?x =?a?B?y <a@example.com>\r\nSubject: =?a?B?x and "
         "=?utf-8?Q?caf=C3=A9?=\r\n\r\nbody =?a?B?z\r\n",
         "From: =?a?B?x =?a?B?y <a@example.com>\nSubject: =?a?B?x and caf\u00e9\n\nbody =?a?B?z",
         "=?a?B?x and caf\u00e9"},
        {"plain wins over html",
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: "
         "text/html\r\n\r\n<b>html</b>\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n--b--\r\n",
         "plain", std::nullopt},
    };
    for (const MailCase& c : cases) {
        // The bytes are passed from memory, so this table tests parsing and composing without the
        // file step that extract_file adds.
        const Result<Section> section = read_email_bytes(c.message);
        // Stops the test on an error, because the lines below read through section.
        ASSERT_TRUE(section.ok()) << c.label;
        EXPECT_EQ(section->text, c.text) << c.label;
        EXPECT_EQ(section->name, c.name) << c.label;
        // A message is one section whatever it is made of: plain, HTML and multipart messages
        // alike come back as number 1.
        EXPECT_EQ(section->unit, Unit::Section);
        EXPECT_EQ(section->number, 1u);
    }
}

// Two answers are kept apart: bytes without any header are a failure with a reason, while a
// message that parses but has nothing to show is OutcomeNoText.
TEST(ReadEmail, NoTextOrNotAMessage) {
    testing::TempDir dir;
    // The list holds string literals, and the loop variable makes a std::string of each. The first
    // one gives an empty file.
    for (const std::string bytes : {"", "just some words, no header at all\n"}) {
        testing::write_file(dir.file("not-mail.eml"), bytes);
        const Outcome outcome = extract_file(dir.file("not-mail.eml"));
        // Has to stop the test here, since std::get on another alternative throws
        // std::bad_variant_access.
        ASSERT_TRUE(std::holds_alternative<OutcomeFailed>(outcome)) << bytes;
        EXPECT_EQ(std::get<OutcomeFailed>(outcome).reason, "the email could not be read");
    }
    // The header block is well formed, but X-Mailer is not among the lines that are composed, and
    // subject and body are blank, so no text is left.
    testing::write_file(dir.file("empty-headers.eml"),
                        "X-Mailer: none\r\nSubject:   \r\n\r\n   \r\n");
    EXPECT_TRUE(std::holds_alternative<OutcomeNoText>(extract_file(dir.file("empty-headers.eml"))));
}

// 8-bit mail as it is found in old archives: whatever bytes GMime hands on, the answer is
// UTF-8 the parent accepts with no byte lost, and a body goes on past a NUL byte.
TEST(ReadEmail, BytesThatAreNotUtf8StayReadable) {
    using namespace std::string_literals;
    // A hex escape in C++ takes every hex digit that follows it, so a literal is split where the
    // next letter is one: \xE9 and the e after it are two literals in the us-ascii row, because
    // together they would be read as a single escape. The row with the NUL byte needs its s
    // suffix, or the message would end after "before".
    const std::vector<MailCase> cases = {
        {"no character set, read as windows-1252", "Subject: menu\r\n\r\ncaf\xE9 cr\xE8me\r\n",
         "Subject: menu\n\ncaf\u00E9 cr\u00E8me", "menu"},
        {"a character set no converter knows, read as windows-1252",
         "Content-Type: text/plain; charset=x-no-such-set\r\n\r\nna\xEFve\r\n", "na\u00EFve",
         std::nullopt},
        {"a known character set is converted",
         "Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9\r\n", "caf\u00E9",
         std::nullopt},
        {"a NUL byte inside the body, which is no text", "\r\nbefore\0after\r\n"s, "beforeafter",
         std::nullopt},
        {"a declared set that does not fit: its usual larger set",
         "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: "
         "8bit\r\n\r\nCaf\xE9 cr\xE8me br\xFBl\xE9"
         "e\r\n",
         "Caf\u00E9 cr\u00E8me br\u00FBl\u00E9e", std::nullopt},
        {"the same in an HTML part",
         "Content-Type: text/html; charset=iso-8859-1\r\n\r\n<p>\x93"
         "Caf\xE9\x94</p>\r\n",
         "\u201cCaf\u00E9\u201d", std::nullopt},
        {"gb2312 that holds a gb18030 character",
         "Content-Type: text/plain; charset=gb2312\r\n\r\n\xCA\xD4\xD1\xE9\x81\x30\x86\x38\r\n",
         "\u8bd5\u9a8c\u00C0", std::nullopt},
        {"a declared set that holds UTF-8",
         "Content-Type: text/plain; charset=us-ascii\r\n\r\ncaf\xC3\xA9\r\n", "caf\u00E9",
         std::nullopt},
        {"text that claims UTF-8 and is windows-1252",
         "Content-Type: text/plain; charset=utf-8\r\n\r\nna\xEFve\r\n", "na\u00EFve", std::nullopt},
        {"UTF-8 with one bad byte stays UTF-8",
         "Content-Type: text/plain; charset=utf-8\r\n\r\n\xC3\xA9t\xE9\r\n", "\u00E9t\uFFFD",
         std::nullopt},
        {"a bad byte in a multi-byte set is U+FFFD, the rest read in that set",
         "Content-Type: text/plain; charset=big5\r\n\r\n\xA4\xA4\xA4\xE5\xFF\r\n",
         "\u4e2d\u6587\uFFFD", std::nullopt},
        {"base64 is decoded",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\nQ2Fmw6kgY3LDqG1l\r\n",
         "Caf\u00E9 cr\u00E8me", std::nullopt},
        {"plain text labelled base64",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\nHello there, plain text.\r\n",
         "Hello there, plain text.", std::nullopt},
        {"plain text labelled base64 that decodes to no text",
         "Content-Transfer-Encoding: base64\r\n\r\nMeet me at noon\r\n", "Meet me at noon",
         std::nullopt},
        {"plain text labelled base64 that decodes to control characters",
         "Content-Transfer-Encoding: base64\r\n\r\nHello world\r\n", "Hello world", std::nullopt},
        // A real base64 part is decoded however its bytes fit the charset: one stray byte is
        // one U+FFFD, never the base64 letters.
        {"base64 with a byte that fits no character set",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\nSGVsbG8gWsO8cmljaCwgdGhlIGxpY2VuY2UgaXMg\r\nc2lnbmVkLiDp\r\n",
         "Hello Z\u00fcrich, the licence is signed. \uFFFD", std::nullopt},
        {"UTF-8 labelled gb2312 is UTF-8",
         "Content-Type: text/plain; charset=gb2312\r\n\r\n\xE4\xB8\xB4\xE5\xBA\x8A\xE8\xAF\x95"
         "\xE9\xAA\x8C\xE6\x95\xB0\xE6\x8D\xAE\r\n",
         "\u4e34\u5e8a\u8bd5\u9a8c\u6570\u636e", std::nullopt},
        {"Big5 labelled us-ascii",
         "Content-Type: text/plain; charset=us-ascii\r\n\r\n\xA4\xA4\xA4\xE5\xB4\xFA\xB8\xD5 "
         "OK\r\n",
         "\u4e2d\u6587\u6e2c\u8a66 OK", std::nullopt},
        {"Shift_JIS labelled us-ascii",
         "Content-Type: text/plain; charset=us-ascii\r\n\r\n\x93\xFA\x96\x7B\x8C\xEA\x82\xCC"
         "\x83\x65\x83\x4C\x83\x58\x83\x67\r\n",
         "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8", std::nullopt},
        {"GB2312 without a label", "\r\n\xC1\xD9\xB4\xB2\xCA\xD4\xD1\xE9\r\n",
         "\u4e34\u5e8a\u8bd5\u9a8c", std::nullopt},
        {"EUC-KR without a label", "\r\n\xC7\xD1\xB1\xB9\xBE\xEE \xC5\xD8\xBD\xBA\xC6\xAE\r\n",
         "\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8", std::nullopt},
        {"EUC-JP without a label",
         "\r\n\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8\r\n",
         "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8", std::nullopt},
        // Latin letters in pairs fit the CJK sets too, but read as lone characters in words.
        {"Latin text labelled us-ascii stays Latin",
         "Content-Type: text/plain; charset=us-ascii\r\n\r\nZ\xFCrich \xC4rger Gr\xF6\xDF"
         "e na\xEFve\r\n",
         "Z\u00fcrich \u00c4rger Gr\u00f6\u00dfe na\u00efve", std::nullopt},
        {"a byte-order mark before the first header", "\xEF\xBB\xBFSubject: first\r\n\r\nbody\r\n",
         "Subject: first\n\nbody", "first"},
        {"a Content-Type without a slash", "Content-Type: BINARY\r\n\r\nbody text\r\n", "body text",
         std::nullopt},
        {"a Content-Type that is markup", "Content-Type: <html>\r\n\r\nbody text\r\n", "body text",
         std::nullopt},
        {"a Content-Type of a type alone, in a multipart",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
         "text\r\n\r\nbody text\r\n--b--\r\n",
         "body text", std::nullopt},
        {"a file name that claims UTF-8 and is not",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
         "application/pdf\r\nContent-Disposition: attachment; "
         "filename*=utf-8''caf%E9.pdf\r\n\r\nx\r\n--b--\r\n",
         "Attachments: caf\uFFFD.pdf", std::nullopt},
    };
    testing::TempDir dir;
    for (const MailCase& c : cases) {
        // The rows share one file name, so the write has to come before extract_file in each pass.
        testing::write_file(dir.file("old.eml"), c.message);
        const Outcome outcome = extract_file(dir.file("old.eml"));
        // The outcome is written as JSON and read back, and the checks below look at the copy that
        // was read back. A text that is refused or changed on the way therefore fails its row.
        const std::optional<Outcome> answered = decode_outcome(outcome_json(outcome));
        // An empty optional means the JSON was not accepted; dereferencing it below would be
        // undefined.
        ASSERT_TRUE(answered.has_value()) << c.label;
        ASSERT_TRUE(std::holds_alternative<OutcomeRead>(*answered)) << c.label;
        // The reference points into answered, which lives to the end of the pass. at(0) throws on
        // an empty list, where an index would be undefined.
        const Section& section = std::get<OutcomeRead>(*answered).sections.at(0);
        // As an example, byte 0x93 is a control code in ISO-8859-1 but a left quotation mark in
        // windows-1252, so the HTML row that declares iso-8859-1 expects U+201C.
        EXPECT_EQ(section.text, c.text) << c.label;
        EXPECT_EQ(section.name, c.name) << c.label;
    }
}

// The length limit applies to the name alone; the text keeps the subject whole.
TEST(ReadEmail, LongSubjectNamesTheSectionShortly) {
    // The parentheses matter: braces would select the constructor that takes a list of characters,
    // not a count and a fill character.
    const std::string subject(50'000, 's');
    const Result<Section> section = read_email_bytes("Subject: " + subject + "\r\n\r\nbody");
    ASSERT_TRUE(section.ok());
    // 50,000 characters go in and kSectionNameMaxChars come out, with no ellipsis or other mark at
    // the cut.
    EXPECT_EQ(section->name, std::string(kSectionNameMaxChars, 's'));
    EXPECT_EQ(section->text, "Subject: " + subject + "\n\nbody");
}

// Openers of encoded words that nothing closes were looked for to the end of the header, again
// at each one. The deadline only catches that: the read takes a fraction of a second.
TEST(ReadEmail, LongHeadersOfOpenersReadInLinearTime) {
    // The opener is 8 bytes, so the loop stops at exactly 1,000,000 bytes and 125,000 openers. A
    // search to the end from each of them would pass over about 500,000 bytes on average, more
    // than 60 billion in total.
    std::string openers;
    while (openers.size() < 1'000'000) openers += "=?a?B?x ";
    // The same run of openers is put in a subject, in a sender's name and in the description of a
    // part, so that all three are timed.
    for (const std::string& message :
         {"Subject: " + openers + "\r\n\r\nbody",
          "From: " + openers + "<a@example.com>\r\n\r\nbody",
          "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
          "text/plain\r\nContent-Description: " +
              openers + "\r\n\r\nbody =?a?B?x\r\n--b--\r\n"}) {
        // steady_clock never goes backwards, so a change of the system time cannot spoil the
        // measurement.
        const auto started = std::chrono::steady_clock::now();
        const Result<Section> section = read_email_bytes(message);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        ASSERT_TRUE(section.ok());
        // Two endings are accepted because the third message has an opener in its body as well. An
        // opener that nothing closes must not swallow the text after it.
        EXPECT_TRUE(section->text.ends_with("body") || section->text.ends_with("body =?a?B?x"));
        if (message.starts_with("Subject")) {
            // The run ends in a space, which is trimmed from the subject, so the expected value is
            // trimmed too.
            EXPECT_EQ(section->text, "Subject: " + std::string(trim_white(openers)) + "\n\nbody");
        }
    }
    // A word longer than the standard allows, which some programs write, is still decoded.
    const std::string long_word = "=?UTF-8?Q?" + std::string(100, 'a') + "?=";
    // Each word is 112 characters: 10 for the opener, 100 letters and 2 for the close, above the
    // 75 that RFC 2047 allows. White space between adjacent encoded words is not part of the text,
    // so the name is 200 letters without a gap.
    const Result<Section> section =
        read_email_bytes("Subject: " + long_word + " " + long_word + "\r\n\r\nbody");
    ASSERT_TRUE(section.ok());
    EXPECT_EQ(section->name, std::string(200, 'a'));
}

// Four shapes of entry are joined: an address alone, a name with an address, a name alone, and
// neither. The last adds nothing, not even a separator, so the result does not end in a comma.
TEST(JoinAddresses, NamesAndAddresses) {
    EXPECT_EQ(join_addresses({}), "");
    EXPECT_EQ(join_addresses({{"", "a@x"}, {"Bo", "b@x"}, {"Only Name", ""}, {"", ""}}),
              "a@x, Bo <b@x>, Only Name");
}

}  // namespace
}  // namespace quov
