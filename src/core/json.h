// JSON texts as the factory and our files expect them: compact (one line, with <, > and &
// escaped as \u003c, \u003e, \u0026, and U+2028/U+2029 escaped) and the file form (one tab
// per level, no final newline). Invalid UTF-8 in strings is replaced by U+FFFD. Floating-point
// numbers are written the way the factory's own encoder writes them (see goJsonFloat).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace vn {

using ojson = nlohmann::ordered_json;

std::string toCompactJson(const ojson& v);
std::string toCompactJson(const nlohmann::json& v);
std::string toFileJson(const ojson& v);
std::string toFileJson(const nlohmann::json& v);

// Appends the compact text of v to out (same text as toCompactJson, without the extra copy).
void appendCompactJson(std::string& out, const ojson& v);
void appendCompactJson(std::string& out, const nlohmann::json& v);
// Appends the file form of v as it reads nested `level` levels deep in a larger file text (its
// inner lines indented by level + 1 tabs); level 0 gives the text of toFileJson.
void appendFileJson(std::string& out, const ojson& v, int level);
// Appends s as a JSON string, escaped as every text above escapes it (both forms alike).
void appendJsonString(std::string& out, std::string_view s);

// Applies the HTML-safe escapes to a text produced by nlohmann's dump.
std::string escapeHtmlInJson(std::string s);

// Deepest nesting of arrays and objects that parseJson accepts. Decoding and writing walk the
// tree recursively, so the limit keeps any input far from the end of a thread's stack.
inline constexpr int kMaxJsonDepth = 1000;

// Parses a JSON text received from outside. Unlike a plain nlohmann parse it never throws and
// it reads texts the way the factory's encoder produced them: bytes that are not valid UTF-8
// inside strings become U+FFFD (one per byte), escaped lone surrogates (\ud800) become U+FFFD,
// and nesting deeper than kMaxJsonDepth is refused. Object keys keep their order.
Result<ojson> parseJson(std::string_view text);
// The same, into a json whose objects are sorted by key (faster look-up, order not kept).
Result<nlohmann::json> parseJsonUnordered(std::string_view text);

// Shortest text that reads back as the same number, as strconv.FormatFloat with precision -1
// writes it: fmt 'e' ("1.5e-07"), 'f' ("0.00000015") or 'g', the form of Go's %v (exponent
// form when the decimal exponent is below -4 or 6 and above: 12.3, 123456, 1e+06, 1e-05).
// bits is 32 for a 32-bit float (the shortest digits of the float, not of the widened double).
// Infinities and NaN read "+Inf", "-Inf", "NaN".
std::string formatFloat(double v, char fmt, int bits = 64);

// A number as the factory's JSON encoder writes it: the shortest digits, in 'f' form, except
// 'e' form below 1e-6 and from 1e21 on, with a one-digit negative exponent written without its
// leading zero ("1e-7", "1e+21"). Not finite: "null" (JSON has no such number).
std::string goJsonFloat(double v, int bits = 64);

// The double nearest to the shortest decimal digits of f. Stored in a JSON tree it is written
// with f's own digits (12.3, not 12.300000190734863), which is how 32-bit fields go out.
double float32AsJsonNumber(float f);

}  // namespace vn
