// Texts from outside (the factory, the agent, hand-edited files) on their way into the program's
// own lines. A factory that answers with terminal sequences must neither drive the user's
// terminal nor flood it, and a log line must not give away a password saved in an address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vn {

// Length of the valid UTF-8 sequence that starts at s[i] (overlong forms, surrogates and code
// points past U+10FFFF are not valid), 0 when there is none.
size_t utf8Length(std::string_view s, size_t i);

// The text with every control character but TAB and line feed written as a visible "\xHH": the
// other C0 bytes, DEL, and C1 (U+0080..U+009F, shown by its code point: U+009B as "\x9b").
// Everything else is kept byte for byte, bytes that are not valid UTF-8 included (a UTF-8
// terminal acts on none of them).
std::string escapeControls(std::string_view s);

// Whether escapeControls would change the text.
bool hasControls(std::string_view s);

// Whether every byte of s is printable ASCII (0x20..0x7e): no control character at all, TAB and
// line feed included, and nothing beyond ASCII. Checked eight bytes at a time, for the long
// texts (whole pages of JSON) that need no escaping.
bool printableAscii(std::string_view s);

// A JSON text (as the encoder wrote it, so C0 is already escaped) with DEL and C1 inside its
// strings written as \u007f and \u0080..\u009f: the same JSON value, still valid JSON, but no
// byte of it drives a terminal.
std::string jsonWithoutControls(std::string json);

// How much of an outside text an error message quotes.
inline constexpr size_t kQuotedTextLimit = 4096;

// At most the first `limit` characters of s (a valid UTF-8 sequence counts one, any other byte
// one), then "… (N more bytes)" when something was left out.
std::string quoteAtMost(std::string_view s, size_t limit = kQuotedTextLimit);

// The text with the user-info of every address in it ("scheme://user:password@host") replaced
// by "[MASKED]", as log lines show it.
std::string maskUserInfo(std::string_view s);

}  // namespace vn
