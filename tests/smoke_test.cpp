#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// The sample the README runs: every session in it is closed, so every upload
// record is reported, in log order.
TEST(ShippedSample, ReportsEveryUploadRecord) {
  ScratchDir dir;
  const std::string log = ReadFile(SourcePath("samples/callers.log"));
  ASSERT_EQ(log.size() % 64, 0u);
  std::string expectedFiles;
  for (size_t at = 0; at < log.size(); at += 64) {
    const std::string record = log.substr(at, 64);
    const size_t u = record.find(">> uploaded <<");
    if (u != std::string::npos) expectedFiles += record.substr(5, std::min<size_t>(u - 6, 12)) + "|";
  }
  const RunResult r = RunInProcess(dir.path(), {SourcePath("samples/callers.log")});
  EXPECT_EQ(r.status, 0);
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  EXPECT_EQ(r.out, list);
  std::string files;
  for (size_t at = 0; at < list.size(); at = list.find("\r\n", at) + 2) {
    std::string name = list.substr(at, 12);
    name.erase(name.find_last_not_of(' ') + 1);
    files += name + "|";
  }
  EXPECT_EQ(files, expectedFiles);
}

}  // namespace
}  // namespace fenlimar::testing
