// Board-model, board and deployment endpoints against the fake factory: one row per method,
// then the deployment sort, the null bodies and the error kinds.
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
using testing::Sent;
using testing::uuid;
namespace ids = testing::ids;

// The server object is built on the first call and shared by the tests of this file, so state left
// by one test can reach the next; the tests that count requests call reset() first. The pointer is
// never deleted, so no destructor runs at exit.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

using testing::A;
using testing::member;
using testing::page1of50;

// The order of the rows matters, because they work on the same factory records: the model is
// created, then a board under it, then both are listed, changed and deleted. Moving a row changes
// the counts and IDs that others expect. A row holds a name, the call with its checks, and the
// requests it must cause; a fourth member builds those requests late, when they need an ID the
// factory has given out.
TEST(BoardEndpoints, EveryMethodOnce) {
  FactoryClient cli(factory());
  const std::string rpi = ids::rpi, rel = ids::release;
  const std::string rpiMembers = A + "/model-boards/" + rpi + "/members";

  VNModelBoard jetson;
  jetson.Name = "jetson";
  jetson.Category = VNBoardTypeDEV;
  jetson.Archi = "aarch64";
  VNModelBoard jetsonMade;  // filled by the creation row
  VNBoardFull bench;
  bench.Name = "bench-1";
  bench.IP = "10.0.0.9";
  VNBoardFull benchMade;  // filled by BoardCreate
  // The order counts: the reply to BoardModelMembersPut is checked by position, and bodyOf writes
  // the members in this order.
  std::vector<VNMember> two = {member(ids::me, "tester"), member(ids::ada, "ada")};

  std::vector<Row> rows = {
      {"VNBoardModelsList",
       [&](VNBCKAPI& api) {
         List<VNModelBoard> out;
         ASSERT_FALSE(api.VNBoardModelsList(out, ""));
         // Two, because this row runs before BoardModelCreate adds a third model. ASSERT rather
         // than EXPECT keeps the indexing below from running on a shorter list.
         ASSERT_EQ(out.size(), 2u);
         EXPECT_EQ(out[0].Slug, "rpi4");  // the factory's order
         EXPECT_EQ(out[1].Slug, "qemu-x86");
         EXPECT_TRUE(out[1].Virtual);
       },
       {{"GET", A + "/model-boards", qs(page1of50)}}},
      {"VNBoardModelsListByPage",
       [&](VNBCKAPI& api) {
         VNModelBoards out;
         ASSERT_FALSE(api.VNBoardModelsListByPage(out, 1, 1, "category=RTM OR category=OTA"));
         ASSERT_EQ(out.ModelBoards.size(), 1u);
         EXPECT_EQ(out.ModelBoards[0].Archi, "x86_64");
         // The unfiltered list in the row above has two models, so a total of 1 shows that the
         // filter reached the factory and that the total counts the matches.
         EXPECT_EQ(out.TotalEntries, 1);
       },
       {{"GET", A + "/model-boards",
         qs({{"filters", "category=RTM OR category=OTA"}, {"page", "1"}, {"per_page", "1"}})}}},
      {"BoardModelGet",
       [&](VNBCKAPI& api) {
         VNModelBoard out;
         ASSERT_FALSE(api.BoardModelGet("rpi4", out));
         EXPECT_EQ(out.ID.toString(), rpi);
         EXPECT_EQ(out.ExternalID, "raspberrypi,4-model-b");
       },
       {{"GET", A + "/model-boards/rpi4", ""}}},
      {"BoardModelCreate",
       [&](VNBCKAPI& api) {
         // The reply is kept outside the row because the board rows and BoardModelDelete put its
         // ID into their paths and filters.
         ASSERT_FALSE(api.BoardModelCreate(&jetson, &jetsonMade));
         EXPECT_EQ(jetsonMade.Slug, "jetson");
         EXPECT_FALSE(jetsonMade.ID.isNil());
         EXPECT_EQ(jetsonMade.Category, "DEV");
       },
       {{"POST", A + "/model-boards", "", bodyOf(jetson)}}},
      {"BoardCreate",
       [&](VNBCKAPI& api) {
         VNBoardsFull out;
         // The call takes a list, so even a single board travels as a JSON array; that is why the
         // expected body wraps bodyOf(bench) in brackets.
         ASSERT_FALSE(api.BoardCreate({bench}, &out, jetsonMade.ID));
         ASSERT_EQ(out.Boards.size(), 1u);
         EXPECT_EQ(out.TotalEntries, 1);
         benchMade = out.Boards[0];
         EXPECT_EQ(benchMade.Slug, "bench-1");
         EXPECT_EQ(benchMade.ModelName, "jetson");
         EXPECT_EQ(benchMade.IP, "10.0.0.9");
         benchMade.IP = "10.0.0.10";
       },
       {},
       [&] {
         // Built in a lambda because jetsonMade.ID is still nil while the rows vector is being
         // filled. The captured reference is read when the lambda is called, after the creation
         // row has stored the ID.
         return std::vector<Sent>{
             {"POST", A + "/model-boards/" + jetsonMade.ID.toString() + "/boards", "", "[" + bodyOf(bench) + "]"}};
       }},
      {"VNBoardsGet",
       [&](VNBCKAPI& api) {
         List<VNBoard> out;
         ASSERT_FALSE(api.VNBoardsGet(out, ""));
         // One board was there before and one comes from BoardCreate. By slug, "bench-1" would
         // come before "board-one", so the order checked here also shows that boards are not
         // sorted by slug.
         ASSERT_EQ(out.size(), 2u);
         EXPECT_EQ(out[0].Slug, "board-one");
         EXPECT_EQ(out[1].Slug, "bench-1");
       },
       {{"GET", A + "/boards", qs(page1of50)}}},
      {"VNBoardsListByPage",
       [&](VNBCKAPI& api) {
         VNBoards out;
         // Just bench-1 was created under the new model, so filtering by that model's ID must drop
         // board-one.
         ASSERT_FALSE(api.VNBoardsListByPage(out, 1, 10, "model_board_id=" + jetsonMade.ID.toString()));
         ASSERT_EQ(out.Boards.size(), 1u);
         EXPECT_EQ(out.Boards[0].Slug, "bench-1");
       },
       {},
       [&] {
         return std::vector<Sent>{
             {"GET", A + "/boards",
              qs({{"filters", "model_board_id=" + jetsonMade.ID.toString()}, {"page", "1"}, {"per_page", "10"}})}};
       }},
      {"BoardGet",
       [&](VNBCKAPI& api) {
         VNBoardFull out;
         ASSERT_FALSE(api.BoardGet("board-one", out));
         EXPECT_EQ(out.ServerStatus, "accepted");
         // rfind with start position 0 can match only at the beginning, so a result of 0 means the
         // key starts with the PEM header; without a match it gives npos.
         EXPECT_EQ(out.PublicKey.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
         EXPECT_EQ(out.Parent.Slug, "rpi4");
       },
       {{"GET", A + "/boards/board-one", ""}}},
      {"BoardUpdate",
       [&](VNBCKAPI& api) {
         VNBoardFull out;
         ASSERT_FALSE(api.BoardUpdate(&benchMade, &out, benchMade.ID));
         EXPECT_EQ(out.IP, "10.0.0.10");
       },
       {},
       [&] {
         // bodyOf reads benchMade as it stands after BoardCreate, with the factory's ID and the
         // new address; built together with the rows it would describe an empty record.
         return std::vector<Sent>{{"PUT", A + "/boards/" + benchMade.ID.toString(), "", bodyOf(benchMade)}};
       }},
      {"BoardDelete",
       [&](VNBCKAPI& api) {
         VNBoardsFull out;
         // The reply is a list even for one board. This row comes before BoardModelDelete, so the
         // board is gone before the model it belongs to.
         ASSERT_FALSE(api.BoardDelete(&out, benchMade.ID));
         ASSERT_EQ(out.Boards.size(), 1u);
         EXPECT_EQ(out.Boards[0].Slug, "bench-1");
       },
       {},
       [&] {
         return std::vector<Sent>{{"DELETE", A + "/boards/" + benchMade.ID.toString(), ""}};
       }},
      {"BoardModelDelete",
       [&](VNBCKAPI& api) {
         VNModelBoard out;
         ASSERT_FALSE(api.BoardModelDelete(&out, jetsonMade.ID));
         EXPECT_EQ(out.Slug, "jetson");
       },
       {},
       [&] {
         return std::vector<Sent>{{"DELETE", A + "/model-boards/" + jetsonMade.ID.toString(), ""}};
       }},
      {"BoardModelMembersListByPage",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         ASSERT_FALSE(api.BoardModelMembersListByPage(out, 1, 10, uuid(ids::rpi)));
         // One member, because the row that puts two members comes later; BoardModelMembersGetAll
         // below depends on the same order.
         ASSERT_EQ(out.Data.size(), 1u);
         EXPECT_EQ(out.Data[0].ObjectType, "model-board");
       },
       {{"GET", rpiMembers, qs({{"page", "1"}, {"per_page", "10"}})}}},
      {"BoardModelMembersGetAll",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         ASSERT_FALSE(api.BoardModelMembersGetAll(out, uuid(ids::rpi)));
         ASSERT_EQ(out.Data.size(), 1u);
         EXPECT_EQ(out.Data[0].Pseudo, "tester");
       },
       {{"GET", rpiMembers, qs(page1of50)}}},
      {"BoardModelMembersToInvite",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         // The search text is wrapped in stars, so "ad" becomes the filter pseudo~=*ad*. In the
         // expected query %3D is the equals sign and %2A the star, while the tilde stays as it is.
         ASSERT_FALSE(api.BoardModelMembersToInvite("ad", out, uuid(ids::rpi)));
         ASSERT_EQ(out.Data.size(), 1u);
         EXPECT_EQ(out.Data[0].Pseudo, "ada");
       },
       {{"GET", rpiMembers, "filters=pseudo~%3D%2Aad%2A&page=1&per_page=50&to_invite=true"}}},
      {"BoardModelMembersPut",
       [&](VNBCKAPI& api) {
         VNMembers out;
         ASSERT_FALSE(api.BoardModelMembersPut(two, &out, uuid(ids::rpi)));
         ASSERT_EQ(out.size(), 2u);
         EXPECT_EQ(out[1].ObjectID.toString(), rpi);
       },
       {{"PUT", rpiMembers, "", bodyOf(VNMembers(two))}}},
      {"BoardModelMembersBye",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.BoardModelMembersBye(uuid(ids::rpi))); },
       {{"PUT", A + "/model-boards/" + rpi + "/members-bye", ""}}},
      {"ListDeployments",
       [&](VNBCKAPI& api) {
         VNDeployments out;
         // An empty release selects the plain /deployments path; a named one goes through
         // /release-projects/<release>/deployments, as the sorting test below shows.
         ASSERT_FALSE(api.ListDeployments(out, ""));
         ASSERT_EQ(out.Deployments.size(), 3u);
         // The factory lists them newest first; they come out oldest first. The other two name
         // the same instant in two time zones.
         EXPECT_EQ(out.Deployments[0].CreatedAt.toRFC3339(), "2024-01-15T08:00:00Z");
         // equal() compares instants. The texts would differ because the zones do, and the order
         // of two equal instants is left unchecked.
         EXPECT_TRUE(out.Deployments[1].CreatedAt.equal(out.Deployments[2].CreatedAt));
       },
       {{"GET", A + "/deployments", qs(page1of50)}}},
      {"ListDeploymentsByPage",
       [&](VNBCKAPI& api) {
         VNDeployments out;
         ASSERT_FALSE(api.ListDeploymentsByPage(out, rel, 2, 2));
         // With 3 entries and 2 per page, page 2 holds the one left over. As the factory lists
         // newest first, that is the oldest, so the one-page call does not re-sort.
         ASSERT_EQ(out.Deployments.size(), 1u);
         EXPECT_EQ(out.Deployments[0].CreatedAt.toRFC3339(), "2024-01-15T08:00:00Z");  // the factory's order
         EXPECT_EQ(out.TotalEntries, 3);
       },
       {{"GET", A + "/release-projects/" + rel + "/deployments", qs({{"page", "2"}, {"per_page", "2"}})}}},
      {"GetDeployment",
       [&](VNBCKAPI& api) {
         VNDeploymentFull out;
         ASSERT_FALSE(api.GetDeployment(ids::deployment, out));
         EXPECT_EQ(out.Name, "deployment 1");
         EXPECT_EQ(out.Status, "finished");
         ASSERT_EQ(out.DeploymentsPerBoard.size(), 1u);
         EXPECT_EQ(out.DeploymentsPerBoard[0].Logs, "installing hello\n");
       },
       {{"GET", A + "/deployments/" + std::string(ids::deployment), ""}}},
  };
  testing::runRows(factory(), *cli.api, rows);
}

// The sort must cover the joined pages: the second page holds the two oldest times, so sorting
// each page by itself would leave them last.
TEST(BoardEndpoints, DeploymentsComeOutOldestFirstFromUnsortedPages) {
  FactoryClient cli(factory());
  factory().reset();
  testing::scriptUnsortedPages(factory(), A + "/release-projects/r/deployments", "created_at",
                               {"2024-05-01T00:00:00Z", "2024-05-01T03:00:00+02:00"},
                               {"2023-12-31T23:59:59-01:00", "2024-04-30T23:00:00Z"});
  VNDeployments out;
  ASSERT_FALSE(cli.api->ListDeployments(out, "r"));
  std::vector<std::string> got;
  // Converted to UTC so that the expected texts do not depend on the offset each time was written
  // with: 23:59:59-01:00 on 31 December becomes 00:59:59Z on 1 January, and 03:00:00+02:00 becomes
  // 01:00:00Z.
  for (const auto& d : out.Deployments) got.push_back(d.CreatedAt.utc().toRFC3339());
  EXPECT_EQ(got, (std::vector<std::string>{"2024-01-01T00:59:59Z", "2024-04-30T23:00:00Z", "2024-05-01T00:00:00Z",
                                           "2024-05-01T01:00:00Z"}));
}

TEST(BoardEndpoints, MissingRecordsAreSentAsNull) {
  FactoryClient cli(factory());
  factory().reset();
  // Canned replies let both calls succeed, so the test does not depend on how the factory itself
  // treats a null record.
  testing::scriptOnce(factory(), "POST", A + "/model-boards", {{"slug", "x"}});
  testing::scriptOnce(factory(), "PUT", A + "/boards/" + std::string(ids::boardOne), {{"slug", "board-one"}});
  // The pointer for the reply is left out as well, so the created record is dropped and just the
  // error is looked at.
  EXPECT_FALSE(cli.api->BoardModelCreate(nullptr));
  VNBoardFull out;
  EXPECT_FALSE(cli.api->BoardUpdate(nullptr, &out, uuid(ids::boardOne)));
  EXPECT_EQ(out.Slug, "board-one");
  auto log = factory().log();
  ASSERT_EQ(log.size(), 2u);
  // The log keeps a body as text, so this compares with the four characters of a JSON null, not
  // with an absent body.
  EXPECT_EQ(log[0]["body"], "null");
  EXPECT_EQ(log[1]["body"], "null");
}

TEST(BoardEndpoints, FailuresAreInterpretedWithTheirKinds) {
  FactoryClient cli(factory());
  // The lambda must send exactly the method and path named before it, since the failures are set
  // up for that pair. The kind, here "board", is what the resulting message is expected to speak
  // of.
  testing::expectInterpretedFailures(factory(), "GET", A + "/boards/board-one", "board", [&] {
    VNBoardFull out;
    return cli.api->BoardGet("board-one", out);
  });
  testing::expectInterpretedFailures(factory(), "GET", A + "/model-boards/rpi4", "board-model", [&] {
    VNModelBoard out;
    return cli.api->BoardModelGet("rpi4", out);
  });
  testing::expectInterpretedFailures(factory(), "GET", A + "/deployments", "deployment", [&] {
    VNDeployments out;
    return cli.api->ListDeployments(out, "");
  });
}

}  // namespace
}  // namespace vn::bckapi
