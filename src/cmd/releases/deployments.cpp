// Deployments of released projects on boards: the `deployments` group (list and get), the
// completion of their UUIDs and their displays. Nothing here changes anything on the factory.
#include <algorithm>

#include <fmt/format.h>

#include "cmd/display_helpers.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/releases/releases.h"
#include "cmd/releases/releases_common.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/ids.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Lines one deployment takes as a labelled block of a list, for the pager's page size.
constexpr int kDeploymentBlockLines = 9;
// The column order must match the values _printOneDeployment writes in its short form: ID, project
// slug, status, creation time, name. The tabs separate the columns, so moving one here means
// moving its value there.
constexpr const char* kDeploymentHeader = "ID\t Project\t Status\t Start_time\t Name";
// Stands in for an empty deployment name in both the short and the long form.
constexpr const char* kNotSet = "[Not set]";

}  // namespace

// ---- Identification and completion -------------------------------------------------------------

Result<UUID> getDeploymentUUID(const std::string& identifier) {
  // An identifier goes through three gates here: the factory's list must be readable, the text
  // must parse as a UUID, and that UUID must be in the list. A failed listing is therefore
  // reported first, even when the text is not a UUID at all.
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  // The list comes first: a deployment is only named by a UUID the factory lists.
  VNDeployments all;
  if (Error e = (*api)->ListDeployments(all, "")) return fail(e);
  auto id = UUID::parse(identifier);
  // The text is parsed so that the search below compares UUID values and not spellings. A name
  // such as "my-deployment" stops here with its own message, apart from the one for a well-formed
  // but unknown UUID.
  if (!id) {
    return failf("the ID given in the command line is not an UUID: \"{}\", for deployment only UUID are supported",
                 identifier);
  }
  // An empty list gives false, so a factory without deployments answers "no deployment has been
  // found" for a valid UUID.
  const bool listed =
      std::any_of(all.Deployments.begin(), all.Deployments.end(), [&](const VNDeployment& d) { return d.ID == *id; });
  if (!listed) return failf("no deployment has been found with the identifier \"{}\"", identifier);
  return *id;
}

// What has been typed so far is ignored: the UUIDs of all listed deployments are offered. A
// completion has no way to report an error, so a failure to reach or read the factory gives an
// empty proposal.
cli::Completions getListDeploymentsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  cli::Completions out = releases_detail::noFiles();
  auto api = factoryAPI();
  if (!api) return out;
  VNDeployments all;
  if ((*api)->ListDeployments(all, "")) return out;
  for (const auto& d : all.Deployments) out.values.push_back(d.ID.toString());
  return out;
}

// ---- Displays ----------------------------------------------------------------------------------

Error _printOneDeployment(const VNDeploymentFull& given, bool verbose, bool single, printer::TabWriter& w) {
  // A list record's per-board entries are read into the full form's list, without their logs.
  const VNDeploymentFull d = releases_detail::asFull<VNDeploymentFull>(given);
  // Computed before the forms split, because the short and the long form both show it.
  const std::string name = d.Name.empty() ? std::string(kNotSet) : displayText(d.Name);
  if (!verbose) {
    // The header is written here for a lone record; in a list, displayDeployments has already
    // printed it, and passes single = false.
    if (single) w.println(kDeploymentHeader);
    // `single` also goes to UUIDFormat, so the form of the ID can depend on it; the long form
    // below writes the whole UUID.
    return w.println(UUIDFormat(single, d.ID), "\t", displayText(d.ProjectDeployed.Slug), "\t", displayText(d.Status),
                     "\t", d.CreatedAt, "\t", name);
  }
  // The nine labelled lines from here to "Boards number" are the nine of kDeploymentBlockLines.
  // Adding or removing one means changing that constant, or the pager's page size no longer fits.
  w.println("ID:\t", d.ID.toString());
  w.println("Deployed project:\t", displayText(d.ProjectDeployed.Slug));
  w.println("Boards model:\t", displayText(d.DeviceType));
  w.println("Name:\t", name);
  w.println("Creation time:\t", d.CreatedAt);
  w.println("Update time:\t", d.UpdatedAt);
  w.println("Status:\t", displayText(d.Status));
  w.println("Creator:\t", displayText(d.UserLauncherPseudo));
  Error e = w.println("Boards number:\t", d.NbBoards);
  // Without FullData the record ends here: the timestamps and the board entries below belong to
  // the full record.
  if (!d.FullData) return e;
  w.println("Start time:\t", d.CreatedTS);
  w.println("End time:\t", d.FinishedTS);
  w.println();
  e = w.println("[Boards status]");
  // A board takes one line for its ID and status, and a second entry for its logs when it has
  // some.
  for (const auto& b : d.DeploymentsPerBoard) {
    e = w.println(fmt::format("{}: {}", b.BoardID.toString(), displayText(b.Status)));
    // Logs keep their own lines; the column writer still shows their other control characters.
    if (!b.Logs.empty()) e = w.println(fmt::format("   Logs: {}", b.Logs));
  }
  return e;
}

// In the long form a blank line goes between blocks, not before the first: three records give two
// blank lines. In the short form the header precedes the first row, so an empty page prints
// nothing. The first failing write ends the page.
Error displayDeployments(const List<VNDeployment>& page, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < page.size(); ++i) {
    if (verbose && i > 0) w.println();
    if (!verbose && i == 0) manageHeaderPrint(kDeploymentHeader, w);
    if (Error e = _printOneDeployment(releases_detail::asFull<VNDeploymentFull>(page[i]), verbose, false, w)) {
      return e;
    }
  }
  return {};
}

Error displayOneDeployment(const VNDeploymentFull& deployment, bool verbose, printer::TabWriter& w) {
  return _printOneDeployment(deployment, verbose, true, w);
}

// ---- Handlers ----------------------------------------------------------------------------------

Error listDeployments(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto released = x.text("released-project");
  if (!released) return released.error();
  // Stays empty when --released-project is not given, and is passed on as it is.
  std::string filter;
  if (!released->empty()) {
    // The user's identifier is resolved to a record first, so that the filter holds a UUID however
    // the project was named.
    auto r = getRelProjectFromIdentifier(*released, false);
    if (!r) return r.error();
    filter = r->ID.toString();
  }
  // listPages is given what is special to deployments: how to fetch one page, where the records
  // sit in the reply, and how to show them. The fetch lambda refers to the local `filter`, which
  // lives until the call returns.
  return releases_detail::listPages<VNDeployments, VNDeployment>(
      x, *verbose, kDeploymentBlockLines,
      [&](VNDeployments& reply, int page, int perPage) {
        return x.factory().ListDeploymentsByPage(reply, filter, page, perPage);
      },
      [](VNDeployments& reply) -> List<VNDeployment>& { return reply.Deployments; }, displayDeployments);
}

Error getDeployment(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto id = getNThArg(1, x.args, "no deployment ID argument in the command line",
                      "an deployment ID is required for the wanted operation, please provide one");
  if (!id) return id.error();
  // Checked against the factory's list before the record is read, so an unknown UUID ends with the
  // message of getDeploymentUUID and not with a failed read.
  auto uuid = getDeploymentUUID(*id);
  if (!uuid) return uuid.error();
  VNDeploymentFull deployment;
  if (Error e = x.factory().GetDeployment(uuid->toString(), deployment)) return e;
  return printRecord(x.out, deployment, *verbose, displayOneDeployment);
}

// ---- The tree ----------------------------------------------------------------------------------

void initDeploymentsCmd(cli::Command& root) {
  auto& group = add(root, {.use = "deployments", .shortHelp = "Deployments commands group"});

  auto& list = add(group, {.use = "list",
                           .shortHelp = "List the deployments performed in the velnora factory",
                           .longHelp = "List the deployments performed in the velnora factory.\nThe user can specify "
                                       "one released project to get only the deployment linked to this one.",
                           .run = listDeployments});
  addVerbose(list);
  // The empty default is what listDeployments takes as "no filter".
  list.flags().String("released-project", "p", "",
                      "[Optional] Allow to get the list of deployments uniquely for this released project");

  // The completion offers the UUIDs of the same listing that getDeploymentUUID checks the argument
  // against.
  addVerbose(add(group, {.use = "get <deployment-UUID>",
                         .shortHelp = "Get the properties of a deployment",
                         .run = getDeployment,
                         .needs = need::completeArgs,
                         .completeArgs = getListDeploymentsAsTab}));
}

}  // namespace vn::cmd
