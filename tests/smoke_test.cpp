#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

TEST(Smoke, SampleFixtureReportsItsUploads) {
  ScratchDir dir;
  const RunResult r = RunInProcess(dir.path(), {SourcePath("../shared/fixtures/callers-sample.log")});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(ReadFile(dir.File("FENLIMAR.INF")).empty());
}

}  // namespace
}  // namespace fenlimar::testing
