// On-board test records, test requests and the payloads of the test progress events.
#pragma once

#include <cstdint>
#include <string>

#include "vnapiv1/common.h"

namespace vn::vnapiv1 {

// BuildID is text and takes any string, while the application, image and project ids must parse as
// UUIDs, or decoding stops at them.
struct VNTestParent : VNObjParent {
  std::string BuildID;
  UUID AppID;
  std::string AppSlug;
  UUID ImageID;
  std::string ImageSlug;
  UUID ProjectID;
  std::string ProjectSlug;
};
VN_RECORD(VNTestParent);

struct VNTest {
  std::string ID;  // a text identifier
  VNObjectType ObjType;
  Time CreatedAt;
  Time Started;
  Time Ended;
  VNTestStatus Status;
  std::string ErrorMsg;
  // Counters start at 0, so in a fresh record a key absent from the JSON cannot be told from a
  // real zero.
  std::int64_t TotalTestsNb = 0;
  std::int64_t SucceededNb = 0;
  std::int64_t FailedNb = 0;
  std::int64_t SkippedNb = 0;
  UUID UserLauncherID;
  std::string UserLauncherPseudo;
  UUID ModelBoardID;
  std::string ModelBoardSlug;
  UUID BoardID;
  std::string BoardSlug;
  VNTestParent Parent;
  UUID ImageID;
  std::string Comment;
};
VN_RECORD(VNTest);

struct VNTestStart {
  UUID TargetModelID;
  UUID ImageID;
  std::string AppPkgNameForTest;
  std::int64_t TestTimeoutMin = 0;
  // Goes out as null while never filled; assign a vector or call markFilled to send an empty
  // array.
  List<std::string> Tags;
  std::string Comment;
};
VN_RECORD(VNTestStart);

struct VNEventTest {
  std::string ID;
  std::int64_t CurrentTestNb = 0;
  std::int64_t TotalTestsNb = 0;
  std::string CurrentTestStatus;
  std::int64_t CurrentTestsOKNb = 0;
  std::int64_t CurrentTestsKONb = 0;
  std::int64_t CurrentTestsSkippedNb = 0;
};
VN_RECORD(VNEventTest);

struct VNEventTestConsole {
  std::string ID;
  // Text rather than Time, so a stamp in an unexpected form does not stop decoding before the two
  // output lines.
  std::string Timestamp;
  std::string LineStdOut;
  std::string LineStdErr;
};
VN_RECORD(VNEventTestConsole);

// Built by the client itself from a whole list.
struct VNTests {
  List<VNTest> Tests;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNTests);

}  // namespace vn::vnapiv1
