#include "scan/upload_list.h"

#include "runtime/file_channel.h"
#include "runtime/file_names.h"
#include "screen/console.h"
#include "screen/terminal.h"

namespace fenlimar {
namespace {
constexpr int kListChannel = 2;
}  // namespace

void OpenList(std::source_location where) {
  OpenChannel(kListChannel, FindInCurrentDirectory("FENLIMAR.INF"), OpenMode::Append, where);
}

Text BuildUploadLine(std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  Text field = Blanks(12);
  Overlay(field, 1, fileName);
  return Concat({field, "  ", stamp, "  ", callerName});
}

void EmitUpload(std::string_view fileName, std::string_view stamp, std::string_view callerName) {
  const Text line = BuildUploadLine(fileName, stamp, callerName);
  PrintLine(line);
  WriteTextLine(kListChannel, line);
  PresentIfDue();
}

}  // namespace fenlimar
