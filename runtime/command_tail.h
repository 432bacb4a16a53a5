// The command tail: the text the program was started with.
#pragma once

#include "runtime/text.h"

namespace fenlimar {

/// The program's arguments joined by single blanks, as typed (no case change).
Text RawCommandLine(int argc, const char* const* argv);

/// `raw` with leading blanks (20h only) skipped, cut at the first CR or NUL,
/// letters a to z raised to A to Z; every other byte, trailing blanks included, kept.
Text CommandTail(std::string_view raw);

}  // namespace fenlimar
