/*
 * Builds 64-byte callers log records, runs the program inside the test process and reads back what
 * it left. The text builders put their records through Record, so they can be joined without
 * separators and still line up. A test writes such a log into a ScratchDir, hands that directory
 * to RunInProcess, then compares files and output with the expected text. The terminal setting and
 * the file size limit belong to the whole process, so they are put back after use.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "app/run.h"
#include "screen/console.h"
#include "screen/direct_write.h"
#include "screen/popup.h"
#include "tests/fake_terminal_device.h"

namespace fenlimar::testing {

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "fenlimar-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs a writable string, and tmpl holds the real
  // name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // A test may have taken permissions off the directory, and without the owner's bits remove_all
  // could not list or empty it. The error_code overloads report through ec, so a failed removal
  // does not throw out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
  // A child started in it keeps what it writes beside it (fault_support.h): that goes too.
  for (const char* capture : {".stdout", ".stderr", ".count"}) std::filesystem::remove(path_ + capture, ec);
}

std::string Record(std::string_view text) {
  std::string r(text.substr(0, 64));
  r.resize(64, ' ');
  return r;
}

std::string Records(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (auto t : texts) out += Record(t);
  return out;
}

std::string Start(std::string_view name) { return Record("     " + std::string(name) + " from KC Lvl 5 14:56:28"); }

std::string Upload(std::string_view file) {
  return Record("     " + std::string(file) + " >> uploaded <<  at  3:11 PM using Y 33522");
}

std::string Closing(std::string_view name, std::string_view stamp) {
  // The default stamp and the fixed text take 45 bytes, so a name of up to 19 fits; a longer one
  // pushes the end of BAUD out of the record.
  return Record(std::string(name) + " on at " + std::string(stamp) + " from KC,  2400 BAUD");
}

std::string Activity() { return Record("     BBSLIST.TXT Downloaded at  3:14 PM using C 297172"); }

std::string Session(std::string_view name, std::string_view file) { return Start(name) + Upload(file) + Closing(name); }

std::string Line(std::string_view file, std::string_view name) {
  return UploadLineText(file, "02-14-90,  2:55 PM", name);
}

std::string UploadLineText(std::string_view file, std::string_view stamp, std::string_view name) {
  std::string f(file);
  // resize both pads and cuts: A.ZIP gets seven blanks, LONGFILENAME1.ZIP becomes LONGFILENAME.
  f.resize(12, ' ');
  return f + "  " + std::string(stamp) + "  " + std::string(name) + "\r\n";
}

std::string MarkerFile(std::string_view record, long long number) {
  return std::string(record) + "\r\n" + std::to_string(number) + "\r\n";
}

std::string SampleLog() {
  const std::string path = SourcePath("tests/fixtures/callers-sample.txt");
  const std::string text = ReadFile(path);
  if (text.empty() || !text.ends_with('\n')) ADD_FAILURE() << path << ": missing, or its last line has no end";
  std::string records;
  // Only text before a line end becomes a record, which is why an unfinished last line is reported
  // above: the loop would drop it.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (line.size() > 64) ADD_FAILURE() << path << ": a line longer than a record: " << line;
    records += line.empty() ? std::string(64, '\0') : Record(line);
  }
  return records;
}

std::string GrowingLog() {
  const ScratchDir dir;
  return GenerateLog(dir.File("growing.log"), "--records 3600 --seed 3 --irregular");
}

std::string GenerateLog(const std::string& path, const std::string& flags) {
  // The flags stay outside the quotes so that the shell splits them into separate arguments.
  const std::string cmd = "'" FENLIMAR_GENERATOR "' " + flags + " '" + path + "'";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "the generator failed: " << cmd;
    return {};
  }
  return ReadFile(path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool FileExistsAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsJournalName(std::string_view name) {
  if (name == "FENLIMAR.JNL") return true;
  // The length check comes first, so the 16 characters taken below lie exactly between prefix and
  // suffix. Capital hex digits do not match.
  if (name.size() != 9 + 16 + 4 || !name.starts_with("FENLIMAR.") || !name.ends_with(".JNL")) return false;
  return name.substr(9, 16).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string JournalNameFor(const std::string& boardDir) {
  if (!std::filesystem::is_symlink(boardDir + "/FENLIMAR.INF")) return "FENLIMAR.JNL";
  std::uint64_t h = 0xcbf29ce484222325u;
  // A 64-bit FNV-1a hash of the resolved path, so different spellings of one directory give one
  // name. The bytes are unsigned because a sign-extended one above 7Fh would change the hash.
  for (unsigned char b : std::filesystem::canonical(boardDir).string()) h = (h ^ b) * 0x100000001b3u;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(h));
  return std::string("FENLIMAR.") + digits + ".JNL";
}

std::vector<std::string> StrayFilesIn(const std::string& dir, std::initializer_list<std::string_view> also) {
  std::vector<std::string> stray;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "FENLIMAR.INF" && name != "FENLIMAR.END" && name != ".stdout-capture" && !IsJournalName(name) &&
        std::find(also.begin(), also.end(), name) == also.end())
      stray.push_back(name);
  }
  return stray;
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  savedCurrent_ = limit.rlim_cur;
  // SIGXFSZ would end the process by default; ignored, it lets the write fail with EFBIG instead.
  // It is ignored before the limit drops.
  savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft limit
  // again without privileges.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = savedCurrent_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, savedHandler_);
}

RunResult RunInProcess(const std::string& dir, const std::vector<std::string>& args, int terminalFd) {
  const std::string outPath = dir + "/.stdout-capture";
  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<const char*> argv{"fenlimar"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  RunResult r;
  // An in-process run never draws on the terminal the tests were started from.
  TestTerminal() = {.fd = terminalFd};
  // The closing null is not counted: one argument makes three entries and an argc of 2.
  r.status = RunFenlimar(static_cast<int>(argv.size() - 1), argv.data(), {.board = dir, .stdoutFd = outFd});
  TestTerminal() = {};
  ::close(outFd);
  r.out = ReadFile(outPath);
  ::unlink(outPath.c_str());
  return r;
}

std::string SourcePath(std::string_view relative) {
  return std::string(FENLIMAR_SOURCE_DIR) + "/" + std::string(relative);
}

bool IsReportLine(std::string_view out, std::string_view message) {
  // The message's regex characters are escaped to match literally, so "a.b" becomes "a\.b". The
  // leading CR LF means a report at the very start of the output does not match.
  const std::regex re("\r\n" +
                      std::regex_replace(std::string(message), std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)") +
                      " in module FENLIMAR at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  return std::regex_search(std::string(out), re);
}

void TestScreen::Renew(ConsoleLines lines, TerminalDevice terminal, int stdoutFd) {
  // The old screen was built on the old streams, so it goes before they are replaced.
  screen_.reset();
  streams_ = std::make_unique<StandardStreams>(stdoutFd);
  screen_ = std::make_unique<Screen>(*streams_, lines, terminal);
}

TerminalDevice DrawnOn(int fd, bool asStdout) { return {.fd = fd, .isStdout = asStdout}; }

void PaintRunBackground(Screen& screen) {
  SetColours(screen, 15, 1);
  ClearViewport(screen);
}

}  // namespace fenlimar::testing
