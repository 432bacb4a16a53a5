/*
 * Gives runs in the test process the descriptor a test last set in one shared static object.
 */
#include "tests/fake_terminal_device.h"

#include "screen/terminal_device.h"

namespace fenlimar {

FakeTerminalDevice& TestTerminal() {
  static FakeTerminalDevice device;
  return device;
}

const std::array<std::string_view, 256>& LineGlyphs() { return Cp437Glyphs(true); }

TerminalDevice OpenTerminalDevice(bool) {
  const FakeTerminalDevice& d = TestTerminal();
  // With fd at -1, isStdout is false even if asStdout is set.
  return {.fd = d.fd, .isStdout = d.fd >= 0 && d.asStdout};
}

}  // namespace fenlimar
