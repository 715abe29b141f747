// Event queues and waiting, in this process: which error events end a wait, the queue that holds
// back its eleventh delivery while the socket keeps pinging, the waits against the fake
// factory's event channel, and a channel lost for good.
#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../common/fake_server.h"
#include "cmd/events.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace vn::cmd {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vn::testing::FakeServer;

constexpr char kAwaited[] = "11111111-2222-4333-8444-555555555555";
constexpr char kOther[] = "99999999-2222-4333-8444-555555555555";

// The parse result is dereferenced without a check, so the text passed in must be a well-formed
// UUID, as the two constants above are.
UUID uuid(const char* s) { return *UUID::parse(s); }

// Builds the message by decoding JSON, the form in which events arrive, so the handlers get one
// with its data still undecoded. An error that tests false means that the decoding worked.
vnapiv1::EventMsg message(const std::string& type, const json& data) {
  vnapiv1::EventMsg m;
  json j = {{"time", "2026-01-02T03:04:05Z"}, {"type", type}, {"data", data}};
  EXPECT_FALSE(vnapiv1::fromJson(j, m));
  return m;
}

// An empty id or detail leaves its key out altogether, which is how the cases produce an error
// without an object UUID or without a detail line. The slug key is present even when it is empty.
json errorData(const std::string& type, const std::string& id, const std::string& slug, const std::string& detail) {
  json vn = {{"status", "409"}, {"error", "name already used"}};
  if (!detail.empty()) vn["detailed_error"] = detail;
  json d = {{"object_type", type}, {"object_slug", slug}, {"vn_error", vn}};
  if (!id.empty()) d["object_id"] = id;
  return d;
}

// The printer of the run, writing into a text the test reads.
class PrinterCapture {
 public:
  // Puts a printer into the process-wide state, with both output streams led into out_. The
  // pointer is exchanged atomically because other threads may be reading it.
  PrinterCapture() {
    auto p = printer::InitVNPrinter(&state().cliLogger, false, true, &out_, &out_);
    std::atomic_store(&state().cliPrinter, *p);
  }
  // Runs before out_ is destroyed, so the state no longer holds a printer whose target is gone.
  ~PrinterCapture() { std::atomic_store(&state().cliPrinter, std::shared_ptr<printer::VNPrinter>()); }
  // Flushes first, since text the printer still holds back would otherwise be missing from the
  // result.
  std::string text() {
    if (auto p = std::atomic_load(&state().cliPrinter)) p->ForceFlush();
    return out_.str();
  }

 private:
  std::stringstream out_;
};

// The event channel is shared by the whole process. tryReceive returns at once when it is empty,
// so this ends without waiting and keeps events of one test out of the next.
void drainQueue() {
  while (state().eventChannel.tryReceive()) {
  }
}

TEST(HandleErrorEvent, WhichErrorsEndTheWait) {
  // An error ends the wait if its object UUID is the awaited one, or if the identifier equals the
  // object's slug, either as typed or in slug form: "My Team" matches both "My Team" and
  // "my-team". Two empty slugs do not match, nor does an absent UUID match the all-zero one. An
  // expired session ends the wait without any match, and its message has no status part.
  struct Case {
    std::string name;
    std::string type;
    json data;
    std::string identifier;
    const char* awaited;
    std::string err;  // "" : the wait goes on
  } cases[] = {
      {"awaited UUID, with detail", "event:error", errorData("team", kAwaited, "", "a team named so exists"), "",
       kAwaited, "Status: 409 - Message: name already used\nDetailed error: a team named so exists"},
      {"awaited UUID, no detail", "event:error", errorData("team", kAwaited, "whatever", ""), "x", kAwaited,
       "Status: 409 - Message: name already used"},
      {"other object", "event:error", errorData("team", kOther, "other-team", ""), "my-team", kAwaited, ""},
      {"empty slug, other UUID", "event:error", errorData("team", kOther, "", ""), "", kAwaited, ""},
      {"slug formed from the object slug", "event:error", errorData("team", kOther, "My Team", ""), "my-team", kAwaited,
       "Status: 409 - Message: name already used"},
      {"object slug as typed", "event:error", errorData("team", kOther, "My Team", ""), "My Team", kAwaited,
       "Status: 409 - Message: name already used"},
      {"session", "event:session-expired", errorData("session", "", "", "log in again"), "my-team", kAwaited,
       "name already used\nDetailed error: log in again"},
      {"no UUID on either side", "event:error", errorData("team", "", "", ""), "",
       "00000000-0000-0000-0000-000000000000", ""},
  };
  for (const auto& c : cases) {
    PrinterCapture out;
    Error e = handleErrorEvent(c.identifier, true, uuid(c.awaited), message(c.type, c.data));
    EXPECT_EQ(e.message(), c.err) << c.name;
    // The failure mark appears exactly when the wait ends. An error about something else must
    // leave the output untouched, as the command is still waiting.
    EXPECT_EQ(out.text(), c.err.empty() ? "" : "[KO]\n") << c.name;
  }
  {
    PrinterCapture out;
    // Data that cannot be decoded ends the wait with an error too: whom it concerns is unknown,
    // and it is not passed over.
    Error e = handleErrorEvent("", true, uuid(kAwaited), message("event:error", {{"object_id", "not-a-uuid"}}));
    EXPECT_TRUE(e);
    EXPECT_EQ(out.text(), "[KO]\n");
  }
  {
    PrinterCapture out;
    Error e = handleErrorEvent("", false, uuid(kAwaited), message("event:error", errorData("p", kAwaited, "", "")));
    EXPECT_TRUE(e);
    EXPECT_EQ(out.text(), "");  // without the flag, nothing is printed
  }
}

TEST(Queue, TheEleventhDeliveryWaitsForAReader) {
  drainQueue();
  std::atomic<int> delivered{0};
  // The deliveries need their own thread, because the eleventh call blocks until somebody reads
  // from the channel.
  std::thread socket([&] {
    for (int i = 0; i < 11; ++i) {
      CLIReceiveEvent({}, message("event:project-add", {{"n", i}}));
      ++delivered;
    }
  });
  // Waits for the first ten deliveries, for at most one second (200 times 5 ms).
  for (int i = 0; i < 200 && delivered < 10; ++i) std::this_thread::sleep_for(5ms);
  // Gives the eleventh delivery time to get through if the limit did not hold; without this pause
  // the check for 10 could pass too early.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(delivered.load(), 10);
  EXPECT_EQ(state().eventChannel.size(), 10u);
  // Taking one event frees a place and lets the blocked call return. It has to happen before the
  // join, which would otherwise wait forever.
  auto first = state().eventChannel.receive();
  socket.join();
  EXPECT_EQ(delivered.load(), 11);
  EXPECT_EQ(first->Data.get()["n"], 0);
  drainQueue();
}

// ---- Against the fake factory's event channel ---------------------------------------------

FakeServer& factory() {
  // The server is started on the first call and then shared by the tests of this process, so each
  // test has to reset it. The short ping times make a link that stopped answering show up well
  // within a test.
  static FakeServer* f =
      new FakeServer("factory.mjs", {"--no-csrf", "--ping-interval", "200", "--ping-timeout", "300"});
  return *f;
}

class Waiting : public ::testing::Test {
 protected:
  // The server and the queue are emptied before the connection is made, so the counts a test reads
  // begin with its own connection.
  void SetUp() override {
    factory().reset();
    drainQueue();
    // mkdtemp fills in the name inside tmpl_. The slash is added because the paths below it are
    // formed by simply appending a name.
    dir_ = std::string(::mkdtemp(tmpl_)) + "/";
    std::filesystem::create_directories(dir_ + "cookies");
    auto api = bckapi::NewVNBCKAPI(&state().cliLogger, "default");
    vnconnect::VNCLIConnection rec;
    rec.Alias = "default";
    rec.ServerURL = factory().url();
    rec.AccessToken = "vn-test-token";
    // These two events are registered while connecting, so they come first in the server's list of
    // registrations.
    auto made = vnconnect::VNConnInit(rec, dir_, api, true, {vnapiv1::EvtError, vnapiv1::EvtSessionExpired},
                                      factoryEventHandler());
    ASSERT_FALSE(made.err) << made.err.message();
    // The functions under test take no connection as a parameter. They find it in the shared
    // state, so both pointers must be set before a test calls them.
    state().factoryAPI.store(api);
    state().factoryConnection.store(made.conn);
    // An event emitted before the server knows its client would reach nobody, so the setup ends
    // only once the client is counted.
    ASSERT_TRUE(factory().waitUntil([] { return factory().state()["clients"] == 1; }));
  }
  void TearDown() override {
    // Taking the pointer out of the state before closing means that nobody can pick up a
    // connection that is being closed. The queue is drained afterwards, to catch events that came
    // in until then.
    if (auto c = state().factoryConnection.exchange(nullptr)) c->VNConnClose();
    state().factoryAPI.store(nullptr);
    drainQueue();
    std::filesystem::remove_all(dir_);
  }
  static json event(const std::string& type, const json& data) {
    return {{"time", "2026-01-02T03:04:05Z"}, {"type", type}, {"data", data}};
  }
  char tmpl_[32] = "/tmp/vn-wait-XXXXXX";
  std::string dir_;
  // As a member, the printer is in place before SetUp connects and stays until after TearDown.
  PrinterCapture out_;
};

TEST_F(Waiting, TheAwaitedEventEndsTheWaitAndOthersAreDropped) {
  ASSERT_FALSE(CLIRegisterToMultipleEvents({vnapiv1::EvtProjectAdd, vnapiv1::EvtProjectStateChange}));
  auto regs = factory().state()["registrations"];
  // Two registrations come from connecting and two from the call above, hence four, with the new
  // ones at positions 2 and 3.
  ASSERT_EQ(regs.size(), 4u);
  EXPECT_EQ(regs[2]["name"], "event:project-add");
  EXPECT_EQ(regs[3]["name"], "event:project-state-change");

  // Only the last of the four events may end the wait. The first has another type, the second is
  // an error about another object, and the third concerns the right project but in the state
  // "lock", which the condition below refuses.
  std::thread server([&] {
    std::this_thread::sleep_for(100ms);
    factory().emit("event:project-add", event("event:project-add", {{"id", kOther}, {"slug", "other"}}));
    factory().emit("event:error", event("event:error", errorData("project", kOther, "other", "")));
    factory().emit("event:project-state-change",
                   event("event:project-state-change", {{"id", kAwaited}, {"slug", "mine"}, {"state", "lock"}}));
    factory().emit("event:project-state-change",
                   event("event:project-state-change", {{"id", kAwaited}, {"slug", "mine"}, {"state", "stable"}}));
  });
  vnapiv1::VNProjectFull got;
  // The first function stands for the request and succeeds at once; the second does the waiting.
  // The result mark is printed once for both together.
  Error e = requestAndWait([] { return Error(); },
                           [&] {
                             return awaitObject<vnapiv1::VNProjectFull>(
                                 {vnapiv1::EvtProjectStateChange}, &vnapiv1::EventMsg::DecodeProject, uuid(kAwaited),
                                 "mine", [](const vnapiv1::VNProjectFull& p) { return p.State == "stable"; }, &got);
                           });
  server.join();
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(got.Slug, "mine");
  EXPECT_EQ(got.State, "stable");
  EXPECT_EQ(out_.text(), "[OK]\n");
}

TEST_F(Waiting, AnErrorAboutTheObjectEndsTheWait) {
  ASSERT_FALSE(CLIRegisterToMultipleEvents({vnapiv1::EvtTeamAdd}));
  std::thread server([&] {
    std::this_thread::sleep_for(100ms);
    // The UUID is a different one, so the match has to come from the slug: "Dev Team" becomes
    // "dev-team", the identifier being waited for.
    factory().emit("event:error", event("event:error", errorData("team", kOther, "Dev Team", "duplicate")));
  });
  Error e = requestAndWait([] { return Error(); },
                           [&] {
                             return awaitObject<vnapiv1::VNTeam>({vnapiv1::EvtTeamAdd}, &vnapiv1::EventMsg::DecodeTeam,
                                                                 uuid(kAwaited), "dev-team");
                           });
  server.join();
  EXPECT_EQ(e.message(), "Status: 409 - Message: name already used\nDetailed error: duplicate");
  EXPECT_EQ(out_.text(), "[KO]\n");
}

TEST_F(Waiting, ARefusedRequestAndNonBlocking) {
  // When the request itself fails, its error is returned as it is and the failure mark is printed.
  Error e = requestAndWait([] { return Error("refused"); }, [] { return EventWait{}; });
  EXPECT_EQ(e.message(), "refused");
  EXPECT_EQ(out_.text(), "[KO]\n");

  // The setting belongs to the whole process and is put back below, before the checks, because the
  // other tests rely on real waiting.
  state().settings.setDefault("nonblocking", "true");
  size_t before = factory().state()["registrations"].size();
  EXPECT_FALSE(CLIRegisterToMultipleEvents({vnapiv1::EvtTeamAdd}));
  EXPECT_EQ(factory().state()["registrations"].size(), before);  // nothing sent
  bool asked = false;
  e = requestAndWait([] { return Error(); },
                     [&] {
                       asked = true;
                       return EventWait{};
                     });
  state().settings.setDefault("nonblocking", "false");
  EXPECT_FALSE(e);
  EXPECT_FALSE(asked);
  // The text holds both runs: the refused request, then the one that did not wait and counts as
  // done as soon as the request is accepted.
  EXPECT_EQ(out_.text(), "[KO]\n[OK]\n");
}

TEST_F(Waiting, EleventhEventWaitsWhileTheSocketKeepsPinging) {
  ASSERT_FALSE(CLIRegisterToMultipleEvents({vnapiv1::EvtProjectAdd}));
  // Nobody reads during this test, so ten events fill the queue and the eleventh is held back in
  // its delivery. That must not keep the client from answering pings.
  for (int i = 0; i < 11; ++i) factory().emit("event:project-add", event("event:project-add", {{"n", i}}));
  ASSERT_TRUE(factory().waitUntil([] { return state().eventChannel.size() == 10; }));
  int dropsBefore = factory().state()["disconnections"];
  // Several ping intervals of the server (200 ms, 300 ms of grace): the link stays up.
  std::this_thread::sleep_for(1500ms);
  auto st = factory().state();
  EXPECT_EQ(st["clients"], 1);
  EXPECT_EQ(st["disconnections"], dropsBefore);
  EXPECT_EQ(state().eventChannel.size(), 10u);
  // The eleventh event moves up once a place is free, so all of them arrive, in the order sent.
  // The time limit turns a lost event into a failure instead of a hang.
  for (int i = 0; i < 11; ++i) {
    auto m = state().eventChannel.receiveFor(5s);
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(m->Data.get()["n"], i);
  }
}

TEST_F(Waiting, ALostChannelEndsTheWaitWithAnError) {
  ASSERT_FALSE(CLIRegisterToMultipleEvents({vnapiv1::EvtImageAdd}));
  // A session-expired event about something else: not the end of the wait, but no reconnection.
  factory().emit("event:session-expired", event("event:session-expired", errorData("project", kOther, "other", "")));
  auto conn = state().factoryConnection.load();
  // The drop must come after the client has given up reconnecting; otherwise it could connect
  // again and the wait would go on.
  ASSERT_TRUE(factory().waitUntil([&] { return conn->WSocket->WebSocket.reconnectTriesNb() == 0; }));
  std::thread server([&] {
    std::this_thread::sleep_for(200ms);
    factory().drop();
  });
  auto start = std::chrono::steady_clock::now();
  Error e = requestAndWait([] { return Error(); },
                           [&] {
                             return awaitObject<vnapiv1::VNImage>(
                                 {vnapiv1::EvtImageAdd}, &vnapiv1::EventMsg::DecodeImage, uuid(kAwaited), "img");
                           });
  server.join();
  EXPECT_EQ(e.message(),
            "the websocket between vn-cli and the velnora factory has been disconnected and will not reconnect: the "
            "awaited event will never be received");
  // The wait has to end because of the lost channel, soon after the drop at about 200 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(out_.text(), "[KO]\n");
}

}  // namespace
}  // namespace vn::cmd
