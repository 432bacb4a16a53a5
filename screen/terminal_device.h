// Where the screen is drawn: chosen once, when the run makes its screen.
//
// Two implementations are chosen at link time: terminal_device.cpp for the
// program, and a settable one for the tests (tests/fake_terminal_device.cpp),
// whose in-process runs never draw on the terminal the tests were started from.
#pragma once

namespace fenlimar {

/// A descriptor the terminal writer draws on.
struct TerminalDevice {
  int fd = -1;               ///< -1: nowhere
  bool ownsFd = false;       ///< opened for the screen: the writer closes it when it lets the terminal go
  bool isStdout = false;     ///< it is standard output's terminal, where the reports go too
  bool nonBlocking = false;  ///< its writes never block (so SIGQUIT's handler may write to it)
};

/// Standard output when it is a terminal (`stdoutIsTerminal`), else the controlling terminal
/// when it can be opened for writing, else nowhere.
TerminalDevice OpenTerminalDevice(bool stdoutIsTerminal);

}  // namespace fenlimar
