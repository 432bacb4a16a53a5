// Writes a synthetic callers log in the board's format: 64-byte records padded
// with blanks and no line ends; sessions of a logon record, activity records
// (uploads among them), a continuation record and the caller's closing record.
//
//   gen_callers_log [--records N] [--seed S] [--open-end] [--hostile] [--irregular] OUTPUT
//
// --records N  exactly N records (default 1000); what a last whole session
//              cannot fill is left as all-NUL records, as the board leaves them
// --seed S     the pseudo-random sequence (default 1); the same seed, the same log
// --open-end   the last session gets no closing record
// --hostile    some names and file names carry control bytes and ESC sequences
// --irregular  now and then a caller who does not register (a logon record and
//              no closing record of its own: the next caller's closes it), and a
//              caller who logs on again at the same second of another day (a
//              logon record the log already holds, word for word)
//
// The log is written in the order the board writes it, so every prefix of it
// cut at a record is a log as the board left it at some moment.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Random {
  std::uint64_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 11);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<int>(N))];
  }
};

const char* const kFirst[] = {"JO", "AL", "LINDA", "MARK", "SUE", "TOM", "ANN", "BOB", "KIM", "RAY", "EVA", "DON"};
const char* const kLast[] = {"O'BRIEN", "DE LA CRUZ", "SMITH", "NGUYEN", "KOWALSKI", "BAKER", "MOORE", "PATEL", "LEE"};
const char* const kCity[] = {"KC", "OSLO, NORWAY", "FAIRFAX STATION", "DALLAS", "TULSA", "BERLIN", "AUSTIN"};
const char* const kFile[] = {"PKZ110.DOC", "ANSIDRAW",          "CHESS88",     "A.ZIP",
                             "4N5FBV.ZIP", "VIRSCAN.ZIP",       "BBSLIST.TXT", "GAMES.ARC",
                             "QMODEM.ZIP", "LONGFILENAME1.ZIP", "TOOLS.LZH"};
const char* const kHostile[] = {"\x1b[2J\x1b[H", "\x1b]0;x\x07", "\x1b[31m", "\x07\x08\x0d", "\2335n", "\x7f\xff"};
const char kProtocols[] = "XYZKGC";

std::string Pad(std::string text) {
  text.resize(64, ' ');
  return text;
}

std::string Clock12(int minutes) {
  int h = (minutes / 60) % 24;
  const char* half = h >= 12 ? "PM" : "AM";
  h %= 12;
  if (h == 0) h = 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2d:%02d %s", h, minutes % 60, half);
  return buf;
}

// One caller's logon: who, from where, and the logon record the board writes for it.
struct Caller {
  std::string name, city;
  int start = 0;  ///< the minute of the day of the logon
  std::string logon;
};

Caller NewCaller(Random& rng, bool hostile) {
  Caller c;
  c.name = std::string(rng.Pick(kFirst)) + " " + rng.Pick(kLast);
  if (hostile && rng.Below(3) == 0)
    c.name.insert(static_cast<size_t>(rng.Below(static_cast<int>(c.name.size()))), rng.Pick(kHostile));
  c.city = rng.Pick(kCity);
  c.start = rng.Below(24 * 60);
  char buf[128];
  std::snprintf(buf, sizeof buf, "     %s from %s Lvl %d %02d:%02d:%02d", c.name.c_str(), c.city.c_str(),
                1 + rng.Below(10), c.start / 60, c.start % 60, rng.Below(60));
  c.logon = Pad(buf);
  return c;
}

// A caller who gives a name and does not register: a session start with no
// closing record of its own.
std::vector<std::string> Unregistered(Random& rng, bool hostile) {
  const Caller c = NewCaller(rng, hostile);
  char buf[128];
  std::snprintf(buf, sizeof buf, "     %s from %s did not register", c.name.c_str(), c.city.c_str());
  std::vector<std::string> records{Pad(buf)};
  std::snprintf(buf, sizeof buf, "     Logged off at %s", Clock12(c.start + 1 + rng.Below(3)).c_str());
  records.push_back(Pad(buf));
  return records;
}

std::vector<std::string> Session(Random& rng, bool hostile, bool closed, const Caller& caller) {
  const std::string& name = caller.name;
  const std::string& city = caller.city;
  const int start = caller.start;
  std::string file;
  char buf[128];
  std::vector<std::string> records{caller.logon};
  int minute = start;
  const int activities = 1 + rng.Below(4);
  const int uploads = rng.Below(4);
  for (int i = 0, u = 0; i < activities + uploads; ++i) {
    minute += 1 + rng.Below(9);
    const bool upload = u < uploads && (rng.Below(2) == 0 || activities + uploads - i <= uploads - u);
    file = rng.Pick(kFile);
    if (hostile && rng.Below(4) == 0) file = std::string(rng.Pick(kHostile)) + file;
    if (upload) {
      ++u;
      std::snprintf(buf, sizeof buf, "     %s >> uploaded <<  at %s using %c %d", file.c_str(), Clock12(minute).c_str(),
                    kProtocols[rng.Below(6)], 1000 + rng.Below(2000000));
    } else if (rng.Below(3) == 0) {
      std::snprintf(buf, sizeof buf, "     Read messages at %s", Clock12(minute).c_str());
    } else {
      std::snprintf(buf, sizeof buf, "     %s Downloaded at %s using %c %d", file.c_str(), Clock12(minute).c_str(),
                    kProtocols[rng.Below(6)], 1000 + rng.Below(2000000));
    }
    records.push_back(Pad(buf));
  }
  std::snprintf(buf, sizeof buf, "     Logged off at %s", Clock12(minute + 1).c_str());
  records.push_back(Pad(buf));
  if (!closed) return records;
  std::snprintf(buf, sizeof buf, "{%s/}", name.c_str());
  std::string cont = Pad(buf);
  std::memcpy(&cont[56], "0  43 6 ", 8);
  records.push_back(cont);
  std::snprintf(buf, sizeof buf, "%s on at %02d-%02d-90, %s from %s, %d BAUD,N,8,1", name.c_str(), 1 + rng.Below(12),
                1 + rng.Below(28), Clock12(start).c_str(), city.c_str(), rng.Below(2) ? 2400 : 1200);
  records.push_back(Pad(std::string(buf).substr(0, 64)));
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  long long total = 1000;
  std::uint64_t seed = 1;
  bool openEnd = false, hostile = false, irregular = false;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--records") && i + 1 < argc)
      total = std::atoll(argv[++i]);
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--open-end"))
      openEnd = true;
    else if (!std::strcmp(argv[i], "--hostile"))
      hostile = true;
    else if (!std::strcmp(argv[i], "--irregular"))
      irregular = true;
    else if (argv[i][0] != '-' && output == nullptr)
      output = argv[i];
    else {
      std::fprintf(stderr,
                   "usage: gen_callers_log [--records N] [--seed S] [--open-end] [--hostile] [--irregular] OUTPUT\n");
      return 2;
    }
  }
  if (output == nullptr || total < 0) {
    std::fprintf(stderr,
                 "usage: gen_callers_log [--records N] [--seed S] [--open-end] [--hostile] [--irregular] OUTPUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(output, "wb");
  if (out == nullptr) {
    std::perror(output);
    return 1;
  }
  std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
  Random rng{seed * 0x9E3779B97F4A7C15ull + 1};
  long long written = 0;
  // The callers who may log on again; a few dozen recent ones are enough.
  std::vector<Caller> regulars;
  for (;;) {
    // An unregistered caller goes only before a session that closes it.
    std::vector<std::string> session;
    if (irregular && rng.Below(60) == 0) session = Unregistered(rng, hostile);
    const bool again = irregular && !regulars.empty() && rng.Below(32) == 0;
    const Caller caller =
        again ? regulars[static_cast<size_t>(rng.Below(static_cast<int>(regulars.size())))] : NewCaller(rng, hostile);
    const std::vector<std::string> own = Session(rng, hostile, true, caller);
    session.insert(session.end(), own.begin(), own.end());
    if (written + static_cast<long long>(session.size()) > total) break;
    const bool last = written + static_cast<long long>(session.size()) + 12 > total;
    if (last && openEnd) session = Session(rng, hostile, false, NewCaller(rng, hostile));
    for (const auto& r : session) std::fwrite(r.data(), 1, 64, out);
    written += static_cast<long long>(session.size());
    if (last && openEnd) break;
    if (irregular && !again) {
      if (regulars.size() < 64)
        regulars.push_back(caller);
      else
        regulars[static_cast<size_t>(rng.Below(64))] = caller;
    }
  }
  const std::string nul(64, '\0');
  for (; written < total; ++written) std::fwrite(nul.data(), 1, 64, out);
  if (std::fclose(out) != 0) {
    std::perror(output);
    return 1;
  }
  return 0;
}
