// The direct writer: every byte lands where the plain write would put it, the
// whole blocks of a long write go around the page cache, and a write the file
// refuses part way is raised as the file's own failure.
#include "runtime/direct_write.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/error_report.h"
#include "test_support.h"

namespace fenlimar {
namespace {

using testing::FileSizeLimit;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

constexpr std::int64_t kBlock = static_cast<std::int64_t>(DirectWriter::kBlock);
constexpr std::int64_t kMinimum = static_cast<std::int64_t>(DirectWriter::kMinimum);

// Bytes that differ with their place, so that a piece written at the wrong offset shows.
std::string Pattern(std::int64_t from, std::int64_t size) {
  std::string s(static_cast<size_t>(size), '\0');
  for (std::int64_t i = 0; i < size; ++i) s[static_cast<size_t>(i)] = static_cast<char>('A' + (from + i) * 7 % 53);
  return s;
}

// Which of the file's blocks from `from` to `to` the page cache holds.
std::vector<bool> Cached(const File& f, std::int64_t from, std::int64_t to) {
  const auto size = static_cast<size_t>(to);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, f.fd(), 0);
  EXPECT_NE(map, MAP_FAILED);
  if (map == MAP_FAILED) return {};
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> pages((size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
  EXPECT_EQ(::mincore(map, size, pages.data()), 0);
  ::munmap(map, size);
  std::vector<bool> cached;
  for (std::int64_t at = from; at < to; at += kBlock)
    cached.push_back((pages[static_cast<size_t>(at / page)] & 1) != 0);
  return cached;
}

struct Placed {
  const char* name;
  std::int64_t offset;
  std::int64_t size;
  bool direct;  // whether its whole blocks go around the page cache
};

TEST(DirectWriter, EveryBytePlacedAndTheLongRunsWholeBlocksAroundThePageCache) {
  const Placed cases[] = {
      {"a few lines", 5000, 1000, false},
      {"whole blocks one short of the least", 5000, (kBlock - 5000 % kBlock) + kMinimum - kBlock + 100, false},
      {"the least, a partial block either side", 5000, (kBlock - 5000 % kBlock) + kMinimum + 100, true},
      {"from a block's start, to one's end", 2 * kBlock, kMinimum, true},
      {"several chunks, the last one short", 5000, 3 * static_cast<std::int64_t>(DirectWriter::kChunk) + 12345, true},
  };
  for (const Placed& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const Directory dir(scratch.path());
    WriteFile(scratch.File("list"), Pattern(0, c.offset));
    const File f = dir.Open("list", OpenMode::Append);
    DirectWriter writer;
    writer.Open(dir, "list", f);
    if (!writer.IsOpen()) GTEST_SKIP() << "the scratch directory's file system takes no direct writes";
    writer.WriteAt(f, Pattern(c.offset, c.size), c.offset);

    const std::int64_t end = c.offset + c.size;
    const std::int64_t first = (c.offset + kBlock - 1) / kBlock * kBlock;
    const std::int64_t last = end / kBlock * kBlock;
    // Looked at before anything reads the file back.
    const std::vector<bool> cached = Cached(f, first, last);
    EXPECT_EQ(std::count(cached.begin(), cached.end(), true), c.direct ? 0 : static_cast<long>(cached.size()));
    if (first > c.offset) {
      EXPECT_TRUE(Cached(f, first - kBlock, first)[0]) << "the partial block before";
    }
    EXPECT_TRUE(ReadFile(scratch.File("list")) == Pattern(0, end));
  }
}

// The name now names another file: nothing goes to that one, everything to the file open.
TEST(DirectWriter, ANameThatNamesAnotherFileNowIsNotWrittenAtAll) {
  ScratchDir scratch;
  const Directory dir(scratch.path());
  WriteFile(scratch.File("list"), "");
  const File f = dir.Open("list", OpenMode::Append);
  ASSERT_EQ(std::rename(scratch.File("list").c_str(), scratch.File("moved").c_str()), 0);
  WriteFile(scratch.File("list"), "another");
  DirectWriter writer;
  writer.Open(dir, "list", f);
  EXPECT_FALSE(writer.IsOpen());
  const std::string bytes = Pattern(0, 4 * kMinimum);
  writer.WriteAt(f, bytes, 0);
  EXPECT_TRUE(ReadFile(scratch.File("moved")) == bytes);
  EXPECT_EQ(ReadFile(scratch.File("list")), "another");
}

// A file that takes only part of a direct write (its size limit, as a full disk would): the
// bytes it took stay, and the failure is the file's, raised as a buffered write raises it.
TEST(DirectWriter, AWriteTheFileStopsPartWayRaisesItsFailure) {
  for (const std::int64_t limit : {kBlock + 2 * kMinimum, kBlock + 2 * kMinimum + 1000}) {
    SCOPED_TRACE(limit);
    ScratchDir scratch;
    const Directory dir(scratch.path());
    WriteFile(scratch.File("list"), Pattern(0, 100));
    const File f = dir.Open("list", OpenMode::Append);
    DirectWriter writer;
    writer.Open(dir, "list", f);
    if (!writer.IsOpen()) GTEST_SKIP() << "the scratch directory's file system takes no direct writes";
    int code = 0;
    {
      const FileSizeLimit fileLimit(static_cast<unsigned long long>(limit));
      try {
        writer.WriteAt(f, Pattern(100, 4 * kMinimum), 100);
      } catch (const RunError& e) {
        code = e.code & 0xFF;
        EXPECT_EQ(e.subject, f.path());
      }
    }
    EXPECT_EQ(code, kDiskFull);
    EXPECT_TRUE(ReadFile(scratch.File("list")) == Pattern(0, limit));
  }
}

}  // namespace
}  // namespace fenlimar
