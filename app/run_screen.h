// The run's screen: the frame, the search window with its counter, the completion window,
// and the upload lines on the console. The scan computes; what it shows is drawn here.
#pragma once

#include <cstdint>
#include <string_view>

#include "scan/callers_log.h"
#include "scan/resume_marker.h"
#include "scan/upload_list.h"
#include "screen/screen.h"

namespace fenlimar {

/// The program's version, as the frame and --version give it.
constexpr std::string_view kVersionText = "Version 1.0";

/// The frame: the viewport blanked white on blue, the title rows 1 and 2 and the date and
/// time on row 25.
void DrawFrame(Screen& screen);

/// The search window over the frame, with the log's record count (fraction and all).
void OpenSearchWindow(Screen& screen, const CallersLog& log);

/// Shows record number `i` in the search window's counter, right-aligned ending in column 35.
void ShowSearchCounter(Screen& screen, std::int64_t i);

/// The search for the resume point, a stretch of the log at a time; when there is a marker,
/// behind the search window, its counter following the search, and the screen brought up to
/// date between the stretches when a frame is due. The window is left open; the run closes it.
ResumePoint FindResumePoint(Screen& screen, CallersLog& log, const Marker& marker);

/// The upload lines printed on the console of `screen` as they are staged.
LineEcho EchoOn(Screen& screen);

/// The completion window, "Program Completed", over the cleared viewport.
void ShowCompletionWindow(Screen& screen);

}  // namespace fenlimar
