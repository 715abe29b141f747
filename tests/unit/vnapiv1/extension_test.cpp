// Another package declares a record of its own with the same field tables.
#include <gtest/gtest.h>

#include "vnapiv1/codec_impl.h"
#include "vnapiv1/common.h"

namespace vn::sample {
// Mixes a text, a flag and a map whose values are a record from the other namespace, so both kinds
// of record meet in one codec.
struct Service {
  std::string Summary;
  bool Used = false;
  vnapiv1::Map<std::string, vnapiv1::VNArch> Params;
};
// Stands in the record's own namespace, whereas the field table below is at global level and names
// that namespace.
VN_RECORD(Service);
}  // namespace vn::sample

VN_FIELDS_IN(vn::sample, Service) {
  // The order here is the order of the written keys, whatever order they were read in.
  f("summary", r.Summary);
  f("used", r.Used);
  f("parameters", r.Params);
}

namespace vn::vnapiv1 {
namespace {

TEST(RecordsOfOtherPackages, UseTheSameCodec) {
  sample::Service s;
  Error e = fromJsonText(R"({"used":true,"parameters":{"a":{"id":"x86_64"}},"summary":5})", s);
  // The bad value leaves its field empty, and the other two are filled all the same.
  EXPECT_EQ(e.message(), "json: cannot decode number 5 into Service.summary (text)");
  EXPECT_TRUE(s.Used);
  EXPECT_EQ(s.Params.at("a").ID, "x86_64");
  EXPECT_EQ(
      toJsonText(s),
      R"({"summary":"","used":true,"parameters":{"a":{"id":"x86_64","uuid":"00000000-0000-0000-0000-000000000000",)"
      R"("set":false,"mandatory":false}}})");
  List<sample::Service> l;
  EXPECT_FALSE(fromJsonText(R"([{"used":true},null])", l));
  // A null element still takes a place in the list, as an empty record.
  EXPECT_EQ(l.size(), 2u);
}

}  // namespace
}  // namespace vn::vnapiv1
