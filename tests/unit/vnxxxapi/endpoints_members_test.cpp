// Membership, team, user and role endpoints against the fake factory: one row per method, then
// the sorts, the nil refusals and the error kinds.
#include "endpoints_support.h"

namespace vn::bckapi {
namespace {

using namespace vnapiv1;
using nlohmann::json;
using testing::bodyOf;
using testing::FactoryClient;
using testing::FakeServer;
using testing::qs;
using testing::Row;
using testing::uuid;
namespace ids = testing::ids;

// The server is started on the first call and kept for the life of the process. The pointer is
// never deleted, so no FakeServer destructor runs during static destruction. The tests in this
// file share this one instance and whatever state it has gathered, which is why the tests that
// script replies or read the log call reset() first.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

using testing::A;
using testing::page1of50;

// Builds a member of type "user" holding exactly one role, scoped to "project". The same records
// are also sent to the release-project and team endpoints, so the role object stays "project"
// there as well.
VNMember member(const char* id, const char* pseudo, const char* label) {
  VNMember m;
  m.ID = uuid(id);
  m.Pseudo = pseudo;
  m.Type = "user";
  VNRole r;
  r.Label = label;
  r.Object = "project";
  m.Roles = std::vector<VNRole>{r};
  return m;
}

// Reduces a list to its pseudos without sorting, so a comparison against the result checks the
// order of the entries as well as their presence.
std::vector<std::string> pseudos(const List<VNMember>& l) {
  std::vector<std::string> s;
  for (const auto& m : l) s.push_back(m.Pseudo);
  return s;
}

// The rows are one long scenario, not independent cases: a row that changes membership or creates
// a team sets up what later rows expect. Moving, adding or dropping a row can therefore break
// expectations further down. For alpha the members go from tester, ada to tester, ada, Bob, then
// ada, Bob after the bye, and end as ada, Bob, tester, carol.
TEST(MemberEndpoints, EveryMethodOnce) {
  FactoryClient cli(factory());
  const std::string alpha = ids::alpha, rel = ids::release, ops = ids::ops;
  const std::string alphaMembers = A + "/projects/" + alpha + "/members";
  const std::string relMembers = A + "/release-projects/" + rel + "/members";
  const std::string opsMembers = A + "/teams/" + ops + "/members";

  // The expected bodies of the PUT rows are serialised from these vectors while the table is being
  // built, so they must be complete before it and must not be changed by a row.
  std::vector<VNMember> three = {member(ids::me, "tester", "owner"), member(ids::ada, "ada", "developer"),
                                 member(ids::bob, "Bob", "reader")};
  std::vector<VNMember> two = {member(ids::me, "tester", "owner"), member(ids::ada, "ada", "developer")};
  // A copy of two plus carol: ProjectAddMember is handed the full list to send, not just the new
  // member, and the row expects that whole list in the PUT body.
  std::vector<VNMember> withCarol = two;
  withCarol.push_back(member("66666666-6666-4666-8666-333333333333", "carol", "reader"));
  VNTeam devTeam;
  devTeam.Name = "Dev Team";
  devTeam.Description = "developers";
  VNTeam devTeamNext;  // filled by the creation row
  VNMember invite;
  invite.Pseudo = "carol";
  VNUserFull dave;
  dave.Pseudo = "dave";
  dave.Email = "dave@velnora.test";
  VNUserFull meNext;  // filled by UsersGetMe

  // A row holds a method name, the call with its checks, and the requests the server should have
  // logged, in order. An expected request is verb, path and query, then optionally a body and a
  // callback on the log entry. The lambdas capture the locals above by reference, so they see
  // values filled in by earlier rows, whereas plain expected requests are fixed when the table is
  // built. Rows whose request depends on an earlier reply use a callback or a trailing lambda
  // instead.
  std::vector<Row> rows = {
      // ---- generic methods, on the project alpha ----
      {"GenericMembersListByPage",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         ASSERT_FALSE(api.GenericMembersListByPage(uuid(ids::alpha), kProjectMembersTmpl, out, 1, 10));
         EXPECT_EQ(pseudos(out.Data), (std::vector<std::string>{"tester", "ada"}));
         EXPECT_EQ(out.PerPage, 10);
         EXPECT_EQ(out.OrderBy, "created_at");
         EXPECT_EQ(out.Data[1].Roles[0].Label, "developer");
       },
       {{"GET", alphaMembers, qs({{"page", "1"}, {"per_page", "10"}})}}},
      {"GenericMembersGetAll",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         // The true flag becomes to_invite=true and the text "a" becomes the wildcard filter
         // pseudo~=*a*, percent-encoded in the expected query. At this point tester and ada are
         // already members of alpha, so among the remaining candidates carol is the one whose
         // pseudo contains an "a".
         ASSERT_FALSE(api.GenericMembersGetAll(uuid(ids::alpha), kProjectMembersTmpl, true, "a", out));
         EXPECT_EQ(pseudos(out.Data), std::vector<std::string>{"carol"});
         EXPECT_EQ(out.TotalEntries, 0);  // the envelope's paging stays the caller's
       },
       {{"GET", alphaMembers, "filters=pseudo~%3D%2Aa%2A&page=1&per_page=50&to_invite=true"}}},
      {"GenericMembersPut",
       [&](VNBCKAPI& api) {
         VNMembers out;
         // The reply is decoded into out in the order sent. The third entry's ObjectID shows that
         // the server ties a new member to the project, since the records sent carry no ObjectID.
         ASSERT_FALSE(api.GenericMembersPut(uuid(ids::alpha), kProjectMembersTmpl, three, &out));
         EXPECT_EQ(pseudos(out), (std::vector<std::string>{"tester", "ada", "Bob"}));
         EXPECT_EQ(out[2].ObjectID.toString(), alpha);
       },
       {{"PUT", alphaMembers, "", bodyOf(VNMembers(three))}}},
      {"GenericMembersBye",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.GenericMembersBye(uuid(ids::alpha), kProjectMembersByeTmpl)); },
       {{"PUT", A + "/projects/" + alpha + "/members-bye", ""}}},
      // ---- projects ----
      {"ProjectMembersListByPage",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         // The bye row removed the calling user, leaving ada and Bob. Page 2 with one entry per
         // page is therefore Bob, while TotalEntries still counts both members.
         ASSERT_FALSE(api.ProjectMembersListByPage(uuid(ids::alpha), out, 2, 1));
         EXPECT_EQ(pseudos(out.Data), std::vector<std::string>{"Bob"});  // tester left above
         EXPECT_EQ(out.TotalEntries, 2);
       },
       {{"GET", alphaMembers, qs({{"page", "2"}, {"per_page", "1"}})}}},
      {"ProjectMembersGetAll",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         ASSERT_FALSE(api.ProjectMembersGetAll(uuid(ids::alpha), out));
         EXPECT_EQ(pseudos(out.Data), (std::vector<std::string>{"ada", "Bob"}));
       },
       {{"GET", alphaMembers, qs(page1of50)}}},
      {"ProjectGetMembersToInvite",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         // An empty search text leaves the filters key out of the query altogether, unlike the "a"
         // search above. The candidates are those not yet in the project: ada and Bob are members
         // here, so tester, carol and the team Ops remain.
         ASSERT_FALSE(api.ProjectGetMembersToInvite(uuid(ids::alpha), "", out));
         EXPECT_EQ(pseudos(out.Data), (std::vector<std::string>{"tester", "carol", "Ops"}));  // teams too
       },
       {{"GET", alphaMembers, qs({{"page", "1"}, {"per_page", "50"}, {"to_invite", "true"}})}}},
      {"ProjectMembersPut",
       [&](VNBCKAPI& api) {
         VNMembers out;
         // The reply lists the two members sent, but the PUT adds to the membership and does not
         // replace it: Bob is still present when the next row reads the project back.
         ASSERT_FALSE(api.ProjectMembersPut(uuid(ids::alpha), two, &out));
         EXPECT_EQ(pseudos(out), (std::vector<std::string>{"tester", "ada"}));
       },
       {{"PUT", alphaMembers, "", bodyOf(VNMembers(two))}}},
      {"ProjectAddMember",
       [&](VNBCKAPI& api) {
         VNMember added;
         // The method succeeds without touching its result argument, so the row needs a second
         // request to see the effect. That GET is part of the expected log, and dropping the read
         // would fail the request comparison.
         ASSERT_FALSE(api.ProjectAddMember(uuid(ids::alpha), withCarol, &added));
         EXPECT_EQ(added.Pseudo, "");  // not filled
         VNAllMembers now;
         ASSERT_FALSE(api.ProjectMembersGetAll(uuid(ids::alpha), now));
         // The PUT above added tester back after Bob; carol comes last.
         EXPECT_EQ(pseudos(now.Data), (std::vector<std::string>{"ada", "Bob", "tester", "carol"}));
       },
       {{"PUT", alphaMembers, "", bodyOf(VNMembers(withCarol))}, {"GET", alphaMembers, qs(page1of50)}}},
      {"ProjectMembersBye",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.ProjectMembersBye(uuid(ids::alpha))); },
       {{"PUT", A + "/projects/" + alpha + "/members-bye", ""}}},
      // ---- released projects ----
      {"RelProjectMembersListByPage",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         // The released project starts with tester alone. ObjectType tells its memberships apart
         // from those of an ordinary project, although both come back in the same VNAllMembers
         // envelope.
         ASSERT_FALSE(api.RelProjectMembersListByPage(uuid(ids::release), out, 1, 5));
         EXPECT_EQ(pseudos(out.Data), std::vector<std::string>{"tester"});
         EXPECT_EQ(out.Data[0].ObjectType, "release-project");
       },
       {{"GET", relMembers, qs({{"page", "1"}, {"per_page", "5"}})}}},
      {"RelProjectMembersGetAll",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         ASSERT_FALSE(api.RelProjectMembersGetAll(uuid(ids::release), out));
         EXPECT_EQ(pseudos(out.Data), std::vector<std::string>{"tester"});
       },
       {{"GET", relMembers, qs(page1of50)}}},
      {"RelProjectMembersToInvite",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         // The lower-case "b" finds "Bob", so the fake matches pseudos without regard to case. The
         // filter is built in the same way as for projects.
         ASSERT_FALSE(api.RelProjectMembersToInvite(uuid(ids::release), "b", out));
         EXPECT_EQ(pseudos(out.Data), std::vector<std::string>{"Bob"});
       },
       {{"GET", relMembers, "filters=pseudo~%3D%2Ab%2A&page=1&per_page=50&to_invite=true"}}},
      {"RelProjectMembersPut",
       [&](VNBCKAPI& api) {
         VNMembers out;
         ASSERT_FALSE(api.RelProjectMembersPut(uuid(ids::release), two, &out));
         EXPECT_EQ(out.size(), 2u);
         EXPECT_EQ(out[1].ObjectType, "release-project");
       },
       {{"PUT", relMembers, "", bodyOf(VNMembers(two))}}},
      {"RelProjectMembersBye",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.RelProjectMembersBye(uuid(ids::release))); },
       {{"PUT", A + "/release-projects/" + rel + "/members-bye", ""}}},
      // ---- teams' members ----
      {"TeamMembersListByPage",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         // Ops starts with tester and Bob. The paged call with page 1 and size 50 sends the same
         // query as TeamMembersGetAll in the next row, since 50 is the page size the all-pages
         // methods ask for.
         ASSERT_FALSE(api.TeamMembersListByPage(uuid(ids::ops), out, 1, 50));
         EXPECT_EQ(pseudos(out.Data), (std::vector<std::string>{"tester", "Bob"}));
       },
       {{"GET", opsMembers, qs(page1of50)}}},
      {"TeamMembersGetAll",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         ASSERT_FALSE(api.TeamMembersGetAll(uuid(ids::ops), out));
         EXPECT_EQ(out.Data.size(), 2u);
       },
       {{"GET", opsMembers, qs(page1of50)}}},
      {"TeamGetMembersToInvite",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         // Candidates for a team are users only here: Ops is not offered to itself, and the two
         // users outside it, ada and carol, are returned.
         ASSERT_FALSE(api.TeamGetMembersToInvite(uuid(ids::ops), "", out));
         EXPECT_EQ(pseudos(out.Data), (std::vector<std::string>{"ada", "carol"}));
       },
       {{"GET", opsMembers, qs({{"page", "1"}, {"per_page", "50"}, {"to_invite", "true"}})}}},
      {"TeamMembersPut",
       [&](VNBCKAPI& api) {
         VNMembers out;
         // Tester and Bob were already in the team, so sending three raises the count from two to
         // three without duplicates. The team is read back because NbUserMembers lives on the team
         // record, not in the PUT reply.
         ASSERT_FALSE(api.TeamMembersPut(uuid(ids::ops), three, &out));
         EXPECT_EQ(out.size(), 3u);
         VNTeam team;
         ASSERT_FALSE(api.TeamGet("ops", team));
         EXPECT_EQ(team.NbUserMembers, 3);
       },
       {{"PUT", opsMembers, "", bodyOf(VNMembers(three))}, {"GET", A + "/teams/ops", ""}}},
      {"TeamMembersBye",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.TeamMembersBye(uuid(ids::ops))); },
       {{"PUT", A + "/teams/" + ops + "/members-bye", ""}}},
      // ---- teams ----
      {"TeamCreate",
       [&](VNBCKAPI& api) {
         // The server fills in the slug, the creator and the ID; "Dev Team" becomes "dev-team".
         // The result is kept in devTeamNext because the update row needs its ID.
         ASSERT_FALSE(api.TeamCreate(&devTeam, &devTeamNext));
         EXPECT_EQ(devTeamNext.Slug, "dev-team");
         EXPECT_EQ(devTeamNext.UserCreatorPseudo, "tester");
         EXPECT_FALSE(devTeamNext.ID.isNil());
         // Changed locally only, after the creation has been checked. TeamUpdate sends this record
         // later, so the new description reaches the server there.
         devTeamNext.Description = "developers and testers";
       },
       {{"POST", A + "/teams", "", bodyOf(devTeam)}}},
      {"TeamsGetList",
       [&](VNBCKAPI& api) {
         VNTeams out;
         ASSERT_FALSE(api.TeamsGetList(out, ""));
         ASSERT_EQ(out.Teams.size(), 2u);
         EXPECT_EQ(out.Teams[0].Slug, "dev-team");  // created last, sorted first
         EXPECT_EQ(out.Teams[1].Slug, "ops");
       },
       {{"GET", A + "/teams", qs(page1of50)}}},
      {"TeamsGetListByPage",
       [&](VNBCKAPI& api) {
         VNTeams out;
         // The paged call returns the server's own order: ops comes first although dev-team sorts
         // before it. Sorting belongs to TeamsGetList, which has all the entries in hand; sorting
         // a single page would not give a sorted list.
         ASSERT_FALSE(api.TeamsGetListByPage(out, 1, 1));
         ASSERT_EQ(out.Teams.size(), 1u);
         EXPECT_EQ(out.Teams[0].Slug, "ops");
         EXPECT_EQ(out.TotalEntries, 2);
       },
       {{"GET", A + "/teams", qs({{"page", "1"}, {"per_page", "1"}})}}},
      {"TeamGet",
       [&](VNBCKAPI& api) {
         VNTeam out;
         ASSERT_FALSE(api.TeamGet("ops", out));
         EXPECT_EQ(out.Name, "Ops");
         EXPECT_EQ(out.Status, "public");
       },
       {{"GET", A + "/teams/ops", ""}}},
      {"TeamUpdate",
       [&](VNBCKAPI& api) {
         VNTeam out;
         ASSERT_FALSE(api.TeamUpdate(&devTeamNext, &out));
         EXPECT_EQ(out.Description, "developers and testers");
       },
       {},
       [&] {
         // The ID exists only once TeamCreate has run, so the path and body are computed on
         // demand. Written as a plain expected request, they would have been built from a
         // devTeamNext that was still empty.
         return std::vector<testing::Sent>{{"PUT", A + "/teams/" + devTeamNext.ID.toString(), "", bodyOf(devTeamNext)}};
       }},
      {"TeamDelete",
       [&](VNBCKAPI& api) {
         VNTeam out;
         // Deletion addresses the team by slug whereas the update used the ID. The reply carries
         // the deleted record.
         ASSERT_FALSE(api.TeamDelete("dev-team", &out));
         EXPECT_EQ(out.Slug, "dev-team");
       },
       {{"DELETE", A + "/teams/dev-team", ""}}},
      {"TeamRequestInvitation",
       [&](VNBCKAPI& api) {
         VNInvitResult out;
         ASSERT_FALSE(api.TeamRequestInvitation("ops", &invite, &out));
         EXPECT_EQ(out.NbInvitedUser, 1);
         EXPECT_EQ(out.Team.Slug, "ops");
       },
       {{"POST", A + "/teams/ops/members/invitation", "", bodyOf(invite)}}},
      // ---- users and roles ----
      {"UsersFullGetList",
       [&](VNBCKAPI& api) {
         VNUsersFull out;
         ASSERT_FALSE(api.UsersFullGetList(out));
         std::vector<std::string> got;
         for (const auto& u : out.Users) got.push_back(u.Pseudo);
         // The all-pages list is sorted by byte value, so upper-case "Bob" (B is 0x42) comes
         // before lower-case "ada" (a is 0x61).
         EXPECT_EQ(got, (std::vector<std::string>{"Bob", "ada", "carol", "tester"}));
       },
       {{"GET", A + "/users", qs(page1of50)}}},
      {"UsersFullGetListByPage",
       [&](VNBCKAPI& api) {
         VNUsersFull out;
         // Page 2 of size 2 holds the third and fourth users in the server's order, Bob and carol.
         // In sorted order the same page would have been carol and tester, so this also shows that
         // pages are left unsorted.
         ASSERT_FALSE(api.UsersFullGetListByPage(out, 2, 2));
         ASSERT_EQ(out.Users.size(), 2u);
         EXPECT_EQ(out.Users[0].Pseudo, "Bob");
         EXPECT_EQ(out.Users[1].Firstname, "Carol");
       },
       {{"GET", A + "/users", qs({{"page", "2"}, {"per_page", "2"}})}}},
      {"UsersGetMe",
       [&](VNBCKAPI& api) {
         ASSERT_FALSE(api.UsersGetMe(meNext));
         EXPECT_EQ(meNext.ID.toString(), ids::me);
         EXPECT_EQ(meNext.Email, "tester@velnora.test");
         EXPECT_TRUE(meNext.EmailChecked);
         // The phone number is set on the fetched record and sent whole by UserUpdateMe, which
         // relies on this row having filled meNext.
         meNext.Phone = "+33 1 23 45 67 89";
       },
       {{"GET", A + "/users/me", ""}}},
      {"UserCreate",
       [&](VNBCKAPI& api) {
         VNUserFull out;
         ASSERT_FALSE(api.UserCreate(&dave, &out));
         EXPECT_EQ(out.Pseudo, "dave");
         EXPECT_FALSE(out.ID.isNil());
         EXPECT_FALSE(out.Disabled);
       },
       {{"POST", A + "/users", "", bodyOf(dave)}}},
      {"UserUpdateMe",
       [&](VNBCKAPI& api) {
         VNUserFull out;
         ASSERT_FALSE(api.UserUpdateMe(&meNext, &out));
         EXPECT_EQ(out.Phone, "+33 1 23 45 67 89");
       },
       {{"PUT", A + "/users/me", "", std::nullopt,
         [&](const json& e) { EXPECT_EQ(e["body"].get<std::string>(), bodyOf(meNext)); }}}},
      {"UserDisableEnable",
       [&](VNBCKAPI& api) {
         VNUserFull out;
         // The endpoint is a toggle and takes no target state, so ada must start enabled for these
         // two checks. Calling it twice also leaves her enabled for whatever runs afterwards.
         ASSERT_FALSE(api.UserDisableEnable("ada", &out));
         EXPECT_TRUE(out.Disabled);
         ASSERT_FALSE(api.UserDisableEnable("ada", &out));
         EXPECT_FALSE(out.Disabled);  // the same request switches it back
       },
       {{"PUT", A + "/users/ada/enable-disable", ""}, {"PUT", A + "/users/ada/enable-disable", ""}}},
      {"UserGetMyRole",
       [&](VNBCKAPI& api) {
         VNRoles out;
         ASSERT_FALSE(api.UserGetMyRole(out));
         ASSERT_EQ(out.Roles.size(), 2u);
         EXPECT_EQ(out.Roles[1].Label, "admin");
       },
       {{"GET", A + "/roles/me", ""}}},
  };
  testing::runRows(factory(), *cli.api, rows);
}

TEST(MemberEndpoints, AllPagesListsComeOutSortedByByteOrder) {
  FactoryClient cli(factory());
  factory().reset();
  // Two pages are scripted, each out of order and with entries that interleave across them.
  // Sorting each page by itself would give Ops, qa, a-team, dev, so the expected list requires one
  // sort over the merged pages.
  testing::scriptUnsortedPages(factory(), A + "/teams", "slug", {"qa", "Ops"}, {"dev", "a-team"});
  VNTeams teams;
  ASSERT_FALSE(cli.api->TeamsGetList(teams, ""));
  std::vector<std::string> got;
  for (const auto& t : teams.Teams) got.push_back(t.Slug);
  EXPECT_EQ(got, (std::vector<std::string>{"Ops", "a-team", "dev", "qa"}));

  factory().reset();
  testing::scriptUnsortedPages(factory(), A + "/users", "pseudo", {"zoe", "Yann"}, {"ada", "Zed"});
  VNUsersFull users;
  ASSERT_FALSE(cli.api->UsersFullGetList(users));
  got.clear();
  for (const auto& u : users.Users) got.push_back(u.Pseudo);
  EXPECT_EQ(got, (std::vector<std::string>{"Yann", "Zed", "ada", "zoe"}));

  // Member lists keep the factory's order.
  factory().reset();
  // The same kind of script as above, but the expected result is page one followed by page two,
  // untouched. A sort added to the member lists would fail here.
  testing::scriptUnsortedPages(factory(), A + "/teams/" + ids::ops + "/members", "pseudo", {"zoe", "Yann"},
                               {"ada", "Zed"});
  VNAllMembers members;
  ASSERT_FALSE(cli.api->TeamMembersGetAll(uuid(ids::ops), members));
  EXPECT_EQ(pseudos(members.Data), (std::vector<std::string>{"zoe", "Yann", "ada", "Zed"}));
}

TEST(MemberEndpoints, MissingRecordsAreRefusedBeforeAnyRequest) {
  FactoryClient cli(factory());
  factory().reset();
  // Pairs a call that passes a null record with the exact refusal text. The texts name
  // vnapiv1.VNInvit and vnapiv1.VNUser although the C++ arguments are VNMember and VNUserFull, so
  // they cannot be derived from the argument types.
  struct Case {
    std::function<Error()> call;
    std::string text;
  } cases[] = {
      {[&] { return cli.api->TeamCreate(nullptr); }, "the vnapiv1.VNTeam pointer needs to be different than nil"},
      {[&] { return cli.api->TeamUpdate(nullptr); }, "the vnapiv1.VNTeam pointer needs to be different than nil"},
      {[&] { return cli.api->TeamRequestInvitation("ops", nullptr); },
       "the vnapiv1.VNInvit pointer needs to be different than nil"},
      {[&] { return cli.api->UserCreate(nullptr); }, "the vnapiv1.VNUser pointer needs to be different than nil"},
      {[&] { return cli.api->UserUpdateMe(nullptr); }, "the vnapiv1.VNUser pointer needs to be different than nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call().message(), c.text);
  // An empty log after the reset shows that the null check comes before any traffic, not that the
  // server rejected the call.
  EXPECT_TRUE(factory().log().empty());
}

TEST(MemberEndpoints, FailuresAreInterpretedWithTheirKinds) {
  FactoryClient cli(factory());
  // The kind, "team" here and "user" below, is the word the interpreted error messages are
  // expected to be about. The callable makes a fresh record per call, so one failure cannot leave
  // data behind for the next.
  testing::expectInterpretedFailures(factory(), "GET", A + "/teams/ops", "team", [&] {
    VNTeam out;
    return cli.api->TeamGet("ops", out);
  });
  testing::expectInterpretedFailures(factory(), "GET", A + "/users/me", "user", [&] {
    VNUserFull out;
    return cli.api->UsersGetMe(out);
  });
  // The membership methods and the invitation give no kind: a 403 keeps the HTTP client's text.
  factory().reset();
  // The scripted body says "no", yet the expected message is the plain status text, so the
  // server's own error body does not reach the caller here either.
  testing::scriptOnce(factory(), "GET", A + "/teams/" + ids::ops + "/members", {{"error", "no"}}, 403);
  VNAllMembers out;
  EXPECT_EQ(cli.api->TeamMembersListByPage(uuid(ids::ops), out, 1, 10).message(), "403 Forbidden");
  testing::scriptOnce(factory(), "POST", A + "/teams/ops/members/invitation", {{"error", "no"}}, 403);
  VNMember m;
  EXPECT_EQ(cli.api->TeamRequestInvitation("ops", &m).message(), "403 Forbidden");
}

TEST(MemberEndpoints, TeamUpdateNamesTheRecordsOwnIdentifier) {
  FactoryClient cli(factory());
  factory().reset();
  // A nil ID is not refused, unlike a null pointer: the request goes out with the all-zero UUID in
  // its path. The call's result is ignored because the logged path is what is being checked.
  VNTeam never;  // ID never set
  never.Name = "x";
  (void)cli.api->TeamUpdate(&never);
  auto log = factory().log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], A + "/teams/00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace vn::bckapi
