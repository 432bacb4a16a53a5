/*
 * Finds a terminal's compiled terminfo entry on disk, parses it, and reduces it to the few
 * abilities the screen uses. TerminfoDirectories builds the search list, ReadTerminfo tries each
 * place on it and passes the bytes to ParseTerminfo, and AbilitiesFor reads the parsed entry
 * through the two lookup functions. An unreadable or malformed file gives an empty result, so the
 * search moves on to the next place. LocaleIsUtf8 stands apart and works only on the strings it is
 * given.
 */
#include "screen/terminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace fenlimar {
namespace {

constexpr int kLegacyMagic = 0432;     // numbers of 16 bits
constexpr int kExtendedMagic = 01036;  // numbers of 32 bits
// A compiled entry is small; a file much larger is no entry.
constexpr size_t kMaxEntrySize = 1 << 16;

// Little-endian and signed: 0x1A 0x01 gives 282 (octal 0432), and 0xFF 0xFF gives -1. The caller
// must make sure that at + 1 lies within the bytes, as nothing is checked here.
int Short(std::string_view bytes, size_t at) {
  const auto lo = static_cast<unsigned char>(bytes[at]);
  const auto hi = static_cast<unsigned char>(bytes[at + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

int Long(std::string_view bytes, size_t at) {
  std::uint32_t v = 0;
  // Starts from the highest byte, so the one at `at` ends up lowest; the shifts are done unsigned
  // and the sign comes only with the cast.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return static_cast<std::int32_t>(v);
}

std::string ReadSmallFile(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return bytes;
  char buf[4096];
  // The size is tested before each read, so the result can pass the limit by up to one buffer.
  // That excess makes ParseTerminfo refuse the file instead of parsing a truncated one.
  for (ssize_t n; bytes.size() <= kMaxEntrySize && (n = ::read(fd, buf, sizeof buf)) > 0;)
    bytes.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

}  // namespace

int TerminfoNumberOf(const TerminfoEntry& entry, TerminfoNumber which) {
  const auto i = static_cast<size_t>(which);
  // An entry may hold fewer numbers than the standard order has places; a place past its end
  // counts as absent.
  return i < entry.numbers.size() ? entry.numbers[i] : -1;
}

const std::string* TerminfoStringOf(const TerminfoEntry& entry, TerminfoString which) {
  const auto i = static_cast<size_t>(which);
  // The pointer leads into `entry` and is good only while that entry lives unchanged.
  return i < entry.strings.size() && entry.strings[i] ? &*entry.strings[i] : nullptr;
}

std::optional<TerminfoEntry> ParseTerminfo(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.size() > kMaxEntrySize) return std::nullopt;
  const int magic = Short(bytes, 0);
  const int namesSize = Short(bytes, 2), booleans = Short(bytes, 4), numbers = Short(bytes, 6);
  const int strings = Short(bytes, 8), tableSize = Short(bytes, 10);
  // Negative sizes must go before the casts to size_t below, which would turn -1 into a huge
  // value.
  if ((magic != kLegacyMagic && magic != kExtendedMagic) || namesSize < 0 || booleans < 0 || numbers < 0 ||
      strings < 0 || tableSize < 0)
    return std::nullopt;
  // Only the numbers widen; string offsets take two bytes in both formats.
  const size_t width = magic == kExtendedMagic ? 4 : 2;
  size_t at = 12 + static_cast<size_t>(namesSize) + static_cast<size_t>(booleans);
  // With 20 bytes of names and 37 booleans, 12 + 57 = 69 becomes 70.
  at += at % 2;  // the numbers start on an even byte
  const size_t numbersAt = at;
  const size_t offsetsAt = numbersAt + static_cast<size_t>(numbers) * width;
  const size_t tableAt = offsetsAt + static_cast<size_t>(strings) * 2;
  // The numbers and offsets lie before the table, so this one check covers every read in both
  // loops. Bytes after the table are allowed.
  if (tableAt + static_cast<size_t>(tableSize) > bytes.size()) return std::nullopt;
  const std::string_view table = bytes.substr(tableAt, static_cast<size_t>(tableSize));
  TerminfoEntry entry;
  for (size_t i = 0; i < static_cast<size_t>(numbers); ++i) {
    const int v = width == 4 ? Long(bytes, numbersAt + i * 4) : Short(bytes, numbersAt + i * 2);
    entry.numbers.push_back(v < 0 ? -1 : v);
  }
  for (size_t i = 0; i < static_cast<size_t>(strings); ++i) {
    const int offset = Short(bytes, offsetsAt + i * 2);
    // In a table "ab\0cd\0", offset 3 finds its end at 5 and gives "cd". A string with no NUL
    // inside the table counts as absent.
    const size_t end = offset < 0 ? std::string_view::npos : table.find('\0', static_cast<size_t>(offset));
    if (offset < 0 || static_cast<size_t>(offset) >= table.size() || end == std::string_view::npos) {
      // The empty slot keeps later strings at their standard places.
      entry.strings.emplace_back();  // absent (-1), cancelled (-2), or not within the table
      continue;
    }
    entry.strings.emplace_back(
        std::string(table.substr(static_cast<size_t>(offset), end - static_cast<size_t>(offset))));
  }
  return entry;
}

std::vector<std::string> TerminfoDirectories(const char* terminfo, const char* home, const char* terminfoDirs) {
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  std::vector<std::string> dirs;
  if (terminfo != nullptr && *terminfo != '\0') dirs.emplace_back(terminfo);
  if (home != nullptr && *home != '\0') dirs.push_back(std::string(home) + "/.terminfo");
  if (terminfoDirs != nullptr && *terminfoDirs != '\0') {
    const std::string_view list = terminfoDirs;
    size_t start = 0;
    for (;;) {
      const size_t end = list.find(':', start);
      const std::string_view dir =
          list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // "/a::/b" gives /a, the three system directories, then /b. A trailing colon also leaves an
      // empty last piece, since the loop ends only after adding it.
      if (dir.empty())
        dirs.insert(dirs.end(), system.begin(), system.end());
      else
        dirs.emplace_back(dir);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  dirs.insert(dirs.end(), system.begin(), system.end());
  return dirs;
}

std::optional<TerminfoEntry> ReadTerminfo(std::string_view name, const std::vector<std::string>& directories) {
  // A name is one file name: none that could lead elsewhere.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  char hex[3];
  // The cast keeps a byte above 0x7F from being sign-extended into more than two digits. For
  // "xterm" the subdirectories are "x", then "78".
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& dir : directories) {
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      const std::string bytes = ReadSmallFile(std::string(dir).append("/").append(sub).append("/").append(name));
      if (bytes.empty()) continue;
      // A file that does not parse does not end the search; a later directory may hold a good one.
      if (auto entry = ParseTerminfo(bytes)) return entry;
    }
  }
  return std::nullopt;
}

std::optional<TerminalAbilities> AbilitiesFor(const TerminfoEntry* entry, bool utf8, bool noColour) {
  if (entry == nullptr) return std::nullopt;
  const std::string* cup = TerminfoStringOf(*entry, kCursorAddress);
  if (cup == nullptr || !cup->starts_with("\x1b[")) return std::nullopt;
  TerminalAbilities a;
  // An absent number is -1 and so fails the comparison with 8.
  a.colours =
      !noColour && TerminfoNumberOf(*entry, kMaxColors) >= 8 && TerminfoStringOf(*entry, kSetAForeground) != nullptr;
  // Both strings are required, as a cursor hidden without a way to show it again would stay
  // hidden.
  a.cursorVisibility =
      TerminfoStringOf(*entry, kCursorInvisible) != nullptr && TerminfoStringOf(*entry, kCursorNormal) != nullptr;
  a.utf8 = utf8;
  const std::string* acs = TerminfoStringOf(*entry, kAcsChars);
  const std::string* enter = TerminfoStringOf(*entry, kEnterAltCharsetMode);
  const std::string* exit = TerminfoStringOf(*entry, kExitAltCharsetMode);
  // The three strings are set together or not at all, since the characters mean line drawing only
  // between the enter and exit sequences.
  if (!utf8 && acs != nullptr && enter != nullptr && exit != nullptr) {
    a.lineDrawing = *acs;
    a.enterLineDrawing = *enter;
    a.exitLineDrawing = *exit;
  }
  return a;
}

bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  const char* name = nullptr;
  // The first non-empty value decides alone: LC_ALL "C" hides a LANG of "en_US.UTF-8", and the
  // answer is false.
  for (const char* v : {lcAll, lcCtype, lang}) {
    if (v != nullptr && *v != '\0') {
      name = v;
      break;
    }
  }
  if (name == nullptr) return false;
  // The character set stands after the dot, before any modifier: "en_US.UTF-8@euro", "C.utf8".
  std::string_view codeset = name;
  const size_t dot = codeset.find('.');
  if (dot == std::string_view::npos) return false;
  // In "en_US.UTF-8@euro" the dot is at 5 and the @ at 11, so 11 - 5 - 1 = 5 characters remain:
  // "UTF-8".
  codeset =
      codeset.substr(dot + 1, codeset.find('@', dot) == std::string_view::npos ? std::string_view::npos
                                                                               : codeset.find('@', dot) - dot - 1);
  std::string plain;
  for (char c : codeset) {
    // Lowers ASCII letters by hand, independent of the process's own locale; "UTF-8", "utf_8" and
    // "utf8" all become "utf8".
    if (c != '-' && c != '_') plain += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return plain == "utf8";
}

}  // namespace fenlimar
