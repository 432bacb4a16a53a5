#include "scan/upload_list.h"

#include <algorithm>
#include <cstring>

#include "runtime/error_report.h"
#include "runtime/file_channel.h"
#include "runtime/file_names.h"
#include "screen/console.h"
#include "screen/terminal.h"

namespace fenlimar {
namespace {

constexpr int kListChannel = 2;
constexpr size_t kNameField = 12;

// The longest line there can be, built in place: a long log has millions of
// uploads, and each line is copied out at once.
char g_line[kMaxTextLength];

// Builds the upload's line in g_line.
std::string_view PutUploadLine(std::string_view fileName, std::string_view stamp, std::string_view callerName,
                               std::source_location where = std::source_location::current()) {
  const size_t total = kNameField + 2 + stamp.size() + 2 + callerName.size();
  if (total > static_cast<size_t>(kMaxTextLength)) RaiseError(kIllegalFunctionCall, where);
  char* at = g_line;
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
  return {g_line, total};
}

}  // namespace

void OpenList(std::source_location where) {
  OpenChannel(kListChannel, FindInCurrentDirectory("FENLIMAR.INF"), OpenMode::Append, where);
}

Text BuildUploadLine(std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  return Text(PutUploadLine(fileName, stamp, callerName));
}

void EmitUpload(std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  const std::string_view line = PutUploadLine(fileName, stamp, callerName);
  PrintLine(line);
  WriteTextLine(kListChannel, line);
  PresentIfDue();
}

}  // namespace fenlimar
