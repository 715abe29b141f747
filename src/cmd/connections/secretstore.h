// The desktop secret store (Freedesktop Secret Service over D-Bus) as used for access tokens.
//
// libsecret, and glib with it, is loaded on the first call only: most commands never touch a
// token and should not pay for glib at start-up. Entries are named by a service and an
// account and carry the attributes `username` (the account) and `service`; matching ignores
// the schema name, so entries written by other tools (secret-tool, other clients) are found.
// Only the main thread calls these functions.
#pragma once

#include <string>

#include "core/error.h"

namespace vn::cmd::secretstore {

// Text of the error of a read that found no entry.
inline constexpr const char* kSecretNotFound = "secret not found in keyring";

// Creates or replaces, in the login collection (the store's default collection), the item
// labelled "Password for '<account>' on '<service>'" holding secret as UTF-8 text. A locked
// collection is unlocked first (the store may prompt the user).
Error set(const std::string& service, const std::string& account, const std::string& secret);

// The secret of the item with both attributes; kSecretNotFound when there is none.
Result<std::string> get(const std::string& service, const std::string& account);

}  // namespace vn::cmd::secretstore
