/*
 * Checks the charset helpers of the API layer: finding the charset parameter in a Content-Type
 * value, decoding body bytes into UTF-8 text, cutting decoded text at a byte limit, and the
 * shortened display form. Each test runs a table of cases through one function and reports a
 * failure by the case's input or name. The decoding cases show that a byte-order mark wins over
 * the header, that unknown or unparsable charsets fall back to UTF-8, and that invalid or
 * truncated input becomes replacement characters.
 */
#include "api/charset.h"

#include "core/utf8.h"

#include <gtest/gtest.h>

namespace varnel::api {
namespace {

TEST(CharsetTest, FindsTheCharsetParameterOfAContentType) {
    // Only the first charset parameter counts, and the name matches in any case. Quoted values
    // have backslash escapes undone, and empty parameters between semicolons are skipped. Any
    // malformed form yields an empty string rather than a partial value.
    const std::pair<const char*, const char*> cases[] = {
        {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
        {"text/plain;charset=utf-8", "utf-8"},
        {"application/json; CHARSET=\"windows-1252\"", "windows-1252"},
        {"text/plain; format=flowed; charset=koi8-r", "koi8-r"},
        {"text/plain; charset=\"a\\\"b\"", "a\"b"},
        {"text/plain ; ; charset=latin1 ;", "latin1"},
        {"text/plain; charset=first; charset=second", "first"},
        {"application/json", ""},
        {"", ""},
        {"charset=latin1", ""},                  // no media type
        {"text/plain; charset", ""},             // no value
        {"text/plain; charset=\"latin1", ""},    // unterminated quote
        {"text/plain; charset=lat in1", ""},     // two tokens
        {"text/plain, charset=latin1", ""},      // not a parameter
        {"text/plain; charset=latin1 junk", ""}, // text after the value
    };
    for (const auto& [content_type, charset] : cases) {
        // The table has no labels, so streaming the input names the failing case.
        EXPECT_EQ(content_type_charset(content_type), charset) << content_type;
    }
}

TEST(CharsetTest, DecodesBodiesIntoUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* content_type;
        std::string text;
    };
    // A truncated but otherwise valid prefix becomes one U+FFFD. Bytes that cannot begin or
    // continue a valid sequence each become their own, as in the surrogate and overlong cases. The
    // UTF-16 cases pass explicit lengths because their bytes contain zeros that would end a C
    // string.
    const Case cases[] = {
        {"no charset: UTF-8", "caf\xC3\xA9", "text/plain", "café"},
        {"no header at all", "caf\xC3\xA9", "", "café"},
        {"Latin-1", "caf\xE9", "text/plain; charset=ISO-8859-1", "café"},
        {"windows-1252", "\x93quoted\x94 \x80", "text/plain; charset=windows-1252", "“quoted” €"},
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "text/plain; charset=koi8-r", "Привет"},
        {"Shift_JIS", "\x93\xFA\x96\x7B", "text/plain; charset=Shift_JIS", "日本"},
        {"an unknown charset falls back to UTF-8", "caf\xC3\xA9", "text/plain; charset=klingon", "café"},
        {"an unparsable header falls back to UTF-8", "caf\xC3\xA9", "text/plain; charset=", "café"},
        {"glibc options in a quoted name are no charset", "caf\xC3\xA9",
         "text/plain; charset=\"latin1//TRANSLIT\"", "café"},
        {"UTF-8 BOM over a Latin-1 header, removed", "\xEF\xBB\xBF" "caf\xC3\xA9", "text/plain; charset=latin1",
         "café"},
        {"UTF-16LE BOM", std::string("\xFF\xFE" "c\0a\0f\0\xE9\0", 10), "text/plain", "café"},
        {"UTF-16BE BOM", std::string("\xFE\xFF\0c\0a\0f\0\xE9", 10), "text/plain; charset=utf-8", "café"},
        {"UTF-16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "", "😀"},
        {"UTF-16 lone surrogate and odd byte", std::string("\xFF\xFE\x3D\xD8" "a\0" "b", 7), "",
         "\uFFFDa\uFFFD"},
        {"UTF-16LE by its charset, no BOM", std::string("h\0i\0", 4), "text/plain; charset=UTF-16LE", "hi"},
        {"an invalid byte", "a\xFF" "b", "text/plain", "a\uFFFDb"},
        {"a cut sequence is one replacement", "a\xE2\x82" "b", "text/plain", "a\uFFFDb"},
        {"a surrogate in UTF-8", "\xED\xA0\x80", "text/plain", "\uFFFD\uFFFD\uFFFD"},
        {"an overlong form", "\xC0\xAF", "text/plain", "\uFFFD\uFFFD"},
        {"a sequence cut by the end", "ok\xF0\x9F\x98", "text/plain", "ok\uFFFD"},
        {"an invalid byte in ASCII", "a\xE9" "b", "text/plain; charset=us-ascii", "a\uFFFDb"},
        {"a cut Shift_JIS pair at the end", "\x93\xFA\x96", "text/plain; charset=Shift_JIS", "日\uFFFD"},
        {"empty", "", "text/plain; charset=latin1", ""},
    };
    // Only the text field is compared here; the total count and the cut are checked in the limit
    // test below.
    for (const Case& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type).text, c.text) << c.name;
}

// Of a text longer than the limit, the longest start of whole characters
// that fits is made, by every decoder, and the whole is counted.
TEST(CharsetTest, ALimitCutsTheTextAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* content_type;
    };
    const Case cases[] = {
        {"well-formed UTF-8", "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", "text/plain"},
        {"UTF-8 with bytes that are not", "a\xFF\xE2\x82 b\xC0\xAF", "text/plain"},
        {"UTF-8 behind a BOM", "\xEF\xBB\xBF" "\xC3\xA9t\xC3\xA9", ""},
        {"UTF-16", std::string("\xFF\xFE" "c\0\xE9\0\x3D\xD8\x00\xDE" "b", 11), ""},
        {"Latin-1", "caf\xE9 cr\xE8me", "text/plain; charset=latin1"},
        {"Shift_JIS", "\x93\xFA\x96\x7B" "a\x93", "text/plain; charset=Shift_JIS"},
    };
    for (const Case& c : cases) {
        const std::string whole = decode_body_text(c.bytes, c.content_type).text;
        // Limits run from zero to one past the full length, so the last rounds cover the case
        // where nothing is cut. For example, decoded "café" is 5 bytes, and limit 4 keeps "caf"
        // because the two-byte é would not fit.
        for (std::size_t limit = 0; limit <= whole.size() + 1; ++limit) {
            SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
            // The third argument bounds the decoded output in bytes, not the input.
            const BodyText cut = decode_body_text(c.bytes, c.content_type, limit);
            EXPECT_LE(cut.text.size(), limit);
            EXPECT_TRUE(whole.starts_with(cut.text));
            // What was not made is still counted.
            EXPECT_EQ(cut.total, whole.size());
            // The next character would not have fitted.
            if (cut.cut()) {
                // When the kept text fills the limit exactly, the room left is zero, so any
                // following character passes. With "caf" kept at limit 4, é needs 2 bytes against
                // 1 left.
                EXPECT_GT(utf8_sequence_length(std::string_view(whole).substr(cut.text.size())),
                          limit - cut.text.size());
            }
        }
    }
}

TEST(CharsetTest, ShownTextIsCutWithANote) {
    EXPECT_EQ(shown_text("short"), "short");
    // Text of exactly the limit is returned whole, with no note.
    EXPECT_EQ(shown_text(std::string(SHOWN_TEXT_BYTES, 'a')), std::string(SHOWN_TEXT_BYTES, 'a'));
    // The cut steps back to the start of the character it would split.
    const std::string long_text = std::string(SHOWN_TEXT_BYTES - 1, 'a') + "\u00e9" + std::string(100, 'b');
    // The note counts every byte of the input: (SHOWN_TEXT_BYTES - 1) + 2 + 100, which matches the
    // literal 4197 only while SHOWN_TEXT_BYTES is 4096. The é is dropped entirely because only one
    // of its two bytes would fit.
    EXPECT_EQ(shown_text(long_text), std::string(SHOWN_TEXT_BYTES - 1, 'a') + "\u2026 [cut: 4197 bytes in all]");
}

// glibc's ISO-2022-CN-EXT takes a trailing shift-out (0x0E) whole and only
// then reports it as invalid: nothing may be read past the end of the body.
TEST(CharsetTest, AnInvalidSequenceThatUsedTheWholeBodyEndsTheText) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Each expected text ends at its first replacement, even with two shift-outs, because an
    // invalid sequence that reached the end stops decoding. In the last case the body is only its
    // first three bytes, and nothing after them in the literal may appear in the text.
    const Case cases[] = {
        {"a trailing shift-out", "denied\x0E", "denied\uFFFD"},
        {"only a shift-out", "\x0E", "\uFFFD"},
        {"two of them", "a\x0E\x0E", "a\uFFFD"},
        {"in a body cut from a larger buffer", std::string("no\x0E" "Authorization: Bearer sk-secret", 3), "no\uFFFD"},
    };
    for (const Case& c : cases) {
        // A copy of its own, so that AddressSanitizer sees the end of the body.
        const std::string bytes = c.bytes;
        // The header forces the ISO-2022-CN-EXT converter, so the shift-out bytes reach the code
        // path under test.
        EXPECT_EQ(decode_body_text(bytes, "application/json; charset=iso-2022-cn-ext").text, c.text) << c.name;
    }
}

} // namespace
} // namespace varnel::api
