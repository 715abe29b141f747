// The users cache and the resolution of a user identifier typed on the command line.
#include <fmt/format.h>

#include "cmd/accounts/users.h"
#include "cmd/state.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using vnapiv1::VNUserFull;
using vnapiv1::VNUsersFull;

// The two ways to fail stay apart: when the roles cannot be read, that error goes back unchanged
// and nothing is logged here, while a clear "not an administrator" answer is both logged and
// returned. An empty Error means the caller may go on.
Error requireUserAdmin() {
  auto admin = isCurrentUserAdmin("user");
  if (!admin) return admin.error();
  if (*admin) return {};
  state().cliLogger.error("This operation is available for admin users only");
  return Error("you are trying to execute an administrator's operation when you are not admin: operation aborted");
}

Error populateUsersCache() {
  State& st = state();
  if (st.usersByUUID && st.userUUIDByPseudo) return {};
  auto api = factoryAPI();
  if (!api) return api.error();
  VNUsersFull all;
  if (Error e = (*api)->UsersFullGetList(all)) return e;
  // The maps are created only once the listing has succeeded, because their presence is what marks
  // the cache as filled. Created earlier, they would stay empty after a failed request, and later
  // lookups would find nobody without asking again.
  if (!st.usersByUUID) st.usersByUUID.emplace();
  if (!st.userUUIDByPseudo) st.userUUIDByPseudo.emplace();
  auto& byUUID = *st.usersByUUID;
  auto& byPseudo = *st.userUUIDByPseudo;
  byUUID.reserve(byUUID.size() + all.Users.size());
  byPseudo.reserve(byPseudo.size() + all.Users.size());
  // A later user with the same key replaces an earlier one.
  for (auto& u : all.Users) {
    byPseudo.insert_or_assign(u.Pseudo, u.ID);
    // The pseudo and the UUID are both read before u is moved into the map, so neither key comes
    // from a moved-from record.
    UUID id = u.ID;
    byUUID.insert_or_assign(id, std::move(u));
  }
  return {};
}

Result<UUID> getUserUUID(const std::string& identifier) {
  if (Error e = populateUsersCache()) return fail(e);
  State& st = state();
  // A pseudo wins over a UUID: a user may well be called by another one's UUID.
  if (auto it = st.userUUIDByPseudo->find(identifier); it != st.userUUIDByPseudo->end()) return it->second;
  // A well-formed UUID that no cached user has falls through to the same error as text that is not
  // a UUID.
  if (auto id = UUID::parse(identifier); id && st.usersByUUID->contains(*id)) return *id;
  return failf("no user has been found with the identifier \"{}\"", identifier);
}

// The result points into holder.Users, so it is valid only while holder lives and its list is left
// unchanged.
Result<const VNUserFull*> getUserPointer(VNUsersFull& holder, const UUID& id) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  if (Error e = (*api)->UsersFullGetList(holder)) return fail(e);
  for (const auto& u : holder.Users)
    if (u.ID == id) return &u;
  return fail("user not found. Either the user does not exist or you are not allowed to access it");
}

Error getUserStructFromAnyID(const std::string& identifier, VNUserFull& out) {
  auto api = factoryAPI();
  if (!api) return api.error();
  // This is tested before the administrator test and the cache, so a user whose pseudo is "me" can
  // be reached by UUID only.
  if (identifier == "me") return (*api)->UsersGetMe(out);

  if (Error e = requireUserAdmin()) return e;
  auto id = getUserUUID(identifier);
  if (!id) return id.error();
  VNUsersFull holder;
  // The UUID may come from a cache filled earlier in the run, but the record comes from a new
  // listing, so a user removed in between gives the "user not found" error.
  auto user = getUserPointer(holder, *id);
  if (!user) return user.error();
  out = **user;
  return {};
}

}  // namespace vn::cmd
