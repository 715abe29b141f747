// Feeds arbitrary bytes to the JSON reader, the record decoders (from the text, as replies are
// decoded), the event decoders and the UUID and time parsers. Besides the sanitizers it checks
// that whatever a decoder accepted encodes to a text that reads back, into a fresh record,
// without error and as the same tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "core/uuid.h"
#include "vnapiv1/vnapiv1.h"

using namespace vn;
using namespace vn::vnapiv1;

namespace {

[[noreturn]] void failCheck(const char* what, const std::string& detail) {
  std::fprintf(stderr, "records_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

template <class T>
void checkRecord(std::string_view input, const nlohmann::json* sorted) {
  T v{};
  (void)fromJsonText(input, v);
  std::string text = toJsonText(v);
  auto back = parseJson(text);
  if (!back) failCheck("encoded record does not parse", text + "\n" + back.error().message());
  T again{};
  Error err = fromJsonText(text, again);
  if (err) failCheck("encoded record does not decode", text + "\n" + err.message());
  // Compared as trees: a -0 float reads back as the integer 0, which compares equal.
  auto backAgain = parseJson(toJsonText(again));
  if (!backAgain || *backAgain != *back) failCheck("record changes on a second round", text);

  // Merging the same input into the filled record, and reading the key-sorted tree, must hold up.
  (void)fromJsonText(input, again);
  (void)toFileJsonText(again);
  if (sorted) {
    T s{};
    (void)fromJson(*sorted, s);
    (void)toJsonText(s);
  }
}

using Decoder = std::function<std::string(const EventMsg&)>;
template <class F>
Decoder decoder(F f) {
  return [f](const EventMsg& m) {
    auto [rec, err] = f(m);
    std::string text = toJsonText(rec);
    if (!parseJson(text)) failCheck("decoded event record does not parse", text);
    return text;
  };
}

const std::vector<std::pair<std::string_view, Decoder>>& decoders() {
  static const std::vector<std::pair<std::string_view, Decoder>> d = {
      {EvtError, decoder([](const EventMsg& m) { return m.DecodeError(); })},
      {EvtUserAdd, decoder([](const EventMsg& m) { return m.DecodeUser(); })},
      {EvtTeamAdd, decoder([](const EventMsg& m) { return m.DecodeTeam(); })},
      {EvtMemberAdd, decoder([](const EventMsg& m) { return m.DecodeMember(); })},
      {EvtMemberDelete, decoder([](const EventMsg& m) { return m.DecodeMembers(); })},
      {EvtProjectAdd, decoder([](const EventMsg& m) { return m.DecodeProject(); })},
      {EvtSecretAdd, decoder([](const EventMsg& m) { return m.DecodeSecret(); })},
      {EvtApplicationAdd, decoder([](const EventMsg& m) { return m.DecodeApplication(); })},
      {EvtApplicationPackageFilesChange, decoder([](const EventMsg& m) { return m.DecodeAppPackageFilesChange(); })},
      {EvtApplicationActionEnded, decoder([](const EventMsg& m) { return m.DecodeAppActionEnded(); })},
      {EvtApplicationBuildInfo, decoder([](const EventMsg& m) { return m.DecodeBuild(); })},
      {EvtTestAdd, decoder([](const EventMsg& m) { return m.DecodeTest(); })},
      {EvtTestProgress, decoder([](const EventMsg& m) { return m.DecodeEventTest(); })},
      {EvtTestConsole, decoder([](const EventMsg& m) { return m.DecodeEventTestConsole(); })},
      {EvtImageAdd, decoder([](const EventMsg& m) { return m.DecodeImage(); })},
      {EvtProjectExport, decoder([](const EventMsg& m) { return m.DecodeExportProject(); })},
      {EvtProjectImport, decoder([](const EventMsg& m) { return m.DecodeImportProject(); })},
      {EvtReleaseProjectAdd, decoder([](const EventMsg& m) { return m.DecodeReleaseProject(); })},
      {EvtReleaseImageAdd, decoder([](const EventMsg& m) { return m.DecodeReleaseImage(); })},
      {EvtAuditAdd, decoder([](const EventMsg& m) { return m.DecodeAudit(); })},
      {EvtDeploymentAdd, decoder([](const EventMsg& m) { return m.DecodeRelPrjDeployment(); })},
      {EvtProjectCacheInvalidate, decoder([](const EventMsg& m) { return m.DecodeCacheInvalidate(); })},
      {EvtBoardAdd, decoder([](const EventMsg& m) { return m.DecodeBoard(); })},
  };
  return d;
}

void checkEvents(const ojson& j, std::string_view text) {
  // As the channel delivers it: the whole message, its own name choosing the decoder.
  EventMsg msg;
  (void)fromJson(j, msg);
  for (const auto& [name, run] : decoders()) {
    if (msg.Type == name) run(msg);
  }
  // The input as the payload of each kind of event.
  EventMsg payload;
  payload.Data.set(j);
  for (const auto& [name, run] : decoders()) {
    payload.Type = std::string(name);
    run(payload);
  }
  VNProjectFull any;
  (void)EventDecode(any, payload);
  // The name refused: an empty record, whatever the payload.
  payload.Type = std::string(text.substr(0, 40));
  bool accepted = false;
  for (const auto& [name, run] : decoders()) accepted = accepted || payload.Type == name;
  if (!accepted && !payload.Type.ends_with("-cache-invalidate")) {
    auto [rec, err] = payload.DecodeProject();
    if (err.message() != "Invalid type" || toJsonText(rec) != toJsonText(VNProjectFull{}))
      failCheck("refused name gave a record", payload.Type);
  }
}

void checkScalars(std::string_view text) {
  if (auto u = UUID::parse(text)) {
    auto back = UUID::parse(u->toString());
    if (!back || *back != *u) failCheck("UUID does not read back", std::string(text));
  }
  if (auto t = Time::parseRFC3339(text)) {
    auto back = Time::parseRFC3339(t->toRFC3339());
    if (!back || !back->equal(*t) || back->offsetSeconds() != t->offsetSeconds())
      failCheck("time does not read back", std::string(text));
    (void)t->toString();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkScalars(text);
  auto j = parseJson(text);
  auto sortedResult = parseJsonUnordered(text);
  const nlohmann::json* sorted = sortedResult ? &*sortedResult : nullptr;
  if (j && !toCompactJson(*j).empty() && !parseJson(toCompactJson(*j))) failCheck("written tree does not parse", "");

  // The records with every kind of field (the event decoders below cover the other Full records),
  // read from the text whether it parses or not.
  checkRecord<VNProjectFull>(text, sorted);
  checkRecord<VNProjects>(text, sorted);
  checkRecord<VNApplicationFull>(text, sorted);
  checkRecord<VNBuildFull>(text, sorted);
  checkRecord<VNTestStatsProject>(text, sorted);
  checkRecord<VNImageFull>(text, sorted);
  checkRecord<VNDeploymentFull>(text, sorted);
  checkRecord<VNBoardsFull>(text, sorted);
  checkRecord<VNSecret>(text, sorted);
  checkRecord<VNMembers>(text, sorted);
  checkRecord<VNOverrides>(text, sorted);
  checkRecord<EventMsg>(text, sorted);
  if (j) checkEvents(*j, text);
  return 0;
}
