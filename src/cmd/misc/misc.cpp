/*
 * Implements the miscellaneous commands: factory queries, display and change of the settings,
 * drawing and search of the command tree, and a picture printed line by line. The factory handlers
 * fetch a record and pass it to printRecord with the matching print function. The configuration
 * handlers read the settings file as JSON, and get and set accept only names of persistent flags
 * found in the command tree. Handlers that walk the whole tree call attachAllGroups on the root
 * first, because the walking functions see only what is already attached.
 */
#include "cmd/misc/misc.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "cmd/connections/connections.h"
#include "cmd/display_helpers.h"
#include "cmd/internal.h"
#include "cmd/kit.h"
#include "cmd/questions.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "core/ascii.h"
#include "core/strings.h"
#include "printer/printer.h"
#include "utils/files.h"
#include "utils/text.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

namespace {

// The first two texts go to getNThArg for a missing argument; the third is the error for a name
// that is given but matches no persistent flag.
const char* const kParamLog = "no parameter's name argument in the command line";
const char* const kParamErr = "a parameter's name is required for the wanted operation, please provide one";
const char* const kParamUnknown = "the given flag's name does not exist in vn-cli, please provide an existing one";
const char* const kCfgReadLog = "A problem occurred while reading the configuration file: ";

// Always gives at least one piece: an empty string yields one empty line, and "a\n" yields "a" and
// "". Joining the pieces with line ends restores the input.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// The settings file in use as a JSON object. Its failures are logged with the file's path.
Result<ojson> readSettingsFile(const std::string& path) {
  auto text = utils::readStateFile(path);
  if (!text) {
    state().cliLogger.error(std::string(kCfgReadLog) + " " + path);
    return fail(text.error());
  }
  // Valid JSON of another kind, such as a list, is refused along with broken JSON, so callers can
  // look up keys without checking the type again.
  auto j = parseJson(*text);
  if (!j || !j->is_object()) {
    state().cliLogger.error(std::string(kCfgReadLog) + " " + path);
    return failf("the configuration file {} does not hold a JSON object", path);
  }
  return j;
}

// The persistent parameters of the whole tree, each name once, in getAllPersistentFlags order.
std::vector<std::string> persistentParameters(cli::Command& c) {
  std::vector<std::string> all;
  attachAllGroups(c.root());
  getAllPersistentFlags(c.root(), all);
  std::vector<std::string> out;
  // The set only detects repeats; the vector keeps the order of first appearance, which the sorted
  // set would lose.
  std::set<std::string> seen;
  for (auto& n : all)
    if (seen.insert(n).second) out.push_back(n);
  return out;
}

// Argument 1, which must name a persistent parameter.
Result<std::string> parameterArg(cli::Command& c, const std::vector<std::string>& args) {
  auto name = getNThArg(1, args, kParamLog, kParamErr);
  if (!name) return name;
  auto params = persistentParameters(c);
  // The comparison is exact, so a name in another letter case is unknown. vnCliConfigurationSet
  // relies on this check to keep unknown keys from being written.
  if (std::find(params.begin(), params.end(), *name) == params.end()) return fail(kParamUnknown);
  return name;
}

// The records of a connection file as stored: the report needs only aliases and addresses, so
// tokens are not decoded (no trip to the secret store).
Result<std::vector<VNCLIConnection>> savedConnections(const std::string& file) {
  auto dir = getConfigDir();
  if (!dir) return fail(dir.error());
  // The two parts are joined with no separator, so the slash has to come from one of them.
  return readConnectionFile(*dir + file);
}

// The drawing of one command and what is below it.
std::string treeOf(cli::Command& c, bool isLast, const std::vector<std::string>& prefixes) {
  // Each element of prefixes is the column drawn for one level above. The root has none, so it
  // gets no connector. For a root with A (child A1) and B, the lines are "├── A", "│   └── A1" and
  // "└── B": the bar pushed for A shows up only in front of A's children, because indent is built
  // from the caller's prefixes before the push.
  std::string s;
  if (!c.hidden) {
    std::string connector = prefixes.empty() ? "" : (isLast ? "└── " : "├── ");
    s = connector + c.name() + "\t -- " + c.short_;
  }
  auto subs = c.sortedCommands();
  std::string indent = join(prefixes, "");
  for (size_t i = 0; i < subs.size(); ++i) {
    if (subs[i]->hidden) continue;
    // The last of the list, hidden ones counted: a hidden last command leaves its visible
    // sibling drawn as a middle one.
    bool last = i + 1 == subs.size();
    std::vector<std::string> sub = prefixes;
    sub.push_back(last ? "    " : "│   ");
    // The line end is written before each child rather than after it, so the finished text has no
    // trailing line end.
    s += "\n" + indent + treeOf(*subs[i], last, sub);
  }
  return s;
}

// The words are taken by value, so each call extends its own copy and siblings do not see each
// other's names. Reaching `arch` below `misc` gives a line ending in "misc arch -- List the
// supported architectures for velnora".
std::string searchLinesOf(cli::Command& c, std::vector<std::string> words) {
  words.push_back(c.name());
  std::string s = join(words, " ") + " -- " + c.short_;
  for (cli::Command* sub : c.sortedCommands()) {
    // Skipping a hidden command also drops everything below it, since the recursion is the only
    // way to reach those commands.
    if (sub->hidden) continue;
    s += "\n" + searchLinesOf(*sub, words);
  }
  return s;
}

// 21 lines, 46 columns at most, between two line ends.
const char* const kBeer = R"(
              .   *    .   *   .
           *    (   )  (  )  (   )  *
             ( @@@@@@@@@@@@@@@@@@@ )
            (@@@@@@@@@@@@@@@@@@@@@@@)
             |~~~~~~~~~~~~~~~~~~~~~|____
             |  .    o    .    o   |    \
             |     o    .    o     |     |
             |  o    .    o    .   |     |
             |    .    o    .    o |     |
             |  o    .    o    .   |     |
             |    .    o    .    o |     |
             |  .    o    .    o   |     |
             |     o    .    o     |____/
             |  o    .    o    .   |
             |    .    o    .    o |
             |_____________________|
            (_______________________)
              ~~~~~~~~~~~~~~~~~~~~~

         YEC'HED MAT! from the vn-cli
              brewing & building team
)";

}  // namespace

// Gives a setting the text form shown to the user, calling itself for nested values. The list
// [true, null, "a"] becomes "[true <nil> a]" and the object {"b": "x", "a": true} becomes
// "map[a:true b:x]". Strings are not quoted, so the result is for display and cannot be parsed
// back.
std::string settingValueText(const ojson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Integers pass through double as well, which holds them exactly up to 2^53.
  if (v.is_number()) return printer::formatFloat(v.get<double>(), false);
  if (v.is_array()) {
    std::vector<std::string> parts;
    for (const auto& e : v) parts.push_back(settingValueText(e));
    return "[" + join(parts, " ") + "]";
  }
  // Objects read from a file come out with their keys sorted.
  std::vector<std::pair<std::string, std::string>> kv;
  for (auto it = v.begin(); it != v.end(); ++it) kv.emplace_back(it.key(), settingValueText(it.value()));
  std::sort(kv.begin(), kv.end());
  std::vector<std::string> parts;
  for (auto& [k, s] : kv) parts.push_back(k + ":" + s);
  return "map[" + join(parts, " ") + "]";
}

// ---- Factory views ---------------------------------------------------------------------------

Error printStatus(const vnapiv1::VNAPIConfig& cfg, bool, printer::TabWriter& w) {
  w.println("Velnora Server:");
  // The alias is taken from the local settings; the other values come from the factory's answer.
  w.println("       Alias:\t", state().settings.getString("serveralias"));
  w.println("       ID:\t", cfg.ServerUID.toString());
  w.println("       URL:\t", cfg.URL);
  return w.println("       Connection retry:\t", cfg.ConnRetry);
}

Error printVersion(const vnapiv1::VNVersion& v, bool verbose, printer::TabWriter& w) {
  w.println("Velnora Server:");
  w.println("       ID:\t", v.ID.toString());
  // With verbose the tag follows in parentheses, so version "1.2" with tag "abc" reads "1.2
  // (abc)".
  w.println("       Version:\t", verbose ? v.Version + " (" + v.VersionGitTag + ")" : v.Version);
  if (verbose) return w.println("       API Version:\t", v.APIVersion);
  return {};
}

Error printArches(const vnapiv1::List<vnapiv1::VNArch>& arches, bool verbose, printer::TabWriter& w) {
  // The short form is one line without heading or blanks, as in "x86_64,aarch64"; the verbose form
  // puts each identifier on its own line.
  if (!verbose) {
    std::vector<std::string> ids;
    for (const auto& a : arches) ids.push_back(a.ID);
    return w.println(join(ids, ","));
  }
  w.println("Velnora available architectures:");
  for (const auto& a : arches) w.println(a.ID);
  return {};
}

Error vnStatus(Ctx& x) {
  auto verbose = x.flag("verbose");
  // The flag is read before the request, so a failure there costs no call to the factory.
  // vnVersion and vnArch keep the same order.
  if (!verbose) return verbose.error();
  vnapiv1::VNAPIConfig cfg;
  if (Error e = x.factory().VNConfigGet(cfg)) return e;
  return printRecord(x.out, cfg, *verbose, printStatus);
}

Error vnVersion(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  vnapiv1::VNVersion v;
  if (Error e = x.factory().VNVersionGet(v)) return e;
  return printRecord(x.out, v, *verbose, printVersion);
}

Error vnArch(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  vnapiv1::List<vnapiv1::VNArch> arches;
  if (Error e = x.factory().VNArchGet(arches)) return e;
  return printRecord(x.out, arches, *verbose, printArches);
}

// ---- Look-ups ---------------------------------------------------------------------------------

void getAllPersistentFlags(cli::Command& c, std::vector<std::string>& names) {
  // Names are appended, never cleared, a command's own flags before those of its subcommands. A
  // name defined on two commands appears twice here, which is why persistentParameters filters the
  // result. Hidden commands are walked too.
  for (cli::Flag* f : c.persistentFlags().sorted()) names.push_back(f->name);
  for (cli::Command* sub : c.sortedCommands()) getAllPersistentFlags(*sub, names);
}

cli::Completions getPersistentFlagsAsTab(cli::Command& c, const std::vector<std::string>&, const std::string&) {
  cli::Completions out;
  // Without this step the completion would offer only the flags of the groups attached so far.
  attachAllGroups(c.root());
  getAllPersistentFlags(c.root(), out.values);
  out.directive = cli::CompNoFileComp;
  return out;
}

cli::Completions getServicesNamesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  cli::Completions out;
  // Set before the first return, so that file names are not offered even when the factory cannot
  // be reached. Failures give an empty list, as a completion has no error to return.
  out.directive = cli::CompNoFileComp;
  auto api = factoryAPI();
  if (!api) return out;
  bckapi::VNBCKServices services;
  if (Error e = (*api)->VNServicesGet(services)) {
    state().cliLogger.debugf("the services catalogue cannot be read: {}", e.message());
    return out;
  }
  // The "=" is part of the proposed word, so a service "db" is offered as "db=" and the user goes
  // on with what follows it.
  for (const auto& [name, service] : services) out.values.push_back(name + "=");
  return out;
}

Result<std::vector<std::string>> getTabOfArchitectures() {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  vnapiv1::List<vnapiv1::VNArch> arches;
  if (Error e = (*api)->VNArchGet(arches)) return fail(e);
  std::vector<std::string> ids;
  for (const auto& a : arches) ids.push_back(a.ID);
  return ids;
}

Result<UUID> getDistroUUID(const std::string& identifier) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  bckapi::VNCliDistributions distros;
  if (Error e = (*api)->VNDistrosGet(distros)) return fail(e);
  for (const auto& d : distros.Distros)
    if (d.ID.toString() == identifier || d.Slug == identifier) return d.ID;
  return failf("no distribution has been found with the identifier \"{}\"", identifier);
}

// Resolves the identifiers in order and stops at the first failure, returning those resolved so
// far with the error, so callers must check the error before using the list. Repeats are kept: a
// distribution given once by slug and once by UUID appears twice. Each identifier fetches the
// distributions again.
std::pair<std::vector<std::string>, Error> getTabOfDistrosUUID(const std::vector<std::string>& identifiers) {
  std::vector<std::string> ids;
  for (const auto& identifier : identifiers) {
    auto id = getDistroUUID(identifier);
    if (!id) return {std::move(ids), id.error()};
    ids.push_back(id->toString());
  }
  return {std::move(ids), Error{}};
}

// ---- Command tree --------------------------------------------------------------------------------

std::string cmdsTreeText(cli::Command& root) { return treeOf(root, false, {}); }

// The root's own line is included whether it is hidden or not, as only subcommands are tested for
// that.
std::string cmdsSearchList(cli::Command& root) { return searchLinesOf(root, {}); }

Result<std::vector<std::string>> filterCmdsSearchList(const std::string& list, const std::string& pattern,
                                                      bool regexp) {
  std::vector<std::string> kept;
  auto lines = splitLines(list);
  if (regexp) {
    RE2::Options opts;
    opts.set_log_errors(false);
    RE2 re(pattern, opts);
    // A bad pattern comes back as an error with RE2's explanation. RE2's own logging is switched
    // off above, so the message is not printed a second time.
    if (!re.ok()) return failf("error parsing regexp: {}", re.error());
    // A match anywhere in the line is enough, and letter case counts unless the pattern itself
    // says otherwise, for example with "(?i)".
    for (auto& l : lines)
      if (RE2::PartialMatch(l, re)) kept.push_back(l);
    return kept;
  }
  // Both sides are lowered, so letter case does not matter here. "Arch" becomes "arch" and keeps
  // the line of `arch`, but also that of `cmd-search`, because "search" contains it.
  std::string needle = utils::toLowerUnicode(pattern);
  for (auto& l : lines)
    if (utils::toLowerUnicode(l).find(needle) != std::string::npos) kept.push_back(l);
  return kept;
}

Error vnCmdsTreeOutput(Ctx& x) {
  // cmdsTreeText only draws what is already below the root, so the groups must be attached before
  // it runs.
  attachAllGroups(x.cmd.root());
  return x.out.CustomColorPrintLn("RESET", cmdsTreeText(x.cmd.root()));
}

Error vnCmdSearch(Ctx& x) {
  attachAllGroups(x.cmd.root());
  std::string list = cmdsSearchList(x.cmd.root());
  std::string pattern = x.args.empty() ? "" : x.args[0];
  // Without a pattern the whole list is printed and the regexp flag is not even read, so setting
  // it alone changes nothing.
  if (pattern.empty()) return x.out.CustomColorPrintLn("RESET", list);
  auto regexp = x.flag("regexp");
  if (!regexp) return regexp.error();
  auto kept = filterCmdsSearchList(list, pattern, *regexp);
  if (!kept) return kept.error();
  return x.out.CustomColorPrintLn("RESET", join(*kept, "\n"));
}

Error beerCmdHandler(Ctx& x) {
  x.out.CustomColorPrintLn("CYAN", "--The freshest beer around, YEC'HED MAT!--");
  // The picture starts and ends with a line end, so its 21 lines give 23 pieces, the first and
  // last empty. At 50 ms each, the drawing takes about 1.15 seconds.
  for (const auto& piece : splitLines(kBeer)) {
    x.out.CustomColorPrintLn("YELLOW", piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Each line is pushed out within its own turn; left in the writer, the lines could appear
    // together and the pauses would not be seen.
    x.out.ForceFlush();
  }
  return x.out.CustomColorPrintLn("RESET");
}

// ---- Configuration -------------------------------------------------------------------------------

Error vnCliConfiguration(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  printer::VNPrinter& p = x.out;
  State& st = x.st();

  const std::string path = st.settings.configFileUsed();
  p.CustomColorPrintLn("RESET", "Using config file:", path.empty() ? "[No config file found]" : path);

  if (*verbose && !path.empty()) {
    auto text = utils::readStateFile(path);
    if (!text) {
      st.cliLogger.error(std::string(kCfgReadLog) + " " + path);
      return text.error();
    }
    p.CustomColorPrintLn("RESET");
    p.CustomColorPrintLn("RESET", "Configuration file content:");
    // The file is shown as it is: through the column writer its tab indentation would be
    // taken for table cells and squeezed away.
    if (!p.RawMode) {
      // What was printed so far has to leave the column writer first, or the file's text, sent
      // straight to the output, could overtake it.
      p.ForceFlush();
      p.Writer.output() << *text << "\n";
    }
    p.CustomColorPrintLn("RESET");
  }

  if (!path.empty()) {
    auto j = readSettingsFile(path);
    if (!j) return j.error();
    // This alias is the one stored in the file, not the value held by the settings object, and the
    // line is left out when the key is absent.
    if (j->contains("serveralias"))
      p.CustomColorPrintLn("RESET", "Current velnora's backend connection:\t", settingValueText((*j)["serveralias"]));
  }

  auto factories = savedConnections(kFactoryConnFile);
  if (!factories) return factories.error();
  std::vector<std::string> aliases;
  for (const auto& r : *factories) aliases.push_back(r.Alias);
  p.CustomColorPrintLn("RESET", "Available velnora's backend connections:",
                       "\t" + (aliases.empty() ? std::string("[None]") : join(aliases, ", ")));
  if (*verbose) p.CustomColorPrintLn("RESET");

  // A set-up without the local-builder record is reported as such; the rest of the report
  // still matters to whoever is fixing that set-up.
  auto locals = savedConnections(kLocalBuilderConnFile);
  if (!locals) return locals.error();
  // Unlike the server alias above, this one comes from the settings object. "[NONE]" stands for no
  // record with this alias as well as for a record whose address is empty.
  const std::string localAlias = st.settings.getString("localbuilderalias");
  std::string address;
  for (const auto& r : *locals)
    if (r.Alias == localAlias) address = r.ServerURL;  // the last record of the alias counts
  p.CustomColorPrint("RESET", "Current local builder connection:\t" + (address.empty() ? "[NONE]" : address) + "\n");
  if (*verbose) p.CustomColorPrintLn("RESET");

  p.CustomColorPrintLn("RESET", "Environment variables:");
  for (const auto& name : persistentParameters(x.cmd)) {
    // The variable's name is derived from the flag's: "pkgsdir" gives "VN_PKGSDIR". A variable
    // that exists but is empty is shown as not set.
    std::string var = "VN_" + toUpperAscii(name);
    const char* v = std::getenv(var.c_str());
    // One string, not two operands: those would be joined with a blank after the tab.
    p.CustomColorPrint("RESET", "  " + var + ":\t" + ((v && *v) ? std::string(v) : std::string("[Not set]")) + "\n");
  }
  return {};
}

// Reports what the file holds and nothing else: a value given by flag or environment variable does
// not show here. Having no file and having a file without the key both give "[Not set]", while a
// key stored as null gives "<nil>".
Error vnCliConfigurationGet(Ctx& x) {
  auto name = parameterArg(x.cmd, x.args);
  if (!name) return name.error();
  std::string value = "[Not set]";
  const std::string path = state().settings.configFileUsed();
  if (!path.empty()) {
    auto j = readSettingsFile(path);
    if (!j) return j.error();
    // The test has to come first, since operator[] on a missing key would add a null entry and the
    // answer would be "<nil>".
    if (j->contains(*name)) value = settingValueText((*j)[*name]);
  }
  return x.out.CustomColorPrintLn("RESET", value);
}

Error vnCliConfigurationSet(Ctx& x) {
  auto name = parameterArg(x.cmd, x.args);
  if (!name) return name.error();
  auto value = x.text("value");
  if (!value) return value.error();
  // An empty value means the flag was left out or given empty; the two are not told apart, so this
  // command cannot blank a parameter.
  if (value->empty()) return Error("the value to set is empty, please provide one with the '--value' flag");
  return initOrUpdateDefCfgFile(*name, *value);
}

// ---- Builder ------------------------------------------------------------------------------------

void initMiscCmd(cli::Command& root) {
  // The reference returned by add is the parent for the next level. Commands marked need::nothing
  // work on the command tree and local files; status, version and arch, whose handlers call the
  // factory, keep the default needs.
  auto& misc = add(root, {.use = "misc", .shortHelp = "Miscellaneous commands group"});

  auto& config = add(misc, {.use = "configuration",
                            .aliases = {"config"},
                            .shortHelp = "Display vn-cli's current configuration parameters",
                            .run = vnCliConfiguration,
                            .needs = need::nothing});
  addVerbose(config);
  add(config, {.use = "get <config-param>",
               .shortHelp = "Get the value of a persistent parameter, in the configuration file",
               .longHelp = "Get the value of the persistent parameter, named <config-param>, in the configuration file",
               .run = vnCliConfigurationGet,
               .needs = need::nothing,
               .completeArgs = getPersistentFlagsAsTab});
  auto& set = add(
      config, {.use = "set <config-param>",
               .shortHelp = "Set the value of a persistent parameter, in the configuration file",
               .longHelp = "Set the value of the persistent parameter, named <config-param>, in the configuration file",
               .run = vnCliConfigurationSet,
               .needs = need::nothing,
               .completeArgs = getPersistentFlagsAsTab});
  // The parser does not enforce the mandatory mark: the default is empty, and
  // vnCliConfigurationSet refuses an empty value.
  set.flags().String("value", "", "", "[Mandatory] New value for the given persistent parameter");

  add(misc, {.use = "cmd-tree",
             .shortHelp = "Display the full list of commands and sub-command available for vn-cli (usefull for doc.)",
             .run = vnCmdsTreeOutput,
             .needs = need::nothing});

  auto& search = add(
      misc,
      {.use = "cmd-search [<searched-pattern>]",
       .shortHelp = "Allows to run a research on the available commands of 'vn-cli'",
       .longHelp = "Allows to run a research on the available commands of 'vn-cli'.\n"
                   "By default, the pattern is searched with a \"Contains()\" function in the command name, its short "
                   "description and its long description.\n"
                   "If the flag '--regexp' is specified, the pattern is used as a regexp.\n"
                   "If no pattern is specified, the command display every full command with its corresponding short "
                   "description.",
       .run = vnCmdSearch,
       .needs = need::nothing});
  search.flags().Bool("regexp", "r", false,
                      "[Optional] If set, the searched pattern is considered as a regular expression");

  // addVerbose supplies the flag that vnStatus, vnVersion and vnArch each read first; a handler
  // doing so needs it on its command.
  addVerbose(add(misc, {.use = "status",
                        .aliases = {"sts"},
                        .shortHelp = "Get the velnora infrastructure configuration status",
                        .run = vnStatus}));
  addVerbose(add(
      misc, {.use = "version", .aliases = {"v"}, .shortHelp = "Get the velnora back-end's version", .run = vnVersion}));
  addVerbose(add(misc, {.use = "arch",
                        .shortHelp = "List the supported architectures for velnora",
                        .longHelp = "List the supported architectures for velnora (x86_64, aarch64, etc.)",
                        .run = vnArch}));
  // Being hidden keeps it out of the drawn tree and the search list, as treeOf and searchLinesOf
  // both skip such commands.
  add(misc, {.use = "one-beer", .run = beerCmdHandler, .hidden = true});
}

}  // namespace vn::cmd
