// The run's screen: everything the screen routines keep between two calls, in
// one object the run makes at its start and hands to every screen routine. It
// holds the cells (screen_buffer.h), the console (console.h), the pop-up stack
// (popup.h) and the terminal writer (terminal.h), and reaches the run's
// standard streams, which its frames write out. A new run makes a new screen:
// nothing of one run's screen is left for the next.
#pragma once

#include "runtime/standard_output.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/screen_buffer.h"
#include "screen/terminal.h"
#include "screen/terminal_device.h"

namespace fenlimar {

struct Screen {
  /// A blank screen whose console prints as `lines` says, drawn on `device` (taken over: a
  /// descriptor opened for it is closed when the screen lets it go, at the latest when the
  /// screen goes).
  Screen(StandardStreams& streams, ConsoleLines lines, const TerminalDevice& device)
      : streams(streams),
        console{.redirected = lines == ConsoleLines::ToStandardOutput,
                .copied = lines == ConsoleLines::OnScreenAndStandardOutput},
        terminal(device) {}
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  StandardStreams& streams;
  CellStore cells;
  Console console;
  PopupStack popups;
  TerminalWriter terminal;
};

}  // namespace fenlimar
