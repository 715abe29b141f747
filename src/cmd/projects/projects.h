// The `projects` group: identification of projects (and of released projects, which project
// commands meet as parents), the environment rule, the project displays, the list, get, delete
// and bookmark commands with the wait for a stable project, creation and update, and the export
// and import of projects.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::cmd {

// Attaches `projects` and its commands to the root.
void initPrjCmd(cli::Command& root);

// ---- Identification ----------------------------------------------------------------------------

// One project of the types standard or external (any type when the direct read finds it), by
// UUID, short UUID, slug-UUID, slug or name (the resolution of cmd/identify.h, word "project").
// Without `full` the record may hold only the list entry's fields.
Result<vnapiv1::VNProjectFull> getProjectFromIdentifier(const std::string& identifier, bool full);
// The same for released projects (/release-projects); the messages say "project" too.
Result<vnapiv1::VNReleaseProjectFull> getRelProjectFromIdentifier(const std::string& identifier, bool full);
// The project named by the first positional argument ("A project ID is required for the wanted
// operation, please provide one" when it is missing or empty).
Result<vnapiv1::VNProjectFull> genericGetPrjFromArgs(const std::vector<std::string>& args, bool full);
// The UUID of the project the `env` setting selects in `project`'s family: the project itself
// when the setting is empty or names its own environment, else the sibling environment of that
// name; "environment '%s' not found in project '%s'" otherwise.
Result<UUID> getEnvPrjUUIDFromGlobalEnv(const vnapiv1::VNProjectFull& project);

// ---- Events --------------------------------------------------------------------------------------

// Own pre-run of the commands that wait for project events: subscribes to "event:project-add",
// "event:project-delete" and "event:project-state-change" (nothing with `nonblocking`).
Error initEventProject(Ctx& x);
// Waits until `event` carries the project `uuid` in the state "stable", then prints a green
// "[OK]" and (raw mode) that project. Error events about the session, or about `uuid`, end the
// wait with a red "[KO]" and their texts; an undecodable payload of `event` ends it with the
// decoding error. No time-out.
Error waitForStableProject(const std::string& event, const UUID& uuid);
// Own pre-runs of `export start` ("event:project-export") and `import start`
// ("event:project-import").
Error initEventProjectExport(Ctx& x);
Error initEventProjectImport(Ctx& x);
// Waits until the import of the project `awaited` reaches `success` (a green "[OK]") or `failure`
// (a red "[KO]" and the factory's error text, "the project import failed" when it gives none).
// The state of either is printed in raw mode; other statuses keep the wait going.
Error waitForImportEvent(const std::string& success, const std::string& failure, const UUID& awaited);

// ---- Creation and update -----------------------------------------------------------------------

// The architectures and distributions a project builds for: distribution slugs and
// architecture names, each mandatory or optional.
struct ArchDistChoices {
  std::vector<std::string> mandatoryDistros, optionalDistros;
  std::vector<std::string> mandatoryArches, optionalArches;
};
// The choices set in `project` (entries with `set` false left out), in the record's order.
ArchDistChoices fillArchDistFromProject(const vnapiv1::VNProjectFull& project);
// The choices of a parent: the project it names, else the project the released project it
// names was released from. Also the UUID of the project the choices come from.
Result<std::pair<ArchDistChoices, UUID>> getDistAndArchFromPrj(const std::string& parent);
// Fills `project` from the flags of `c` (`creation`: the flags of `projects add` on an empty
// record; otherwise those of `projects update` on the current full record, where every flag
// holding the update sentinel keeps the current value). Fails before any request that
// changes something.
Error prepareProjectStruct(cli::Command& c, vnapiv1::VNProjectFull& project, bool creation);
// What an update has to send, from the flags marked changed on `c` (typed on the line, root
// flags included, or set by code): {a general update, a change of the applications' build type}.
std::pair<bool, bool> prjGetUpdatesNeeded(cli::Command& c);
// Changes the build type of the project's applications named in `apps` (by slug or UUID; all of
// them when `apps` is empty); the factory's answer goes into `answer`.
Error changeBuildType(const std::string& buildType, const std::vector<std::string>& apps,
                      vnapiv1::VNProjectFull& answer, const UUID& project);

// ---- Handlers ----------------------------------------------------------------------------------

Error listProjects(Ctx& x);
Error getProject(Ctx& x);
Error deleteProject(Ctx& x);
Error bookmarkProject(Ctx& x);
Error createProject(Ctx& x);
Error updateProject(Ctx& x);
Error startExportProject(Ctx& x);
Error getExportProject(Ctx& x);
Error downloadExportProject(Ctx& x);
// Downloads the export archive of `project` into the directory of `--dir` and prints its path.
Error downloadExportedPrj(Ctx& x, const UUID& project);
Error startImportProject(Ctx& x);
Error getImportProject(Ctx& x);

// ---- Release and build views ---------------------------------------------------------------------

// Own pre-run of `release`: the project events, then the released-project events.
Error initEventProjectRelease(Ctx& x);
Error releaseProject(Ctx& x);
Error getProjectBuildsStats(Ctx& x);
Error getProjectTestsStats(Ctx& x);
Error getBuildsMatrixCmd(Ctx& x);
// Own pre-run of the three `build` commands: the application build events (applications,
// all), the image and image build events (images, all).
Error initEventProjectAppImageBuild(Ctx& x);
// `build applications`, `build images` and `build all`, by the command's name.
Error buildProject(Ctx& x);
// Appends to the request's applications (images) the UUIDs of the names: each a slug of one of
// the objects or its UUID in canonical form; the first other name is the error.
Error createSliceOfObjectIdsToBuild(vnapiv1::VNBuildStart& request, const vnapiv1::VNApplications& apps,
                                    const std::vector<std::string>& names, const std::string& projectSlug);
Error createSliceOfObjectIdsToBuild(vnapiv1::VNBuildStart& request, const vnapiv1::VNImages& images,
                                    const std::vector<std::string>& names, const std::string& projectSlug);

// ---- Environments ------------------------------------------------------------------------------

// The environments of a project in display order: its own, then the others as received.
vnapiv1::List<vnapiv1::VNEnvironment> projectEnvironments(const vnapiv1::VNProjectFull& project);
// The record of the project holding the environment `name` of project's family: project itself
// for its own environment, else the full record read from the factory.
Result<vnapiv1::VNProjectFull> getChildEnvProject(const std::string& name, const vnapiv1::VNProjectFull& project);
// Fills env from the command's flags (name and protection only where --name exists: update).
Error prepareVNEnvStructure(cli::Command& c, const std::vector<std::string>& args, vnapiv1::VNEnvironment& env);
Error listProjectEnvs(Ctx& x);
Error getProjectEnv(Ctx& x);
Error addProjectEnv(Ctx& x);
Error updateProjectEnv(Ctx& x);
Error delProjectEnv(Ctx& x);
// Rows under a header that --noheader leaves ("Name\t Default\t Unprotected"), or labelled blocks.
Error displayEnvironments(const vnapiv1::List<vnapiv1::VNEnvironment>& envs, bool verbose, printer::TabWriter& w);
Error displayOneEnvironment(const vnapiv1::VNEnvironment& env, bool verbose, printer::TabWriter& w);
Error _printOneEnvironment(const vnapiv1::VNEnvironment& env, bool verbose, bool header, printer::TabWriter& w);

// ---- Secrets -----------------------------------------------------------------------------------

Error listProjectSecrets(Ctx& x);
Error addProjectSecret(Ctx& x);
Error deleteProjectSecrets(Ctx& x);
// One page: "Key\t Created_at" then one row per secret; nothing at all for an empty page.
Error displaySecretsList(const vnapiv1::List<vnapiv1::VNSecret>& page, bool verbose, printer::TabWriter& w);

// ---- Completion providers ----------------------------------------------------------------------
// Each answers the file-less directive and, on any failure, no candidate; none writes output.

// Slugs of the projects of `types` starting with toComplete (the factory filters), by slug.
cli::Completions mainGetListPrjsAsTab(const std::vector<std::string>& types, const std::string& toComplete);
cli::Completions getListPrjsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                  const std::string& toComplete);  // standard, and external for an administrator
cli::Completions getFullListPrjsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                      const std::string& toComplete);
cli::Completions getListExtPrjsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                     const std::string& toComplete);
cli::Completions getListStandardPrjsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                          const std::string& toComplete);
cli::Completions getListReleasedPrjsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                          const std::string& toComplete);  // every released project, toComplete unused
cli::Completions getPrjsAndRelPrjsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                        const std::string& toComplete);
cli::Completions getListArchAsTab(cli::Command& c, const std::vector<std::string>& args, const std::string& toComplete);
cli::Completions getListDistAsTab(cli::Command& c, const std::vector<std::string>& args, const std::string& toComplete);
cli::Completions getProjectsOrUsersToInviteAsTab(cli::Command& c, const std::vector<std::string>& args,
                                                 const std::string& toComplete);
cli::Completions getProjectsOrMembersAsTab(cli::Command& c, const std::vector<std::string>& args,
                                           const std::string& toComplete);
// Role labels the factory offers for projects.
cli::Completions getListRoleAsTab(cli::Command& c, const std::vector<std::string>& args, const std::string& toComplete);
cli::Completions getListTypeAsTab(cli::Command& c, const std::vector<std::string>& args,
                                  const std::string& toComplete);  // by the parent command's use text only
cli::Completions getAppsListFromPrjAsTab(cli::Command& c, const std::vector<std::string>& args,
                                         const std::string& toComplete);
cli::Completions getImagesListFromPrjAsTab(cli::Command& c, const std::vector<std::string>& args,
                                           const std::string& toComplete);
cli::Completions getProjectsOrEnvsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                        const std::string& toComplete);
cli::Completions getStdProjectsOrSecretsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                              const std::string& toComplete);

// ---- Displays ----------------------------------------------------------------------------------

// One page of the project list: rows under the list header, or 15-line labelled blocks.
Error displayProjects(const vnapiv1::List<vnapiv1::VNProject>& page, bool verbose, printer::TabWriter& w);
// One project: its header and row (whole UUID), or the labelled block with the details
// (parents, auto-rebuild settings, access tokens).
Error displayOneProject(const vnapiv1::VNProjectFull& project, bool verbose, printer::TabWriter& w);
// The row or block of one project; `header` writes the header above a row, `details` adds the
// lines that need the full record (and resolves the parents).
Error _printOneProject(const vnapiv1::VNProjectFull& project, bool verbose, bool header, bool details,
                       printer::TabWriter& w);
Error _printOneProject(const vnapiv1::VNProject& project, bool verbose, bool header, bool details,
                       printer::TabWriter& w);
// The repository URLs of a project and the commands that add them on a target.
Error displayProjectRepo(const vnapiv1::VNRepos& repos, const std::string& token, printer::TabWriter& w);
// "Available roles:" and one line per role.
Error displayProjectRoles(const vnapiv1::VNRoles& roles, bool verbose, printer::TabWriter& w);
// Progress of a project export or import: the status alone, or the labelled block.
Error displayExportState(const vnapiv1::VNExportProjectState& st, bool verbose, printer::TabWriter& w);
Error displayImportState(const vnapiv1::VNImportProjectState& st, bool verbose, printer::TabWriter& w);

// Derived texts of the displays, shared with the tests.
std::string projectTypeText(const vnapiv1::VNProject& p);
std::string projectSupportedObjectsText(const vnapiv1::VNProject& p);

}  // namespace vn::cmd
