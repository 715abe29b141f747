// JSON texts as the factory and our files expect them: compact (one line, with <, > and &
// escaped as \u003c, \u003e, \u0026, and U+2028/U+2029 escaped) and the file form (one tab
// per level, no final newline). Invalid UTF-8 in strings is replaced by U+FFFD.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vn {

using ojson = nlohmann::ordered_json;

std::string toCompactJson(const ojson& v);
std::string toCompactJson(const nlohmann::json& v);
std::string toFileJson(const ojson& v);
std::string toFileJson(const nlohmann::json& v);

// Applies the HTML-safe escapes to a text produced by nlohmann's dump.
std::string escapeHtmlInJson(std::string s);

}  // namespace vn
