// Renderings that the program's texts share with Go-style formatting: %q quoting and
// the %v form of lists. Kept in one place so every message quotes the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vn {

// Double-quoted, with Go's escapes (\n, \t, \", \\, \xNN for other C0, DEL and bytes that are not
// valid UTF-8, \u0080..\u009f for C1).
std::string goQuote(std::string_view s);

// "[a b c]": the %v form of a list of texts.
std::string goList(const std::vector<std::string>& v);

}  // namespace vn
