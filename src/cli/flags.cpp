// Flags and flag sets: values, parsing of one value, lookups and the "Flags:" lines of help.
#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "cli/command.h"
#include "cli/detail.h"
#include "core/gofmt.h"

namespace vn::cli {

namespace detail {

// The substr count is clamped to what s holds, so an s shorter than p compares unequal instead of
// reading past the end. An empty p matches everything, which is how completing an empty word
// offers all candidates.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string trimRightSpace(std::string_view s) {
  size_t n = s.size();
  while (n > 0) {
    char c = s[n - 1];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      --n;
    else
      break;
  }
  return std::string(s.substr(0, n));
}

namespace {
// Callers pass the whole text as typed, not the part left after the sign or base prefix is
// stripped, so the message quotes what the user wrote.
Error numError(const std::string& fn, const std::string& s, const char* what) {
  return Error(fmt::format("strconv.{}: parsing {}: {}", fn, goQuote(s), what));
}

// The fallback 99 is above every base parseGoInt picks, so its single d >= base test rejects both
// foreign characters and digits too large for the base: '8' in base 8, or 'g' (16) in base 16.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Go accepts underscores between digits (and after a base prefix) when the base is implied.
bool underscoresOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    // Setting bit 0x20 folds ASCII capitals to small letters, so "0X" and "0x" are the same
    // prefix.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      // The prefix counts as a digit, so "0x_1" is accepted while "_1" is not.
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    char l = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // An underscore must directly follow a digit or the prefix: "1__0" fails at the second one,
      // and "1_" fails at the final return.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

// Overflow only sets a flag and the scan goes on, so a bad character later in the text wins:
// twenty nines followed by "x" report invalid syntax, not value out of range.
Result<long long> parseGoInt(const std::string& s) {
  const std::string fn = "ParseInt";
  if (s.empty()) return fail(numError(fn, s, "invalid syntax"));
  std::string_view u = s;
  bool neg = false;
  if (u[0] == '+' || u[0] == '-') {
    neg = u[0] == '-';
    u.remove_prefix(1);
  }
  if (u.empty()) return fail(numError(fn, s, "invalid syntax"));
  std::string_view digits = u;
  unsigned base = 10;
  if (u[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" therefore takes the octal
    // branch, where 'x' is no digit and gives invalid syntax.
    char p = u.size() >= 3 ? static_cast<char>(u[1] | 0x20) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      digits.remove_prefix(2);
    } else {
      // A leading zero means octal: "010" is 8 and "08" is an error. For a plain "0" no digits
      // remain, the loop does not run and v stays 0.
      base = 8;
      digits.remove_prefix(1);
    }
  }
  unsigned long long v = 0;
  bool underscores = false, range = false;
  for (char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned d = static_cast<unsigned>(digitValue(c));
    if (d >= base) return fail(numError(fn, s, "invalid syntax"));
    // Tests v * base + d against the maximum without computing it, since the unsigned product
    // would wrap silently.
    if (v > (ULLONG_MAX - d) / base)
      range = true;
    else
      v = v * base + d;
  }
  // Checks u rather than digits, because an underscore right after the base prefix is legal and
  // the prefix has already been cut from digits.
  if (underscores && !underscoresOk(u)) return fail(numError(fn, s, "invalid syntax"));
  // The negative side reaches one further: 9223372036854775807 is the largest positive value, but
  // 9223372036854775808 is allowed after a minus.
  const unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX) + (neg ? 1ULL : 0ULL);
  if (range || v > limit) return fail(numError(fn, s, "value out of range"));
  // The magnitude of LLONG_MIN does not fit a long long, so it is returned directly instead of
  // being converted and negated.
  if (neg) return v == limit ? LLONG_MIN : -static_cast<long long>(v);
  return static_cast<long long>(v);
}

// Only these exact spellings count; "tRUE" or "yes" is an error.
Result<bool> parseGoBool(const std::string& s) {
  static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* y : yes)
    if (s == y) return true;
  for (auto* n : no)
    if (s == n) return false;
  return fail(numError("ParseBool", s, "invalid syntax"));
}

// An empty text gives no fields at all, while "," gives two empty ones. The text a,"b,c",d gives
// a, then b,c without its quotes, then d.
std::vector<std::string> splitCommaList(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < s.size() && s[i] == '"') {
      // Quoted field: "" is a quote, the field ends at the closing quote.
      size_t k = i + 1;
      bool closed = false;
      while (k < s.size()) {
        if (s[k] == '"') {
          if (k + 1 < s.size() && s[k + 1] == '"') {
            field += '"';
            k += 2;
            continue;
          }
          closed = true;
          ++k;
          break;
        }
        field += s[k++];
      }
      // In "a"b,c the closing quote is followed by b, so the first field becomes "a"b with its
      // quotes and the second is c. An unclosed quote is likewise split at the next comma.
      if (!closed || (k < s.size() && s[k] != ',')) {
        // Not a well-formed quoted field: keep the text as typed up to the next comma.
        size_t end = s.find(',', i);
        field = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
        k = end == std::string::npos ? s.size() : end;
      }
      out.push_back(field);
      i = k;
    } else {
      size_t end = s.find(',', i);
      out.push_back(s.substr(i, end == std::string::npos ? std::string::npos : end - i));
      i = end == std::string::npos ? s.size() : end;
    }
    if (i >= s.size()) break;
    ++i;  // the comma
    if (i == s.size()) {
      out.emplace_back();
      break;
    }
  }
  return out;
}

// The changed mark is set only after a value parsed, so a rejected value leaves both the old value
// and the mark alone. List flags depend on that mark to tell their default from values already
// given.
Error setFlagValue(Flag& f, const std::string& value) {
  Error err;
  switch (f.type) {
    case FlagType::String:
      f.str = value;
      break;
    case FlagType::Bool: {
      auto b = parseGoBool(value);
      if (b)
        f.b = *b;
      else
        err = b.error();
      break;
    }
    case FlagType::Int: {
      auto i = parseGoInt(value);
      if (i)
        f.i = *i;
      else
        err = i.error();
      break;
    }
    case FlagType::StringSlice: {
      auto items = splitCommaList(value);
      // The first occurrence replaces the default and later ones append: with default [x], "a,b"
      // and then "c" leave [a,b,c].
      if (!f.changed)
        f.list = std::move(items);
      else
        f.list.insert(f.list.end(), items.begin(), items.end());
      break;
    }
    // The value is kept whole, so "a,b" is one element here but two in a StringSlice.
    case FlagType::StringArray:
      if (!f.changed) f.list.clear();
      f.list.push_back(value);
      break;
  }
  if (err) {
    std::string name = f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
    return Error(fmt::format("invalid argument {} for {} flag: {}", goQuote(value), goQuote(name), err.message()));
  }
  f.changed = true;
  return {};
}

std::string directiveNames(int d) {
  static const std::pair<int, const char*> names[] = {
      {CompError, "ShellCompDirectiveError"},           {CompNoSpace, "ShellCompDirectiveNoSpace"},
      {CompNoFileComp, "ShellCompDirectiveNoFileComp"}, {CompFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {CompFilterDirs, "ShellCompDirectiveFilterDirs"}, {CompKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  // Names follow the order of the table and are joined with commas. Bits the table does not list
  // are ignored, so a value with none of its bits reads as the default directive.
  std::string out;
  for (auto& [bit, name] : names) {
    if (d & bit) {
      if (!out.empty()) out += ", ";
      out += name;
    }
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

}  // namespace detail

namespace {
// Elements are not quoted, so one element "a,b" looks like two and the text cannot be split back
// reliably. An empty list gives "[]", the form isZeroDefault compares with.
std::string listText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += v[i];
  }
  return out + "]";
}
}  // namespace

std::string Flag::valueString() const {
  switch (type) {
    case FlagType::String:
      return str;
    case FlagType::Bool:
      return b ? "true" : "false";
    case FlagType::Int:
      return std::to_string(i);
    case FlagType::StringSlice:
    case FlagType::StringArray:
      return listText(list);
  }
  return {};
}

// These are the words help prints after a flag name. A StringSlice reads "strings" here, which is
// why typed() substitutes another word in its error.
std::string Flag::typeName() const {
  switch (type) {
    case FlagType::String:
      return "string";
    case FlagType::Bool:
      return "bool";
    case FlagType::Int:
      return "int";
    case FlagType::StringSlice:
      return "strings";
    case FlagType::StringArray:
      return "stringArray";
  }
  return {};
}

// Each flag has its own heap allocation, so the pointers in flags_ and the returned reference stay
// valid when the vectors grow. Duplicate names are not rejected; lookups by name return the first
// one added.
Flag& FlagSet::add(Flag f) {
  owned_.push_back(std::make_unique<Flag>(std::move(f)));
  flags_.push_back(owned_.back().get());
  return *owned_.back();
}

namespace {
// Leaves the value itself unset: each caller must also store its default in the matching field, or
// a getter would not return it before parsing.
Flag makeFlag(const std::string& name, const std::string& shorthand, const std::string& usage, FlagType t,
              std::string def) {
  Flag f;
  f.name = name;
  f.shorthand = shorthand;
  f.usage = usage;
  f.type = t;
  f.defValue = std::move(def);
  return f;
}
}  // namespace

Flag& FlagSet::String(const std::string& name, const std::string& shorthand, const std::string& def,
                      const std::string& usage) {
  Flag f = makeFlag(name, shorthand, usage, FlagType::String, def);
  f.str = def;
  return add(std::move(f));
}

Flag& FlagSet::Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage) {
  Flag f = makeFlag(name, shorthand, usage, FlagType::Bool, def ? "true" : "false");
  // A non-empty noOptDefVal marks a flag that can stand without a value. Completion reads it too,
  // and then treats the word after the flag as an ordinary argument.
  f.noOptDefVal = "true";
  f.b = def;
  return add(std::move(f));
}

Flag& FlagSet::Int(const std::string& name, const std::string& shorthand, long long def, const std::string& usage) {
  Flag f = makeFlag(name, shorthand, usage, FlagType::Int, std::to_string(def));
  f.i = def;
  return add(std::move(f));
}

Flag& FlagSet::StringSlice(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                           const std::string& usage) {
  Flag f = makeFlag(name, shorthand, usage, FlagType::StringSlice, listText(def));
  f.list = def;
  return add(std::move(f));
}

Flag& FlagSet::StringArray(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                           const std::string& usage) {
  Flag f = makeFlag(name, shorthand, usage, FlagType::StringArray, listText(def));
  f.list = def;
  return add(std::move(f));
}

namespace {
// The normaliser set on the nearest command up the tree (normally the root).
const NormalizeFn* treeNormalizer(const Command* c, const NormalizeFn& own) {
  // The set's own normaliser wins. Otherwise the walk starts at the owning command itself and
  // takes the first one found on the way up; with no owner there is none.
  if (own) return &own;
  for (; c; c = c->parent())
    if (c->globalNormalizationFunc()) return &c->globalNormalizationFunc();
  return nullptr;
}
}  // namespace

std::string FlagSet::normalize(const std::string& name) const {
  const NormalizeFn* n = treeNormalizer(owner_, normalize_);
  return n ? (*n)(*this, name) : name;
}

Flag* FlagSet::findOwn(const std::string& name) const {
  // Exact names first: the common case needs no call of the normaliser per flag.
  for (Flag* f : flags_)
    if (f->name == name) return f;
  const NormalizeFn* norm = treeNormalizer(owner_, normalize_);
  if (!norm) return nullptr;
  // Both the wanted and the registered name are normalised, since either may use the other
  // spelling. With a normaliser that turns '_' into '-', "my_flag" and "my-flag" find each other.
  std::string n = (*norm)(*this, name);
  for (Flag* f : flags_)
    if ((*norm)(*this, f->name) == n) return f;
  return nullptr;
}

Flag* FlagSet::findOwnShorthand(char c) const {
  for (Flag* f : flags_)
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f;
  return nullptr;
}

// When a fallback command is set it answers the whole lookup, and this set's own flags are not
// searched.
Flag* FlagSet::lookup(const std::string& name) const {
  if (fallback_) return fallback_->flag(name);
  return findOwn(name);
}

Flag* FlagSet::shorthandLookup(char c) const {
  if (fallback_) return fallback_->shorthandFlag(c);
  return findOwnShorthand(c);
}

std::vector<Flag*> FlagSet::sorted() const {
  // Sorts a copy of the pointers, so flags_ keeps its registration order. Flags with equal names
  // stay in that order too.
  std::vector<Flag*> v = flags_;
  std::stable_sort(v.begin(), v.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return v;
}

Error FlagSet::set(const std::string& name, const std::string& value) {
  Flag* f = lookup(name);
  if (!f) return Error("no such flag -" + name);
  return detail::setFlagValue(*f, value);
}

// An unknown name gives false, not an error.
bool FlagSet::changed(const std::string& name) const {
  Flag* f = lookup(name);
  return f && f->changed;
}

namespace {
// Shared check of the getters: the name must exist and the type must match exactly. Reading a
// StringSlice with getInt fails with "trying to get int value of flag of type stringSlice".
Result<Flag*> typed(const FlagSet& fs, const std::string& name, FlagType t, const char* want) {
  Flag* f = fs.lookup(name);
  if (!f) return failf("flag accessed but not defined: {}", name);
  if (f->type != t) {
    std::string have = f->type == FlagType::StringSlice ? "stringSlice" : f->typeName();
    return failf("trying to get {} value of flag of type {}", want, have);
  }
  return f;
}
}  // namespace

Result<std::string> FlagSet::getString(const std::string& name) const {
  auto f = typed(*this, name, FlagType::String, "string");
  if (!f) return fail(f.error());
  return (*f)->str;
}

Result<bool> FlagSet::getBool(const std::string& name) const {
  auto f = typed(*this, name, FlagType::Bool, "bool");
  if (!f) return fail(f.error());
  return (*f)->b;
}

Result<long long> FlagSet::getInt(const std::string& name) const {
  auto f = typed(*this, name, FlagType::Int, "int");
  if (!f) return fail(f.error());
  return (*f)->i;
}

Result<std::vector<std::string>> FlagSet::getStringSlice(const std::string& name) const {
  auto f = typed(*this, name, FlagType::StringSlice, "stringSlice");
  if (!f) return fail(f.error());
  return (*f)->list;
}

Result<std::vector<std::string>> FlagSet::getStringArray(const std::string& name) const {
  auto f = typed(*this, name, FlagType::StringArray, "stringArray");
  if (!f) return fail(f.error());
  return (*f)->list;
}

// Adds only the pointer and takes no ownership, so the flag's owner must outlive this set.
void FlagSet::addShared(Flag* f) { flags_.push_back(f); }

namespace {
// Compares the default's text, not the current value, so help shows the same default after
// parsing.
bool isZeroDefault(const Flag& f) {
  switch (f.type) {
    case FlagType::String:
      return f.defValue.empty();
    case FlagType::Bool:
      return f.defValue == "false";
    case FlagType::Int:
      return f.defValue == "0";
    case FlagType::StringSlice:
    case FlagType::StringArray:
      return f.defValue == "[]" || f.defValue.empty();
  }
  return true;
}
}  // namespace

std::string FlagSet::flagUsages() const {
  // Each line: the names and type word, a NUL where the padding goes, then the usage text.
  std::vector<std::string> lines;
  size_t maxlen = 0;
  for (const Flag* f : sorted()) {
    if (f->hidden) continue;
    // The six spaces are as wide as "  -x, ", so long names line up with or without a shorthand.
    std::string line = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    // A back-quoted word of the usage names the value and replaces the type word.
    std::string usage = f->usage;
    std::string varname;
    size_t q1 = usage.find('`');
    // Without a first quote q2 is npos as well, and a single unpaired quote leaves the usage as it
    // is. The usage "write to `file`" gives the value name file and the text "write to file".
    size_t q2 = q1 == std::string::npos ? q1 : usage.find('`', q1 + 1);
    if (q2 != std::string::npos) {
      varname = usage.substr(q1 + 1, q2 - q1 - 1);
      usage = usage.substr(0, q1) + varname + usage.substr(q2 + 1);
    } else {
      varname = f->type == FlagType::Bool ? "" : f->typeName();
    }
    if (!varname.empty()) line += " " + varname;
    if (!f->noOptDefVal.empty()) {
      if (f->type == FlagType::String)
        line += "[=\"" + f->noOptDefVal + "\"]";
      else if (f->type != FlagType::Bool || f->noOptDefVal != "true")
        line += "[=" + f->noOptDefVal + "]";
    }
    line += '\0';
    // Measured before the usage is added, and with the NUL counted, so maxlen - sidx below is at
    // least 1 and cannot wrap.
    maxlen = std::max(maxlen, line.size());
    line += usage;
    if (!isZeroDefault(*f)) {
      if (f->type == FlagType::String)
        line += " (default " + goQuote(f->defValue) + ")";
      else
        line += " (default " + f->defValue + ")";
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const std::string& line : lines) {
    size_t sidx = line.find('\0');
    std::string rest = line.substr(sidx + 1);
    // Continuation lines of a multi-line usage start under the first one.
    std::string indented;
    for (char c : rest) {
      indented += c;
      // The usage text starts at column sidx + 1 + (maxlen - sidx) + 1, which is maxlen + 2 for
      // every line. With maxlen 20 and a left part of 12, that is 12 + 1 + 8 + 1 = 22.
      if (c == '\n') indented.append(maxlen + 2, ' ');
    }
    out += line.substr(0, sidx) + " " + std::string(maxlen - sidx, ' ') + " " + indented + "\n";
  }
  return out;
}

}  // namespace vn::cli
