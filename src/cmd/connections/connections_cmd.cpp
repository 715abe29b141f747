// The `connections` group (factory connections) and its `local connections` twin: the same
// handlers, told apart by where the command sits in the tree.

#include <algorithm>
#include <chrono>
#include <memory>

#include "cmd/connections/connections.h"
#include "cmd/display_helpers.h"
#include "cmd/kit.h"
#include "cmd/questions.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "utils/text.h"
#include "vnhttp/client.h"

namespace vn::cmd {

namespace {

// Handles the saved connections: listing, showing, adding, updating, deleting and selecting them,
// plus switching how factory tokens are stored. Apart from that switch, a handler starts with
// getConnectionToolsSuite, which gives it the record file, the settings key and the display
// functions to work with. Records live in that file, while the current connection is just an alias
// kept in the settings under the suite's GlobalFlag. The init functions at the end build both
// command groups through addSharedCommands, so the flag names declared there must match the names
// the handlers read.
const char* kAliasLog = "no connection alias argument in the command line";
const char* kAliasErr = "a connection alias is required for the wanted operation, please provide one";

// The handlers that take an alias all fetch it here, so a missing one is reported with the same
// text everywhere.
Result<std::string> aliasArg(const std::vector<std::string>& args) { return getNThArg(1, args, kAliasLog, kAliasErr); }

// Completion is best effort: when the file cannot be read, the result holds no values and no
// error. The directive is set before the read, so the shell is told not to offer file names in
// that case too.
cli::Completions aliasesOf(const std::string& file) {
  cli::Completions out;
  out.directive = cli::CompNoFileComp;
  auto list = getAllConnectionsParams(file);
  if (!list) return out;
  for (const auto& c : *list) out.values.push_back(c.Alias);
  return out;
}

}  // namespace

// Looks two levels up. For `vn-cli local connections list` the parent is `connections` and the
// grandparent `local`; for `vn-cli connections list` the grandparent is the root, `vn-cli`. The
// whole `use` text is compared, so renaming either command, or nesting the group one level deeper,
// makes the handlers that depend on this fail.
Result<ConnectionToolsSuite> getConnectionToolsSuite(cli::Command& c) {
  cli::Command* grand = c.parent() ? c.parent()->parent() : nullptr;
  std::string use = grand ? grand->use : "";
  ConnectionToolsSuite s;
  if (use == "local") {
    s.Type = kConnTypeLocalBuilder;
    s.File = kLocalBuilderConnFile;
    // This key is both read (listConnections, currentConnection) and written (useConnection).
    // Changing it in one place only would make the selected alias seem to be forgotten.
    s.GlobalFlag = "localbuilderalias";
    s.OneObjDisplay = displayOneLocalConnection;
    s.ListObjsDisplay = displayLocalConnections;
    s.GetAvailableConnections = getLocalBuilderAliases;
    return s;
  }
  if (use == "vn-cli") {
    s.Type = kConnTypeFactory;
    s.File = kFactoryConnFile;
    s.GlobalFlag = "serveralias";
    s.OneObjDisplay = displayOneFactoryConnection;
    s.ListObjsDisplay = displayFactoryConnections;
    s.GetAvailableConnections = getVNFactoryAliases;
    return s;
  }
  // Reached when there is no grandparent, which leaves `use` empty, or when it is some other
  // command.
  return failf("the connection type cannot be deduced from the command \"{}\"", c.use);
}

cli::Completions getVNFactoryAliases(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return aliasesOf(kFactoryConnFile);
}

cli::Completions getLocalBuilderAliases(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return aliasesOf(kLocalBuilderConnFile);
}

// Passes the current alias along with the records so that the table can mark its row. An alias
// that matches no record is not an error here: no row is marked.
Error listConnections(Ctx& x) {
  auto suite = getConnectionToolsSuite(x.cmd);
  if (!suite) return suite.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto list = getAllConnectionsParams(suite->File);
  if (!list) return list.error();
  ConnectionListParam p{std::move(*list), state().settings.getString(suite->GlobalFlag)};
  printer::VNPrinter* pr = &x.out;
  return pr->CustomPrintObject(p, *verbose, suite->ListObjsDisplay);
}

// Finds the record by exact alias comparison in the full list, so an unreadable file and an
// unknown alias give different errors. The record is masked before it is handed to the printer,
// and the display function masks it again, so maskedConnection must cope with a record that is
// already masked.
Error getConnection(Ctx& x) {
  auto suite = getConnectionToolsSuite(x.cmd);
  if (!suite) return suite.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto alias = aliasArg(x.args);
  if (!alias) return alias.error();
  auto list = getAllConnectionsParams(suite->File);
  if (!list) return list.error();
  auto it = std::find_if(list->begin(), list->end(), [&](const VNCLIConnection& r) { return r.Alias == *alias; });
  if (it == list->end()) return connectionNotFound(*alias);
  printer::VNPrinter* pr = &x.out;
  return pr->CustomPrintObject(maskedConnection(*it), *verbose, suite->OneObjDisplay);
}

// Takes no alias argument: the one saved in the settings is looked up, and a failed lookup is
// returned before anything is printed.
Error currentConnection(Ctx& x) {
  auto suite = getConnectionToolsSuite(x.cmd);
  if (!suite) return suite.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  VNCLIConnection rec;
  if (Error e = getConnectionParams(state().settings.getString(suite->GlobalFlag), suite->File, rec)) return e;
  printer::VNPrinter* pr = &x.out;
  return pr->CustomPrintObject(maskedConnection(rec), *verbose, suite->OneObjDisplay);
}

// Reads and checks the alias, the flags and the token before the file is touched, so a refused
// value leaves the saved connections as they were. An alias that already exists is not refused, as
// its record gets overwritten.
Error addConnection(Ctx& x) {
  auto suite = getConnectionToolsSuite(x.cmd);
  if (!suite) return suite.error();
  printer::VNPrinter* pr = &x.out;
  pr->CustomColorPrintLn("RESET", "-- Save new connection --");
  auto alias = aliasArg(x.args);
  if (!alias) return alias.error();
  if (Error e = checkAlias(*alias)) return e;

  VNCLIConnection rec;
  rec.Alias = *alias;
  if (suite->Type == kConnTypeFactory) {
    // Pairs each flag with the field it fills. The names must be those declared for `add` in
    // addSharedCommands.
    for (auto [name, field] : {std::pair{"url", &rec.ServerURL}, std::pair{"token", &rec.AccessToken},
                               std::pair{"localbuilder-url", &rec.LocalBuilderURL}, std::pair{"pkgsdir", &rec.PkgsDir},
                               std::pair{"sourcesdir", &rec.SourcesDir}}) {
      auto v = x.text(name);
      if (!v) return v.error();
      *field = std::move(*v);
    }
    if (Error e = checkToken(rec.AccessToken)) return e;
  } else {
    // A local-builder keeps its IP in ServerURL, the field that holds the URL of a factory. The
    // displays rely on the same reuse.
    for (auto [name, field] : {std::pair{"ip", &rec.ServerURL}, std::pair{"root-dir", &rec.LocalBuilderRootDir}}) {
      auto v = x.text(name);
      if (!v) return v.error();
      *field = std::move(*v);
    }
  }
  // Ends with a tab instead of a line end, so the cursor stays on this line while the file is
  // written.
  pr->CustomColorPrint("RESET", "Adding the new connection...\t");
  return stepResult(*pr, addOrUpdateConnection(suite->File, rec));
}

// Changes only the fields whose flag was given. The flags default to kKeepCurrentValue, which
// tells an omitted flag from an empty one: `update a --pkgsdir ""` clears PkgsDir and leaves the
// URL, the token and the rest alone.
Error updateConnection(Ctx& x) {
  auto suite = getConnectionToolsSuite(x.cmd);
  if (!suite) return suite.error();
  printer::VNPrinter* pr = &x.out;
  pr->CustomColorPrintLn("RESET", "-- Update connection --");
  auto alias = aliasArg(x.args);
  if (!alias) return alias.error();
  if (Error e = checkAlias(*alias)) return e;

  // The member pointer ties a flag to its field before any record is loaded, so all values can be
  // read and checked first and applied later in one loop.
  struct Change {
    const char* flag;
    std::string VNCLIConnection::*field;
    std::string value;
  };
  std::vector<Change> changes;
  if (suite->Type == kConnTypeFactory)
    changes = {{"url", &VNCLIConnection::ServerURL, ""},
               {"token", &VNCLIConnection::AccessToken, ""},
               {"localbuilder-url", &VNCLIConnection::LocalBuilderURL, ""},
               {"pkgsdir", &VNCLIConnection::PkgsDir, ""},
               {"sourcesdir", &VNCLIConnection::SourcesDir, ""}};
  else
    changes = {{"ip", &VNCLIConnection::ServerURL, ""}, {"root-dir", &VNCLIConnection::LocalBuilderRootDir, ""}};
  for (auto& ch : changes) {
    auto v = x.text(ch.flag);
    if (!v) return v.error();
    ch.value = std::move(*v);
    // The keep marker is not a token, so it must not go through checkToken. An empty value does go
    // through it.
    if (ch.field == &VNCLIConnection::AccessToken && ch.value != kKeepCurrentValue) {
      if (Error e = checkToken(ch.value)) return e;
    }
  }

  auto list = getAllConnectionsParams(suite->File);
  if (!list) return list.error();
  // The alias must already exist. addOrUpdateConnection also serves `add`, so without this test a
  // mistyped alias could end up as a new, mostly empty record.
  auto it = std::find_if(list->begin(), list->end(), [&](const VNCLIConnection& r) { return r.Alias == *alias; });
  if (it == list->end()) return connectionNotFound(*alias);
  // Starts from a copy of the saved record so that fields without a flag here, such as IsAdmin,
  // are carried over when the record is written back.
  VNCLIConnection rec = *it;

  pr->CustomColorPrintF("RESET", "Updating the '{}' connection...\t", *alias);
  // An empty value is a real value: it empties the field.
  for (const auto& ch : changes)
    if (ch.value != kKeepCurrentValue) rec.*ch.field = ch.value;
  return stepResult(*pr, addOrUpdateConnection(suite->File, rec));
}

Error deleteConnection(Ctx& x) {
  auto suite = getConnectionToolsSuite(x.cmd);
  if (!suite) return suite.error();
  printer::VNPrinter* pr = &x.out;
  pr->CustomColorPrintF("RESET", "-- Delete one {} connection --\n", suite->Type);
  auto alias = aliasArg(x.args);
  if (!alias) return alias.error();
  // Three outcomes: an error is passed on, a refusal ends the command successfully with nothing
  // deleted, and a yes goes on to the deletion.
  auto ok = confirmBeforeDelete(x.cmd, "connection", *alias);
  if (!ok) return ok.error();
  if (!*ok) return {};
  pr->CustomColorPrintF("RESET", "Deleting the '{}' connection...\t", *alias);
  // Despite its name, deleteInTokenFile is given the file of either connection type.
  return stepResult(*pr, deleteInTokenFile(*alias, suite->File));
}

// Saves only the alias, not the record, so later updates to the connection apply without selecting
// it again. The alias must exist in the file at this point, or the settings would name a
// connection that cannot be found.
Error useConnection(Ctx& x) {
  auto suite = getConnectionToolsSuite(x.cmd);
  if (!suite) return suite.error();
  auto alias = aliasArg(x.args);
  if (!alias) return alias.error();
  // Read the file directly rather than through the completion callback, which turns a read
  // failure (an unreachable secret store, a damaged file) into an empty list: the user must
  // see that failure, not a misleading "not found".
  auto list = getAllConnectionsParams(suite->File);
  if (!list) return list.error();
  if (std::none_of(list->begin(), list->end(), [&](const VNCLIConnection& r) { return r.Alias == *alias; }))
    return connectionNotFound(*alias);
  return initOrUpdateDefCfgFile(suite->GlobalFlag, *alias);
}

// Rewrites the factory file with its tokens in the chosen form, then records the method in the
// settings. The local-builder file is not involved.
Error changeTokenStorage(Ctx& x) {
  printer::VNPrinter* pr = &x.out;
  pr->CustomColorPrintLn("RESET", "-- Change the token storage method --");
  auto plain = x.flag("plain");
  if (!plain) return plain.error();
  auto secret = x.flag("secret-service");
  if (!secret) return secret.error();
  if (*plain && *secret) return Error("please choose only one method");

  std::string current = tokenStorageMethod();
  // With no flag the command only reports the method in use. Asking for the method already in
  // force ends the same way: if it is "plain", `--plain` prints the message and returns without
  // touching the file, while `--secret-service` goes on to the conversion.
  if ((!*plain && !*secret) || (*plain && current == "plain") || (*secret && current == "secret-service")) {
    pr->CustomColorPrintF("RESET", "The current storing method for tokens is already '{}'\n", current);
    return {};
  }

  auto dir = getConfigDir();
  if (!dir) return dir.error();
  const std::string method = *plain ? "plain" : "secret-service";
  // The lock covers the read, the conversion and the write, so another holder of the same lock
  // cannot change the file in between and have its change overwritten by this older list.
  Error moved = withConnectionFileLock(*dir + kFactoryConnFile, [&]() -> Error {
    auto list = getAllConnectionsParams(kFactoryConnFile);
    if (!list) return list.error();
    if (*plain) {
      // References left undecoded (a token that itself began with "token_") are resolved now.
      if (Error e = decodeConnectionTokensIfNeeded(*list)) return e;
      // Switched only after the list has been read and decoded, which therefore happens with the
      // old method still in force.
      setTokenStorageForRun(method);
    } else {
      // The reverse order of the plain branch: the new method must be in force before the tokens
      // are encoded.
      setTokenStorageForRun(method);
      if (Error e = encodeConnectionTokensIfNeeded(*list)) return e;
    }
    return writeConnectionFile(*dir + kFactoryConnFile, *list);
  });
  // The setting is saved last. When the conversion or the write fails, the function returns here
  // and the settings keep naming the old method.
  if (moved) return moved;
  if (Error e = initOrUpdateDefCfgFile("token-storage-method", method)) return e;
  pr->CustomColorPrintLn("GREEN", "DONE");
  return {};
}

Result<bool> quickConnectionCheck(const std::string& address, const std::string& port, const std::string& path,
                                  long* status) {
  if (status) *status = 0;
  std::string url = address;
  if (!url.starts_with("http://") && !url.starts_with("https://")) url = "http://" + url;
  // An address that names its own port keeps it: "host:9000" must not become "host:9000:8080".
  if (!port.empty() && !url.ends_with(port)) {
    // A URL whose port cannot be read is treated like one without a port, and gets the given port
    // appended.
    auto own = utils::GetURLPort(url);
    if (!own || own->empty()) url += ":" + port;
  }
  url += "/" + path;

  auto code = vnhttp::probeStatus(url, std::chrono::seconds(5));
  if (!code) return fail(code.error());
  if (status) *status = *code;
  return *code == 200;
}

// ---- Builders ------------------------------------------------------------------------------

namespace {

// The seven commands both groups share; `t` holds the texts that differ.
struct GroupTexts {
  // Both init functions fill these fields by position, and they all have the same type, so
  // reordering them still compiles but mixes up the help texts.
  const char* listShort;
  const char* listLong;
  const char* addLong;
  const char* deleteShort;
  const char* useShort;
};

// `factory` selects the flags and must agree with the place where the group is attached, because
// the handlers work out the type from the tree and then read the matching flags by name.
void addSharedCommands(cli::Command& grp, const GroupTexts& t, const cli::CompletionFn& aliases, bool factory) {
  const Needs none = need::nothing;
  addVerbose(add(
      grp, {.use = "list", .shortHelp = t.listShort, .longHelp = t.listLong, .run = listConnections, .needs = none}));
  addVerbose(add(grp, {.use = "get <connection-alias>",
                       .shortHelp = "Get the properties of a connection from its alias",
                       .run = getConnection,
                       .needs = none,
                       .completeArgs = aliases}));
  addVerbose(add(grp, {.use = "current",
                       .shortHelp = "Display the current connection used by vn-cli",
                       .run = currentConnection,
                       .needs = none}));

  // `add` and `update` are held as owning pointers while their flags are declared. They join the
  // group further down by std::move, after which these pointers are empty.
  auto addCmd = make({.use = "add <connection-alias>",
                      .shortHelp = "Define a new connection",
                      .longHelp = t.addLong,
                      .run = addConnection,
                      .needs = none});
  auto update = make({.use = "update <connection-alias>",
                      .shortHelp = "Update an existing connection",
                      .run = updateConnection,
                      .needs = none,
                      .completeArgs = aliases});
  if (factory) {
    auto& af = addCmd->flags();
    af.String("url", "u", "", "[Mandatory] URL of the velnora factory to add");
    af.String("token", "t", "", "[Mandatory] Access token identifying vn-cli on the velnora factory to add");
    auto& uf = update->flags();
    uf.String("url", "u", kKeepCurrentValue, "[Optional] URL of the velnora factory");
    uf.String("token", "t", kKeepCurrentValue, "[Optional] Access token identifying vn-cli on the velnora factory");
    struct Opt {
      const char *name, *shorthand, *usage;
    };
    // One entry declares the flag on both commands with the same letter and usage. Only the
    // default differs: empty for `add`, the keep marker for `update`.
    for (const Opt& o : {
             Opt{"localbuilder-url", "l",
                 "[Optional] Custom localbuilder URL for this connection (if not set default is used)"},
             Opt{"pkgsdir", "p",
                 "[Optional] Custom \"gitpkgs/\" directory used with localbuilder (if not set default "
                 "is used)"},
             Opt{"sourcesdir", "s",
                 "[Optional] Custom \"gitsources/\" directory used with localbuilder (if not set default is used)"},
         }) {
      af.String(o.name, o.shorthand, "", o.usage);
      uf.String(o.name, o.shorthand, kKeepCurrentValue, o.usage);
    }
  } else {
    const char* rootDirHelp = "[Optional] Custom 'root' directory to use for build inside the localbuilder";
    addCmd->flags().String("ip", "i", "", "[Mandatory] IP of the local-builder to add");
    addCmd->flags().String("root-dir", "r", "", rootDirHelp);
    requireFlag(*addCmd, "ip");
    update->flags().String("ip", "i", kKeepCurrentValue, "[Optional] IP of the local-builder");
    update->flags().String("root-dir", "r", kKeepCurrentValue, rootDirHelp);
  }
  grp.addCommand(std::move(addCmd));
  grp.addCommand(std::move(update));

  auto& del = add(grp, {.use = "delete <connection-alias>",
                        .shortHelp = t.deleteShort,
                        .run = deleteConnection,
                        .needs = none,
                        .completeArgs = aliases});
  // Only the factory variant gets this flag, although deleteConnection serves both groups.
  if (factory) addForce(del);
  add(grp, {.use = "use <connection-alias>",
            .shortHelp = t.useShort,
            .run = useConnection,
            .needs = none,
            .completeArgs = aliases});
}

}  // namespace

// The group must hang directly under the root command, whose `use` text getConnectionToolsSuite
// compares with "vn-cli".
void initConnectionsCmd(cli::Command& root) {
  auto grp = std::make_unique<cli::Command>("connections", "Connections commands group");
  addSharedCommands(
      *grp,
      {"List the available connections to different velnora factories",
       "List the available connections to different velnora factories. These connections need to have been added "
       "beforehand.",
       "Define a new connection in the list of velnora factories available. If the alias already exists, the "
       "connection is overwritten",
       "Delete one connection from the factory connections list",
       "Change the velnora factory connection currently used by vn-cli"},
      getVNFactoryAliases, true);

  // Exists only in the factory group. Its handler names the factory file itself and so needs no
  // suite.
  auto& tso =
      add(*grp, {.use = "token-store-opt",
                 .shortHelp = "Change the way tokens are stored locally, see the different flags for available options",
                 .run = changeTokenStorage,
                 .needs = need::nothing});
  tso.flags().Bool("plain", "", false, "The tokens are stored in plain text in the 'access_token.json' file");
  tso.flags().Bool("secret-service", "", false,
                   "The tokens are stored in 'Secret Service' (gnome-keyring needs to be up and running)");
  root.addCommand(std::move(grp));
}

// Here the parent must be the command whose `use` is "local", otherwise the shared handlers cannot
// find their suite.
void initLocalConnectionsCmd(cli::Command& local) {
  auto grp =
      std::make_unique<cli::Command>("connections", "Subcommands group relative to the localbuilder connections");
  addSharedCommands(*grp,
                    {"List the available connections to different local-builders",
                     "List the available connections to different local-builders. These connections need to have "
                     "been added beforehand.",
                     "Define a new connection in the list of local-builders available. If the alias already exists, "
                     "the connection is overwritten",
                     "Delete one connection from the local-builder connections list",
                     "Change the local-builder connection currently used by vn-cli"},
                    getLocalBuilderAliases, false);
  local.addCommand(std::move(grp));
}

}  // namespace vn::cmd
