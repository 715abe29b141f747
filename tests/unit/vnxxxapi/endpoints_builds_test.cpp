// Build, test, audit, distribution and package-query endpoints against the fake factory: one
// row per method, then the kept distribution list, the filters written by the JSON writer and
// the error kinds.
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

// Started on first use and then shared by the tests below, which reset it before counting
// requests. The unnamed namespace keeps this function apart from functions of the same name in
// other test files.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

using testing::A;
// The expected infos parameter, as compact JSON text. It is compared as part of the query string,
// so the order of the names and the lack of spaces count. The two adjacent literals join into one
// array.
const std::string kVeryVerbose =
    R"(["evr","name","description","summary","version","release","files","sourcerpm","provides","requires",)"
    R"("conflicts","obsoletes","enhances","recommends","suggests","supplements"])";

// Comparing the whole ID vector checks number, content and order at once, and needs no size check
// before indexing.
std::vector<std::string> buildIds(const VNBuilds& b) {
  std::vector<std::string> s;
  for (const auto& x : b.Builds) s.push_back(x.ID);
  return s;
}

// Several rows lean on earlier ones: GenericTest stores the ID that GenericTestCancel needs, and
// the cancel rows change build states, so the rows that list builds by status come first.
TEST(BuildEndpoints, EveryMethodOnce) {
  FactoryClient cli(factory());
  const std::string alpha = ids::alpha, velnora = ids::velnora;
  VNTestStart start;
  start.TargetModelID = uuid(ids::rpi);
  start.Comment = "boot check";
  start.TestTimeoutMin = 30;
  // Filled by the GenericTest row, then read by GenericTestCancel for both the call and its
  // expected request.
  std::string newTest;

  std::vector<Row> rows = {
      {"BuildGet",
       [&](VNBCKAPI& api) {
         VNBuildFull out;
         ASSERT_FALSE(api.BuildGet(out, "1000"));
         EXPECT_EQ(out.Status, "done");
         // The task has its own number, 10000, apart from the build ID 1000, which is a string;
         // the two must not be mixed up.
         EXPECT_EQ(out.Task.ID, 10000);
         EXPECT_EQ(out.Task.BaseURL, "https://kbuild.velnora.test/tasks/1000");
         EXPECT_EQ(out.Parent.ApplicationSlug, "hello");
       },
       {{"GET", A + "/builds/1000", ""}}},
      {"VNBuildsListByPage",
       [&](VNBCKAPI& api) {
         VNBuilds out;
         ASSERT_FALSE(api.VNBuildsListByPage(out, 1, 2, "status=done"));
         EXPECT_EQ(buildIds(out), (std::vector<std::string>{"1000", "1003"}));
         EXPECT_EQ(out.PerPage, 2);
       },
       {{"GET", A + "/builds", qs({{"filters", "status=done"}, {"page", "1"}, {"per_page", "2"}})}}},
      {"VNBuildsListAll",
       [&](VNBCKAPI& api) {
         VNBuilds out;
         ASSERT_FALSE(api.VNBuildsListAll(out, "parent.application_slug=hello"));
         // The two matches fit into the first page of 50, so the walk over the pages ends after
         // one request.
         EXPECT_EQ(buildIds(out), (std::vector<std::string>{"1000", "1001"}));
       },
       {{"GET", A + "/builds", qs({{"filters", "parent.application_slug=hello"}, {"page", "1"}, {"per_page", "50"}})}}},
      {"VNBuildsLastPerDistro",
       [&](VNBCKAPI& api) {
         VNBuilds out;
         // The same path as VNBuildsListByPage, with last_build_per_distro=true added to the
         // query; without that flag the factory would return a plain page of builds.
         ASSERT_FALSE(api.VNBuildsLastPerDistro(out, 1, 10, "parent.application_slug=hello"));
         ASSERT_EQ(out.Builds.size(), 2u);  // one per distribution of hello
         EXPECT_EQ(out.Builds[1].DistributionSlug, "velnora-10");
       },
       {{"GET", A + "/builds",
         qs({{"filters", "parent.application_slug=hello"},
             {"last_build_per_distro", "true"},
             {"page", "1"},
             {"per_page", "10"}})}}},
      {"BuildCancel",
       [&](VNBCKAPI& api) {
         VNBuildFull out;
         ASSERT_FALSE(api.BuildCancel("1002", &out));
         EXPECT_EQ(out.Status, "canceled");
         EXPECT_EQ(out.Task.State, "canceled");
       },
       {{"POST", A + "/builds/1002/cancel", ""}}},
      {"BuildsCancel",
       [&](VNBCKAPI& api) {
         ASSERT_FALSE(api.BuildsCancel({"1001", "1003"}));
         VNBuildFull b;
         // The bulk cancel hands back no records here, so the state is read again with a second
         // call. That is why this row expects two requests, in this order.
         ASSERT_FALSE(api.BuildGet(b, "1001"));
         EXPECT_EQ(b.Status, "failed");  // a finished build stays as it was
       },
       {{"POST", A + "/builds/cancel", "", R"(["1001","1003"])"}, {"GET", A + "/builds/1001", ""}}},
      {"GenericTest",
       [&](VNBCKAPI& api) {
         VNTest out;
         ASSERT_FALSE(api.GenericTest("1000", start, &out));
         EXPECT_EQ(out.Status, "free");
         EXPECT_EQ(out.Comment, "boot check");
         EXPECT_EQ(out.Parent.BuildID, "1000");
         EXPECT_EQ(out.ModelBoardID.toString(), ids::rpi);
         // Kept because the factory chooses the ID; the cancel row further down cannot know it
         // beforehand.
         newTest = out.ID;
       },
       {{"POST", A + "/builds/1000/tests", "", bodyOf(start)}}},
      {"GenericTestGet",
       [&](VNBCKAPI& api) {
         VNTest out;
         ASSERT_FALSE(api.GenericTestGet(out, "500"));
         EXPECT_EQ(out.Status, "success");
         EXPECT_EQ(out.SucceededNb, 3);
         EXPECT_EQ(out.Parent.AppSlug, "hello");
       },
       {{"GET", A + "/tests/500", ""}}},
      {"GenericTestGetLogsFilesList",
       [&](VNBCKAPI& api) {
         VNFileList out;
         ASSERT_FALSE(api.GenericTestGetLogsFilesList("500", out));
         ASSERT_EQ(out.ListFiles.size(), 3u);
         EXPECT_EQ(out.ListFiles[2].Name, "dmesg output.txt");
       },
       {{"GET", A + "/tests/500/listfiles", ""}}},
      {"GenericTestGetLogsFile",
       [&](VNBCKAPI& api) {
         // The name holds an ampersand and a space to test the escaping: it must arrive as
         // a%26b+log.txt. Left raw, the ampersand would end the name parameter after "a".
         auto text = api.GenericTestGetLogsFile("500", "a&b log.txt");
         // This method returns a text or an error, so true means success here, unlike the calls
         // that return a plain error. The message is read only if the check fails.
         ASSERT_TRUE(text) << text.error().message();
         // The factory repeats the name it decoded, so this shows that the escaped name came
         // through whole.
         EXPECT_EQ(*text, "log a&b log.txt of test 500\nline 2\n");
       },
       {{"GET", A + "/tests/500/logs", "name=a%26b+log.txt"}}},
      {"GenericTestCancel",
       [&](VNBCKAPI& api) {
         VNTest out;
         ASSERT_FALSE(api.GenericTestCancel(newTest, &out));
         EXPECT_EQ(out.Status, "aborted");
       },
       {},
       [&] {
         // newTest is empty while the rows are built, so the path has to be put together later.
         return std::vector<Sent>{{"POST", A + "/tests/" + newTest + "/cancel", ""}};
       }},
      {"VNAuditGet",
       [&](VNBCKAPI& api) {
         VNAuditFull out;
         ASSERT_FALSE(api.VNAuditGet("70", out));
         EXPECT_EQ(out.ID, 70);
         EXPECT_EQ(out.BaseURL, "https://audits.velnora.test/1000");
         ASSERT_EQ(out.Result.Audit.size(), 1u);
         EXPECT_EQ(out.Result.Audit[0].Type, "code");
       },
       {{"GET", A + "/audits/70", ""}}},
      {"VNAuditToolsList",
       [&](VNBCKAPI& api) {
         AuditStruct out;
         ASSERT_FALSE(api.VNAuditToolsList(out));
         ASSERT_EQ(out.Audit.size(), 2u);
         EXPECT_EQ(out.Audit[1].Type, "license");
         VNAuditEntry entry;
         // An audit's Entry stays raw JSON in the first parse; a caller turns it into a
         // VNAuditEntry with this second step, which can fail on its own.
         ASSERT_FALSE(fromJson(out.Audit[0].Entry.get(), entry));
         EXPECT_EQ(entry.Category, "security");
         ASSERT_EQ(entry.Tools.size(), 2u);
         EXPECT_EQ(entry.Tools[0].Language, "c");
         EXPECT_EQ(entry.Tools[0].Tools[1].Name, "cppcheck");
         EXPECT_EQ(entry.Tools[1].Tools[0].Version, "1.7.5");
       },
       {{"GET", A + "/audits/list", ""}}},
      {"VNDistrosGet",
       [&](VNBCKAPI& api) {
         VNCliDistributions out;
         ASSERT_FALSE(api.VNDistrosGet(out));
         ASSERT_EQ(out.Distros.size(), 1u);
         EXPECT_EQ(out.Distros[0].Slug, "velnora-9");
         EXPECT_EQ(out.Distros[0].SubVersion, "2");
         ASSERT_EQ(out.Distros[0].Architectures.size(), 2u);
         EXPECT_EQ(out.Distros[0].NbRPMsPerArch.at("x86_64"), 1200);
         // The list of all distributions leaves the total at 0, although one entry came back; the
         // one-page call below does fill it with 1.
         EXPECT_EQ(out.TotalEntries, 0);
       },
       {{"GET", A + "/projects", qs({{"page", "1"}, {"per_page", "50"}, {"type", "external"}})}}},
      {"VNDistrosGetByPage",
       [&](VNBCKAPI& api) {
         VNCliDistributions out;
         // This call sends its own request even though VNDistrosGet ran just before on the same
         // client, so the kept list does not serve single pages.
         ASSERT_FALSE(api.VNDistrosGetByPage(out, 1, 10));
         ASSERT_EQ(out.Distros.size(), 1u);
         EXPECT_EQ(out.TotalEntries, 1);
         EXPECT_EQ(out.PerPage, 10);
       },
       {{"GET", A + "/projects", qs({{"page", "1"}, {"per_page", "10"}, {"type", "external"}})}}},
      {"VNDistroGet",
       [&](VNBCKAPI& api) {
         VNCliDistribution out;
         ASSERT_FALSE(api.VNDistroGet(out, uuid(ids::velnora)));
         EXPECT_EQ(out.Slug, "velnora-9");
         EXPECT_EQ(out.Version, "9");
         EXPECT_EQ(out.Description, "Velnora 9 base distribution");
       },
       {{"GET", A + "/projects/" + velnora, ""}}},
      {"ConvertVnCliDistrosToBCKDistros",
       [&](VNBCKAPI&) {
         // A free function that works on its arguments alone, so the client parameter stays
         // unnamed and the row expects no request.
         VNCliDistributions in;
         VNCliDistribution a, b;
         a.ID = uuid(ids::velnora);
         a.Slug = "velnora-9";
         a.NbRPMsPerArch["x86_64"] = 12;
         b.Slug = "velnora-10";
         VNArch riscv;
         riscv.ID = "riscv64";
         b.Architectures = std::vector<VNArch>{riscv};
         in.Distros = std::vector<VNCliDistribution>{a, b};
         in.Page = 1;
         in.PerPage = 2;
         in.TotalEntries = 2;
         VNDistros out;
         VNDistro old;
         old.Slug = "old";
         old.Set = true;
         // The target starts with an entry of its own, marked Set, to show that a conversion
         // replaces the list: two entries in give two out, not three.
         out.Distros = std::vector<VNDistro>{old};
         ASSERT_FALSE(ConvertVnCliDistrosToBCKDistros(in, out));
         ASSERT_EQ(out.Distros.size(), 2u);
         EXPECT_EQ(out.Distros[0].ID, a.ID);
         EXPECT_EQ(out.Distros[0].NbRPMsPerArch.at("x86_64"), 12);
         // The old first entry had Set true; false here shows that nothing of it survives in the
         // slot now used by velnora-9.
         EXPECT_FALSE(out.Distros[0].Set);
         EXPECT_FALSE(out.Distros[1].Mandatory);
         EXPECT_EQ(out.Distros[1].Architectures[0].ID, "riscv64");
         EXPECT_EQ(out.Page, 1);
         EXPECT_EQ(out.PerPage, 2);
         EXPECT_EQ(out.TotalEntries, 2);
       },
       {}},  // no request
      {"VNPackagesGetByPage",
       [&](VNBCKAPI& api) {
         VNRepoInfoRpm out;
         // The third argument is the exact name and the fourth a part of it. With the exact name
         // empty, "hel" is sent as name__substr and finds both hello and hello-devel.
         ASSERT_FALSE(api.VNPackagesGetByPage("x86_64", "velnora-9", "", "hel", uuid(ids::alpha), out, 1, 10));
         ASSERT_EQ(out.Res.size(), 2u);
         EXPECT_EQ(out.Res[1].Name, "hello-devel");
         EXPECT_EQ(out.Architecture, "x86_64");
         EXPECT_EQ(out.TotalEntries, 2);
       },
       {{"GET", A + "/projects/" + alpha + "/repo_info",
         qs({{"arch", "x86_64"},
             {"distro", "velnora-9"},
             {"filter", R"({"name__substr":"hel"})"},
             {"page", "1"},
             {"per_page", "10"}})}}},
      {"VNPackagesGetVeryVerbose",
       [&](VNBCKAPI& api) {
         VNRepoInfoRpm out;
         // An empty distribution leaves the distro parameter out, and this call sends no page
         // parameters. The name is matched exactly, so hello-devel stays out of the result.
         ASSERT_FALSE(api.VNPackagesGetVeryVerbose("x86_64", "", "hello", out, uuid(ids::alpha)));
         ASSERT_EQ(out.Res.size(), 1u);
         EXPECT_EQ(out.Res[0].Evr, "1.0-1");
         EXPECT_EQ(out.Res[0].Requires, std::vector<std::string>{"glibc"});
         EXPECT_EQ(out.Res[0].License, "");  // not one of the details asked
       },
       {{"GET", A + "/projects/" + alpha + "/repo_info",
         qs({{"arch", "x86_64"}, {"filter", R"({"name":"hello"})"}, {"infos", kVeryVerbose}})}}},
      {"VNPackagesWhatProvides",
       [&](VNBCKAPI& api) {
         VNRepoInfoRpm out;
         ASSERT_FALSE(api.VNPackagesWhatProvides("", "", "world.conf", out, uuid(ids::alpha)));
         ASSERT_EQ(out.Res.size(), 1u);
         EXPECT_EQ(out.Res[0].Name, "world");
         EXPECT_EQ(out.Res[0].Files[1], "/etc/world.conf");
         // Empty because the request asks for name, summary and files only. The empty architecture
         // is still sent, as arch with no value, while the empty distribution is left out.
         EXPECT_EQ(out.Res[0].Version, "");
       },
       {{"GET", A + "/projects/" + alpha + "/repo_info",
         qs({{"arch", ""},
             {"filter", R"({"file__substr":"world.conf"})"},
             {"infos", R"(["name","summary","files"])"}})}}},
  };
  testing::runRows(factory(), *cli.api, rows);
}

// The fetched list belongs to the client: the second block makes a new one and must reach the
// factory again, although the first block has already fetched the list.
TEST(BuildEndpoints, DistributionsAreAskedOncePerRunWhileThereAreAny) {
  {
    FactoryClient cli(factory());
    factory().reset();
    VNCliDistributions first, second;
    VNCliDistribution mine;
    mine.Slug = "mine";
    second.Distros = std::vector<VNCliDistribution>{mine};
    ASSERT_FALSE(cli.api->VNDistrosGet(first));
    ASSERT_FALSE(cli.api->VNDistrosGet(second));
    // Two successful calls but one request, so the second was answered from the kept list.
    EXPECT_EQ(factory().log().size(), 1u);
    ASSERT_EQ(second.Distros.size(), 2u);  // appended after the caller's own entries
    EXPECT_EQ(second.Distros[0].Slug, "mine");
    EXPECT_EQ(second.Distros[1].Slug, first.Distros[0].Slug);
  }
  {
    // A factory without distributions is asked again at every call; a failure keeps nothing.
    FactoryClient cli(factory());
    factory().reset();
    json none = {{"data", json::array()}, {"page", 1}, {"per_page", 50}, {"total_entries", 0}};
    // Scripted replies are served latest first, so they are written in reverse: the first two
    // calls get the empty list, and the third gets this 500 error.
    testing::scriptOnce(factory(), "GET", A + "/projects", {{"error", "down"}}, 500);
    testing::scriptOnce(factory(), "GET", A + "/projects", none);
    testing::scriptOnce(factory(), "GET", A + "/projects", none);
    VNCliDistributions out;
    EXPECT_FALSE(cli.api->VNDistrosGet(out));
    EXPECT_FALSE(cli.api->VNDistrosGet(out));
    // For this 500 the message is the factory's own error text, unchanged. The call comes after
    // the two empty answers, which were not kept, or no request would have gone out.
    EXPECT_EQ(cli.api->VNDistrosGet(out).message(), "down");
    EXPECT_TRUE(out.Distros.empty());
    ASSERT_FALSE(cli.api->VNDistrosGet(out));  // the real list now
    EXPECT_EQ(out.Distros.size(), 1u);
    // Two empty answers, one failure and the real list: four calls, four requests.
    EXPECT_EQ(factory().log().size(), 4u);
  }
}

TEST(BuildEndpoints, PackageFiltersAreWrittenByTheJsonWriter) {
  FactoryClient cli(factory());
  struct Case {
    std::string exact, part, filter;
  } cases[] = {
      {"", "", ""},
      {"hello", "he", R"({"name":"hello"})"},
      {"", R"(a"b\c)", R"({"name__substr":"a\"b\\c"})"},
      {"<x>&", "", R"({"name":"\u003cx\u003e\u0026"})"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the log holds that case's request alone and index 0 is the
    // right one.
    factory().reset();
    VNRepoInfoRpm out;
    (void)cli.api->VNPackagesGetByPage("", "", c.exact, c.part, uuid(ids::alpha), out, 1, 5);
    auto log = factory().log();
    ASSERT_EQ(log.size(), 1u);
    std::map<std::string, std::string> q = {{"arch", ""}, {"page", "1"}, {"per_page", "5"}};
    // Added only when a filter is expected, because an empty filter parameter would be a different
    // query. The map keeps its keys sorted, so filter lands between arch and page.
    if (!c.filter.empty()) q["filter"] = c.filter;
    EXPECT_EQ(log[0]["query"], qs(q)) << c.exact << c.part;
  }
  factory().reset();
  ASSERT_FALSE(cli.api->BuildsCancel({}));
  // An empty list must be written as an empty array, not as null. The reset above makes this the
  // first entry of the log.
  EXPECT_EQ(factory().log()[0]["body"], "[]");
}

TEST(BuildEndpoints, FailuresAreInterpretedWithTheirKinds) {
  FactoryClient cli(factory());
  testing::expectInterpretedFailures(factory(), "GET", A + "/builds/1000", "build", [&] {
    VNBuildFull out;
    return cli.api->BuildGet(out, "1000");
  });
  // Starting a test can fail for an application build or an image build, and the expected kind
  // names both.
  testing::expectInterpretedFailures(factory(), "POST", A + "/builds/1000/tests", "application/image",
                                     [&] { return cli.api->GenericTest("1000", VNTestStart{}); });
  testing::expectInterpretedFailures(factory(), "GET", A + "/tests/500/logs", "test", [&] {
    auto r = cli.api->GenericTestGetLogsFile("500", "console.log");
    // The helper wants an error, so a successful text is turned into an empty Error and a failure
    // is passed on.
    return r ? Error() : r.error();
  });
  testing::expectInterpretedFailures(factory(), "GET", A + "/audits/70", "audit", [&] {
    VNAuditFull out;
    return cli.api->VNAuditGet("70", out);
  });
  // The all-pages build list gives no kind, the one-page list gives "build".
  factory().reset();
  testing::scriptOnce(factory(), "GET", A + "/builds", {{"error", "no"}}, 403);
  VNBuilds out;
  // Without a kind the message is the bare status line; the factory's own text "no" does not
  // replace it for a 403.
  EXPECT_EQ(cli.api->VNBuildsListAll(out, "").message(), "403 Forbidden");
  // Scripted again because the call above has used up the first reply.
  testing::scriptOnce(factory(), "GET", A + "/builds", {{"error", "no"}}, 403);
  EXPECT_NE(cli.api->VNBuildsListByPage(out, 1, 5, "").message().find("Either the build does not exist"),
            std::string::npos);
}

}  // namespace
}  // namespace vn::bckapi
