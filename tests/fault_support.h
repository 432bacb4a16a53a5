// The program run as a child process, the one place that starts it: plainly,
// under the fault shim, as another user, with resource limits, in the
// background or on a pseudo terminal; and the checks every fault case makes on
// what its run leaves.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/test_support.h"

extern char** environ;

namespace fenlimar::testing::faults {

/// What the shim is to do; empty fields are left out of the environment.
struct Fault {
  std::string file = {};  ///< part of the path that names the file
  std::string op = {};    ///< open, create, read, pread, write, pwrite, fsync, rename
  long long afterBytes = 0;
  long long afterCalls = 0;
  int err = 0;             ///< 0: the shim's default
  std::string stall = {};  ///< ready file of a stalled call
  std::string growFrom = {};
};

/// What the crash shim is to do (tests/shim/crash_shim.cpp).
struct Crash {
  long long at = 0;            ///< the counted call the process ends at; 0: none
  bool half = false;           ///< a write there moves half its bytes first
  std::string countFile = {};  ///< where the number of counted calls goes at the exit
  std::string store = {};      ///< where the durable state of `durableDirs` is kept
  std::vector<std::string> durableDirs = {};
};

/// One child run of build/fenlimar.
struct Child {
  std::string dir = {};
  std::vector<std::string> args = {};
  const Fault* fault = nullptr;
  const Crash* crash = nullptr;
  int uid = -1;  ///< run as this user and group (the unprivileged cases)
  std::string stdinPath = "/dev/null";
  std::vector<std::pair<int, rlim_t>> limits = {};  ///< resource limits (RLIMIT_*) set for the child alone
  std::string stdoutPath = {};  ///< standard output to this file instead of the capture file or the pty ("-": closed)
  std::string stderrPath = {};  ///< standard error to this file instead of the capture file or the pty
  int stdoutFd = -1;            ///< standard output to this descriptor (a pipe) instead
  std::vector<int> ignoredSignals = {};       ///< ignored when the program starts, as nohup and `&` leave them
  std::vector<std::string> environment = {};  ///< NAME=VALUE set, NAME alone unset, in the child's environment
};

/// `env` with each of `settings` applied: NAME=VALUE replaces NAME or adds it, NAME alone
/// removes it.
inline void ApplySettings(std::vector<std::string>& env, const std::vector<std::string>& settings) {
  for (const std::string& s : settings) {
    const std::string name = s.substr(0, s.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    if (s.find('=') != std::string::npos) env.push_back(s);
  }
}

/// What a program on a pseudo terminal finds, whatever the tests were started with: a colour
/// terminal that terminfo knows, in a UTF-8 locale.
inline const std::vector<std::string> kTerminalEnvironment = {"TERM=xterm", "LC_ALL=C.UTF-8", "NO_COLOR"};

/// Sets the child's resource limits and the signals it starts with ignored; in the child,
/// after fork. No child leaves a core file in the scratch directory.
inline bool ApplyLimits(const Child& c) {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  for (const auto& [resource, value] : c.limits) {
    rlimit l{};
    if (::getrlimit(resource, &l) != 0) return false;
    l.rlim_cur = value;
    if (::setrlimit(resource, &l) != 0) return false;
  }
  for (int s : c.ignoredSignals) ::signal(s, SIG_IGN);
  return true;
}

inline std::vector<std::string> ChildEnvironment(const Fault* f, const Crash* crash = nullptr) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    // A journal the tests themselves may run under is not the child's.
    if (v.starts_with("LD_PRELOAD=") || v.starts_with("FAULT_SHIM_") || v.starts_with("CRASH_SHIM_") ||
        v.starts_with("ASAN_OPTIONS=") || v.starts_with("JOURNAL_STREAM="))
      continue;
    env.emplace_back(v);
  }
  if (crash == nullptr && f == nullptr) return env;
  // Both: the crash shim counts the calls the fault shim then makes fail.
  std::string preload = crash != nullptr ? FENLIMAR_CRASH_SHIM : "";
  if (f != nullptr) preload += std::string(preload.empty() ? "" : ":") + FENLIMAR_FAULT_SHIM;
  env.push_back("LD_PRELOAD=" + preload);
  // The shims come before the sanitizer runtime in a sanitizer build.
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  if (crash != nullptr) {
    env.push_back("CRASH_SHIM_AT=" + std::to_string(crash->at));
    if (crash->half) env.push_back("CRASH_SHIM_HALF=1");
    if (!crash->countFile.empty()) env.push_back("CRASH_SHIM_COUNT=" + crash->countFile);
    if (!crash->store.empty()) {
      std::string dirs;
      for (const std::string& d : crash->durableDirs) dirs += (dirs.empty() ? "" : ":") + d;
      env.push_back("CRASH_SHIM_STORE=" + crash->store);
      env.push_back("CRASH_SHIM_DIRS=" + dirs);
    }
  }
  if (f == nullptr) return env;
  env.push_back("FAULT_SHIM_FILE=" + f->file);
  env.push_back("FAULT_SHIM_OP=" + f->op);
  env.push_back("FAULT_SHIM_AFTER_BYTES=" + std::to_string(f->afterBytes));
  env.push_back("FAULT_SHIM_AFTER_CALLS=" + std::to_string(f->afterCalls));
  if (f->err != 0) env.push_back("FAULT_SHIM_ERRNO=" + std::to_string(f->err));
  if (!f->stall.empty()) env.push_back("FAULT_SHIM_STALL=" + f->stall);
  if (!f->growFrom.empty()) env.push_back("FAULT_SHIM_GROW_FROM=" + f->growFrom);
  return env;
}

/// A copy of build/fenlimar that another user can run: the build tree may lie in a
/// directory only its owner can enter. Made once per test process, removed at its exit.
inline const std::string& UnprivilegedBinary() {
  struct Copy {
    std::string path;
    Copy() {
      path =
          (std::filesystem::temp_directory_path() / ("fenlimar-unprivileged-" + std::to_string(::getpid()))).string();
      std::filesystem::copy_file(FENLIMAR_BINARY, path, std::filesystem::copy_options::overwrite_existing);
      ::chmod(path.c_str(), 0755);
    }
    ~Copy() { ::unlink(path.c_str()); }
  };
  static const Copy copy;
  return copy.path;
}

/// Argument and environment arrays that stay valid across fork.
struct ExecArgs {
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
  explicit ExecArgs(const Child& c, bool onTerminal = false) : envStore(ChildEnvironment(c.fault, c.crash)) {
    if (onTerminal) ApplySettings(envStore, kTerminalEnvironment);
    ApplySettings(envStore, c.environment);
    argStore.push_back(c.uid >= 0 ? UnprivilegedBinary() : std::string(FENLIMAR_BINARY));
    argStore.insert(argStore.end(), c.args.begin(), c.args.end());
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

/// The capture file of a child's standard output, beside the scratch directory.
inline std::string CapturePath(const std::string& dir) { return dir + ".stdout"; }

/// The capture file of a child's standard error.
inline std::string ErrorCapturePath(const std::string& dir) { return dir + ".stderr"; }

/// In the child: opens `path` as descriptor `target`.
inline bool OpenAs(const std::string& path, int target, int flags) {
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  if (fd == target) return true;
  const bool done = ::dup2(fd, target) >= 0;
  ::close(fd);
  return done;
}

/// In the child: standard output and error where `c` sends them instead of where they are.
inline bool RedirectOutput(const Child& c) {
  if (c.stdoutFd >= 0 && ::dup2(c.stdoutFd, 1) < 0) return false;
  if (c.stdoutPath == "-")
    ::close(1);
  else if (!c.stdoutPath.empty() && !OpenAs(c.stdoutPath, 1, O_WRONLY | O_CREAT | O_TRUNC))
    return false;
  return c.stderrPath.empty() || OpenAs(c.stderrPath, 2, O_WRONLY | O_CREAT | O_TRUNC);
}

/// In the child, its descriptors set: becomes the program, as the user `c.uid` names, with
/// `c`'s limits and ignored signals. Every start of the program as a child ends here.
[[noreturn]] inline void ExecProgram(const ExecArgs& a, const Child& c) {
  if (c.uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(c.uid)) != 0 ||
                     ::setuid(static_cast<uid_t>(c.uid)) != 0))
    ::_exit(122);
  if (!ApplyLimits(c)) ::_exit(124);
  ::execve(a.argv[0], a.argv.data(), a.envp.data());
  ::_exit(123);
}

/// Starts the child in its own session, standard input from `c.stdinPath`, standard output
/// to CapturePath(dir) and standard error to ErrorCapturePath(dir) unless `c` names other
/// places; gives its pid.
inline pid_t StartChild(const Child& c) {
  ExecArgs a(c);
  Child placed = c;
  if (placed.stdoutFd < 0 && placed.stdoutPath.empty()) placed.stdoutPath = CapturePath(c.dir);
  if (placed.stderrPath.empty()) placed.stderrPath = ErrorCapturePath(c.dir);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  if (!OpenAs(c.stdinPath, 0, O_RDONLY) || !RedirectOutput(placed) || ::chdir(c.dir.c_str()) != 0) ::_exit(121);
  ExecProgram(a, c);
}

/// Waits for the child: its exit status, or 128 + the signal that killed it.
inline int WaitChild(pid_t pid) {
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

/// Runs the child to its end; one still running after `seconds` is killed and gives
/// status -1 (it hung).
inline RunResult RunChild(const Child& c, double seconds = 120) {
  RunResult r;
  const pid_t pid = StartChild(c);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int ws = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &ws, WNOHANG);
    if (w == pid) {
      r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      break;
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      WaitChild(pid);
      r.status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // What went to the capture files, which go with the run; files `c` named are the caller's.
  if (c.stdoutFd < 0 && c.stdoutPath.empty()) {
    r.out = ReadFile(CapturePath(c.dir));
    ::unlink(CapturePath(c.dir).c_str());
  } else if (c.stdoutFd < 0 && c.stdoutPath != "-") {
    r.out = ReadFile(c.stdoutPath);
  }
  r.err = ReadFile(c.stderrPath.empty() ? ErrorCapturePath(c.dir) : c.stderrPath);
  if (c.stderrPath.empty()) ::unlink(ErrorCapturePath(c.dir).c_str());
  return r;
}

/// Waits up to `seconds` for `done`; gives whether it came.
template <typename Pred>
bool WaitFor(Pred done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// The names in `dir` (the scratch directory's whole content).
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// The upload lines of `out`, a redirected standard output: all before the first report.
inline std::string PrintedLines(std::string_view out) {
  const auto at = out.find(" in module FENLIMAR at address ");
  if (at == std::string_view::npos) return std::string(out);
  return std::string(out.substr(0, out.rfind("\r\n", at)));
}

/// How many report lines `out` holds.
inline int ReportCount(std::string_view out) {
  int n = 0;
  for (auto at = out.find(" in module FENLIMAR at address "); at != std::string_view::npos;
       at = out.find(" in module FENLIMAR at address ", at + 1))
    ++n;
  return n;
}

/// Whether `text` is empty or ends a line.
inline bool EndsWithWholeLine(std::string_view text) { return text.empty() || text.ends_with("\r\n"); }

/// A program on a pseudo terminal: its standard input and output are the terminal's.
struct PtyChild {
  pid_t pid = -1;
  int master = -1;
  std::string seen;  ///< everything the program sent to the terminal so far

  /// Reads what the program sends until `needle` has come, for up to `seconds`.
  bool ReadUntil(std::string_view needle, double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (seen.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (!ReadSome(50)) return seen.find(needle) != std::string::npos;
    }
    return true;
  }
  /// Reads for up to `ms`; false once the terminal is closed on the program's side.
  bool ReadSome(int ms) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
    return true;
  }
  /// Waits for the end of the program, reading all it sent; gives its status.
  int Finish() {
    int ws = 0;
    for (;;) {
      const pid_t w = ::waitpid(pid, &ws, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
      ReadSome(20);
    }
    while (ReadSome(20)) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  ~PtyChild() {
    if (master >= 0) ::close(master);
  }
};

/// Forks a child on a new pseudo terminal of 80 x 25, in `c.dir`; true in the child.
inline bool ForkOnPty(PtyChild& p, const Child& c) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  p.pid = ::forkpty(&p.master, nullptr, nullptr, &ws);
  if (p.pid != 0) return false;
  if (::chdir(c.dir.c_str()) != 0) ::_exit(121);
  return true;
}

/// Starts the program in `dir` on a new pseudo terminal of 80 x 25.
inline void StartOnPty(PtyChild& p, const Child& c) {
  ExecArgs a(c, true);
  if (!ForkOnPty(p, c)) return;
  if (!RedirectOutput(c)) ::_exit(121);
  ExecProgram(a, c);
}

/// How the session leader of StartOnPtyAsJob runs the program, as a shell with job control would.
enum class Job {
  Foreground,           ///< the terminal's foreground is the job's (a command typed at the prompt)
  Background,           ///< the terminal stays the leader's (`fenlimar LOG &`)
  BackgroundAfterStop,  ///< in the foreground until it stops (Ctrl-Z); then the leader takes the
                        ///< terminal back and continues it (`bg`)
};

/// Starts the program in `dir` on a new pseudo terminal of 80 x 25 as a shell starts a
/// job: in a process group of its own, which the terminal's signals (Ctrl-Z) reach while it
/// is in the foreground, with a session leader that waits for it and exits with its status.
/// (In a group that no process of its session controls, the system discards a stop.)
/// `p.pid` is the leader's; JobPid(p) is the program's.
inline void StartOnPtyAsJob(PtyChild& p, const Child& c, Job how = Job::Foreground) {
  ExecArgs a(c, true);
  if (!ForkOnPty(p, c)) return;
  ::signal(SIGTTOU, SIG_IGN);  // the leader hands the terminal over and takes it back
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    if (how != Job::Background) ::tcsetpgrp(0, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
    if (!RedirectOutput(c)) ::_exit(121);
    ExecProgram(a, c);
  }
  ::setpgid(job, job);
  if (how != Job::Background) ::tcsetpgrp(0, job);
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(job, &status, how == Job::BackgroundAfterStop ? WUNTRACED : 0);
    if (w < 0 && errno == EINTR) continue;
    if (w == job && WIFSTOPPED(status)) {
      ::tcsetpgrp(0, ::getpgrp());
      ::kill(-job, SIGCONT);
      continue;
    }
    break;
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

/// The program StartOnPtyAsJob started (its process group's leader), or -1 before it is there.
inline pid_t JobPid(const PtyChild& p) {
  const std::string children =
      ReadFile("/proc/" + std::to_string(p.pid) + "/task/" + std::to_string(p.pid) + "/children");
  return children.empty() ? -1 : static_cast<pid_t>(std::atoi(children.c_str()));
}

/// Whether the leader of `p` has exited; its status then in `status`.
inline bool Exited(const PtyChild& p, int& status) {
  int ws = 0;
  if (::waitpid(p.pid, &ws, WNOHANG) != p.pid) return false;
  status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return true;
}

/// The process group in the foreground of `p`'s terminal (the job's), or -1 before there is one.
inline pid_t JobGroup(const PtyChild& p) {
  const pid_t g = ::tcgetpgrp(p.master);
  return g > 0 && g != p.pid ? g : -1;
}

/// The state letter of process `pid` (R, S, T for stopped, ...), or '?' when it is gone.
inline char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

/// Whether `signo` is in the mask `field` (SigIgn, SigCgt) of process `pid`.
inline bool InSignalMask(pid_t pid, const std::string& field, int signo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with(field + ":")) continue;
    const unsigned long long mask = std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return (mask >> (signo - 1)) & 1u;
  }
  return false;
}

}  // namespace fenlimar::testing::faults
