/*
 * Checks how typed file names are turned into paths on a file system that tells upper from lower
 * case. ResolvePath walks a path component by component and FindIgnoringCase looks up one name in
 * a directory; both prefer the exact spelling and give back the name as asked when nothing
 * matches. AbsolutePath and IsBadFileName are given plain strings, with no files set up for them.
 * The lookup tests build real files in scratch directories, and names differing only in case must
 * be able to exist side by side there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "runtime/directory.h"
#include "runtime/file_names.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// ASSERT_EQ needs a void function and leaves only this helper, so after a failed mkdir the calling
// test still runs on.
void MakeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

TEST(RuntimeFileNames, ResolvePathMatchesComponentsIgnoringCase) {
  ScratchDir dir;
  const std::string d = dir.path();
  MakeDir(d + "/Logs");
  WriteFile(d + "/Logs/Callers.LOG", "1");
  WriteFile(d + "/Logs/CALLERS", "2");
  WriteFile(d + "/Logs/callers", "3");
  MakeDir(d + "/BOTH");
  MakeDir(d + "/both");
  WriteFile(d + "/both/only-here", "4");  // the lower spelling of the directory holds it
  struct Case {
    std::string typed;
    std::string want;
  };
  // With neither spelling exact, /Both/Only-Here could match BOTH or both. BOTH is lower in byte
  // order but holds no such file, so the search must go on to both. A failed search returns the
  // whole path as typed: /logs/missing does not become /Logs/missing.
  const Case cases[] = {
      {d + "/Logs/Callers.LOG", d + "/Logs/Callers.LOG"},
      {d + "/LOGS/CALLERS.LOG", d + "/Logs/Callers.LOG"},
      {d + "/logs/callers.log", d + "/Logs/Callers.LOG"},
      {d + "/logs/callers", d + "/Logs/callers"},  // the exact spelling first
      {d + "/logs/CALLERS", d + "/Logs/CALLERS"},
      {d + "/logs/Callers", d + "/Logs/CALLERS"},  // several others: the lowest in byte order
      {d + "/LOGS/./CALLERS.LOG", d + "/Logs/./Callers.LOG"},
      {d + "/both/ONLY-HERE", d + "/both/only-here"},
      {d + "/Both/Only-Here", d + "/both/only-here"},
      {d + "/logs/missing", d + "/logs/missing"},  // nothing matches: as typed
      {d + "/nowhere/callers", d + "/nowhere/callers"},
  };
  // An absolute path goes past the base, whatever it is; a relative one is looked for in it.
  const Directory base(d);
  const Directory elsewhere(d + "/Logs");
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(elsewhere, c.typed), c.want) << c.typed;
  // A relative name resolves to a relative path, without the base directory put in front.
  EXPECT_EQ(ResolvePath(base, "logs/CALLERS.log"), "Logs/Callers.LOG");
  EXPECT_EQ(ResolvePath(base, "Logs/callers"), "Logs/callers");
  EXPECT_EQ(ResolvePath(base, "../" + std::filesystem::path(d).filename().string() + "/LOGS/callers.log"),
            "../" + std::filesystem::path(d).filename().string() + "/Logs/Callers.LOG");
  EXPECT_EQ(ResolvePath(elsewhere, "CALLERS.LOG"), "Callers.LOG");
}

TEST(RuntimeFileNames, FindIgnoringCasePrefersTheExactSpelling) {
  struct Case {
    std::vector<std::string> present;
    std::string want;
  };
  // Upper-case letters sort before lower-case ones in byte order, so Fenlimar.Inf wins over
  // fenlimar.inf. Names that merely contain the wanted one do not match.
  const Case cases[] = {
      {{}, "FENLIMAR.INF"},
      {{"fenlimar.inf"}, "fenlimar.inf"},
      {{"fenlimar.inf", "FENLIMAR.INF", "Fenlimar.Inf"}, "FENLIMAR.INF"},
      {{"fenlimar.inf", "Fenlimar.Inf"}, "Fenlimar.Inf"},
      {{"FENLIMAR.INFO", "XFENLIMAR.INF"}, "FENLIMAR.INF"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const auto& name : c.present) WriteFile(dir.File(name), "");
    EXPECT_EQ(Directory(dir.path()).FindIgnoringCase("FENLIMAR.INF"), c.want) << c.present.size() << " present";
  }
}

// Works on the text alone: ./a/../CALLERS resolves although no directory a is made, .. at the root
// stays at the root, and doubled or trailing slashes go.
TEST(RuntimeFileNames, AbsolutePathResolvesDotsLexically) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"CALLERS", cwd + "/CALLERS"}, {"./a/../CALLERS", cwd + "/CALLERS"}, {"/x/y/../z", "/x/z"}, {"/../..", "/"},
      {"/a//b/./c/", "/a/b/c"},      {"my file ", cwd + "/my file "},  // blanks stay part of the name
  };
  for (const Case& c : cases) EXPECT_EQ(AbsolutePath(c.path), c.want) << c.path;
}

TEST(RuntimeFileNames, BadFileNameCharactersAndLength) {
  for (const char bad : std::string("\"+,:;<=>[]|*?")) {
    EXPECT_TRUE(IsBadFileName(std::string("/bbs/CALL") + bad + "ERS")) << bad;
  }
  for (int c = 1; c < 0x20; ++c) EXPECT_TRUE(IsBadFileName("/bbs/x" + std::string(1, static_cast<char>(c)))) << c;
  for (const std::string good :
       {"/bbs/CALLERS", "/bbs/my callers ", "/a\\b", "/x.y-z_~!@#$%^&()'`{}", "/\x7f\x80\xff", "/c/bbs"}) {
    EXPECT_FALSE(IsBadFileName(good)) << good;
  }
  // A long path is fine up to the system's limit.
  std::string longPath;
  while (longPath.size() + 11 < PATH_MAX - 1) longPath += "/directory";
  // PATH_MAX counts the closing NUL, so the longest path has PATH_MAX - 1 characters. With 4096
  // the loop stops at 4090 and this adds five x; one more character makes the path bad.
  longPath.resize(PATH_MAX - 1, 'x');
  EXPECT_FALSE(IsBadFileName(std::string(200, 'a').insert(0, "/")));
  EXPECT_FALSE(IsBadFileName(longPath));
  EXPECT_TRUE(IsBadFileName(longPath + "x"));
}

}  // namespace
}  // namespace fenlimar::testing
