// Queries on the RPM repository a project (or a distribution) keeps per architecture: the
// packages list, one package's details and the packages providing a file.
#include <fmt/format.h>

#include <algorithm>

#include "cmd/display_helpers.h"
#include "cmd/distributions/distributions.h"
#include "cmd/misc/misc.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Titles of the one-line form that printRPMDetails writes; both must keep the same order of cells.
const char* const kPackagesHeader = "Name\t Version\t Release\t NVRA";
// Counts the labelled lines of a verbose list entry, Name to SRPM, without the empty line after
// them.
constexpr int kPackageBlockLines = 6;
// The page needs room for at least two matches, or packagesGet could not tell a single package
// from several of one name.
constexpr int kGetPageSize = 5;

struct PackagesPage {
  VNRepoInfoRpm env;
  ojson toJson() const { return vnapiv1::toJson(env); }
};

// Asks whether the command declares the flag, not whether the user gave it. getPkgsDisplayParams
// serves commands with different flags and tests for one before reading it.
bool hasFlag(cli::Command& c, const char* name) { return c.flags().lookup(name) != nullptr; }

}  // namespace

// The comparison is exact, so "X86_64" fails where "x86_64" is offered, and an empty list refuses
// every value.
Error checkArchitecture(const std::string& arch, const std::vector<std::string>& offered) {
  if (std::find(offered.begin(), offered.end(), arch) != offered.end()) return {};
  return Error::make("the following architecture does not exist in factory: \"{}\"", displayText(arch));
}

// Builds one set of parameters for list, get and provides under both groups, letting the flags
// each command declares choose the branch. The first error ends the work, so a returned value has
// passed the architecture check and the project lookups.
Result<PkgsDisplayParams> getPkgsDisplayParams(Ctx& x, const std::string& word) {
  PkgsDisplayParams p;
  if (hasFlag(x.cmd, "verbose")) {
    auto v = x.flag("verbose");
    if (!v) return fail(v.error());
    p.verbose = *v;
  }
  auto arch = x.text("architecture");
  if (!arch) return fail(arch.error());
  p.arch = *arch;
  // The architecture is checked before any project is looked up: a typo costs one request.
  auto offered = getTabOfArchitectures();
  if (!offered) return fail(offered.error());
  if (Error e = checkArchitecture(p.arch, *offered)) return fail(e);

  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return fail(project.error());
  // This settles which repository is read. For 'projects packages list P -d D' primary is D and
  // argProject is P: the repository of P is queried with the slug of D. For 'distributions
  // packages list D' primary is D, and the slug sent is empty.
  if (hasFlag(x.cmd, "distribution")) {
    auto name = x.text("distribution");
    if (!name) return fail(name.error());
    auto distro = getProjectFromIdentifier(*name, false);
    if (!distro) return fail(distro.error());
    p.hasDistribution = true;
    p.primary = std::move(*distro);
    p.argProject = std::move(*project);
  } else {
    p.primary = std::move(*project);
  }

  // Only list declares --name, where the value is an optional filter; get and provides take the
  // name or file text as second argument and fail without it.
  if (hasFlag(x.cmd, "name")) {
    auto name = x.text("name");
    if (!name) return fail(name.error());
    p.name = *name;
  } else {
    auto second = getNThArg(2, x.args, fmt::format("no {} argument in the command line", word),
                            fmt::format("an {} is required for the wanted operation, please provide one", word));
    if (!second) return fail(second.error());
    p.name = *second;
  }
  return p;
}

Error packagesList(Ctx& x) {
  auto params = getPkgsDisplayParams(x, "package");
  if (!params) return params.error();
  const PkgsDisplayParams& p = *params;

  printer::PrintPagesParam<PackagesPage> param;
  param.Verbose = p.verbose;
  param.NbLinesPerObj = kPackageBlockLines;
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<PackagesPage>> {
    x.out.ForceFlush();
    printer::Page<PackagesPage> got;
    // The list sends its text in the fourth place, as a filter, and leaves the third empty;
    // packagesGet fills the third with the exact name instead.
    if (Error e = x.factory().VNPackagesGetByPage(p.arch, p.distroSlug(), "", p.name, p.repoProject().ID, got.data.env,
                                                  page, perPage))
      return fail(e);
    got.paging = {got.data.env.Page, got.data.env.PerPage, got.data.env.TotalEntries};
    return got;
  };
  param.DisplayCB = [](const PackagesPage& pg, bool v, printer::TabWriter& w) { return printPackages(pg.env, v, w); };
  return x.out.InteractivelyPrintPages(param, x.st().settings.getBool("noheader"));
}

Error packagesGet(Ctx& x) {
  auto params = getPkgsDisplayParams(x, "package");
  if (!params) return params.error();
  const PkgsDisplayParams& p = *params;
  const VNProjectFull& repo = p.repoProject();

  VNRepoInfoRpm reply;
  Error e = p.verbose
                ? x.factory().VNPackagesGetVeryVerbose(p.arch, p.distroSlug(), p.name, reply, repo.ID)
                : x.factory().VNPackagesGetByPage(p.arch, p.distroSlug(), p.name, "", repo.ID, reply, 1, kGetPageSize);
  if (e) return e;
  if (reply.Res.empty())
    return Error::make("no package has been found with name '{}' in project '{}'", displayText(p.name),
                       displayText(repo.Slug));
  // One name can match more than one package, such as two versions. The command then stops instead
  // of picking one, so front() below is the sole match.
  if (reply.Res.size() > 1)
    return Error::make("several packages have been found with exact name '{}' in project '{}'", displayText(p.name),
                       displayText(repo.Slug));
  return printRecord(x.out, reply.Res.front(), p.verbose, [](const VNRPMMetadata& pkg, bool v, printer::TabWriter& w) {
    return printRPMDetails(false, v, w, pkg);
  });
}

Error packagesProvides(Ctx& x) {
  auto params = getPkgsDisplayParams(x, "filename");
  if (!params) return params.error();
  const PkgsDisplayParams& p = *params;
  const VNProjectFull& repo = p.repoProject();

  VNRepoInfoRpm reply;
  if (Error e = x.factory().VNPackagesWhatProvides(p.arch, p.distroSlug(), p.name, reply, repo.ID)) return e;
  if (reply.Res.empty())
    return Error::make("no package found providing the file '{}' in project '{}'", displayText(p.name),
                       displayText(repo.Slug));
  // Each package is printed as a record of its own and flushed, so earlier ones are already out if
  // a later one fails. The empty line goes between records only.
  for (size_t i = 0; i < reply.Res.size(); ++i) {
    if (i > 0) x.out.CustomColorPrintLn("RESET");
    Error e = printRecord(x.out, reply.Res[i], false, [&](const VNRPMMetadata& pkg, bool, printer::TabWriter& w) {
      return printProvidingPackage(pkg, p.name, w);
    });
    if (e) return e;
    x.out.ForceFlush();
  }
  return {};
}

// ---- Displays ----------------------------------------------------------------------------------

Error printPackages(const VNRepoInfoRpm& page, bool verbose, printer::TabWriter& w) {
  // Unlike printDistros, this asks for the header even when the page has no entries.
  if (!verbose) manageHeaderPrint(kPackagesHeader, w);
  for (const auto& pkg : page.Res) {
    if (Error e = printRPMDetails(true, verbose, w, pkg)) return e;
  }
  return {};
}

// The two flags select one of four forms. A table row is one line; a verbose list entry has six
// fields and an empty line; plain get shows the same six fields; verbose get goes on to EVR, the
// description and nine lists.
Error printRPMDetails(bool row, bool verbose, printer::TabWriter& w, const VNRPMMetadata& pkg) {
  if (row && !verbose)
    return w.println(displayText(pkg.Name), "\t", displayText(pkg.Version), "\t", displayText(pkg.Release), "\t",
                     displayText(pkg.Nvra));
  w.println("Name:\t", displayText(pkg.Name));
  w.println("Version:\t", displayText(pkg.Version));
  w.println("Summary:\t", displayText(pkg.Summary));
  w.println("Release:\t", displayText(pkg.Release));
  w.println("NVRA:\t", displayText(pkg.Nvra));
  w.println("SRPM:\t", displayText(pkg.SourceRPM));
  if (row) return w.println();
  if (!verbose) return {};
  w.println("EVR:\t", displayText(pkg.Evr));
  w.println("Description:\t", displayText(pkg.Description));
  const std::pair<const char*, const List<std::string>*> lists[] = {
      {"Files:", &pkg.Files},           {"Provides:", &pkg.Provides},   {"Requires:", &pkg.Requires},
      {"Conflicts:", &pkg.Conflicts},   {"Obsoletes:", &pkg.Obsoletes}, {"Enhances:", &pkg.Enhances},
      {"Recommends:", &pkg.Recommends}, {"Suggests:", &pkg.Suggests},   {"Supplements:", &pkg.Supplements},
  };
  for (const auto& [label, items] : lists) {
    if (Error e = printRPMArrayField(w, label, *items)) return e;
  }
  return {};
}

// An empty list gives the label and [Not set] on one line. With items the label stands alone and
// each item follows on its own line: Requires with bash and glibc gives "Requires:", "  - bash", "
// - glibc".
Error printRPMArrayField(printer::TabWriter& w, const std::string& label, const std::vector<std::string>& items) {
  if (items.empty()) return w.write(label + "\t[Not set]\n");
  std::string text = label + "\n";
  for (const auto& item : items) text += "  - " + displayText(item) + "\n";
  return w.write(text);
}

Error printProvidingPackage(const VNRPMMetadata& pkg, const std::string& text, printer::TabWriter& w) {
  // The query asks only for the name, summary and files: without an NVRA the name stands for it.
  const std::string& id = pkg.Nvra.empty() ? pkg.Name : pkg.Nvra;
  std::string out = fmt::format("{} : {}\nMatched from:\n", displayText(id), displayText(pkg.Summary));
  for (const auto& f : pkg.Files) {
    // The match is a plain, case-sensitive part of the path, made on the raw text before
    // displayText can alter it. "bin/ls" finds both /usr/bin/ls and /usr/bin/lsblk. With no match
    // only the two heading lines appear.
    if (f.find(text) != std::string::npos) out += fmt::format("Filename:\t{}\n", displayText(f));
  }
  return w.write(out);
}

// ---- Tree --------------------------------------------------------------------------------------

void initPackagesCmds(cli::Command& group, const std::string& placeholder, bool withDistribution) {
  // Completion follows the first argument: standard projects when --distribution names the
  // distribution, external ones when the argument is itself the distribution.
  const auto args = withDistribution ? getListStandardPrjsAsTab : getListExtPrjsAsTab;
  const char* const listShort =
      withDistribution ? "List the packages contained in a project" : "List the packages contained in a distribution";
  auto& list = add(group, {.use = fmt::format("list <{}>", placeholder),
                           .aliases = {"ls"},
                           .shortHelp = listShort,
                           .run = packagesList,
                           .needs = need::completeArgs,
                           .completeArgs = args});
  auto& get = add(group, {.use = fmt::format("get <{}> <pkg>", placeholder),
                          .shortHelp = "Get the information relative to the package in the given distribution",
                          .run = packagesGet,
                          .needs = need::completeArgs,
                          .completeArgs = args});
  auto& provides = add(group, {.use = fmt::format("provides <{}> <filename>", placeholder),
                               .aliases = {"whatprovides"},
                               .shortHelp = "Finds the packages providing the given file",
                               .run = packagesProvides,
                               .needs = need::completeArgs,
                               .completeArgs = args});
  addVerbose(list);
  addVerbose(get);
  // Declaring --name here is also what spares list the second argument in getPkgsDisplayParams.
  list.flags().String("name", "n", "", "[Optional] Filter the packages with the given name");
  for (cli::Command* c : {&list, &get, &provides}) {
    // The default is checked against the factory's architectures like a typed value, so leaving -a
    // out can still fail.
    c->flags().String("architecture", "a", "x86_64", "[Optional] Packages architecture wanted");
    if (withDistribution) {
      c->flags().String("distribution", "d", "", "[Mandatory] Packages distribution wanted");
      // The flag has to be given because getPkgsDisplayParams resolves it to a project whenever
      // the command declares it.
      requireFlag(*c, "distribution");
      completeFlag(*c, "distribution", getListDistAsTab);
    } else {
      completeFlag(*c, "architecture", getListArchAsTab);
    }
  }
}

}  // namespace vn::cmd
