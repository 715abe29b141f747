// Building blocks of the factory's records and their JSON form.
//
// Field types and their JSON:
//   std::string (text, enumerations), std::int64_t (integer), float (32-bit float), bool,
//   vn::UUID, vn::Time, std::optional<X> (X or null), List<X> (array; null while never filled),
//   Map<K, X> (object; null while never filled; keys sorted when written), JsonValue (any JSON
//   value, kept as read), and records.
//
// Every record has one field table (in its family's .cpp) naming each field's JSON key; the
// functions below encode and decode any record by that table:
//   toJson(rec)            the record as a JSON object, keys in field order (write it out with
//                          vn::toCompactJson or vn::toFileJson, which also write 32-bit floats in
//                          their shortest form)
//   toJsonText(rec)        the compact text of toJson(rec), written straight from the record
//   toFileJsonText(rec)    the file text of toJson(rec) (vn::toFileJson), written the same way
//   fromJson(json, rec)    merges json into rec: keys not present leave their field as it was,
//                          unknown keys are ignored, a list replaces the held list, an object adds
//                          to the held one, null empties lists, objects and nullable fields and
//                          leaves every other field as it was. A value of the wrong JSON type
//                          leaves its field as it was and decoding goes on with the other fields
//                          and entries; the first such mismatch is returned. A malformed UUID or
//                          time text stops decoding there (the fields before it stay decoded) and
//                          is returned.
//   fromJsonText(text, rec) merges the JSON text into rec by the same rules, reading the text
//                          as vn::parseJson reads it (invalid UTF-8 replaced, depth limited, a
//                          repeated key counting once, with its last value); the text is read
//                          straight into the record, without a tree, whenever that gives the
//                          same record and error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/time.h"
#include "core/uuid.h"

namespace vn {
using ojson = nlohmann::ordered_json;
}

namespace vn::vnapiv1 {

// A JSON array field. A list that was never filled is written as null; one read from JSON
// (even "[]"), assigned from a vector or marked filled is written as an array.
template <class T>
class List : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  List() = default;
  List(std::vector<T> v) : std::vector<T>(std::move(v)), filled_(true) {}
  List& operator=(std::vector<T> v) {
    std::vector<T>::operator=(std::move(v));
    filled_ = true;
    return *this;
  }
  bool isNull() const { return this->empty() && !filled_; }
  void markFilled() { filled_ = true; }
  void reset() {
    this->clear();
    filled_ = false;
  }

 private:
  bool filled_ = false;
};

// A JSON object field (text or UUID keys). Same null rule as List.
template <class K, class V>
class Map : public std::map<K, V> {
 public:
  using std::map<K, V>::map;
  Map() = default;
  bool isNull() const { return this->empty() && !filled_; }
  void markFilled() { filled_ = true; }
  void reset() {
    this->clear();
    filled_ = false;
  }

 private:
  bool filled_ = false;
};

// A field that holds any JSON value as it was read (null when not set), written back unchanged.
// Copies share the held value, which is never modified in place.
class JsonValue {
 public:
  JsonValue() = default;
  explicit JsonValue(const ojson& v);
  explicit JsonValue(ojson&& v);
  explicit JsonValue(const nlohmann::json& v);
  bool isNull() const;
  // The held value; a JSON null when not set. Include <nlohmann/json.hpp> to read it.
  const ojson& get() const;
  void set(const ojson& v);
  void reset() { v_.reset(); }
  std::string toCompactText() const;  // "null" when not set
  bool operator==(const JsonValue& o) const;

 private:
  std::shared_ptr<const ojson> v_;
};

namespace detail {
struct DecodeCtx;
class TextReader;
struct MemberWriter;
struct FieldCollector;
}  // namespace detail

template <class T>
ojson toJson(const T& v);
template <class T>
std::string toJsonText(const T& v);
template <class T>
std::string toFileJsonText(const T& v);
template <class T>
Error fromJson(const nlohmann::json& j, T& v);
template <class T>
Error fromJson(const ojson& j, T& v);
template <class T>
Error fromJsonText(std::string_view text, T& v);

// One member of a JSON object to read, into an integer or a boolean.
struct PlainMember {
  std::string_view key;
  std::int64_t* integer = nullptr;  // or
  bool* boolean = nullptr;
};
// Reads these members straight off a plain object's text without decoding the rest into
// records: the text is valid JSON, one object in which each of these keys comes at most once
// with a value of its kind. Then the record decoder would read the same values, and true is
// returned. Anything else (a repeated key, another kind of value, deep nesting, a fault anywhere)
// returns false, the members left partly written: the text is the record decoder's to read.
bool readPlainMembers(std::string_view text, const std::vector<PlainMember>& members);

}  // namespace vn::vnapiv1

// Declares the codec entry points of a record (defined by VN_FIELDS in its family's .cpp).
// Used in the record headers, in namespace vn::vnapiv1 (or the namespace of the record).
#define VN_RECORD(T)                                                                                 \
  void encodeRecord(const T& v, ::vn::ojson& out);                                                   \
  void decodeRecord(const ::nlohmann::json& j, T& v, ::vn::vnapiv1::detail::DecodeCtx& c);           \
  void decodeRecord(const ::vn::ojson& j, T& v, ::vn::vnapiv1::detail::DecodeCtx& c);                \
  void writeRecordMembers(const T& v, ::vn::vnapiv1::detail::MemberWriter& m);                       \
  void readRecord(::vn::vnapiv1::detail::TextReader& in, T& v, ::vn::vnapiv1::detail::DecodeCtx& c); \
  void collectRecordFields(const T& v, ::vn::vnapiv1::detail::FieldCollector& f)
