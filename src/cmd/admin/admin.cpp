#include "cmd/admin/admin.h"

#include <algorithm>

#include <fmt/format.h>

#include "cmd/accounts/users.h"
#include "cmd/connections/connections.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace vn::cmd {

namespace {

Result<std::string> factoryFilePath() {
  auto dir = getConfigDir();
  if (!dir) return fail(dir.error());
  return *dir + kFactoryConnFile;
}

// The record of alias as the pre-run reads it (the last one of that alias, when a file edited
// by hand holds it twice).
VNCLIConnection* recordOf(std::vector<VNCLIConnection>& list, const std::string& alias) {
  VNCLIConnection* found = nullptr;
  for (auto& c : list)
    if (c.Alias == alias) found = &c;
  return found;
}

// Sets is_admin on the alias's record. The file is read and written as stored, so that the
// token (or its secret-store reference) and every other record stay byte for byte what they
// were, and the secret store is never asked; an already marked record is not rewritten.
Error markAdminInTokenFile(const std::string& alias) {
  auto path = factoryFilePath();
  if (!path) return path.error();
  return withConnectionFileLock(*path, [&]() -> Error {
    auto list = readConnectionFile(*path);
    if (!list) return list.error();
    VNCLIConnection* rec = recordOf(*list, alias);
    if (!rec) return connectionNotFound(alias);
    if (rec->IsAdmin) return {};
    rec->IsAdmin = true;
    return writeConnectionFile(*path, *list);
  });
}

Error failedResult(printer::VNPrinter& out, Error e) {
  out.CustomColorPrint("RED", "Result:\t[KO]\n");
  return e;
}

}  // namespace

Result<bool> isUserAdminOnAnyStack() {
  auto path = factoryFilePath();
  if (!path) return fail(path.error());
  auto conns = readConnectionFile(*path);
  if (!conns) return fail(conns.error());
  return std::any_of(conns->begin(), conns->end(), [](const VNCLIConnection& c) { return c.IsAdmin; });
}

bool isAdminOnAnyFactory() {
  auto& known = state().adminOnAnyFactory;
  if (!known) {
    auto admin = isUserAdminOnAnyStack();
    if (!admin) state().cliLogger.warn("A problem appeared while checking if the user is admin on any factory");
    known = admin && *admin;
  }
  return *known;
}

Result<bool> isUserAdminOnCurrentStack() {
  auto path = factoryFilePath();
  if (!path) return fail(path.error());
  auto conns = readConnectionFile(*path);
  if (!conns) return fail(conns.error());
  const std::string alias = state().settings.getString("serveralias");
  const VNCLIConnection* rec = recordOf(*conns, alias);
  if (!rec) return fail(connectionNotFound(alias));
  return rec->IsAdmin;
}

Error checkAndInitAdmin(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Check and initialize admin rights --");
  auto admin = isCurrentUserAdmin("");
  if (!admin) return failedResult(x.out, admin.error());
  const std::string alias = x.st().settings.getString("serveralias");
  if (!*admin)
    return failedResult(
        x.out,
        Error::make("you are not administrator of the \"{}\" factory, no \"admin\" initialization possible", alias));
  if (Error e = markAdminInTokenFile(alias)) return failedResult(x.out, e);
  return x.out.CustomColorPrint("GREEN", "Result:\t[OK]\n");
}

void initAdminCmd(cli::Command& root) {
  auto& admin = add(root, {.use = "admin",
                           .shortHelp = "Commands group for the velnora factory administration",
                           .hidden = !isAdminOnAnyFactory()});
  add(admin, {.use = "init",
              .shortHelp = "Check that the user has administrator privileges and save it in configuration file",
              .run = checkAndInitAdmin});
  addImportImageCmd(admin);
}

}  // namespace vn::cmd
