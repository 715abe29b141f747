// Zip writing and tar.gz reading.
#pragma once

#include <string>

#include "core/error.h"
#include "core/log.h"

namespace vn::utils {

// Writes a zip of every non-directory entry below dir to archivePath (created or truncated,
// 0666 before the umask): deflated, named by their path relative to dir, in walk order, without
// dates or modes. A link to a file stores the file; links to directories and entries that are
// not regular files are skipped with a warning on log; the archive itself is never included.
// On a walk error the entries written so far are kept and the archive is still finished.
Error CreateZipFromDir(const std::string& dir, const std::string& archivePath, log::Logger* log = nullptr);

// Extracts a gzip-compressed tar archive into dest. Regular files are created or truncated
// (0666 before the umask), directories made with their parents (0755); links, devices and the
// like are skipped. An entry whose name is absolute or climbs out of dest stops the extraction
// with an error naming it, and an existing link in dest is never written or walked through.
// The first error stops the extraction; what was extracted stays.
Error ExtractTarGz(const std::string& archivePath, const std::string& dest, log::Logger* log = nullptr);

}  // namespace vn::utils
