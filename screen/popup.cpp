#include "screen/popup.h"

namespace fenlimar {

// Placeholder until the window stack lands: windows are not shown.
void OpenPopup(int, int, int, int, int, int, int, int) {}
void ClosePopup() {}
void ResetPopups() {}

}  // namespace fenlimar
