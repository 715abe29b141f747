#include "cmd/misc/misc.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "cmd/connections/connections.h"
#include "cmd/questions.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "core/ascii.h"
#include "printer/printer.h"
#include "utils/files.h"
#include "utils/text.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

namespace {

const char* const kParamLog = "no parameter's name argument in the command line";
const char* const kParamErr = "a parameter's name is required for the wanted operation, please provide one";
const char* const kParamUnknown = "the given flag's name does not exist in vn-cli, please provide an existing one";
const char* const kCfgReadLog = "A problem occurred while reading the configuration file: ";

Result<printer::VNPrinter*> cliPrinter() {
  if (auto* p = state().cliPrinter.get()) return p;
  return fail("internal error: the printer is not initialised");
}

Result<bool> boolFlag(cli::Command& c, const char* name) {
  auto v = c.flags().getBool(name);
  if (!v) logFlagError(name);
  return v;
}

Result<std::shared_ptr<bckapi::VNBCKAPI>> factoryAPI() {
  if (auto api = state().factoryAPI.load()) return api;
  return fail("internal error: the factory connection is not open");
}

// A factory record as the printer takes it: raw mode writes its JSON (field order of the record),
// the other modes hand the record itself to the display.
template <class T>
struct RecordView {
  const T* rec;
  ojson toJson() const { return vnapiv1::toJson(*rec); }
};

template <class T, class F>
Error printRecord(const T& rec, bool verbose, F display) {
  auto p = cliPrinter();
  if (!p) return p.error();
  return (*p)->CustomPrintObject(
      RecordView<T>{&rec}, verbose,
      [&](const RecordView<T>& v, bool vb, printer::TabWriter& w) { return display(*v.rec, vb, w); });
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += sep;
    s += v[i];
  }
  return s;
}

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
  auto text = utils::readFileText(path);
  if (!text) {
    state().cliLogger.error(std::string(kCfgReadLog) + " " + path);
    return fail(text.error());
  }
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
  getAllPersistentFlags(c.root(), all);
  std::vector<std::string> out;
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
  if (std::find(params.begin(), params.end(), *name) == params.end()) return fail(kParamUnknown);
  return name;
}

// The records of a connection file as stored: the report needs only aliases and addresses, so
// tokens are not decoded (no trip to the secret store).
Result<std::vector<VNCLIConnection>> savedConnections(const std::string& file) {
  auto dir = getConfigDir();
  if (!dir) return fail(dir.error());
  return readConnectionFile(*dir + file);
}

// The drawing of one command and what is below it.
std::string treeOf(cli::Command& c, bool isLast, const std::vector<std::string>& prefixes) {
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
    s += "\n" + indent + treeOf(*subs[i], last, sub);
  }
  return s;
}

std::string searchLinesOf(cli::Command& c, std::vector<std::string> words) {
  words.push_back(c.name());
  std::string s = join(words, " ") + " -- " + c.short_;
  for (cli::Command* sub : c.sortedCommands()) {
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

std::string settingValueText(const ojson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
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
  w.println("       Alias:\t", state().settings.getString("serveralias"));
  w.println("       ID:\t", cfg.ServerUID.toString());
  w.println("       URL:\t", cfg.URL);
  return w.println("       Connection retry:\t", cfg.ConnRetry);
}

Error printVersion(const vnapiv1::VNVersion& v, bool verbose, printer::TabWriter& w) {
  w.println("Velnora Server:");
  w.println("       ID:\t", v.ID.toString());
  w.println("       Version:\t", verbose ? v.Version + " (" + v.VersionGitTag + ")" : v.Version);
  if (verbose) return w.println("       API Version:\t", v.APIVersion);
  return {};
}

Error printArches(const vnapiv1::List<vnapiv1::VNArch>& arches, bool verbose, printer::TabWriter& w) {
  if (!verbose) {
    std::vector<std::string> ids;
    for (const auto& a : arches) ids.push_back(a.ID);
    return w.println(join(ids, ","));
  }
  w.println("Velnora available architectures:");
  for (const auto& a : arches) w.println(a.ID);
  return {};
}

Error vnStatus(cli::Command& c, const std::vector<std::string>&) {
  auto verbose = boolFlag(c, "verbose");
  if (!verbose) return verbose.error();
  auto api = factoryAPI();
  if (!api) return api.error();
  vnapiv1::VNAPIConfig cfg;
  if (Error e = (*api)->VNConfigGet(cfg)) return e;
  return printRecord(cfg, *verbose, printStatus);
}

Error vnVersion(cli::Command& c, const std::vector<std::string>&) {
  auto verbose = boolFlag(c, "verbose");
  if (!verbose) return verbose.error();
  auto api = factoryAPI();
  if (!api) return api.error();
  vnapiv1::VNVersion v;
  if (Error e = (*api)->VNVersionGet(v)) return e;
  return printRecord(v, *verbose, printVersion);
}

Error vnArch(cli::Command& c, const std::vector<std::string>&) {
  auto verbose = boolFlag(c, "verbose");
  if (!verbose) return verbose.error();
  auto api = factoryAPI();
  if (!api) return api.error();
  vnapiv1::List<vnapiv1::VNArch> arches;
  if (Error e = (*api)->VNArchGet(arches)) return e;
  return printRecord(arches, *verbose, printArches);
}

// ---- Look-ups ---------------------------------------------------------------------------------

void getAllPersistentFlags(cli::Command& c, std::vector<std::string>& names) {
  for (cli::Flag* f : c.persistentFlags().sorted()) names.push_back(f->name);
  for (cli::Command* sub : c.sortedCommands()) getAllPersistentFlags(*sub, names);
}

cli::Completions getPersistentFlagsAsTab(cli::Command& c, const std::vector<std::string>&, const std::string&) {
  cli::Completions out;
  getAllPersistentFlags(c.root(), out.values);
  out.directive = cli::CompNoFileComp;
  return out;
}

cli::Completions getServicesNamesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  cli::Completions out;
  out.directive = cli::CompNoFileComp;
  auto api = factoryAPI();
  if (!api) return out;
  bckapi::VNBCKServices services;
  if (Error e = (*api)->VNServicesGet(services)) {
    state().cliLogger.debugf("the services catalogue cannot be read: {}", e.message());
    return out;
  }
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

std::string cmdsSearchList(cli::Command& root) { return searchLinesOf(root, {}); }

Result<std::vector<std::string>> filterCmdsSearchList(const std::string& list, const std::string& pattern,
                                                      bool regexp) {
  std::vector<std::string> kept;
  auto lines = splitLines(list);
  if (regexp) {
    RE2::Options opts;
    opts.set_log_errors(false);
    RE2 re(pattern, opts);
    if (!re.ok()) return failf("error parsing regexp: {}", re.error());
    for (auto& l : lines)
      if (RE2::PartialMatch(l, re)) kept.push_back(l);
    return kept;
  }
  std::string needle = utils::toLowerUnicode(pattern);
  for (auto& l : lines)
    if (utils::toLowerUnicode(l).find(needle) != std::string::npos) kept.push_back(l);
  return kept;
}

Error vnCmdsTreeOutput(cli::Command& c, const std::vector<std::string>&) {
  auto p = cliPrinter();
  if (!p) return p.error();
  return (*p)->CustomColorPrintLn("RESET", cmdsTreeText(c.root()));
}

Error vnCmdSearch(cli::Command& c, const std::vector<std::string>& args) {
  auto p = cliPrinter();
  if (!p) return p.error();
  std::string list = cmdsSearchList(c.root());
  std::string pattern = args.empty() ? "" : args[0];
  if (pattern.empty()) return (*p)->CustomColorPrintLn("RESET", list);
  auto regexp = boolFlag(c, "regexp");
  if (!regexp) return regexp.error();
  auto kept = filterCmdsSearchList(list, pattern, *regexp);
  if (!kept) return kept.error();
  return (*p)->CustomColorPrintLn("RESET", join(*kept, "\n"));
}

Error beerCmdHandler(cli::Command&, const std::vector<std::string>&) {
  auto p = cliPrinter();
  if (!p) return p.error();
  (*p)->CustomColorPrintLn("CYAN", "--The freshest beer around, YEC'HED MAT!--");
  for (const auto& piece : splitLines(kBeer)) {
    (*p)->CustomColorPrintLn("YELLOW", piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (*p)->ForceFlush();
  }
  return (*p)->CustomColorPrintLn("RESET");
}

// ---- Configuration -------------------------------------------------------------------------------

Error vnCliConfiguration(cli::Command& c, const std::vector<std::string>&) {
  auto verbose = boolFlag(c, "verbose");
  if (!verbose) return verbose.error();
  auto pr = cliPrinter();
  if (!pr) return pr.error();
  printer::VNPrinter& p = **pr;
  State& st = state();

  const std::string path = st.settings.configFileUsed();
  p.CustomColorPrintLn("RESET", "Using config file:", path.empty() ? "[No config file found]" : path);

  if (*verbose && !path.empty()) {
    auto text = utils::readFileText(path);
    if (!text) {
      st.cliLogger.error(std::string(kCfgReadLog) + " " + path);
      return text.error();
    }
    p.CustomColorPrintLn("RESET");
    p.CustomColorPrintLn("RESET", "Configuration file content:");
    // The file is shown as it is: through the column writer its tab indentation would be
    // taken for table cells and squeezed away.
    if (!p.RawMode) {
      p.ForceFlush();
      p.Writer.output() << *text << "\n";
    }
    p.CustomColorPrintLn("RESET");
  }

  if (!path.empty()) {
    auto j = readSettingsFile(path);
    if (!j) return j.error();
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
  const std::string localAlias = st.settings.getString("localbuilderalias");
  std::string address;
  for (const auto& r : *locals)
    if (r.Alias == localAlias) address = r.ServerURL;  // the last record of the alias counts
  p.CustomColorPrint("RESET", "Current local builder connection:\t" + (address.empty() ? "[NONE]" : address) + "\n");
  if (*verbose) p.CustomColorPrintLn("RESET");

  p.CustomColorPrintLn("RESET", "Environment variables:");
  for (const auto& name : persistentParameters(c)) {
    std::string var = "VN_" + toUpperAscii(name);
    const char* v = std::getenv(var.c_str());
    p.CustomColorPrintLn("RESET", "  " + var + ":\t", (v && *v) ? std::string(v) : std::string("[Not set]"));
  }
  return {};
}

Error vnCliConfigurationGet(cli::Command& c, const std::vector<std::string>& args) {
  auto name = parameterArg(c, args);
  if (!name) return name.error();
  auto pr = cliPrinter();
  if (!pr) return pr.error();
  std::string value = "[Not set]";
  const std::string path = state().settings.configFileUsed();
  if (!path.empty()) {
    auto j = readSettingsFile(path);
    if (!j) return j.error();
    if (j->contains(*name)) value = settingValueText((*j)[*name]);
  }
  return (*pr)->CustomColorPrintLn("RESET", value);
}

Error vnCliConfigurationSet(cli::Command& c, const std::vector<std::string>& args) {
  auto name = parameterArg(c, args);
  if (!name) return name.error();
  auto value = c.flags().getString("value");
  if (!value) {
    logFlagError("value");
    return value.error();
  }
  if (value->empty()) return Error("the value to set is empty, please provide one with the '--value' flag");
  return initOrUpdateDefCfgFile(*name, *value);
}

// ---- Builder ------------------------------------------------------------------------------------

namespace {

std::unique_ptr<cli::Command> command(const char* use, const char* shortHelp, cli::RunFn run, bool local) {
  auto c = std::make_unique<cli::Command>(use, shortHelp);
  if (local) c->annotations[kAnnotBckConnect] = "FALSE";
  c->runE = std::move(run);
  return c;
}

void addVerbose(cli::Command& c) { c.flags().Bool("verbose", "v", false, "[Optional] Display verbose output"); }

}  // namespace

void initMiscCmd(cli::Command& root) {
  auto misc = std::make_unique<cli::Command>("misc", "Miscellaneous commands group");

  auto config = command("configuration", "Display vn-cli's current configuration parameters", vnCliConfiguration, true);
  config->aliases = {"config"};
  addVerbose(*config);

  auto get = command("get <config-param>", "Get the value of a persistent parameter, in the configuration file",
                     vnCliConfigurationGet, true);
  get->long_ = "Get the value of the persistent parameter, named <config-param>, in the configuration file";
  get->validArgsFunction = getPersistentFlagsAsTab;
  config->addCommand(std::move(get));

  auto set = command("set <config-param>", "Set the value of a persistent parameter, in the configuration file",
                     vnCliConfigurationSet, true);
  set->long_ = "Set the value of the persistent parameter, named <config-param>, in the configuration file";
  set->flags().String("value", "", "", "[Mandatory] New value for the given persistent parameter");
  set->validArgsFunction = getPersistentFlagsAsTab;
  config->addCommand(std::move(set));
  misc->addCommand(std::move(config));

  misc->addCommand(command("cmd-tree",
                           "Display the full list of commands and sub-command available for vn-cli (usefull for doc.)",
                           vnCmdsTreeOutput, true));

  auto search = command("cmd-search [<searched-pattern>]",
                        "Allows to run a research on the available commands of 'vn-cli'", vnCmdSearch, true);
  search->long_ =
      "Allows to run a research on the available commands of 'vn-cli'.\n"
      "By default, the pattern is searched with a \"Contains()\" function in the command name, its short description "
      "and its long description.\n"
      "If the flag '--regexp' is specified, the pattern is used as a regexp.\n"
      "If no pattern is specified, the command display every full command with its corresponding short description.";
  search->flags().Bool("regexp", "r", false,
                       "[Optional] If set, the searched pattern is considered as a regular expression");
  misc->addCommand(std::move(search));

  auto status = command("status", "Get the velnora infrastructure configuration status", vnStatus, false);
  status->aliases = {"sts"};
  addVerbose(*status);
  misc->addCommand(std::move(status));

  auto version = command("version", "Get the velnora back-end's version", vnVersion, false);
  version->aliases = {"v"};
  addVerbose(*version);
  misc->addCommand(std::move(version));

  auto arch = command("arch", "List the supported architectures for velnora", vnArch, false);
  arch->long_ = "List the supported architectures for velnora (x86_64, aarch64, etc.)";
  addVerbose(*arch);
  misc->addCommand(std::move(arch));

  auto beer = command("one-beer", "", beerCmdHandler, false);
  beer->hidden = true;
  misc->addCommand(std::move(beer));

  root.addCommand(std::move(misc));
}

}  // namespace vn::cmd
