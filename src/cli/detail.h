// Helpers shared by the files of the command-tree library; not part of its interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace vn::cli::detail {

// Go's strconv.ParseInt(s, 0, 64) and strconv.ParseBool, with their error texts, because the
// flag errors users see quote them ("strconv.ParseInt: parsing \"x\": invalid syntax").
Result<long long> parseGoInt(const std::string& s);
Result<bool> parseGoBool(const std::string& s);

// One occurrence of a list flag: fields separated by commas, a field may be double-quoted.
std::vector<std::string> splitCommaList(const std::string& s);

// Stores a value as typed into the flag; the error names the flag as "-s, --name" or "--name".
Error setFlagValue(Flag& f, const std::string& value);

// Go's strings.TrimRightFunc(s, unicode.IsSpace) for the ASCII white space our texts use.
std::string trimRightSpace(std::string_view s);

bool startsWith(std::string_view s, std::string_view p);

std::string directiveNames(int directive);

}  // namespace vn::cli::detail
