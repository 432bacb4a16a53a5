// The error a call raises, for table tests of the run-time services.
#pragma once

#include <utility>

#include "runtime/error_report.h"

namespace fenlimar::testing {

/// The code `f` raised as a RunError, or 0 when it returned.
template <class F>
int RaisedCode(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const RunError& e) {
    return e.code;
  }
  return 0;
}

}  // namespace fenlimar::testing
