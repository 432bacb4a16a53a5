#include "scan/upload_list.h"

#include <algorithm>

#include "runtime/error_report.h"
#include "runtime/file_channel.h"
#include "runtime/file_names.h"
#include "runtime/standard_output.h"
#include "screen/console.h"

namespace fenlimar {
namespace {

constexpr int kListChannel = 2;
using upload_line::kLineRoom;

// Lines built in standard output's buffer with one look at its room.
constexpr size_t kStdoutLinesAtOnce = 256;

// A line built apart, when the list's buffer has no room for building it there.
char g_line[kLineRoom];

size_t PutLine(char* at, const UploadLine& line) { return upload_line::Put(at, line.name, line.nameLength, *line.session); }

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
  const SessionParts parts{stamp.substr(0, upload_line::kStamp),
                          std::string_view(caller, std::min(callerName.size(), kCallerRoom))};
  char line[kLineRoom];
  return Text(line, upload_line::Put(line, name, fileName.size(), parts));
}

char* UploadLinesRoom(size_t count) {
  if (!ConsoleIsRedirected()) return nullptr;
  if (char* room = StdoutRoom(count * kLineRoom)) [[likely]]
    return room;
  FlushStdout();
  return StdoutRoom(count * kLineRoom);
}

void CommitUploadLines(const char* room, const char* end) { CommitStdout(static_cast<size_t>(end - room)); }

void EmitUploads(const UploadLine* lines, size_t count) {
  if (ConsoleIsRedirected()) {
    // A long log has millions of uploads. The lines are built once, in standard
    // output's buffer (what PrintLine would write: each line and CR LF); the
    // list takes them from there (see OpenList).
    while (count > 0) {
      const size_t n = std::min(count, kStdoutLinesAtOnce);
      char* const room = UploadLinesRoom(n);
      char* at = room;
      for (size_t k = 0; k < n; ++k) at = PutUploadLine(at, lines[k].name, lines[k].nameLength, *lines[k].session);
      CommitUploadLines(room, at);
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
      const size_t total = PutLine(at, lines[k]);
      PrintLine(std::string_view(at, total));
      CommitTextLine(kListChannel, total);
      continue;
    }
    const std::string_view line(g_line, PutLine(g_line, lines[k]));
    PrintLine(line);
    WriteTextLine(kListChannel, line);
  }
}

}  // namespace fenlimar
