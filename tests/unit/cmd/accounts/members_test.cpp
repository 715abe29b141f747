// The generic membership against the fake factory behind a real factory client: the kind table
// (each of the five kinds reaches its own paths and roles, any other text reaches nothing), the
// conversion of typed role labels, and the member displays.
#include "cmd/accounts/members.h"

#include <gtest/gtest.h>

#include <optional>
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
using vn::vnapiv1::VNAllMembers;
using vn::vnapiv1::VNMember;
using vn::vnapiv1::VNRole;
namespace cmd = vn::cmd;

// Runs the membership functions against one fake server process and checks both their results and
// the requests they sent. The server is created on first use and shared by the tests, so
// WithFactory resets it and installs a client in the global command state before each test that
// needs one. Tests then either rely on the seeded objects or script a single answer, call the
// function, and read the request log through sent(). The display tests need no server: they build
// members by hand and compare the table text.
FakeServer& factory() {
  static FakeServer f("factory.mjs");
  return f;
}

// The client member is built before the constructor body stores its api in the global state. The
// destructor body runs before that member is destroyed, so the state is cleared while the client
// still exists.
struct WithFactory {
  FactoryClient client{factory()};
  WithFactory() {
    factory().reset();
    cmd::state().factoryAPI.store(client.api);
  }
  ~WithFactory() { cmd::state().factoryAPI.store(nullptr); }
};

// The parse result is dereferenced without a check, so pass only well-formed UUID texts.
vn::UUID uuid(const std::string& s) { return *vn::UUID::parse(s); }

// "METHOD /path?query" of every request after the API prefix, in order.
std::vector<std::string> sent() {
  std::vector<std::string> out;
  for (const auto& e : factory().log()) {
    std::string q = e["query"];
    // Dropping 7 characters removes "/api/v1": "/api/v1/roles" with the query "page=1" becomes
    // "GET /roles?page=1". A request without a query gets no question mark.
    out.push_back(std::string(e["method"]) + " " + std::string(e["path"]).substr(7) + (q.empty() ? "" : "?" + q));
  }
  return out;
}

// One pass per kind walks through a membership's whole life: list, read the roles, find a person,
// add them, leave. The full request list is compared at the end, so an extra or reordered request
// fails as well.
TEST(MembersKinds, EachKindReachesItsOwnPathsAndRolesAnyOtherTextNothing) {
  WithFactory w;
  struct Case {
    std::string kind;
    std::string object;  // UUID of a seed object of that kind
    std::string prefix;  // its path
    size_t members;      // in the seed world
  };
  const std::vector<Case> cases = {
      {"team", "55555555-5555-4555-8555-111111111111", "/teams/", 2},
      {"project", "11111111-1111-4111-8111-111111111111", "/projects/", 2},
      {"model-board", "77777777-7777-4777-8777-111111111111", "/model-boards/", 1},
      {"release-image", "aaaaaaaa-aaaa-4aaa-8aaa-111111111111", "/release-images/", 1},
      {"release-project", "99999999-9999-4999-8999-111111111111", "/release-projects/", 1},
  };
  for (const auto& c : cases) {
    // Starts each kind with an empty log and the seeded members; the previous pass has changed a
    // membership and left six requests behind.
    factory().reset();
    const vn::UUID id = uuid(c.object);
    const std::string members = c.prefix + c.object + "/members";

    VNAllMembers page;
    // The page numbers given here go straight into the query (page=1&per_page=10), while the
    // callback that reads all members asks for pages of 50. With at most two seeded members, one
    // request is enough.
    ASSERT_FALSE(cmd::getListMembersPerPageCB(c.kind)(page, 1, 10, id)) << c.kind;
    ASSERT_EQ(page.Data.size(), c.members) << c.kind;
    EXPECT_EQ(page.Data[0].ObjectType, c.kind);
    VNAllMembers all;
    ASSERT_FALSE(cmd::getGetAllMembersCB(c.kind)(all, id)) << c.kind;
    EXPECT_EQ(all.Data.size(), c.members) << c.kind;

    auto roles = cmd::convertRolesListToRolesStruct({"owner"}, c.kind);
    ASSERT_TRUE(roles) << c.kind << ": " << roles.error().message();
    ASSERT_EQ(roles->size(), 1u) << c.kind;
    EXPECT_EQ((*roles)[0].Object, c.kind) << "the roles of the kind itself";

    // The search sends the pseudo between wildcards, percent-encoded as ~%3D%2Acarol%2A, with
    // to_invite=true, so it can find someone who is not yet a member.
    auto carol = cmd::getPossibleMemberInfo("carol", c.kind, id);
    ASSERT_TRUE(carol) << c.kind << ": " << carol.error().message();
    // The person found still needs the roles to be granted; they must be set before the member is
    // sent.
    carol->Roles = *roles;
    vn::vnapiv1::VNMembers result;
    ASSERT_FALSE(cmd::getPutMembersCB(c.kind)({*carol}, &result, id)) << c.kind;
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].Pseudo, "carol");
    // Leaving is a PUT on the "-bye" path beside the members path, not a DELETE.
    ASSERT_FALSE(cmd::getMembersByeCB(c.kind)(id)) << c.kind;

    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "GET " + members + "?page=1&per_page=10",
                          "GET " + members + "?page=1&per_page=50",
                          "GET /roles?object_type=" + c.kind + "&page=1&per_page=50",
                          "GET " + members + "?filters=pseudo~%3D%2Acarol%2A&page=1&per_page=50&to_invite=true",
                          "PUT " + members,
                          "PUT " + members + "-bye",
                      }))
        << c.kind;
  }

  // Kinds are exact texts: anything else sends nothing and says so.
  factory().reset();
  const vn::UUID id = uuid("11111111-1111-4111-8111-111111111111");
  // Near misses of real kinds: another case, a plural, a trailing space, an underscore instead of
  // a hyphen, the empty text, and "user", which has no members here.
  for (const std::string kind : {"Project", "projects", "team ", "model_board", "", "user"}) {
    VNAllMembers out;
    EXPECT_EQ(cmd::getListMembersPerPageCB(kind)(out, 1, 10, id).message(), "this object type is not supported");
    EXPECT_EQ(cmd::getGetAllMembersCB(kind)(out, id).message(), "this object type is not supported");
    EXPECT_EQ(cmd::getPutMembersCB(kind)({}, nullptr, id).message(), "this object type is not supported");
    EXPECT_EQ(cmd::getMembersByeCB(kind)(id).message(), "this object type is not supported");
    // The person lookup returns a not-found error for an unknown kind, unlike the four callbacks
    // above, which name the unsupported type.
    auto none = cmd::getPossibleMemberInfo("carol", kind, id);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no member has been found with the identifier \"carol\"");
  }
  // The log was reset once before the loop, so this covers all six texts and the five calls made
  // for each.
  EXPECT_TRUE(sent().empty());

  // Without the run's factory client, every callback fails instead of crashing.
  cmd::state().factoryAPI.store(nullptr);
  VNAllMembers out;
  // "project" is a supported kind, so this error can only come from the absent client.
  EXPECT_TRUE(cmd::getGetAllMembersCB("project")(out, id));
  EXPECT_TRUE(cmd::getObjectRolesAsTab("project").values.empty());
}

// The name differs from the label ("Nowner" for "owner"), so a match made on the name instead of
// the label would fail the tests.
json role(const std::string& id, const std::string& label) {
  return {{"id", id}, {"name", "N" + label}, {"label", label}, {"object", "project"}};
}

// Answers one request only, so it has to be called again before each call that reads the roles.
// The total equals the number of roles offered, which keeps the answer to a single page.
void scriptRoles(const json& offered) {
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/roles"},
                    {"times", 1},
                    {"body", {{"data", offered}, {"page", 1}, {"per_page", 50}, {"total_entries", offered.size()}}}});
}

void scriptRolesDown() {
  factory().script(
      {{"method", "GET"}, {"path", "/api/v1/roles"}, {"times", 1}, {"status", 500}, {"body", {{"error", "down"}}}});
}

TEST(MembersRoles, TypedLabelsAgainstTheOfferedOnesInTheFactorysOrder) {
  WithFactory w;
  // Offered: owner, dev, dev (two roles of one label), reader.
  const json offered = json::array(
      {role("d0000000-0000-4000-8000-000000000001", "owner"), role("d0000000-0000-4000-8000-000000000002", "dev"),
       role("d0000000-0000-4000-8000-000000000003", "dev"), role("d0000000-0000-4000-8000-000000000004", "reader")});
  struct Case {
    std::vector<std::string> typed;
    std::vector<std::string> ids;  // last digit of the roles taken, in order
    std::string err;
  };
  // Taken roles follow the offered order: typing reader, owner gives 1 then 4. One typed label
  // takes every role that bears it, so dev gives 2 and 3. Labels left without a match are reported
  // together in sorted order, "never, nope", and no role is returned even though reader matched. A
  // label typed twice is refused as unavailable the second time. Case and trailing spaces count.
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{"reader", "owner"}, {"1", "4"}, ""},
      {{"dev"}, {"2", "3"}, ""},  // both roles of the label
      {{"reader", "nope", "never"}, {}, "the following roles are not available for the object 'project': never, nope"},
      {{"owner", "owner"}, {}, "the following role is not available for the object 'project': owner"},
      {{"Owner"}, {}, "the following role is not available for the object 'project': Owner"},
      {{"owner "}, {}, "the following role is not available for the object 'project': owner "},
  };
  for (const auto& c : cases) {
    scriptRoles(offered);
    auto got = cmd::convertRolesListToRolesStruct(c.typed, "project");
    std::string what = ::testing::PrintToString(c.typed);
    if (!c.err.empty()) {
      ASSERT_FALSE(got) << what;
      EXPECT_EQ(got.error().message(), c.err) << what;
      continue;
    }
    ASSERT_TRUE(got) << what << ": " << got.error().message();
    std::vector<std::string> ids;
    // A UUID text has 36 characters, so position 35 is its last digit:
    // "d0000000-0000-4000-8000-000000000004" gives "4".
    for (const auto& r : *got) ids.push_back(r.ID.toString().substr(35));
    EXPECT_EQ(ids, c.ids) << what;
  }

  scriptRolesDown();
  auto failed = cmd::convertRolesListToRolesStruct({"owner"}, "project");
  ASSERT_FALSE(failed);
  // The message is the "error" text of the response body, not the status code.
  EXPECT_EQ(failed.error().message(), "down");

  // The completion: every offered label in the factory's order, duplicates kept; nothing on error.
  scriptRoles(offered);
  auto labels = cmd::getObjectRolesAsTab("project");
  EXPECT_EQ(labels.values, (std::vector<std::string>{"owner", "dev", "dev", "reader"}));
  EXPECT_EQ(labels.directive, vn::cli::CompNoFileComp);
  scriptRolesDown();
  EXPECT_TRUE(cmd::getObjectRolesAsTab("project").values.empty());
}

// ---- Displays ----------------------------------------------------------------------------------

std::string shown(const std::function<vn::Error(vn::printer::TabWriter&)>& print) {
  std::ostringstream out;
  auto w = vn::printer::NewTableWriter(&out);
  EXPECT_FALSE(print(*w));
  // The table writer may still hold text, so it must be flushed before the stream is read.
  w->flush();
  return out.str();
}

// An absent name (nullopt) and an empty one ("") are different inputs here and lead to different
// displays. Only the label of each role is filled in.
VNMember member(const std::string& pseudo, std::vector<std::string> labels, std::optional<std::string> first,
                std::optional<std::string> last, const std::string& status) {
  VNMember m;
  m.ID = uuid("66666666-6666-4666-8666-111111111111");
  m.Pseudo = pseudo;
  m.Type = "user";
  m.FirstName = std::move(first);
  m.LastName = std::move(last);
  std::vector<VNRole> roles;
  for (auto& l : labels) {
    VNRole r;
    r.Label = std::move(l);
    roles.push_back(std::move(r));
  }
  m.Roles = roles;
  m.InvitationStatus = status;
  return m;
}

TEST(MembersDisplay, RoleTextsFullNamesHeadersAndEscapedFactoryTexts) {
  struct Case {
    VNMember m;
    std::string row;  // _printOneMember's row with its header
  };
  // In these rows the last name decides the Full_Name column: absent, the column goes away; empty,
  // it reads "[Not set]"; present without a first name, it keeps the leading space, as in "
  // Lovelace". Empty role labels are skipped, so "", dev, "", ops prints "dev, ops". An empty
  // invitation status drops its column too. A header gets a second tab when the cell below is
  // wide: "owner, dev" needs "Roles\t\t", "dev" does not. Control characters come out as visible
  // escapes.
  const std::vector<Case> cases = {
      {member("ada", {"owner", "dev"}, "Ada", "Lovelace", "accepted"),
       "Pseudo\t Type\t Full_Name\t Roles\t\t Invitation_status\nada \t user \t Ada Lovelace \t owner, dev \t "
       "accepted\n"},
      {member("ada", {"", "dev", "", "ops"}, "Ada", "", "pending"),
       "Pseudo\t Type\t Full_Name\t Roles\t\t Invitation_status\nada \t user \t [Not set] \t dev, ops \t pending\n"},
      {member("ada", {}, std::nullopt, "Lovelace", "x"),
       "Pseudo\t Type\t Full_Name\t Roles\t Invitation_status\nada \t user \t  Lovelace \t  \t x\n"},
      {member("ada", {"dev"}, "Ada", std::nullopt, ""), "Pseudo\t Type\t Roles\nada \t user \t dev\n"},
      {member("e\x1b[2Jvil\tx", {"a\nb"}, "Ada", std::nullopt, ""),
       "Pseudo\t\t Type\t Roles\ne\\x1b[2Jvil\\tx \t user \t a\\nb\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown([&](auto& w) { return cmd::_printOneMember(c.m, false, true, w); }), c.row) << c.m.Pseudo;
  }
  // Members are picked from the table by index from here on: 3 has neither full name nor status, 0
  // has both. Reordering the cases changes what these checks mean.
  EXPECT_EQ(shown([&](auto& w) { return cmd::_printOneMember(cases[3].m, false, false, w); }), "ada \t user \t dev\n");

  // With the first flag true, the member is printed as one labelled line per field. The tabs after
  // each label depend on the longest label present, so "Pseudo:" has three here and two in the
  // next check, where "Invitation status:" is missing.
  EXPECT_EQ(shown([&](auto& w) { return cmd::_printOneMember(cases[0].m, true, false, w); }),
            "Member ID:\t\t 66666666-6666-4666-8666-111111111111\nPseudo:\t\t\t ada\nType:\t\t\t user\n"
            "Role(s):\t\t owner, dev\nFull name:\t\t Ada Lovelace\nInvitation status:\t accepted\n");
  EXPECT_EQ(shown([&](auto& w) { return cmd::_printOneMember(cases[3].m, true, false, w); }),
            "Member ID:\t 66666666-6666-4666-8666-111111111111\nPseudo:\t\t ada\nType:\t\t user\nRole(s):\t dev\n");

  // A list: one header, chosen by its first member, whatever --noheader says.
  cmd::state().settings.setDefault("noheader", "true");
  // The member with fewer columns goes first on purpose: the header then has only Pseudo, Type and
  // Roles, though the second row still prints its status.
  vn::vnapiv1::List<VNMember> two(std::vector<VNMember>{cases[3].m, cases[0].m});
  std::string table = shown([&](auto& w) { return cmd::displayMembers(two, false, w); });
  // The settings are shared by the whole process, so the value is put back for later tests.
  cmd::state().settings.setDefault("noheader", "false");
  EXPECT_EQ(table.rfind("Pseudo\t Type\t Roles", 0), 0u) << table;
  // Searching from position 1 skips the header at the very start and so proves there is no second
  // one.
  EXPECT_EQ(table.find("Pseudo", 1), std::string::npos) << table;
  EXPECT_NE(table.find("accepted"), std::string::npos) << table;
  // An empty list prints nothing in either layout, not even a header.
  EXPECT_EQ(shown([&](auto& w) { return cmd::displayMembers({}, false, w); }), "");
  EXPECT_EQ(shown([&](auto& w) { return cmd::displayMembers({}, true, w); }), "");
}

}  // namespace
