// The live build monitor: its lines, their colours, how records move builds between states
// and what the summary says; then, in the real frame against the fake factory, when it polls
// (with a shortened unit), what, and what ends it; and the latest successful build.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include <pty.h>
#include <unistd.h>

#include "../../common/fake_server.h"
#include "cmd/builds/builds.h"
#include "cmd/events.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace vn::cmd {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vn::testing::FakeServer;

constexpr char kApp[] = "33333333-3333-4333-8333-111111111111";

vnapiv1::VNBuildFull build(const json& j) {
  vnapiv1::VNBuildFull b;
  EXPECT_FALSE(vnapiv1::fromJson(j, b)) << j.dump();
  return b;
}

json appBuild(const std::string& id, const std::string& status, const std::string& slug = "hello",
              const std::string& distro = "velnora-9") {
  return {{"id", id},
          {"status", status},
          {"parent_type", "application"},
          {"distribution_slug", distro},
          {"parent", {{"application_slug", slug}, {"application_id", kApp}}}};
}

// The printer of the run, writing into a text the test reads; on a "terminal" or not.
class PrinterCapture {
 public:
  explicit PrinterCapture(bool terminal = false) {
    auto p = std::make_shared<printer::VNPrinter>(&state().cliLogger, false, true, &out_, &out_, terminal);
    std::atomic_store(&state().cliPrinter, p);
  }
  ~PrinterCapture() { std::atomic_store(&state().cliPrinter, std::shared_ptr<printer::VNPrinter>()); }
  std::string text() {
    if (auto p = std::atomic_load(&state().cliPrinter)) p->ForceFlush();
    return out_.str();
  }
  void clear() { out_.str(""); }

 private:
  std::stringstream out_;
};

vnapiv1::VNBuilds started(const std::vector<json>& builds) {
  vnapiv1::VNBuilds s;
  std::vector<vnapiv1::VNBuild> list;
  for (const auto& j : builds) list.push_back(build(j));
  s.Builds = std::move(list);
  return s;
}

TEST(LiveBuildLine, FormatWidthsTagsAndSubtasks) {
  json sub = appBuild("7", "building");
  sub["task"] = {
      {"subtasks", json::array({{{"label", "srpm"}, {"state", "done"}}, {{"label", "rpm"}, {"state", "building"}}})}};
  json image = {{"id", "12345"},
                {"status", "done"},
                {"parent_type", "image"},
                {"distribution_slug", "v9"},
                {"parent", {{"image_slug", "core"}, {"project_slug", "alpha"}}}};
  json project = image;
  project["parent_type"] = "project";
  json other = image;
  other["parent_type"] = "board";
  json hostile = appBuild("8", "fa\x1b[2Jiled", "he\tllo");
  struct Case {
    json rec;
    const char* tag;
    size_t w1, w2;
    std::string want;
  } cases[] = {
      {appBuild("7", "open"), "|UPDATE |", 12, 10, "7   |UPDATE |hello       |velnora-9 |open    "},
      {appBuild("7", "open"), "|INITIAL|", 0, 0, "7   |INITIAL|hello|velnora-9|open    "},
      {sub, "|UPDATE |", 5, 9, "7   |UPDATE |hello|velnora-9|building|Subtasks: srpm [done    ], rpm [building]"},
      {image, "|SUCCESS |", 6, 2, "12345|SUCCESS |core  |v9|done    "},
      {project, "|FAILED  |", 6, 2, "12345|FAILED  |alpha |v9|done    "},
      {other, "|CANCELED|", 0, 0, "12345|CANCELED||v9|done    "},
      // Factory texts cannot drive the terminal nor split the line.
      {hostile, "|UPDATE |", 0, 0, "8   |UPDATE |he\\tllo|velnora-9|fa\\x1b[2Jiled"},
  };
  for (const auto& c : cases) EXPECT_EQ(getLiveBuildLine(build(c.rec), c.tag, c.w1, c.w2), c.want) << c.want;
}

TEST(LiveBuildLine, ColoursFollowABarOrABracket) {
  const auto& k = printer::ColorCodes();
  const std::string G = k.at("GREEN"), Y = k.at("YELLOW"), R = k.at("RED"), Z = k.at("RESET");
  struct Case {
    std::string in, want;
  } cases[] = {
      {"7   |UPDATE |hello|v9|done    ", "7   |UPDATE |hello|v9|" + G + "done" + Z + "    "},
      {"7|x|closed|Subtasks: a [failed  ], b [canceled]",
       "7|x|" + G + "closed" + Z + "|Subtasks: a [" + R + "failed" + Z + "  ], b [" + Y + "canceled" + Z + "]"},
      {"done |xdone| done [ failed", "done |xdone| done [ failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(colorInLineStatus(c.in), c.want) << c.in;
}

TEST(LiveBuildRun, RecordsMoveBuildsAndTheSummaryEndsTheRun) {
  struct Step {
    json rec;
    bool finished;
  };
  struct Case {
    std::string name;
    std::vector<json> started;
    std::vector<Step> steps;
    std::vector<std::string> summary;  // sorted
    std::string err;
  } cases[] = {
      {"closed is not final",
       {appBuild("7", "open")},
       {{appBuild("7", "closed"), false}, {appBuild("7", "building"), false}, {appBuild("7", "already built"), true}},
       {"7   |SUCCESS |hello|velnora-9|already built"},
       ""},
      {"a later final state overwrites, the same line counts once",
       {appBuild("7", "open"), appBuild("8", "open")},
       {{appBuild("7", "failed"), false},
        {appBuild("7", "done"), false},
        {appBuild("7", "done"), false},
        {appBuild("8", "done"), true}},
       {"7   |FAILED  |hello|velnora-9|failed  ", "7   |SUCCESS |hello|velnora-9|done    ",
        "8   |SUCCESS |hello|velnora-9|done    "},
       "the application's build encounters an error (failed or canceled)"},
  };
  for (const auto& c : cases) {
    PrinterCapture out;
    LiveBuildRun run = startLiveBuildRun(started(c.started), true);
    LiveBuildOutcome o;
    for (const auto& s : c.steps) {
      o = handleLiveBuildObject(build(s.rec), run);
      EXPECT_EQ(o.finished, s.finished) << c.name << " " << s.rec.dump();
    }
    EXPECT_EQ(o.err.message(), c.err) << c.name;
    // Off a terminal: one line per record, then the summary.
    std::vector<std::string> lines;
    std::istringstream in(out.text());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), c.steps.size() + c.summary.size()) << c.name;
    std::vector<std::string> summary(lines.begin() + c.steps.size(), lines.end());
    std::sort(summary.begin(), summary.end());
    EXPECT_EQ(summary, c.summary) << c.name;
  }
}

TEST(LiveBuildRun, OnATerminalTheBlockIsInNumericOrderAndColoured) {
  PrinterCapture out(true);
  LiveBuildRun run = startLiveBuildRun(started({appBuild("10", "open"), appBuild("9", "open")}), false);
  // Image mode: the width is that of the image slugs (none here), the slug that of the parent's type.
  EXPECT_EQ(run.lines.at("10"), "10  |INITIAL|hello|velnora-9|open    ");
  EXPECT_FALSE(handleLiveBuildObject(build(appBuild("10", "failed")), run).finished);
  const auto& k = printer::ColorCodes();
  const std::string Z = k.at("RESET");
  EXPECT_EQ(out.text(), Z + "9   |INITIAL|hello|velnora-9|open    " + Z + "\n" + Z + "10  |UPDATE |hello|velnora-9|" +
                            k.at("RED") + "failed" + Z + "  " + Z + "\n");
}

TEST(LiveBuildResults, ColoursByTagAndTheErrorAfterAFailure) {
  PrinterCapture out(true);
  const auto& k = printer::ColorCodes();
  EXPECT_FALSE(printLiveBuildResults({"1|SUCCESS |a", "1|SUCCESS |a"}, "E"));
  EXPECT_EQ(out.text(), k.at("GREEN") + "1|SUCCESS |a" + k.at("RESET") + "\n");
  out.clear();
  EXPECT_EQ(printLiveBuildResults({"2|CANCELED|b", "1|SUCCESS |a"}, "E").message(), "E");
  EXPECT_EQ(out.text(), k.at("GREEN") + "1|SUCCESS |a" + k.at("RESET") + "\n" + k.at("YELLOW") + "2|CANCELED|b" +
                            k.at("RESET") + "\n");
}

void queueBuildEvent(const json& rec) {
  vnapiv1::EventMsg m;
  ASSERT_FALSE(vnapiv1::fromJson(json{{"type", vnapiv1::EvtApplicationBuildInfo}, {"data", rec}}, m));
  state().eventChannel.send(m);
}

// Two runs in one process (a project builds its applications, then its images): the second
// block erases nothing of the first run's summary. Standard output is a pseudo-terminal of 40
// columns for the erasures to be computed.
TEST(LiveBuildRun, ASecondRunErasesNothingOfTheFirst) {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = 40;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(slave, STDOUT_FILENO);
  std::string first, second;
  Error e1, e2;
  {
    PrinterCapture out(true);
    queueBuildEvent(appBuild("7", "done"));
    e1 = monitorBuildsEvery(1h, started({appBuild("7", "open")}), "build-app", *UUID::parse(kApp));
    first = out.text();
    queueBuildEvent(appBuild("8", "done"));
    e2 = monitorBuildsEvery(1h, started({appBuild("8", "open")}), "build-app", *UUID::parse(kApp));
    second = out.text().substr(first.size());
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(slave);
  ::close(master);
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  const auto& k = printer::ColorCodes();
  const std::string Z = k.at("RESET"), G = k.at("GREEN");
  const std::string erase1 = "\x1b[1A\x1b[K\n\x1b[1A";
  EXPECT_EQ(first, Z + "7   |UPDATE |hello|velnora-9|" + G + "done" + Z + "    " + Z + "\n" + erase1 + G +
                       "7   |SUCCESS |hello|velnora-9|done    " + Z + "\n");
  EXPECT_EQ(second, Z + "8   |UPDATE |hello|velnora-9|" + G + "done" + Z + "    " + Z + "\n" + erase1 + G +
                        "8   |SUCCESS |hello|velnora-9|done    " + Z + "\n");
}

// Updates already waiting in the queue are applied before the block is drawn again, on a
// terminal (the first update is always drawn); off one every update still gets its line.
TEST(LiveBuildRun, WaitingUpdatesAreDrawnOnceOnATerminal) {
  for (bool terminal : {true, false}) {
    PrinterCapture out(terminal);
    for (const char* s : {"building", "closed", "done"}) queueBuildEvent(appBuild("7", s));
    ASSERT_FALSE(monitorBuildsEvery(1h, started({appBuild("7", "open")}), "build-app", *UUID::parse(kApp)));
    const auto& k = printer::ColorCodes();
    const std::string Z = k.at("RESET"), G = k.at("GREEN");
    if (terminal) {
      EXPECT_EQ(out.text(), Z + "7   |UPDATE |hello|velnora-9|building" + Z + "\n" + Z +
                                "7   |UPDATE |hello|velnora-9|" + G + "done" + Z + "    " + Z + "\n" + G +
                                "7   |SUCCESS |hello|velnora-9|done    " + Z + "\n");
    } else {
      EXPECT_EQ(out.text(),
                "7   |UPDATE |hello|velnora-9|building\n7   |UPDATE |hello|velnora-9|closed  \n7   |UPDATE "
                "|hello|velnora-9|done    \n7   |SUCCESS |hello|velnora-9|done    \n");
    }
  }
}

// ---- In the real frame, against the fake factory ----------------------------------------------

FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

class Polling : public ::testing::Test {
 protected:
  void SetUp() override {
    factory().reset();
    while (state().eventChannel.tryReceive()) {
    }
    dir_ = std::string(::mkdtemp(tmpl_)) + "/";
    std::filesystem::create_directories(dir_ + "cookies");
    auto api = bckapi::NewVNBCKAPI(&state().cliLogger, "default");
    vnconnect::VNCLIConnection rec;
    rec.Alias = "default";
    rec.ServerURL = factory().url();
    rec.AccessToken = "vn-test-token";
    auto made = vnconnect::VNConnInit(rec, dir_, api, true, {vnapiv1::EvtError, vnapiv1::EvtSessionExpired},
                                      factoryEventHandler());
    ASSERT_FALSE(made.err) << made.err.message();
    state().factoryAPI.store(api);
    state().factoryConnection.store(made.conn);
  }
  void TearDown() override {
    if (auto c = state().factoryConnection.exchange(nullptr)) c->VNConnClose();
    state().factoryAPI.store(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Replies of GET /builds/<id>, in the order they are to be given.
  static void replies(const std::string& id, std::vector<json> bodies) {
    for (auto it = bodies.rbegin(); it != bodies.rend(); ++it)
      factory().script(
          {{"method", "GET"}, {"path", "/api/v1/builds/" + id}, {"status", 200}, {"body", *it}, {"times", 1}});
  }
  static std::vector<std::string> polled() {
    std::vector<std::string> ids;
    for (const auto& e : factory().log()) {
      std::string p = e["path"];
      if (p.rfind("/api/v1/builds/", 0) == 0) ids.push_back(p.substr(15));
    }
    return ids;
  }
  char tmpl_[32] = "/tmp/vn-poll-XXXXXX";
  std::string dir_;
  PrinterCapture out_;
};

TEST_F(Polling, LateFirstPassThenShorterOnesOfTheBuildingBuildsOnly) {
  struct Case {
    std::string type;
    std::chrono::milliseconds unit;
    int units;  // first pass, then two more
  } cases[] = {{"build-app", 60ms, 5 + 1 + 1}, {"build-image", 20ms, 15 + 3 + 3}};
  for (const auto& c : cases) {
    factory().reset();
    replies("501", {appBuild("501", "building"), appBuild("501", "closed"), appBuild("501", "done")});
    replies("502", {appBuild("502", "done")});
    auto t0 = std::chrono::steady_clock::now();
    Error e = monitorBuildsEvery(c.unit, started({appBuild("501", "open"), appBuild("502", "open")}), c.type,
                                 *UUID::parse(kApp));
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(e) << c.type << ": " << e.message();
    EXPECT_EQ(polled(), (std::vector<std::string>{"501", "502", "501", "501"})) << c.type;
    EXPECT_GE(took, c.unit * c.units) << c.type;
    EXPECT_LT(took, c.unit * c.units + 1500ms) << c.type;
    std::this_thread::sleep_for(c.unit * 4);
    EXPECT_EQ(polled().size(), 4u) << c.type << ": no pass after the end";
  }
}

TEST_F(Polling, AFailedReadEndsTheRun) {
  factory().script(
      {{"method", "GET"}, {"path", "/api/v1/builds/601"}, {"status", 500}, {"body", {{"error", "db down"}}}});
  Error e = monitorBuildsEvery(5ms, started({appBuild("601", "open")}), "build-app", *UUID::parse(kApp));
  EXPECT_TRUE(e);
  EXPECT_EQ(polled(), std::vector<std::string>{"601"});
  EXPECT_EQ(out_.text(), "");  // no summary
}

TEST_F(Polling, NothingStartedEndsAtOnce) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(monitorBuildsEvery(1s, started({}), "build-app", *UUID::parse(kApp)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

TEST_F(Polling, LatestSuccessfulBuildCostsOneRequestPerBuild) {
  const std::string path = std::string("/api/v1/applications/") + kApp + "/builds";
  auto pageOf = [](json builds) { return json{{"data", builds}, {"page", 1}, {"per_page", 1}, {"total_entries", 3}}; };
  std::vector<json> pages = {pageOf({appBuild("30", "failed")}), pageOf({appBuild("29", "failed")}),
                             pageOf({appBuild("28", "already built")})};
  for (auto it = pages.rbegin(); it != pages.rend(); ++it)
    factory().script({{"method", "GET"}, {"path", path}, {"status", 200}, {"body", *it}, {"times", 1}});
  auto got = getLatestBuild(kKindApplication, true, *UUID::parse(kApp));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 28);
  auto log = testing::requestsTo(factory().log(), "/builds");
  ASSERT_EQ(log.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::string q = log[i]["query"];
    EXPECT_NE(q.find("page=" + std::to_string(i + 1)), std::string::npos) << q;
    EXPECT_NE(q.find("per_page=1"), std::string::npos) << q;
    EXPECT_NE(q.find("sort=desc"), std::string::npos) << q;
    EXPECT_NE(q.find("build_type=build-app"), std::string::npos) << q;
  }
  // The end of the list without a successful build.
  factory().reset();
  factory().script({{"method", "GET"}, {"path", path}, {"status", 200}, {"body", pageOf(json::array())}});
  got = getLatestBuild(kKindApplication, true, *UUID::parse(kApp));
  EXPECT_EQ(got.error().message(), std::string("no successful build found for the given object ID '") + kApp + "'");
}

}  // namespace
}  // namespace vn::cmd
