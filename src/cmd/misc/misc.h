// The `misc` group: the factory's state (status, version, architectures), the program's own
// configuration (report, get, set), the command-tree listing and search, and the look-ups
// other groups share (persistent-flag names, factory services, distributions, architectures).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "core/json.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"
#include "vnapiv1/common.h"
#include "vnapiv1/server.h"

namespace vn::cmd {

// Attaches `misc` and its commands to the root.
void initMiscCmd(cli::Command& root);

// ---- Handlers ------------------------------------------------------------------------------

// The factory's configuration, version and architectures (these open the factory connection).
Error vnStatus(Ctx& x);
Error vnVersion(Ctx& x);
Error vnArch(Ctx& x);

// The configuration report: file in use, its content (-v), the connections saved, the current
// local-builder address ("[NONE]" when that alias is not saved) and the VN_ variables.
Error vnCliConfiguration(Ctx& x);
// The value of one persistent parameter as the configuration file holds it, "[Not set]" otherwise.
Error vnCliConfigurationGet(Ctx& x);
// Writes one persistent parameter (--value, as a JSON string) into the configuration file.
Error vnCliConfigurationSet(Ctx& x);
Error vnCmdsTreeOutput(Ctx& x);
Error vnCmdSearch(Ctx& x);
Error beerCmdHandler(Ctx& x);

// ---- Displays of the factory views -------------------------------------------------------------

// "Velnora Server:" then the alias in use, the server's ID, URL and connection retry count.
Error printStatus(const vnapiv1::VNAPIConfig& cfg, bool verbose, printer::TabWriter& w);
// "Velnora Server:", ID and version; verbose adds the git tag and the API version.
Error printVersion(const vnapiv1::VNVersion& v, bool verbose, printer::TabWriter& w);
// The architecture ids joined by ","; verbose: a title line and one id per line.
Error printArches(const vnapiv1::List<vnapiv1::VNArch>& arches, bool verbose, printer::TabWriter& w);

// ---- The command tree as text ----------------------------------------------------------------

// The drawing of cmd-tree from `root`: one line per visible command, "name\t -- short help",
// below their parent with the connectors "├── " / "└── " and the prefixes "│   " / "    ".
// No final line end.
std::string cmdsTreeText(cli::Command& root);
// The lines cmd-search looks into: "<path words> -- <short help>" per visible command, in tree
// order, the root first; hidden commands are left out with everything below them.
std::string cmdsSearchList(cli::Command& root);
// The lines of `list` holding `pattern`: case-insensitively as a plain text, or as an RE2
// expression (case as typed) when `regexp`; an invalid expression fails with the compiler's text.
Result<std::vector<std::string>> filterCmdsSearchList(const std::string& list, const std::string& pattern, bool regexp);

// ---- Look-ups for other groups -----------------------------------------------------------------

// Appends the names of c's persistent flags in name order, then those of each sub-command
// (hidden ones included), sub-commands in name order, depth first.
void getAllPersistentFlags(cli::Command& c, std::vector<std::string>& names);
// Completion: every persistent parameter of the tree c belongs to; no file names.
cli::Completions getPersistentFlagsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                         const std::string& toComplete);

// Completion of --service: each service of the factory's catalogue followed by "=", in no fixed
// order; nothing when the catalogue cannot be read. No file names either way.
cli::Completions getServicesNamesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                       const std::string& toComplete);
// The id of every architecture the factory supports, in its order.
Result<std::vector<std::string>> getTabOfArchitectures();

// The UUID of the first distribution of the factory whose UUID (lower-case canonical text) or
// slug is exactly `identifier`; "no distribution has been found with the identifier \"%s\""
// when none is. The distribution list is fetched once per run.
Result<UUID> getDistroUUID(const std::string& identifier);
// getDistroUUID of each identifier in order, as UUID texts; the first failure comes back with
// the UUIDs found before it.
std::pair<std::vector<std::string>, Error> getTabOfDistrosUUID(const std::vector<std::string>& identifiers);

// The %v text of a value read from a JSON settings file: texts as they are, numbers in their
// shortest form, lists as "[a b]", objects as "map[k:v]", null as "<nil>".
std::string settingValueText(const ojson& v);

}  // namespace vn::cmd
