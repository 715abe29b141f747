/*
 * Implements JsonValue, a holder of a shared read-only JSON tree, and the helpers that the field
 * codecs use for error texts and depth checks. A JSON null is stored as no tree at all, and the
 * accessors hide that difference. Each helper that inspects a tree has one overload for sorted and
 * one for ordered JSON, both forwarding to the same template.
 */
#include <fmt/format.h>

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

JsonValue::JsonValue(const ojson& v) {
  if (!v.is_null()) v_ = std::make_shared<const ojson>(v);
}
JsonValue::JsonValue(ojson&& v) {
  if (!v.is_null()) v_ = std::make_shared<const ojson>(std::move(v));
}
// The source type sorts its object keys, so the ordered copy starts out in sorted order, not in
// that of the original text.
JsonValue::JsonValue(const nlohmann::json& v) {
  if (!v.is_null()) v_ = std::make_shared<const ojson>(v);
}

bool JsonValue::isNull() const { return !v_ || v_->is_null(); }

const ojson& JsonValue::get() const {
  // A static object, so that the reference returned for an empty holder stays valid.
  static const ojson null;
  return v_ ? *v_ : null;
}

// Swaps in a new tree and leaves the old one unmodified for other holders that share it.
void JsonValue::set(const ojson& v) { *this = JsonValue(v); }

std::string JsonValue::toCompactText() const { return toCompactJson(get()); }

// Compares contents, not pointers. Ordered objects compare as sequences, so {"a":1,"b":2} differs
// from {"b":2,"a":1}.
bool JsonValue::operator==(const JsonValue& o) const { return get() == o.get(); }

namespace detail {

namespace {
template <class J>
std::string kindOf(const J& j) {
  switch (j.type()) {
    case nlohmann::detail::value_t::null:
      return "null";
    case nlohmann::detail::value_t::boolean:
      return "bool";
    case nlohmann::detail::value_t::string:
      return "string";
    case nlohmann::detail::value_t::array:
      return "array";
    case nlohmann::detail::value_t::object:
      return "object";
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned:
    case nlohmann::detail::value_t::number_float:
      return "number " + toCompactJson(j);
    default:
      return "value";
  }
}

// Uses its own stack, so a very deep tree cannot exhaust the call stack. The root counts as level
// 1: with maxDepth 2, [[1]] passes, while the innermost array of [[[1]]] is at level 3 and gives
// true.
template <class J>
bool deeper(const J& root, int maxDepth) {
  if (!root.is_structured()) return false;
  if (maxDepth <= 0) return true;
  std::vector<std::pair<const J*, int>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    stack.pop_back();
    if (d > maxDepth) return true;
    for (const auto& e : *v) {
      if (e.is_structured()) stack.emplace_back(&e, d + 1);
    }
  }
  return false;
}
}  // namespace

std::string jsonKindOf(const nlohmann::json& j) { return kindOf(j); }
std::string jsonKindOf(const ojson& j) { return kindOf(j); }

std::string mismatchMessage(const std::string& got, const char* want, const char* record, const char* key) {
  // Inside a record the text reads like "json: cannot decode number 1.5 into VNAudit.total_nb
  // (integer)"; a value at the top has no record or key and gets the short form.
  if (record && key) return fmt::format("json: cannot decode {} into {}.{} ({})", got, record, key, want);
  return fmt::format("json: cannot decode {} into {}", got, want);
}

bool deeperThan(const nlohmann::json& j, int maxDepth) { return deeper(j, maxDepth); }
bool deeperThan(const ojson& j, int maxDepth) { return deeper(j, maxDepth); }

}  // namespace detail
}  // namespace vn::vnapiv1
