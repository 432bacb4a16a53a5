#include "tests/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "app/run.h"
#include "screen/terminal.h"

extern char** environ;

namespace fenlimar::testing {

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "fenlimar-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string Record(std::string_view text) {
  std::string r(text.substr(0, 64));
  r.resize(64, ' ');
  return r;
}

std::string MarkerFile(std::string_view record, long long number) {
  return std::string(record) + "\r\n" + std::to_string(number) + "\r\n";
}

std::string Records(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (auto t : texts) out += Record(t);
  return out;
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
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

RunResult RunInProcess(const std::string& dir, const std::vector<std::string>& args, int terminalFd) {
  const std::string outPath = dir + "/.stdout-capture";
  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int savedOut = ::dup(1);
  const auto cwd = std::filesystem::current_path();
  ::dup2(outFd, 1);
  ::close(outFd);
  std::filesystem::current_path(dir);
  std::vector<const char*> argv{"fenlimar"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  RunResult r;
  // An in-process run never draws on the terminal the tests were started from.
  OverrideTerminal(terminalFd);
  r.status = RunFenlimar(static_cast<int>(argv.size() - 1), argv.data());
  OverrideTerminal(-1);
  std::filesystem::current_path(cwd);
  ::dup2(savedOut, 1);
  ::close(savedOut);
  r.out = ReadFile(outPath);
  ::unlink(outPath.c_str());
  return r;
}

RunResult RunBinary(const std::string& dir, const std::vector<std::string>& args, const std::string& stdinPath) {
  const std::string outPath = dir + "/.stdout-capture";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> argv{const_cast<char*>(FENLIMAR_BINARY)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  RunResult r;
  if (posix_spawn(&pid, FENLIMAR_BINARY, &actions, &attr, argv.data(), environ) == 0) {
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  r.out = ReadFile(outPath);
  ::unlink(outPath.c_str());
  return r;
}

std::string SourcePath(std::string_view relative) { return std::string(FENLIMAR_SOURCE_DIR) + "/" + std::string(relative); }

bool IsReportLine(std::string_view out, std::string_view message) {
  const std::regex re("\r\n" + std::regex_replace(std::string(message), std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)") +
                      " in module FENLIMAR at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  return std::regex_search(std::string(out), re);
}

}  // namespace fenlimar::testing
