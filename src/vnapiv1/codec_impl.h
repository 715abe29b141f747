// The machinery behind the field tables. Included only by the .cpp files that define records:
//
//   VN_FIELDS(VNArch) {
//     f("id", r.ID);
//     f("uuid", r.UUID);
//   }
//
// defines the codec of VNArch (declared with VN_RECORD(VNArch) in its header) and instantiates
// toJson/fromJson for it and for List<VNArch>. Records of other packages use VN_FIELDS_IN (below)
// the same way. Inside the block, r is the record and f takes:
//   f(key, field)                  one field, in the order of the JSON object
//   f.embed(base)                  all fields of an embedded record, at this level
//   f.embedHiding(base, key)       the same without the base's field of that key (the record
//                                  declares its own field of that key)
//   f.omitEmpty(key, field)        a field left out when it holds null / nothing
// where base is detail::asBase<Base>(r) for a record that inherits Base.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "vnapiv1/types.h"

namespace vn::vnapiv1 {

namespace detail {

struct DecodeCtx {
  Error err;           // first error met
  bool fatal = false;  // err stops decoding
  unsigned errors = 0;
  int depth = 0;
  const char* record = nullptr;  // record and key being decoded, for messages
  const char* key = nullptr;
  const char* hide = nullptr;  // key that the next record level must not read

  template <class J>
  void typeError(const J& j, const char* want);
  void fail(Error e);
  // One level deeper into arrays and objects; false (and a failure) past kMaxJsonDepth, which
  // bounds the recursion whatever tree the caller hands in.
  bool enter() {
    if (++depth <= kMaxJsonDepth) return true;
    --depth;
    fail(Error("json: exceeded max depth"));
    return false;
  }
  void leave() { --depth; }
  Error result() const { return err; }
};

// "string", "number 1.5", "array" ...: how a mismatching value is named in messages.
std::string jsonKindOf(const nlohmann::json& j);
std::string jsonKindOf(const ojson& j);
std::string mismatchMessage(const std::string& got, const char* want, const char* record, const char* key);
// Whether j nests deeper than the remaining depth (checked without recursion).
bool deeperThan(const nlohmann::json& j, int maxDepth);
bool deeperThan(const ojson& j, int maxDepth);

template <class J>
void DecodeCtx::typeError(const J& j, const char* want) {
  ++errors;
  if (!err) err = Error(mismatchMessage(jsonKindOf(j), want, record, key));
}

inline void DecodeCtx::fail(Error e) {
  ++errors;
  if (!fatal) {
    err = std::move(e);
    fatal = true;
  }
}

// Field table of a record; specialised by VN_FIELDS.
template <class T>
struct RecordFields;

// Appends a member to an object under construction. Keys of one record are distinct by
// construction, so the look-up that ordered_json does on every insertion is skipped.
inline void appendMember(ojson& obj, std::string key, ojson&& val) {
  auto& o = obj.get_ref<ojson::object_t&>();
  static_cast<ojson::object_t::Container&>(o).emplace_back(std::move(key), std::move(val));
}

// Codec of one field type. The primary template handles records through their entry points.
template <class T>
struct Codec {
  static constexpr const char* kind = "record";
  static void encode(const T& v, ojson& out) {
    out = ojson::object();
    encodeRecord(v, out);
  }
  template <class J>
  static void decode(const J& j, T& v, DecodeCtx& c) {
    decodeRecord(j, v, c);
  }
};

template <>
struct Codec<std::string> {
  static constexpr const char* kind = "text";
  static void encode(const std::string& v, ojson& out) { out = v; }
  template <class J>
  static void decode(const J& j, std::string& v, DecodeCtx& c) {
    if (j.is_string()) {
      v = j.template get_ref<const std::string&>();
    } else if (!j.is_null()) {
      c.typeError(j, kind);
    }
  }
};

template <>
struct Codec<std::int64_t> {
  static constexpr const char* kind = "integer";
  static void encode(std::int64_t v, ojson& out) { out = v; }
  template <class J>
  static void decode(const J& j, std::int64_t& v, DecodeCtx& c) {
    if (j.is_number_integer() && !j.is_number_unsigned()) {
      v = j.template get<std::int64_t>();
    } else if (j.is_number_unsigned() && j.template get<std::uint64_t>() <=
                                             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      v = static_cast<std::int64_t>(j.template get<std::uint64_t>());
    } else if (!j.is_null()) {
      c.typeError(j, kind);
    }
  }
};

template <>
struct Codec<float> {
  static constexpr const char* kind = "32-bit float";
  static void encode(float v, ojson& out) { out = float32AsJsonNumber(v); }
  template <class J>
  static void decode(const J& j, float& v, DecodeCtx& c) {
    if (j.is_number()) {
      double d = j.template get<double>();
      float f = static_cast<float>(d);
      if (std::isinf(f)) {
        c.typeError(j, kind);
      } else {
        v = f;
      }
    } else if (!j.is_null()) {
      c.typeError(j, kind);
    }
  }
};

template <>
struct Codec<bool> {
  static constexpr const char* kind = "boolean";
  static void encode(bool v, ojson& out) { out = v; }
  template <class J>
  static void decode(const J& j, bool& v, DecodeCtx& c) {
    if (j.is_boolean()) {
      v = j.template get<bool>();
    } else if (!j.is_null()) {
      c.typeError(j, kind);
    }
  }
};

template <>
struct Codec<UUID> {
  static constexpr const char* kind = "UUID";
  static void encode(const UUID& v, ojson& out) { out = v.toString(); }
  template <class J>
  static void decode(const J& j, UUID& v, DecodeCtx& c) {
    if (j.is_string()) {
      auto u = UUID::parse(j.template get_ref<const std::string&>());
      if (u) {
        v = *u;
      } else {
        c.fail(u.error());
      }
    } else if (!j.is_null()) {
      c.typeError(j, kind);
    }
  }
};

template <>
struct Codec<Time> {
  static constexpr const char* kind = "time";
  static void encode(const Time& v, ojson& out) { out = v.toRFC3339(); }
  template <class J>
  static void decode(const J& j, Time& v, DecodeCtx& c) {
    if (j.is_string()) {
      auto t = Time::parseRFC3339(j.template get_ref<const std::string&>());
      if (t) {
        v = std::move(*t);
      } else {
        c.fail(t.error());
      }
    } else if (!j.is_null()) {
      // A time reads only from a text; anything else ends decoding, as a malformed text does.
      c.fail(Error(mismatchMessage(jsonKindOf(j), kind, c.record, c.key)));
    }
  }
};

template <>
struct Codec<JsonValue> {
  static constexpr const char* kind = "JSON value";
  static void encode(const JsonValue& v, ojson& out) { out = v.get(); }
  template <class J>
  static void decode(const J& j, JsonValue& v, DecodeCtx& c) {
    if (j.is_null()) {
      v.reset();
    } else if (deeperThan(j, kMaxJsonDepth - c.depth)) {
      c.fail(Error("json: exceeded max depth"));
    } else {
      v = JsonValue(j);
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr const char* kind = Codec<T>::kind;
  static void encode(const std::optional<T>& v, ojson& out) {
    if (v) {
      Codec<T>::encode(*v, out);
    } else {
      out = nullptr;
    }
  }
  template <class J>
  static void decode(const J& j, std::optional<T>& v, DecodeCtx& c) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    // Decode into a copy so that a mismatch leaves a value that was not set still not set.
    T tmp = v ? *v : T{};
    unsigned before = c.errors;
    Codec<T>::decode(j, tmp, c);
    // A record that was partly decoded is kept, as its other fields were read.
    if (c.errors == before || (j.is_object() && std::string_view(Codec<T>::kind) == "record")) v = std::move(tmp);
  }
};

template <class T>
struct Codec<List<T>> {
  static constexpr const char* kind = "list";
  static void encode(const List<T>& v, ojson& out) {
    if (v.isNull()) {
      out = nullptr;
      return;
    }
    out = ojson::array();
    auto& a = out.get_ref<ojson::array_t&>();
    a.reserve(v.size());
    for (const auto& e : v) {
      a.emplace_back();
      Codec<T>::encode(e, a.back());
    }
  }
  template <class J>
  static void decode(const J& j, List<T>& v, DecodeCtx& c) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    if (!j.is_array()) {
      c.typeError(j, kind);
      return;
    }
    if (!c.enter()) return;
    const auto& a = j.template get_ref<const typename J::array_t&>();
    std::vector<T> items(a.size());
    size_t n = 0;
    for (; n < a.size() && !c.fatal; ++n) Codec<T>::decode(a[n], items[n], c);
    items.resize(n);
    v = std::move(items);
    c.leave();
  }
};

template <class K>
struct MapKey;
template <>
struct MapKey<std::string> {
  static const std::string& text(const std::string& k) { return k; }
  static bool read(const std::string& s, std::string& k, DecodeCtx&) {
    k = s;
    return true;
  }
};
template <>
struct MapKey<UUID> {
  static std::string text(const UUID& k) { return k.toString(); }
  static bool read(const std::string& s, UUID& k, DecodeCtx& c) {
    auto u = UUID::parse(s);
    if (!u) {
      c.fail(u.error());
      return false;
    }
    k = *u;
    return true;
  }
};

template <class K, class V>
struct Codec<Map<K, V>> {
  static constexpr const char* kind = "object";
  static void encode(const Map<K, V>& v, ojson& out) {
    if (v.isNull()) {
      out = nullptr;
      return;
    }
    out = ojson::object();
    for (const auto& [k, e] : v) {
      ojson val;
      Codec<V>::encode(e, val);
      appendMember(out, MapKey<K>::text(k), std::move(val));
    }
  }
  template <class J>
  static void decode(const J& j, Map<K, V>& v, DecodeCtx& c) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    if (!j.is_object()) {
      c.typeError(j, kind);
      return;
    }
    if (!c.enter()) return;
    v.markFilled();
    for (const auto& [ks, val] : j.template get_ref<const typename J::object_t&>()) {
      K k{};
      if (!MapKey<K>::read(ks, k, c)) break;
      V e{};
      Codec<V>::decode(val, e, c);
      v.insert_or_assign(std::move(k), std::move(e));
      if (c.fatal) break;
    }
    c.leave();
  }
};

// ---------------------------------------------------------------------------------------------
// Record tables.

struct EncodeVisitor {
  ojson& out;  // an object

  template <class F>
  void operator()(const char* key, const F& field) {
    ojson val;
    Codec<F>::encode(field, val);
    appendMember(out, key, std::move(val));
  }
  template <class F>
  void omitEmpty(const char* key, const F& field) {
    ojson val;
    Codec<F>::encode(field, val);
    if (!val.is_null()) appendMember(out, key, std::move(val));
  }
  template <class B>
  void embed(const B& base) {
    encodeRecord(base, out);
  }
  template <class B>
  void embedHiding(const B& base, const char* key) {
    ojson sub = ojson::object();
    encodeRecord(base, sub);
    for (auto& [k, v] : sub.get_ref<ojson::object_t&>()) {
      if (k != key) appendMember(out, k, std::move(v));
    }
  }
};

template <class J>
struct DecodeVisitor {
  const J& j;  // an object
  const typename J::object_t& obj;
  DecodeCtx& c;
  const char* name;
  const char* hide;
  typename J::object_t::const_iterator cursor;

  DecodeVisitor(const J& json, DecodeCtx& ctx, const char* recordName)
      : j(json), obj(json.template get_ref<const typename J::object_t&>()), c(ctx), name(recordName), hide(ctx.hide) {
    ctx.hide = nullptr;
    cursor = obj.begin();
  }

  typename J::object_t::const_iterator find(const char* key) {
    if constexpr (std::is_same_v<J, ojson>) {
      // Replies list their keys in our field order: look where the last key was found first.
      if (cursor != obj.end() && cursor->first == key) return cursor++;
      auto it = obj.find(key);
      if (it != obj.end()) cursor = std::next(it);
      return it;
    } else {
      return obj.find(std::string_view(key));
    }
  }

  template <class F>
  void operator()(const char* key, F& field) {
    if (c.fatal || (hide && std::string_view(hide) == key)) return;
    auto it = find(key);
    if (it == obj.end()) return;
    const char* savedRecord = c.record;
    const char* savedKey = c.key;
    c.record = name;
    c.key = key;
    Codec<F>::decode(it->second, field, c);
    c.record = savedRecord;
    c.key = savedKey;
  }
  template <class F>
  void omitEmpty(const char* key, F& field) {
    (*this)(key, field);
  }
  template <class B>
  void embed(B& base) {
    if (!c.fatal) decodeRecord(j, base, c);
  }
  template <class B>
  void embedHiding(B& base, const char* key) {
    if (c.fatal) return;
    c.hide = key;
    decodeRecord(j, base, c);
    c.hide = nullptr;
  }
};

// The embedded base record B of r, const when r is.
template <class B, class R>
auto& asBase(R& r) {
  if constexpr (std::is_const_v<R>) {
    return static_cast<const B&>(r);
  } else {
    return static_cast<B&>(r);
  }
}

// The keys that follow "data" in the paged list envelopes.
template <class F, class R>
void pageKeys(F& f, R& r) {
  f("page", r.Page);
  f("per_page", r.PerPage);
  f("reverse", r.Reverse);
  f("total_entries", r.TotalEntries);
}
template <class F, class R>
void orderedPageKeys(F& f, R& r) {
  f("page", r.Page);
  f("per_page", r.PerPage);
  f("reverse", r.Reverse);
  f("order_by", r.OrderBy);
  f("filter_by", r.FilterBy);
  f("total_entries", r.TotalEntries);
}

template <class T>
void encodeWith(const T& v, ojson& out) {
  if (!out.is_object()) out = ojson::object();
  EncodeVisitor vis{out};
  RecordFields<T>::each(vis, v);
}

template <class J, class T>
void decodeWith(const J& j, T& v, DecodeCtx& c) {
  if (j.is_null()) return;
  if (!j.is_object()) {
    c.typeError(j, RecordFields<T>::name);
    return;
  }
  if (!c.enter()) return;
  DecodeVisitor<J> vis(j, c, RecordFields<T>::name);
  RecordFields<T>::each(vis, v);
  c.leave();
}

}  // namespace detail

template <class T>
ojson toJson(const T& v) {
  ojson out;
  detail::Codec<T>::encode(v, out);
  return out;
}

template <class T>
std::string toJsonText(const T& v) {
  return toCompactJson(toJson(v));
}

template <class T>
Error fromJson(const nlohmann::json& j, T& v) {
  detail::DecodeCtx c;
  detail::Codec<T>::decode(j, v, c);
  return c.result();
}

template <class T>
Error fromJson(const ojson& j, T& v) {
  detail::DecodeCtx c;
  detail::Codec<T>::decode(j, v, c);
  return c.result();
}

template <class T>
Error fromJsonText(std::string_view text, T& v) {
  auto j = parseJson(text);
  if (!j) return j.error();
  return fromJson(*j, v);
}

}  // namespace vn::vnapiv1

// Instantiates the public codec functions for one type.
#define VN_INSTANTIATE_CODEC(...)                                                                 \
  template ::vn::ojson vn::vnapiv1::toJson<__VA_ARGS__>(const __VA_ARGS__&);                      \
  template std::string vn::vnapiv1::toJsonText<__VA_ARGS__>(const __VA_ARGS__&);                  \
  template ::vn::Error vn::vnapiv1::fromJson<__VA_ARGS__>(const ::nlohmann::json&, __VA_ARGS__&); \
  template ::vn::Error vn::vnapiv1::fromJson<__VA_ARGS__>(const ::vn::ojson&, __VA_ARGS__&);      \
  template ::vn::Error vn::vnapiv1::fromJsonText<__VA_ARGS__>(std::string_view, __VA_ARGS__&)

// Defines the field table and the codec of record T; used in namespace vn::vnapiv1 for its own
// records. The body follows, with f the visitor and r the record.
#define VN_FIELDS(T)                                                                             \
  template <>                                                                                    \
  struct detail::RecordFields<T> {                                                               \
    static constexpr const char* name = #T;                                                      \
    template <class F, class R>                                                                  \
    static void each(F& f, R& r);                                                                \
  };                                                                                             \
  void encodeRecord(const T& v, ::vn::ojson& out) { ::vn::vnapiv1::detail::encodeWith(v, out); } \
  void decodeRecord(const ::nlohmann::json& j, T& v, ::vn::vnapiv1::detail::DecodeCtx& c) {      \
    ::vn::vnapiv1::detail::decodeWith(j, v, c);                                                  \
  }                                                                                              \
  void decodeRecord(const ::vn::ojson& j, T& v, ::vn::vnapiv1::detail::DecodeCtx& c) {           \
    ::vn::vnapiv1::detail::decodeWith(j, v, c);                                                  \
  }                                                                                              \
  VN_INSTANTIATE_CODEC(T);                                                                       \
  VN_INSTANTIATE_CODEC(List<T>);                                                                 \
  template <class F, class R>                                                                    \
  void detail::RecordFields<T>::each(F& f, R& r)

// The same for a record of another package: used at global scope, ns being the namespace of the
// record (where its header declared VN_RECORD(T)), T its name in that namespace.
#define VN_FIELDS_IN(ns, T)                                                                              \
  template <>                                                                                            \
  struct vn::vnapiv1::detail::RecordFields<ns::T> {                                                      \
    static constexpr const char* name = #T;                                                              \
    template <class F, class R>                                                                          \
    static void each(F& f, R& r);                                                                        \
  };                                                                                                     \
  void ns::encodeRecord(const ns::T& v, ::vn::ojson& out) { ::vn::vnapiv1::detail::encodeWith(v, out); } \
  void ns::decodeRecord(const ::nlohmann::json& j, ns::T& v, ::vn::vnapiv1::detail::DecodeCtx& c) {      \
    ::vn::vnapiv1::detail::decodeWith(j, v, c);                                                          \
  }                                                                                                      \
  void ns::decodeRecord(const ::vn::ojson& j, ns::T& v, ::vn::vnapiv1::detail::DecodeCtx& c) {           \
    ::vn::vnapiv1::detail::decodeWith(j, v, c);                                                          \
  }                                                                                                      \
  VN_INSTANTIATE_CODEC(ns::T);                                                                           \
  VN_INSTANTIATE_CODEC(::vn::vnapiv1::List<ns::T>);                                                      \
  template <class F, class R>                                                                            \
  void vn::vnapiv1::detail::RecordFields<ns::T>::each(F& f, R& r)
