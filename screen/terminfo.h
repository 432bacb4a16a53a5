// What a terminal can do, read from its entry in the terminfo database: the
// compiled entries ncurses' tic writes, in the legacy format (16-bit numbers)
// and the extended one (32-bit numbers). Only the standard capabilities are
// read; the user-defined section after them is left alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/terminal_render.h"

namespace fenlimar {

/// The standard capabilities of one compiled entry, by their place in the standard order.
struct TerminfoEntry {
  std::vector<int> numbers;                         ///< -1: absent
  std::vector<std::optional<std::string>> strings;  ///< none: absent or cancelled
};

/// The places of the capabilities the screen asks for.
enum TerminfoNumber : int { kMaxColors = 13 };
enum TerminfoString : int {
  kCursorAddress = 10,        ///< cup
  kCursorInvisible = 13,      ///< civis
  kCursorNormal = 16,         ///< cnorm
  kEnterAltCharsetMode = 25,  ///< smacs
  kExitAltCharsetMode = 38,   ///< rmacs
  kAcsChars = 146,            ///< acsc
  kSetAForeground = 359,      ///< setaf
};

/// A number capability, -1 when the entry lacks it.
int TerminfoNumberOf(const TerminfoEntry& entry, TerminfoNumber which);

/// A string capability, nullptr when the entry lacks it.
const std::string* TerminfoStringOf(const TerminfoEntry& entry, TerminfoString which);

/// The entry in the bytes of a compiled terminfo file; none when they are not one.
std::optional<TerminfoEntry> ParseTerminfo(std::string_view bytes);

/// Where the entries are looked for, in order, as ncurses looks: $TERMINFO, ~/.terminfo, the
/// directories of $TERMINFO_DIRS (an empty one: the system's), then /etc/terminfo,
/// /lib/terminfo and /usr/share/terminfo. Null arguments: variables that are not set.
std::vector<std::string> TerminfoDirectories(const char* terminfo, const char* home, const char* terminfoDirs);

/// The entry of terminal `name` from the first of `directories` that has it (under its first
/// letter, or that letter's code in hex); none when no directory has one that parses.
std::optional<TerminfoEntry> ReadTerminfo(std::string_view name, const std::vector<std::string>& directories);

/// What the screen sends a terminal whose entry is `entry` (nullptr: none found), in a locale
/// whose character set is UTF-8 (`utf8`) or not, with colours or not (`noColour`: NO_COLOR is
/// set); none where it gets no screen: no entry, or one without cursor addressing in the ANSI
/// form the writer speaks (as `dumb`).
std::optional<TerminalAbilities> AbilitiesFor(const TerminfoEntry* entry, bool utf8, bool noColour);

/// Whether the locale that LC_ALL, LC_CTYPE and LANG name (the first that is set and not
/// empty; null: not set) has UTF-8 as its character set. None set: the C locale, which has not.
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

}  // namespace fenlimar
