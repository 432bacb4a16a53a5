// Lines of a text file as the run reads them: the rules by which an older
// installation's marker line is taken.
#pragma once

#include <cstddef>
#include <source_location>
#include <string_view>

#include "runtime/text.h"

namespace fenlimar {

/// One line taken from the start of some bytes, and how many of them it used.
struct TextLine {
  Text text;
  size_t end = 0;
};

/// The first line of `bytes`: CR (with an LF after it) ends a line, an LF belongs to it, NULs
/// are dropped, 1Ah is the end of the file. Error 62 about `subject` when no byte is left before
/// the end, 14 when the line passes 32,767 bytes (the dropped NULs counted).
TextLine FirstTextLine(std::string_view bytes, std::string_view subject,
                       std::source_location where = std::source_location::current());

}  // namespace fenlimar
