#include "vnapiv1/codec_text.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include <simdjson.h>

#include "vnapiv1/types.h"

namespace vn::vnapiv1::detail {

namespace {

// libsimdjson is opened on the first text read, not linked: it is C++ and would bring the shared
// C++ runtime (and libgcc_s) into every start, also of the commands that read no reply. What
// the program needs of it are the few functions the header leaves to the library: the one the
// parser asks for the implementation that suits the processor, and the slow path of number
// parsing (which builds without optimisation call); the rest is in the header or reached through
// that implementation. When the library cannot be opened, every text takes the tree path, which
// reads them all.
using ActiveImplementation = simdjson::internal::atomic_ptr<const simdjson::implementation>& (*)();

struct Library {
  ActiveImplementation active = nullptr;
  double (*fromChars)(const char*) noexcept = nullptr;
  double (*fromCharsUpTo)(const char*, const char*) noexcept = nullptr;
};

std::atomic<bool> libraryOpen{false};

const Library& library() {
  static const Library lib = [] {
    Library l;
    // Deliberately never closed: the implementation it hands out lives until the end.
    void* h = ::dlopen(VN_SIMDJSON_SONAME, RTLD_LAZY | RTLD_LOCAL);
    if (!h) return l;
    l.active = reinterpret_cast<ActiveImplementation>(::dlsym(h, "_ZN8simdjson25get_active_implementationEv"));
    l.fromChars =
        reinterpret_cast<double (*)(const char*) noexcept>(::dlsym(h, "_ZN8simdjson8internal10from_charsEPKc"));
    l.fromCharsUpTo = reinterpret_cast<double (*)(const char*, const char*) noexcept>(
        ::dlsym(h, "_ZN8simdjson8internal10from_charsEPKcS2_"));
    if (!l.active || !l.fromChars || !l.fromCharsUpTo) l = Library{};
    libraryOpen.store(l.active != nullptr, std::memory_order_release);
    return l;
  }();
  return lib;
}

ActiveImplementation libraryActiveImplementation() { return library().active; }

// Until the texts read in the run add up to this size, they are left to the tree reader while
// simdjson is not open yet.
constexpr size_t kOpenFor = 16 * 1024;

}  // namespace

namespace od = simdjson::ondemand;

struct TextReader::Impl {
  const char* end = nullptr;  // end of the text in the padded copy
  od::value cur;
  bool pending = false;  // cur was neither read nor passed over yet
  struct Frame {
    od::array_iterator elements;
    od::object_iterator fields;
    bool started = false;
  };
  std::vector<Frame> frames;  // the arrays and objects being read, outermost first
  std::string scratch;        // unescaped string values
  std::string keyScratch;     // unescaped keys
};

namespace {

[[noreturn]] void treePath() { throw NeedsTreePath{}; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of a scalar, without the white space that simdjson counts in.
std::string_view tokenOf(od::value& v) {
  std::string_view t = v.raw_json_token();
  while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
  return t;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Parses a number token the way the tree reader does; refuses what it would refuse or store
// differently (overflowing floats, and underflowing ones, which the tree reader would round).
JsonNumber parseNumber(std::string_view t) {
  const char* p = t.data();
  const char* e = p + t.size();
  const char* q = p;
  if (q < e && *q == '-') ++q;
  if (q == e) treePath();
  if (*q == '0') {
    ++q;
  } else if (*q >= '1' && *q <= '9') {
    while (q < e && isDigit(*q)) ++q;
  } else {
    treePath();
  }
  bool isFloat = false;
  if (q < e && *q == '.') {
    const char* s = ++q;
    while (q < e && isDigit(*q)) ++q;
    if (q == s) treePath();
    isFloat = true;
  }
  if (q < e && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < e && (*q == '+' || *q == '-')) ++q;
    const char* s = q;
    while (q < e && isDigit(*q)) ++q;
    if (q == s) treePath();
    isFloat = true;
  }
  if (q != e) treePath();

  JsonNumber n;
  if (!isFloat) {
    // Integers beyond 64 bits fall through to a float, as in the tree reader.
    if (*p == '-') {
      auto r = std::from_chars(p, e, n.i);
      if (r.ec == std::errc() && r.ptr == e) {
        n.type = JsonNumber::Int;
        return n;
      }
    } else {
      auto r = std::from_chars(p, e, n.u);
      if (r.ec == std::errc() && r.ptr == e) {
        n.type = JsonNumber::Uint;
        return n;
      }
    }
  }
  auto r = std::from_chars(p, e, n.d);
  if (r.ec != std::errc() || r.ptr != e) treePath();
  n.type = JsonNumber::Float;
  return n;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" at s[i], -1 when there is none.
int escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Appends the string whose text between the quotes is s. A lone surrogate escape reads as
// U+FFFD, as the tree reader reads it.
void unescape(std::string_view s, std::string& out) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    auto bs = static_cast<const char*>(std::memchr(s.data() + i, '\\', n - i));
    size_t j = bs ? static_cast<size_t>(bs - s.data()) : n;
    out.append(s.data() + i, j - i);
    i = j;
    if (i == n) break;
    if (i + 1 >= n) treePath();
    char c = s[i + 1];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        int u = escapedUnit(s, i);
        if (u < 0) treePath();
        unsigned cp = static_cast<unsigned>(u);
        if (u >= 0xd800 && u <= 0xdbff) {
          int lo = escapedUnit(s, i + 6);
          if (lo >= 0xdc00 && lo <= 0xdfff) {
            cp = 0x10000 + ((static_cast<unsigned>(u) - 0xd800) << 10) + (static_cast<unsigned>(lo) - 0xdc00);
            i += 6;
          } else {
            cp = 0xfffd;
          }
        } else if (u >= 0xdc00 && u <= 0xdfff) {
          cp = 0xfffd;
        }
        appendUtf8(out, cp);
        i += 6;
        continue;
      }
      default:
        treePath();
    }
    i += 2;
  }
}

// simdjson's iterators are unequal to their end for as long as they are open.
template <class It>
bool isOpen(const It& it) {
  return it != it;
}

}  // namespace

std::string JsonNumber::text() const {
  switch (type) {
    case Int:
      return std::to_string(i);
    case Uint:
      return std::to_string(u);
    default:
      return goJsonFloat(d);
  }
}

JsonKind TextReader::kind() {
  od::json_type t;
  if (impl_.cur.type().get(t)) treePath();
  switch (t) {
    case od::json_type::array:
      return JsonKind::Array;
    case od::json_type::object:
      return JsonKind::Object;
    case od::json_type::number:
      return JsonKind::Number;
    case od::json_type::string:
      return JsonKind::String;
    case od::json_type::boolean:
      return JsonKind::Bool;
    case od::json_type::null:
      return JsonKind::Null;
  }
  treePath();
}

std::string TextReader::kindText() {
  switch (kind()) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return "bool";
    case JsonKind::String:
      return "string";
    case JsonKind::Array:
      return "array";
    case JsonKind::Object:
      return "object";
    case JsonKind::Number:
      break;
  }
  return "number " + number().text();
}

bool TextReader::boolean() {
  impl_.pending = false;
  std::string_view t = tokenOf(impl_.cur);
  if (t == "true") return true;
  if (t != "false") treePath();
  return false;
}

JsonNumber TextReader::number() {
  impl_.pending = false;
  return parseNumber(tokenOf(impl_.cur));
}

std::string_view TextReader::string() {
  impl_.pending = false;
  std::string_view t = tokenOf(impl_.cur);
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') treePath();
  // A string left to simdjson to pass over is taken for a key when a colon follows it, which
  // would let `"a":"b":"c"` through: the string is moved past here, so that the colon is an error.
  od::raw_json_string raw;
  if (impl_.cur.get_raw_json_string().get(raw)) treePath();
  std::string_view s = t.substr(1, t.size() - 2);
  // The text is valid UTF-8 without raw control characters (simdjson checked it as a whole).
  if (!std::memchr(s.data(), '\\', s.size())) return s;
  impl_.scratch.clear();
  unescape(s, impl_.scratch);
  return impl_.scratch;
}

void TextReader::skip() {
  switch (kind()) {
    case JsonKind::Null:
      impl_.pending = false;
      if (tokenOf(impl_.cur) != "null") treePath();
      return;
    case JsonKind::Bool:
      (void)boolean();
      return;
    case JsonKind::Number:
      (void)number();
      return;
    case JsonKind::String:
      (void)string();
      return;
    case JsonKind::Array:
      beginArray();
      while (nextElement()) {
      }
      return;
    case JsonKind::Object: {
      beginObject();
      std::string_view key;
      while (nextField(key)) {
      }
      return;
    }
  }
}

ojson TextReader::tree() {
  switch (kind()) {
    case JsonKind::Null:
      skip();
      return nullptr;
    case JsonKind::Bool:
      return boolean();
    case JsonKind::Number: {
      JsonNumber n = number();
      if (n.type == JsonNumber::Int) return n.i;
      if (n.type == JsonNumber::Uint) return n.u;
      return n.d;
    }
    case JsonKind::String:
      return std::string(string());
    case JsonKind::Array: {
      ojson a = ojson::array();
      beginArray();
      while (nextElement()) a.push_back(tree());
      return a;
    }
    case JsonKind::Object: {
      ojson o = ojson::object();
      beginObject();
      std::string_view k;
      while (nextField(k)) {
        std::string key(k);
        ojson v = tree();
        // A repeated key keeps its first place and takes the last value, as in the tree reader.
        o[key] = std::move(v);
      }
      return o;
    }
  }
  treePath();
}

void TextReader::beginArray() {
  impl_.pending = false;
  if (impl_.frames.size() >= static_cast<size_t>(kMaxJsonDepth)) treePath();
  od::array a;
  if (impl_.cur.get_array().get(a)) treePath();
  Impl::Frame f;
  if (a.begin().get(f.elements)) treePath();
  impl_.frames.push_back(f);
}

bool TextReader::nextElement() {
  if (impl_.pending) skip();
  Impl::Frame& f = impl_.frames.back();
  if (f.started) {
    ++f.elements;
  } else {
    f.started = true;
  }
  if (!isOpen(f.elements)) {
    impl_.frames.pop_back();
    return false;
  }
  if ((*f.elements).get(impl_.cur)) treePath();
  impl_.pending = true;
  return true;
}

void TextReader::beginObject() {
  impl_.pending = false;
  if (impl_.frames.size() >= static_cast<size_t>(kMaxJsonDepth)) treePath();
  od::object o;
  if (impl_.cur.get_object().get(o)) treePath();
  Impl::Frame f;
  if (o.begin().get(f.fields)) treePath();
  impl_.frames.push_back(f);
}

bool TextReader::nextField(std::string_view& key) {
  if (impl_.pending) skip();
  Impl::Frame& f = impl_.frames.back();
  if (f.started) {
    ++f.fields;
  } else {
    f.started = true;
  }
  if (!isOpen(f.fields)) {
    impl_.frames.pop_back();
    return false;
  }
  od::field field;
  if ((*f.fields).get(field)) treePath();
  // The key's text starts after its opening quote and ends at the first quote, unless the key
  // holds an escape (simdjson checked that the string is closed before the end of the text).
  auto p = reinterpret_cast<const char*>(field.key().raw());
  const char* q = p;
  while (q < impl_.end && *q != '"' && *q != '\\') ++q;
  if (q < impl_.end && *q == '"') {
    key = std::string_view(p, static_cast<size_t>(q - p));
  } else {
    while (q < impl_.end && *q != '"') q += *q == '\\' ? 2 : 1;
    if (q >= impl_.end) treePath();
    impl_.keyScratch.clear();
    unescape(std::string_view(p, static_cast<size_t>(q - p)), impl_.keyScratch);
    key = impl_.keyScratch;
  }
  impl_.cur = field.value();
  impl_.pending = true;
  return true;
}

namespace {

// One parser per thread, kept between texts (its buffers are the cost of a parse); texts above
// kKeepFor, or a text read while the thread's parser is busy, get a parser of their own.
constexpr size_t kKeepFor = 4u << 20;

struct Parser {
  od::parser parser;
  std::unique_ptr<char[]> buf;
  size_t cap = 0;
  bool busy = false;
};

struct Busy {
  Parser& p;
  explicit Busy(Parser& parser) : p(parser) { p.busy = true; }
  ~Busy() { p.busy = false; }
};

}  // namespace

bool useTextReader(size_t textSize) {
  if (libraryOpen.load(std::memory_order_acquire)) return true;
  // A program that links simdjson (the benchmark and fuzz programs) has it open from the start.
  static const bool linked = ::dlopen(VN_SIMDJSON_SONAME, RTLD_LAZY | RTLD_NOLOAD) != nullptr;
  // Counted over the run: a list of many short pages opens it after the first few.
  static std::atomic<size_t> seen{0};
  if (seen.fetch_add(textSize, std::memory_order_relaxed) + textSize < kOpenFor && !linked) return false;
  return libraryActiveImplementation() != nullptr;
}

bool readDocument(std::string_view text, void (*read)(TextReader&, void*), void* arg) {
  if (!libraryActiveImplementation()) return false;
  thread_local Parser kept;
  std::unique_ptr<Parser> own;
  Parser* p = &kept;
  if (kept.busy || text.size() > kKeepFor) {
    own = std::make_unique<Parser>();
    p = own.get();
  }
  Busy busy(*p);
  const size_t need = text.size() + simdjson::SIMDJSON_PADDING;
  if (p->cap < need) {
    p->buf.reset(new char[need]);
    p->cap = need;
  }
  if (!text.empty()) std::memcpy(p->buf.get(), text.data(), text.size());
  std::memset(p->buf.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);

  od::document doc;
  if (p->parser.iterate(p->buf.get(), text.size(), p->cap).get(doc)) return false;
  // A lone scalar is left to the tree reader: it is rare, and simdjson reads those apart.
  od::json_type type;
  if (doc.type().get(type) || (type != od::json_type::array && type != od::json_type::object)) return false;
  TextReader::Impl impl;
  impl.end = p->buf.get() + text.size();
  impl.frames.reserve(16);
  if (doc.get_value().get(impl.cur)) return false;
  impl.pending = true;
  TextReader in(impl);
  try {
    read(in, arg);
    if (impl.pending) in.skip();
  } catch (const NeedsTreePath&) {
    return false;
  }
  // Anything after the value is an error for the tree reader to word.
  const char* at = nullptr;
  return doc.current_location().get(at) != simdjson::SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Writing.

void MemberWriter::appendKey(std::string& out, std::string_view k) {
  for (char c : k) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      appendJsonString(out, k);
      return;
    }
  }
  out += '"';
  out += k;
  out += '"';
}

void appendUuidText(std::string& out, const UUID& u) {
  static constexpr char hex[] = "0123456789abcdef";
  char s[38];
  s[0] = '"';
  int k = 1;
  const auto& b = u.bytes();
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s[k++] = '-';
    s[k++] = hex[b[i] >> 4];
    s[k++] = hex[b[i] & 15];
  }
  s[k++] = '"';
  out.append(s, static_cast<size_t>(k));
}

void appendInteger(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace vn::vnapiv1::detail

// ---------------------------------------------------------------------------------------------
// Members read straight off a plain object.

namespace vn::vnapiv1 {

bool readPlainMembers(std::string_view text, const std::vector<PlainMember>& members) {
  // The whole text is checked by simdjson's own reader (which refuses what the decoders refuse,
  // nesting a little short of their limit included, or more), and only the members are read.
  constexpr size_t kDepth = kMaxJsonDepth - 2;
  if (members.size() > 64 || !detail::useTextReader(text.size())) return false;  // simdjson not open
  thread_local simdjson::dom::parser parser;
  thread_local std::string buf;
  if (parser.max_depth() != kDepth && parser.allocate(std::max<size_t>(text.size(), 64), kDepth)) return false;
  buf.resize(text.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(buf.data(), text.data(), text.size());
  std::memset(buf.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  simdjson::dom::element root;
  simdjson::dom::object obj;
  if (parser.parse(buf.data(), text.size(), false).get(root) || root.get_object().get(obj)) return false;
  std::uint64_t seen = 0;
  for (auto [key, value] : obj) {
    size_t i = 0;
    while (i < members.size() && members[i].key != key) ++i;
    if (i == members.size()) continue;
    if (seen & (std::uint64_t{1} << i)) return false;  // the tree's rule for a repeated key
    seen |= std::uint64_t{1} << i;
    const PlainMember& m = members[i];
    if (m.integer ? value.get_int64().get(*m.integer) : value.get_bool().get(*m.boolean)) return false;
  }
  return true;
}

}  // namespace vn::vnapiv1

// The header's calls into the library, served by the opened one (see above; readDocument
// makes sure it is open before the parser runs). Where the library is linked too (the benchmark
// and fuzz programs), this definition takes the place of the library's own, and forwards to it.
simdjson::internal::atomic_ptr<const simdjson::implementation>& simdjson::get_active_implementation() {
  return vn::vnapiv1::detail::libraryActiveImplementation()();
}
double simdjson::internal::from_chars(const char* first) noexcept {
  return vn::vnapiv1::detail::library().fromChars(first);
}
double simdjson::internal::from_chars(const char* first, const char* end) noexcept {
  return vn::vnapiv1::detail::library().fromCharsUpTo(first, end);
}
