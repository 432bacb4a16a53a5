#include "scan/upload_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/error_report.h"
#include "runtime/file_channel.h"
#include "runtime/file_names.h"
#include "runtime/standard_output.h"
#include "screen/console.h"

namespace fenlimar {
namespace {

constexpr int kListChannel = 2;
constexpr size_t kNameField = 12;
// The name field and its two blanks.
constexpr size_t kFieldWidth = kNameField + 2;
// The usual stamp's length; a line with it takes every part in fixed-size pieces.
constexpr size_t kStamp = 18;
// What building a line may write: the field in 16 bytes, the stamp, two blanks,
// the caller name's piece, then CR LF.
constexpr size_t kLineRoom = kFieldWidth + kStamp + 2 + kCallerRoom + 2;

// Lines built in standard output's buffer with one look at its room.
constexpr size_t kStdoutLinesAtOnce = 256;

// A line built apart, when the list's buffer has no room for building it there.
char g_line[kLineRoom];

// The bits of a word's first n (0 to 8) bytes as it was loaded from memory, by
// n: a table, so that no branch depends on a name's length.
constexpr auto kFirstBytes = [] {
  std::array<std::uint64_t, 9> bits{};
  for (unsigned n = 1; n <= 8; ++n) {
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    if constexpr (std::endian::native == std::endian::little) bits[n] = kAll >> (64 - 8 * n);
    else bits[n] = kAll << (64 - 8 * n);
  }
  return bits;
}();

// Builds the upload's line at `at`, which has kLineRoom bytes; gives its length.
// Fixed-size moves only: the lengths of names differ from line to line, and a
// branch on them was mispredicted for most lines. The parts are taken from the
// records they lie in, not from a copy the scan has just written: a piece that
// straddles several recent writes waits for them to reach the cache.
size_t PutUploadLine(char* at, const UploadLine& line) {
  // The name field: the name's first 12 bytes over blanks, as two 8-byte
  // words whose bytes past the name are masked to blanks.
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  std::uint64_t word[2];
  std::memcpy(word, line.name, sizeof word);
  const size_t shown = std::min(line.nameLength, kNameField);
  const size_t inFirst = std::min<size_t>(shown, 8);
  const std::uint64_t keep0 = kFirstBytes[inFirst];
  const std::uint64_t keep1 = kFirstBytes[shown - inFirst];
  word[0] = (word[0] & keep0) | (kBlanks & ~keep0);
  word[1] = (word[1] & keep1) | (kBlanks & ~keep1);
  std::memcpy(at, word, sizeof word);
  char* to = at + kFieldWidth;
  const std::string_view stamp = line.session->stamp;
  if (stamp.size() == kStamp) [[likely]] {
    // Two pieces of 16 that overlap: not a byte past the stamp.
    std::memcpy(to, stamp.data(), 16);
    std::memcpy(to + 2, stamp.data() + 2, 16);
  } else if (!stamp.empty()) {
    std::memcpy(to, stamp.data(), stamp.size());
  }
  to += stamp.size();
  to[0] = ' ';
  to[1] = ' ';
  const std::string_view caller = line.session->callerName;
  // (An empty part may have no bytes at all behind it.)
  if (!caller.empty()) std::memcpy(to + 2, caller.data(), kCallerRoom);
  return static_cast<size_t>(to + 2 - at) + caller.size();
}

}  // namespace

void OpenList(std::source_location where) {
  OpenChannel(kListChannel, FindInCurrentDirectory("FENLIMAR.INF"), OpenMode::Append, where);
  // A redirected standard output takes the lines as they are printed, and the
  // list takes each piece of them from there as it is written out: a line is
  // built once. From here on its buffer holds list lines only.
  if (ConsoleIsRedirected()) {
    FlushStdout();
    MirrorStdoutTo(kListChannel);
  }
}

void SaveList(std::source_location where) { SyncChannel(kListChannel, where); }

void KeepList() { KeepChannel(kListChannel); }

Text BuildUploadLine(std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  // The names, each copied where the line's pieces may read past it.
  char name[kNameRoom] = {};
  char caller[kCallerRoom] = {};
  fileName.copy(name, sizeof name);
  callerName.copy(caller, sizeof caller);
  const SessionParts parts{stamp.substr(0, kStamp), std::string_view(caller, std::min(callerName.size(), kCallerRoom))};
  char line[kLineRoom];
  return Text(line, PutUploadLine(line, UploadLine{name, fileName.size(), &parts}));
}

void EmitUploads(const UploadLine* lines, size_t count) {
  if (ConsoleIsRedirected()) {
    // A long log has millions of uploads. The lines are built once, in standard
    // output's buffer (what PrintLine would write: each line and CR LF); the
    // list takes them from there (see OpenList).
    while (count > 0) {
      const size_t n = std::min(count, kStdoutLinesAtOnce);
      char* out = StdoutRoom(n * kLineRoom);
      if (out == nullptr) {
        FlushStdout();
        out = StdoutRoom(n * kLineRoom);
      }
      char* at = out;
      for (size_t k = 0; k < n; ++k) {
        const size_t total = PutUploadLine(at, lines[k]);
        at[total] = '\r';
        at[total + 1] = '\n';
        at += total + 2;
      }
      CommitStdout(static_cast<size_t>(at - out));
      lines += n;
      count -= n;
    }
    return;
  }
  // At a terminal a line is built where the list keeps it and printed from
  // there. When the list's buffer is full it is built apart, so that it is on
  // the screen before the list's write-out can fail.
  for (size_t k = 0; k < count; ++k) {
    if (char* at = TextLineRoom(kListChannel, kLineRoom - 2); at != nullptr) [[likely]] {
      const size_t total = PutUploadLine(at, lines[k]);
      PrintLine(std::string_view(at, total));
      CommitTextLine(kListChannel, total);
      continue;
    }
    const std::string_view line(g_line, PutUploadLine(g_line, lines[k]));
    PrintLine(line);
    WriteTextLine(kListChannel, line);
  }
}

}  // namespace fenlimar
