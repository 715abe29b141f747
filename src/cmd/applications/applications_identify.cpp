// Which application a command line names. Applications are the one kind whose list attempts
// are three (slug, package name, name), judged each on its own hits, and narrowed by a parent
// project: the same slug may exist in several projects.
#include <algorithm>

#include "cmd/applications/applications.h"
#include "cmd/identify.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

// Picks the application types a lookup may match. A command without a type flag searches the
// standard and external types. When the flag can't be read, the error comes back beside an empty
// list, so callers must test the error before using the types.
std::pair<std::vector<std::string>, Error> getAppTypesFromFlag(cli::Command& c) {
  if (!c.flag("type")) return {{VNProjectTypeStandard, VNProjectTypeExternal}, {}};
  std::vector<std::string> given;
  Error err;
  if (auto read = c.flags().getStringSlice("type")) {
    given = std::move(*read);
  } else {
    logFlagError("type");
    err = read.error();
  }
  // The factory takes the words as a set: each once, in the order first met.
  std::vector<std::string> types;
  for (std::string t : given) {
    // The alias is replaced before the duplicate check, so "distro" given twice, or given along
    // with the external type itself, still leaves a single VNProjectTypeExternal entry.
    if (t == "distro") t = VNProjectTypeExternal;
    if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(std::move(t));
  }
  return {std::move(types), err};
}

// Builds the description of the application kind and hands it to identifyObject. The lambdas
// capture the client, the types and the parameters by reference, so kind must not outlive this
// call.
Result<VNApplicationFull> getAppFromIdentifiers(const std::string& identifier, const std::string& project,
                                                const std::vector<std::string>& types, bool full,
                                                const std::string& branch) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  bckapi::VNBCKAPI& f = **api;
  auto& log = state().cliLogger;

  // The plain read passes an empty branch, while readFull passes the caller's branch. The branch
  // therefore matters only for a full record and plays no part in deciding which application is
  // meant.
  IdentifyKind<VNApplicationFull, VNApplication> kind{
      .word = "application",
      .read = [&f](const std::string& id, VNApplicationFull& out,
                   const vnhttp::Options& more) { return f.ApplicationGet(id, "", out, more); },
      .list =
          [&f, &types](const std::string& filter, std::vector<VNApplication>& hits) {
            VNApplications found;
            if (Error e = f.ApplicationsListGetOfTypes(found, "", types, filter)) return e;
            hits.insert(hits.end(), std::make_move_iterator(found.Apps.begin()),
                        std::make_move_iterator(found.Apps.end()));
            return Error();
          },
      .filterKeys = {"slug", "package_name", "name"},
      .judge = [&](int attempt, const std::vector<VNApplication>& hits) -> Result<std::optional<size_t>> {
        // A lone hit is accepted at once only when no project was given. With a project, even a
        // single hit must pass the parent check below, or an application of another project could
        // be returned.
        if (hits.size() == 1 && project.empty()) return size_t{0};
        if (hits.empty()) {
          log.warnf("the application identifier '{}' has not been found on attempt #{}", identifier, attempt);
          return std::nullopt;
        }
        if (project.empty()) {
          log.warnf(
              "too many application identifiers have been found on attempt #{}. Please use the \"--project\" flag to "
              "specify a parent project",
              attempt);
          return std::nullopt;
        }
        // Resolved again on each attempt that needs it, as the attempts are independent.
        auto parent = getProjectFromIdentifier(project, false);
        // A project that can't be resolved is a real error and ends the judgement, unlike the
        // nullopt results, which only say that this attempt chose nothing.
        if (!parent) return fail(parent.error());
        for (size_t i = 0; i < hits.size(); ++i)
          if (hits[i].Parent.ID == parent->ID) return i;
        log.warnf("some apps exists with the identifiers '{}', but not with the specified project", identifier);
        return std::nullopt;
      },
      .readFull = [&f, &branch](const std::string& id, VNApplicationFull& out,
                                const vnhttp::Options& more) { return f.ApplicationGet(id, branch, out, more); },
      .unmatched =
          [](const std::string& id) {
            return Error::make(
                "no application has been found with the identifier \"{}\", check out the previous warning messages "
                "that may give you an explanation",
                id);
          },
  };
  return identifyObject(kind, identifier, full);
}

// Reads the first argument and the project, type and branch flags before any lookup, so a bad
// command line fails without a request for the application.
Result<VNApplicationFull> genericGetAppFromArgs(cli::Command& c, const std::vector<std::string>& args, bool full) {
  auto id = getNThArg(1, args, "no application ID argument in the command line",
                      "an application ID is required for the wanted operation, please provide one");
  if (!id) return fail(id.error());
  auto project = c.flags().getString("project");
  if (!project) {
    logFlagError("project");
    return fail(project.error());
  }
  auto [types, typeErr] = getAppTypesFromFlag(c);
  if (typeErr) return fail(typeErr);
  std::string branch;
  // An unreadable branch is only logged and stays empty, whereas an unreadable project or type
  // stops the command.
  if (c.flag("branch")) {
    if (auto b = c.flags().getString("branch"))
      branch = std::move(*b);
    else
      logFlagError("branch");
  }
  return getAppFromIdentifiers(*id, *project, types, full, branch);
}

// Reduces the lookup to the ID, asking for no full record. On failure the UUID is a default one
// and means nothing, so the error must be checked first.
std::pair<UUID, Error> getAppUUIDCallBack(cli::Command& c, const std::vector<std::string>& args) {
  auto app = genericGetAppFromArgs(c, args, false);
  if (!app) return {UUID(), app.error()};
  return {app->ID, {}};
}

}  // namespace vn::cmd
