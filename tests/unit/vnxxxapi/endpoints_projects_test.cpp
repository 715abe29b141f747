// Project endpoints against the fake factory: one row per method, then the sorts, the nil
// refusals, the error kinds, the options passed on and the repository-inheritance file.
#include <filesystem>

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
namespace fs = std::filesystem;

// Started on first use and never deleted, so no destructor runs at exit. The function has internal
// linkage, which gives the tests in this file a server object of their own; its state carries over
// from test to test until reset() is called.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

using testing::A;

// Keeps the order of the list, so comparisons against it check sorting too.
std::vector<std::string> slugs(const List<VNProject>& l) {
  std::vector<std::string> s;
  for (const auto& p : l) s.push_back(p.Slug);
  return s;
}

// The rows form one scenario and must stay in this order. The bookmark feeds the bookmarked
// listing, gamma is created, updated and deleted, the build started by one row is counted by the
// statistics, and the export, import, secret and release rows each build on the one before. Totals
// such as five builds or two releases include what earlier rows added.
TEST(ProjectEndpoints, EveryMethodOnce) {
  FactoryClient cli(factory());
  const std::string alpha = ids::alpha;
  const std::string rel = ids::release;
  // Files written by the rows go into a subdirectory of the client's own directory. It has to
  // exist before the archive is written into it just below.
  fs::path dir = fs::path(cli.dir.path()) / "work";
  fs::create_directories(dir);
  // Spelled with a hyphen, while the download row produces alpha_export.zip with an underscore.
  // The two files share a directory, so the different names keep the download from overwriting the
  // archive that is uploaded afterwards.
  std::string archive = (dir / "alpha-export.zip").string();
  // An archive as the fake exports one: a line naming the project, then the data.
  const std::string archiveText =
      R"({"kind":"velnora-project-export","project":{"slug":"alpha-copy","name":"Alpha copy"}})"
      "\nPK\x03\x04 exported project";
  // The upload row compares the received part with this same string, so the file and the
  // expectation cannot drift apart.
  testing::writeText(archive, archiveText);

  VNProjectFull gamma;
  gamma.Name = "Gamma";
  gamma.Slug = "gamma";
  gamma.Description = "third project";
  VNProjectFull gammaNext;  // filled by the creation row
  VNChangeBuildType change;
  change.BuildType = "build-srpm";
  // Each entry pairs an application ID with the branches to change. The row compares against a
  // literal JSON body, which pins the field names and their order as well as the values.
  change.Applications = std::vector<VNAppChangeBuildType>{{uuid(ids::hello), std::vector<std::string>{"main"}}};
  VNBuildStart build;
  build.BuildType = VNBuildTypeBuildApp;
  build.Applications = std::vector<UUID>{uuid(ids::hello)};
  build.Comment = "nightly";
  VNEnvironment env;
  env.Name = "staging";
  env.Description = "pre-production";
  VNSecret secret;
  secret.Key = "TOKEN";
  // Data holds a JSON value, not plain text. Setting a JSON string makes the body carry
  // "data":"s3cr3t", which the creation row confirms by parsing the logged request.
  secret.Data.set(ojson("s3cr3t"));
  VNReleaseProject release;
  release.Version = "2.0";
  release.DistributionID = uuid(ids::velnora);  // the factory releases for one of its distributions
  release.Description = "second release";
  // Copied from release before any row runs, so the update sends the same version and distribution
  // and differs only in its description.
  VNReleaseProject releaseNext = release;
  releaseNext.Description = "second release, signed";
  VNDeploy deploy;
  deploy.BoardsID = std::vector<UUID>{uuid(ids::boardOne)};
  deploy.Archi = "aarch64";
  deploy.RPMs = std::vector<std::string>{"hello"};
  VNProjectFull distro;
  distro.Description = "Velnora 10 base";
  // Set by the upload row from the server's reply and used by the import and import-state rows. It
  // is still empty while the table is being built, which is why those rows compute their expected
  // requests in a lambda.
  std::string futureProject;
  std::string inheritance = (dir / "repos.conf").string();

  std::vector<Row> rows = {
      {"ProjectBookmark",
       [&](VNBCKAPI& api) {
         VNProjectBookmark out;
         // Besides checking the reply, this marks alpha for the current user. The bookmarked
         // listing two rows down finds exactly one project because of it.
         ASSERT_FALSE(api.ProjectBookmark("alpha", &out));
         EXPECT_EQ(out.ProjectSlug, "alpha");
         EXPECT_EQ(out.ProjectID.toString(), alpha);
         EXPECT_EQ(out.UserPseudo, "tester");
       },
       {{"POST", A + "/projects/alpha/bookmark", ""}}},
      {"ProjectsListGetOfTypes",
       [&](VNBCKAPI& api) {
         VNProjects out;
         // The types are joined with a comma into a single type key. The result mixes both kinds,
         // sorted by slug across types and not grouped by them.
         ASSERT_FALSE(api.ProjectsListGetOfTypes(out, {"standard", "external"}, ""));
         EXPECT_EQ(slugs(out.Projects), (std::vector<std::string>{"alpha", "beta", "velnora-9"}));
         EXPECT_EQ(out.Projects[2].Type, "external");
       },
       {{"GET", A + "/projects", qs({{"page", "1"}, {"per_page", "50"}, {"type", "standard,external"}})}}},
      {"ProjectsListByTypePage",
       [&](VNBCKAPI& api) {
         VNProjects out;
         // An empty type list falls back to "standard", and the final true adds the filter
         // bookmarked==true. TotalEntries is 1, not 2, because it counts the entries that pass the
         // filter.
         ASSERT_FALSE(api.ProjectsListByTypePage(out, {}, 1, 2, true));
         EXPECT_EQ(slugs(out.Projects), std::vector<std::string>{"alpha"});
         EXPECT_EQ(out.PerPage, 2);
         EXPECT_EQ(out.TotalEntries, 1);
         EXPECT_EQ(out.FilterBy, "bookmarked==true");
       },
       {{"GET", A + "/projects",
         qs({{"filters", "bookmarked==true"}, {"page", "1"}, {"per_page", "2"}, {"type", "standard"}})}}},
      {"ProjectGet",
       [&](VNBCKAPI& api) {
         VNProjectFull out;
         ASSERT_FALSE(api.ProjectGet("alpha", out));
         EXPECT_EQ(out.ID.toString(), alpha);
         EXPECT_EQ(out.Name, "Alpha");
         EXPECT_EQ(out.CurrentUserInfo.Pseudo, "tester");
         ASSERT_EQ(out.Distributions.size(), 1u);
         EXPECT_EQ(out.Distributions[0].Slug, "velnora-9");
         ASSERT_EQ(out.ProjectAccessTokens.size(), 1u);
       },
       {{"GET", A + "/projects/alpha", ""}}},
      {"ProjectCreate",
       [&](VNBCKAPI& api) {
         // The reply is kept for the update row. MyEnvironment is filled by the server: gamma was
         // sent without one and comes back with "default".
         ASSERT_FALSE(api.ProjectCreate(&gamma, &gammaNext));
         EXPECT_EQ(gammaNext.Slug, "gamma");
         EXPECT_FALSE(gammaNext.ID.isNil());
         EXPECT_EQ(gammaNext.Description, "third project");
         EXPECT_EQ(gammaNext.MyEnvironment.Name, "default");
         gammaNext.Description = "third project, renamed";
       },
       {{"POST", A + "/projects", "", bodyOf(gamma)}}},
      {"ProjectUpdate",
       [&](VNBCKAPI& api) {
         VNProjectFull out;
         // The project is addressed by the slug given as the first argument, not by the ID inside
         // the record. The body is checked in a callback, since gammaNext was empty when the table
         // was built.
         ASSERT_FALSE(api.ProjectUpdate("gamma", &gammaNext, &out));
         EXPECT_EQ(out.Description, "third project, renamed");
         EXPECT_EQ(out.ID, gammaNext.ID);
       },
       {{"PUT", A + "/projects/gamma", "", std::nullopt,
         [&](const json& e) { EXPECT_EQ(e["body"].get<std::string>(), bodyOf(gammaNext)); }}}},
      {"ProjectChangeBuildType",
       [&](VNBCKAPI& api) {
         VNProjectFull out;
         ASSERT_FALSE(api.ProjectChangeBuildType("alpha", change, &out));
         EXPECT_EQ(out.Slug, "alpha");
       },
       {{"PUT", A + "/projects/alpha", qs({{"action", "change_build_type"}}),
         R"({"build_type":"build-srpm","applications":[{"application_id":"33333333-3333-4333-8333-111111111111","branches":["main"]}]})"}}},
      {"ProjectDelete",
       [&](VNBCKAPI& api) {
         VNProjectFull out;
         ASSERT_FALSE(api.ProjectDelete("gamma", &out));
         EXPECT_EQ(out.Slug, "gamma");
         VNProjectFull gone;
         // Here an Error that tests true is the wanted outcome: the project must be gone. The
         // failed GET is still logged, so it is listed among the expected requests.
         EXPECT_TRUE(api.ProjectGet("gamma", gone));
       },
       {{"DELETE", A + "/projects/gamma", ""}, {"GET", A + "/projects/gamma", ""}}},
      {"ProjectBuild",
       [&](VNBCKAPI& api) {
         VNBuilds out;
         // The request names the application by ID only; the application slug and the distribution
         // in the result come from the server. This build is also the fifth one counted by the
         // next row.
         ASSERT_FALSE(api.ProjectBuild(uuid(ids::alpha), build, &out));
         ASSERT_EQ(out.Builds.size(), 1u);
         EXPECT_EQ(out.Builds[0].Comment, "nightly");
         EXPECT_EQ(out.Builds[0].Parent.ApplicationSlug, "hello");
         EXPECT_EQ(out.Builds[0].DistributionSlug, "velnora-9");
       },
       {{"POST", A + "/projects/" + alpha + "/builds", "", bodyOf(build)}}},
      {"ProjectGetBuildsStats",
       [&](VNBCKAPI& api) {
         VNBuildStatsProject out;
         ASSERT_FALSE(api.ProjectGetBuildsStats("alpha", out));
         EXPECT_EQ(out.ProjectSlug, "alpha");
         EXPECT_EQ(out.NbTotal, 5);  // four seeded and the one just started
         // Two done builds (the image's among them), three once the fake has played the plan of
         // the build just started: it runs on its own clock.
         EXPECT_GE(out.NbDone, 2);
         EXPECT_LE(out.NbDone, 3);
         EXPECT_EQ(out.NbFailed, 1);
         ASSERT_EQ(out.AppStats.size(), 2u);
         EXPECT_EQ(out.AppStats[0].AppSlug, "hello");
         EXPECT_EQ(out.AppStats[0].NbTotal, 3);
       },
       {{"GET", A + "/projects/alpha/builds/stats", ""}}},
      {"ProjectGetTestsStats",
       [&](VNBCKAPI& api) {
         VNTestStatsProject out;
         // The 2 is sent as nb-last and acts as an upper limit: one test is on record for the
         // application and one for the image, so each list holds a single entry.
         ASSERT_FALSE(api.ProjectGetTestsStats("alpha", 2, out));
         EXPECT_EQ(out.NbSucceeded, 1);
         EXPECT_EQ(out.NbFailed, 1);
         ASSERT_FALSE(out.AppStats.empty());
         EXPECT_EQ(out.AppStats[0].AppID.toString(), ids::hello);
         ASSERT_EQ(out.AppStats[0].LastCITests.size(), 1u);
         EXPECT_EQ(out.AppStats[0].LastCITests[0].Comment, "smoke");
         ASSERT_EQ(out.ImageStats.size(), 1u);
         ASSERT_EQ(out.ImageStats[0].LastCITests.size(), 1u);
         EXPECT_EQ(out.ImageStats[0].LastCITests[0].Comment, "boot");
       },
       {{"GET", A + "/projects/alpha/tests/stats", qs({{"nb-last", "2"}})}}},
      {"ProjectEnvironmentCreate",
       [&](VNBCKAPI& api) {
         VNProjectFull out;
         // The environment is a project of its own on the server, whose slug joins the parent's
         // slug and the environment's name: alpha and staging give alpha-staging.
         ASSERT_FALSE(api.ProjectEnvironmentCreate(uuid(ids::alpha), env, &out));
         ASSERT_EQ(out.Environments.size(), 1u);
         EXPECT_EQ(out.Environments[0].Name, "staging");
         EXPECT_EQ(out.Environments[0].ProjectSlug, "alpha-staging");
       },
       {{"POST", A + "/projects/" + alpha + "/new-env", "", bodyOf(env)}}},
      {"ProjectExport",
       [&](VNBCKAPI& api) {
         VNExportProjectState out;
         // Only starts the export; the true flag is sent as shallow=true. The next two rows read
         // the state and fetch the archive, so both need this one to have run.
         ASSERT_FALSE(api.ProjectExport("alpha", &out, true));
         EXPECT_EQ(out.ProjectID.toString(), alpha);
         EXPECT_EQ(out.Status, "running");  // done a moment later
       },
       {{"POST", A + "/projects/alpha/export", qs({{"shallow", "true"}})}}},
      {"ProjectGetExportState",
       [&](VNBCKAPI& api) {
         VNExportProjectState out;
         ASSERT_FALSE(api.ProjectGetExportState("alpha", out));
         EXPECT_EQ(out.Status, VNStateExportProjectDone);
         EXPECT_FALSE(out.StartDate.isZero());
       },
       {{"GET", A + "/projects/alpha/export", ""}}},
      {"ProjectExportDownload",
       [&](VNBCKAPI& api) {
         // Takes a directory and returns either the path of the file written there or an error,
         // which is why success is tested with ASSERT_TRUE here, the reverse of the methods that
         // return an Error.
         auto path = api.ProjectExportDownload("alpha", dir.string());
         ASSERT_TRUE(path) << path.error().message();
         EXPECT_EQ(*path, (dir / "alpha_export.zip").string());
         std::string data = testing::readText(*path);
         // rfind with position 0 can match only at the very start, so this is a prefix test. The
         // rest of the archive is not compared.
         EXPECT_EQ(data.rfind(R"({"kind":"velnora-project-export",)", 0), 0u) << data;
       },
       {{"GET", A + "/projects/alpha/export/download", ""}}},
      {"ProjectImportUpload",
       [&](VNBCKAPI& api) {
         VNImportProjectState out;
         ASSERT_FALSE(api.ProjectImportUpload(archive, out));
         EXPECT_FALSE(out.FuturePrjID.isNil());
         EXPECT_EQ(out.Status, "uploaded");  // processed a moment later
         // The server chooses the ID of the project to be, and the following rows address the
         // import by it.
         futureProject = out.FuturePrjID.toString();
       },
       {{"POST", A + "/projects/import", "", std::nullopt,
         [&](const json& e) {
           // The upload is a multipart form with one part. Its filename is the last component of
           // the path alone, so the local directory is not sent to the server.
           ASSERT_EQ(e["parts"].size(), 1u);
           EXPECT_EQ(e["parts"][0]["name"], "upload");
           EXPECT_EQ(e["parts"][0]["filename"], "alpha-export.zip");
           EXPECT_EQ(e["parts"][0]["text"], archiveText);
         }}}},
      {"ProjectImport",
       [&](VNBCKAPI& api) {
         VNImportProjectState out;
         ASSERT_FALSE(api.ProjectImport(futureProject, &out));
         EXPECT_EQ(out.Status, "running");
         VNProjectFull made;
         // EXPECT_FALSE means no error. This second request appears in the expected list after the
         // POST, so the two must stay in this order.
         EXPECT_FALSE(api.ProjectGet(futureProject, made));  // the imported project exists
       },
       {},
       [&] {
         return std::vector<testing::Sent>{{"POST", A + "/projects/" + futureProject + "/import", ""},
                                           {"GET", A + "/projects/" + futureProject, ""}};
       }},
      {"ProjectGetImportState",
       [&](VNBCKAPI& api) {
         VNImportProjectState out;
         ASSERT_FALSE(api.ProjectGetImportState(futureProject, out));
         EXPECT_EQ(out.FuturePrjID.toString(), futureProject);
         EXPECT_EQ(out.Status, VNStateImportProjectDone);
       },
       {},
       [&] {
         return std::vector<testing::Sent>{{"GET", A + "/projects/" + futureProject + "/import", ""}};
       }},
      {"ProjectSecretsListAll",
       [&](VNBCKAPI& api) {
         VNSecrets out;
         ASSERT_FALSE(api.ProjectSecretsListAll(uuid(ids::alpha), out));
         ASSERT_EQ(out.Secrets.size(), 1u);
         EXPECT_EQ(out.Secrets[0].Key, "API_KEY");
         EXPECT_EQ(out.Secrets[0].Parent.Slug, "alpha");
       },
       {{"GET", A + "/projects/" + alpha + "/secrets", qs({{"page", "1"}, {"per_page", "50"}})}}},
      {"ProjectSecretCreate",
       [&](VNBCKAPI& api) {
         VNSecret out;
         // From here until the delete row alpha has two secrets: the seeded API_KEY and this
         // TOKEN.
         ASSERT_FALSE(api.ProjectSecretCreate(uuid(ids::alpha), secret, &out));
         EXPECT_EQ(out.Key, "TOKEN");
         EXPECT_FALSE(out.ID.empty());
       },
       {{"POST", A + "/projects/" + alpha + "/secrets", "", bodyOf(secret),
         [](const json& e) { EXPECT_EQ(json::parse(e["body"].get<std::string>())["data"], "s3cr3t"); }}}},
      {"ProjectSecretsListByPage",
       [&](VNBCKAPI& api) {
         VNSecrets out;
         // With one entry per page, page 2 is the second secret, the TOKEN created above.
         ASSERT_FALSE(api.ProjectSecretsListByPage(uuid(ids::alpha), out, 2, 1));
         EXPECT_EQ(out.TotalEntries, 2);
         ASSERT_EQ(out.Secrets.size(), 1u);
         EXPECT_EQ(out.Secrets[0].Key, "TOKEN");
       },
       {{"GET", A + "/projects/" + alpha + "/secrets", qs({{"page", "2"}, {"per_page", "1"}})}}},
      {"ProjectSecretDelete",
       [&](VNBCKAPI& api) {
         // The secret is named by a key in the query, not by a path segment. The list is read back
         // to show that one of the two secrets is left.
         ASSERT_FALSE(api.ProjectSecretDelete(uuid(ids::alpha), "TOKEN"));  // a text reply is not read
         VNSecrets left;
         ASSERT_FALSE(api.ProjectSecretsListAll(uuid(ids::alpha), left));
         EXPECT_EQ(left.Secrets.size(), 1u);
       },
       {{"DELETE", A + "/projects/" + alpha + "/secrets", qs({{"key", "TOKEN"}})},
        {"GET", A + "/projects/" + alpha + "/secrets", qs({{"page", "1"}, {"per_page", "50"}})}}},
      {"ProjectRelease",
       [&](VNBCKAPI& api) {
         VNReleaseProjectFull out;
         // The slug of the release joins the project's slug and the version with the dot turned
         // into a hyphen: alpha and 2.0 give alpha-2-0. The update and delete rows below address
         // the release by that slug.
         ASSERT_FALSE(api.ProjectRelease("alpha", release, &out));
         EXPECT_EQ(out.Slug, "alpha-2-0");
         EXPECT_EQ(out.Parent.Slug, "alpha");
         EXPECT_EQ(out.ReleaseInfo.Status, "done");
       },
       {{"POST", A + "/projects/alpha/release", "", bodyOf(release)}}},
      {"ListReleasedProject",
       [&](VNBCKAPI& api) {
         VNReleaseProjects out;
         ASSERT_FALSE(api.ListReleasedProject(out, "version=2.0"));
         ASSERT_EQ(out.ReleaseProjects.size(), 1u);
         EXPECT_EQ(out.ReleaseProjects[0].Slug, "alpha-2-0");
       },
       {{"GET", A + "/release-projects", qs({{"filters", "version=2.0"}, {"page", "1"}, {"per_page", "50"}})}}},
      {"ListReleasedProjectByPage",
       [&](VNBCKAPI& api) {
         VNReleaseProjects out;
         // A parent ID is translated into the filter parent.id=<uuid>. Two releases match, the
         // seeded alpha-1-0 and the alpha-2-0 created above.
         ASSERT_FALSE(api.ListReleasedProjectByPage(out, 1, 5, uuid(ids::alpha)));
         EXPECT_EQ(out.TotalEntries, 2);
         EXPECT_EQ(out.FilterBy, std::string("parent.id=") + alpha);
       },
       {{"GET", A + "/release-projects",
         qs({{"filters", std::string("parent.id=") + alpha}, {"page", "1"}, {"per_page", "5"}})}}},
      {"GetReleasedProject",
       [&](VNBCKAPI& api) {
         VNReleaseProjectFull out;
         ASSERT_FALSE(api.GetReleasedProject("alpha-2-0", out));
         EXPECT_EQ(out.Version, "2.0");
         EXPECT_EQ(out.CurrentUserInfo.Pseudo, "tester");
       },
       {{"GET", A + "/release-projects/alpha-2-0", ""}}},
      {"UpdateReleasedProject",
       [&](VNBCKAPI& api) {
         VNReleaseProjectFull out;
         ASSERT_FALSE(api.UpdateReleasedProject("alpha-2-0", releaseNext, &out));
         EXPECT_EQ(out.Description, "second release, signed");
       },
       {{"PUT", A + "/release-projects/alpha-2-0", "", bodyOf(releaseNext)}}},
      {"DeleteReleasedProject",
       [&](VNBCKAPI& api) {
         VNReleaseProjectFull out;
         ASSERT_FALSE(api.DeleteReleasedProject("alpha-2-0", &out));
         EXPECT_EQ(out.Slug, "alpha-2-0");
       },
       {{"DELETE", A + "/release-projects/alpha-2-0", ""}}},
      {"DeployReleasedProject",
       [&](VNBCKAPI& api) {
         VNDeploymentFull out;
         // The release is addressed by ID here, while the result names it by slug. One board was
         // requested, so one per-board deployment is expected.
         ASSERT_FALSE(api.DeployReleasedProject(rel, deploy, out));
         EXPECT_EQ(out.NbBoards, 1);
         EXPECT_EQ(out.ProjectDeployed.Slug, "alpha-1-0");
         ASSERT_EQ(out.DeploymentsPerBoard.size(), 1u);
         EXPECT_EQ(out.DeploymentsPerBoard[0].BoardID.toString(), ids::boardOne);
       },
       {{"POST", A + "/release-projects/" + rel + "/deployments", "",
         R"({"boards_id":["88888888-8888-4888-8888-111111111111"],"archi":"aarch64","rpms":["hello"]})"}}},
      {"GetReleasedProjectRPMSList",
       [&](VNBCKAPI& api) {
         VNRepoInfoRpm out;
         // Both empty arguments are sent as empty keys, arch=&distro=, and are not left out as
         // empty arguments are in the import row below.
         ASSERT_FALSE(api.GetReleasedProjectRPMSList(rel, "", "", out));
         ASSERT_EQ(out.Res.size(), 2u);
         EXPECT_EQ(out.Res[0].Nvra, "hello-1.0-1.x86_64");
       },
       {{"GET", A + "/release-projects/" + rel + "/repo_info", "arch=&distro="}}},
      {"ProjectMngtImport",
       [&](VNBCKAPI& api) {
         VNProjectFull out;
         // The two empty arguments after the version produce no query keys. The slug is made from
         // the name in lower case and the version: Velnora and 10 give velnora-10.
         ASSERT_FALSE(api.ProjectMngtImport("Velnora", "10", "", "", distro, &out));
         EXPECT_EQ(out.Slug, "velnora-10");
         EXPECT_EQ(out.Type, "external");
         EXPECT_EQ(out.Description, "Velnora 10 base");
       },
       {{"POST", A + "/projects-mngt/import", qs({{"name", "Velnora"}, {"version", "10"}}), bodyOf(distro)}}},
      {"ProjectMngtRefresh",
       [&](VNBCKAPI& api) {
         VNProjectFull out;
         ASSERT_FALSE(api.ProjectMngtRefresh("velnora-9", &out));
         EXPECT_EQ(out.ID.toString(), ids::velnora);
       },
       {{"PUT", A + "/projects-mngt/velnora-9/refresh", ""}}},
      {"ProjectGetReposInheritance",
       [&](VNBCKAPI& api) {
         // The base URL is joined to /kbuild without trimming, so the trailing slash given here
         // shows up as a double slash both in the query and in the file. The reply is written to
         // the given path and not returned.
         ASSERT_FALSE(api.ProjectGetReposInheritance("alpha", inheritance, "https://factory.test/"));
         std::string text = testing::readText(inheritance);
         EXPECT_NE(text.find("[alpha]\n"), std::string::npos) << text;
         EXPECT_NE(text.find("token=alpha-repo-token\n"), std::string::npos) << text;
         EXPECT_NE(text.find("baseurl=https://factory.test//kbuild/staging_koji/alpha/"), std::string::npos) << text;
         EXPECT_EQ(testing::fileMode(inheritance), 0600);  // it holds the repositories' tokens
       },
       {{"GET", A + "/projects/alpha/repos_inheritances",
         qs({{"baseurl", "https://factory.test//kbuild"},
             {"compo_type", "staging_koji"},
             {"inherit", "true"},
             {"with_token", "true"}})}}},
  };
  testing::runRows(factory(), *cli.api, rows);
}

TEST(ProjectEndpoints, AllPagesListsComeOutSortedByByteOrder) {
  FactoryClient cli(factory());
  factory().reset();
  testing::scriptUnsortedPages(factory(), A + "/projects", "slug", {"zeta", "Beta"}, {"alpha", "Zulu"});
  VNProjects projects;
  ASSERT_FALSE(cli.api->ProjectsListGetOfTypes(projects, {}, ""));
  // Byte order puts upper case first, so Beta and Zulu precede alpha and zeta. The pages were
  // scripted as zeta, Beta and alpha, Zulu, so this also proves that the sort spans both pages.
  EXPECT_EQ(slugs(projects.Projects), (std::vector<std::string>{"Beta", "Zulu", "alpha", "zeta"}));

  factory().reset();
  testing::scriptUnsortedPages(factory(), A + "/release-projects", "slug", {"r-2", "R-9"}, {"r-10", "r-1"});
  VNReleaseProjects releases;
  ASSERT_FALSE(cli.api->ListReleasedProject(releases, ""));
  std::vector<std::string> got;
  for (const auto& r : releases.ReleaseProjects) got.push_back(r.Slug);
  // Plain text comparison, not version order: R-9 leads because R is 0x52 and r is 0x72, r-1 comes
  // before r-10 as its prefix, and r-10 comes before r-2 because 1 is less than 2.
  EXPECT_EQ(got, (std::vector<std::string>{"R-9", "r-1", "r-10", "r-2"}));
}

TEST(ProjectEndpoints, AFailingPageKeepsTheEarlierEntriesUnsorted) {
  FactoryClient cli(factory());
  factory().reset();
  // The failure for the second page is scripted before the first page's reply because the reply
  // scripted last is served first. Swapping the two statements would fail the listing at once and
  // leave nothing in out.
  factory().script({{"method", "GET"}, {"path", A + "/projects"}, {"times", 1}, {"status", 403}, {"body", ""}});
  // Two entries are delivered but four are announced, which makes the listing ask for another page
  // and run into the 403.
  json first = {
      {"data", {{{"slug", "zeta"}}, {{"slug", "alpha"}}}}, {"page", 1}, {"per_page", 2}, {"total_entries", 4}};
  testing::scriptOnce(factory(), "GET", A + "/projects", first);
  VNProjects out;
  Error e = cli.api->ProjectsListGetOfTypes(out, {}, "");
  EXPECT_EQ(e.message(),
            "403 HTTP status received from velnora backend. Either the project does not exist or you are not allowed "
            "to access it.");
  // The entries of the page that succeeded stay in the caller's record even though the call
  // returns an error. They keep the order received, since a sorted list would begin with alpha;
  // callers must check the error before relying on the list.
  EXPECT_EQ(slugs(out.Projects), (std::vector<std::string>{"zeta", "alpha"}));
}

TEST(ProjectEndpoints, MissingRecordsAreRefusedBeforeAnyRequest) {
  FactoryClient cli(factory());
  factory().reset();
  EXPECT_EQ(cli.api->ProjectCreate(nullptr).message(), "the vnapiv1.VNProject pointer needs to be different than nil");
  EXPECT_EQ(cli.api->ProjectUpdate("alpha", nullptr).message(),
            "the vnapiv1.VNProject pointer needs to be different than nil");
  // Checked before the successful calls below, which do reach the server and would fill the log.
  EXPECT_TRUE(factory().log().empty());
  // With no result record the reply is decoded and dropped.
  VNProjectFull delta;
  // No slug is set, and the deletion below still finds "delta", so the server derived it from the
  // name.
  delta.Name = "Delta";
  EXPECT_FALSE(cli.api->ProjectCreate(&delta));
  EXPECT_FALSE(cli.api->ProjectDelete("delta"));
}

TEST(ProjectEndpoints, FailuresAreInterpretedWithTheProjectKind) {
  FactoryClient cli(factory());
  // The same set of failures is run for both kinds, because project and release-project are
  // interpreted with different words in the message.
  testing::expectInterpretedFailures(factory(), "GET", A + "/projects/alpha", "project", [&] {
    VNProjectFull out;
    return cli.api->ProjectGet("alpha", out);
  });
  testing::expectInterpretedFailures(factory(), "GET", A + "/release-projects/alpha-1-0", "release-project", [&] {
    VNReleaseProjectFull out;
    return cli.api->GetReleasedProject("alpha-1-0", out);
  });
  // Without a kind a 403 keeps the HTTP client's text.
  factory().reset();
  testing::scriptOnce(factory(), "POST", A + "/projects/alpha/bookmark", {{"error", "no"}}, 403);
  EXPECT_EQ(cli.api->ProjectBookmark("alpha").message(), "403 Forbidden");
}

TEST(ProjectEndpoints, IdentifierGetsPassTheCallersOptionsOn) {
  FactoryClient cli(factory());
  factory().reset();
  // No "times" is given, so the redirect is meant to answer both calls below and not just the
  // first.
  factory().script({{"method", "GET"},
                    {"path", A + "/projects/old-alpha"},
                    {"status", 302},
                    {"headers", {{"Location", A + "/projects/alpha"}}}});
  VNProjectFull out;
  // Without options a redirect is reported as an error and not followed.
  Error refused = cli.api->ProjectGet("old-alpha", out);
  EXPECT_NE(refused.message().find("redirection error"), std::string::npos) << refused.message();
  vnhttp::RequestParams follow;
  follow.RedirectAsError = false;
  // The request options are passed as a trailing list and apply to this call alone. With
  // RedirectAsError off the client follows Location to /projects/alpha, which is not scripted, so
  // the fake's own record for alpha is returned.
  ASSERT_FALSE(cli.api->ProjectGet("old-alpha", out, {follow}));
  EXPECT_EQ(out.Slug, "alpha");
}

TEST(ProjectEndpoints, IdentifiersStayOneSegmentOfThePath) {
  FactoryClient cli(factory());
  // Pairs an identifier with the path the server must see. In the first case the space, slashes,
  // question mark and hash are escaped, while the dots may stay because with the slashes encoded
  // they are no longer a segment of their own. A lone ".." is a whole segment that URL handling
  // could resolve to the parent, so its dots are encoded too. "100%" becomes 100%25, so the
  // percent sign is not read as the start of an escape.
  struct Case {
    std::string id, path;
  } cases[] = {
      {"a b/../c?x#y", A + "/projects/a%20b%2F..%2Fc%3Fx%23y"},
      {"..", A + "/projects/%2E%2E"},
      {"100%", A + "/projects/100%25"},
      {"alpha", A + "/projects/alpha"},
  };
  for (const auto& c : cases) {
    factory().reset();
    VNProjectFull out;
    (void)cli.api->ProjectGet(c.id, out);
    auto log = factory().log();
    // The reply does not matter, since most of these projects do not exist. Exactly one logged
    // request is required before its fields are read.
    ASSERT_EQ(log.size(), 1u) << c.id;
    EXPECT_EQ(log[0]["path"], c.path) << c.id;
    // An unescaped question mark would have moved "x" into the query, so an empty query confirms
    // that the identifier stayed within the path.
    EXPECT_EQ(log[0]["query"], "") << c.id;
  }
}

TEST(ProjectEndpoints, QueryKeysSentOnlyWhenTheirArgumentsAreSet) {
  FactoryClient cli(factory());
  // Each case gives the exact query string expected. Arguments that stand for "not set" must leave
  // their key out: a nil parent ID, a limit of -1, a false flag, an empty filter. Two go the other
  // way: an empty type list still sends type=standard, and an empty import name still sends name=,
  // although the empty version beside it is dropped.
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string query;
  } cases[] = {
      {"no types, no filters",
       [&] {
         VNProjects o;
         (void)cli.api->ProjectsListGetOfTypes(o, {}, "");
       },
       "page=1&per_page=50&type=standard"},
      {"not bookmarked only",
       [&] {
         VNProjects o;
         (void)cli.api->ProjectsListByTypePage(o, {"external"}, 3, 7, false);
       },
       "page=3&per_page=7&type=external"},
      {"zero parent",
       [&] {
         VNReleaseProjects o;
         (void)cli.api->ListReleasedProjectByPage(o, 1, 10, UUID());
       },
       "page=1&per_page=10"},
      {"no test limit",
       [&] {
         VNTestStatsProject o;
         (void)cli.api->ProjectGetTestsStats("alpha", -1, o);
       },
       ""},
      {"empty name still sent", [&] { (void)cli.api->ProjectMngtImport("", "", "2", "", VNProjectFull{}); },
       "name=&sub_version=2"},
      {"not shallow", [&] { (void)cli.api->ProjectExport("alpha", nullptr, false); }, ""},
  };
  for (const auto& c : cases) {
    // The reset empties the log, so log[0] below belongs to the case at hand and not to the
    // previous one.
    factory().reset();
    c.call();
    auto log = factory().log();
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0]["query"], c.query) << c.name;
  }
}

TEST(ProjectEndpoints, ARefusedInheritanceRequestWritesNothing) {
  FactoryClient cli(factory());
  factory().reset();
  std::string file = cli.dir.path() + "repos.conf";
  // Scripted for one request only, so the second call further down gets the fake's normal reply.
  testing::scriptOnce(factory(), "GET", A + "/projects/alpha/repos_inheritances", {{"error", "no"}}, 403);
  Error e = cli.api->ProjectGetReposInheritance("alpha", file, "https://f.test");
  EXPECT_NE(e.message().find("Either the project does not exist"), std::string::npos) << e.message();
  // The error must be detected before the target is opened for writing; otherwise a refused call
  // would leave an empty file, or one holding the error body.
  EXPECT_FALSE(fs::exists(file));
  // A file that existed with a wider mode ends up 0600 once it holds the tokens.
  testing::writeText(file, "old");
  ::chmod(file.c_str(), 0644);
  ASSERT_FALSE(cli.api->ProjectGetReposInheritance("alpha", file, "https://f.test"));
  // The mode passed when opening a file applies only if the file is created, so for an existing
  // 0644 file the permissions have to be changed explicitly. Without that step the tokens would
  // remain readable by other users.
  EXPECT_EQ(testing::fileMode(file), 0600);
  // The previous content must be replaced and not appended to, or stale repository entries would
  // survive in the file.
  EXPECT_EQ(testing::readText(file).find("old"), std::string::npos);
}

}  // namespace
}  // namespace vn::bckapi
