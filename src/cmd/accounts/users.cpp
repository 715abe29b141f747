/*
 * Runs the user commands: listing, showing, creating, updating, disabling and enabling. The
 * commands that change a user open a step line, send one request through requestAndWait and then
 * wait for the event about the user in the reply, which userEventWait describes. Disabling and
 * enabling share switchUser, because the factory has a single request that flips the state.
 * Listing and creating first require administrator rights, and updating is limited to the current
 * user. initUsersCmd attaches the commands and registers their events as a pre-run.
 */
#include "cmd/accounts/users.h"

#include <fmt/format.h>

#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnapiv1/events.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using vnapiv1::VNUser;
using vnapiv1::VNUserFull;
using vnapiv1::VNUsersFull;

namespace {

// Shared by the list and the single-user display; the row at the end of _printOneUser must keep
// these three columns in this order.
const char* const kHeader = "Pseudo\t Firstname\t Lastname";
const char* const kNoArgLog = "No user ID argument in the command line";
const char* const kNoArgErr = "A user ID is required for the requested operation, please provide one";

Result<std::string> userArg(const Ctx& x) { return getNThArg(1, x.args, kNoArgLog, kNoArgErr); }

bool nonblocking() { return state().settings.getBool("nonblocking"); }

// The wait for `name` about the user the factory replied with. A payload that does not decode
// ends the wait with its error and a red "[KO]" completing the step line.
EventWait userEventWait(printer::VNPrinter& out, const std::string& name, const VNUserFull& reply, VNUser* received) {
  // Can only be built once the factory has replied, as the ID and pseudo to wait for come from
  // that reply. Callers therefore create it inside the wait lambda.
  EventWait w;
  w.names = {name};
  w.identifier = reply.Pseudo;
  w.awaited = reply.ID;
  // The predicate is called after this function has returned. It owns a copy of the ID, but `out`
  // and the target of `received` must stay alive until the wait is over; callers keep `received`
  // in their own frame around requestAndWait.
  w.accept = [&out, id = reply.ID, received](const vnapiv1::EventMsg& m) -> Result<bool> {
    auto [user, err] = m.DecodeUser();
    if (err) {
      out.CustomColorPrint("RED", "[KO]\n");
      return fail(err);
    }
    // An event about another user is not an error: false means it is not the awaited one. If bob's
    // event comes while alice is being disabled, it is passed over and `received` stays untouched.
    if (!(user.ID == id)) return false;
    // Creation passes a null pointer, since it does not use the user carried by the event.
    if (received) *received = std::move(user);
    return true;
  };
  return w;
}

// One page of the users, as the pager asks for it.
struct UsersPage {
  vnapiv1::List<VNUserFull> users;
  // Gives the users alone, without the paging fields of the reply they came in.
  ojson toJson() const { return vnapiv1::toJson(users); }
};

// disable and enable: one toggle request for both, sent only when the user is not already in
// the state asked for.
Error switchUser(Ctx& x, bool disable) {
  x.out.CustomColorPrintLn("RESET", disable ? "------ User disabling requested by user -----"
                                            : "------ User enabling requested by user -----");
  auto id = userArg(x);
  if (!id) return id.error();
  VNUserFull user;
  // Reads the current state, which the test below depends on. An unknown user ends the command
  // before any step line.
  if (Error e = getUserStructFromAnyID(*id, user)) return e;
  const std::string pseudo = displayText(user.Pseudo);

  x.out.CustomColorPrint(
      "RESET", fmt::format("Checking that the user \"{}\" is {}... \t", pseudo, disable ? "enabled" : "disabled"));
  // The request flips the state, so sending it for a user already in the wanted state would do the
  // opposite. Disabling a disabled user compares true with true and stops here; for an enabled
  // user false differs from true and the command goes on.
  if (user.Disabled == disable)
    return stepResult(x.out, Error(disable ? "the user that you are trying to disable is already disabled"
                                           : "the user that you are trying to enable is already enabled"));
  // Completes the checking line before the next step opens its own.
  stepOK(x.out);

  x.out.CustomColorPrint("RESET", fmt::format("{} of \"{}\" user...\t", disable ? "Disabling" : "Enabling", pseudo));
  VNUserFull reply;
  VNUser received;
  // The request carries only the user's UUID, not the wanted state, hence the check on the reply.
  // EvtUserDisable is awaited in both directions, for enabling as well as disabling.
  Error e = requestAndWait(
      [&]() -> Error {
        if (Error e = x.factory().UserDisableEnable(user.ID.toString(), &reply)) return e;
        // Printed before the state is checked, so the record that came back is shown even when the
        // step then fails.
        if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
        // The factory only switches the state: when someone switched it meanwhile, our request
        // undid theirs instead of doing what was asked, and that is no success.
        if (reply.Disabled != disable)
          return Error(fmt::format("the user \"{}\" has not been {}, its state changed meanwhile", pseudo,
                                   disable ? "disabled" : "enabled"));
        return {};
      },
      [&] { return userEventWait(x.out, vnapiv1::EvtUserDisable, reply, &received); });
  if (e) return e;
  // Nothing was awaited in this mode, so `received` is still empty and must not be printed.
  if (nonblocking()) return {};
  return printRecord(x.out, received, false, displayNothing);
}

}  // namespace

// ---- Administrator test ------------------------------------------------------------------------

Result<bool> isCurrentUserAdmin(const std::string& kind) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  // A failed request comes back as an error, not as false, so callers must test the result before
  // they read the bool.
  vnapiv1::VNRoles roles;
  if (Error e = (*api)->UserGetMyRole(roles)) return fail(e);
  for (const auto& r : roles.Roles) {
    // An "admin" role counts only for its own kind of object, unless `kind` is empty. With just
    // the admin role on "team", asking for "user" gives false and asking for "" gives true.
    if (r.Label == "admin" && (kind.empty() || r.Object == kind)) return true;
    // "superAdmin" is accepted whatever object it is attached to.
    if (r.Label == "superAdmin") return true;
  }
  return false;
}

// ---- Flags -------------------------------------------------------------------------------------

Error prepareUserStruct(cli::Command& c, VNUserFull& user, bool creating) {
  auto read = [&](const char* name) -> Result<std::string> {
    auto v = c.flags().getString(name);
    if (!v) logFlagError(name);
    return v;
  };
  std::string pseudo;
  // Only `add` defines a pseudo flag. Reading it for an update would fail, and the pseudo of an
  // existing user is left as it is.
  if (creating) {
    auto p = read("pseudo");
    if (!p) return p.error();
    pseudo = std::move(*p);
  }
  // The flags are all read into this array before the record is touched, so a failure on the last
  // one does not leave a half-filled user.
  std::string values[4];
  const char* names[4] = {"email", "firstname", "lastname", "phone"};
  for (int i = 0; i < 4; ++i) {
    auto v = read(names[i]);
    if (!v) return v.error();
    values[i] = std::move(*v);
  }
  // Must stay in the order of `names`: index 0 is the email in both arrays, index 3 the phone. A
  // mismatch would compile and silently swap values.
  std::string* fields[4] = {&user.Email, &user.Firstname, &user.Lastname, &user.Phone};
  if (creating) user.Pseudo = std::move(pseudo);
  for (int i = 0; i < 4; ++i) {
    // On creation each value is copied, including the empty text of an optional flag that was not
    // given. On an update, a value equal to the marker leaves the field as it was read.
    if (!creating && values[i] == kKeepCurrentValue) continue;
    *fields[i] = std::move(values[i]);
  }
  return {};
}

// ---- Handlers ----------------------------------------------------------------------------------

Error initEventUser(Ctx&) {
  return CLIRegisterToMultipleEvents(
      {vnapiv1::EvtUserAdd, vnapiv1::EvtUserDelete, vnapiv1::EvtUserDisable, vnapiv1::EvtUserStateChange});
}

Error getUsersList(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  // Checked before the pager starts, so a user without the rights gets one plain error and no
  // listing request is sent.
  if (Error e = requireUserAdmin()) return e;
  auto& api = x.factory();
  printer::PrintPagesParam<UsersPage> p;
  p.Verbose = *verbose;
  // Height of the verbose block of _printOneUser: ID, Pseudo, Email, Firstname, Lastname, Phone
  // and Disabled. The two must change together.
  p.NbLinesPerObj = 7;
  p.DisplayCB = [](const UsersPage& pg, bool v, printer::TabWriter& w) { return displayUsers(pg.users, v, w); };
  p.GetPageCB = [&api](int page, int perPage) -> Result<printer::Page<UsersPage>> {
    VNUsersFull reply;
    if (Error e = api.UsersFullGetListByPage(reply, page, perPage)) return fail(e);
    // The users are moved out before replyPaging is evaluated, so it may read the paging fields
    // only.
    return printer::Page<UsersPage>{UsersPage{std::move(reply.Users)}, replyPaging(reply)};
  };
  return x.out.InteractivelyPrintPages(p, x.st().settings.getBool("noheader"));
}

Error getUser(Ctx& x) {
  auto id = userArg(x);
  if (!id) return id.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  VNUserFull user;
  if (Error e = getUserStructFromAnyID(*id, user)) return e;
  // The result of the printing is the result of the command: a failed write makes it fail.
  return printRecord(x.out, user, *verbose, displayOneUser);
}

Error createUser(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "------ User creation requested by user -----");
  // Comes before the flags are read, so missing rights are reported first.
  if (Error e = requireUserAdmin()) return e;
  VNUserFull user;
  if (Error e = prepareUserStruct(x.cmd, user, true)) return e;
  auto& log = x.st().cliLogger;
  log.infof("Asking for the creation of the user: \"{}\"", user.Pseudo);
  log.debugf("Asking for the creation of the user: {}", vnapiv1::toJsonText(user));
  x.out.CustomColorPrint("RESET", fmt::format("Creation of \"{}\" user...\t", displayText(user.Pseudo)));

  VNUserFull created;
  // The wait only confirms the creation. What is printed afterwards comes from the reply in
  // `created`, which is why no target is given for the event's user.
  Error e = requestAndWait(
      [&]() -> Error {
        if (Error e = x.factory().UserCreate(&user, &created)) return e;
        return printRecord(x.out, created, false, displayNothing);
      },
      [&] { return userEventWait(x.out, vnapiv1::EvtUserAdd, created, nullptr); });
  if (e) return e;
  return x.out.CustomColorPrintLn("RESET",
                                  fmt::format("Slug of the created {}: {}", "user", displayText(created.Pseudo)));
}

Error updateUser(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "------ User update requested by user -----");
  auto id = userArg(x);
  if (!id) return id.error();
  // Compared as typed: the current user's own pseudo or UUID is refused too, only the word "me" is
  // accepted.
  if (*id != "me")
    return Error("you are trying to update another profile than yours, this is not supported for the moment");
  VNUserFull user;
  // The current profile is the base that the flags are laid over, so fields without a flag are
  // sent back unchanged. Reading and updating both use the requests for the current user, and no
  // ID is passed.
  if (Error e = x.factory().UsersGetMe(user)) return e;
  if (Error e = prepareUserStruct(x.cmd, user, false)) return e;
  auto& log = x.st().cliLogger;
  log.infof("Asking for the update of the user: \"{}\"", user.Pseudo);
  log.debugf("Asking for the update of the user: {}", vnapiv1::toJsonText(user));
  x.out.CustomColorPrint("RESET", fmt::format("Update of \"{}\" user...\t", displayText(user.Pseudo)));

  // Two different types: the reply is a full user, while the event carries the plain VNUser. The
  // first supplies the ID to wait for, the second is what gets printed at the end.
  VNUserFull updated;
  VNUser received;
  Error e = requestAndWait(
      [&]() -> Error {
        if (Error e = x.factory().UserUpdateMe(&user, &updated)) return e;
        return printRecord(x.out, updated, false, displayNothing);
      },
      [&] { return userEventWait(x.out, vnapiv1::EvtUserStateChange, updated, &received); });
  if (e) return e;
  if (nonblocking()) return {};
  return printRecord(x.out, received, false, displayNothing);
}

Error disableUser(Ctx& x) { return switchUser(x, true); }
Error enableUser(Ctx& x) { return switchUser(x, false); }

// ---- Displays ----------------------------------------------------------------------------------

Error _printOneUser(const VNUserFull& u, bool verbose, bool withHeader, printer::TabWriter& w) {
  // These 7 lines are the block height given to the pager in getUsersList.
  if (verbose) {
    w.println("ID:\t", u.ID.toString());
    w.println("Pseudo:\t", displayText(u.Pseudo));
    w.println("Email:\t", displayText(u.Email));
    w.println("Firstname:\t", displayText(u.Firstname));
    w.println("Lastname:\t", displayText(u.Lastname));
    w.println("Phone:\t", displayText(u.Phone));
    return w.println("Disabled:\t", u.Disabled);
  }
  if (withHeader) w.println(kHeader);
  return w.println(displayText(u.Pseudo), "\t", displayText(u.Firstname), "\t", displayText(u.Lastname));
}

Error displayUsers(const vnapiv1::List<VNUserFull>& users, bool verbose, printer::TabWriter& w) {
  // Two verbose users are separated by one empty line, with none before the first or after the
  // last. Rows get their header just before the first user, so an empty page writes nothing.
  for (size_t i = 0; i < users.size(); ++i) {
    if (verbose) {
      if (i > 0) w.println();
    } else if (i == 0) {
      manageHeaderPrint(kHeader, w);
    }
    if (Error e = _printOneUser(users[i], verbose, false, w)) return e;
  }
  return {};
}

Error displayOneUser(const VNUserFull& u, bool verbose, printer::TabWriter& w) {
  // Passes true so that a user shown alone gets the header line directly; displayUsers passes
  // false and handles the header itself.
  return _printOneUser(u, verbose, true, w);
}

// ---- Completion --------------------------------------------------------------------------------

cli::Completions getListUserAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  cli::Completions out;
  out.directive = cli::CompNoFileComp;
  // Added before any request, so "me" is proposed even when the factory cannot be reached or the
  // user has no rights on the others.
  out.values.push_back("me");
  auto admin = isCurrentUserAdmin("user");
  // A failed role request and a plain "no" end the same way, with "me" alone. The result must be
  // tested before it is dereferenced.
  if (!admin || !*admin) return out;
  auto api = factoryAPI();
  if (!api) return out;
  VNUsersFull all;
  if (Error e = (*api)->UsersFullGetList(all)) return out;
  for (const auto& u : all.Users) out.values.push_back(u.Pseudo);
  return out;
}

// ---- Builder -----------------------------------------------------------------------------------

void initUsersCmd(cli::Command& root) {
  auto& users = add(root, {.use = "users", .shortHelp = "Users commands group"});

  addVerbose(add(users, {.use = "list",
                         .aliases = {"ls"},
                         .shortHelp = "List the users from the velnora infrastructure",
                         .run = getUsersList}));

  addVerbose(add(users, {.use = "get <user-ID>",
                         .shortHelp = "Get the properties of a user",
                         .longHelp = "Get the properties of the user <user-ID>, if he is equal to \"me\", the get is "
                                     "done on the current user",
                         .run = getUser,
                         .needs = need::completeArgs,
                         .completeArgs = getListUserAsTab}));

  // The events are registered by the pre-run, ahead of the creation request, so that the answer to
  // it cannot come before anyone listens.
  auto& create = add(users, {.use = "add",
                             .shortHelp = "Create a new user",
                             .run = createUser,
                             .needs = need::events,
                             .preRun = initEventUser});
  create.flags().String("pseudo", "p", "", "[Mandatory] Pseudo of the new user");
  create.flags().String("email", "e", "", "[Mandatory] Email of the new user");
  create.flags().String("firstname", "f", "", "[Optional] Firstname of the new user");
  create.flags().String("lastname", "n", "", "[Optional] Lastname of the new user");
  create.flags().String("phone", "", "", "[Optional] Phone number of the new user");
  requireFlag(create, "pseudo");
  requireFlag(create, "email");

  auto& update = add(users, {.use = "update <user-ID>",
                             .aliases = {"upd"},
                             .shortHelp = "Update a user settings",
                             .longHelp = "Update the settings of user <user-ID>, if he is equal to \"me\", the update "
                                         "is done on the current user",
                             .run = updateUser,
                             .needs = need::completeArgs | need::events,
                             .preRun = initEventUser,
                             .completeArgs = getListUserAsTab});
  // Defaults to the keep-current marker, where `add` defaults to an empty text: this is how
  // prepareUserStruct tells a flag that was not given from one that was.
  update.flags().String("email", "e", kKeepCurrentValue, "[Mandatory] Email of the new user");
  update.flags().String("firstname", "f", kKeepCurrentValue, "[Optional] Firstname of the new user");
  update.flags().String("lastname", "n", kKeepCurrentValue, "[Optional] Lastname of the new user");
  update.flags().String("phone", "", kKeepCurrentValue, "[Optional] Phone number of the new user");

  // Differs from `enable` only in its texts and handler; both need the events because switchUser
  // waits for one after the request.
  add(users, {.use = "disable <user-ID>",
              .aliases = {"dsb"},
              .shortHelp = "Disable a user",
              .longHelp = "Disable the user <user-ID> if he is not already disabled",
              .run = disableUser,
              .needs = need::completeArgs | need::events,
              .preRun = initEventUser,
              .completeArgs = getListUserAsTab});
  add(users, {.use = "enable <user-ID>",
              .aliases = {"enb"},
              .shortHelp = "Enable a user",
              .longHelp = "Enable the user <user-ID> if he is not already enabled",
              .run = enableUser,
              .needs = need::completeArgs | need::events,
              .preRun = initEventUser,
              .completeArgs = getListUserAsTab});
}

}  // namespace vn::cmd
