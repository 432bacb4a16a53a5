// Records holding control bytes, high bytes and escape sequences in caller
// names, file names and stamps: they reach the upload list and redirected
// standard output byte for byte, nothing dropped, escaped or re-encoded.
#include <gtest/gtest.h>

#include "tests/fault_support.h"

namespace fenlimar::testing::faults {
namespace {

// Every byte 00h-1Fh and 7Fh-FFh, then escape sequences a terminal would obey.
std::string HostileBytes() {
  std::string b;
  for (int c = 0x00; c <= 0x1F; ++c) b.push_back(static_cast<char>(c));
  for (int c = 0x7F; c <= 0xFF; ++c) b.push_back(static_cast<char>(c));
  b += "\x1b[2J\x1b[H\x1b]0;owned\x07\x1b[31;5m\x9b"
       "6n\x1b"
       "c";
  return b;
}

// `n` bytes of `from` starting at `at`, wrapping round.
std::string Take(const std::string& from, size_t at, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(from[(at + i) % from.size()]);
  return out;
}

TEST(HostileRecords, ReachListAndRedirectedOutputUnchanged) {
  const std::string bytes = HostileBytes();
  std::string log;
  std::string expected;
  size_t at = 0;
  // Sessions until every byte has been in a name, a file name and a stamp.
  for (int s = 0; at < bytes.size() * 2; ++s) {
    const std::string name = Take(bytes, at, 40);
    const std::string stamp = Take(bytes, at + 7, 18);
    log += Record("     " + name + " from X");
    for (int k = 0; k < 3; ++k) {
      const std::string file = Take(bytes, at + 12 * static_cast<size_t>(k), 12);
      log += Record("     " + file + " >> uploaded <<");
      expected += file + "  " + stamp + "  " + name + "\r\n";
    }
    log += Record("N on at " + stamp);
    at += 36;
  }
  // A session still open at the end: the run ends at once, without its pauses.
  log += Record("     STILL ONLINE from X");

  ScratchDir dir;
  WriteFile(dir.File("callers.log"), log);
  const RunResult r = RunChild({.dir = dir.path(), .args = {dir.File("callers.log")}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == expected) << "the upload list differs";
  EXPECT_TRUE(r.out == expected) << "standard output differs";
}

// A caller name typed with CRs and digits ("EVE\r0317\r") cannot tell the next run where to
// resume: the marker is read by its structure, and EVE logging on again at record 317, the
// number the name holds, does not send the run there.
TEST(HostileRecords, ACallerNameCannotForgeTheMarkersNumber) {
  const std::string eve = Record("     EVE\r0317\r from X Lvl 1 01:02:03");
  std::string first, wantFirst;
  for (int s = 0; s < 10; ++s) {
    first += Session("CALLER" + std::to_string(s), "F" + std::to_string(s) + ".ZIP");
    wantFirst += Line("F" + std::to_string(s) + ".ZIP", "CALLER" + std::to_string(s));
  }
  first += eve + Upload("EVE1.ZIP") + Closing("EVE");
  std::string grown = first;
  for (int s = 10; grown.size() / 64 + 3 <= 316; ++s)
    grown += Session("CALLER" + std::to_string(s), "G" + std::to_string(s) + ".ZIP");
  while (grown.size() / 64 < 316) grown += Activity();
  grown += eve + Upload("EVE2.ZIP") + Closing("EVE");
  ASSERT_EQ(grown.substr(316 * 64, 64), eve);

  ScratchDir dir, once;
  WriteFile(dir.File("callers.log"), first);
  ASSERT_EQ(RunChild({.dir = dir.path(), .args = {dir.File("callers.log")}}).status, 0);
  WriteFile(dir.File("callers.log"), grown);
  ASSERT_EQ(RunChild({.dir = dir.path(), .args = {dir.File("callers.log")}}).status, 0);
  WriteFile(once.File("callers.log"), grown);
  ASSERT_EQ(RunChild({.dir = once.path(), .args = {once.File("callers.log")}}).status, 0);
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  EXPECT_TRUE(list.starts_with(wantFirst));
  EXPECT_TRUE(list == ReadFile(once.File("FENLIMAR.INF"))) << list.size() << " bytes listed";
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), MarkerFile(eve, 317));
}

TEST(HostileRecords, GeneratedHostileLogListEqualsOutput) {
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  GenerateLog(log, "--records 3000 --seed 5 --hostile --open-end");
  const RunResult r = RunChild({.dir = dir.path(), .args = {log}});
  EXPECT_EQ(r.status, 0);
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  EXPECT_NE(list.find('\x1b'), std::string::npos);
  EXPECT_TRUE(list == r.out);
}

}  // namespace
}  // namespace fenlimar::testing::faults
