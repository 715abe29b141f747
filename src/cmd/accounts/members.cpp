/*
 * Lists, adds, updates, removes and quits memberships of factory objects, and registers the
 * command group that does so for projects. A table of object kinds maps each supported kind to its
 * client calls, and the selectors wrap one table entry in a callback with a uniform signature, so
 * the operations need no branch on the kind. Adding and updating first turn role labels into role
 * objects, then build a list of members and send it in one PUT; deleting uses the same PUT with
 * emptied roles. Changes therefore reach the factory only at the last step, after the checks and
 * lookups have passed. The project commands resolve the project from the first argument and hand
 * over its ID and a display name.
 */
#include "cmd/accounts/members.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "cmd/display_helpers.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using bckapi::VNBCKAPI;
using vnapiv1::VNAllMembers;
using vnapiv1::VNMember;
using vnapiv1::VNMembers;
using vnapiv1::VNRole;

namespace {

const char* const kNoMemberLog = "no member ID argument in the command line (can be user or team ID)";
// Returned to the caller, while kNoMemberLog goes to the CLI log; needMemberArgument uses the two
// together.
const char* const kNoMemberErr =
    "a member ID is required for the wanted operation (user or team ID), please provide one";
const char* const kUnsupported = "this object type is not supported";
// The two headers must keep the column order of the rows written by _printOneMember, which picks
// the short or long shape by whether the member has an invitation status.
const char* const kShortHeader = "Pseudo\t Type\t Roles";
const char* const kLongHeader = "Pseudo\t Type\t Full_Name\t Roles\t Invitation_status";

// Lines one member takes as a labelled block, for the pager's page size.
constexpr int kMemberBlockLines = 4;

// ---- The kind table ----------------------------------------------------------------------------

struct KindOps {
  // The lookup key, compared as text with the VNCliObjectType; the match is exact.
  std::string_view kind;
  std::string_view membersPath;  // the template the invitables are asked on
  // The int arguments are the page, then the number of entries per page. These are plain function
  // pointers, so the lambdas of the table cannot capture anything.
  Error (*page)(VNBCKAPI&, VNAllMembers&, int, int, const UUID&);
  Error (*all)(VNBCKAPI&, VNAllMembers&, const UUID&);
  // The result pointer may be null: sendMembers passes nullptr because it has no use for the
  // reply's member list.
  Error (*put)(VNBCKAPI&, const std::vector<VNMember>&, VNMembers*, const UUID&);
  // Takes no member, only the object, unlike removal of chosen members, which goes through put.
  Error (*bye)(VNBCKAPI&, const UUID&);
};

// The client methods do not agree on argument order: the team, project and release-project calls
// take the ID first, the model-board and release-image calls take it last. The lambdas hide this
// difference. A new kind needs its own entry with all six fields, since onFactory calls the chosen
// pointer without testing it for null.
const KindOps kKinds[] = {
    {"team", bckapi::kTeamMembersTmpl,
     [](VNBCKAPI& f, VNAllMembers& o, int p, int n, const UUID& id) { return f.TeamMembersListByPage(id, o, p, n); },
     [](VNBCKAPI& f, VNAllMembers& o, const UUID& id) { return f.TeamMembersGetAll(id, o); },
     [](VNBCKAPI& f, const std::vector<VNMember>& m, VNMembers* r, const UUID& id) {
       return f.TeamMembersPut(id, m, r);
     },
     [](VNBCKAPI& f, const UUID& id) { return f.TeamMembersBye(id); }},
    {"project", bckapi::kProjectMembersTmpl,
     [](VNBCKAPI& f, VNAllMembers& o, int p, int n, const UUID& id) { return f.ProjectMembersListByPage(id, o, p, n); },
     [](VNBCKAPI& f, VNAllMembers& o, const UUID& id) { return f.ProjectMembersGetAll(id, o); },
     [](VNBCKAPI& f, const std::vector<VNMember>& m, VNMembers* r, const UUID& id) {
       return f.ProjectMembersPut(id, m, r);
     },
     [](VNBCKAPI& f, const UUID& id) { return f.ProjectMembersBye(id); }},
    {"model-board", bckapi::kBoardModelMembersTmpl,
     [](VNBCKAPI& f, VNAllMembers& o, int p, int n, const UUID& id) {
       return f.BoardModelMembersListByPage(o, p, n, id);
     },
     [](VNBCKAPI& f, VNAllMembers& o, const UUID& id) { return f.BoardModelMembersGetAll(o, id); },
     [](VNBCKAPI& f, const std::vector<VNMember>& m, VNMembers* r, const UUID& id) {
       return f.BoardModelMembersPut(m, r, id);
     },
     [](VNBCKAPI& f, const UUID& id) { return f.BoardModelMembersBye(id); }},
    {"release-image", bckapi::kRelImageMembersTmpl,
     [](VNBCKAPI& f, VNAllMembers& o, int p, int n, const UUID& id) {
       return f.RelImageMembersListByPage(o, p, n, id);
     },
     [](VNBCKAPI& f, VNAllMembers& o, const UUID& id) { return f.RelImageMembersGetAll(o, id); },
     [](VNBCKAPI& f, const std::vector<VNMember>& m, VNMembers* r, const UUID& id) {
       return f.RelImageMembersPut(m, r, id);
     },
     [](VNBCKAPI& f, const UUID& id) { return f.RelImageMembersBye(id); }},
    {"release-project", bckapi::kRelProjectMembersTmpl,
     [](VNBCKAPI& f, VNAllMembers& o, int p, int n, const UUID& id) {
       return f.RelProjectMembersListByPage(id, o, p, n);
     },
     [](VNBCKAPI& f, VNAllMembers& o, const UUID& id) { return f.RelProjectMembersGetAll(id, o); },
     [](VNBCKAPI& f, const std::vector<VNMember>& m, VNMembers* r, const UUID& id) {
       return f.RelProjectMembersPut(id, m, r);
     },
     [](VNBCKAPI& f, const UUID& id) { return f.RelProjectMembersBye(id); }},
};

// Returns a pointer into the static table, so callbacks can keep it for the whole run. An unknown
// kind gives nullptr, which onFactory turns into an error and getPossibleMemberInfo treats as
// having nobody to invite.
const KindOps* kindOps(const VNCliObjectType& kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// Calls op on the run's factory client, when the kind has it and the client is there.
template <class Op, class... A>
Error onFactory(const KindOps* ops, Op KindOps::*op, A&&... a) {
  // Tested before the client is asked for, so an unsupported kind is reported as such even when no
  // client can be had.
  if (!ops) return Error(kUnsupported);
  auto api = factoryAPI();
  if (!api) return api.error();
  // The member pointer picks the field of the table entry, for example &KindOps::page, and the
  // function found there is called. The first star opens the result, the second the client pointer
  // it holds.
  return (ops->*op)(**api, std::forward<A>(a)...);
}

// ---- Small pieces --------------------------------------------------------------------------------

void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

// Completes a step line that cannot fail.
void stepDone(printer::VNPrinter& out) { out.CustomColorPrint("GREEN", "[OK]\n"); }

// The separator goes before every item but the first, so an empty list gives an empty string and a
// single item stands without a comma.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

Error needMemberArgument(const std::vector<std::string>& args) {
  // args[0] names the object and the members start at args[1], so two is the least: {"proj"} is
  // refused, {"proj", "alice"} passes. selectMembers relies on this check having been made.
  if (args.size() >= 2) return {};
  state().cliLogger.error(kNoMemberLog);
  return Error(kNoMemberErr);
}

// The roles of --role, refused when there are none: a member sent without a role is removed
// from the object, so neither an addition nor a change of roles can go on with an empty list.
Result<std::vector<std::string>> wantedRoles(Ctx& x) {
  auto labels = x.list("role");
  // A failure to read the flag is kept apart from an empty list, which gets its own message below.
  if (!labels) return fail(labels.error());
  if (labels->empty()) return failf("required flag(s) \"{}\" not set", "role");
  return labels;
}

// The current members named by args[1..], by pseudo or else by UUID, in the factory's order.
std::vector<const VNMember*> selectMembers(const VNAllMembers& current, const std::vector<std::string>& args) {
  std::vector<const VNMember*> out;
  // The search starts after args[0], so the object's own name never selects a member. It needs a
  // non-empty args, as begin() + 1 would be invalid otherwise.
  auto named = [&](const std::string& text) { return std::find(args.begin() + 1, args.end(), text) != args.end(); };
  for (const auto& m : current.Data) {
    // The loop runs over the members, not the arguments, so someone named twice, or by both pseudo
    // and UUID, is taken once. Arguments that match nobody are passed over. The pointers refer to
    // entries of current, which must stay alive and unchanged while they are used.
    if (named(m.Pseudo) || named(m.ID.toString())) out.push_back(&m);
  }
  return out;
}

// The closing request of add, update and delete: one PUT of the whole list.
Error sendMembers(printer::VNPrinter& out, const PutMembersCB& put, const std::string& text,
                  const std::vector<VNMember>& members, const UUID& object) {
  // The text is left without a newline, so the outcome completes the same line. It is printed
  // before the request starts, because put runs as an argument of stepResult on the next line.
  step(out, text);
  return stepResult(out, put(members, nullptr, object));
}

// The labels of the member's roles; a role without a label shows nothing, not even a separator.
std::string roleText(const VNMember& m) {
  std::string out;
  for (const auto& r : m.Roles) {
    if (r.Label.empty()) continue;
    // Tests the text built so far rather than the index, so skipped roles leave no stray comma:
    // labels "", "dev", "ops" give "dev, ops".
    if (!out.empty()) out += ", ";
    out += r.Label;
  }
  return out;
}

std::string fullName(const VNMember& m) {
  // The last name decides: absent or empty, the whole name shows as not set, even when there is a
  // first name.
  if (!m.LastName || m.LastName->empty()) return "[Not set]";
  return m.FirstName.value_or("") + " " + *m.LastName;
}

}  // namespace

// ---- Selectors ---------------------------------------------------------------------------------

ListMembersPerPageCB getListMembersPerPageCB(const VNCliObjectType& kind) {
  // The table is searched once, when the callback is made, and the pointer is captured by value.
  // Making a callback for an unsupported kind does not fail; the error comes when it is called.
  // The three selectors below work the same way.
  return [ops = kindOps(kind)](VNAllMembers& out, int page, int perPage, const UUID& object) {
    return onFactory(ops, &KindOps::page, out, page, perPage, object);
  };
}

GetAllMembersCB getGetAllMembersCB(const VNCliObjectType& kind) {
  return [ops = kindOps(kind)](VNAllMembers& out, const UUID& object) {
    return onFactory(ops, &KindOps::all, out, object);
  };
}

PutMembersCB getPutMembersCB(const VNCliObjectType& kind) {
  return [ops = kindOps(kind)](const std::vector<VNMember>& members, VNMembers* result, const UUID& object) {
    return onFactory(ops, &KindOps::put, members, result, object);
  };
}

MembersByeCB getMembersByeCB(const VNCliObjectType& kind) {
  return [ops = kindOps(kind)](const UUID& object) { return onFactory(ops, &KindOps::bye, object); };
}

// ---- Roles and invitees ------------------------------------------------------------------------

Result<std::vector<VNRole>> convertRolesListToRolesStruct(const std::vector<std::string>& labels,
                                                          const VNCliObjectType& kind) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  // A working copy from which each label found in the offer is struck out; what remains at the end
  // is what the object does not offer.
  std::vector<std::string> leftOver = labels;
  vnapiv1::VNRoles offered;
  if (Error e = (*api)->GetPossibleRolesForObject(kind, offered)) return fail(e);
  std::vector<VNRole> out;
  for (const auto& role : offered.Roles) {
    // Labels are compared exactly, case included. The result follows the order of the offer, not
    // the order typed, and holds the factory's full role objects rather than bare labels.
    if (std::find(labels.begin(), labels.end(), role.Label) == labels.end()) continue;
    out.push_back(role);
    auto it = std::find(leftOver.begin(), leftOver.end(), role.Label);
    if (it != leftOver.end()) {
      *it = std::move(leftOver.back());
      // The last entry fills the gap and is then dropped, which avoids shifting the others but
      // changes their order. With a, b, c and only a offered, leftOver becomes c, b, and the error
      // lists them that way.
      leftOver.pop_back();
    }
  }
  // One unknown label fails the whole conversion, so callers never go on with only part of the
  // roles asked for.
  if (leftOver.empty()) return out;
  const bool one = leftOver.size() == 1;
  return failf("the following role{} {} not available for the object '{}': {}", one ? "" : "s", one ? "is" : "are",
               kind, joined(leftOver));
}

Result<VNMember> getPossibleMemberInfo(const std::string& pseudo, const VNCliObjectType& kind, const UUID& object) {
  VNAllMembers invitable;
  // A kind missing from the table makes no request; the list stays empty and the call ends with
  // the "no member" error below.
  if (const KindOps* ops = kindOps(kind)) {
    auto api = factoryAPI();
    if (!api) return fail(api.error());
    if (Error e = (*api)->GenericMembersGetAll(object, ops->membersPath, true, pseudo, invitable)) return fail(e);
  }
  for (auto& m : invitable.Data) {
    // The reply is not taken as an exact match: only an entry with this very pseudo is accepted. A
    // UUID is not compared here, unlike in selectMembers. Moving the entry out is fine, since the
    // list is local and dropped on return.
    if (m.Pseudo == pseudo) return std::move(m);
  }
  return failf("no member has been found with the identifier \"{}\"", pseudo);
}

cli::Completions getObjectRolesAsTab(const VNCliObjectType& kind) {
  cli::Completions out;
  // Set before the first early return, so that a failed lookup still turns off file name
  // completion.
  out.directive = cli::CompNoFileComp;
  auto api = factoryAPI();
  if (!api) return out;
  vnapiv1::VNRoles offered;
  // A failure gives an empty list of suggestions rather than an error, since completion runs while
  // the user is still typing.
  if ((*api)->GetPossibleRolesForObject(kind, offered)) return out;
  for (const auto& r : offered.Roles) out.values.push_back(r.Label);
  return out;
}

// ---- Operations ------------------------------------------------------------------------------

Error membersList(Ctx& x, const VNCliObjectType& kind, const UUID& object) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  ListMembersPerPageCB onePage = getListMembersPerPageCB(kind);
  printer::PrintPagesParam<ListPage<VNMember>> p;
  p.Verbose = *verbose;
  // Matches the ID, pseudo, type and roles lines that _printOneMember writes for a member without
  // invitation status; keep the two in step.
  p.NbLinesPerObj = kMemberBlockLines;
  p.DisplayCB = [](const ListPage<VNMember>& pg, bool v, printer::TabWriter& w) {
    return displayMembers(pg.items, v, w);
  };
  // Off the pager the next page is asked while this one is printed (the pages are flushed one
  // by one: a long list costs the memory of two pages).
  p.Prefetch = true;
  // Captures onePage and object by reference, so the callback must not be used after this method
  // returns. The reply is local to each call, so a page being fetched shares no storage with the
  // page being printed.
  p.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<ListPage<VNMember>>> {
    VNAllMembers reply;
    if (Error e = onePage(reply, page, perPage, object)) return fail(e);
    // Members of a braced list are evaluated left to right: the entries are handed over first, and
    // replyPaging gets the reply after that.
    return printer::Page<ListPage<VNMember>>{ListPage<VNMember>{std::move(reply.Data)}, replyPaging(reply)};
  };
  return x.out.InteractivelyPrintPages(p, x.st().settings.getBool("noheader"));
}

Error membersAdd(Ctx& x, const std::vector<std::string>& args, const VNCliObjectType& kind, const std::string& name,
                 const UUID& object) {
  PutMembersCB put = getPutMembersCB(kind);
  auto labels = wantedRoles(x);
  if (!labels) return labels.error();
  // Roles are checked before any member is looked up, so an unknown role stops the command early.
  // The same role list is then given to every member of this run.
  auto roles = convertRolesListToRolesStruct(*labels, kind);
  if (!roles) return roles.error();
  const std::string typed = displayText(joined(*labels));
  // Without this check, the loop below would not run and an empty list would be sent.
  if (Error e = needMemberArgument(args)) return e;

  std::vector<VNMember> toSend;
  for (size_t i = 1; i < args.size(); ++i) {
    auto found = getPossibleMemberInfo(args[i], kind, object);
    // One name that is not found ends the command before the PUT, so nobody is added, not even
    // those whose step lines were already shown as OK. With two names and the second unknown, no
    // change is requested.
    if (!found) return found.error();
    found->Roles = *roles;
    toSend.push_back(std::move(*found));
    // The pseudo is read from toSend, as found has just been moved from.
    step(x.out, fmt::format("Initialization: member \"{}\", with role(s) \"{}\" for the {} \"{}\"...\t",
                            displayText(toSend.back().Pseudo), typed, kind, displayText(name)));
    stepDone(x.out);
  }
  return sendMembers(x.out, put, "Request the factory to add the member(s)...\t", toSend, object);
}

Error membersUpdate(Ctx& x, const std::vector<std::string>& args, const VNCliObjectType& kind, const std::string& name,
                    const UUID& object) {
  GetAllMembersCB all = getGetAllMembersCB(kind);
  PutMembersCB put = getPutMembersCB(kind);
  auto labels = wantedRoles(x);
  if (!labels) return labels.error();
  auto roles = convertRolesListToRolesStruct(*labels, kind);
  if (!roles) return roles.error();
  const std::string typed = displayText(joined(*labels));
  // Must come before selectMembers, which skips args[0] without checking that it is there.
  if (Error e = needMemberArgument(args)) return e;

  VNAllMembers current;
  // Only current members can be updated, so the full list is fetched and filtered here, instead of
  // one lookup per name as in membersAdd.
  if (Error e = all(current, object)) return e;
  std::vector<VNMember> toSend;
  for (const VNMember* m : selectMembers(current, args)) {
    toSend.push_back(*m);
    // Replaces the roles on the copy, so the new list takes the place of the old one and is not
    // merged with it. The fetched entry that m points to stays as it was.
    toSend.back().Roles = *roles;
    step(x.out, fmt::format("Initialization: member \"{}\", with role(s) \"{}\" for the {} \"{}\"...\t",
                            displayText(m->Pseudo), typed, kind, displayText(name)));
    stepDone(x.out);
  }
  // An error here, where membersDelete only warns. It is raised only when no argument matched; if
  // some did, the update goes on with those.
  if (toSend.empty()) return Error("no member to update found in the list for the given object");
  return sendMembers(x.out, put, "Request the factory to update the member(s)...\t", toSend, object);
}

Error membersDelete(Ctx& x, const std::vector<std::string>& args, const VNCliObjectType& kind, const std::string& name,
                    const UUID& object) {
  GetAllMembersCB all = getGetAllMembersCB(kind);
  PutMembersCB put = getPutMembersCB(kind);
  // There is no role to check when deleting, so this comes first; it also protects the args[0]
  // skip in selectMembers.
  if (Error e = needMemberArgument(args)) return e;

  VNAllMembers current;
  if (Error e = all(current, object)) return e;
  std::vector<VNMember> toSend;
  std::vector<std::string> pseudos;
  for (const VNMember* m : selectMembers(current, args)) {
    toSend.push_back(*m);
    toSend.back().Roles = std::vector<VNRole>{};  // written as [], which removes the member
    // Cleaned for display once here and used again in the confirmation question, so the user is
    // asked about the members actually matched, not about the arguments typed.
    pseudos.push_back(displayText(m->Pseudo));
    step(x.out, fmt::format("Initialization: member \"{}\", to be deleted from the {} \"{}\"...\t", pseudos.back(),
                            kind, displayText(name)));
    stepDone(x.out);
  }
  if (toSend.empty()) {
    // Nothing to remove counts as success: the command logs a warning and returns no error,
    // without asking for confirmation or sending a request.
    x.st().cliLogger.warn("no member given to delete found in the members list for the given object");
    return {};
  }
  auto go = confirmBeforeDelete(x.cmd, "member(s)", joined(pseudos));
  if (!go) return go.error();
  // Declining is not an error either. Up to this point nothing has been changed on the factory, so
  // leaving here has no effect on the object.
  if (!*go) return {};
  return sendMembers(x.out, put, "Request the factory to delete the member(s)...\t", toSend, object);
}

Error membersBye(const VNCliObjectType& kind, const std::string& name, const UUID& object) {
  // This operation gets no Ctx, so it asks for the printer itself and must check that it got one
  // before writing.
  auto out = cliPrinter();
  if (!out) return out.error();
  (*out)->CustomColorPrintLn("RESET", "-- Membership quitting requested by user --");
  MembersByeCB bye = getMembersByeCB(kind);
  step(**out, fmt::format("Request the factory to quit the {} \"{}\" membership...\t", kind, displayText(name)));
  return stepResult(**out, bye(object));
}

// ---- Displays ----------------------------------------------------------------------------------

Error _printOneMember(const VNMember& m, bool verbose, bool withHeader, printer::TabWriter& w) {
  // An empty status marks a member without invitation data; both layouts below then leave out the
  // full name and the status.
  const bool invited = !m.InvitationStatus.empty();
  if (verbose) {
    w.println("Member ID:\t", m.ID.toString());
    w.println("Pseudo:\t", displayText(m.Pseudo));
    w.println("Type:\t", displayText(m.Type));
    // For a member without invitation status this is the last line of the block, so its result is
    // kept to be returned.
    Error e = w.println("Role(s):\t", displayText(roleText(m)));
    if (!invited) return e;
    w.println("Full name:\t", displayText(fullName(m)));
    return w.println("Invitation status:\t", displayText(m.InvitationStatus));
  }
  // displayMembers passes false and writes the header itself, once per page; true is for a member
  // printed alone.
  if (withHeader) w.println(invited ? kLongHeader : kShortHeader);
  if (!invited) return w.println(displayText(m.Pseudo), "\t", displayText(m.Type), "\t", displayText(roleText(m)));
  // Five cells in the order of kLongHeader. A change of order here must be made there too.
  return w.println(displayText(m.Pseudo), "\t", displayText(m.Type), "\t", displayText(fullName(m)), "\t",
                   displayText(roleText(m)), "\t", displayText(m.InvitationStatus));
}

Error displayMembers(const vnapiv1::List<VNMember>& members, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < members.size(); ++i) {
    if (verbose) {
      // A blank line goes between blocks, not before the first one, and verbose output has no
      // header row.
      if (i > 0) w.println();
    } else if (i == 0) {
      // Every page has its own header: a page's rows may not have the shape of another's.
      w.println(members[0].InvitationStatus.empty() ? kShortHeader : kLongHeader);
    }
    // A failed write to the terminal has nowhere left to be reported.
    (void)_printOneMember(members[i], verbose, false, w);
  }
  return {};
}

// ---- The commands of a members group -----------------------------------------------------------

MemberCmdTexts memberCmdTexts(const std::string& idWord, const std::string& objectWord) {
  // The words fill the angle brackets and the sentences: "project-ID" and "project" give "list
  // <project-ID>" and "List all the members of the project". Designated initializers must follow
  // the order in which the fields are declared.
  return {
      .listUse = fmt::format("list <{}>", idWord),
      .listShort = fmt::format("List all the members of the {}", objectWord),
      .updateUse = fmt::format("update <{}> <member-ID> --role=<role>", idWord),
      .updateShort = fmt::format("Update the {} member's roles", objectWord),
      .updateLong = fmt::format("Change the roles of the member <member-ID> in the {} <{}> with the new role(s) <role>",
                                objectWord, idWord),
      .deleteUse = fmt::format("delete <{}> <member-ID>", idWord),
      .deleteShort = fmt::format("Delete a member of the {}", objectWord),
      .deleteLong = fmt::format("Delete the member <member-ID> from the {} <{}>", objectWord, idWord),
      .quitUse = fmt::format("quit <{}>", idWord),
      .quitShort = fmt::format("Quit the {} membership", objectWord),
  };
}

// ---- Project members -----------------------------------------------------------------------------

namespace {

void banner(printer::VNPrinter& out, const char* format) {
  // The format arrives as an ordinary pointer, so fmt cannot check it while compiling and needs
  // fmt::runtime. Each caller's text must hold valid placeholders for the single argument,
  // otherwise fmt throws when the command runs.
  out.CustomColorPrint("RESET", fmt::format(fmt::runtime(format), VNCliObjProject));
}

}  // namespace

Error getProjectMembers(Ctx& x) {
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  // The ID identifies the object in the requests; the project's name is not needed for a listing.
  return membersList(x, VNCliObjProject, project->ID);
}

// The addition names the project by its slug, where the other commands give its name.
Error addProjectMembers(Ctx& x) {
  banner(x.out, "-- Addition of members in {} requested by user --\n");
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  return membersAdd(x, x.args, VNCliObjProject, project->Slug, project->ID);
}

Error updateProjectMembers(Ctx& x) {
  banner(x.out, "-- Modification of member roles in {} requested by user --\n");
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  // The whole args go along, with the project still at index 0, because membersUpdate and its
  // helpers count members from index 1.
  return membersUpdate(x, x.args, VNCliObjProject, project->Name, project->ID);
}

Error deleteProjectMembers(Ctx& x) {
  banner(x.out, "-- Deletion of member from {} requested by user --\n");
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  return membersDelete(x, x.args, VNCliObjProject, project->Name, project->ID);
}

Error quitProjectMember(Ctx& x) {
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  // No arguments are passed on: quitting names no member, only the project to leave.
  return membersBye(VNCliObjProject, project->Name, project->ID);
}

void initPrjMembersCmd(cli::Command& members) {
  const MemberCmdTexts t = memberCmdTexts("project-ID", "project");
  // The verbose flag must be registered here because membersList reads it and fails if that read
  // fails.
  addVerbose(add(members, {.use = t.listUse,
                           .aliases = {"get"},
                           .shortHelp = t.listShort,
                           .run = getProjectMembers,
                           .needs = need::completeArgs,
                           .completeArgs = getListPrjsAsTab}));

  auto& addCmd = add(members, {.use = "add <project-ID> <member-ID> --role=<role>",
                               .shortHelp = "Add a user, or a team, as member of the project",
                               .longHelp = "Add the user, or the team, <member-ID> as member of the project "
                                           "<project-ID> and with the role(s) <role>",
                               .run = addProjectMembers,
                               .needs = need::completeArgs | need::completeFlags,
                               .completeArgs = getProjectsOrUsersToInviteAsTab});
  // Declared as a list, since wantedRoles reads it as one; the empty default is what lets it
  // notice that no role was given.
  addCmd.flags().StringSlice("role", "r", {},
                             "[Mandatory] Role to give to the user that will be added. This flag can be set several "
                             "times, if several roles are needed");
  requireFlag(addCmd, "role");
  completeFlag(addCmd, "role", getListRoleAsTab);

  auto& update = add(members, {.use = t.updateUse,
                               .shortHelp = t.updateShort,
                               .longHelp = t.updateLong,
                               .run = updateProjectMembers,
                               .needs = need::completeArgs | need::completeFlags,
                               .completeArgs = getProjectsOrMembersAsTab});
  // This flag is not marked as required the way it is for add. Without it, the run goes as far as
  // wantedRoles, which refuses the empty list with a "required flag(s)" message.
  update.flags().StringSlice("role", "r", {},
                             "[Mandatory] New roles to give to the specified member. This flag can be set several "
                             "times, if several roles are needed");
  completeFlag(update, "role", getListRoleAsTab);

  // The delete command has no role flag, so it asks only for argument completion; the force option
  // goes with the confirmation made in membersDelete.
  addForce(add(members, {.use = t.deleteUse,
                         .shortHelp = t.deleteShort,
                         .longHelp = t.deleteLong,
                         .run = deleteProjectMembers,
                         .needs = need::completeArgs,
                         .completeArgs = getProjectsOrMembersAsTab}));

  add(members, {.use = t.quitUse,
                .aliases = {"leave", "bye"},
                .shortHelp = t.quitShort,
                .run = quitProjectMember,
                .needs = need::completeArgs,
                .completeArgs = getListPrjsAsTab});
}

}  // namespace vn::cmd
