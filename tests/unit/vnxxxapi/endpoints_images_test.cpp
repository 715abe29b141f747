// Image and image-release endpoints against the fake factory: one row per method, then the
// sorts, the nil refusals, the null bodies and the error kinds.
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

// One server for the tests of this file, built on first use and never deleted. Records made by one
// test stay until a reset.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

using testing::A;
using testing::member;
using testing::page1of50;

// Three chains run through the rows and fix their order. The image edge is created, updated and,
// in the last row, deleted; a build of core is started, then listed and named in the SBOM and VEX
// requests; release core-2-0 is made, listed, read, updated and deleted.
TEST(ImageEndpoints, EveryMethodOnce) {
  FactoryClient cli(factory());
  const std::string core = ids::core, relImage = ids::releaseImage;
  const std::string relMembers = A + "/release-images/" + relImage + "/members";

  VNImageFull edge;
  edge.Name = "Edge";
  edge.Architecture = "aarch64";
  // ImageCreate takes the project for its path from this ID, so the request goes to the images of
  // alpha.
  edge.Parent.ID = uuid(ids::alpha);
  VNImageFull edgeNext;  // filled by the creation row
  VNImageFull described;
  described.Name = "Imported";
  described.ImageBuildType = VNImageBuildTypeAnaconda;
  described.KickstartFile = "base.ks";
  // The import path names no project, so the parent reaches the factory in the body alone; the
  // reply must then show beta.
  described.Parent.ID = uuid(ids::beta);
  VNReleaseImage release;
  release.Version = "2.0";
  VNReleaseImage releaseNext;
  releaseNext.Name = "Core two";
  // Holds a number because the SBOM and VEX calls take one, while a build's ID is a string. It
  // stays 0 until the ImageBuild row has run.
  std::int64_t imageBuild = 0;
  std::vector<VNMember> two = {member(ids::me, "tester"), member(ids::ada, "ada")};

  std::vector<Row> rows = {
      {"ImagesListGetOfTypes",
       [&](VNBCKAPI& api) {
         VNImages out;
         // With no types given the request asks for type=standard, and with an empty project it
         // goes to /images rather than to a project's images.
         ASSERT_FALSE(api.ImagesListGetOfTypes(out, "", {}, ""));
         ASSERT_EQ(out.Images.size(), 1u);
         EXPECT_EQ(out.Images[0].Slug, "core");
         EXPECT_EQ(out.Images[0].Parent.Slug, "alpha");
       },
       {{"GET", A + "/images", qs({{"page", "1"}, {"per_page", "50"}, {"type", "standard"}})}}},
      {"ImagesListByTypesPerPage",
       [&](VNBCKAPI& api) {
         VNImages out;
         // Naming the project moves the request to /projects/alpha/images; the type is given here
         // and gives the same query value as the default.
         ASSERT_FALSE(api.ImagesListByTypesPerPage(out, "alpha", {"standard"}, 1, 5));
         ASSERT_EQ(out.Images.size(), 1u);
         EXPECT_EQ(out.PerPage, 5);
       },
       {{"GET", A + "/projects/alpha/images", qs({{"page", "1"}, {"per_page", "5"}, {"type", "standard"}})}}},
      {"ImageGet",
       [&](VNBCKAPI& api) {
         VNImageFull out;
         ASSERT_FALSE(api.ImageGet("core", out));
         EXPECT_EQ(out.ID.toString(), core);
         EXPECT_EQ(out.ImageBuildType, "mkosi");
         EXPECT_EQ(out.CurrentUserInfo.Pseudo, "tester");
         EXPECT_EQ(out.DistributionSlug, "velnora-9");
       },
       {{"GET", A + "/images/core", ""}}},
      {"ImageCreate",
       [&](VNBCKAPI& api) {
         ASSERT_FALSE(api.ImageCreate(&edge, &edgeNext));
         EXPECT_EQ(edgeNext.Slug, "edge");
         EXPECT_EQ(edgeNext.Parent.Slug, "alpha");
         EXPECT_EQ(edgeNext.Architecture, "aarch64");
         // Set after the checks on the reply, for the next row to send; the expected update body
         // is therefore built late from this same record.
         edgeNext.Version = "2.0";
       },
       {{"POST", A + "/projects/" + ids::alpha + "/images", "", bodyOf(edge)}}},
      {"ImageUpdate",
       [&](VNBCKAPI& api) {
         VNImageFull out;
         // The path uses the slug given as the first argument, not the ID inside the record.
         ASSERT_FALSE(api.ImageUpdate("edge", &edgeNext, &out));
         EXPECT_EQ(out.Version, "2.0");
       },
       {},
       [&] {
         return std::vector<Sent>{{"PUT", A + "/images/edge", "", bodyOf(edgeNext)}};
       }},
      {"ImageMngtImport",
       [&](VNBCKAPI& api) {
         VNImageFull out;
         ASSERT_FALSE(api.ImageMngtImport(&described, &out));
         EXPECT_EQ(out.Slug, "imported");
         EXPECT_EQ(out.Parent.Slug, "beta");
         EXPECT_EQ(out.KickstartFile, "base.ks");
       },
       {{"POST", A + "/images-mngt/import", "", bodyOf(described)}}},
      {"ImageBuild",
       [&](VNBCKAPI& api) {
         VNBuilds out;
         ASSERT_FALSE(api.ImageBuild("core", "weekly", &out));
         ASSERT_EQ(out.Builds.size(), 1u);
         // The request sends an empty build_type and null for the lists, with the comment as the
         // one filled field; the type in the reply comes from the factory.
         EXPECT_EQ(out.Builds[0].BuildType, "build-image");
         EXPECT_EQ(out.Builds[0].Parent.ImageSlug, "core");
         // stoll throws if the ID does not start with a number, so the later rows never run on a
         // half-read value.
         imageBuild = std::stoll(out.Builds[0].ID);
       },
       {{"POST", A + "/images/core/builds", "",
         R"({"build_type":"","apps":null,"distros":null,"comment":"weekly","images":null})"}}},
      {"ImagesBuildsListGet",
       [&](VNBCKAPI& api) {
         VNBuilds out;
         ASSERT_FALSE(api.ImagesBuildsListGet(out, "core"));
         ASSERT_EQ(out.Builds.size(), 2u);  // the seeded one and the one just started
         EXPECT_EQ(out.Builds[1].Comment, "weekly");
       },
       {{"GET", A + "/images/core/builds", qs(page1of50)}}},
      {"ImagesBuildsListByPage",
       [&](VNBCKAPI& api) {
         VNBuilds out;
         // This call names the image by ID and the one above by slug; both reach the same builds.
         // With sort=desc and one entry per page, page 1 is the build just started.
         ASSERT_FALSE(api.ImagesBuildsListByPage(out, 1, 1, "desc", uuid(ids::core)));
         ASSERT_EQ(out.Builds.size(), 1u);
         EXPECT_EQ(out.Builds[0].Comment, "weekly");  // newest first
         EXPECT_EQ(out.TotalEntries, 2);
       },
       {{"GET", A + "/images/" + core + "/builds", qs({{"page", "1"}, {"per_page", "1"}, {"sort", "desc"}})}}},
      {"ImagesBuildsTriggerSBOM",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.ImagesBuildsTriggerSBOM(imageBuild, "release audit", uuid(ids::core))); },
       {},
       [&] {
         // Doubled braces are literal ones in a fmt string, and the single pair takes the build
         // number. The lambda delays this until ImageBuild has stored the number; earlier it would
         // print 0.
         return std::vector<Sent>{{"POST", A + "/images/" + core + "/builds/sbom", "",
                                   fmt::format(R"({{"build_id":{},"created_reason":"release audit"}})", imageBuild)}};
       }},
      {"ImagesBuildsTriggerVEX",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.ImagesBuildsTriggerVEX(imageBuild, "", uuid(ids::core))); },
       {},
       [&] {
         // An empty reason is still sent, as an empty string, and is not left out of the body.
         return std::vector<Sent>{{"POST", A + "/images/" + core + "/builds/vex", "",
                                   fmt::format(R"({{"build_id":{},"created_reason":""}})", imageBuild)}};
       }},
      {"ImagesTestsListGet",
       [&](VNBCKAPI& api) {
         // The request names just the project: the image ID appears in neither path nor query, so
         // choosing the image's tests is left to the client.
         auto tests = api.ImagesTestsListGet("alpha", core);
         ASSERT_TRUE(tests) << tests.error().message();
         ASSERT_EQ(tests->size(), 1u);
         EXPECT_EQ((*tests)[0].Comment, "boot");
         EXPECT_EQ((*tests)[0].Status, "failed");
       },
       {{"GET", A + "/projects/alpha/tests/stats", ""}}},
      {"ImagesTestsListGetByPage",
       [&](VNBCKAPI& api) {
         // A new request is expected although the row above has just fetched the same path, so
         // that fetch does not serve this call.
         auto page = api.ImagesTestsListGetByPage("alpha", core, 1, 2);
         ASSERT_TRUE(page) << page.error().message();
         ASSERT_EQ(page->Tests.size(), 1u);
         EXPECT_EQ(page->TotalEntries, 1);
         auto again = api.ImagesTestsListGetByPage("alpha", core, 2, 2);  // cut from the kept list
         ASSERT_TRUE(again);
         // Page 2 with 2 per page starts at index 2, past the single test, and gives an empty page
         // instead of an error. Both calls together cause one request.
         EXPECT_TRUE(again->Tests.empty());
       },
       {{"GET", A + "/projects/alpha/tests/stats", ""}}},
      {"ImageRelease",
       [&](VNBCKAPI& api) {
         VNReleaseImageFull out;
         ASSERT_FALSE(api.ImageRelease("core", &release, &out));
         // The factory makes the slug from the image and the version: core and 2.0 give core-2-0.
         // The release rows below rely on this name.
         EXPECT_EQ(out.Slug, "core-2-0");
         EXPECT_EQ(out.Parent.Slug, "core");
         EXPECT_EQ(out.ReleaseInfo.ListFiles.size(), 2u);
       },
       {{"POST", A + "/images/core/release", "", bodyOf(release)}}},
      {"ListReleasedImages",
       [&](VNBCKAPI& api) {
         VNReleaseImages out;
         ASSERT_FALSE(api.ListReleasedImages(out, ""));
         // The release made in the row above is counted too, so this list must come after it and
         // before DeleteReleasedImage.
         ASSERT_EQ(out.ReleaseImages.size(), 2u);
         EXPECT_EQ(out.ReleaseImages[0].Slug, "core-1-0");
         EXPECT_EQ(out.ReleaseImages[1].Slug, "core-2-0");
       },
       {{"GET", A + "/release-images", qs(page1of50)}}},
      {"ListReleasedImagesPerPage",
       [&](VNBCKAPI& api) {
         VNReleaseImages out;
         // With one entry per page, page 2 is the second release, while the total still counts
         // both.
         ASSERT_FALSE(api.ListReleasedImagesPerPage(out, 2, 1));
         ASSERT_EQ(out.ReleaseImages.size(), 1u);
         EXPECT_EQ(out.ReleaseImages[0].Slug, "core-2-0");
         EXPECT_EQ(out.TotalEntries, 2);
       },
       {{"GET", A + "/release-images", qs({{"page", "2"}, {"per_page", "1"}})}}},
      {"GetReleasedImage",
       [&](VNBCKAPI& api) {
         VNReleaseImageFull out;
         ASSERT_FALSE(api.GetReleasedImage("core-2-0", out));
         EXPECT_EQ(out.Version, "2.0");
         EXPECT_EQ(out.URL, "https://images.velnora.test/core/2.0");
       },
       {{"GET", A + "/release-images/core-2-0", ""}}},
      {"UpdateReleasedImage",
       [&](VNBCKAPI& api) {
         VNReleaseImageFull out;
         // Only the name is set in the record sent. The slug does not follow it, since the next
         // row still deletes core-2-0.
         ASSERT_FALSE(api.UpdateReleasedImage("core-2-0", &releaseNext, &out));
         EXPECT_EQ(out.Name, "Core two");
       },
       {{"PUT", A + "/release-images/core-2-0", "", bodyOf(releaseNext)}}},
      {"DeleteReleasedImage",
       [&](VNBCKAPI& api) {
         VNReleaseImageFull out;
         ASSERT_FALSE(api.DeleteReleasedImage("core-2-0", &out));
         EXPECT_EQ(out.Slug, "core-2-0");
       },
       {{"DELETE", A + "/release-images/core-2-0", ""}}},
      {"RelImageMembersListByPage",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         ASSERT_FALSE(api.RelImageMembersListByPage(out, 1, 10, uuid(ids::releaseImage)));
         // One member, as the row that puts two comes later.
         ASSERT_EQ(out.Data.size(), 1u);
         EXPECT_EQ(out.Data[0].ObjectType, "release-image");
       },
       {{"GET", relMembers, qs({{"page", "1"}, {"per_page", "10"}})}}},
      {"RelImageMembersGetAll",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         ASSERT_FALSE(api.RelImageMembersGetAll(out, uuid(ids::releaseImage)));
         ASSERT_EQ(out.Data.size(), 1u);
         EXPECT_EQ(out.Data[0].Pseudo, "tester");
       },
       {{"GET", relMembers, qs(page1of50)}}},
      {"RelImageMembersToInvite",
       [&](VNBCKAPI& api) {
         VNAllMembers out;
         // The letter is sent as the filter pseudo~=*o*, which matches in the middle of a name:
         // Bob and carol both hold an o, ada does not.
         ASSERT_FALSE(api.RelImageMembersToInvite("o", out, uuid(ids::releaseImage)));
         ASSERT_EQ(out.Data.size(), 2u);
         EXPECT_EQ(out.Data[0].Pseudo, "Bob");
         EXPECT_EQ(out.Data[1].Pseudo, "carol");
       },
       {{"GET", relMembers, "filters=pseudo~%3D%2Ao%2A&page=1&per_page=50&to_invite=true"}}},
      {"RelImageMembersPut",
       [&](VNBCKAPI& api) {
         VNMembers out;
         ASSERT_FALSE(api.RelImageMembersPut(two, &out, uuid(ids::releaseImage)));
         ASSERT_EQ(out.size(), 2u);
         EXPECT_EQ(out[1].Pseudo, "ada");
       },
       {{"PUT", relMembers, "", bodyOf(VNMembers(two))}}},
      {"RelImageMembersBye",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.RelImageMembersBye(uuid(ids::releaseImage))); },
       {{"PUT", A + "/release-images/" + relImage + "/members-bye", ""}}},
      {"ImageDelete",
       [&](VNBCKAPI& api) {
         VNImageFull out;
         // Comes after the rows that need edge, and leaves the factory without the image made
         // above.
         ASSERT_FALSE(api.ImageDelete("edge", &out));
         EXPECT_EQ(out.Slug, "edge");
       },
       {{"DELETE", A + "/images/edge", ""}}},
  };
  testing::runRows(factory(), *cli.api, rows);
}

// Byte order puts capitals before small letters, so "Max" comes first; an order that ignores case
// would give base, core, Max, mini. The slugs are spread over two pages, so the sort must run
// after the pages are joined.
TEST(ImageEndpoints, AllPagesListsComeOutSortedByByteOrder) {
  FactoryClient cli(factory());
  struct Case {
    std::string path;
    std::function<std::vector<std::string>()> list;
  } cases[] = {
      {A + "/projects/alpha/images",
       [&] {
         VNImages out;
         // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
         // in a lambda that returns a vector.
         EXPECT_FALSE(cli.api->ImagesListGetOfTypes(out, "alpha", {}, ""));
         std::vector<std::string> s;
         for (const auto& i : out.Images) s.push_back(i.Slug);
         return s;
       }},
      {A + "/release-images",
       [&] {
         VNReleaseImages out;
         EXPECT_FALSE(cli.api->ListReleasedImages(out, ""));
         std::vector<std::string> s;
         for (const auto& i : out.ReleaseImages) s.push_back(i.Slug);
         return s;
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh factory, so pages scripted for one path cannot affect the
    // other.
    factory().reset();
    testing::scriptUnsortedPages(factory(), c.path, "slug", {"mini", "Max"}, {"core", "base"});
    EXPECT_EQ(c.list(), (std::vector<std::string>{"Max", "base", "core", "mini"})) << c.path;
  }
}

TEST(ImageEndpoints, MissingRecordsAreRefusedOrSentAsNull) {
  FactoryClient cli(factory());
  factory().reset();
  const std::string refusal = "the vnapiv1.VNImage pointer needs to be different than nil";
  // The three image methods check the pointer themselves and give the same text, which callers may
  // see as it is.
  EXPECT_EQ(cli.api->ImageCreate(nullptr).message(), refusal);
  EXPECT_EQ(cli.api->ImageUpdate("core", nullptr).message(), refusal);
  EXPECT_EQ(cli.api->ImageMngtImport(nullptr).message(), refusal);
  // The refusal has to come before anything is sent; an empty log proves that no request went out.
  EXPECT_TRUE(factory().log().empty());
  // The release methods have no such check: the missing record goes as JSON null.
  testing::scriptOnce(factory(), "POST", A + "/images/core/release", {{"slug", "core-x"}});
  // Both replies are scripted, since core-x is not a release the factory was given by this test.
  testing::scriptOnce(factory(), "PUT", A + "/release-images/core-x", {{"slug", "core-x"}});
  EXPECT_FALSE(cli.api->ImageRelease("core", nullptr));
  EXPECT_FALSE(cli.api->UpdateReleasedImage("core-x", nullptr));
  auto log = factory().log();
  // The refused calls left no entry, so the log holds the two release requests in the order of the
  // calls.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["body"], "null");
  EXPECT_EQ(log[1]["body"], "null");
}

TEST(ImageEndpoints, FailuresAreInterpretedWithTheirKinds) {
  FactoryClient cli(factory());
  testing::expectInterpretedFailures(factory(), "GET", A + "/images/core", "image", [&] {
    VNImageFull out;
    return cli.api->ImageGet("core", out);
  });
  testing::expectInterpretedFailures(factory(), "GET", A + "/release-images/core-1-0", "release-image", [&] {
    VNReleaseImageFull out;
    return cli.api->GetReleasedImage("core-1-0", out);
  });
  // The path holds the image's ID because the call takes a uuid, unlike ImageGet above, which uses
  // the slug. The build number 1 does not matter, as the reply is a failure.
  testing::expectInterpretedFailures(factory(), "POST", A + "/images/" + std::string(ids::core) + "/builds/sbom",
                                     "image", [&] { return cli.api->ImagesBuildsTriggerSBOM(1, "", uuid(ids::core)); });
  // The image build gives no kind; the test lists return the project's error.
  factory().reset();
  testing::scriptOnce(factory(), "POST", A + "/images/core/builds", {{"error", "no"}}, 403);
  // The call leaves out the pointer for the builds. Without a kind the message is just the status
  // line, with no hint about what may be missing.
  EXPECT_EQ(cli.api->ImageBuild("core", "").message(), "403 Forbidden");
  testing::scriptOnce(factory(), "GET", A + "/projects/beta/tests/stats", {{"error", "no"}}, 403);
  auto tests = cli.api->ImagesTestsListGetByPage("beta", ids::core, 1, 5);
  // The method returns a page or an error, so false means failure here. For the calls that return
  // a plain error, false means success.
  ASSERT_FALSE(tests);
  // The tests are read through the project's path, so the hint speaks of the project and not of
  // the image that was asked for.
  EXPECT_NE(tests.error().message().find("Either the project does not exist"), std::string::npos);
}

}  // namespace
}  // namespace vn::bckapi
