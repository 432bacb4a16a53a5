#include "runtime/command_tail.h"

namespace fenlimar {

Text RawCommandLine(int argc, const char* const* argv) {
  Text raw;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) raw += ' ';
    raw += argv[i];
  }
  return raw;
}

Text CommandTail(std::string_view raw) {
  size_t start = 0;
  while (start < raw.size() && raw[start] == ' ') ++start;
  size_t end = start;
  while (end < raw.size() && raw[end] != '\r' && raw[end] != '\0') ++end;
  Text tail(raw.substr(start, end - start));
  for (char& c : tail)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return tail;
}

}  // namespace fenlimar
