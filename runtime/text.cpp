/*
 * Turns positions counted from 1 into string offsets, with the arguments checked before any byte
 * is copied. A start past the end gives an empty cut but is an error for an overlay, which cannot
 * grow its target.
 */
#include "runtime/text.h"

#include <algorithm>
#include <cstring>

#include "runtime/error_report.h"

namespace fenlimar {

Text Substring(std::string_view t, int start, int count, std::source_location where) {
  if (count < 0 || start < 1) RaiseError(kIllegalFunctionCall, where);
  // Characters left from `start` on: with 5 characters, start 4 leaves 2, so a count of 10 gives
  // 2; start 6 leaves 0.
  const long rest = static_cast<long>(t.size()) - start + 1;
  if (rest <= 0) return {};
  return Text(t.substr(static_cast<size_t>(start - 1), static_cast<size_t>(std::min<long>(count, rest))));
}

Text Substring(std::string_view t, int start, std::source_location where) {
  if (start < 1) RaiseError(kIllegalFunctionCall, where);
  if (static_cast<size_t>(start) > t.size()) return {};
  return Text(t.substr(static_cast<size_t>(start - 1)));
}

void Overlay(Text& target, int start, std::string_view source, std::source_location where) {
  if (start < 1 || static_cast<size_t>(start) > target.size()) RaiseError(kIllegalFunctionCall, where);
  const size_t at = static_cast<size_t>(start - 1);
  // A source that is too long is cut at the target's end: "XYZ" at 4 over "abcde" gives "abcXY".
  const size_t n = std::min(source.size(), target.size() - at);
  if (n > 0) std::memcpy(target.data() + at, source.data(), n);
}

Text Blanks(int n, std::source_location where) {
  if (n < 0) RaiseError(kIllegalFunctionCall, where);
  if (n > kMaxTextLength) RaiseError(kIllegalFunctionCall, where);
  return Text(static_cast<size_t>(n), ' ');
}

Text Concat(std::initializer_list<std::string_view> parts, std::source_location where) {
  size_t total = 0;
  for (auto p : parts) total += p.size();
  // Summed first, so that too long a result is refused before anything is allocated.
  if (total > static_cast<size_t>(kMaxTextLength)) RaiseError(kIllegalFunctionCall, where);
  Text out;
  out.reserve(total);
  for (auto p : parts) out.append(p);
  return out;
}

}  // namespace fenlimar
