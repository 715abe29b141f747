// The `applications` command tree, its event subscriptions and the hidden `serious`. The
// commands whose handlers are not built yet are left out; the sub-groups are there, and print
// their help.
#include <chrono>
#include <string_view>
#include <thread>

#include "cmd/applications/applications.h"
#include "cmd/applications/files.h"
#include "cmd/applications/serious_picture.h"
#include "cmd/applications/texts.h"
#include "cmd/audits/audits.h"
#include "cmd/boards/boards.h"
#include "cmd/builds/builds.h"
#include "cmd/builds/downloads.h"
#include "cmd/events.h"
#include "cmd/images/images.h"
#include "cmd/kit.h"
#include "cmd/misc/misc.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/stats/stats.h"
#include "cmd/testruns/testruns.h"
#include "printer/printer.h"
#include "vnapiv1/events.h"

namespace vn::cmd {

namespace {

// The flags many commands of the group share, by the letter of their table: P project,
// V verbose, F force-app, B branch, D directory, Z zip, X force. Each command names its letters
// in the order it declares them; a command that gives `project`, `branch` or `directory` its
// own help or default passes it in `own`.
struct OwnFlagTexts {
  // An empty help text means that the shared one is used. The directory has no such fallback: its
  // value is taken as it is, so "" is a real default and leaving the field out gives "./".
  std::string projectHelp;
  std::string branchHelp;
  std::string directoryDefault = "./";
};

// Declares one flag per letter, in the order of the string. A letter without a case is skipped
// silently, so a typing mistake shows up as a missing flag and not as an error. The letters P, F,
// B, D and Z also take the shorthands -p, -f, -b, -d and -z, which the command's own flags then
// have to leave alone.
void common(cli::Command& c, std::string_view letters, const OwnFlagTexts& own = {}) {
  for (char l : letters) {
    switch (l) {
      case 'P':
        c.flags().String("project", "p", "",
                         own.projectHelp.empty() ? "ID of the project containing the application(s) targeted by the "
                                                   "command. If not used, the ID is retrieved from velnora."
                                                 : own.projectHelp);
        break;
      case 'V':
        addVerbose(c);
        break;
      case 'F':
        c.flags().Bool("force-app", "f", false, "Force the ID given as command line argument to be an application ID");
        break;
      case 'B':
        c.flags().String("branch", "b", "",
                         own.branchHelp.empty() ? "[Optional] Define the package branch to use to execute the "
                                                  "operation, if not set the default branch is used"
                                                : own.branchHelp);
        break;
      case 'D':
        // Passed on without a test for empty, unlike the two help texts above, because a command
        // may want an empty default: `files download` does.
        c.flags().String("directory", "d", own.directoryDefault, "Path to the download target directory");
        break;
      case 'Z':
        c.flags().Bool("zip", "z", false, "Request to archive the logs into a zip file");
        break;
      case 'X':
        addForce(c);
        break;
    }
  }
}

// `test` and the `tests` sub-group: the handlers are shared with the images group, which reads
// the kind of object from the command tree.
void initAppTestsCmd(cli::Command& apps, const ObjectWords& words) {
  // These help texts are named because `test` and `tests set-default-settings` both use them,
  // which keeps the wording of the two commands the same.
  const char* timeoutHelp = "[Optional] Time-out, in minute, for the tests";
  const char* tagHelp = "[Optional] Tag(s) used by the factory to choose the board (can be used several times)";
  const char* imageHelp = "[Optional] Image ID (slug or UUID) to use for test";
  const char* modelHelp = "[Optional] Board model (D.U.T.) to use for the test";
  // The reference matters: the flags and completions below must land on the command held by the
  // tree. With a plain `auto` they would go to a copy and the real command would have none of
  // them.
  auto& tst = addWithTexts(apps, testTexts(words),
                           {.aliases = {"tst"},
                            .run = testGeneric,
                            .needs = need::completeArgs | need::completeFlags | need::events,
                            .preRun = initEventTests,
                            .completeArgs = getListAppsAsTab});
  // No 'B' here: -b is the shorthand of --board-model on this command, so the branch flag with the
  // same shorthand cannot be added beside it.
  common(tst, "FVP");
  tst.flags().String("comment", "c", "", "[Optional] Additional information to save with the test data");
  tst.flags().String("image", "i", "", imageHelp);
  tst.flags().String("board-model", "b", "", modelHelp);
  // A run started without --time-out gets 5 minutes. The settings command further down declares
  // the same flag with 0, so the two declarations cannot be folded into one.
  tst.flags().Int("time-out", "", 5, timeoutHelp);
  tst.flags().Bool("progress", "", false, "[Optional] Request vn-cli to display the progress events");
  tst.flags().StringSlice("tag", "t", {}, tagHelp);
  completeFlag(tst, "project", getListPrjsAsTab);
  completeFlag(tst, "image", getListImagesAsTab);
  completeFlag(tst, "board-model", getListRTMBoardModelsAsTab);

  auto& tests = addWithTexts(apps, testsGroupTexts(words), {});
  // Adds one row of the sub-group with what the rows share: the texts looked up by verb and the
  // completion of the first argument by application slugs. It returns the command in the tree so
  // that the caller can add flags. It has no parameter for a pre-run, so a command that waits for
  // events has to be added without it.
  auto testsRow = [&](const std::string& verb, std::vector<std::string> aliases, Handler run,
                      Needs needs = need::completeArgs) -> cli::Command& {
    return addWithTexts(
        tests, testsTexts(words, verb),
        {.aliases = std::move(aliases), .run = std::move(run), .needs = needs, .completeArgs = getListAppsAsTab});
  };
  // For rows where a flag completion asks the factory as well, such as the project list. Rows that
  // complete just their argument stay with the default.
  const Needs withFlags = need::completeArgs | need::completeFlags;
  auto& list = testsRow("list", {"ls"}, testsListGeneric, withFlags);
  common(list, "VP");
  completeFlag(list, "project", getListPrjsAsTab);
  // No flag completion is registered on this row, so the default needs are enough.
  common(testsRow("get", {}, testsGetGeneric), "VFP");
  auto& logs = testsRow("logs", {}, testGetLogsGeneric, withFlags);
  common(logs, "FPDZ");
  completeFlag(logs, "project", getListPrjsAsTab);
  auto& cancel = testsRow("cancel", {}, testCancelGeneric, withFlags);
  common(cancel, "PF");
  completeFlag(cancel, "project", getListPrjsAsTab);
  auto& stats = testsRow("stats", {"sts"}, getAppTestsStats, withFlags);
  // The shared flags are added in two calls so that --last is declared between --project and
  // --verbose. A single "PV" would change the declaration order.
  common(stats, "P");
  stats.flags().Int("last", "", 0, "[Optional] Number of last tests to display if verbose is enabled");
  common(stats, "V");
  completeFlag(stats, "project", getListPrjsAsTab);
  // Added directly instead of through testsRow, because it needs events and a pre-run. It listens
  // to application events and not to test events: what it changes is the application's settings,
  // and no test is started.
  auto& sds = addWithTexts(tests, testsTexts(words, "set-default-settings"),
                           {.aliases = {"sds"},
                            .run = setAppTestsSettings,
                            .needs = withFlags | need::events,
                            .preRun = initEventApp,
                            .completeArgs = getListAppsAsTab});
  common(sds, "FP");
  sds.flags().String("image", "i", "", imageHelp);
  sds.flags().String("board-model", "b", "", modelHelp);
  // 0 where `test` has 5: this command edits stored settings, so it does not bring the 5 minutes
  // of a single run with it.
  sds.flags().Int("time-out", "", 0, timeoutHelp);
  sds.flags().StringSlice("tag", "t", {}, tagHelp);
  completeFlag(sds, "project", getListPrjsAsTab);
  completeFlag(sds, "image", getListImagesAsTab);
  completeFlag(sds, "board-model", getListRTMBoardModelsAsTab);
}

// Builds `audit`, which starts one, and the `audits` sub-group, which reads them. Texts are
// written out here, whereas the build and test commands take theirs from the words shared with
// another group of objects.
void initAppAuditsCmd(cli::Command& apps) {
  // Appended to the long help of `audit`. It starts with a line break so that it follows the first
  // sentence on a line of its own. `audits get` and `audits logs` have their own variant below,
  // which speaks of an audit ID instead of a build ID.
  const std::string eitherLong =
      "\nEither the application ID or the build ID can be specified. In the first case the latest build is "
      "retrieved.\nIf your application ID looks like a build ID (i.e. it is uniquely an integer), please use the "
      "'--force-app' flag.";
  // An argument that is just an integer is read as a build ID, hence the 'F' flag below for an
  // application whose identifier looks like one. The pre-run subscribes to the audit events.
  auto& audit = add(apps, {.use = "audit {<app-ID>|<build-ID>}",
                           .aliases = {"adt"},
                           .shortHelp = "Start auditing an application",
                           .longHelp = "Start auditing an application." + eitherLong,
                           .run = auditApplication,
                           .needs = need::completeArgs | need::events,
                           .preRun = initEventAuditApp,
                           .completeArgs = getListAppsAsTab});
  audit.flags().String("tool", "", "", "[Optional] Tool to use to run the audit");
  // A StringArray, while the exclusions next to it are a StringSlice: one tool option is kept as
  // one element, whereas exclusions may come as a list. The same pair of kinds is used for the
  // defaults in recordFlags.
  audit.flags().StringArray(
      "option", "", {}, "[Optional] Additional option to pass to the audit tool, this flag can be used several times");
  audit.flags().StringSlice("exclude", "", {},
                            "[Optional] File to exclude from the audit test, this flag can be used several times");
  common(audit, "PF");
  completeFlag(audit, "tool", getAuditToolsAsTab);

  // A group without a handler: called alone, it prints its help. Only its children do work.
  auto& audits =
      add(apps, {.use = "audits", .shortHelp = "Subcommands group relative to \"audits\" of an application"});
  const std::string auditLong =
      "\nEither the application ID or the audit ID can be specified. In the first case the latest audit is "
      "retrieved.\nIf your application ID looks like an audit ID (i.e. it is uniquely an integer), please use the "
      "'--force-app' flag.";
  // Takes no application, so it has neither an argument completion nor the needs that go with one.
  auto& tools = add(audits, {.use = "tools",
                             .aliases = {"tls"},
                             .shortHelp = "List all the tools available to audit an application",
                             .run = auditsListTools});
  common(tools, "V");
  auto& list = add(audits, {.use = "list <app-ID>",
                            .aliases = {"ls"},
                            .shortHelp = "List all the audits of an application",
                            .run = auditsList,
                            .needs = need::completeArgs,
                            .completeArgs = getListAppsAsTab});
  common(list, "PV");
  // The argument may be an audit or an application, in which case the latest audit is taken.
  // Completion proposes application slugs only.
  auto& get = add(audits, {.use = "get {<app-ID>|<audit-ID>}",
                           .shortHelp = "Get the properties and results of an audit",
                           .longHelp = "Get the properties and results of an audit." + auditLong,
                           .run = auditsGetAndDisplay,
                           .needs = need::completeArgs,
                           .completeArgs = getListAppsAsTab});
  common(get, "VFP");
  auto& logs = add(audits, {.use = "logs <audit-ID>",
                            .shortHelp = "Download the application audit logs",
                            .longHelp = "Download the application audit logs in the given directory." + auditLong,
                            .run = auditGetLogs,
                            .needs = need::completeArgs,
                            .completeArgs = getListAppsAsTab});
  // 'D' without own texts gives "./", so the logs land in the current directory unless --directory
  // says otherwise.
  common(logs, "DFP");
}

}  // namespace

// ---- Events --------------------------------------------------------------------------------------

Error initEventApp(Ctx&) {
  // The subscription is made in the pre-run, before the handler sends its request; made
  // afterwards, it could miss an event that the factory emits at once. This set serves the
  // commands that change an application and may wait for it: creation, update, deletion, bookmark,
  // refresh, file upload and the default test settings.
  return CLIRegisterToMultipleEvents({vnapiv1::EvtApplicationAdd, vnapiv1::EvtApplicationDelete,
                                      vnapiv1::EvtApplicationStateChange, vnapiv1::EvtApplicationActionEnded});
}

Error initEventAppBuild(Ctx&) {
  // Used by `build` alone. Subtask events are included because a build reports the progress of its
  // parts as well as its own state.
  return CLIRegisterToMultipleEvents({vnapiv1::EvtApplicationBuildInfo, vnapiv1::EvtApplicationBuildSubtaskInfo});
}

Error initEventAuditApp(Ctx&) {
  // Used by `audit`. The application events are left out: a command waiting on an audit gets no
  // message about the application's own state from this subscription.
  return CLIRegisterToMultipleEvents({vnapiv1::EvtAuditAdd, vnapiv1::EvtAuditDelete, vnapiv1::EvtAuditStateChange});
}

// ---- The tree ----------------------------------------------------------------------------------

namespace {

// The flags `add` and `update` share, in their order; `creation` picks the kind and default of
// each (bool flags and plain defaults on `add`, texts at the update sentinel on `update`).
void recordFlags(cli::Command& c, bool creation) {
  // Flag names, kinds and defaults here must agree with what prepareAppStruct reads. The sentinel
  // is how an update tells an untouched flag from one set to an empty value, which clears the
  // stored field.
  const std::string keep = kKeepCurrentValue;
  // Default of the list flags: empty on `add`, one sentinel element on `update`. prepareAppStruct
  // looks for that element to decide whether the stored list stays.
  const std::vector<std::string> keepList = creation ? std::vector<std::string>{} : std::vector<std::string>{keep};
  // `addDefault` counts on creation alone. With --specfile-type, `add` starts from "internal",
  // while `update` starts from the sentinel, so the stored type survives; using "internal" there
  // would reset the type of an application at each update.
  auto text = [&](const char* name, const char* shorthand, const std::string& addDefault, const char* help) {
    c.flags().String(name, shorthand, creation ? addDefault : keep, help);
  };
  // The kind of the flag changes with the command, not just its default: a bool has no third state
  // for "keep what is stored", so `update` takes a text. In consequence an update has to be given
  // a value, while on `add` the bare flag is enough.
  auto boolean = [&](const char* name, const char* help) {
    if (creation)
      c.flags().Bool(name, "", false, help);
    else
      c.flags().String(name, "", keep, help);
  };
  const char* mandatoryHelp = "Flag to use to specify a mandatory distribution, this flag can be used several times";
  const char* optionalHelp = "Flag to use to specify an optional distribution, this flag can be used several times";
  const char* descriptionHelp = "[Optional] Description of the application to create";
  const char* sourceUrlHelp = "[Optional] GIT URL of source code";
  const char* sourceRevHelp =
      "[Optional] GIT revision used for build, it can be a tag (master, 0.0.1, etc.), a branch or a commit ID. "
      "Default is master.";
  const char* specTypeHelp =
      "[Optional] Specfile type to use for the application (internal/external_url/relative_path)";
  const char* specLocationHelp =
      "[Optional] Location of the specfile to use for the app, depending on the type, it can be an URL, a local path "
      "or a relative path";
  const char* specAuthHelp =
      "[Optional] Authorization header to use to retrieve the specfile (used for 'external_url' specfile type)";
  const char* autoTestHelp = "[Optional] Define if CI tests are automatically started after a successful build";
  const char* buildTypeHelp = "[Optional] Set the build type";
  const char* autoAuditHelp = "[Optional] Define if audits are automatically started after a successful build";
  const char* auditToolHelp = "[Optional] Define the default audit tool for the application";
  const char* auditOptionHelp =
      "[Optional] Define the default audit tool option for the application, this flag can be used several times";
  const char* auditExcludeHelp =
      "[Optional] Define the default file exclusion for audit for the application, this flag can be used several "
      "times";
  const char* checkDepsHelp = "[Optional] Define if check dependencies result is ignored or not";
  const char* veltestHelp = "[Optional] Define if on board testing will fail or not when veltest RPM is missing";
  const char* accessFilesHelp =
      "[Optional] If enabled, create a log file containing all accessed files during application build";
  const char* srpmBuildHelp =
      "[Optional] Set/unset cases when to automatically rebuild SRPM (available cases: package files changes, meta "
      "files changes, distribution/branches management, application build without valid build srpm)";
  const char* srpmHelp = "[Optional] Set/unset all cases to automatically rebuild SRPM ";
  const char* serviceHelp = "[Optional] Services the app can get from sorvend";

  c.flags().StringSlice("mandatory-distro", "", keepList, mandatoryHelp);
  c.flags().StringSlice("optional-distro", "", keepList, optionalHelp);
  text("name", "n", "", "[Mandatory] Name of the application to create");
  // --alias and --pkg-name exist on `add` alone, and prepareAppStruct reads them on creation
  // alone. A flag moved out of this branch, or read outside that one, would break the match
  // between the two.
  if (creation) {
    c.flags().String("project", "p", "", "[Mandatory] ID of the project that will contain the application.");
    c.flags().String("alias", "a", "", "[Optional] Alias for the application name (must be unique)");
    c.flags().String("description", "d", "", descriptionHelp);
    c.flags().String("pkg-name", "", "",
                     "[Mandatory] RPM package name that must match the \"name\" value of the specfile");
    c.flags().String("source-url", "", "", sourceUrlHelp);
    c.flags().String("source-rev", "", "", sourceRevHelp);
  } else {
    // On `update` the project only narrows the search for the application, so the shared flag
    // serves. On `add` it names where the new application goes, hence the other help text above.
    common(c, "P");
    text("description", "d", "", descriptionHelp);
    text("source-rev", "", "", sourceRevHelp);
    text("source-url", "", "", sourceUrlHelp);
  }
  // The default has to be one of the three types that prepareAppStruct accepts, otherwise a plain
  // `add` would be refused. With "internal" and an empty location, no specfile is uploaded.
  text("specfile-type", "", "internal", specTypeHelp);
  text("specfile-location", "", "", specLocationHelp);
  text("specfile-auth-header", "", "", specAuthHelp);
  boolean("auto-test", autoTestHelp);
  text("build-type", "t", "standard_build_cross", buildTypeHelp);
  boolean("auto-audit", autoAuditHelp);
  text("audit-tool", "", "", auditToolHelp);
  // `keepList` matters here even though the flag is a plain list: applyAudits leaves the stored
  // audit settings alone when the tool, the options and the exclusions all hold the sentinel.
  c.flags().StringArray("audit-option", "", keepList, auditOptionHelp);
  c.flags().StringSlice("audit-exclude", "", keepList, auditExcludeHelp);
  if (creation) {
    // Same name and shorthand as the branch flag of `update`, with another meaning: here it names
    // the branch to be created, there an existing one to be changed.
    c.flags().String("branch", "b", "",
                     "[Optional] Define the name of package branch created with the app (default: main)");
    boolean("ignore-check-deps", checkDepsHelp);
    boolean("ignore-missing-veltest", veltestHelp);
    boolean("access-files", accessFilesHelp);
    c.flags().StringSlice("auto-srpm-build", "", {}, srpmBuildHelp);
    // Creation starts with all rebuild cases on: "true" becomes the field value 15 in
    // applyAutoSrpm. As this text is not empty, it takes precedence over --auto-srpm-build; the
    // single cases count when --auto-srpm is passed empty.
    c.flags().String("auto-srpm", "", "true", srpmHelp);
    c.flags().StringArray("service", "s", {}, serviceHelp);
  } else {
    boolean("ignore-check-deps", checkDepsHelp);
    boolean("ignore-missing-veltest", veltestHelp);
    c.flags().String("branch", "b", "", "[Optional] Define the package branch impacted by the update");
    boolean("access-files", accessFilesHelp);
    // A StringArray because a definition is a JSON object, whose members are separated by commas;
    // it has to arrive as one element. applyServices removes the sentinel element before it reads
    // the definitions.
    c.flags().StringArray("service", "s", keepList, serviceHelp);
    // Empty by default and not the sentinel: applyServices tests this list with empty() and would
    // take a sentinel element for the name of a service.
    c.flags().StringSlice("disable-services", "", {},
                          "[Optional] List of sorvend services to disable for the application");
    c.flags().StringSlice("auto-srpm-build", "", {}, srpmBuildHelp);
    // Empty where `add` has "true": applyAutoSrpm then starts from the stored bits and changes the
    // cases named by --auto-srpm-build. The sentinel would not do here, since any text that is not
    // empty is parsed as a boolean.
    c.flags().String("auto-srpm", "", "", srpmHelp);
    // Left out of the help by `hidden`. It is a plain bool even on `update`, since it asks for
    // something to be done and has no stored value to keep; prepareAppStruct does not read it.
    c.flags()
        .Bool("force-stable-state", "", false, "[Hidden] Set to true to force application's state to \"stable\"")
        .hidden = true;
  }

  // Registered at the end, when both variants have declared the flags named here. A flag that only
  // one variant declares belongs under the test on `creation` below.
  completeFlag(c, "project", getListPrjsAsTab);
  completeFlag(c, "mandatory-distro", getListDistAsTab);
  completeFlag(c, "optional-distro", getListDistAsTab);
  completeFlag(c, "audit-tool", getAuditToolsAsTab);
  completeFlag(c, "build-type", getBuildTypesAsTab);
  completeFlag(c, "specfile-type", getSpecTypeList);
  completeFlag(c, "service", getServicesNamesAsTab);
  completeFlag(c, "auto-srpm-build", getSrpmRebuildOptionsNamesAsTab);
  // --disable-services does not exist on `add`. --branch does, but there it names a branch yet to
  // be created, so there is nothing to propose.
  if (!creation) {
    completeFlag(c, "branch", getAppBranchesAsTab);
    completeFlag(c, "disable-services", getServicesNamesAsTab);
    completeFlag(c, "auto-srpm", getGlobalSrpmRebuildOptionsValuesAsTab);
  }
}

// The commands that create, change or remove an application. Each of them subscribes to the
// application events in its pre-run, because its handler may wait for the factory to finish.
void initAppLifecycleRows(cli::Command& apps) {
  auto& addCmd = add(apps, {.use = "add",
                            .aliases = {"a"},
                            .shortHelp = "Create a new application",
                            .run = createApplication,
                            .needs = need::completeFlags | need::events,
                            .preRun = initEventApp});
  recordFlags(addCmd, true);
  // Required here and not in recordFlags, which also serves `update`: there --name may stay at the
  // sentinel and --pkg-name is not declared at all.
  requireFlag(addCmd, "name");
  requireFlag(addCmd, "pkg-name");

  // Its argument is a sample, not an application of the factory, so it has a completion of its
  // own. Few settings are asked for: beside the sample, just the project that will receive the
  // application.
  auto& sample = add(apps, {.use = "add-from-sample <app-ID>",
                            .shortHelp = "Create a new application from a sample application retrieved from velnora "
                                         "factory",
                            .longHelp = "Create a new application from a sample application retrieved from velnora "
                                        "factory.\nIn order to have the available applications samples, use the "
                                        "completion: hit 'TAB' after 'vn-cli applications add-from-sample '.",
                            .run = createApplicationFromSample,
                            .needs = need::completeArgs | need::events,
                            .preRun = initEventApp,
                            .completeArgs = getListAppsSamplesAsTab});
  sample.flags().String("project", "p", "", "[Mandatory] ID of the project that will contain the application.");
  completeFlag(sample, "project", getListPrjsAsTab);

  auto& update = add(apps, {.use = "update <app-ID>",
                            .aliases = {"upd"},
                            .shortHelp = "Update an application settings",
                            .run = updateApplication,
                            .needs = need::completeArgs | need::events,
                            .preRun = initEventApp,
                            .completeArgs = getListAppsAsTab});
  // Declares no type flag, so the application is looked for among the standard and external ones.
  recordFlags(update, false);

  auto& del = add(apps, {.use = "delete <app-ID>",
                         .aliases = {"del"},
                         .shortHelp = "Delete an application",
                         .run = deleteApplication,
                         .needs = need::completeArgs | need::events,
                         .preRun = initEventApp,
                         .completeArgs = getListAppsAsTab});
  // 'X' adds the force flag next to the project. There is no 'B': this command removes the
  // application as a whole, and a single branch is removed by `branches delete`.
  common(del, "PX");
  completeFlag(del, "project", getListPrjsAsTab);

  // Completes with the full list, which proposes external applications to any user; the other
  // lifecycle commands propose them to administrators only.
  auto& bookmark = add(apps, {.use = "bookmark <app-ID>",
                              .aliases = {"bmark"},
                              .shortHelp = "Bookmark an application",
                              .run = bookmarkApplication,
                              .needs = need::completeArgs | need::events,
                              .preRun = initEventApp,
                              .completeArgs = getFullListAppsAsTab});
  // One command does both directions: without --reset the bookmark is set, with it the bookmark is
  // deleted.
  bookmark.flags().Bool("reset", "r", false, "Delete the applications's bookmark");
  common(bookmark, "P");
}

void initAppCopyAndRefreshRows(cli::Command& apps) {
  // Declares no events and no pre-run, unlike `refresh-files-pkg` below: nothing is subscribed to,
  // so its handler has no application event to wait for.
  auto& copy = add(apps, {.use = "copy <app-ID> --destination-project <destination-project>",
                          .aliases = {"cp"},
                          .shortHelp = "Copy the application to another project.",
                          .longHelp = "Copy the application to another project. Only the configuration of the "
                                      "application will be copied (builds and tests are omitted)",
                          .run = appCopyToProject,
                          .needs = need::completeArgs,
                          .completeArgs = getListAppsAsTab});
  copy.flags().String("destination-project", "d", "",
                      "ID of the destination project where the application will be copied");
  // Two projects are in play: --project narrows the search for the application to copy, and
  // --destination-project says where the copy goes. Their shorthands are -p and -d.
  common(copy, "P");
  completeFlag(copy, "destination-project", getListPrjsAsTab);
  completeFlag(copy, "project", getListPrjsAsTab);

  auto& refresh = add(apps, {.use = "refresh-files-pkg <app-ID>",
                             .aliases = {"refresh"},
                             .shortHelp = "Refresh gitpkg generated files (including tarballs) for the application",
                             .run = appRefreshGitpkgFiles,
                             .needs = need::completeArgs | need::events,
                             .preRun = initEventApp,
                             .completeArgs = getListAppsAsTab});
  // Takes a branch because the generated files belong to one package branch; without --branch the
  // default one is used.
  common(refresh, "PB");
  completeFlag(refresh, "project", getListPrjsAsTab);
  completeFlag(refresh, "branch", getAppBranchesAsTab);
}

// Gets the `files` group itself, where the other helpers get `applications` and create their group
// themselves. Of its commands only `upload` subscribes to events.
void initAppFilesCmd(cli::Command& files) {
  auto& list = add(files, {.use = "list <app-ID>",
                           .aliases = {"content", "con"},
                           .shortHelp = "List the files of an application",
                           .run = listApplicationFiles,
                           .needs = need::completeArgs,
                           .completeArgs = getListAppsAsTab});
  common(list, "PVB");
  // Uses -s, which is free here because none of the shared letters takes it.
  list.flags().Bool("show-hidden-directory", "s", false,
                    "[Optional] If set, vn-cli also display the velnora metadata folders in the files list");
  completeFlag(list, "project", getListPrjsAsTab);
  completeFlag(list, "branch", getAppBranchesAsTab);

  auto& remove = add(files, {.use = "remove <app-ID> files...",
                             .aliases = {"rm"},
                             .shortHelp = "Remove file(s) of an application",
                             .run = removeFilesApplication,
                             .needs = need::completeArgs,
                             .completeArgs = getListAppsAsTab});
  common(remove, "PB");
  completeFlag(remove, "branch", getAppBranchesAsTab);

  auto& download = add(files, {.use = "download <app-ID> [files...]",
                               .aliases = {"load"},
                               .shortHelp = "Download file(s) of an application",
                               .run = downloadFilesApplication,
                               .needs = need::completeArgs,
                               .completeArgs = getListAppsAsTab});
  // The two empty help texts select the shared ones; the point of the override is the empty
  // directory. It lets the handler see that no directory was typed, which the usual "./" would
  // hide.
  common(download, "PBD", {.projectHelp = "", .branchHelp = "", .directoryDefault = ""});
  completeFlag(download, "branch", getAppBranchesAsTab);

  // The completion changes with the position: application slugs for the first argument, then the
  // shell's file names, since the files to upload are local. The pre-run is there because an
  // upload may make the factory work on the application.
  auto& upload = add(files, {.use = "upload <app-ID> files...",
                             .aliases = {"upld"},
                             .shortHelp = "Upload one or several files for an application",
                             .run = uploadFilesApplication,
                             .needs = need::completeArgs | need::events,
                             .preRun = initEventApp,
                             .completeArgs = getListAppsAndFilesAsTab});
  common(upload, "PB");
  completeFlag(upload, "project", getListPrjsAsTab);
  completeFlag(upload, "branch", getAppBranchesAsTab);

  // The source and the destination are both paths inside the application, so the completion offers
  // slugs and no local file names.
  auto& rename = add(files, {.use = "rename <app-ID> <source> <destination>",
                             .aliases = {"move", "mv", "rn"},
                             .shortHelp = "Rename or move an application file",
                             .run = moveFilesApplication,
                             .needs = need::completeArgs,
                             .completeArgs = getListAppsAsTab});
  common(rename, "PB");
  completeFlag(rename, "project", getListPrjsAsTab);
  completeFlag(rename, "branch", getAppBranchesAsTab);

  auto& exec = add(files, {.use = "executable <app-ID> <file> (enable|disable)",
                           .aliases = {"exec"},
                           .shortHelp = "Enable or disable the executable bit for an application file",
                           .run = execFilesApplication,
                           .needs = need::completeArgs,
                           .completeArgs = getListAppsAsTab});
  common(exec, "PB");
  completeFlag(exec, "project", getListPrjsAsTab);
  completeFlag(exec, "branch", getAppBranchesAsTab);
}

}  // namespace

// Builds the tree from top to bottom: commands enter their group in the order of the calls below,
// so moving a call moves the command. `apps` has to exist before the helpers run, as they attach
// to it.
void initAppCmd(cli::Command& root) {
  const ObjectWords& words = appWords();
  auto& apps = add(root, {.use = "applications", .aliases = {"apps"}, .shortHelp = "Applications commands group"});

  auto& list = add(apps, {.use = "list",
                          .aliases = {"ls"},
                          .shortHelp = "List the applications from a project or from the whole velnora infrastructure",
                          .run = listApplications,
                          .needs = need::completeFlags});
  common(list, "VP");
  // -b stands for --bookmarked here, which is why this command cannot take the shared branch flag.
  list.flags().Bool("bookmarked", "b", false, "Display only the bookmarked applications");
  // With this default a bare `list` shows standard applications only. External ones have to be
  // asked for with --type.
  list.flags().StringSlice("type", "", {"standard"}, "Specify the type of applications to display");
  completeFlag(list, "type", getListTypeAsTab);
  completeFlag(list, "project", getFullListPrjsAsTab);

  auto& get = add(apps, {.use = "get <app-ID>",
                         .shortHelp = "Get the properties of an application",
                         .run = getApplication,
                         .needs = need::completeArgs,
                         .completeArgs = getFullListAppsAsTab});
  common(get, "VP");
  // Declaring --type also narrows the search: `get` looks among standard applications unless told
  // otherwise, whereas a command without the flag looks among standard and external ones.
  get.flags().StringSlice("type", "", {"standard"}, "Specify the type of applications to display");
  // A second call, so that --branch comes after --type and gets its own help text. The first call
  // could not do both.
  common(get, "B",
         {.projectHelp = "",
          .branchHelp = "[Optional] Define the package branch containing the metadata and services to display"});
  completeFlag(get, "project", getFullListPrjsAsTab);
  completeFlag(get, "type", getListTypeAsTab);
  completeFlag(get, "branch", getAppBranchesAsTab);

  initAppLifecycleRows(apps);

  auto& files = add(apps, {.use = "files", .shortHelp = "Subcommands group relative to application files"});
  initAppFilesCmd(files);
  // The texts come from the words of the object kind, like those of `builds` and `test`. The
  // pre-run subscribes to the build events, not to the application ones.
  auto& build = addWithTexts(apps, buildTexts(words),
                             {.aliases = {"bld"},
                              .run = buildApplication,
                              // Its --project and --distribution completions ask the factory too.
                              .needs = need::completeArgs | need::completeFlags | need::events,
                              .preRun = initEventAppBuild,
                              .completeArgs = getListAppsAsTab});
  common(build, "P");
  // Left empty, it means every distribution selected in the application: createDistroToBuild then
  // takes them all. Named ones are picked by slug or UUID among the selected ones, in the order
  // given.
  build.flags().StringSlice("distribution", "d", {},
                            "[Optional] Specify the distribution targeted by the build (can be set several times for "
                            "several distributions)");
  build.flags().String("comment", "c", "", "[Optional] Additional information to save with the build data");
  build.flags().Bool("srpm", "s", false, "[Optional] Restart a srpm build only");
  // -e, because -c already belongs to --comment on this command.
  build.flags().Bool("check-deps", "e", false, "[Optional] Restart the 'check dependencies' subtask only");
  completeFlag(build, "project", getListPrjsAsTab);
  completeFlag(build, "distribution", getListDistAsTab);

  auto& builds = addWithTexts(apps, buildsGroupTexts(words), {});
  // The counterpart of testsRow for builds: common texts, common argument completion and a
  // reference to the command in the tree. The lambda captures by reference and is used before this
  // function returns.
  auto buildsRow = [&](const std::string& verb, std::vector<std::string> aliases, Handler run,
                       Needs needs = need::completeArgs) -> cli::Command& {
    return addWithTexts(
        builds, buildsTexts(words, verb),
        {.aliases = std::move(aliases), .run = std::move(run), .needs = needs, .completeArgs = getListAppsAsTab});
  };
  auto& blsList = buildsRow("list", {"ls"}, buildsListApplication, need::completeArgs | need::completeFlags);
  common(blsList, "VP");
  blsList.flags().Bool("srpm", "s", false, "[Optional] Display only srpm builds");
  completeFlag(blsList, "project", getListPrjsAsTab);
  auto& blsGet = buildsRow("get", {}, appBuildsGetAndDisplay);
  common(blsGet, "FVP");
  auto& blsLogs = buildsRow("logs", {}, buildGetLogsApplication, need::completeArgs | need::completeFlags);
  common(blsLogs, "FPDZ");
  completeFlag(blsLogs, "project", getListPrjsAsTab);
  auto& blsDownload = buildsRow("download", {}, buildDownloadApp, need::completeArgs | need::completeFlags);
  common(blsDownload, "FPD");
  completeFlag(blsDownload, "project", getListPrjsAsTab);
  auto& blsCancel = buildsRow("cancel", {}, buildCancelApplication, need::completeArgs | need::completeFlags);
  common(blsCancel, "FP");
  completeFlag(blsCancel, "project", getListPrjsAsTab);
  auto& blsStats = buildsRow("stats", {"sts"}, getAppBuildsStats);
  common(blsStats, "PV");
  completeFlag(blsStats, "project", getListPrjsAsTab);
  // Called between the builds and the services so that the test commands keep that place in the
  // tree. It gets the same words, which name the object in the texts.
  initAppTestsCmd(apps, words);

  // Shows the catalogue of the factory and not the services of one application, so it takes no
  // argument. Those of an application are shown by `get`.
  auto& services = add(apps, {.use = "services",
                              .shortHelp = "List the available services for an application built with velnora",
                              .run = vnServices});
  common(services, "V");

  initAppAuditsCmd(apps);

  auto& branches = add(apps, {.use = "branches",
                              .shortHelp = "Subcommands group relative to the package \"branches\" of an application"});

  auto& badd = add(branches, {.use = "add <app-ID> <branch-ID>",
                              .shortHelp = "Create a new branch within an application",
                              .longHelp = "Create a new branch within an application.\nIf the default flag is used "
                                          "('-d'), the destination branch is set as the default one for the "
                                          "application.",
                              .run = appCreateBranch,
                              .needs = need::completeArgs,
                              .completeArgs = getListAppsAsTab});
  badd.flags().String("source", "s", "", "[Mandatory] Source branch to use to create a new one");
  // Checked by the command line itself, so the handler is not reached without a source. `branches
  // update` has no such flag, as its branch already exists.
  requireFlag(badd, "source");
  // A bool here and a text at the sentinel in `branches update`, as prepareBranchStruct expects: a
  // new branch is either the default one or not, while an update may also leave that setting
  // alone.
  badd.flags().Bool("default", "d", false, "[Optional] Set the branch as the default one for the application");
  common(badd, "P");
  badd.flags().StringSlice("distributions", "", {},
                           "[Optional] Comma separated list of distributions associated with the branch");
  completeFlag(badd, "project", getListPrjsAsTab);
  completeFlag(badd, "source", getAppBranchesAsTab);
  completeFlag(badd, "distributions", getListDistAsTab);

  auto& bupd = add(branches, {.use = "update <app-ID> <branch-ID>",
                              .aliases = {"up"},
                              .shortHelp = "Update the branch <branch-ID> from the application <app-ID>",
                              .longHelp = "Update branch settings within an application.\nWith this command, it is "
                                          "possible to change the distributions associated with the branch or to set "
                                          "it as the default one.\nIf the factory is older than 1.8.0, it also can be "
                                          "set as the active branch.",
                              .run = appUpdateBranch,
                              .needs = need::completeArgs,
                              .completeArgs = getListAppsAsTab});
  bupd.flags().String("default", "d", kKeepCurrentValue,
                      "[Optional] Set the branch as the default one for the application");
  common(bupd, "P");
  // The sentinel keeps the distributions stored for the branch. `branches add` starts from an
  // empty list, having nothing to keep.
  bupd.flags().StringSlice("distributions", "", {kKeepCurrentValue},
                           "[Optional] Comma separated list of distributions associated with the branch");
  completeFlag(bupd, "project", getListPrjsAsTab);
  completeFlag(bupd, "distributions", getListDistAsTab);

  auto& blist = add(branches, {.use = "list <app-ID>",
                               .aliases = {"ls"},
                               .shortHelp = "List all the branches of an application",
                               .run = appBranchesList,
                               .needs = need::completeArgs,
                               .completeArgs = getListAppsAsTab});
  common(blist, "VP");

  auto& bdel = add(branches, {.use = "delete <app-ID> <branch-ID>",
                              .aliases = {"del"},
                              .shortHelp = "Delete the branch <branch-ID> from the application <app-ID>",
                              .run = appBranchesDelete,
                              .needs = need::completeArgs,
                              .completeArgs = getListAppsAsTab});
  // 'X' is the force flag, as on `delete`. The branch to remove is the second argument, so there
  // is no --branch flag.
  common(bdel, "PX");

  initAppCopyAndRefreshRows(apps);

  // Attached to the root and not to `applications`, and hidden, so that it does not appear in the
  // help.
  auto& serious = add(root, {.use = "serious", .run = seriousCmdHandler, .hidden = true});
  serious.flags().Bool("why", "", false, "");
}

// ---- serious -----------------------------------------------------------------------------------

Error seriousCmdHandler(Ctx& x) {
  auto why = x.cmd.flags().getBool("why");
  // A flag that cannot be read is treated like one that was not given. The order of the tests
  // matters: the value may be looked at only when the read succeeded.
  if (!why || !*why)
    return x.out.CustomColorPrintLn("RESET", "Yes I am. But the real question is WHY are you so serious?");
  // A view on the constant text: cutting it into lines copies nothing.
  std::string_view picture(kSeriousPicture);
  for (size_t start = 0;;) {
    size_t end = picture.find('\n', start);
    // The length is end - start for a line that ends in a line break; for the last one npos takes
    // the rest. With "ab\ncd" the passes print "ab" (0, length 2) and "cd" (from 3 to the end).
    x.out.CustomColorPrintLn("RESET", picture.substr(start, end == std::string_view::npos ? end : end - start));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Pushes the line out before the next one, so that the picture appears at about four lines a
    // second instead of all at once when the output is flushed at the end.
    x.out.ForceFlush();
    // Tested after printing, so that the last line is shown even when no line break follows it.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return x.out.CustomColorPrintLn("RESET");
}

}  // namespace vn::cmd
