// Which project a command line names, and which project of its family the `env` setting picks.
#include "cmd/identify.h"
#include "cmd/kit.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// The list attempts search the projects users build (standard) and the distributions (external).
const std::vector<std::string> kIdentifiedTypes{VNProjectTypeStandard, VNProjectTypeExternal};

}  // namespace

// Gives identifyObject two ways to find a project, a direct read by ID and a filtered list of
// candidates; the choice between them is made there. Both lambdas borrow the API by reference,
// which holds because `kind` does not outlive this call.
Result<VNProjectFull> getProjectFromIdentifier(const std::string& identifier, bool full) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  bckapi::VNBCKAPI& f = **api;
  IdentifyKind<VNProjectFull, VNProject> kind{
      .word = "project",
      .read = [&f](const std::string& id, VNProjectFull& out,
                   const vnhttp::Options& more) { return f.ProjectGet(id, out, more); },
      .list =
          [&f](const std::string& filter, std::vector<VNProject>& candidates) {
            VNProjects found;
            if (Error e = f.ProjectsListGetOfTypes(found, kIdentifiedTypes, filter)) return e;
            // Appended, not assigned, so candidates that are already in the vector stay.
            candidates.insert(candidates.end(), found.Projects.begin(), found.Projects.end());
            return Error();
          },
  };
  return identifyObject(kind, identifier, full);
}

// Twin of getProjectFromIdentifier over the released projects. Its list takes no project types,
// only the filter.
Result<VNReleaseProjectFull> getRelProjectFromIdentifier(const std::string& identifier, bool full) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  bckapi::VNBCKAPI& f = **api;
  IdentifyKind<VNReleaseProjectFull, VNReleaseProject> kind{
      .word = "project",
      .read = [&f](const std::string& id, VNReleaseProjectFull& out,
                   const vnhttp::Options& more) { return f.GetReleasedProject(id, out, more); },
      .list =
          [&f](const std::string& filter, std::vector<VNReleaseProject>& candidates) {
            VNReleaseProjects found;
            if (Error e = f.ListReleasedProject(found, filter)) return e;
            candidates.insert(candidates.end(), found.ReleaseProjects.begin(), found.ReleaseProjects.end());
            return Error();
          },
  };
  return identifyObject(kind, identifier, full);
}

// The project is the first argument by convention of these commands; a missing or empty one gives
// the error text below.
Result<VNProjectFull> genericGetPrjFromArgs(const std::vector<std::string>& args, bool full) {
  auto id = getNThArg(1, args, "No project ID argument in the command line",
                      "A project ID is required for the wanted operation, please provide one");
  if (!id) return fail(id.error());
  return getProjectFromIdentifier(*id, full);
}

// With `env` set to "dev" and a project whose own environment is "prod", the entry named "dev" in
// Environments supplies the UUID. An empty setting gives the project itself.
Result<UUID> getEnvPrjUUIDFromGlobalEnv(const VNProjectFull& project) {
  std::string env = state().settings.getString("env");
  // The project's own environment is compared first, so it need not appear in Environments.
  if (env.empty() || env == project.MyEnvironment.Name) return project.ID;
  for (const auto& e : project.Environments) {
    if (e.Name == env) return e.ProjectID;
  }
  // An unknown name is an error and not a fallback to the named project, which would make a
  // mistyped environment act on the wrong one.
  return failf("environment '{}' not found in project '{}'", env, project.Slug);
}

}  // namespace vn::cmd
