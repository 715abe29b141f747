// Differential target: the text codec against the tree codec on the same bytes. For each input
// and each record type, decoding the text straight into a record must give the same record and
// the same error as decoding the tree that vn::parseJson builds of it (the way every text was
// decoded before the text reader), into a fresh record and again into the filled one (merging);
// and writing a record straight to text must give the bytes of writing its tree. The text
// reader's own verdict is checked too: whenever it keeps a text for itself, its record and error
// are compared directly, not through the tree fallback that fromJsonText would take otherwise.
// And the reader of plain members (the paging of list pages) must agree with the decoder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "vnapiv1/codec_impl.h"
#include "vnapiv1/vnapiv1.h"

// The paging fields of a list page, as a record of this target's own.
namespace fuzzrec {
struct Paging {
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(Paging);
}  // namespace fuzzrec

VN_FIELDS_IN(fuzzrec, Paging) {
  f("page", r.Page);
  f("per_page", r.PerPage);
  f("reverse", r.Reverse);
  f("total_entries", r.TotalEntries);
}

using namespace vn;
using namespace vn::vnapiv1;

namespace {

[[noreturn]] void mismatch(const char* type, const char* what, std::string_view input, const std::string& a,
                           const std::string& b) {
  std::fprintf(stderr, "records_diff_fuzz: %s: %s\ninput: %.*s\ntext:  %s\ntree:  %s\n", type, what,
               static_cast<int>(input.size()), input.data(), a.c_str(), b.c_str());
  std::abort();
}

// The text reader alone, without the fallback: false when it hands the text to the tree.
template <class T>
bool textOnly(std::string_view text, T& v, Error& err) {
  detail::DecodeCtx c;
  struct Job {
    T& v;
    detail::DecodeCtx& c;
  } job{v, c};
  auto read = [](detail::TextReader& in, void* arg) {
    auto& j = *static_cast<Job*>(arg);
    detail::readText(in, j.v, j.c);
  };
  if (!detail::readDocument(text, read, &job) || (c.errors && c.unordered)) return false;
  err = c.result();
  return true;
}

template <class T>
void sameWriting(const char* type, std::string_view input, const T& v) {
  std::string text = toJsonText(v);
  std::string tree = toCompactJson(toJson(v));
  if (text != tree) mismatch(type, "compact texts differ", input, text, tree);
  text = toFileJsonText(v);
  tree = toFileJson(toJson(v));
  if (text != tree) mismatch(type, "file texts differ", input, text, tree);
}

// One decoding of input into a (text codec) and b (tree codec), which hold the same record.
template <class T>
void sameDecoding(const char* type, std::string_view input, T& a, T& b) {
  T direct = a;
  Error directErr;
  bool kept = textOnly(input, direct, directErr);

  Error ea = fromJsonText(input, a);
  Error eb = detail::fromJsonTextViaTree(input, b);
  std::string ta = toJsonText(a);
  std::string tb = toJsonText(b);
  if (ea.message() != eb.message() || !ea != !eb) mismatch(type, "errors differ", input, ea.message(), eb.message());
  if (ta != tb) mismatch(type, "records differ", input, ta, tb);
  if (kept) {
    std::string td = toJsonText(direct);
    if (directErr.message() != eb.message() || !directErr != !eb)
      mismatch(type, "text reader's error differs", input, directErr.message(), eb.message());
    if (td != tb) mismatch(type, "text reader's record differs", input, td, tb);
  }
}

template <class T>
void check(const char* type, std::string_view input) {
  T a{}, b{};
  sameDecoding(type, input, a, b);
  sameWriting(type, input, a);
  // The same text merged into the record it filled.
  sameDecoding(type, input, a, b);
  sameWriting(type, input, a);
}

// Members read straight off a plain object: whenever that reader takes a text, the record
// decoder must accept it and read the same values.
void samePlainMembers(std::string_view input) {
  fuzzrec::Paging plain;
  if (!readPlainMembers(input, {{"page", &plain.Page},
                                {"per_page", &plain.PerPage},
                                {"reverse", nullptr, &plain.Reverse},
                                {"total_entries", &plain.TotalEntries}}))
    return;
  fuzzrec::Paging decoded;
  Error e = fromJsonText(input, decoded);
  if (e) mismatch("Paging", "plain reader took a text the decoder refuses", input, "", e.message());
  if (toJsonText(plain) != toJsonText(decoded))
    mismatch("Paging", "plain members differ", input, toJsonText(plain), toJsonText(decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Records with every kind of field: embedded records (hiding one key, or two side by side),
  // nullable fields, lists, maps with text and UUID keys, any-JSON values, a recursive record.
  check<VNProjectFull>("VNProjectFull", input);
  check<VNProjects>("VNProjects", input);
  check<List<VNProjectFull>>("List<VNProjectFull>", input);
  check<VNApplicationFull>("VNApplicationFull", input);
  check<VNBranchChar>("VNBranchChar", input);
  check<VNBuildFull>("VNBuildFull", input);
  check<VNSubTask>("VNSubTask", input);
  check<VNTestStatsProject>("VNTestStatsProject", input);
  check<VNImageFull>("VNImageFull", input);
  check<VNDeploymentFull>("VNDeploymentFull", input);
  check<VNBoardsFull>("VNBoardsFull", input);
  check<VNSecret>("VNSecret", input);
  check<VNMembers>("VNMembers", input);
  check<VNUser>("VNUser", input);
  check<VNOverrides>("VNOverrides", input);
  check<EventMsg>("EventMsg", input);
  check<List<VNArch>>("List<VNArch>", input);
  samePlainMembers(input);
  return 0;
}
