// The services of the users family that other groups rely on: the administrator test, the users
// cache (with the fake factory behind a real factory client), the filling of a user from the
// flags and the user displays.
#include "cmd/accounts/users.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../vnxxxapi/support.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace {

using nlohmann::json;
using vn::testing::FactoryClient;
using vn::testing::FakeServer;
using vn::testing::requestsTo;
namespace cmd = vn::cmd;

// Exercises user lookup, the administrator check, flag filling and display against a fake server
// shared by the tests. WithFactory gives a test a clean server, a client in the global state and
// empty user caches, then clears the state again. Tests script single answers, call the function
// and count the logged requests, which shows when the cache was used and when a new listing was
// made. Requests without a scripted answer fall back to the server's own seeded users. The flag
// and display tests work on local records and need no server.
FakeServer& factory() {
  static FakeServer f("factory.mjs");
  return f;
}

// A client of the fake as the run's factory client, and an empty users cache, for one test.
struct WithFactory {
  FactoryClient client{factory()};
  WithFactory() {
    factory().reset();
    cmd::state().factoryAPI.store(client.api);
    cmd::state().usersByUUID.reset();
    cmd::state().userUUIDByPseudo.reset();
  }
  ~WithFactory() {
    // The caches live in the global state and would otherwise hand this test's scripted users to
    // the next one.
    cmd::state().factoryAPI.store(nullptr);
    cmd::state().usersByUUID.reset();
    cmd::state().userUUIDByPseudo.reset();
  }
};

// Every role gets the same id, so only the label and the object can make a difference to the
// administrator check.
json role(const std::string& label, const std::string& object) {
  return {{"id", "d0d0d0d0-0000-4000-8000-0000000000aa"}, {"name", label}, {"label", label}, {"object", object}};
}

// Valid for one request, so each question asked needs its own call first.
void scriptRoles(const json& roles) {
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/roles/me"},
                    {"times", 1},
                    {"body", {{"data", roles}, {"page", 1}, {"per_page", 50}, {"total_entries", roles.size()}}}});
}

TEST(UsersAdminTest, AdminOnTheKindOrAnyKindSuperAdminAlwaysComparedExactly) {
  WithFactory w;
  struct Case {
    json roles;
    std::string kind;
    bool admin;
  };
  // An empty kind asks for admin on any object: owner and admin on project gives false for "user"
  // but true for "". superAdmin counts whatever its object is, even an empty one. Labels and
  // objects must match exactly, so "Admin", "superadmin", "users" and "User" give nothing.
  const std::vector<Case> cases = {
      {json::array(), "", false},
      {json::array(), "user", false},
      {json::array({role("admin", "user")}), "user", true},
      {json::array({role("owner", "project"), role("admin", "project")}), "user", false},
      {json::array({role("owner", "project"), role("admin", "project")}), "", true},
      {json::array({role("superAdmin", "platform")}), "user", true},
      {json::array({role("reader", "user"), role("superAdmin", "")}), "team", true},
      {json::array({role("Admin", "user")}), "user", false},
      {json::array({role("superadmin", "user")}), "user", false},
      {json::array({role("admin", "users")}), "user", false},
      {json::array({role("admin", "User")}), "user", false},
      {json::array({role("member", "user"), role("owner", "")}), "", false},
  };
  for (const auto& c : cases) {
    scriptRoles(c.roles);
    auto got = cmd::isCurrentUserAdmin(c.kind);
    ASSERT_TRUE(got) << c.roles.dump() << ": " << got.error().message();
    EXPECT_EQ(*got, c.admin) << c.roles.dump() << " kind \"" << c.kind << "\"";
  }
  // One request per question: the answer is never kept.
  EXPECT_EQ(requestsTo(factory().log(), "/roles/me").size(), cases.size());

  factory().script(
      {{"method", "GET"}, {"path", "/api/v1/roles/me"}, {"times", 1}, {"status", 500}, {"body", {{"error", "boom"}}}});
  auto failed = cmd::isCurrentUserAdmin("user");
  // A failed request is returned as an error and not as "not an administrator", so callers can
  // tell the two apart.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "boom");
}

// Fixed ids for the scripted listings. They also serve as typed identifiers, and kA even as
// another user's pseudo.
const char* const kA = "a0000000-0000-4000-8000-000000000001";
const char* const kB = "b0000000-0000-4000-8000-000000000002";
const char* const kC = "c0000000-0000-4000-8000-000000000003";

// The total matches the number of users, so the listing ends after one page.
json usersPage(const json& users) {
  return {{"data", users}, {"page", 1}, {"per_page", 50}, {"total_entries", users.size()}};
}

TEST(UsersCache, FailedFillingLeavesItAbsentAndIsRetriedThenFilledOnce) {
  WithFactory w;
  // Only the first listing fails; the next one gets the seeded users, among them ada and Bob.
  factory().script(
      {{"method", "GET"}, {"path", "/api/v1/users"}, {"times", 1}, {"status", 503}, {"body", {{"error", "down"}}}});
  auto first = cmd::getUserUUID("ada");
  ASSERT_FALSE(first);
  // After a failure both caches must stay absent rather than empty: an empty cache would count as
  // filled, and the next lookup would report ada as unknown instead of listing again.
  EXPECT_FALSE(cmd::state().usersByUUID.has_value());
  EXPECT_FALSE(cmd::state().userUUIDByPseudo.has_value());

  auto second = cmd::getUserUUID("ada");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->toString(), "66666666-6666-4666-8666-111111111111");
  ASSERT_TRUE(cmd::getUserUUID("Bob"));
  ASSERT_FALSE(cmd::getUserUUID("nobody"));
  // Two listings: the failed one and the one that filled the cache; never refreshed after.
  EXPECT_EQ(requestsTo(factory().log(), "/users").size(), 2u);
}

TEST(UsersCache, PseudoBeforeUUIDLaterDuplicateWinsUnknownIdentifiersFail) {
  WithFactory w;
  // This listing is served once and holds two users with the same pseudo, plus a third whose
  // pseudo is the text of the first one's UUID.
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/users"},
                    {"times", 1},
                    {"body", usersPage(json::array({{{"id", kA}, {"pseudo", "twin"}},
                                                    {{"id", kB}, {"pseudo", "twin"}},
                                                    {{"id", kC}, {"pseudo", kA}}}))}});
  struct Case {
    std::string identifier;
    std::string want;  // empty: not found
  };
  // Pseudos are tried before UUIDs, so the text of kA finds C, whose pseudo it is, and not A. Of
  // the two twins the later one, B, wins. A UUID may be typed in upper case, but a pseudo must
  // match exactly, so "Twin" is unknown. The text one digit short and the empty one end in the
  // same not-found error.
  const std::vector<Case> cases = {
      {"twin", kB},
      {kA, kC},  // the pseudo of C, also the UUID of A
      {kB, kB},
      {"B0000000-0000-4000-8000-000000000002", kB},
      {"Twin", ""},
      {"00000000-0000-0000-0000-000000000000", ""},
      {"b0000000-0000-4000-8000-00000000000", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = cmd::getUserUUID(c.identifier);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.identifier;
      EXPECT_EQ(got.error().message(), "no user has been found with the identifier \"" + c.identifier + "\"");
    } else {
      ASSERT_TRUE(got) << c.identifier << ": " << got.error().message();
      EXPECT_EQ(got->toString(), c.want) << c.identifier;
    }
  }
  // Only the map from pseudo to UUID loses the first twin; the map by UUID keeps all three users,
  // and A is still there under its own id.
  EXPECT_EQ(cmd::state().usersByUUID->size(), 3u);
  EXPECT_EQ(cmd::state().usersByUUID->at(*vn::UUID::parse(kA)).Pseudo, "twin");
}

TEST(UsersCache, AnotherUserNeedsTheAdministratorTestAndIsReadFromAFreshListing) {
  WithFactory w;
  // Being admin of projects is not enough to reach another user's record.
  scriptRoles(json::array({role("admin", "project")}));
  vn::vnapiv1::VNUserFull out;
  vn::Error refused = cmd::getUserStructFromAnyID("ada", out);
  EXPECT_EQ(refused.message(),
            "you are trying to execute an administrator's operation when you are not admin: operation aborted");
  // The refusal comes before any listing is requested.
  EXPECT_TRUE(requestsTo(factory().log(), "/users").empty());

  // Resolved through the cache, the record comes from the second listing: the user was
  // renamed in between, and the fresh record shows it.
  scriptRoles(json::array({role("superAdmin", "platform")}));
  // The answer scripted last is served first. The page below with "ada" therefore fills the cache
  // and resolves the name to kA; this page with "ada2" answers the fresh listing that follows.
  // Swapping the two would make the lookup of "ada" fail.
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/users"},
                    {"times", 1},
                    {"body", usersPage(json::array({{{"id", kA}, {"pseudo", "ada2"}, {"disabled", true}}}))}});
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/users"},
                    {"times", 1},
                    {"body", usersPage(json::array({{{"id", kA}, {"pseudo", "ada"}}}))}});
  ASSERT_FALSE(cmd::getUserStructFromAnyID("ada", out));
  EXPECT_EQ(out.Pseudo, "ada2");
  EXPECT_TRUE(out.Disabled);

  // Gone between the two listings.
  vn::vnapiv1::VNUsersFull holder;
  factory().script({{"method", "GET"}, {"path", "/api/v1/users"}, {"times", 1}, {"body", usersPage(json::array())}});
  // The UUID is passed directly, so the empty listing alone decides the result and the cache plays
  // no part in it.
  auto gone = cmd::getUserPointer(holder, *vn::UUID::parse(kA));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "user not found. Either the user does not exist or you are not allowed to access it");
}

// ---- Flags -------------------------------------------------------------------------------------

vn::cli::Command& usersCommand(const std::string& name) {
  // The root is static so that the returned reference stays valid, and the flag keeps the users
  // commands from being added twice. Values set on a command's flags therefore last across calls.
  static vn::cli::Command root("vn-cli", "root");
  static bool built = false;
  if (!built) {
    cmd::initUsersCmd(root);
    built = true;
  }
  auto found = root.find({"users", name});
  if (!found) throw std::runtime_error("no users " + name);
  return *found->first;
}

TEST(UsersFlags, CreationTakesEveryFlagUpdateKeepsWhatWasNotGiven) {
  auto& add = usersCommand("add");
  ASSERT_FALSE(add.flags().set("pseudo", "dave"));
  ASSERT_FALSE(add.flags().set("email", "d@x"));
  // "Null" is an ordinary last name and must come through as typed.
  ASSERT_FALSE(add.flags().set("lastname", "Null"));
  vn::vnapiv1::VNUserFull created;
  // The first name flag is not set below, so its empty default has to replace this value.
  created.Firstname = "stale";
  ASSERT_FALSE(cmd::prepareUserStruct(add, created, true));
  EXPECT_EQ(created.Pseudo, "dave");
  EXPECT_EQ(created.Email, "d@x");
  EXPECT_EQ(created.Firstname, "");  // an empty flag is a value when creating
  EXPECT_EQ(created.Lastname, "Null");
  EXPECT_EQ(created.Phone, "");

  auto& update = usersCommand("update");
  // Setting a flag to the empty text still counts as giving it. Email and last name are not set at
  // all, so the record keeps them.
  ASSERT_FALSE(update.flags().set("firstname", ""));
  ASSERT_FALSE(update.flags().set("phone", "+33 6"));
  vn::vnapiv1::VNUserFull me;
  me.Pseudo = "tester";
  me.Email = "t@x";
  me.Firstname = "Tess";
  me.Lastname = "Ter";
  ASSERT_FALSE(cmd::prepareUserStruct(update, me, false));
  EXPECT_EQ(me.Pseudo, "tester");
  EXPECT_EQ(me.Email, "t@x");
  EXPECT_EQ(me.Firstname, "");  // emptied on purpose
  EXPECT_EQ(me.Lastname, "Ter");
  EXPECT_EQ(me.Phone, "+33 6");
}

// ---- Displays ----------------------------------------------------------------------------------

std::string shown(const std::function<vn::Error(vn::printer::TabWriter&)>& print) {
  std::ostringstream out;
  auto w = vn::printer::NewTableWriter(&out);
  EXPECT_FALSE(print(*w));
  // The text is complete only after the flush, so it must come before the read.
  w->flush();
  return out.str();
}

TEST(UsersDisplay, BlocksRowsAndFactoryTextsWithControlCharactersEscaped) {
  vn::vnapiv1::VNUserFull a;
  a.ID = *vn::UUID::parse(kA);
  a.Pseudo = "ada";
  a.Email = "a@x";
  a.Firstname = "Ada";
  a.Lastname = "Lovelace";
  a.Disabled = true;
  // Copied from the first user, so both share id, email and first name; only the fields changed
  // below differ.
  vn::vnapiv1::VNUserFull evil = a;
  evil.Pseudo = "ev\x1b[2Jil\tx";
  evil.Lastname = "line\nbreak";
  evil.Disabled = false;

  // With true, each field gets its own labelled line, and the empty phone keeps its line. With
  // false, the user becomes a header and a row of three columns.
  EXPECT_EQ(shown([&](auto& w) { return cmd::displayOneUser(a, true, w); }),
            "ID:\t\t a0000000-0000-4000-8000-000000000001\nPseudo:\t\t ada\nEmail:\t\t a@x\nFirstname:\t Ada\n"
            "Lastname:\t Lovelace\nPhone:\t\t \nDisabled:\t true\n");
  // The escape character, tab and line break are printed as the visible texts \x1b, \t and \n, so
  // a value from the server can neither shift the columns nor start a new line.
  EXPECT_EQ(shown([&](auto& w) { return cmd::displayOneUser(evil, false, w); }),
            "Pseudo\t\t Firstname\t Lastname\nev\\x1b[2Jil\\tx \t Ada \t\t line\\nbreak\n");
  vn::vnapiv1::List<vn::vnapiv1::VNUserFull> two(std::vector<vn::vnapiv1::VNUserFull>{a, evil});
  std::string blocks = shown([&](auto& w) { return cmd::displayUsers(two, true, w); });
  // An empty line separates two blocks: the first ends with "Disabled:\t true" and the next starts
  // with "ID:".
  EXPECT_NE(blocks.find("Disabled:\t true\n\nID:\t\t a0000000"), std::string::npos) << blocks;
  EXPECT_NE(blocks.find("Pseudo:\t\t ev\\x1b[2Jil\\tx\n"), std::string::npos) << blocks;
  EXPECT_EQ(shown([&](auto& w) { return cmd::displayUsers({}, false, w); }), "");
}

TEST(UsersCompletion, MeAloneWithoutAFactoryOrRights) {
  // With no client there is no list of users to offer, and "me" must still be proposed without an
  // error.
  cmd::state().factoryAPI.store(nullptr);
  auto& get = usersCommand("get");
  auto got = cmd::getListUserAsTab(get, {}, "");
  EXPECT_EQ(got.values, std::vector<std::string>{"me"});
  EXPECT_EQ(got.directive, vn::cli::CompNoFileComp);
}

}  // namespace
