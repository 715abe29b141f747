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
//
// Each field type has two codecs: the tree one (encode/decode, for fromJson and toJson) and the
// text one (read/write, for fromJsonText and toJsonText), which reads the text straight into the
// record and writes the record straight to text. Both follow the same rules; a text that the
// text reader cannot read the way the tree reader would goes through the tree instead.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "vnapiv1/codec_text.h"
#include "vnapiv1/types.h"

namespace vn::vnapiv1 {

namespace detail {

// "string", "number 1.5", "array" ...: how a mismatching value is named in messages.
std::string jsonKindOf(const nlohmann::json& j);
std::string jsonKindOf(const ojson& j);
std::string mismatchMessage(const std::string& got, const char* want, const char* record, const char* key);
// Whether j nests deeper than the remaining depth (checked without recursion).
bool deeperThan(const nlohmann::json& j, int maxDepth);
bool deeperThan(const ojson& j, int maxDepth);

struct DecodeCtx {
  Error err;           // first error met
  bool fatal = false;  // err stops decoding
  unsigned errors = 0;
  int depth = 0;
  const char* record = nullptr;  // record and key being decoded, for messages
  const char* key = nullptr;
  const char* hide = nullptr;  // key that the next record level must not read
  // The text reader met keys out of field order or a repeated map key: its first error may not
  // be the tree reader's, so a text with errors is then read again through the tree.
  bool unordered = false;

  template <class J>
  void typeError(const J& j, const char* want);
  void mismatch(TextReader& in, const char* want) {
    ++errors;
    if (!err) err = Error(mismatchMessage(in.kindText(), want, record, key));
  }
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

// The text codec of a field type: Codec<T>::write/read/writesNull, or, for a codec that has
// only the tree functions (encode/decode), those through a tree of that one value.
template <class T>
void writeText(const T& v, TextWriter& w);
template <class T>
void readText(TextReader& in, T& v, DecodeCtx& c);
template <class T>
bool writesNull(const T& v);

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
  static bool writesNull(const T&) { return false; }
  static void write(const T& v, TextWriter& w) {
    w.out += '{';
    MemberWriter m{w};
    writeRecordMembers(v, m);
    closeContainer(w, m.any, '}');
  }
  static void read(TextReader& in, T& v, DecodeCtx& c) { readRecord(in, v, c); }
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
  static bool writesNull(const std::string&) { return false; }
  static void write(const std::string& v, TextWriter& w) { appendJsonString(w.out, v); }
  static void read(TextReader& in, std::string& v, DecodeCtx& c) {
    switch (in.kind()) {
      case JsonKind::String:
        v = in.string();
        break;
      case JsonKind::Null:
        break;
      default:
        c.mismatch(in, kind);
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
  static bool writesNull(std::int64_t) { return false; }
  static void write(std::int64_t v, TextWriter& w) { appendInteger(w.out, v); }
  static void read(TextReader& in, std::int64_t& v, DecodeCtx& c) {
    switch (in.kind()) {
      case JsonKind::Number: {
        JsonNumber n = in.number();
        if (n.type == JsonNumber::Int) {
          v = n.i;
        } else if (n.type == JsonNumber::Uint &&
                   n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          v = static_cast<std::int64_t>(n.u);
        } else {
          c.mismatch(in, kind);
        }
        break;
      }
      case JsonKind::Null:
        break;
      default:
        c.mismatch(in, kind);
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
  static bool writesNull(float) { return false; }
  static void write(float v, TextWriter& w) { w.out += goJsonFloat(float32AsJsonNumber(v)); }
  static void read(TextReader& in, float& v, DecodeCtx& c) {
    switch (in.kind()) {
      case JsonKind::Number: {
        float f = static_cast<float>(in.number().asDouble());
        if (std::isinf(f)) {
          c.mismatch(in, kind);
        } else {
          v = f;
        }
        break;
      }
      case JsonKind::Null:
        break;
      default:
        c.mismatch(in, kind);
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
  static bool writesNull(bool) { return false; }
  static void write(bool v, TextWriter& w) { w.out.append(v ? "true" : "false", v ? 4 : 5); }
  static void read(TextReader& in, bool& v, DecodeCtx& c) {
    switch (in.kind()) {
      case JsonKind::Bool:
        v = in.boolean();
        break;
      case JsonKind::Null:
        break;
      default:
        c.mismatch(in, kind);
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
  static bool writesNull(const UUID&) { return false; }
  static void write(const UUID& v, TextWriter& w) { appendUuidText(w.out, v); }
  static void read(TextReader& in, UUID& v, DecodeCtx& c) {
    switch (in.kind()) {
      case JsonKind::String: {
        auto u = UUID::parse(in.string());
        if (u) {
          v = *u;
        } else {
          c.fail(u.error());
        }
        break;
      }
      case JsonKind::Null:
        break;
      default:
        c.mismatch(in, kind);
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
  static bool writesNull(const Time&) { return false; }
  static void write(const Time& v, TextWriter& w) { appendJsonString(w.out, v.toRFC3339()); }
  static void read(TextReader& in, Time& v, DecodeCtx& c) {
    switch (in.kind()) {
      case JsonKind::String: {
        auto t = Time::parseRFC3339(in.string());
        if (t) {
          v = std::move(*t);
        } else {
          c.fail(t.error());
        }
        break;
      }
      case JsonKind::Null:
        break;
      default:
        c.fail(Error(mismatchMessage(in.kindText(), kind, c.record, c.key)));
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
  static bool writesNull(const JsonValue& v) { return v.isNull(); }
  static void write(const JsonValue& v, TextWriter& w) {
    if (w.pretty) {
      appendFileJson(w.out, v.get(), w.level);
    } else {
      appendCompactJson(w.out, v.get());
    }
  }
  static void read(TextReader& in, JsonValue& v, DecodeCtx& c) {
    if (in.kind() == JsonKind::Null) {
      v.reset();
      return;
    }
    ojson t = in.tree();
    if (deeperThan(t, kMaxJsonDepth - c.depth)) {
      c.fail(Error("json: exceeded max depth"));
    } else {
      v = JsonValue(std::move(t));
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
  static bool writesNull(const std::optional<T>& v) { return !v || writesNull(*v); }
  static void write(const std::optional<T>& v, TextWriter& w) {
    if (v) {
      writeText(*v, w);
    } else {
      w.out.append("null", 4);
    }
  }
  static void read(TextReader& in, std::optional<T>& v, DecodeCtx& c) {
    JsonKind k = in.kind();
    if (k == JsonKind::Null) {
      v.reset();
      return;
    }
    T tmp = v ? *v : T{};
    unsigned before = c.errors;
    readText(in, tmp, c);
    if (c.errors == before || (k == JsonKind::Object && std::string_view(Codec<T>::kind) == "record"))
      v = std::move(tmp);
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
  static bool writesNull(const List<T>& v) { return v.isNull(); }
  static void write(const List<T>& v, TextWriter& w) {
    if (v.isNull()) {
      w.out.append("null", 4);
      return;
    }
    w.out += '[';
    bool any = false;
    for (const auto& e : v) {
      if (any) w.out += ',';
      any = true;
      if (w.pretty) {
        w.out += '\n';
        w.out.append(static_cast<size_t>(w.level + 1), '\t');
      }
      ++w.level;
      writeText(e, w);
      --w.level;
    }
    closeContainer(w, any, ']');
  }
  static void read(TextReader& in, List<T>& v, DecodeCtx& c) {
    switch (in.kind()) {
      case JsonKind::Array:
        break;
      case JsonKind::Null:
        v.reset();
        return;
      default:
        c.mismatch(in, kind);
        return;
    }
    if (!c.enter()) return;
    std::vector<T> items;
    in.beginArray();
    while (in.nextElement()) {
      if (c.fatal) continue;  // the rest is only checked
      items.emplace_back();
      readText(in, items.back(), c);
    }
    v = std::move(items);
    c.leave();
  }
};

template <class K>
struct MapKey;
template <>
struct MapKey<std::string> {
  static const std::string& text(const std::string& k) { return k; }
  static bool read(std::string_view s, std::string& k, DecodeCtx&) {
    k = s;
    return true;
  }
};
template <>
struct MapKey<UUID> {
  static std::string text(const UUID& k) { return k.toString(); }
  static bool read(std::string_view s, UUID& k, DecodeCtx& c) {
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
  static bool writesNull(const Map<K, V>& v) { return v.isNull(); }
  static void write(const Map<K, V>& v, TextWriter& w) {
    if (v.isNull()) {
      w.out.append("null", 4);
      return;
    }
    w.out += '{';
    MemberWriter m{w};
    for (const auto& [k, e] : v) {
      m.key(MapKey<K>::text(k));
      ++w.level;
      writeText(e, w);
      --w.level;
    }
    closeContainer(w, m.any, '}');
  }
  static void read(TextReader& in, Map<K, V>& v, DecodeCtx& c) {
    switch (in.kind()) {
      case JsonKind::Object:
        break;
      case JsonKind::Null:
        v.reset();
        return;
      default:
        c.mismatch(in, kind);
        return;
    }
    if (!c.enter()) return;
    v.markFilled();
    in.beginObject();
    std::string_view ks;
    while (in.nextField(ks)) {
      if (c.fatal) {
        // The rest is only checked; the key that failed may come again, and the tree decoder
        // reads a key's last value.
        c.unordered = true;
        continue;
      }
      K k{};
      if (!MapKey<K>::read(ks, k, c)) continue;
      V e{};
      readText(in, e, c);
      // A key met twice (or twice the same UUID) is where the tree, which holds each text key
      // once, could have decoded otherwise.
      if (!v.insert_or_assign(std::move(k), std::move(e)).second) c.unordered = true;
    }
    c.leave();
  }
};

template <class T>
void writeText(const T& v, TextWriter& w) {
  if constexpr (requires { Codec<T>::write(v, w); }) {
    Codec<T>::write(v, w);
  } else {
    ojson t;
    Codec<T>::encode(v, t);
    if (w.pretty) {
      appendFileJson(w.out, t, w.level);
    } else {
      appendCompactJson(w.out, t);
    }
  }
}

template <class T>
void readText(TextReader& in, T& v, DecodeCtx& c) {
  if constexpr (requires { Codec<T>::read(in, v, c); }) {
    Codec<T>::read(in, v, c);
  } else {
    Codec<T>::decode(in.tree(), v, c);
  }
}

template <class T>
bool writesNull(const T& v) {
  if constexpr (requires { Codec<T>::writesNull(v); }) {
    return Codec<T>::writesNull(v);
  } else {
    ojson t;
    Codec<T>::encode(v, t);
    return t.is_null();
  }
}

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

// ---------------------------------------------------------------------------------------------
// The text codec of records.

// The keys of a record's own fields in the order its table names them, each written out once as
// `,"key":` so that writing a member is one append.
struct KeyTexts {
  struct Key {
    const char* key;
    std::string member;
  };
  std::vector<Key> keys;

  template <class F>
  void operator()(const char* key, const F&) {
    std::string m = ",";
    appendJsonString(m, key);
    m += ':';
    keys.push_back({key, std::move(m)});
  }
  template <class F>
  void omitEmpty(const char* key, const F& field) {
    (*this)(key, field);
  }
  template <class B>
  void embed(const B&) {}
  template <class B>
  void embedHiding(const B&, const char*) {}
};

template <class T>
const KeyTexts& keyTexts() {
  static const KeyTexts texts = [] {
    KeyTexts k;
    auto proto = std::make_unique<T>();
    RecordFields<T>::each(k, *proto);
    return k;
  }();
  return texts;
}

struct TextEncodeVisitor {
  MemberWriter& m;
  const KeyTexts& texts;
  size_t next = 0;  // index in texts of the next field

  template <class F>
  void operator()(const char* key, const F& field) {
    const KeyTexts::Key* k = next < texts.keys.size() && texts.keys[next].key == key ? &texts.keys[next] : nullptr;
    ++next;
    if (m.hidden && m.isHidden(key)) return;
    if (k) {
      m.member(k->member);
    } else {
      m.key(key);
    }
    ++m.w.level;
    writeText(field, m.w);
    --m.w.level;
  }
  template <class F>
  void omitEmpty(const char* key, const F& field) {
    if (writesNull(field)) {
      ++next;
    } else {
      (*this)(key, field);
    }
  }
  template <class B>
  void embed(const B& base) {
    writeRecordMembers(base, m);
  }
  // The embedded record's keys stand at this level, so whatever of them the base writes (its own
  // embedded records too) under the hidden key is left out.
  template <class B>
  void embedHiding(const B& base, const char* key) {
    HiddenKey h{key, m.hidden};
    const HiddenKey* saved = m.hidden;
    m.hidden = &h;
    writeRecordMembers(base, m);
    m.hidden = saved;
  }
};

template <class T>
void writeWith(const T& v, MemberWriter& m) {
  TextEncodeVisitor vis{m, keyTexts<T>()};
  RecordFields<T>::each(vis, v);
}

// One field of a record's table, embedded records' fields included: the text reader looks keys
// up there and decodes into the field at that offset of the record.
struct FieldEntry {
  std::string_view key;
  std::ptrdiff_t offset;
  void (*read)(TextReader&, void*, DecodeCtx&);
  const char* record;  // the record whose table declares the field, for messages
  int level;           // records embedded on the way (each one is a decoding level)
};

template <class F>
void readField(TextReader& in, void* field, DecodeCtx& c) {
  readText(in, *static_cast<F*>(field), c);
}

struct FieldTable {
  static constexpr size_t kMaxEntries = 256;
  std::vector<FieldEntry> entries;
  int maxLevel = 0;
  bool treeOnly = false;  // a key declared twice, or too many keys: read through the tree

  // The entry of key, looked up from `from` on (replies list their keys in table order).
  int find(std::string_view key, size_t from) const {
    const size_t n = entries.size();
    for (size_t i = from; i < n; ++i)
      if (entries[i].key == key) return static_cast<int>(i);
    for (size_t i = 0; i < from && i < n; ++i)
      if (entries[i].key == key) return static_cast<int>(i);
    return -1;
  }
  void finish() {
    treeOnly = entries.size() > kMaxEntries;
    for (size_t i = 0; i < entries.size() && !treeOnly; ++i) {
      maxLevel = std::max(maxLevel, entries[i].level);
      for (size_t k = 0; k < i; ++k)
        if (entries[k].key == entries[i].key) treeOnly = true;
    }
  }
};

// Lists a record's fields in the order in which the tree decoder visits them, each key its
// embedded record hides left out (as the tree decoder skips them, at that level only).
struct FieldCollector {
  FieldTable& table;
  const char* root;  // the record whose table is built
  const char* record = nullptr;
  int level = 0;
  const char* hide = nullptr;

  template <class F>
  void operator()(const char* key, const F& field) {
    if (hide && std::string_view(hide) == key) return;
    table.entries.push_back({key, reinterpret_cast<const char*>(&field) - root, &readField<F>, record, level});
  }
  template <class F>
  void omitEmpty(const char* key, const F& field) {
    (*this)(key, field);
  }
  template <class B>
  void embed(const B& base) {
    FieldCollector sub{table, root, nullptr, level + 1, nullptr};
    collectRecordFields(base, sub);
  }
  template <class B>
  void embedHiding(const B& base, const char* key) {
    FieldCollector sub{table, root, nullptr, level + 1, key};
    collectRecordFields(base, sub);
  }
};

template <class T>
void collectWith(const T& v, FieldCollector& f) {
  f.record = RecordFields<T>::name;
  RecordFields<T>::each(f, v);
}

template <class T>
const FieldTable& fieldTable() {
  static const FieldTable table = [] {
    FieldTable t;
    auto proto = std::make_unique<T>();
    FieldCollector f{t, reinterpret_cast<const char*>(proto.get())};
    collectRecordFields(*proto, f);
    t.finish();
    return t;
  }();
  return table;
}

// Reads a record in the order of the text. That is the tree decoder's order (the table's) for as
// long as the keys come in table order, as the factory writes them; keys out of that order only
// matter when something fails, so the context notes them (see DecodeCtx::unordered). A key given
// twice is left to the tree, whose rule is that the last one counts.
template <class T>
void readWith(TextReader& in, T& v, DecodeCtx& c) {
  JsonKind k = in.kind();
  if (k == JsonKind::Null) return;
  if (k != JsonKind::Object) {
    c.mismatch(in, RecordFields<T>::name);
    return;
  }
  if (!c.enter()) return;
  const FieldTable& t = fieldTable<T>();
  if (t.treeOnly || c.depth + t.maxLevel > kMaxJsonDepth) throw NeedsTreePath{};
  std::uint64_t seen[FieldTable::kMaxEntries / 64] = {};
  size_t next = 0;
  in.beginObject();
  std::string_view key;
  while (in.nextField(key)) {
    int i = t.find(key, next);
    if (i < 0) continue;
    if (c.fatal) {
      // The rest is only checked. A key that the table names before the one that failed (or
      // the failed one again) is one that the tree decoder would have read.
      if (static_cast<size_t>(i) < next) c.unordered = true;
      continue;
    }
    auto& word = seen[i / 64];
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (word & bit) throw NeedsTreePath{};
    word |= bit;
    if (static_cast<size_t>(i) < next) c.unordered = true;
    next = static_cast<size_t>(i) + 1;
    const FieldEntry& e = t.entries[static_cast<size_t>(i)];
    const char* savedRecord = c.record;
    const char* savedKey = c.key;
    c.record = e.record;
    c.key = e.key.data();
    c.depth += e.level;
    e.read(in, reinterpret_cast<char*>(&v) + e.offset, c);
    c.depth -= e.level;
    c.record = savedRecord;
    c.key = savedKey;
  }
  c.leave();
}

// The tree path of a text: how every text was decoded before the text reader, now used for the
// texts that the text reader leaves to it, and the reference of the differential fuzz target.
template <class T>
Error fromJsonTextViaTree(std::string_view text, T& v) {
  auto j = parseJson(text);
  if (!j) return j.error();
  return fromJson(*j, v);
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
  std::string s;
  detail::TextWriter w{s};
  detail::writeText(v, w);
  return s;
}

template <class T>
std::string toFileJsonText(const T& v) {
  std::string s;
  detail::TextWriter w{s, true};
  detail::writeText(v, w);
  return s;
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
  if (detail::useTextReader(text.size())) {
    // The text reader decodes in place; what it did is undone when the text turns out to be one
    // for the tree path, hence the copy (of a fresh record, mostly, which costs little).
    T saved(v);
    detail::DecodeCtx c;
    struct Job {
      T& v;
      detail::DecodeCtx& c;
    } job{v, c};
    auto read = [](detail::TextReader& in, void* arg) {
      auto& j = *static_cast<Job*>(arg);
      detail::readText(in, j.v, j.c);
    };
    if (detail::readDocument(text, read, &job) && !(c.errors && c.unordered)) return c.result();
    v = std::move(saved);
  }
  return detail::fromJsonTextViaTree(text, v);
}

}  // namespace vn::vnapiv1

// Instantiates the public codec functions for one type.
#define VN_INSTANTIATE_CODEC(...)                                                                 \
  template ::vn::ojson vn::vnapiv1::toJson<__VA_ARGS__>(const __VA_ARGS__&);                      \
  template std::string vn::vnapiv1::toJsonText<__VA_ARGS__>(const __VA_ARGS__&);                  \
  template std::string vn::vnapiv1::toFileJsonText<__VA_ARGS__>(const __VA_ARGS__&);              \
  template ::vn::Error vn::vnapiv1::fromJson<__VA_ARGS__>(const ::nlohmann::json&, __VA_ARGS__&); \
  template ::vn::Error vn::vnapiv1::fromJson<__VA_ARGS__>(const ::vn::ojson&, __VA_ARGS__&);      \
  template ::vn::Error vn::vnapiv1::fromJsonText<__VA_ARGS__>(std::string_view, __VA_ARGS__&)

// The codec entry points of record T (declared by VN_RECORD), all by the field table; Q is the
// qualification of the record's namespace (empty in that namespace).
#define VN_RECORD_ENTRY_POINTS(Q, T)                                                                    \
  void Q encodeRecord(const T& v, ::vn::ojson& out) { ::vn::vnapiv1::detail::encodeWith(v, out); }      \
  void Q decodeRecord(const ::nlohmann::json& j, T& v, ::vn::vnapiv1::detail::DecodeCtx& c) {           \
    ::vn::vnapiv1::detail::decodeWith(j, v, c);                                                         \
  }                                                                                                     \
  void Q decodeRecord(const ::vn::ojson& j, T& v, ::vn::vnapiv1::detail::DecodeCtx& c) {                \
    ::vn::vnapiv1::detail::decodeWith(j, v, c);                                                         \
  }                                                                                                     \
  void Q writeRecordMembers(const T& v, ::vn::vnapiv1::detail::MemberWriter& m) {                       \
    ::vn::vnapiv1::detail::writeWith(v, m);                                                             \
  }                                                                                                     \
  void Q readRecord(::vn::vnapiv1::detail::TextReader& in, T& v, ::vn::vnapiv1::detail::DecodeCtx& c) { \
    ::vn::vnapiv1::detail::readWith(in, v, c);                                                          \
  }                                                                                                     \
  void Q collectRecordFields(const T& v, ::vn::vnapiv1::detail::FieldCollector& f) {                    \
    ::vn::vnapiv1::detail::collectWith(v, f);                                                           \
  }

// Defines the field table and the codec of record T; used in namespace vn::vnapiv1 for its own
// records. The body follows, with f the visitor and r the record.
#define VN_FIELDS(T)                        \
  template <>                               \
  struct detail::RecordFields<T> {          \
    static constexpr const char* name = #T; \
    template <class F, class R>             \
    static void each(F& f, R& r);           \
  };                                        \
  VN_RECORD_ENTRY_POINTS(, T)               \
  VN_INSTANTIATE_CODEC(T);                  \
  VN_INSTANTIATE_CODEC(List<T>);            \
  template <class F, class R>               \
  void detail::RecordFields<T>::each(F& f, R& r)

// The same for a record of another package: used at global scope, ns being the namespace of the
// record (where its header declared VN_RECORD(T)), T its name in that namespace.
#define VN_FIELDS_IN(ns, T)                         \
  template <>                                       \
  struct vn::vnapiv1::detail::RecordFields<ns::T> { \
    static constexpr const char* name = #T;         \
    template <class F, class R>                     \
    static void each(F& f, R& r);                   \
  };                                                \
  VN_RECORD_ENTRY_POINTS(ns::, ns::T)               \
  VN_INSTANTIATE_CODEC(ns::T);                      \
  VN_INSTANTIATE_CODEC(::vn::vnapiv1::List<ns::T>); \
  template <class F, class R>                       \
  void vn::vnapiv1::detail::RecordFields<ns::T>::each(F& f, R& r)
