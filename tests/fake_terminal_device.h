// A settable choice of where the screen is drawn, linked into the tests in
// place of the program's (screen/terminal_device.cpp): a run made in the test
// process draws on the descriptor set here, never on the terminal the tests
// were started from. It is left at nowhere.
#pragma once

namespace fenlimar {

struct FakeTerminalDevice {
  int fd = -1;            ///< what OpenTerminalDevice gives (-1: nowhere); never closed by the run
  bool asStdout = false;  ///< as if it were standard output's terminal, where reports go
};

/// The choice the tests' runs take.
FakeTerminalDevice& TestTerminal();

}  // namespace fenlimar
