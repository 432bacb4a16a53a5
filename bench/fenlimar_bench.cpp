// The benchmark: how close a run of fenlimar comes to the floor of its job.
// For each log size it generates a log and times, in rounds, each of these
// once per round (the order rotated from round to round, so that drift in the
// machine's load falls on every configuration alike):
//
//   cat          cat LOG > /dev/null
//   floor        fenlimar_floor: reads the log once as cat does and writes the
//                run's two outputs (the list and standard output, the same
//                bytes) in 1 MiB writes, scanning nothing
//   floor, synced  the same with the list fsync'd at the end: the floor of a
//                job whose list outlives a crash (the durable floor)
//   redirected   fenlimar LOG, stdout to a file, stdin from /dev/null, in a
//                new session (no controlling terminal)
//   fsync off    the same with fsync, fdatasync and sync_file_range made no-ops
//                by a preloaded shim: the difference is the price of durable outputs
//   terminal     the same under an 80x25 pseudo-terminal whose output the
//                harness reads and counts
//   resumed      the same with FENLIMAR.END as a finished run leaves it on the
//                unchanged log: nothing new to list
//   appended     the redirected run with a list as large as its lines there
//                already: its lines go after the old ones
//
// and cat, both floors, redirected and terminal again pinned to one CPU. Outputs
// are removed before the clock starts. Right before each timed child the
// floor runs once untimed and its outputs are removed, so that every child
// finds the same memory ready (see "The primer" in bench/README.md). fold | mawk runs a few times after the
// rounds, once its output has been checked against fenlimar's list.
//
// CPU seconds (user, system) and peak resident memory come from wait4 of each
// child. A fenlimar run's work ends when it renames its new FENLIMAR.END into
// place (a run with no session to name closes FENLIMAR.INF instead), which
// the harness sees through inotify; its wall time is from the start of the
// child to that moment, and `total` is the time to its exit (which includes
// the completion pauses where the run still makes them).
//
//   fenlimar_bench --build DIR --awk FILE [--sizes 64m,1g] [--rounds N]
//                  [--seed S] [--scratch DIR] [--pin CPU] [--awk-runs N] [--keep]
//                  [--against OTHER_FENLIMAR]
//
// Each --against build runs redirected beside this one, on all CPUs and pinned.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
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

constexpr std::string_view kMarkerName = "FENLIMAR.END";
constexpr std::string_view kListName = "FENLIMAR.INF";

struct Options {
  std::string build;
  std::string awkScript;
  std::string scratch;
  std::vector<long long> sizes;
  int rounds = 7;
  int awkRuns = 3;
  int pinCpu = 0;
  unsigned long long seed = 1;
  bool keep = false;
  std::vector<std::string> against;  // other builds' fenlimar, each timed redirected beside this one
};

// One timed child (or pipeline).
struct Sample {
  double user = 0, sys = 0;    // CPU seconds
  double wall = 0;             // start to the end of the work (see above)
  double total = 0;            // start to the exit of the child
  long rssKiB = 0;             // peak resident set
  std::uint64_t ttyBytes = 0;  // sent to the terminal
  bool workEndSeen = false;
  int status = -1;
  double cpu() const { return user + sys; }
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

// Copies `from` to a new `to` in 1 MiB writes; `sync`: to the disk too, so that a timed run
// after it does not pay for the copy's write-back.
void CopyBytes(const std::string& from, const std::string& to, bool sync) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) FailErrno("cannot copy " + from);
  std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) != 0;) {
    if (n < 0 || ::write(out, buf.data(), static_cast<size_t>(n)) != n) FailErrno("copy " + from);
  }
  if (sync && ::fsync(out) != 0) FailErrno("fsync " + to);
  ::close(in);
  ::close(out);
}

// Copies `from` to a new `to` in 1 MiB writes and removes `from`.
void CopyFile(const std::string& from, const std::string& to) {
  CopyBytes(from, to, false);
  ::unlink(from.c_str());
}

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// How a child runs.
struct ChildIo {
  std::string stdoutPath = {};  // empty: /dev/null
  int ttySlave = -1;            // a pseudo-terminal: all three streams, and the controlling terminal
  int pinCpu = -1;              // >= 0: the child runs on this CPU only
  std::string preload = {};     // LD_PRELOAD for the child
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
  if (io.pinCpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(io.pinCpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
  }
  if (!io.preload.empty()) ::setenv("LD_PRELOAD", io.preload.c_str(), 1);
  if (::chdir(dir.c_str()) != 0) _exit(126);
  if (io.ttySlave >= 0) {
    ::ioctl(io.ttySlave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(io.ttySlave, fd);
    if (io.ttySlave > 2) ::close(io.ttySlave);
  } else {
    const int in = ::open("/dev/null", O_RDONLY);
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

// Runs `argv` once and times it. With `watchMarker`, the work ends at the last rename of
// FENLIMAR.END in `dir` or close of FENLIMAR.INF; with `tty`, the child runs under an 80x25 pseudo-terminal
// whose output is read and counted.
Sample TimeChild(const std::vector<std::string>& argv, const std::string& dir, ChildIo io, bool watchMarker, bool tty) {
  int watch = -1;
  if (watchMarker) {
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) FailErrno("inotify_init1");
    if (::inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) FailErrno("inotify_add_watch");
  }
  int master = -1;
  if (tty) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) FailErrno("openpty");
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    io.ttySlave = slave;
  }

  Sample s;
  const double start = Now();
  const pid_t pid = Start(argv, dir, io);
  if (io.ttySlave >= 0) ::close(io.ttySlave);

  double workEnd = 0;
  rusage ru{};
  int ws = 0;
  char buf[1 << 16];
  for (bool exited = false; !exited;) {
    pollfd fds[2] = {{watch, POLLIN, 0}, {master, POLLIN, 0}};
    if (watch >= 0 || master >= 0) ::poll(fds, 2, 1);
    const double t = Now();
    if (watch >= 0 && (fds[0].revents & POLLIN)) {
      alignas(inotify_event) char events[4096];
      ssize_t n;
      while ((n = ::read(watch, events, sizeof events)) > 0) {
        for (char* p = events; p < events + n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(p);
          // The marker's last rename ends the work (a commit renames a file with its
          // record into place first), or the list's close, where a run has no session to
          // name or closes its list after the marker is saved.
          const bool end = e->len > 0 && (((e->mask & IN_MOVED_TO) && kMarkerName == e->name) ||
                                          ((e->mask & IN_CLOSE_WRITE) && kListName == e->name));
          if (end) {
            s.workEndSeen = true;
            workEnd = t;
          }
          p += sizeof(inotify_event) + e->len;
        }
      }
    }
    if (master >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n;
      while ((n = ::read(master, buf, sizeof buf)) > 0) s.ttyBytes += static_cast<std::uint64_t>(n);
    }
    // Without anything to watch, wait for the exit itself: the end of the work.
    const pid_t r = ::wait4(pid, &ws, watch < 0 && master < 0 ? 0 : WNOHANG, &ru);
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
  if (watch >= 0) ::close(watch);
  s.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
  };
  s.user = seconds(ru.ru_utime);
  s.sys = seconds(ru.ru_stime);
  s.rssKiB = ru.ru_maxrss;
  s.wall = s.workEndSeen ? workEnd - start : s.total;
  if (s.status != 0) Fail(argv[0] + " ended with status " + std::to_string(s.status));
  if (watchMarker && !s.workEndSeen)
    Fail(argv[0] + " neither renamed " + std::string(kMarkerName) + " nor closed " + std::string(kListName));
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
    const double user = static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) * 1e-6;
    const double sys = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) * 1e-6;
    s.user += user;
    s.sys += sys;
    if (pid == awk) *mawkCpu = user + sys;
    s.rssKiB = std::max(s.rssKiB, ru.ru_maxrss);
  }
  s.total = s.wall = Now() - start;
  s.status = 0;
  return s;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool HasProgram(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

enum class Kind { Cat, Floor, FloorSynced, Redirected, FsyncOff, Terminal, Resumed, Appended, Against };

// One configuration of the rounds and its samples, one per round.
struct Config {
  std::string name;
  Kind kind;
  bool pinned;
  std::vector<Sample> samples;
  double Med(double (*f)(const Sample&)) const {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(f(s));
    return Median(v);
  }
  double wall() const {
    return Med([](const Sample& s) { return s.wall; });
  }
  double total() const {
    return Med([](const Sample& s) { return s.total; });
  }
  double user() const {
    return Med([](const Sample& s) { return s.user; });
  }
  double sys() const {
    return Med([](const Sample& s) { return s.sys; });
  }
  double cpu() const {
    return Med([](const Sample& s) { return s.cpu(); });
  }
  long rss() const {
    long m = 0;
    for (const auto& s : samples) m = std::max(m, s.rssKiB);
    return m;
  }
};

// The median over the rounds of a's wall time over b's in the same round.
double PairedRatio(const Config& a, const Config& b) {
  std::vector<double> v;
  for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i)
    v.push_back(a.samples[i].wall / b.samples[i].wall);
  return Median(v);
}

// The median over the rounds of a's CPU time (user and system) over b's in the same round.
double PairedCpuRatio(const Config& a, const Config& b) {
  std::vector<double> v;
  for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i)
    v.push_back(a.samples[i].cpu() / b.samples[i].cpu());
  return Median(v);
}

// The median over the rounds of a's wall time less b's in the same round.
double PairedDifference(const Config& a, const Config& b) {
  std::vector<double> v;
  for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i)
    v.push_back(a.samples[i].wall - b.samples[i].wall);
  return Median(v);
}

void BenchOneSize(const Options& opt, long long records) {
  std::string base = opt.scratch + "/fenlimar-bench-XXXXXX";
  if (::mkdtemp(base.data()) == nullptr) FailErrno("mkdtemp in " + opt.scratch);
  const std::string log = base + "/CALLERS.LOG";
  const std::string run = base + "/run";
  fs::create_directory(run);
  const std::string list = run + "/" + std::string(kListName);
  const std::string marker = run + "/" + std::string(kMarkerName);
  // The board's journal beside the list: a first run makes it.
  const std::string journal = run + "/FENLIMAR.JNL";
  const std::string out = base + "/stdout.txt";
  const std::string fullList = base + "/full-list.txt";
  const std::string awkOut = base + "/awk.txt";
  const std::string fenlimar = opt.build + "/fenlimar";
  const std::string floor = opt.build + "/bench/fenlimar_floor";
  const std::string noFsync = opt.build + "/bench/libfenlimar_no_fsync.so";

  std::printf("\nGenerating %lld records (seed %llu) ...\n", records, opt.seed);
  std::fflush(stdout);
  const std::string gen = opt.build + "/gen_callers_log --records " + std::to_string(records) + " --seed " +
                          std::to_string(opt.seed) + " '" + log + ".new'";
  if (std::system(gen.c_str()) != 0) Fail("the generator failed: " + gen);
  // The generator writes in small pieces; the page cache keeps such a file in
  // small folios, which read twice as slowly as the large ones a file written
  // in large pieces gets. A board's log may be either; the copy in 1 MiB
  // writes is the faster to read, so the floor is the lower and the ratios
  // the stricter, and every run of the bench reads the same layout.
  CopyFile(log + ".new", log);
  const std::uint64_t logBytes = FileSize(log);

  auto fresh = [&] {
    RemoveIfThere(list);
    RemoveIfThere(marker);
    RemoveIfThere(journal);
    RemoveIfThere(out);
  };

  // Warm the page cache and check every configuration's output once before timing anything.
  std::uint64_t at = 0;
  TimeChild({"cat", log}, run, {}, false, false);
  fresh();
  TimeChild({fenlimar, log}, run, ChildIo{out}, true, false);
  if (!SameFiles(out, list, at)) Fail("standard output differs from the upload list at byte " + std::to_string(at));
  fs::rename(list, fullList);
  const std::string finishedMarker = ReadWholeFile(marker);
  if (finishedMarker.empty()) Fail("the run left no marker");
  const std::uint64_t listBytes = FileSize(fullList);
  const std::uint64_t lines = CountLines(fullList);
  fresh();
  TimeChild({floor, log, fullList}, run, ChildIo{out}, false, false);
  if (!SameFiles(list, fullList, at) || !SameFiles(out, fullList, at))
    Fail("the floor's outputs differ from the run's");
  fresh();
  TimeChild({fenlimar, log}, run, {}, true, true);
  if (!SameFiles(list, fullList, at)) Fail("the terminal run's list differs at byte " + std::to_string(at));
  fresh();
  WriteWholeFile(marker, finishedMarker);
  TimeChild({fenlimar, log}, run, ChildIo{out}, true, false);
  if (FileSize(list) != 0 || FileSize(out) != 0) Fail("the resumed run on the unchanged log listed something");

  std::vector<Config> configs = {
      {"cat > /dev/null", Kind::Cat, false, {}},
      {"floor (read + two writes)", Kind::Floor, false, {}},
      {"floor, list synced", Kind::FloorSynced, false, {}},
      {"fenlimar, stdout to a file", Kind::Redirected, false, {}},
      {"  the same, fsync off", Kind::FsyncOff, false, {}},
      {"fenlimar at an 80x25 pty", Kind::Terminal, false, {}},
      {"fenlimar, resumed, no news", Kind::Resumed, false, {}},
      {"fenlimar, after a list as large", Kind::Appended, false, {}},
      {"cat > /dev/null", Kind::Cat, true, {}},
      {"floor (read + two writes)", Kind::Floor, true, {}},
      {"floor, list synced", Kind::FloorSynced, true, {}},
      {"fenlimar, stdout to a file", Kind::Redirected, true, {}},
      {"fenlimar at an 80x25 pty", Kind::Terminal, true, {}},
  };
  for (const bool pinned : {false, true})
    for (const std::string& other : opt.against) configs.push_back({other, Kind::Against, pinned, {}});
  // The primer: on a virtual machine whose host takes back memory the guest has
  // left free for a second or two, the first large writer after a pause pays
  // for the host's faults (several times the floor's whole cost). Whichever
  // configuration followed a pause would pay it, so each timed child follows
  // an untimed floor whose outputs, just freed, are the memory it writes into.
  auto prime = [&] {
    fresh();
    TimeChild({floor, log, fullList}, run, ChildIo{out}, false, false);
    fresh();
  };
  auto runOnce = [&](Config& c) {
    prime();
    ChildIo io;
    io.pinCpu = c.pinned ? opt.pinCpu : -1;
    switch (c.kind) {
      case Kind::Cat: return TimeChild({"cat", log}, run, io, false, false);
      case Kind::Floor: io.stdoutPath = out; return TimeChild({floor, log, fullList}, run, io, false, false);
      case Kind::FloorSynced:
        io.stdoutPath = out;
        return TimeChild({floor, "--sync", log, fullList}, run, io, false, false);
      case Kind::FsyncOff: io.preload = noFsync; [[fallthrough]];
      case Kind::Redirected: io.stdoutPath = out; return TimeChild({fenlimar, log}, run, io, true, false);
      case Kind::Terminal: return TimeChild({fenlimar, log}, run, io, true, true);
      case Kind::Against: io.stdoutPath = out; return TimeChild({c.name, log}, run, io, true, false);
      case Kind::Resumed:
        io.stdoutPath = out;
        WriteWholeFile(marker, finishedMarker);
        return TimeChild({fenlimar, log}, run, io, true, false);
      case Kind::Appended:
        // A list as large as the run's lines is there already: they go after it.
        io.stdoutPath = out;
        CopyBytes(fullList, list, true);
        return TimeChild({fenlimar, log}, run, io, true, false);
    }
    return Sample{};
  };
  std::vector<double> ttyBytes;
  for (int round = 0; round < opt.rounds; ++round) {
    for (size_t k = 0; k < configs.size(); ++k) {
      Config& c = configs[(k + static_cast<size_t>(round)) % configs.size()];
      c.samples.push_back(runOnce(c));
      if (c.kind == Kind::Terminal && !c.pinned) ttyBytes.push_back(static_cast<double>(c.samples.back().ttyBytes));
    }
  }
  fresh();

  Config awk{"fold | mawk", Kind::Cat, false, {}};
  std::vector<double> mawkCpu;
  const bool haveAwk = opt.awkRuns > 0 && HasProgram("mawk") && HasProgram("fold");
  if (haveAwk) {
    double cpu = 0;
    TimeAwk(opt, log, awkOut, &cpu);
    if (!SameFiles(awkOut, fullList, at))
      Fail("mawk's output differs from fenlimar's list at byte " + std::to_string(at));
    for (int i = 0; i < opt.awkRuns; ++i) {
      awk.samples.push_back(TimeAwk(opt, log, awkOut, &cpu));
      mawkCpu.push_back(cpu);
    }
  }

  auto find = [&](Kind kind, bool pinned) -> const Config& {
    return *std::find_if(configs.begin(), configs.end(),
                         [&](const Config& c) { return c.kind == kind && c.pinned == pinned; });
  };
  const Config& cat = find(Kind::Cat, false);
  const Config& flo = find(Kind::Floor, false);
  const Config& syn = find(Kind::FloorSynced, false);
  const Config& red = find(Kind::Redirected, false);
  const Config& off = find(Kind::FsyncOff, false);
  const Config& tty = find(Kind::Terminal, false);
  const Config& res = find(Kind::Resumed, false);
  const Config& app = find(Kind::Appended, false);
  const Config& pinCat = find(Kind::Cat, true);
  const Config& pinFloor = find(Kind::Floor, true);
  const Config& pinSynced = find(Kind::FloorSynced, true);
  const Config& pinRed = find(Kind::Redirected, true);
  const Config& pinTty = find(Kind::Terminal, true);

  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("\nLog: %lld records, %.1f MiB; %llu upload lines (%.1f MB) in the list and on stdout.\n", records,
              static_cast<double>(logBytes) / 1048576.0, static_cast<unsigned long long>(lines),
              static_cast<double>(listBytes) / 1e6);
  std::printf(
      "Medians of %d interleaved rounds (load average %.2f at the end). Wall: for fenlimar to the\n"
      "marker's rename, else to the exit; total: to the exit. x floor and x cat: paired round by round.\n",
      opt.rounds, load[0]);
  std::printf("%-28s %8s %8s %7s %8s %8s %8s %9s\n", "", "wall s", "x floor", "x cat", "user s", "sys s", "total s",
              "peak RSS");
  auto print = [&](const Config& c, const Config& f, const Config& k, const std::string& note) {
    std::printf("%-28s %8.3f %8.2f %7.2f %8.3f %8.3f %8.3f %5.1f MiB  %s\n", c.name.c_str(), c.wall(),
                PairedRatio(c, f), PairedRatio(c, k), c.user(), c.sys(), c.total(),
                static_cast<double>(c.rss()) / 1024.0, note.c_str());
  };
  char note[160];
  print(cat, flo, cat, "");
  print(flo, flo, cat, "");
  std::snprintf(note, sizeof note, "the list's fsync: %.3f s", PairedDifference(syn, flo));
  print(syn, flo, cat, note);
  std::snprintf(note, sizeof note, "%.2fx the synced floor, CPU %.2fx its", PairedRatio(red, syn),
                PairedCpuRatio(red, syn));
  print(red, flo, cat, note);
  std::snprintf(note, sizeof note, "the commit's fsync: %.3f s", PairedDifference(red, off));
  print(off, flo, cat, note);
  std::snprintf(note, sizeof note, "%.0f bytes sent", Median(ttyBytes));
  print(tty, flo, cat, note);
  print(res, flo, cat, "");
  std::snprintf(note, sizeof note, "%.2fx the run onto no list", PairedRatio(app, red));
  print(app, flo, cat, note);
  std::printf("pinned to CPU %d:\n", opt.pinCpu);
  print(pinCat, pinFloor, pinCat, "");
  print(pinFloor, pinFloor, pinCat, "");
  std::snprintf(note, sizeof note, "the list's fsync: %.3f s", PairedDifference(pinSynced, pinFloor));
  print(pinSynced, pinFloor, pinCat, note);
  std::snprintf(note, sizeof note, "%.2fx the synced floor, CPU %.2fx its", PairedRatio(pinRed, pinSynced),
                PairedCpuRatio(pinRed, pinSynced));
  print(pinRed, pinFloor, pinCat, note);
  print(pinTty, pinFloor, pinCat, "");
  if (!opt.against.empty()) std::printf("other builds, stdout to a file (pinned: to CPU %d):\n", opt.pinCpu);
  for (size_t k = 0; k < configs.size(); ++k) {
    const Config& other = configs[k];
    if (other.kind != Kind::Against) continue;
    const Config& mine = other.pinned ? pinRed : red;
    std::snprintf(note, sizeof note, "this build's redirected run: %.3fx it, CPU %.3fx", PairedRatio(mine, other),
                  PairedCpuRatio(mine, other));
    Config shown = other;
    shown.name = fs::path(shown.name).filename().string() + (other.pinned ? ", pinned" : "");
    print(shown, other.pinned ? pinFloor : flo, other.pinned ? pinCat : cat, note);
  }
  if (haveAwk) {
    std::printf("%-28s %8.3f %8s %7.2f %8.3f %8.3f %8.3f %5.1f MiB  mawk alone %.3f CPU s, %d runs after the rounds\n",
                awk.name.c_str(), awk.wall(), "", awk.wall() / cat.wall(), awk.user(), awk.sys(), awk.total(),
                static_cast<double>(awk.rss()) / 1024.0, Median(mawkCpu), opt.awkRuns);
  } else {
    std::printf("%-28s (not run: --awk-runs 0, or mawk or fold not found)\n", awk.name.c_str());
  }
  std::printf("No terminal, the whole run (start to exit): %.3f s\n", red.total());

  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  const double redFloor = PairedRatio(red, flo), pinRedFloor = PairedRatio(pinRed, pinFloor);
  const double redSynced = PairedRatio(red, syn), pinRedSynced = PairedRatio(pinRed, pinSynced);
  const double ttyRed = PairedRatio(tty, red), pinTtyRed = PairedRatio(pinTty, pinRed);
  const double resCat = PairedRatio(res, cat);
  const long maxRss = std::max({red.rss(), off.rss(), tty.rss(), res.rss(), app.rss(), pinRed.rss(), pinTty.rss()});
  std::printf("Targets (paired medians):\n");
  std::printf("  redirected <= 1.5x floor:        %.2fx, pinned %.2fx  %s\n", redFloor, pinRedFloor,
              verdict(redFloor <= 1.5 && pinRedFloor <= 1.5));
  std::printf("  redirected <= 1.25x synced floor: %.2fx, pinned %.2fx  %s\n", redSynced, pinRedSynced,
              verdict(redSynced <= 1.25 && pinRedSynced <= 1.25));
  std::printf("  redirected <= 0.90x synced floor: %.2fx, pinned %.2fx  %s\n", redSynced, pinRedSynced,
              verdict(redSynced <= 0.90 && pinRedSynced <= 0.90));
  const double redSyncedCpu = PairedCpuRatio(red, syn), pinRedSyncedCpu = PairedCpuRatio(pinRed, pinSynced);
  std::printf("  CPU <= 1.40x synced floor's:     %.2fx, pinned %.2fx  %s\n", redSyncedCpu, pinRedSyncedCpu,
              verdict(redSyncedCpu <= 1.40 && pinRedSyncedCpu <= 1.40));
  std::printf("  pty <= 1.1x redirected:          %.2fx, pinned %.2fx  %s\n", ttyRed, pinTtyRed,
              verdict(ttyRed <= 1.1 && pinTtyRed <= 1.1));
  std::printf("  resumed, no news <= 0.1x cat:    %.3fx  %s\n", resCat, verdict(resCat <= 0.1));
  std::printf("  peak RSS <= 16 MiB:              %.1f MiB  %s\n", static_cast<double>(maxRss) / 1024.0,
              verdict(maxRss <= 16 * 1024));
  std::printf("  redirected <= 4x cat:            %.2fx  %s\n", PairedRatio(red, cat),
              verdict(PairedRatio(red, cat) <= 4));
  std::printf("  terminal <= 1.25x redirected:    %.2fx  %s\n", ttyRed, verdict(ttyRed <= 1.25));
  if (haveAwk)
    std::printf("  >= 10x faster than mawk:         CPU %.1fx, wall %.1fx  %s\n", awk.cpu() / red.cpu(),
                awk.wall() / red.wall(), verdict(awk.wall() >= 10 * red.wall() && awk.cpu() >= 10 * red.cpu()));
  std::fflush(stdout);

  if (opt.keep) {
    std::printf("Kept %s\n", base.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
}

// 64m and 1g are a record short of their size, as the generator's default logs;
// NNm and NNg likewise, anything else is a record count.
long long ParseSize(std::string_view s) {
  const std::string text(s);
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || n <= 0) Fail("bad size '" + text + "' (64m, 1g, 4g or a record count)");
  if (std::string_view(end) == "m") return n * 16384 - 1;
  if (std::string_view(end) == "g") return n * 16777216 - 1;
  if (*end != '\0') Fail("bad size '" + text + "' (64m, 1g, 4g or a record count)");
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
    if (a == "--build")
      opt.build = value();
    else if (a == "--awk")
      opt.awkScript = value();
    else if (a == "--scratch")
      opt.scratch = value();
    else if (a == "--sizes")
      sizes = value();
    else if (a == "--rounds")
      opt.rounds = std::max(1, std::atoi(value().c_str()));
    else if (a == "--awk-runs")
      opt.awkRuns = std::max(0, std::atoi(value().c_str()));
    else if (a == "--pin")
      opt.pinCpu = std::max(0, std::atoi(value().c_str()));
    else if (a == "--against")
      opt.against.push_back(fs::absolute(value()).string());
    else if (a == "--seed")
      opt.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--keep")
      opt.keep = true;
    else
      Fail(
          "usage: fenlimar_bench --build DIR --awk FILE [--sizes 64m,1g] [--rounds N] [--seed S] "
          "[--scratch DIR] [--pin CPU] [--awk-runs N] [--keep] [--against OTHER_FENLIMAR]");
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
