#include "runtime/file_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace fenlimar {
namespace {

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// The entry of `dir` called `name` ignoring case: `name` itself when it is
// there, else the lowest matching spelling; empty when none matches.
std::string MatchInDirectory(const std::string& dir, std::string_view name) {
  const std::string exact = (dir == "/" ? "/" : dir + "/") + std::string(name);
  if (Exists(exact)) return std::string(name);
  std::string best;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return best;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (SameIgnoringCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best;
}

}  // namespace

std::string ResolvePath(const std::string& typed) {
  if (typed.empty() || Exists(typed)) return typed;
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= typed.size()) {
    size_t slash = typed.find('/', pos);
    if (slash == std::string::npos) slash = typed.size();
    parts.push_back(typed.substr(pos, slash - pos));
    pos = slash + 1;
  }
  const bool absolute = typed[0] == '/';
  std::string dir = absolute ? "/" : ".";
  std::string result = absolute ? "/" : "";
  bool first = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) continue;
    std::string name = part;
    if (part != "." && part != "..") {
      name = MatchInDirectory(dir, part);
      if (name.empty()) return typed;
    }
    if (!first || absolute) {
      if (!result.empty() && result.back() != '/') result += '/';
    }
    result += name;
    first = false;
    dir = (dir == "/" ? "/" : dir + "/") + name;
  }
  return Exists(result) ? result : typed;
}

std::string FindInCurrentDirectory(std::string_view name) {
  std::string found = MatchInDirectory(".", name);
  return found.empty() ? std::string(name) : found;
}

std::string AbsolutePath(std::string_view path) {
  std::string base;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
  }
  std::vector<std::string_view> stack;
  std::string joined = base + "/" + std::string(path);
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(part);
  }
  std::string out;
  for (auto p : stack) {
    out += '/';
    out += p;
  }
  return out.empty() ? std::string("/") : out;
}

bool IsBadFileName(std::string_view absolutePath) {
  if (absolutePath.size() >= PATH_MAX) return true;
  for (unsigned char c : absolutePath) {
    if (c < 0x20) return true;
    switch (c) {
      case '"': case '+': case ',': case ':': case ';': case '<': case '=':
      case '>': case '[': case ']': case '|': case '*': case '?':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace fenlimar
