// Where the screen is drawn: chosen once, when the run makes its screen.
//
// Two implementations are chosen at link time: terminal_device.cpp for the
// program, and a settable one for the tests (tests/fake_terminal_device.cpp),
// whose in-process runs never draw on the terminal the tests were started from.
#pragma once

#include "screen/terminal_render.h"

namespace fenlimar {

/// A descriptor the terminal writer draws on.
struct TerminalDevice {
  int fd = -1;                       ///< -1: nowhere
  bool ownsFd = false;               ///< opened for the screen: the writer closes it when it lets the terminal go
  bool isStdout = false;             ///< it is standard output's terminal, where the reports go too
  bool nonBlocking = false;          ///< its writes never block (so SIGQUIT's handler may write to it)
  TerminalAbilities abilities = {};  ///< what it is sent
};

/// Where TERM names a terminal that can address the cursor (its terminfo entry says so):
/// standard output when it is a terminal (`stdoutIsTerminal`), else the controlling terminal
/// when it can be opened for writing; else (TERM unset, dumb, unknown, no cursor addressing)
/// nowhere. What it is sent follows its entry, the locale and NO_COLOR.
TerminalDevice OpenTerminalDevice(bool stdoutIsTerminal);

/// The glyphs a terminal shows a byte of the log in when the lines reach it without the
/// screen (standard output at a terminal): UTF-8 or plain ASCII, as the locale says.
const std::array<std::string_view, 256>& LineGlyphs();

}  // namespace fenlimar
