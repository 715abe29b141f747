// Application endpoints against the fake factory: one row per method, then the environment and
// branch rules, the sort, the nil refusals, the error kinds, downloads and the kept test lists.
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
using testing::Sent;
using testing::uuid;
namespace ids = testing::ids;
namespace fs = std::filesystem;

// The server object is made on the first call and shared by the tests of this file. It is never
// deleted, so no destructor runs for it at program exit. Its state carries over from one test to
// the next, which is why tests that count requests or script answers call reset() first.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

using testing::A;

// Keeps the order of the list, so a comparison with the result checks the order of the files as
// well as their names.
std::vector<std::string> names(const List<VNFile>& l) {
  std::vector<std::string> s;
  for (const auto& f : l) s.push_back(f.Name);
  return s;
}

// Each test's client starts with no `env` setting.
class ApplicationEndpoints : public ::testing::Test {};

// The rows form one story on a single server: a later row often relies on what an earlier one left
// there. Upload comes before removal, creation before update, bookmark and deletion, and a branch
// is created before it is listed and deleted. Moving or dropping a row can break the ones after
// it.
TEST_F(ApplicationEndpoints, EveryMethodOnce) {
  FactoryClient cli(factory());
  // The id of the application whose slug is "hello". Rows that address the application by id
  // expect this text in the path, the others expect the slug.
  const std::string hello = ids::hello;
  fs::path dir = fs::path(cli.dir.path()) / "work";
  fs::create_directories(dir);
  testing::writeText((dir / "up" / "notes.txt").string(), "some notes\n");
  testing::writeText((dir / "up" / "patch.diff").string(), "--- a\n+++ b\n");
  std::vector<std::string> uploads = {(dir / "up" / "notes.txt").string(), (dir / "up" / "patch.diff").string()};
  const std::string archiveName = "app_" + hello + ".tar.gz";

  VNApplicationFull tool;
  tool.Name = "Tool";
  tool.PackageName = "tool";
  tool.Description = "a tool";
  // Lives outside the rows because three places share it: creation fills it, update sends it, and
  // the update row's expected body is built from it.
  VNApplicationFull toolNext;  // filled by the creation row
  VNBuildStart build;
  build.Comment = "ci";
  AuditStruct audit;
  AuditBaseStruct code;
  code.Type = "code";
  code.Entry.set(ojson{{"arch", "x86_64"}, {"tools", {"cppcheck"}}});
  audit.Audit = std::vector<AuditBaseStruct>{code};
  VNBranch feature;
  feature.Source = "main";
  feature.Destination = "feature";
  VNBranchName featureName{.Name = "feature"};
  VNApplicationCopy copy{.Destination = uuid(ids::beta)};

  // A row holds the method's name, the call with its checks, and the requests the call must cause,
  // each as verb, path, query and, where it matters, body. The lambdas capture the locals above by
  // reference, so the rows can only be run inside this test.
  std::vector<Row> rows = {
      {"ApplicationsListGetOfTypes",
       [&](VNBCKAPI& api) {
         VNApplications out;
         // With no project the request goes to the global list, and with no types it asks for
         // type=standard. Page 1 with 50 entries per page is what the method picks by itself.
         ASSERT_FALSE(api.ApplicationsListGetOfTypes(out, "", {}, ""));
         ASSERT_EQ(out.Apps.size(), 2u);
         EXPECT_EQ(out.Apps[0].Slug, "hello");
         EXPECT_EQ(out.Apps[0].Parent.Slug, "alpha");
         EXPECT_EQ(out.Apps[1].Slug, "world");
       },
       {{"GET", A + "/applications", qs({{"page", "1"}, {"per_page", "50"}, {"type", "standard"}})}}},
      {"ApplicationsListByTypePage",
       [&](VNBCKAPI& api) {
         VNApplications out;
         // One page of one entry: a single application comes back while TotalEntries still counts
         // both. The types are joined with a comma in one parameter, and the query carries no env.
         ASSERT_FALSE(api.ApplicationsListByTypePage(out, "alpha", {"standard", "external"}, 1, 1, false));
         ASSERT_EQ(out.Apps.size(), 1u);
         EXPECT_EQ(out.Apps[0].Slug, "hello");
         EXPECT_EQ(out.TotalEntries, 2);
       },
       {{"GET", A + "/projects/alpha/applications",
         qs({{"page", "1"}, {"per_page", "1"}, {"type", "standard,external"}})}}},
      {"ApplicationsSamplesListGet",
       [&](VNBCKAPI& api) {
         List<VNSampleApplication> out;
         ASSERT_FALSE(api.ApplicationsSamplesListGet(out));
         ASSERT_EQ(out.size(), 2u);
         EXPECT_EQ(out[0].PackageName, "sample-c-hello");
       },
       {{"GET", A + "/applications/samples", ""}}},
      {"ApplicationGet",
       [&](VNBCKAPI& api) {
         VNApplicationFull out;
         // An empty branch is left out of this query altogether, and the record then comes back
         // with main as its active branch. The file list and export rows below differ: they send
         // package_active_branch with an empty value.
         ASSERT_FALSE(api.ApplicationGet("hello", "", out));
         EXPECT_EQ(out.ID.toString(), hello);
         EXPECT_EQ(out.PackageActiveBranch, "main");
         EXPECT_EQ(out.Metadata.Version, "1.1.0");
         // The count is taken before the feature branch is created further down. The branch list
         // row later finds three.
         EXPECT_EQ(out.PackageNbBranches, 2);
       },
       {{"GET", A + "/applications/hello", qs({{"env", "default"}})}}},
      {"ApplicationGetListFilesPerPage",
       [&](VNBCKAPI& api) {
         VNFileListApi out;
         ASSERT_FALSE(api.ApplicationGetListFilesPerPage("hello", "", false, 1, 10, out));
         EXPECT_EQ(names(out.Data), (std::vector<std::string>{"hello.spec", "run.sh", "hello.spec.orig"}));
         EXPECT_TRUE(out.Data[1].Executable);
         EXPECT_EQ(out.PerPage, 10);
       },
       {{"GET", A + "/applications/hello/listfile",
         qs({{"env", "default"},
             {"package_active_branch", ""},
             {"page", "1"},
             {"per_page", "10"},
             {"show_hidden", "false"}})}}},
      {"ApplicationGetAllFilesList",
       [&](VNBCKAPI& api) {
         VNFileListApi out;
         // The empty filter adds no filters parameter to the query. Unlike the page call above,
         // this one chooses the paging itself, and one request is enough because the single file
         // fits into the first page of 50.
         ASSERT_FALSE(api.ApplicationGetAllFilesList("hello", "devel", "", out));
         EXPECT_EQ(names(out.Data), std::vector<std::string>{"hello.spec"});
         EXPECT_EQ(out.TotalEntries, 0);  // the caller's paging fields stay untouched
       },
       {{"GET", A + "/applications/hello/listfile",
         qs({{"env", "default"}, {"package_active_branch", "devel"}, {"page", "1"}, {"per_page", "50"}})}}},
      {"ApplicationGetVNFileStruct",
       [&](VNBCKAPI& api) {
         VNFile out;
         // A single file is looked up through the list endpoint with a name filter, so the request
         // is a listfile one. FileLookUpWantsTheExactName covers what happens when the answer
         // holds other names too.
         ASSERT_FALSE(api.ApplicationGetVNFileStruct("hello", "main", "hello.spec", out));
         EXPECT_EQ(out.Name, "hello.spec");
         EXPECT_EQ(out.Size, 25);
       },
       {{"GET", A + "/applications/hello/listfile",
         qs({{"env", "default"},
             {"filters", "name==hello.spec"},
             {"package_active_branch", "main"},
             {"page", "1"},
             {"per_page", "50"}})}}},
      {"ApplicationUploadFiles",
       [&](VNBCKAPI& api) {
         VNApplicationFull out;
         // Both files travel in one multipart request, as two parts named "file" in the order
         // given, and the part's filename is the last path component only. The notes.txt left on
         // devel is what the ApplicationRemoveFile row deletes.
         ASSERT_FALSE(api.ApplicationUploadFiles("hello", "devel", uploads, out));
         EXPECT_EQ(out.PackageActiveBranch, "devel");
         EXPECT_EQ(out.Slug, "hello");
       },
       {{"POST", A + "/applications/hello/file", qs({{"env", "default"}, {"package_active_branch", "devel"}}),
         std::nullopt,
         [](const json& e) {
           ASSERT_EQ(e["parts"].size(), 2u);
           EXPECT_EQ(e["parts"][0]["name"], "file");
           EXPECT_EQ(e["parts"][0]["filename"], "notes.txt");
           EXPECT_EQ(e["parts"][1]["filename"], "patch.diff");
           EXPECT_EQ(e["parts"][1]["text"], "--- a\n+++ b\n");
         }}}},
      {"ApplicationDownloadFile",
       [&](VNBCKAPI& api) {
         // The work directory has no .velnora yet, so the download has to create the missing
         // parent of the file by itself.
         ASSERT_FALSE(api.ApplicationDownloadFile("hello", "main", dir.string(), ".velnora/ci.yml"));
         EXPECT_EQ(testing::readText((dir / ".velnora" / "ci.yml").string()), "tests: []\n");
         // The new directory is asked for with mode 0750 and the process umask takes bits away: a
         // umask of 022 leaves 0750, one of 077 leaves 0700. Comparing with a plain 0750 would
         // make the test depend on the shell it runs in.
         EXPECT_EQ(testing::fileMode((dir / ".velnora").string()) & 0777, 0750 & ~testing::currentUmask());
       },
       {{"GET", A + "/applications/hello/file",
         qs({{"env", "default"}, {"name", ".velnora/ci.yml"}, {"package_active_branch", "main"}}), std::nullopt,
         [](const json& e) { EXPECT_EQ(e["headers"]["content-type"], "application/json, text/plain"); }}}},
      {"ApplicationDownloadGitpkgArchive",
       [&](VNBCKAPI& api) {
         ASSERT_FALSE(api.ApplicationDownloadGitpkgArchive("hello", "", dir.string(), archiveName));
         std::string data = testing::readText((dir / archiveName).string());
         // Stops the row on an empty or truncated file, since data[0] is read next. The value 0x1f
         // is the first byte of a gzip stream.
         ASSERT_GE(data.size(), 2u);
         EXPECT_EQ(static_cast<unsigned char>(data[0]), 0x1f);
       },
       {{"GET", A + "/applications/hello/export", qs({{"env", "default"}, {"package_active_branch", ""}})}}},
      {"ApplicationRemoveFile",
       [&](VNBCKAPI& api) {
         ASSERT_FALSE(api.ApplicationRemoveFile("hello", "devel", "notes.txt"));
         VNFile gone;
         // The look-up must return an error now that the file is gone. It is also the reason why
         // this row expects a second request.
         EXPECT_TRUE(api.ApplicationGetVNFileStruct("hello", "devel", "notes.txt", gone));
       },
       {{"DELETE", A + "/applications/hello/file",
         qs({{"env", "default"}, {"name", "notes.txt"}, {"package_active_branch", "devel"}})},
        {"GET", A + "/applications/hello/listfile",
         qs({{"env", "default"},
             {"filters", "name==notes.txt"},
             {"package_active_branch", "devel"},
             {"page", "1"},
             {"per_page", "50"}})}}},
      {"ApplicationCreate",
       [&](VNBCKAPI& api) {
         // The empty branch adds no query at all to the creation.
         ASSERT_FALSE(api.ApplicationCreate("alpha", &tool, "", &toolNext));
         EXPECT_EQ(toolNext.Slug, "tool");
         EXPECT_EQ(toolNext.Parent.Slug, "alpha");
         EXPECT_FALSE(toolNext.ID.isNil());
         // Changed only after the server's answer was read into the record, so the update row
         // sends the created application, with its id, and just this one difference.
         toolNext.Description = "a better tool";
       },
       {{"POST", A + "/projects/alpha/applications", "", bodyOf(tool)}}},
      {"ApplicationUpdate",
       [&](VNBCKAPI& api) {
         VNApplicationFull out;
         ASSERT_FALSE(api.ApplicationUpdate("tool", &toolNext, "main", &out));
         EXPECT_EQ(out.Description, "a better tool");
       },
       {},
       [&] {
         // Built by a function and not as a plain list, because toolNext is still empty while the
         // rows are being put together. A body computed at that moment would describe an empty
         // record and not the one the creation row filled in.
         return std::vector<Sent>{{"PUT", A + "/applications/tool",
                                   qs({{"env", "default"}, {"package_active_branch", "main"}}), bodyOf(toolNext)}};
       }},
      {"ApplicationBookmark",
       [&](VNBCKAPI& api) {
         VNApplicationBookmark out;
         ASSERT_FALSE(api.ApplicationBookmark("tool", &out));
         EXPECT_EQ(out.ApplicationSlug, "tool");
         EXPECT_EQ(out.UserPseudo, "tester");
       },
       {{"POST", A + "/applications/tool/bookmark", qs({{"env", "default"}})}}},
      {"ApplicationBuild",
       [&](VNBCKAPI& api) {
         VNBuilds out;
         // Takes the application as an id, so the path holds the uuid and not the slug. The build
         // stays on the server and is the one the next row finds by its "ci" comment.
         ASSERT_FALSE(api.ApplicationBuild(build, VNBuildTypeBuildSrpm, &out, uuid(ids::hello)));
         ASSERT_EQ(out.Builds.size(), 1u);
         EXPECT_EQ(out.Builds[0].BuildType, "build-srpm");
         EXPECT_EQ(out.Builds[0].Comment, "ci");
       },
       {{"POST", A + "/applications/" + hello + "/builds", qs({{"build_type", "build-srpm"}, {"env", "default"}}),
         bodyOf(build)}}},
      {"ApplicationsBuildsListGet",
       [&](VNBCKAPI& api) {
         VNBuilds out;
         ASSERT_FALSE(api.ApplicationsBuildsListGet(out, "hello", "build-srpm"));
         ASSERT_EQ(out.Builds.size(), 1u);
         EXPECT_EQ(out.Builds[0].Comment, "ci");
       },
       {{"GET", A + "/applications/hello/builds",
         qs({{"build_type", "build-srpm"}, {"env", "default"}, {"page", "1"}, {"per_page", "50"}})}}},
      {"ApplicationsBuildsListGetByPage",
       [&](VNBCKAPI& api) {
         VNBuilds out;
         ASSERT_FALSE(api.ApplicationsBuildsListGetByPage(out, "build-app", 1, 10, "desc", uuid(ids::hello)));
         ASSERT_EQ(out.Builds.size(), 2u);
         EXPECT_EQ(out.Builds[0].Status, "failed");  // newest first
         EXPECT_EQ(out.Builds[1].ID, "1000");
       },
       {{"GET", A + "/applications/" + hello + "/builds",
         qs({{"build_type", "build-app"}, {"env", "default"}, {"page", "1"}, {"per_page", "10"}, {"sort", "desc"}})}}},
      {"ApplicationBuildAudit",
       [&](VNBCKAPI& api) {
         VNAudit out;
         ASSERT_FALSE(api.ApplicationBuildAudit("1000", audit, &out));
         EXPECT_EQ(out.Status, "free");
         EXPECT_EQ(out.Parent.AppSlug, "hello");
         EXPECT_EQ(out.Parent.BuildID, "1000");
       },
       {{"POST", A + "/builds/1000/audits", "",
         R"({"audit":[{"type":"code","entry":{"arch":"x86_64","tools":["cppcheck"]}}]})"}}},
      {"ApplicationsAuditsListGetByPage",
       [&](VNBCKAPI& api) {
         VNAudits out;
         // An empty sort is left out of the query, whereas the build page above sends sort=desc.
         ASSERT_FALSE(api.ApplicationsAuditsListGetByPage("hello", out, 1, 10, ""));
         ASSERT_EQ(out.Audits.size(), 2u);
         EXPECT_EQ(out.Audits[0].ID, 70);
       },
       {{"GET", A + "/applications/hello/audits", qs({{"env", "default"}, {"page", "1"}, {"per_page", "10"}})}}},
      {"ApplicationsTestsListGet",
       [&](VNBCKAPI& api) {
         // The request names only the project, not the application: the statistics cover the whole
         // project and the client picks the entry of this application out of the answer. The
         // result holds either the list or an error, hence the check before it is used.
         auto tests = api.ApplicationsTestsListGet("alpha", hello);
         ASSERT_TRUE(tests) << tests.error().message();
         ASSERT_EQ(tests->size(), 1u);
         EXPECT_EQ((*tests)[0].Comment, "smoke");
         EXPECT_EQ((*tests)[0].Status, "success");
       },
       {{"GET", A + "/projects/alpha/tests/stats", ""}}},
      {"ApplicationsTestsListGetByPage",
       [&](VNBCKAPI& api) {
         // The statistics are requested here as well, although the row before has just fetched the
         // same ones. How this method keeps its lists is tested in TestListsAreKeptPerApplication.
         auto page = api.ApplicationsTestsListGetByPage("alpha", hello, 1, 5);
         ASSERT_TRUE(page) << page.error().message();
         ASSERT_EQ(page->Tests.size(), 1u);
         EXPECT_EQ(page->TotalEntries, 1);
         EXPECT_EQ(page->PerPage, 5);
       },
       {{"GET", A + "/projects/alpha/tests/stats", ""}}},
      {"ApplicationCreateOrUpdateBranch",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.ApplicationCreateOrUpdateBranch("hello", &feature)); },
       {{"POST", A + "/applications/hello/branches", qs({{"env", "default"}}), bodyOf(feature)}}},
      {"ApplicationGetBranchesList",
       [&](VNBCKAPI& api) {
         VNBranchList out;
         // The third entry is the branch created by the row before, and the next row deletes it
         // again.
         ASSERT_FALSE(api.ApplicationGetBranchesList("hello", out));
         ASSERT_EQ(out.ListBranches.size(), 3u);
         EXPECT_EQ(out.ListBranches[2].Name, "feature");
         EXPECT_TRUE(out.ListBranches[0].Default);
       },
       {{"GET", A + "/applications/hello/branches", qs({{"env", "default"}})}}},
      {"ApplicationDeleteBranch",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.ApplicationDeleteBranch("hello", &featureName)); },
       {{"DELETE", A + "/applications/hello/branches", qs({{"env", "default"}}), R"({"name":"feature"})"}}},
      {"ApplicationPostAction",
       [&](VNBCKAPI& api) {
         // The general form that takes any action name and a ready JSON body. The move, exec,
         // refresh and copy rows below expect requests of the same shape, each with its own action
         // name.
         ASSERT_FALSE(api.ApplicationPostAction(
             "hello", "move_file", "main", vnhttp::JsonBody(ojson{{"source", "run.sh"}, {"destination", "go.sh"}})));
       },
       {{"POST", A + "/applications/hello/action",
         qs({{"action", "move_file"}, {"env", "default"}, {"package_active_branch", "main"}}),
         R"({"source":"run.sh","destination":"go.sh"})"}}},
      {"ApplicationMoveFile",
       [&](VNBCKAPI& api) {
         // Moves the file back to the name it had before the previous row. The look-up after it
         // proves that the move happened on the server and not just that the request was accepted.
         ASSERT_FALSE(api.ApplicationMoveFile("hello", "main", "go.sh", "run.sh"));
         VNFile back;
         EXPECT_FALSE(api.ApplicationGetVNFileStruct("hello", "main", "run.sh", back));
       },
       {{"POST", A + "/applications/hello/action",
         qs({{"action", "move_file"}, {"env", "default"}, {"package_active_branch", "main"}}),
         R"({"source":"go.sh","destination":"run.sh"})"},
        {"GET", A + "/applications/hello/listfile",
         qs({{"env", "default"},
             {"filters", "name==run.sh"},
             {"package_active_branch", "main"},
             {"page", "1"},
             {"per_page", "50"}})}}},
      {"ApplicationMakeFileExec",
       [&](VNBCKAPI& api) {
         ASSERT_FALSE(api.ApplicationMakeFileExec("hello", "main", "hello.spec", true));
         VNFile spec;
         // The action itself hands back nothing but an error, so the new flag has to be read with
         // a second request.
         ASSERT_FALSE(api.ApplicationGetVNFileStruct("hello", "main", "hello.spec", spec));
         EXPECT_TRUE(spec.Executable);
       },
       {{"POST", A + "/applications/hello/action",
         qs({{"action", "exec_file"}, {"env", "default"}, {"package_active_branch", "main"}}),
         R"({"name":"hello.spec","enable":true})"},
        {"GET", A + "/applications/hello/listfile",
         qs({{"env", "default"},
             {"filters", "name==hello.spec"},
             {"package_active_branch", "main"},
             {"page", "1"},
             {"per_page", "50"}})}}},
      {"ApplicationRefreshFiles",
       [&](VNBCKAPI& api) { ASSERT_FALSE(api.ApplicationRefreshFiles("hello", "main")); },
       {{"POST", A + "/applications/hello/action",
         qs({{"action", "refresh_files_package"}, {"env", "default"}, {"package_active_branch", "main"}}), ""}}},
      {"ApplicationCopy",
       [&](VNBCKAPI& api) {
         // The destination is the id of the beta project, while the check lists that project by
         // its slug. The copy must be the only application there.
         ASSERT_FALSE(api.ApplicationCopy("hello", &copy));
         VNApplications inBeta;
         ASSERT_FALSE(api.ApplicationsListGetOfTypes(inBeta, "beta", {}, ""));
         ASSERT_EQ(inBeta.Apps.size(), 1u);
         EXPECT_EQ(inBeta.Apps[0].PackageName, "hello");
       },
       {{"POST", A + "/applications/hello/action",
         qs({{"action", "copy"}, {"env", "default"}, {"package_active_branch", ""}}),
         std::string(R"({"destination":")") + ids::beta + "\"}"},
        {"GET", A + "/projects/beta/applications", qs({{"page", "1"}, {"per_page", "50"}, {"type", "standard"}})}}},
      {"ApplicationDelete",
       [&](VNBCKAPI& api) {
         VNApplicationFull out;
         // Comes last because the update and bookmark rows need the tool application to exist.
         ASSERT_FALSE(api.ApplicationDelete("tool", &out));
         EXPECT_EQ(out.Slug, "tool");
       },
       {{"DELETE", A + "/applications/tool", qs({{"env", "default"}})}}},
  };
  testing::runRows(factory(), *cli.api, rows);
}

TEST_F(ApplicationEndpoints, EnvironmentSettingIsSentAndLogged) {
  FactoryClient cli(factory());
  struct Case {
    std::string setting, sent;
  } cases[] = {{"", "default"}, {"staging", "staging"}};
  for (const auto& c : cases) {
    // The setting is a callback, replaced in each round. It refers to the loop variable, so it
    // must not be called once the round is over, and the assignment after the loop takes its place
    // before the next request.
    cli.api->EnvSetting = [&] { return c.setting; };
    factory().reset();
    testing::scriptOnce(factory(), "GET", A + "/applications/hello", {{"slug", "hello"}});
    VNApplicationFull out;
    ASSERT_FALSE(cli.api->ApplicationGet("hello", "main", out));
    auto log = factory().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["query"], qs({{"env", c.sent}, {"package_active_branch", "main"}}));
    EXPECT_TRUE(cli.log.has("Environment used: '" + c.sent + "'")) << cli.log.text();
  }
  // The creation and the audit request carry no env.
  cli.api->EnvSetting = [] { return "staging"; };
  // Clears the request of the last round, so the two entries expected below are exactly the
  // creation and the audit. The setting is "staging" at this point, so an env sent by mistake
  // would show up in the query.
  factory().reset();
  VNApplicationFull app;
  app.Name = "Env Free";
  (void)cli.api->ApplicationCreate("alpha", &app, "devel");
  (void)cli.api->ApplicationBuildAudit("1000", AuditStruct{});
  auto log = factory().log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["query"], "package_active_branch=devel");
  EXPECT_EQ(log[1]["query"], "");
}

// The comparison is by character code, where capitals come before small letters: Zeta sorts before
// alpha, and under the same parent Zz before zz and B before a.
TEST_F(ApplicationEndpoints, ListsSortByParentSlugThenSlug) {
  FactoryClient cli(factory());
  factory().reset();
  auto app = [](const char* parent, const char* slug) { return json{{"slug", slug}, {"parent", {{"slug", parent}}}}; };
  // Five entries at three per page make two pages, three and then two. Each of alpha and beta has
  // one application on either page, so sorting the pages one by one would not give the expected
  // order: the sort has to run over the merged list.
  json p1 = {{"data", {app("beta", "a"), app("alpha", "zz"), app("Zeta", "b")}},
             {"page", 1},
             {"per_page", 3},
             {"total_entries", 5}};
  json p2 = {{"data", {app("alpha", "Zz"), app("beta", "B")}}, {"page", 2}, {"per_page", 3}, {"total_entries", 5}};
  testing::scriptOnce(factory(), "GET", A + "/projects/p/applications", p2);
  testing::scriptOnce(factory(), "GET", A + "/projects/p/applications", p1);
  VNApplications out;
  ASSERT_FALSE(cli.api->ApplicationsListGetOfTypes(out, "p", {}, ""));
  std::vector<std::string> got;
  for (const auto& a : out.Apps) got.push_back(a.Parent.Slug + "/" + a.Slug);
  EXPECT_EQ(got, (std::vector<std::string>{"Zeta/b", "alpha/Zz", "alpha/zz", "beta/B", "beta/a"}));
}

TEST_F(ApplicationEndpoints, MissingRecordsAreRefusedBeforeAnyRequest) {
  FactoryClient cli(factory());
  factory().reset();
  // The type is the name that must appear in the message. For creation and update it is
  // VNApplication, although the record passed is a VNApplicationFull.
  struct Case {
    std::function<Error()> call;
    std::string type;
  } cases[] = {
      {[&] { return cli.api->ApplicationCreate("alpha", nullptr, ""); }, "VNApplication"},
      {[&] { return cli.api->ApplicationUpdate("hello", nullptr, ""); }, "VNApplication"},
      {[&] { return cli.api->ApplicationCreateOrUpdateBranch("hello", nullptr); }, "VNBranch"},
      {[&] { return cli.api->ApplicationDeleteBranch("hello", nullptr); }, "VNBranchName"},
      {[&] { return cli.api->ApplicationCopy("hello", nullptr); }, "VNApplicationCopy"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.call().message(), "the vnapiv1." + c.type + " pointer needs to be different than nil");
  // The log was emptied before the calls, so an empty log proves that the check comes before the
  // network.
  EXPECT_TRUE(factory().log().empty());
}

TEST_F(ApplicationEndpoints, FailuresAreInterpretedWithTheApplicationKind) {
  FactoryClient cli(factory());
  testing::expectInterpretedFailures(factory(), "GET", A + "/applications/hello", "application", [&] {
    VNApplicationFull out;
    return cli.api->ApplicationGet("hello", "", out);
  });
  factory().reset();
  // A refused creation keeps the bare status text. The 403 of a download further down is turned
  // into a sentence about the application instead.
  testing::scriptOnce(factory(), "POST", A + "/projects/alpha/applications", {{"error", "no"}}, 403);
  VNApplicationFull app;
  EXPECT_EQ(cli.api->ApplicationCreate("alpha", &app, "").message(), "403 Forbidden");
}

TEST_F(ApplicationEndpoints, FileLookUpWantsTheExactName) {
  FactoryClient cli(factory());
  // Gives each file a size equal to the length of its name, so the size tells which entry was
  // picked: 10 for hello.spec, 14 for hello.spec.bak and 15 for hello.spec.orig.
  auto list = [](std::vector<std::string> names) {
    json data = json::array();
    for (auto& n : names) data.push_back({{"name", n}, {"size", n.size()}});
    return json{{"data", data}, {"page", 1}, {"per_page", 50}, {"total_entries", data.size()}};
  };
  factory().reset();
  // The near matches come first, so taking the first entry of the answer would fail. The exact
  // name appears twice, which must not be an error.
  testing::scriptOnce(factory(), "GET", A + "/applications/hello/listfile",
                      list({"hello.spec.orig", "hello.spec.bak", "hello.spec", "hello.spec"}));
  VNFile f;
  ASSERT_FALSE(cli.api->ApplicationGetVNFileStruct("hello", "main", "hello.spec", f));
  EXPECT_EQ(f.Name, "hello.spec");
  EXPECT_EQ(f.Size, 10);

  factory().reset();
  testing::scriptOnce(factory(), "GET", A + "/applications/hello/listfile", list({"hello.spec.orig"}));
  EXPECT_EQ(cli.api->ApplicationGetVNFileStruct("hello", "main", "hello.spec", f).message(),
            "no file found with the name 'hello.spec' on the branch 'main' for the app 'hello'");
}

TEST_F(ApplicationEndpoints, DownloadsStayInTheirDirectoryAndLeaveNothingOnFailure) {
  FactoryClient cli(factory());
  fs::path dir = fs::path(cli.dir.path()) / "dl";
  fs::create_directories(dir);
  // The names climb out directly or after going down one level, are absolute or climb with no
  // directory given, or name the directory itself. Both download methods have to refuse each of
  // them before sending a request.
  struct Case {
    std::string dir, name;
  } refused[] = {{dir.string(), "../escape.txt"},
                 {dir.string(), "a/../../escape.txt"},
                 {"", "/etc/escape.txt"},
                 {"", "../escape.txt"},
                 {dir.string(), "."}};
  for (const auto& c : refused) {
    factory().reset();
    EXPECT_TRUE(cli.api->ApplicationDownloadFile("hello", "main", c.dir, c.name)) << c.name;
    EXPECT_TRUE(cli.api->ApplicationDownloadGitpkgArchive("hello", "main", c.dir, c.name)) << c.name;
    EXPECT_TRUE(factory().log().empty()) << c.name;
  }
  // This is where the first two names would have landed, since dl/../escape.txt is the parent of
  // the download directory.
  EXPECT_FALSE(fs::exists(fs::path(cli.dir.path()) / "escape.txt"));

  // A refused download leaves no file and no temporary file behind, and is logged.
  factory().reset();
  testing::scriptOnce(factory(), "GET", A + "/applications/hello/file", {{"error", "no"}}, 403);
  Error e = cli.api->ApplicationDownloadFile("hello", "main", dir.string(), "sub/secret.txt");
  EXPECT_EQ(e.message(),
            "403 HTTP status received from velnora backend. Either the application does not exist or you are not "
            "allowed to access it.");
  EXPECT_TRUE(cli.log.has("error when downloading sub/secret.txt: ")) << cli.log.text();
  // The directory for the file is there even though the download failed, and it must be empty. The
  // check would throw if sub did not exist.
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
  // A file that exists is left as it was.
  testing::writeText((dir / "keep.txt").string(), "mine");
  testing::scriptOnce(factory(), "GET", A + "/applications/hello/export", "not found", 404);
  EXPECT_TRUE(cli.api->ApplicationDownloadGitpkgArchive("hello", "main", dir.string(), "keep.txt"));
  // The old content has to survive the 404, so the target may not be truncated before the download
  // has succeeded.
  EXPECT_EQ(testing::readText((dir / "keep.txt").string()), "mine");
}

TEST_F(ApplicationEndpoints, TestListsAreKeptPerApplication) {
  FactoryClient cli(factory());
  json tests = json::array();
  for (int i = 1; i <= 7; ++i) tests.push_back({{"id", std::to_string(i)}});
  // Three kinds of entry: seven tests, a single one, and a null list. A fourth id, used in the
  // cases below, has no entry at all.
  json stats = {{"app_stats",
                 {{{"app_id", ids::hello}, {"last_tests", tests}},
                  {{"app_id", ids::world}, {"last_tests", {{{"id", "w1"}}}}},
                  {{"app_id", "33333333-3333-4333-8333-333333333333"}, {"last_tests", nullptr}}}}};
  factory().reset();
  // Scripted without a limit on the number of uses, because several requests in this test need the
  // same answer.
  factory().script({{"method", "GET"}, {"path", A + "/projects/alpha/tests/stats"}, {"body", stats}});
  auto ids_of = [](const VNTests& t) {
    std::vector<std::string> v;
    for (const auto& x : t.Tests) v.push_back(x.ID);
    return v;
  };
  // With seven tests and three per page, page 2 skips three and gives 4 to 6, page 3 skips six and
  // gives only 7, and page 4 is past the end: an empty list, no error, and the total stays 7.
  // Going back to hello with another page size after world must still use the kept list.
  struct Case {
    std::string app;
    int page, perPage;
    std::vector<std::string> ids;
    int total;
  } cases[] = {
      {ids::hello, 2, 3, {"4", "5", "6"}, 7},
      {ids::hello, 3, 3, {"7"}, 7},
      {ids::hello, 4, 3, {}, 7},
      {ids::world, 1, 3, {"w1"}, 1},
      {ids::hello, 1, 2, {"1", "2"}, 7},
      // An application without statistics: an empty list, kept.
      {"33333333-3333-4333-8333-444444444444", 1, 3, {}, 0},
      {"33333333-3333-4333-8333-444444444444", 1, 3, {}, 0},
  };
  for (const auto& c : cases) {
    auto got = cli.api->ApplicationsTestsListGetByPage("alpha", c.app, c.page, c.perPage);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(ids_of(*got), c.ids) << c.app << " page " << c.page;
    EXPECT_EQ(got->TotalEntries, c.total);
    EXPECT_EQ(got->Page, c.page);
    EXPECT_FALSE(got->Reverse);
  }
  // One statistics request per application: hello, world, the one without statistics.
  EXPECT_EQ(factory().log().size(), 3u);
  // A matching entry without last_tests keeps nothing: it is asked again.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(cli.api->ApplicationsTestsListGetByPage("alpha", "33333333-3333-4333-8333-333333333333", 1, 3));
  // Three requests from the cases plus one for each of the two calls above. A null list is thus
  // handled differently from a missing entry, whose empty result is kept after one request.
  EXPECT_EQ(factory().log().size(), 5u);
  // The image lists are apart from the application lists.
  auto img = cli.api->ImagesTestsListGetByPage("alpha", ids::hello, 1, 3);
  // Uses the id whose application tests are already kept. The answer is an empty list and costs a
  // sixth request, so nothing was taken from the application's seven tests.
  ASSERT_TRUE(img);
  EXPECT_TRUE(img->Tests.empty());
  EXPECT_EQ(factory().log().size(), 6u);
}

}  // namespace
}  // namespace vn::bckapi
