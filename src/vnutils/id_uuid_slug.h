// Slugs: the lower-case, dash-separated identifiers that the factory gives objects, built from a
// slug or a name typed by the user, and the display name built back from a slug.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vn::vnutils {

// Characters replaced by the separator, in this order.
const std::vector<std::string>& defaultSlugReplacedChars();
inline constexpr std::string_view kDefaultSlugSeparator = "-";
inline constexpr std::string_view kDefaultSlugPattern = "^[0-9a-zA-Z\\-]+$";
inline constexpr std::string_view kDefaultSlugError =
    "invalid slug, must contains only lowercase characters, numbers, dashes";

struct SlugResult {
  std::string slug;
  std::string name;
  Error err;
};

// Makes a slug unique, given the slug and the caller's extra arguments.
using UniqueSlugFn = std::function<Result<std::string>(const std::string& slug, const std::vector<std::any>& args)>;

// Whether c is a non-spacing mark (general category Mn): the accents that slugs drop.
bool isNonSpacingMark(char32_t c);

// Builds the slug from slug (or from name when slug is blank): trimmed, lower-cased, accents
// dropped (NFD, marks removed, NFC), each replaced character turned into the separator, runs of
// separators collapsed, then checked against pattern (errText on mismatch, with the slug as
// built and no name). When unique is given and forceUnique is set or the slug came from the
// name, unique's slug replaces it ("cannot build a unique slug" on failure). The name is the
// trimmed name or, when blank, the slug with separators as blanks and its first letter in title
// case.
SlugResult CheckAndSetUniqueSlugExt(std::string_view slug, std::string_view name, bool forceUnique,
                                    const std::vector<std::string>& replacedChars, const UniqueSlugFn& unique,
                                    std::string_view separator, std::string_view pattern, std::string_view errText,
                                    const std::vector<std::any>& args = {});

// CheckAndSetUniqueSlugExt with the defaults above and no uniqueness callback.
SlugResult CheckAndSetSlug(std::string_view slug, std::string_view name, bool forceUnique);

}  // namespace vn::vnutils
