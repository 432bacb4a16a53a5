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
// A line takes its tail in this many bytes, whatever the tail's length.
constexpr size_t kTailCopy = 96;
// What building a line may write: the field in 16 bytes, the tail's piece, then CR LF.
constexpr size_t kLineRoom = kFieldWidth + kTailCopy + 2;

static_assert(kTailCopy >= 18 + 2 + kCallerRoom && sizeof(LineTail::bytes) >= kTailCopy);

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
// branch on them was mispredicted for most lines.
size_t PutUploadLine(char* at, std::string_view fileName, const LineTail& tail) {
  // The name field: the name's first 12 bytes over blanks, as two 8-byte
  // words whose bytes past the name are masked to blanks.
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  std::uint64_t word[2] = {};
  if (!fileName.empty()) std::memcpy(word, fileName.data(), sizeof word);
  const size_t shown = std::min(fileName.size(), kNameField);
  const size_t inFirst = std::min<size_t>(shown, 8);
  const std::uint64_t keep0 = kFirstBytes[inFirst];
  const std::uint64_t keep1 = kFirstBytes[shown - inFirst];
  word[0] = (word[0] & keep0) | (kBlanks & ~keep0);
  word[1] = (word[1] & keep1) | (kBlanks & ~keep1);
  std::memcpy(at, word, sizeof word);
  std::memcpy(at + kFieldWidth, tail.bytes, kTailCopy);
  return kFieldWidth + tail.length;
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

// The tail is built for the usual stamp of 18 bytes: the name after it, and
// each part in fixed-size pieces. A stamp the record's end cuts short moves the
// name up to it.
constexpr size_t kStamp = 18;

void SetTailName(LineTail& tail, std::string_view callerName, std::source_location where) {
  if (callerName.size() > kCallerRoom) RaiseError(kIllegalFunctionCall, where);
  tail.bytes[kStamp] = ' ';
  tail.bytes[kStamp + 1] = ' ';
  // (An empty part may have no bytes at all behind it.)
  if (!callerName.empty()) std::memcpy(tail.bytes + kStamp + 2, callerName.data(), kCallerRoom);
  tail.nameLength = callerName.size();
}

void SetTailStamp(LineTail& tail, std::string_view stamp, std::source_location where) {
  if (stamp.size() == kStamp) [[likely]] {
    // Two pieces of 16 that overlap: not a byte past the stamp.
    std::memcpy(tail.bytes, stamp.data(), 16);
    std::memcpy(tail.bytes + 2, stamp.data() + 2, 16);
  } else {
    if (stamp.size() > kStamp) RaiseError(kIllegalFunctionCall, where);
    std::memmove(tail.bytes + stamp.size(), tail.bytes + kStamp, 2 + tail.nameLength);
    std::memcpy(tail.bytes, stamp.data(), stamp.size());
  }
  tail.length = stamp.size() + 2 + tail.nameLength;
}

Text BuildUploadLine(std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  // The names, each copied where the line's pieces may read past it.
  char name[kNameRoom] = {};
  char caller[kCallerRoom] = {};
  fileName.copy(name, sizeof name);
  callerName.copy(caller, sizeof caller);
  LineTail tail;
  SetTailName(tail, std::string_view(caller, callerName.size()));
  SetTailStamp(tail, stamp);
  char line[kLineRoom];
  return Text(line, PutUploadLine(line, std::string_view(name, fileName.size()), tail));
}

void EmitUpload(std::string_view fileName, const LineTail& tail) {
  if (ConsoleIsRedirected()) {
    // A long log has millions of uploads. The line is built once, in standard
    // output's buffer (what PrintLine would write: the line and CR LF); the
    // list takes it from there (see OpenList).
    char* out = StdoutRoom(kLineRoom);
    if (out == nullptr) {
      FlushStdout();
      out = StdoutRoom(kLineRoom);
    }
    const size_t total = PutUploadLine(out, fileName, tail);
    out[total] = '\r';
    out[total + 1] = '\n';
    CommitStdout(total + 2);
    return;
  }
  // At a terminal the line is built where the list keeps it and printed from
  // there. When the list's buffer is full it is built apart, so that it is on
  // the screen before the list's write-out can fail.
  if (char* at = TextLineRoom(kListChannel, kLineRoom - 2); at != nullptr) [[likely]] {
    const size_t total = PutUploadLine(at, fileName, tail);
    PrintLine(std::string_view(at, total));
    CommitTextLine(kListChannel, total);
    return;
  }
  const std::string_view line(g_line, PutUploadLine(g_line, fileName, tail));
  PrintLine(line);
  WriteTextLine(kListChannel, line);
}

}  // namespace fenlimar
