// Writes a synthetic callers log in the board's format: 64-byte records padded
// with blanks and no line ends; sessions of a logon record, activity records
// (uploads among them), a continuation record and the caller's closing record.
//
//   gen_callers_log [--records N] [--seed S] [--open-end] [--hostile] OUTPUT
//
// --records N  exactly N records (default 1000); what a last whole session
//              cannot fill is left as all-NUL records, as the board leaves them
// --seed S     the pseudo-random sequence (default 1); the same seed, the same log
// --open-end   the last session gets no closing record
// --hostile    some names and file names carry control bytes and ESC sequences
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
  const T& Pick(const T (&items)[N]) { return items[Below(static_cast<int>(N))]; }
};

const char* const kFirst[] = {"JO", "AL", "LINDA", "MARK", "SUE", "TOM", "ANN", "BOB", "KIM", "RAY", "EVA", "DON"};
const char* const kLast[] = {"O'BRIEN", "DE LA CRUZ", "SMITH", "NGUYEN", "KOWALSKI", "BAKER", "MOORE", "PATEL", "LEE"};
const char* const kCity[] = {"KC", "OSLO, NORWAY", "FAIRFAX STATION", "DALLAS", "TULSA", "BERLIN", "AUSTIN"};
const char* const kFile[] = {"PKZ110.DOC", "ANSIDRAW", "CHESS88", "A.ZIP", "4N5FBV.ZIP", "VIRSCAN.ZIP",
                             "BBSLIST.TXT", "GAMES.ARC", "QMODEM.ZIP", "LONGFILENAME1.ZIP", "TOOLS.LZH"};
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

std::vector<std::string> Session(Random& rng, bool hostile, bool closed) {
  std::string name = std::string(rng.Pick(kFirst)) + " " + rng.Pick(kLast);
  std::string file;
  if (hostile && rng.Below(3) == 0) name.insert(static_cast<size_t>(rng.Below(static_cast<int>(name.size()))), rng.Pick(kHostile));
  const std::string city = rng.Pick(kCity);
  const int start = rng.Below(24 * 60);
  char buf[128];
  std::vector<std::string> records;
  std::snprintf(buf, sizeof buf, "     %s from %s Lvl %d %02d:%02d:%02d", name.c_str(), city.c_str(), 1 + rng.Below(10),
                start / 60, start % 60, rng.Below(60));
  records.push_back(Pad(buf));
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
  bool openEnd = false, hostile = false;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--records") && i + 1 < argc) total = std::atoll(argv[++i]);
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--open-end")) openEnd = true;
    else if (!std::strcmp(argv[i], "--hostile")) hostile = true;
    else if (argv[i][0] != '-' && output == nullptr) output = argv[i];
    else {
      std::fprintf(stderr, "usage: gen_callers_log [--records N] [--seed S] [--open-end] [--hostile] OUTPUT\n");
      return 2;
    }
  }
  if (output == nullptr || total < 0) {
    std::fprintf(stderr, "usage: gen_callers_log [--records N] [--seed S] [--open-end] [--hostile] OUTPUT\n");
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
  for (;;) {
    std::vector<std::string> session = Session(rng, hostile, true);
    if (written + static_cast<long long>(session.size()) > total) break;
    const bool last = written + static_cast<long long>(session.size()) + 12 > total;
    if (last && openEnd) session = Session(rng, hostile, false);
    for (const auto& r : session) std::fwrite(r.data(), 1, 64, out);
    written += static_cast<long long>(session.size());
    if (last && openEnd) break;
  }
  const std::string nul(64, '\0');
  for (; written < total; ++written) std::fwrite(nul.data(), 1, 64, out);
  if (std::fclose(out) != 0) {
    std::perror(output);
    return 1;
  }
  return 0;
}
