/*
 * Each open reads the shared static settings afresh; a negative fd makes isStdout false, whatever
 * asStdout says.
 */
#include "tests/fake_terminal_device.h"

#include "screen/terminal_device.h"

namespace fenlimar {

FakeTerminalDevice& TestTerminal() {
  static FakeTerminalDevice device;
  return device;
}

TerminalDevice OpenTerminalDevice(bool) {
  const FakeTerminalDevice& d = TestTerminal();
  return {.fd = d.fd, .isStdout = d.fd >= 0 && d.asStdout};
}

}  // namespace fenlimar
