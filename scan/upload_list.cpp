#include "scan/upload_list.h"

#include <algorithm>
#include <cstring>

#include "runtime/error_report.h"
#include "runtime/file_channel.h"
#include "runtime/file_names.h"
#include "runtime/standard_output.h"
#include "screen/console.h"
#include "screen/terminal.h"

namespace fenlimar {
namespace {

constexpr int kListChannel = 2;
constexpr size_t kNameField = 12;

// The longest line there can be, built in place when it cannot go straight
// into standard output's buffer.
char g_line[kMaxTextLength];

// The length of the upload's line; error 5 when it would be too long.
size_t UploadLineLength(std::string_view stamp, std::string_view callerName,
                        std::source_location where = std::source_location::current()) {
  const size_t total = kNameField + 2 + stamp.size() + 2 + callerName.size();
  if (total > static_cast<size_t>(kMaxTextLength)) RaiseError(kIllegalFunctionCall, where);
  return total;
}

// Builds the upload's line at `at`, which has room for it.
void PutUploadLine(char* at, std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  const size_t nameLength = std::min(fileName.size(), kNameField);
  std::memcpy(at, fileName.data(), nameLength);
  std::memset(at + nameLength, ' ', kNameField + 2 - nameLength);
  at += kNameField + 2;
  std::memcpy(at, stamp.data(), stamp.size());
  at += stamp.size();
  at[0] = ' ';
  at[1] = ' ';
  at += 2;
  std::memcpy(at, callerName.data(), callerName.size());
}

}  // namespace

void OpenList(std::source_location where) {
  OpenChannel(kListChannel, FindInCurrentDirectory("FENLIMAR.INF"), OpenMode::Append, where);
}

Text BuildUploadLine(std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  const size_t total = UploadLineLength(stamp, callerName);
  PutUploadLine(g_line, fileName, stamp, callerName);
  return Text(g_line, total);
}

void EmitUpload(std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  const size_t total = UploadLineLength(stamp, callerName);
  // A long log has millions of uploads. With standard output redirected and
  // room in its buffer, the line is built there once (what PrintLine would
  // write: the line and CR LF) and the list takes it from there; otherwise
  // it goes the general way. The console line still comes first.
  if (char* out = ConsoleIsRedirected() ? StdoutRoom(total + 2) : nullptr) {
    PutUploadLine(out, fileName, stamp, callerName);
    out[total] = '\r';
    out[total + 1] = '\n';
    CommitStdout(total + 2);
    WriteTextLine(kListChannel, {out, total});
  } else {
    PutUploadLine(g_line, fileName, stamp, callerName);
    const std::string_view line(g_line, total);
    PrintLine(line);
    WriteTextLine(kListChannel, line);
  }
  PresentIfDue();
}

}  // namespace fenlimar
