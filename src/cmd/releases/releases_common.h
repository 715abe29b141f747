// What the released-image, released-project and deployment commands share: the single-object
// form of a list entry, the detail lines of full records, the paged list, and the members
// sub-group both released kinds have.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/command.h"
#include "cmd/accounts/members.h"
#include "cmd/display_helpers.h"
#include "cmd/kit.h"
#include "cmd/state.h"
#include "core/strings.h"
#include "printer/printer.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::cmd::releases_detail {

inline constexpr const char* kReleaseHeader = "ID\t Slug\t Version\t Reference";

inline cli::Completions noFiles() {
  cli::Completions out;
  out.directive = cli::CompNoFileComp;
  return out;
}

// A record of any form in the single-object form, through its JSON: keys the entry lacks stay
// empty, and a key the full form declares again (deployments' per-board list) is read into the
// full form's own field. A failing copy leaves what was read.
template <class Full, class Entry>
Full asFull(const Entry& entry) {
  Full full;
  (void)vnapiv1::fromJson(vnapiv1::toJson(entry), full);  // both sides are our own records
  return full;
}

// "Access token(s):" and the jwt of every token, left out when there is none.
inline void printTokens(const vnapiv1::VNObjectAccessTokens& tokens, printer::TabWriter& w) {
  std::vector<std::string> jwts;
  for (const auto& t : tokens) {
    if (!t.JWT.empty()) jwts.push_back(displayText(t.JWT));
  }
  const std::string text = join(jwts, ", ");
  if (!text.empty()) w.println("Access token(s):\t", text);
}

// The factory's release details, whole, as JSON indented by four blanks.
template <class Info>
Error printDetailedInfo(const Info& info, printer::TabWriter& w) {
  w.println();
  w.println("[Detailed info]");
  w.println();
  return w.println(vnapiv1::toJson(info).dump(4, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A paged list of released objects: `fetch(reply, page, perPage)` asks for one page, `items(reply)`
// gives its entries, `display` prints them.
template <class Reply, class Entry, class Fetch, class Items, class Display>
Error listPages(Ctx& x, bool verbose, int blockLines, Fetch fetch, Items items, Display display) {
  printer::PrintPagesParam<ListPage<Entry>> param;
  param.Verbose = verbose;
  param.NbLinesPerObj = blockLines;
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<ListPage<Entry>>> {
    // The rows shown so far go out before the next page is fetched.
    x.out.ForceFlush();
    Reply reply;
    if (Error e = fetch(reply, page, perPage)) return fail(e);
    printer::Page<ListPage<Entry>> got;
    got.paging = {reply.Page, reply.PerPage, reply.TotalEntries};
    got.data.items = std::move(items(reply));
    return got;
  };
  param.DisplayCB = [&](const ListPage<Entry>& p, bool v, printer::TabWriter& w) { return display(p.items, v, w); };
  return x.out.InteractivelyPrintPages(param, x.st().settings.getBool("noheader"));
}

// What the member commands of one released kind need: the kind, the word its banners use, and
// the resolution of the first argument into the object's display name and UUID.
struct MemberKind {
  VNCliObjectType kind;
  const char* word;
  std::function<Result<std::pair<std::string, UUID>>(const std::vector<std::string>& args)> resolve;
};

enum class MemberOp { list, add, update, remove, quit };

// One member command: the banner of the changing ones first, then the object, then the generic
// membership.
inline Error runMembers(Ctx& x, const MemberKind& k, MemberOp op) {
  const char* banner = op == MemberOp::add      ? "-- Addition of members in {} requested by user --\n"
                       : op == MemberOp::update ? "-- Modification of member roles in {} requested by user --\n"
                       : op == MemberOp::remove ? "-- Deletion of member from {} requested by user --\n"
                                                : nullptr;
  if (banner) x.out.CustomColorPrint("RESET", fmt::format(fmt::runtime(banner), k.word));
  auto object = k.resolve(x.args);
  if (!object) return object.error();
  const auto& [name, id] = *object;
  switch (op) {
    case MemberOp::list:
      return membersList(x, k.kind, id);
    case MemberOp::add:
      return membersAdd(x, x.args, k.kind, name, id);
    case MemberOp::update:
      return membersUpdate(x, x.args, k.kind, name, id);
    case MemberOp::remove:
      return membersDelete(x, x.args, k.kind, name, id);
    case MemberOp::quit:
      break;
  }
  return membersBye(k.kind, name, id);
}

// The handlers and completions of one kind's `members` sub-group.
struct MemberCommands {
  Handler list, add, update, remove, quit;
  cli::CompletionFn objects, toInvite, members, roles;
};

// `members` with list, add, update, delete and quit, worded for the object's argument name
// (`idWord`) and the object's words.
inline void addMembersGroup(cli::Command& group, const std::string& idWord, const std::string& word,
                            const MemberCommands& m) {
  auto& members = add(group, {.use = "members", .shortHelp = "Members sub-commands group"});
  const MemberCmdTexts t = memberCmdTexts(idWord, word);
  addVerbose(add(members, {.use = t.listUse,
                           .aliases = {"get"},
                           .shortHelp = t.listShort,
                           .run = m.list,
                           .needs = need::completeArgs,
                           .completeArgs = m.objects}));

  auto& addCmd =
      add(members, {.use = fmt::format("add <{}> <member-ID> --role=<role>", idWord),
                    .shortHelp = fmt::format("Add a user, or a team, as member of the {}", word),
                    .longHelp = fmt::format("Add the user, or the team, <member-ID> as member of the {} <{}> "
                                            "and with the role(s) <role>",
                                            word, idWord),
                    .run = m.add,
                    .needs = need::completeArgs | need::completeFlags,
                    .completeArgs = m.toInvite});
  addCmd.flags().StringSlice("role", "r", {},
                             "[Mandatory] Role to give to the user that will be added. This flag can be set several "
                             "times, if several roles are needed");
  requireFlag(addCmd, "role");
  completeFlag(addCmd, "role", m.roles);

  auto& update = add(members, {.use = t.updateUse,
                               .shortHelp = t.updateShort,
                               .longHelp = t.updateLong,
                               .run = m.update,
                               .needs = need::completeArgs | need::completeFlags,
                               .completeArgs = m.members});
  update.flags().StringSlice("role", "r", {},
                             "[Mandatory] New roles to give to the specified member. This flag can be set several "
                             "times, if several roles are needed");
  completeFlag(update, "role", m.roles);

  addForce(add(members, {.use = t.deleteUse,
                         .shortHelp = t.deleteShort,
                         .longHelp = t.deleteLong,
                         .run = m.remove,
                         .needs = need::completeArgs,
                         .completeArgs = m.members}));

  add(members, {.use = t.quitUse,
                .aliases = {"leave", "bye"},
                .shortHelp = t.quitShort,
                .run = m.quit,
                .needs = need::completeArgs,
                .completeArgs = m.objects});
}

}  // namespace vn::cmd::releases_detail
