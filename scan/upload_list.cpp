#include "scan/upload_list.h"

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

// The longest line there can be, built here for the screen.
char g_line[kMaxTextLength];

// The length of the upload's line; error 5 when it would be too long.
size_t UploadLineLength(std::string_view stamp, std::string_view callerName,
                        std::source_location where = std::source_location::current()) {
  const size_t total = kNameField + 2 + stamp.size() + 2 + callerName.size();
  if (total > static_cast<size_t>(kMaxTextLength)) RaiseError(kIllegalFunctionCall, where);
  return total;
}

// Copies `text` to `to` with fixed-size moves that overlap instead of a library
// call: the parts of an upload line are short, and a call per part cost more
// than the moves.
[[gnu::always_inline]] inline void CopyShort(char* to, std::string_view text) {
  const char* from = text.data();
  const size_t n = text.size();
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Builds the upload's line at `at`, which has room for it.
void PutUploadLine(char* at, std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  // The name field: blanks, then the name over them.
  std::memset(at, ' ', kNameField + 2);
  CopyShort(at, fileName.substr(0, kNameField));
  at += kNameField + 2;
  CopyShort(at, stamp);
  at += stamp.size();
  at[0] = ' ';
  at[1] = ' ';
  at += 2;
  CopyShort(at, callerName);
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
  const size_t total = UploadLineLength(stamp, callerName);
  PutUploadLine(g_line, fileName, stamp, callerName);
  return Text(g_line, total);
}

void EmitUpload(std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  const size_t total = UploadLineLength(stamp, callerName);
  if (ConsoleIsRedirected()) {
    // A long log has millions of uploads. The line is built once, in standard
    // output's buffer (what PrintLine would write: the line and CR LF); the
    // list takes it from there (see OpenList).
    char* out = StdoutRoom(total + 2);
    if (out == nullptr) {
      FlushStdout();
      out = StdoutRoom(total + 2);
    }
    PutUploadLine(out, fileName, stamp, callerName);
    out[total] = '\r';
    out[total + 1] = '\n';
    CommitStdout(total + 2);
    return;
  }
  // At a terminal the line is built where the list keeps it and printed from
  // there. When the list's buffer is full it is built apart, so that it is on
  // the screen before the list's write-out can fail.
  if (char* at = TextLineRoom(kListChannel, total); at != nullptr) [[likely]] {
    PutUploadLine(at, fileName, stamp, callerName);
    PrintLine(std::string_view(at, total));
    CommitTextLine(kListChannel, total);
    return;
  }
  PutUploadLine(g_line, fileName, stamp, callerName);
  const std::string_view line(g_line, total);
  PrintLine(line);
  WriteTextLine(kListChannel, line);
}

}  // namespace fenlimar
