/*
 * Finds files whose names were typed in the wrong case, and checks and normalizes path strings.
 * ResolvePath takes the typed path as it stands if that works; otherwise it splits it at the
 * slashes and lets ResolveFrom search depth first, with Spellings listing the candidates for each
 * component. Relative lookups there go through the descriptor of `base`, whereas AbsolutePath and
 * CurrentDirectory use the process's current directory.
 */
#include "runtime/file_names.h"

#include "runtime/directory.h"
#include "runtime/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace fenlimar {
namespace {

// A file the log can be read from by record number; a relative `path` is in `base`.
bool IsRecordFile(const Directory& base, const std::string& path) {
  struct stat st {};
  return ::fstatat(base.fd(), path.c_str(), &st, 0) == 0 && KindFits(OpenMode::Random, st.st_mode);
}

// Only the ASCII letters fold, whatever the locale; bytes from 80h up must match exactly.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EntryExists(const Directory& base, const std::string& path) {
  struct stat st {};
  // A symbolic link counts as an entry even when its target is gone; IsRecordFile, which follows
  // links, rejects it at the end of the path.
  return ::fstatat(base.fd(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return (dir == "/" ? dir : dir + "/") + std::string(name);
}

// The entries of `dir` named `name` ignoring case: `name` itself first when it
// is there, then the other spellings in byte order.
std::vector<std::string> Spellings(const Directory& base, const std::string& dir, std::string_view name) {
  std::vector<std::string> found;
  const bool exact = EntryExists(base, Join(dir, name));
  if (exact) found.emplace_back(name);
  // A directory that can't be listed still yields the exact spelling found above, since looking up
  // a name needs no read permission.
  const int fd = base.OpenAt(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return found;
  DIR* d = ::fdopendir(fd);
  // On success the stream owns `fd` and closedir closes it; on failure `fd` is still ours to
  // close.
  if (d == nullptr) {
    ::close(fd);
    return found;
  }
  std::vector<std::string> others;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == ".." || entry == name) continue;
    if (SameIgnoringCase(entry, name)) others.emplace_back(entry);
  }
  ::closedir(d);
  std::sort(others.begin(), others.end());
  found.insert(found.end(), others.begin(), others.end());
  return found;
}

// Completes `sofar` with parts[i...], each matched ignoring case; the first
// spelling that leads to an existing file wins.
bool ResolveFrom(const Directory& base, const std::string& sofar, const std::vector<std::string_view>& parts, size_t i,
                 std::string& out) {
  if (i == parts.size()) {
    if (!IsRecordFile(base, sofar)) return false;
    out = sofar;
    return true;
  }
  if (parts[i] == "." || parts[i] == "..") return ResolveFrom(base, Join(sofar, parts[i]), parts, i + 1, out);
  // A spelling that leads nowhere is given up for the next one: for "logs/calls.txt", if "logs"
  // holds no match but "LOGS" holds "Calls.txt", the result is "LOGS/Calls.txt".
  for (const std::string& name : Spellings(base, sofar, parts[i]))
    if (ResolveFrom(base, Join(sofar, name), parts, i + 1, out)) return true;
  return false;
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::string ResolvePath(const Directory& base, const std::string& typed) {
  if (typed.empty() || IsRecordFile(base, typed)) return typed;
  std::vector<std::string_view> parts;
  std::string_view rest = typed;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Empty parts from doubled or trailing slashes are dropped, so "logs//a.txt" gives "logs" and
    // "a.txt"; a leading slash survives only as the "/" start passed below.
    if (!part.empty()) parts.push_back(part);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  std::string resolved;
  return ResolveFrom(base, typed[0] == '/' ? "/" : "", parts, 0, resolved) ? resolved : typed;
}

std::string CurrentDirectory() {
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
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
      // Works on the text alone, without looking at symbolic links; ".." at the root stays there,
      // so "/a/../../b" gives "/b".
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

bool IsBadFileName(std::string_view path, FileNameRule rule) {
  // PATH_MAX counts the terminating NUL, so the longest name allowed is PATH_MAX - 1 bytes.
  if (path.size() >= PATH_MAX) return true;
  if (rule == FileNameRule::LengthOnly) return false;
  // Unsigned, so that bytes from 80h up don't turn negative and fail the control-character test.
  for (unsigned char c : path) {
    if (c < 0x20) return true;
    switch (c) {
      case '"':
      case '+':
      case ',':
      case ':':
      case ';':
      case '<':
      case '=':
      case '>':
      case '[':
      case ']':
      case '|':
      case '*':
      case '?': return true;
      default: break;
    }
  }
  return false;
}

}  // namespace fenlimar
