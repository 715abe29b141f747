// The picture `serious --why` prints: 44 lines joined by line feeds, the first one empty.
#pragma once

namespace vn::cmd {

extern const char* const kSeriousPicture;

}  // namespace vn::cmd
