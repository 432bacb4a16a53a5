// The benchmark: how close a run of fenlimar comes to the cost of reading the
// callers log once. For each log size it generates a log, then times, several
// times each, in one process:
//
//   baseline     the harness reads the log once into a 128 KiB buffer (what
//                cat FILE > /dev/null costs)
//   every record the same read, looking at the first eight bytes of each
//   seen         record: the floor of any search that must see every record
//   redirected   fenlimar LOG, stdout to a file, stdin from /dev/null, in a
//                new session (no controlling terminal)
//   resume       the same with FENLIMAR.END holding the log's last session
//                start, so the search reads the whole log before the scan
//   terminal     the same under a pseudo-terminal of 80x25 whose output the
//                harness reads and counts
//   awk          fold -b -w 64 LOG | mawk -f uploads.awk, once its output has
//                been checked to equal fenlimar's upload list byte for byte
//
// CPU seconds (user + system) and peak resident memory come from wait4 of
// each child. The completion pauses (about 4.9 s) are not counted in the wall
// time: the run's work ends when it renames its new FENLIMAR.END into place,
// which the harness sees through inotify; the wall time is from the start of
// the child to that rename. The total wall time is printed beside it.
//
//   fenlimar_bench --build DIR --awk FILE [--sizes 64m,1g] [--repeat N]
//                  [--seed S] [--scratch DIR] [--keep]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The completion window's two pauses: 36 + 54 ticks of the PC clock.
constexpr double kPauseSeconds = 90.0 * 65536.0 / 1193182.0;
constexpr std::string_view kMarkerName = "FENLIMAR.END";
constexpr std::string_view kListName = "FENLIMAR.INF";

struct Options {
  std::string build;
  std::string awkScript;
  std::string scratch;
  std::vector<long long> sizes;
  int repeat = 5;
  unsigned long long seed = 1;
  bool keep = false;
};

// One timed child (or pipeline).
struct Sample {
  double cpu = 0;          // user + system seconds
  double wall = 0;         // start to the end of the work (see above)
  double total = 0;        // start to the exit of the child
  long rssKiB = 0;         // peak resident set
  std::uint64_t ttyBytes = 0;      // sent to the terminal in all
  std::uint64_t ttyBytesWork = 0;  // of them, before the end of the work
  bool workEndSeen = false;
  int status = -1;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fenlimar_bench: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void FailErrno(const std::string& what) { Fail(what + ": " + std::strerror(errno)); }

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double CpuSeconds(const rusage& ru) {
  auto s = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

std::string ReadWholeFile(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The last `n` bytes of a file (fewer when it is shorter).
std::string ReadFileEnd(const std::string& path, size_t n) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st{};
  ::fstat(fd, &st);
  const auto size = static_cast<size_t>(st.st_size);
  n = std::min(n, size);
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t k = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(size - n + got));
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  out.resize(got);
  ::close(fd);
  return out;
}

std::uint64_t CountLines(const std::string& path) {
  std::uint64_t lines = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  static char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) lines += static_cast<std::uint64_t>(std::count(buf, buf + n, '\n'));
  ::close(fd);
  return lines;
}

void WriteWholeFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) FailErrno("cannot write " + path);
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) FailErrno("write " + path);
  ::close(fd);
}

// Whether two files hold the same bytes; `where` gets the first differing offset.
bool SameFiles(const std::string& a, const std::string& b, std::uint64_t& where) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  where = 0;
  static char ba[1 << 16], bb[1 << 16];
  while (same) {
    const ssize_t na = ::read(fa, ba, sizeof ba);
    ssize_t nb = 0;
    while (nb < na) {  // a pipe-free file gives full reads, but be exact anyway
      const ssize_t k = ::read(fb, bb + nb, static_cast<size_t>(na - nb));
      if (k <= 0) break;
      nb += k;
    }
    if (na <= 0) {
      same = na == 0 && ::read(fb, bb, 1) == 0;
      break;
    }
    const auto n = static_cast<size_t>(std::min(na, nb));
    const auto diff = std::mismatch(ba, ba + n, bb);
    where += static_cast<std::uint64_t>(diff.first - ba);
    if (diff.first != ba + n || nb != na) same = false;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

std::uint64_t FileSize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Where the child's standard streams go.
struct ChildIo {
  std::string stdinPath = "/dev/null";
  std::string stdoutPath;  // empty: /dev/null
  int ttySlave = -1;       // a pseudo-terminal: all three streams, and the controlling terminal
};

// Starts `argv` in `dir` in a new session.
pid_t Start(const std::vector<std::string>& argv, const std::string& dir, const ChildIo& io) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) FailErrno("fork");
  if (pid > 0) return pid;
  ::setsid();
  if (::chdir(dir.c_str()) != 0) _exit(126);
  if (io.ttySlave >= 0) {
    ::ioctl(io.ttySlave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(io.ttySlave, fd);
    if (io.ttySlave > 2) ::close(io.ttySlave);
  } else {
    const int in = ::open(io.stdinPath.c_str(), O_RDONLY);
    const int out = io.stdoutPath.empty() ? ::open("/dev/null", O_WRONLY)
                                          : ::open(io.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
  }
  ::execvp(args[0], args.data());
  _exit(127);
}

void RemoveIfThere(const std::string& path) { ::unlink(path.c_str()); }

// Runs fenlimar once and times it; with `tty` it runs under a pseudo-terminal
// whose output is read and counted.
Sample TimeFenlimar(const Options& opt, const std::string& log, const std::string& dir, const std::string& stdoutPath,
                    bool tty) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) FailErrno("inotify_init1");
  if (::inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) FailErrno("inotify_add_watch");

  ChildIo io;
  io.stdoutPath = stdoutPath;
  int master = -1;
  if (tty) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) FailErrno("openpty");
    if (::ioctl(slave, TIOCSWINSZ, &ws) != 0) FailErrno("TIOCSWINSZ");
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    io.ttySlave = slave;
  }

  // The old output goes before the clock starts: truncating a large file is not the run's cost.
  if (!stdoutPath.empty()) RemoveIfThere(stdoutPath);
  Sample s;
  const double start = Now();
  const pid_t pid = Start({opt.build + "/fenlimar", log}, dir, io);
  if (io.ttySlave >= 0) ::close(io.ttySlave);

  double workEnd = 0;
  rusage ru{};
  int ws = 0;
  bool exited = false;
  char buf[1 << 16];
  while (!exited) {
    pollfd fds[2] = {{watch, POLLIN, 0}, {master, POLLIN, 0}};
    ::poll(fds, master >= 0 ? 2 : 1, 1);
    const double t = Now();
    if (fds[0].revents & POLLIN) {
      alignas(inotify_event) char events[4096];
      ssize_t n;
      while ((n = ::read(watch, events, sizeof events)) > 0) {
        for (char* p = events; p < events + n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(p);
          if ((e->mask & IN_MOVED_TO) && e->len > 0 && kMarkerName == e->name && !s.workEndSeen) {
            s.workEndSeen = true;
            workEnd = t;
          }
          p += sizeof(inotify_event) + e->len;
        }
      }
    }
    if (master >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n;
      while ((n = ::read(master, buf, sizeof buf)) > 0) {
        s.ttyBytes += static_cast<std::uint64_t>(n);
        if (!s.workEndSeen) s.ttyBytesWork += static_cast<std::uint64_t>(n);
      }
    }
    const pid_t r = ::wait4(pid, &ws, WNOHANG, &ru);
    if (r == pid) {
      exited = true;
      s.total = Now() - start;
    }
  }
  if (master >= 0) {
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) s.ttyBytes += static_cast<std::uint64_t>(n);
    ::close(master);
  }
  ::close(watch);
  s.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  s.cpu = CpuSeconds(ru);
  s.rssKiB = ru.ru_maxrss;
  s.wall = s.workEndSeen ? workEnd - start : s.total - kPauseSeconds;
  if (s.status != 0) Fail("fenlimar ended with status " + std::to_string(s.status));
  return s;
}

// The baseline: a child of the harness reads the log once, as cat does, and
// throws the bytes away. With `touch`, it also looks at the first eight bytes
// of every record: the least a search that must see each record can cost.
Sample TimeBaseline(const std::string& log, bool touch = false) {
  Sample s;
  const double start = Now();
  const pid_t pid = ::fork();
  if (pid < 0) FailErrno("fork");
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_RDONLY);
    if (fd < 0) _exit(1);
    constexpr size_t kSize = 128 * 1024;
    // Page-aligned like cat's: the kernel copies into a misaligned buffer much more slowly.
    char* buf = static_cast<char*>(std::aligned_alloc(4096, kSize));
    std::uint64_t seen = 0;
    ssize_t n;
    while ((n = ::read(fd, buf, kSize)) > 0) {
      if (!touch) continue;
      for (ssize_t i = 0; i + 64 <= n; i += 64) {
        std::uint64_t head;
        std::memcpy(&head, buf + i, 8);
        seen += head == 0x2020202020202020u;
      }
    }
    // The count decides the status, so the loop is not optimised away.
    _exit(seen == ~std::uint64_t{0} ? 2 : 0);
  }
  rusage ru{};
  int ws = 0;
  ::wait4(pid, &ws, 0, &ru);
  s.total = s.wall = Now() - start;
  s.cpu = CpuSeconds(ru);
  s.rssKiB = ru.ru_maxrss;
  s.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  if (s.status != 0) Fail("the baseline read failed");
  return s;
}

// fold -b -w 64 LOG | mawk -f SCRIPT > OUT; CPU summed over both, peak memory the larger.
Sample TimeAwk(const Options& opt, const std::string& log, const std::string& out, double* mawkCpu) {
  RemoveIfThere(out);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) FailErrno("pipe");
  Sample s;
  const double start = Now();
  const pid_t fold = ::fork();
  if (fold == 0) {
    ::dup2(pipeFds[1], 1);
    const char* argv[] = {"fold", "-b", "-w", "64", log.c_str(), nullptr};
    ::execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  const pid_t awk = ::fork();
  if (awk == 0) {
    ::dup2(pipeFds[0], 0);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(126);
    ::dup2(fd, 1);
    const char* argv[] = {"mawk", "-f", opt.awkScript.c_str(), nullptr};
    ::execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  if (fold < 0 || awk < 0) FailErrno("fork");
  for (int left = 2; left > 0; --left) {
    rusage ru{};
    int ws = 0;
    const pid_t pid = ::wait4(-1, &ws, 0, &ru);
    if (pid < 0) FailErrno("wait4");
    const int status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    if (status != 0) Fail(std::string(pid == awk ? "mawk" : "fold") + " ended with status " + std::to_string(status));
    s.cpu += CpuSeconds(ru);
    if (pid == awk) *mawkCpu = CpuSeconds(ru);
    s.rssKiB = std::max(s.rssKiB, ru.ru_maxrss);
  }
  s.total = s.wall = Now() - start;
  s.status = 0;
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
  std::string name;
  std::vector<Sample> samples;
  double cpu() const { return Median(Collect(&Sample::cpu)); }
  double wall() const { return Median(Collect(&Sample::wall)); }
  double total() const { return Median(Collect(&Sample::total)); }
  long rss() const {
    long m = 0;
    for (const auto& s : samples) m = std::max(m, s.rssKiB);
    return m;
  }
  std::vector<double> Collect(double Sample::*field) const {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(s.*field);
    return v;
  }
};

bool HasProgram(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

void BenchOneSize(const Options& opt, long long records) {
  std::string base = opt.scratch + "/fenlimar-bench-XXXXXX";
  if (::mkdtemp(base.data()) == nullptr) FailErrno("mkdtemp in " + opt.scratch);
  const std::string log = base + "/CALLERS.LOG";
  const std::string run = base + "/run";
  fs::create_directory(run);
  const std::string list = run + "/" + std::string(kListName);
  const std::string marker = run + "/" + std::string(kMarkerName);
  const std::string out = base + "/stdout.txt";
  const std::string fullList = base + "/full-list.txt";
  const std::string awkOut = base + "/awk.txt";

  std::printf("\nGenerating %lld records (seed %llu) ...\n", records, opt.seed);
  std::fflush(stdout);
  const std::string gen = opt.build + "/gen_callers_log --records " + std::to_string(records) + " --seed " +
                          std::to_string(opt.seed) + " '" + log + "'";
  if (std::system(gen.c_str()) != 0) Fail("the generator failed: " + gen);
  const std::uint64_t logBytes = FileSize(log);

  auto fresh = [&] {
    RemoveIfThere(list);
    RemoveIfThere(marker);
  };

  // Warm the page cache and check the outputs once before timing anything.
  TimeBaseline(log);
  fresh();
  Sample check = TimeFenlimar(opt, log, run, out, false);
  std::uint64_t at = 0;
  if (!SameFiles(out, list, at)) Fail("standard output differs from the upload list at byte " + std::to_string(at));
  fs::rename(list, fullList);
  const std::string lastStart = ReadWholeFile(marker);
  if (lastStart.empty()) Fail("the run left no marker");
  const std::uint64_t listBytes = FileSize(fullList);
  const std::uint64_t lines = CountLines(fullList);

  Row baseline{"baseline read (cat)", {}};
  Row touched{"read, every record seen", {}};
  Row redirected{"fenlimar, stdout to file", {}};
  Row resume{"fenlimar, resume at last", {}};
  Row terminal{"fenlimar, pty 80x25", {}};
  Row awk{"fold | mawk", {}};
  std::vector<double> mawkCpu;

  for (int i = 0; i < opt.repeat; ++i) {
    baseline.samples.push_back(TimeBaseline(log));
    touched.samples.push_back(TimeBaseline(log, true));
  }

  for (int i = 0; i < opt.repeat; ++i) {
    fresh();
    redirected.samples.push_back(TimeFenlimar(opt, log, run, out, false));
  }

  // Resume: the marker the full run left names the log's last session start.
  for (int i = 0; i < opt.repeat + 1; ++i) {
    fresh();
    WriteWholeFile(marker, lastStart);
    Sample s = TimeFenlimar(opt, log, run, out, false);
    if (i == 0) {
      // The resumed run reports the last session only: the tail of the full list.
      const std::string tail = ReadWholeFile(list);
      if (ReadFileEnd(fullList, tail.size()) != tail)
        Fail("the resumed run's list is not the end of the full list");
      continue;
    }
    resume.samples.push_back(s);
  }

  for (int i = 0; i < opt.repeat + 1; ++i) {
    fresh();
    Sample s = TimeFenlimar(opt, log, run, "", true);
    if (i == 0) {
      if (!SameFiles(list, fullList, at)) Fail("the terminal run's list differs at byte " + std::to_string(at));
      continue;
    }
    terminal.samples.push_back(s);
  }

  const bool haveAwk = HasProgram("mawk") && HasProgram("fold");
  if (haveAwk) {
    double cpu = 0;
    TimeAwk(opt, log, awkOut, &cpu);
    if (!SameFiles(awkOut, fullList, at)) Fail("mawk's output differs from fenlimar's list at byte " + std::to_string(at));
    for (int i = 0; i < opt.repeat; ++i) {
      awk.samples.push_back(TimeAwk(opt, log, awkOut, &cpu));
      mawkCpu.push_back(cpu);
    }
  }

  const double baseCpu = baseline.cpu(), baseWall = baseline.wall();
  std::printf("\nLog: %lld records, %.1f MiB; %llu upload lines (%.1f MiB) in the list and on stdout.\n", records,
              static_cast<double>(logBytes) / 1048576.0, static_cast<unsigned long long>(lines),
              static_cast<double>(listBytes) / 1048576.0);
  std::printf("Medians of %d runs. Wall: start to the marker's rename (pauses excluded); total: to the exit.\n",
              opt.repeat);
  std::printf("%-26s %8s %7s %8s %7s %8s %10s\n", "", "CPU s", "x base", "wall s", "x base", "total s", "peak RSS");
  auto print = [&](const Row& r, const std::string& note) {
    std::printf("%-26s %8.3f %7.2f %8.3f %7.2f %8.3f %7.1f MiB  %s\n", r.name.c_str(), r.cpu(), r.cpu() / baseCpu,
                r.wall(), r.wall() / baseWall, r.total(), static_cast<double>(r.rss()) / 1024.0, note.c_str());
  };
  print(baseline, "");
  print(touched, "the floor of any search");
  print(redirected, "");
  print(resume, "");
  std::vector<double> ttyBytes, ttyWork;
  for (const auto& s : terminal.samples) {
    ttyBytes.push_back(static_cast<double>(s.ttyBytes));
    ttyWork.push_back(static_cast<double>(s.ttyBytesWork));
  }
  char note[160];
  std::snprintf(note, sizeof note, "%.0f bytes sent (%.0f during the work: %.1f KB/s)", Median(ttyBytes),
                Median(ttyWork), Median(ttyWork) / 1000.0 / terminal.wall());
  print(terminal, note);
  if (haveAwk) {
    std::snprintf(note, sizeof note, "mawk alone %.3f CPU s", Median(mawkCpu));
    print(awk, note);
  } else {
    std::printf("%-26s (mawk or fold not found: skipped)\n", awk.name.c_str());
  }

  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  std::printf("Targets:\n");
  std::printf("  redirected <= 4x baseline:      CPU %.2fx, wall %.2fx  %s\n", redirected.cpu() / baseCpu,
              redirected.wall() / baseWall, verdict(redirected.wall() <= 4 * baseWall && redirected.cpu() <= 4 * baseCpu));
  if (haveAwk)
    std::printf("  >= 10x faster than mawk:        CPU %.1fx, wall %.1fx  %s\n", awk.cpu() / redirected.cpu(),
                awk.wall() / redirected.wall(),
                verdict(awk.wall() >= 10 * redirected.wall() && awk.cpu() >= 10 * redirected.cpu()));
  // The resumed run reads the whole log once; what the search adds is what it costs beyond that read.
  std::printf("  resume search adds <= 1x base:  CPU %.2fx, wall %.2fx  %s  (the run: CPU %.2fx, wall %.2fx)\n",
              (resume.cpu() - baseCpu) / baseCpu, (resume.wall() - baseWall) / baseWall,
              verdict(resume.wall() <= 2 * baseWall && resume.cpu() <= 2 * baseCpu), resume.cpu() / baseCpu,
              resume.wall() / baseWall);
  std::printf("  terminal <= 1.25x redirected:   CPU %.2fx, wall %.2fx  %s\n", terminal.cpu() / redirected.cpu(),
              terminal.wall() / redirected.wall(),
              verdict(terminal.wall() <= 1.25 * redirected.wall() && terminal.cpu() <= 1.25 * redirected.cpu()));
  long maxRss = std::max({redirected.rss(), resume.rss(), terminal.rss()});
  std::printf("  peak RSS <= 16 MiB:             %.1f MiB  %s\n", static_cast<double>(maxRss) / 1024.0,
              verdict(maxRss <= 16 * 1024));
  if (!check.workEndSeen) std::printf("  (no marker rename seen: wall times are total - %.3f s of pauses)\n", kPauseSeconds);
  std::fflush(stdout);

  if (opt.keep) {
    std::printf("Kept %s\n", base.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
}

long long ParseSize(std::string_view s) {
  if (s == "64m") return 1048575;
  if (s == "1g") return 16777215;
  char* end = nullptr;
  const std::string text(s);
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || n <= 0) Fail("bad size '" + text + "' (64m, 1g or a record count)");
  return n;
}

Options ParseOptions(int argc, char** argv) {
  Options opt;
  const char* tmp = std::getenv("TMPDIR");
  opt.scratch = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string sizes = "64m,1g";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value after " + std::string(a));
      return argv[++i];
    };
    if (a == "--build") opt.build = value();
    else if (a == "--awk") opt.awkScript = value();
    else if (a == "--scratch") opt.scratch = value();
    else if (a == "--sizes") sizes = value();
    else if (a == "--repeat") opt.repeat = std::max(1, std::atoi(value().c_str()));
    else if (a == "--seed") opt.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--keep") opt.keep = true;
    else Fail("usage: fenlimar_bench --build DIR --awk FILE [--sizes 64m,1g] [--repeat N] [--seed S] "
              "[--scratch DIR] [--keep]");
  }
  if (opt.build.empty() || opt.awkScript.empty()) Fail("--build and --awk are needed");
  opt.build = fs::absolute(opt.build).string();
  opt.awkScript = fs::absolute(opt.awkScript).string();
  opt.scratch = fs::absolute(opt.scratch).string();
  for (size_t from = 0; from <= sizes.size();) {
    size_t comma = sizes.find(',', from);
    if (comma == std::string::npos) comma = sizes.size();
    if (comma > from) opt.sizes.push_back(ParseSize(std::string_view(sizes).substr(from, comma - from)));
    from = comma + 1;
  }
  return opt;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = ParseOptions(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  std::printf("fenlimar benchmark: %ld online CPUs, scratch in %s\n", ::sysconf(_SC_NPROCESSORS_ONLN),
              opt.scratch.c_str());
  for (long long records : opt.sizes) BenchOneSize(opt, records);
  return 0;
}
