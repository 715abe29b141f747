/*
 * Maps test runs, test requests and test progress events to and from JSON, one table per record. A
 * VNTests page decodes the entries of data with the VNTest table, which in turn uses VNTestParent
 * for its parent object.
 */
#include "vnapiv1/tests.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

VN_FIELDS(VNTestParent) {
  // Hands the base part to the codec under its own table, so the members inherited from
  // VNObjParent are not listed again.
  f.embed(detail::asBase<VNObjParent>(r));
  f("build_id", r.BuildID);
  f("application_id", r.AppID);
  f("application_slug", r.AppSlug);
  f("image_id", r.ImageID);
  f("image_slug", r.ImageSlug);
  f("project_id", r.ProjectID);
  f("project_slug", r.ProjectSlug);
}

VN_FIELDS(VNTest) {
  f("id", r.ID);
  f("obj_type", r.ObjType);
  // A malformed text in one of these three times stops decoding there: fields above keep their new
  // values, those below stay as they were.
  f("created_at", r.CreatedAt);
  f("started_at", r.Started);
  f("ended_at", r.Ended);
  f("status", r.Status);
  f("error_message", r.ErrorMsg);
  f("total_tests_nb", r.TotalTestsNb);
  f("succeeded_tests_nb", r.SucceededNb);
  f("failed_tests_nb", r.FailedNb);
  f("skipped_tests_nb", r.SkippedNb);
  f("user_launcher_id", r.UserLauncherID);
  f("user_launcher_pseudo", r.UserLauncherPseudo);
  f("model_board_id", r.ModelBoardID);
  f("model_board_slug", r.ModelBoardSlug);
  f("board_id", r.BoardID);
  f("board_slug", r.BoardSlug);
  f("parent", r.Parent);
  f("image_id", r.ImageID);
  f("comment", r.Comment);
}

VN_FIELDS(VNTestStart) {
  f("target_model_id", r.TargetModelID);
  f("image_id", r.ImageID);
  f("app_pkg_name_for_test", r.AppPkgNameForTest);
  f("test_timeout_min", r.TestTimeoutMin);
  f("tags", r.Tags);
  f("comment", r.Comment);
}

VN_FIELDS(VNEventTest) {
  f("id", r.ID);
  f("current_test_nb", r.CurrentTestNb);
  f("total_tests_nb", r.TotalTestsNb);
  f("current_test_status", r.CurrentTestStatus);
  f("current_tests_ok_nb", r.CurrentTestsOKNb);
  f("current_tests_nok_nb", r.CurrentTestsKONb);
  f("current_tests_skip_nb", r.CurrentTestsSkippedNb);
}

VN_FIELDS(VNEventTestConsole) {
  f("id", r.ID);
  f("timestamp", r.Timestamp);
  f("line_stdout", r.LineStdOut);
  f("line_stderr", r.LineStdErr);
}

VN_FIELDS(VNTests) {
  f("data", r.Tests);
  detail::pageKeys(f, r);
}

}  // namespace vn::vnapiv1
