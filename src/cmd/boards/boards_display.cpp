// How boards look on the console, and the short form of their public keys.
#include <string_view>

#include "cmd/boards/boards.h"
#include "cmd/display_helpers.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

const char* const kBoardHeader = "ID\t Name\t Category\t Model\t Arch.\t Status\t Server_status";
const char* const kNotSet = "[Not set]";
constexpr size_t kKeyEnds = 16;  // characters kept at each end of a shortened key

std::string orNotSet(const std::string& s) { return s.empty() ? kNotSet : displayText(s); }

// A PEM boundary line of a public key at pos ("-----BEGIN PUBLIC KEY-----", "--END RSA PUBLIC
// KEY-", ...): its length, or 0 when there is none there.
size_t boundaryAt(std::string_view s, size_t pos) {
  size_t i = pos;
  while (i < s.size() && s[i] == '-') ++i;
  if (i == pos) return 0;
  std::string_view rest = s.substr(i);
  size_t word = rest.starts_with("BEGIN ") ? 6 : rest.starts_with("END ") ? 4 : 0;
  if (!word) return 0;
  i += word;
  // The label: upper-case words ending in "PUBLIC KEY" (PKIX, PKCS #1 and the like).
  size_t labelStart = i;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= '0' && s[i] <= '9') || s[i] == ' ')) ++i;
  if (!s.substr(labelStart, i - labelStart).ends_with("PUBLIC KEY")) return 0;
  size_t dashes = i;
  while (i < s.size() && s[i] == '-') ++i;
  if (i == dashes) return 0;
  return i - pos;
}

// The first / last n characters of a UTF-8 text (whole when shorter), never cutting one apart.
std::string_view firstChars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t seen = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) break;
  }
  return s.substr(0, i);
}

std::string_view lastChars(std::string_view s, size_t n) {
  size_t i = s.size();
  for (size_t seen = 0; i > 0 && seen < n;) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++seen;
  }
  return s.substr(i);
}

// Without one leading and one trailing newline.
std::string_view trimOneNewline(std::string_view s) {
  if (s.ends_with('\n')) s.remove_suffix(1);
  if (s.starts_with('\n')) s.remove_prefix(1);
  return s;
}

const std::string& modelOf(const VNBoard& b) { return b.Category == VNBoardTypeRTM ? b.ModelName : b.DeviceType; }

}  // namespace

std::string extractPartialPubKey(const std::string& key) {
  std::string body;
  for (size_t i = 0; i < key.size();) {
    if (size_t n = (key[i] == '-') ? boundaryAt(key, i) : 0) {
      i += n;
      while (i < key.size() && key[i] == '\n') ++i;
      continue;
    }
    body += key[i++];
  }
  std::string_view rest = trimOneNewline(body);
  size_t firstEnd = rest.find('\n');
  std::string_view first = rest.substr(0, firstEnd);
  std::string_view last = rest.substr(rest.rfind('\n') == std::string_view::npos ? 0 : rest.rfind('\n') + 1);
  return std::string(firstChars(first, kKeyEnds)) + "[..]" + std::string(lastChars(last, kKeyEnds));
}

Error _printOneBoard(const VNBoardFull& b, bool verbose, bool single, printer::TabWriter& w) {
  if (!verbose) {
    if (single) w.println(kBoardHeader);
    return w.println(UUIDFormat(single, b.ID), "\t", displayText(b.Name), "\t", displayText(b.Category), "\t",
                     displayText(modelOf(b)), "\t", orNotSet(b.Architecture), "\t", orNotSet(b.Off), "\t",
                     orNotSet(b.ServerStatus));
  }
  w.println("ID:\t", b.ID.toString());
  w.println("Name:\t", displayText(b.Name));
  w.println("Slug:\t", orNotSet(b.Slug));
  w.println("Creation time:\t", b.CreatedAt);
  w.println("Update time:\t", b.UpdatedAt);
  w.println("Creator:\t", orNotSet(b.UserCreatorPseudo));
  w.println("Category:\t", displayText(b.Category));
  w.println("Model:\t", displayText(modelOf(b)));
  w.println("IP:\t", orNotSet(b.IP));
  w.println("Status:\t", orNotSet(b.Off));
  w.println("Server status:\t", orNotSet(b.ServerStatus));
  w.println("Architecture:\t", orNotSet(b.Architecture));
  w.println("Distribution:\t", orNotSet(b.DistributionSlug));
  PrintStatus last = w.println("MAC address:\t", orNotSet(b.MacAddress));
  if (single && b.Category == VNBoardTypeRTM) last = w.println("External infos:\t", displayText(b.ExternalInfos));
  if (b.FullData && b.Category == VNBoardTypeOTA) {
    w.println("OS:\t", displayText(b.Os));
    w.println("Pre-authorized:\t", b.PreAuthorize ? "true" : "false");
    last = w.println("Authentication(s):");
    if (b.Auths.empty()) last = w.println("    [NONE]");
    for (const auto& a : b.Auths) {
      w.println("    ID:\t", displayText(a.ID));
      // A key keeps its own line breaks inside its cell: its lines are what a user copies.
      w.println("    Public key:\t", std::string(trimOneNewline(a.Pubkey)));
      last = w.println("    Status:\t", displayText(a.Status));
    }
  }
  return last;
}

Error displayBoards(const List<VNBoard>& boards, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < boards.size(); ++i) {
    if (verbose && i > 0) w.println();
    if (!verbose && i == 0) manageHeaderPrint(kBoardHeader, w);
    VNBoardFull one;
    static_cast<VNBoard&>(one) = boards[i];
    if (Error e = _printOneBoard(one, verbose, false, w)) return e;
  }
  return {};
}

Error displayOneBoard(const VNBoardFull& board, bool verbose, printer::TabWriter& w) {
  return _printOneBoard(board, verbose, true, w);
}

}  // namespace vn::cmd
