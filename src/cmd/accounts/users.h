// The `users` group: listing and showing factory users, creating them, updating one's own
// profile, disabling and enabling accounts; the administrator test the other groups ask the
// factory through; and the users cache that turns a pseudo or a UUID typed on the command line
// into a user.
//
// Listing every user, showing or switching another user than oneself and creating users are
// administrator operations; "me" always names the current user and needs no rights. Mutating
// commands wait for the factory's event about the user unless `nonblocking` is set.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"
#include "vnapiv1/accounts.h"

namespace vn::cmd {

// Attaches `users` and its six commands to the root.
void initUsersCmd(cli::Command& root);

// Own pre-run of add, update, disable and enable: the user events they wait for.
Error initEventUser(Ctx& x);

// ---- Handlers ---------------------------------------------------------------------------------

Error getUsersList(Ctx& x);
Error getUser(Ctx& x);
Error createUser(Ctx& x);
Error updateUser(Ctx& x);
Error disableUser(Ctx& x);
Error enableUser(Ctx& x);

// Fills the record from the command's flags. Creating: pseudo, email, first name, last name and
// phone as given. Updating (the record holds the current profile): each of the four options
// replaces its field unless it holds the keep-current-value default. A flag that cannot be read
// is logged and returned before the record changes.
Error prepareUserStruct(cli::Command& c, vnapiv1::VNUserFull& user, bool creating);

// ---- Administrator test and users cache --------------------------------------------------------

// Asks the factory for the current user's roles (one request per call, the answer is not
// kept): true for a role labelled "admin" on `kind` (on any kind when kind is empty), and for
// "superAdmin" always.
Result<bool> isCurrentUserAdmin(const std::string& kind);
// The administrator test for "user": its error, or the refusal (logged at error level) for
// anyone else, before any other request about users is sent.
Error requireUserAdmin();

// Fills the two maps of the users cache with one listing of every user, unless both are
// there already. A failed listing leaves them absent, so that a later resolution retries.
Error populateUsersCache();
// The UUID of the user an identifier names, through the cache: a pseudo first, then a UUID.
// "no user has been found with the identifier \"%s\"" otherwise.
Result<UUID> getUserUUID(const std::string& identifier);
// Lists every user into holder and returns its entry of that UUID; "user not found. Either the
// user does not exist or you are not allowed to access it" when there is none.
Result<const vnapiv1::VNUserFull*> getUserPointer(vnapiv1::VNUsersFull& holder, const UUID& id);
// "me": the current user's profile. Any other identifier needs the administrator test for
// "user" (refused with the administrator error otherwise), then the cache and one more listing.
Error getUserStructFromAnyID(const std::string& identifier, vnapiv1::VNUserFull& out);

// ---- Displays and completion -------------------------------------------------------------------

// A list of users: verbose blocks separated by an empty line, or rows under the list header.
Error displayUsers(const vnapiv1::List<vnapiv1::VNUserFull>& users, bool verbose, printer::TabWriter& w);
// One user: a verbose block, or its row under the header (always printed).
Error displayOneUser(const vnapiv1::VNUserFull& user, bool verbose, printer::TabWriter& w);
// The 7-line block (verbose) or the row, with the header first when withHeader.
Error _printOneUser(const vnapiv1::VNUserFull& user, bool verbose, bool withHeader, printer::TabWriter& w);

// Completion of a user argument: "me", then every pseudo for a user administrator. Any error
// leaves "me" alone; no file names.
cli::Completions getListUserAsTab(cli::Command& c, const std::vector<std::string>& args, const std::string& toComplete);

}  // namespace vn::cmd
