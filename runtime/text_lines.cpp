#include "runtime/text_lines.h"

#include "runtime/error_report.h"

namespace fenlimar {
namespace {

constexpr unsigned char kEndOfFileMark = 0x1A;

}  // namespace

TextLine FirstTextLine(std::string_view bytes, std::string_view subject, std::source_location where) {
  auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : kEndOfFileMark; };
  if (at(0) == kEndOfFileMark) RaiseErrorAbout(kInputPastEndOfFile, subject, "no line to read", where);
  TextLine line;
  size_t i = 0;
  int previous = -1;
  int taken = 0;
  for (;;) {
    const unsigned char b = at(i);
    if (b == kEndOfFileMark) break;
    ++i;
    if (b == 0x0D && previous != 0x0A) {
      if (at(i) == 0x0A) ++i;
      break;
    }
    previous = b;
    // Every byte counts towards the limit, also the NULs that are dropped: a
    // file of nothing but NULs ends here too.
    if (++taken > kMaxTextLength) RaiseErrorAbout(kOutOfStringSpace, subject, "line longer than 32767 bytes", where);
    if (b != 0x00) line.text.push_back(static_cast<char>(b));
  }
  line.end = i;
  return line;
}

}  // namespace fenlimar
