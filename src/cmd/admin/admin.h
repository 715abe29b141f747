// The `admin` group: the commands reserved to factory administrators, hidden from help,
// listings and completion unless a saved factory connection is marked as an administrator's
// (typed, they still run). Also the two readers of that mark: on any saved factory (it decides
// at start-up whether administrator commands show) and on the current one.
#pragma once

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"

namespace vn::cmd {

// Attaches `admin` and its commands to the root; hidden unless isAdminOnAnyFactory().
void initAdminCmd(cli::Command& root);

// `admin init`: asks the factory whether the current user is an administrator on any object
// kind and, when so, marks the current alias's saved record (is_admin) unless it already is.
// Nothing else of the record or of the file changes; a non-administrator is refused and a
// mark saved earlier stays.
Error checkAndInitAdmin(Ctx& x);

// `admin import-image`: prints the banner, warns about mkosi settings an old factory does not
// know, sends the image record built from the flags (import mode) and prints the imported image
// in raw mode. No wait for an event.
Error importImage(Ctx& x);
// Attaches `import-image` with its flags under `admin`.
void addImportImageCmd(cli::Command& admin);

// True when at least one record of access_token.json has is_admin set. The file is read as
// stored: no request, no secret store. A missing file gives false and no error.
Result<bool> isUserAdminOnAnyStack();
// isUserAdminOnAnyStack once per run, when a group's builder first asks (the groups that show
// administrators more); false, with a warning, when the file cannot be read.
bool isAdminOnAnyFactory();
// The is_admin of the record of the alias `serveralias` names, read as stored; an unknown
// alias is an error (with false).
Result<bool> isUserAdminOnCurrentStack();

}  // namespace vn::cmd
