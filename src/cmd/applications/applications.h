// The `applications` group: which application a command line names, the command tree with its
// event subscriptions and completions, the list, one application's view, the services
// catalogue, and the package branches of an application. Also the hidden root command `serious`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"
#include "vnapiv1/events.h"
#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_applications.h"
#include "vnxxxapi/bckapi/bck_common.h"

namespace vn::cmd {

// Attaches `applications` (alias `apps`) and then the hidden `serious` to the root.
void initAppCmd(cli::Command& root);

// ---- Identification ----------------------------------------------------------------------------

// The application named by the first positional argument, narrowed by the command's --project,
// among the types of its --type (standard and external when it has none), on the package branch
// of its --branch when it has one. Without `full` the record may hold only a list entry's fields.
Result<vnapiv1::VNApplicationFull> genericGetAppFromArgs(cli::Command& c, const std::vector<std::string>& args,
                                                         bool full);
// The resolution itself: a direct read of the UUID, slug-UUID and short-UUID shapes (a second
// read on `branch` when the full record is wanted), else the list attempts #0 slug, #1
// package_name, #2 name, each judged on its own hits and narrowed to `project` when given.
Result<vnapiv1::VNApplicationFull> getAppFromIdentifiers(const std::string& identifier, const std::string& project,
                                                         const std::vector<std::string>& types, bool full,
                                                         const std::string& branch);
// The shape of the identifier callbacks of the build, test and audit resolvers: the UUID, or
// the nil UUID together with the error.
using UUIDFromArgsFn = std::function<std::pair<UUID, Error>(cli::Command&, const std::vector<std::string>&)>;
std::pair<UUID, Error> getAppUUIDCallBack(cli::Command& c, const std::vector<std::string>& args);
// The type words of --type ("distro" is "external"), each once; standard and external for a
// command without --type. A flag that cannot be read gives its error with what was read.
std::pair<std::vector<std::string>, Error> getAppTypesFromFlag(cli::Command& c);

// ---- Events --------------------------------------------------------------------------------------

// Own pre-runs of the waiting commands of the group: one subscription call each.
Error initEventApp(Ctx& x);
Error initEventAppBuild(Ctx& x);
Error initEventAuditApp(Ctx& x);

// ---- Completion ----------------------------------------------------------------------------------

// Slugs starting with the typed text, of the types standard and released, plus external for an
// administrator of the current factory.
cli::Completions getListAppsAsTab(cli::Command& c, const std::vector<std::string>& args, const std::string& toComplete);
// The same with the external type always.
cli::Completions getFullListAppsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                      const std::string& toComplete);
// Application slugs until the first argument names one, then the shell's file names.
cli::Completions getListAppsAndFilesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                          const std::string& toComplete);
cli::Completions chooseBetweenAppSlugsAndFiles(const std::vector<std::string>& candidates, int directive,
                                               const std::vector<std::string>& args);
cli::Completions getListAppsSamplesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                         const std::string& toComplete);
cli::Completions getSpecTypeList(cli::Command& c, const std::vector<std::string>& args, const std::string& toComplete);
cli::Completions getSrpmRebuildOptionsNamesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                                 const std::string& toComplete);
cli::Completions getGlobalSrpmRebuildOptionsValuesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                                        const std::string& toComplete);
// The branch names of the application the arguments name, in the factory's order.
cli::Completions getAppBranchesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                     const std::string& toComplete);

// ---- Handlers ----------------------------------------------------------------------------------

Error listApplications(Ctx& x);
Error getApplication(Ctx& x);
Error vnServices(Ctx& x);
Error appCreateBranch(Ctx& x);
Error appUpdateBranch(Ctx& x);
Error appBranchesList(Ctx& x);
Error appBranchesDelete(Ctx& x);
Error seriousCmdHandler(Ctx& x);
Error buildApplication(Ctx& x);
Error buildsListApplication(Ctx& x);
Error appBuildsGetAndDisplay(Ctx& x);
Error buildCancelApplication(Ctx& x);

// ---- Build requests ------------------------------------------------------------------------------

// The distributions of a build request for the application (or, without one, the project):
// those --distribution names, by slug or UUID, among the object's selected ones, in the order
// given (each time it is named); without --distribution every selected one. No request, and no
// error, when that leaves none: the caller refuses to build. Stable interface: the project
// build builds on it.
Result<std::optional<vnapiv1::VNBuildStart>> createDistroToBuild(cli::Command& c, const vnapiv1::VNApplicationFull* app,
                                                                 const vnapiv1::VNProjectFull* project);

// Fills a branch request from the second argument and the flags; `creation` reads --default as
// a bool and --source, an update reads --default as a tri-state text and keeps what the
// request holds for flags left at the update sentinel.
Error prepareBranchStruct(cli::Command& c, const std::vector<std::string>& args, vnapiv1::VNBranch& branch,
                          bool creation);

// ---- The record from the command line ------------------------------------------------------------

// Fills the record sent by `add` (creation: from an empty record) or `update` (the stored record
// of the branch, flags at the update sentinel keeping it) from the command's flags, then merges
// its distributions with the parent project's, printing that step line. Gives the local
// specfile to upload once the application is ready ("" for none). The record may be half
// filled on error: callers drop it.
Result<std::string> prepareAppStruct(cli::Command& c, vnapiv1::VNApplicationFull& app,
                                     const vnapiv1::VNProjectFull& project, bool creation);
// The services map with the `name={json}` definitions applied (single quotes read as double
// ones): the named parameters take their values and their service is marked used. The given
// map is left as it is; on error the copy as far as it got comes back with it.
std::pair<bckapi::VNBCKServices, Error> decodeServiceFromCmdOptions(const std::vector<std::string>& defs,
                                                                    const bckapi::VNBCKServices& services);
// Appends to the record's distributions the project's set ones, marked by the two lists of
// identifiers (slugs or UUIDs; optional wins over mandatory, the project's mandatory ones stay
// mandatory, the others are sent unset); both lists empty: the project's set ones as they are.
// None left set is an error.
Error fillDistInfo(const std::vector<std::string>& mandatory, const std::vector<std::string>& optional,
                   const vnapiv1::VNProjectFull& project, vnapiv1::VNApplicationFull& app);
// The bit field of an options map: the key at position j in alphabetical order sets bit j.
vnapiv1::AutoSRPMFieldType convertAutoSrpmBuildSettingsToInt(const bckapi::VNBCSAutoRebuildSrpmOptions& options);
// The record as the debug log shows it: the specfile authorization header only as set or not.
std::string appRecordLogText(const vnapiv1::VNApplicationFull& app);

// ---- Lifecycle -----------------------------------------------------------------------------------

Error createApplication(Ctx& x);
Error createApplicationFromSample(Ctx& x);
Error updateApplication(Ctx& x);
Error deleteApplication(Ctx& x);
Error bookmarkApplication(Ctx& x);
Error appCopyToProject(Ctx& x);
Error appRefreshGitpkgFiles(Ctx& x);

// Sends the creation, prints its result and, unless nonblocking, waits for the new application
// to be stable; then its slug line.
Error requestAppCreation(vnapiv1::VNApplicationFull& app, const std::string& branch, const UUID& project);
// One event of the creation wait: true once the new application is stable.
Result<bool> manageAppCreationEvents(const vnapiv1::EventMsg& msg, const UUID& created);
// Whether an update is to be sent (any flag typed but --branch, inherited ones included), and
// whether --branch was typed.
std::pair<bool, bool> appGetUpdatesNeeded(cli::Command& c);
// After an update was sent: its step line and, unless nonblocking, the wait for the
// application to be stable again. Nothing at all when no update was sent.
Error waitForEndOfAppUpdate(const std::string& name, bool updateSent, const UUID& application);

// ---- Displays ----------------------------------------------------------------------------------

// Lines one application takes as a labelled block in the list, for the pager's page size.
inline constexpr int kAppBlockLines = 18;

// One page of the application list: rows under the list header, or 18-line blocks.
Error displayApps(const vnapiv1::List<vnapiv1::VNApplication>& page, bool verbose, printer::TabWriter& w);
// One application: its header and row (whole UUID), or the full labelled block.
Error displayOneAppFull(const vnapiv1::VNApplicationFull& app, bool verbose, printer::TabWriter& w);
// The row or block of one application; `single` writes the header above the row with the whole
// UUID, `full` adds the lines of the full record to the block.
Error _printOneApp(const vnapiv1::VNApplication& app, bool verbose, bool single, bool full, printer::TabWriter& w);
Error _printOneApp(const vnapiv1::VNApplicationFull& app, bool verbose, bool single, bool full, printer::TabWriter& w);
// The services an application uses, with their parameters.
Error displayAppServices(const bckapi::VNBCKServices& services, printer::TabWriter& w);
// The services of the catalogue that are marked used: rows under their header, or blocks.
Error printServices(const bckapi::VNBCKServices& services, bool verbose, printer::TabWriter& w);
// The branch list: the default one marked "* "; verbose adds the tags and distributions.
Error displayBranches(const vnapiv1::VNBranchList& list, bool verbose, printer::TabWriter& w);

// The type text of an application: its parent's sub_type, "external" shown as "distro (external)".
std::string appTypeText(const vnapiv1::VNApplication& app);

// ---- Automatic source-package rebuilds ---------------------------------------------------------

// The four options of the bit field, keyed by their prefixed names ("1_pkg_changes", ...,
// "4_no_srpm_bld": alphabetical order is bit order) and by their bare names.
std::pair<bckapi::VNBCSAutoRebuildSrpmOptions, bckapi::VNBCSAutoRebuildSrpmOptions> intToAutoSrpmRebuildOptions(
    vnapiv1::AutoSRPMFieldType field);
// The display text of the bit field: the members of the bare-name object, without its braces.
std::string getAutoSRPMStrFromInt(vnapiv1::AutoSRPMFieldType field);

}  // namespace vn::cmd
