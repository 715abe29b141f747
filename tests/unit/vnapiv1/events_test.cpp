/*
 * Checks how a received event message becomes a typed record. An EventMsg carries a name in Type
 * and a JSON payload in Data; a decoder first compares the name, then reads the payload into its
 * own record. A table pairs the decoders with the names they accept, and two tests run over the
 * whole table, turning records into JSON text so that different types can be compared. The
 * remaining tests use concrete payloads, the untyped EventDecode, and the form in which a message
 * travels.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "vnapiv1/events.h"

namespace vn::vnapiv1 {
namespace {

// Builds a message as if it had been received. A payload that is not JSON fails the test but
// leaves Data unset and goes on, since gtest's ASSERT macros cannot be used in a function that
// returns a value.
EventMsg message(std::string type, const std::string& payload) {
  EventMsg m;
  m.Type = std::move(type);
  auto data = parseJson(payload);
  EXPECT_TRUE(data) << payload;
  if (data) m.Data.set(*data);
  return m;
}

// Runs one decoder: the record written back, the record of a fresh one, and the error.
struct Outcome {
  std::string out;
  // Equal to out when the decoder changed nothing. Comparing the texts needs no equality operator
  // on the records.
  std::string fresh;
  Error err;
};
// Makes a function of one decoder. The decoders return different record types, so each result is
// turned into text here, and the functions then all fit the same std::function type.
// decltype(rec){} makes an empty record of whatever type this decoder returns.
#define DECODER(fn)                                                    \
  [](const EventMsg& m) {                                              \
    auto [rec, err] = m.fn();                                          \
    return Outcome{toJsonText(rec), toJsonText(decltype(rec){}), err}; \
  }

struct DecoderCase {
  // Shown by SCOPED_TRACE when a check fails, and also compared in the tests to pick out the two
  // decoders that behave differently.
  const char* name;
  std::function<Outcome(const EventMsg&)> run;
  // The names this decoder must take. It may not be empty, because the null test uses its first
  // entry. The names of the other rows serve as the ones to refuse.
  std::vector<std::string> accepted;
  std::string payload;  // fills at least one field
};

std::vector<DecoderCase> decoderCases() {
  // Text keys only, one of which at least each payload record has.
  const std::string slug = R"({"slug":"x","name":"x","object_slug":"x","type":"x","status":"x","pseudo":"x","key":"x",)"
                           R"("current_test_status":"x","line_stdout":"x"})";
  // DecodeMember and DecodeMembers accept the same three names and differ in the payload: one
  // takes an object, the other a list. The row for cache events also holds the bare ending
  // "-cache-invalidate", which is accepted as a name by itself.
  return {
      {"DecodeError", DECODER(DecodeError), {EvtError, EvtSessionExpired}, slug},
      {"DecodeUser", DECODER(DecodeUser), {EvtUserAdd, EvtUserDisable, EvtUserStateChange}, slug},
      {"DecodeTeam", DECODER(DecodeTeam), {EvtTeamAdd, EvtTeamStateChange}, slug},
      {"DecodeMember", DECODER(DecodeMember), {EvtMemberAdd, EvtMemberDelete, EvtMemberStateChange}, slug},
      {"DecodeMembers",
       DECODER(DecodeMembers),
       {EvtMemberAdd, EvtMemberDelete, EvtMemberStateChange},
       R"([{"pseudo":"x"},{"pseudo":"y"}])"},
      {"DecodeProject", DECODER(DecodeProject), {EvtProjectAdd, EvtProjectDelete, EvtProjectStateChange}, slug},
      {"DecodeSecret", DECODER(DecodeSecret), {EvtSecretAdd, EvtSecretDelete, EvtSecretStateChange}, slug},
      {"DecodeApplication",
       DECODER(DecodeApplication),
       {EvtApplicationAdd, EvtApplicationDelete, EvtApplicationStateChange},
       slug},
      {"DecodeAppPackageFilesChange", DECODER(DecodeAppPackageFilesChange), {EvtApplicationPackageFilesChange}, slug},
      {"DecodeAppActionEnded", DECODER(DecodeAppActionEnded), {EvtApplicationActionEnded}, slug},
      {"DecodeBuild",
       DECODER(DecodeBuild),
       {EvtApplicationBuildStart, EvtApplicationBuildSrpmStart, EvtApplicationBuildInfo, EvtApplicationBuildSubtaskInfo,
        EvtImageBuildInfo, EvtImageBuildSubtaskInfo},
       slug},
      {"DecodeTest", DECODER(DecodeTest), {EvtTestAdd, EvtTestStateChange}, slug},
      {"DecodeEventTest", DECODER(DecodeEventTest), {EvtTestProgress}, slug},
      {"DecodeEventTestConsole", DECODER(DecodeEventTestConsole), {EvtTestConsole}, slug},
      {"DecodeImage", DECODER(DecodeImage), {EvtImageAdd, EvtImageDelete, EvtImageStateChange}, slug},
      {"DecodeExportProject", DECODER(DecodeExportProject), {EvtProjectExport}, slug},
      {"DecodeImportProject", DECODER(DecodeImportProject), {EvtProjectImport}, slug},
      {"DecodeReleaseProject",
       DECODER(DecodeReleaseProject),
       {EvtReleaseProjectAdd, EvtReleaseProjectDelete, EvtReleaseProjectStateChange},
       slug},
      {"DecodeReleaseImage",
       DECODER(DecodeReleaseImage),
       {EvtReleaseImageAdd, EvtReleaseImageDelete, EvtReleaseImageStateChange},
       slug},
      {"DecodeAudit", DECODER(DecodeAudit), {EvtAuditAdd, EvtAuditDelete, EvtAuditStateChange}, slug},
      {"DecodeRelPrjDeployment", DECODER(DecodeRelPrjDeployment), {EvtDeploymentAdd, EvtDeploymentStateChange}, slug},
      {"DecodeCacheInvalidate",
       DECODER(DecodeCacheInvalidate),
       {"event:team-cache-invalidate", "event:project-cache-invalidate", "event:model-board-cache-invalidate",
        "-cache-invalidate"},
       slug},
      {"DecodeBoard", DECODER(DecodeBoard), {EvtBoardAdd, EvtBoardDelete, EvtBoardStateChange}, slug},
  };
}

// The name with its last letter in upper case.
std::string flipCase(std::string s) {
  // Works from the end and stops after one change: "event:error" becomes "event:erroR". A name
  // without a lower-case letter would come back unchanged.
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    if (*it >= 'a' && *it <= 'z') {
      *it = static_cast<char>(*it - 'a' + 'A');
      break;
    }
  }
  return s;
}

// Crosses every decoder with every name in the table. Its own names must fill the record; the same
// name with one letter in another case, and the names of other rows, must be refused with the
// record left empty.
TEST(EventDecoders, AcceptOnlyTheirOwnNames) {
  auto cases = decoderCases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : c.accepted) {
      Outcome r = c.run(message(name, c.payload));
      EXPECT_FALSE(r.err) << name << ": " << r.err.message();
      // No error is not enough: the text must differ from an empty record, which shows that the
      // payload really arrived.
      EXPECT_NE(r.out, r.fresh) << name;

      // Names are compared with exact case, for the cache ending too.
      Outcome upper = c.run(message(flipCase(name), c.payload));
      EXPECT_EQ(upper.err.message(), "Invalid type") << flipCase(name);
      EXPECT_EQ(upper.out, upper.fresh);
    }
    // Every name that no other decoder of the same record kind shares is refused.
    std::set<std::string> own(c.accepted.begin(), c.accepted.end());
    for (const auto& other : cases) {
      for (const auto& name : other.accepted) {
        // Names the decoder shares with another row are skipped, as with the two member decoders.
        // The cache decoder goes by the ending of the name, so no name with that ending can serve
        // as a foreign one for it.
        if (own.count(name) || (std::string(c.name) == "DecodeCacheInvalidate" && name.ends_with("-cache-invalidate")))
          continue;
        Outcome r = c.run(message(name, c.payload));
        EXPECT_EQ(r.err.message(), "Invalid type") << name;
        // A refusal also records where it was raised.
        EXPECT_FALSE(r.err.stack().empty());
        EXPECT_EQ(r.out, r.fresh) << name;
      }
    }
  }
}

// Uses an accepted name throughout, so that whatever goes wrong comes from the payload and not
// from the name check.
TEST(EventDecoders, NullAndMisshapenPayloads) {
  for (const auto& c : decoderCases()) {
    SCOPED_TRACE(c.name);
    const std::string& name = c.accepted.front();
    // A JSON null is a valid payload that fills nothing.
    Outcome null = c.run(message(name, "null"));
    EXPECT_FALSE(null.err) << null.err.message();
    EXPECT_EQ(null.out, null.fresh);
    EventMsg none;  // a message whose payload was never set
    // Without the type the name check would refuse the message before the unset payload mattered.
    none.Type = name;
    EXPECT_FALSE(c.run(none).err);

    // The inner quotes belong to the payload: it is a JSON string, which neither an object record
    // nor a list can take. The error must differ from that of a wrong name, so a caller can tell
    // the two apart.
    Outcome wrong = c.run(message(name, R"("a text")"));
    EXPECT_TRUE(wrong.err);
    EXPECT_NE(wrong.err.message(), "Invalid type");
    EXPECT_EQ(wrong.out, wrong.fresh);

    Outcome extra = c.run(message(name, R"({"no_such_key":[1,2],"another":{"x":null}})"));
    // This decoder wants a list, so an object is the wrong shape for it whatever keys it holds.
    // For the others it is merely an object with unknown keys.
    if (std::string(c.name) == "DecodeMembers") {
      EXPECT_TRUE(extra.err);
    } else {
      EXPECT_FALSE(extra.err) << extra.err.message();
      EXPECT_EQ(extra.out, extra.fresh);
    }
  }
}

TEST(EventDecoders, ExamplesOfTheFactoryEvents) {
  auto exp = message(EvtProjectExport, R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","status":"done"})");
  // The export event has a decoder of its own; the general project decoder does not take it
  // although the name concerns a project.
  EXPECT_EQ(exp.DecodeProject().second.message(), "Invalid type");
  auto [state, err] = exp.DecodeExportProject();
  EXPECT_FALSE(err);
  EXPECT_EQ(state.Status, VNStateExportProjectDone);
  // The payload's "id" key ends up in ProjectID.
  EXPECT_EQ(state.ProjectID.toString(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");

  auto expired = message(EvtSessionExpired, R"({"object_type":"session","vn_error":{"status":"401","error":"expired",)"
                                            R"("detailed_error":"log in again"}})");
  // The session event goes through the same decoder as a plain error, and the nested "vn_error"
  // object fills the record inside.
  auto [e, eerr] = expired.DecodeError();
  EXPECT_FALSE(eerr);
  EXPECT_EQ(e.ObjectType, EvtObjectTypeSession);
  EXPECT_EQ(e.VnError.Error, "expired");
  EXPECT_EQ(e.VnError.DetailedError, "log in again");

  // The first name lacks the leading hyphen and the second the final e: the ending has to match to
  // the last character.
  EXPECT_EQ(message("cache-invalidate", "{}").DecodeCacheInvalidate().second.message(), "Invalid type");
  EXPECT_EQ(message("event:team-cache-invalidat", "{}").DecodeCacheInvalidate().second.message(), "Invalid type");

  // The payload is read through its text: integral numbers written as floats fit integer fields.
  auto counts = message(EvtTestProgress, R"({"id":"9","current_test_nb":3.0,"total_tests_nb":1e1})");
  auto [progress, perr] = counts.DecodeEventTest();
  EXPECT_FALSE(perr) << perr.message();
  EXPECT_EQ(progress.CurrentTestNb, 3);
  EXPECT_EQ(progress.TotalTestsNb, 10);
  // 3.5 has no integer form, so it stays an error.
  EXPECT_TRUE(message(EvtTestProgress, R"({"current_test_nb":3.5})").DecodeEventTest().second);

  auto partial =
      message(EvtApplicationBuildInfo, R"({"id":"12","status":"done","distribution_id":"bad","comment":"x"})");
  auto [b, berr] = partial.DecodeBuild();
  // "bad" has three characters. A malformed UUID ends decoding, unlike a value of the wrong JSON
  // type, which only skips its field.
  EXPECT_EQ(berr.message(), "invalid UUID length: 3");
  EXPECT_EQ(b.ID, "12");  // filled as far as decoding got
  EXPECT_EQ(b.Comment, "");
}

// EventDecode does not check the name against the record type: it returns the name and matches
// keys only. The caller must choose the right record.
TEST(EventDecoders, EventDecodeTakesAnyNameIntoAnyRecord) {
  auto m = message(EvtError, R"({"object_type":"project","object_slug":"demo"})");
  VNProjectFull p;
  p.Slug = "kept";
  auto [name, err] = EventDecode(p, m);
  EXPECT_EQ(name, "event:error");
  EXPECT_FALSE(err);
  // The payload has "object_slug" but no "slug", so the project keeps what it held and there is
  // still no error.
  EXPECT_EQ(p.Slug, "kept");
  EventError ee;
  EXPECT_FALSE(EventDecode(ee, m).second);
  EXPECT_EQ(ee.ObjectSlug, "demo");
  auto s = message(EvtUserDelete, R"("gone")");
  // The name comes back even when the payload cannot be decoded, as the next check shows for the
  // same message.
  EXPECT_EQ(EventDecode(ee, s).first, "event:user-delete");
  EXPECT_TRUE(EventDecode(ee, s).second);
}

TEST(EventMessages, DecodeFromTheChannelForm) {
  EventMsg m;
  Error e = fromJsonText(R"({"time":"2024-03-10 08:15:30","fromUserID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
                         R"("sessionID":"s1","type":"event:test-console","data":{"id":"9","line_stdout":"ok"}})",
                         m);
  ASSERT_FALSE(e) << e.message();
  // The key "sessionID" fills FromSessionID, so the names in JSON and in the code are not the
  // same.
  EXPECT_EQ(m.FromSessionID, "s1");
  auto [line, lerr] = m.DecodeEventTestConsole();
  EXPECT_FALSE(lerr);
  EXPECT_EQ(line.LineStdOut, "ok");
  // Writing the message gives back the text it was read from, key order included.
  EXPECT_EQ(toJsonText(m), R"({"time":"2024-03-10 08:15:30","fromUserID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
                           R"("sessionID":"s1","type":"event:test-console","data":{"id":"9","line_stdout":"ok"}})");

  // Fixes the size, both ends and one place in the middle of the list. A name that is added,
  // removed or moved can therefore break these checks, and they have to be changed along with it.
  EXPECT_EQ(EventNames.size(), 73u);
  EXPECT_EQ(EventNames.front(), "event:error");
  EXPECT_EQ(EventNames[25], "event:release-project-cache-invalidate");
  EXPECT_EQ(EventNames.back(), "event:test-console");
  std::set<std::string_view> unique(EventNames.begin(), EventNames.end());
  // A set drops duplicates, so the same count of 73 means that no name occurs twice.
  EXPECT_EQ(unique.size(), 73u);
  for (auto n : EventNames) EXPECT_TRUE(n.starts_with("event:")) << n;
}

}  // namespace
}  // namespace vn::vnapiv1
