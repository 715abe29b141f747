// Routines the display callbacks of every command family share.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"

namespace vn::cmd {

// A display callback that prints nothing: with it CustomPrintObject shows an object in raw
// mode only. Usable for any object: p.CustomPrintObject(obj, false, displayNothing).
struct DisplayNothing {
  template <typename T>
  Error operator()(const T&, bool, printer::TabWriter&) const {
    return {};
  }
};
inline constexpr DisplayNothing displayNothing{};

// Writes a list header and a newline unless --noheader is set; without the interactive pager
// only the first header of the run is written.
void manageHeaderPrint(const std::string& header, printer::TabWriter& w);

// The UUID as tables show it: its first 8 characters, or all 36 when `whole` or when
// not-truncating (notTrunc when given, else the --notrunc setting).
std::string UUIDFormat(bool whole, const UUID& id, std::optional<bool> notTrunc = std::nullopt);

}  // namespace vn::cmd
