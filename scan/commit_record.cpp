/*
 * Turns a CommitRecord into its text and back. FormatCommitRecord builds the lines in a fixed
 * order and closes them with a hash of everything before the END line. ParseCommitRecord checks
 * that hash first and only then walks the body with Reader, field by field in the same order, so a
 * change to one must be matched in the other. A miss before the hash agrees means a record cut
 * short; a miss after it means a complete record of another form.
 */
#include "scan/commit_record.h"

#include <cstdio>

#include "runtime/number_text.h"
#include "scan/callers_log.h"

namespace fenlimar {
namespace {

constexpr std::string_view kMagic = "FENLIMAR COMMIT ";
constexpr std::string_view kVersion = "1";
constexpr std::string_view kLineEnd = "\r\n";
constexpr size_t kHashDigits = 16;

// The product wraps modulo 2^64, as the hash intends; the unsigned char keeps bytes from 80h up
// from being sign-extended into the upper bits.
std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3u;
  }
  return h;
}

// Padded with zeros to a fixed width, so ABh gives "00000000000000ab": the parser finds the END
// line by its length and compares the digits as text.
std::string Hex16(std::uint64_t v) {
  char buf[kHashDigits + 1];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return std::string(buf, kHashDigits);
}

// Reads the record's text a field at a time; any miss leaves it failed.
struct Reader {
  std::string_view rest;
  bool ok = true;

  // The next line, without its CR LF.
  std::string_view Line() {
    const size_t end = rest.find(kLineEnd);
    if (end == std::string_view::npos) {
      ok = false;
      return {};
    }
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + kLineEnd.size());
    return line;
  }
  // `n` bytes taken by length, then CR LF when `ended`.
  std::string_view Bytes(size_t n, bool ended) {
    // The size is tested first because substr throws when `n` lies past the end.
    if (rest.size() < n + (ended ? kLineEnd.size() : 0) || (ended && rest.substr(n, 2) != kLineEnd)) {
      ok = false;
      return {};
    }
    const std::string_view bytes = rest.substr(0, n);
    rest.remove_prefix(n + (ended ? kLineEnd.size() : 0));
    return bytes;
  }
};

// The line's words after `keyword`, split at single blanks.
bool Words(std::string_view line, std::string_view keyword, std::string_view* words, int count) {
  if (!line.starts_with(keyword) || line.size() == keyword.size() || line[keyword.size()] != ' ') return false;
  line.remove_prefix(keyword.size() + 1);
  for (int i = 0; i < count; ++i) {
    const size_t blank = line.find(' ');
    words[i] = line.substr(0, blank);
    // Two blanks in a row, or one at the line's end, leave an empty word and fail the line.
    if (words[i].empty()) return false;
    if (i + 1 < count) {
      if (blank == std::string_view::npos) return false;
      line.remove_prefix(blank + 1);
    } else if (blank != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Line("ADD", {"120", "2"}) gives "ADD 120 2" and CR LF. A word must be neither empty nor hold a
// blank, or Words cannot split the line again.
std::string Line(std::string_view keyword, std::initializer_list<std::string> words) {
  std::string line(keyword);
  for (const std::string& w : words) {
    line += ' ';
    line += w;
  }
  line += kLineEnd;
  return line;
}

// An int fits both overloads equally well and would not compile, so the repair count goes through
// std::to_string.
std::string Dec(std::uint64_t v) { return std::to_string(v); }
std::string Dec(std::int64_t v) { return std::to_string(v); }

}  // namespace

// Takes the tail of CR LF: 0 starts at 2 and gives nothing, 1 gives "\n", 2 gives both. Any other
// count starts past the end, and substr throws.
std::string_view RepairBytes(int repair) { return std::string_view("\r\n").substr(static_cast<size_t>(2 - repair)); }

std::string FormatCommitRecord(const CommitRecord& r) {
  std::string text;
  text += kMagic;
  text += kVersion;
  text += kLineEnd;
  text += Line("LIST", {Dec(r.list.device), Dec(r.list.inode), Dec(r.listSize), Dec(r.marksStart)});
  text += Line("ADD", {Dec(r.bytes), std::to_string(r.repair)});
  text += r.staged ? Line("STAGE", {std::string(kStageFileName), Dec(r.stage.device), Dec(r.stage.inode)})
                   : Line("STAGE", {"INLINE"});
  text += Line("REPLACE", {r.replace ? "1" : "0"});
  text += Line("MARKER", {Dec(r.markerNumber)});
  // Must be exactly 64 bytes, as the parser takes it by length; it may itself hold CR LF.
  text += r.markerRecord;
  text += kLineEnd;
  if (!r.staged) text += r.inlineLines;
  const std::string hash = Hex16(Fnv1a64(text));
  text += "END ";
  text += hash;
  text += kLineEnd;
  return text;
}

RecordForm ParseCommitRecord(std::string_view text, CommitRecord& out) {
  if (!text.starts_with(kMagic)) return RecordForm::None;
  // The END line closes the file: its hash covers everything before it.
  constexpr size_t kEndLine = 4 + kHashDigits + 2;
  if (text.size() < kEndLine || !text.ends_with(kLineEnd)) return RecordForm::Incomplete;
  const std::string_view body = text.substr(0, text.size() - kEndLine);
  const std::string_view end = text.substr(text.size() - kEndLine);
  if (!end.starts_with("END ") || end.substr(4, kHashDigits) != Hex16(Fnv1a64(body))) return RecordForm::Incomplete;

  Reader in{body};
  const std::string_view first = in.Line();
  // `in.ok` comes first: after a miss `first` is empty, and substr would throw.
  if (!in.ok || first.substr(kMagic.size()) != kVersion) return RecordForm::Unknown;
  CommitRecord r;
  std::string_view w[4];
  bool ok = Words(in.Line(), "LIST", w, 4) && ParseDecimal(w[0], r.list.device) && ParseDecimal(w[1], r.list.inode) &&
            ParseDecimal(w[2], r.listSize) && ParseDecimal(w[3], r.marksStart) && r.marksStart <= r.listSize;
  ok = ok && Words(in.Line(), "ADD", w, 2) && ParseDecimal(w[0], r.bytes) && ParseDecimal(w[1], r.repair) && r.repair <= 2;
  const std::string_view stage = in.Line();
  if (ok && stage == "STAGE INLINE") {
    r.staged = false;
  } else {
    ok = ok && Words(stage, "STAGE", w, 3) && w[0] == kStageFileName && ParseDecimal(w[1], r.stage.device) &&
         ParseDecimal(w[2], r.stage.inode);
    r.staged = true;
  }
  const std::string_view replace = in.Line();
  ok = ok && (replace == "REPLACE 0" || replace == "REPLACE 1");
  r.replace = replace == "REPLACE 1";
  ok = ok && Words(in.Line(), "MARKER", w, 1) && ParseDecimal(w[0], r.markerNumber) && r.markerNumber > 0;
  if (ok) r.markerRecord = std::string(in.Bytes(kRecordLength, true));
  // `bytes` must match the lines exactly: too large a count fails here, too small a one leaves a
  // rest that is refused below.
  if (ok && in.ok && !r.staged) r.inlineLines = in.Bytes(static_cast<size_t>(r.bytes), false);
  // A record renames its stage only over a list it found empty.
  ok = ok && in.ok && in.rest.empty() && (!r.replace || (r.staged && r.listSize == 0));
  if (!ok) return RecordForm::Unknown;
  // `out` is written only for a whole record; on every other result it keeps what the caller had
  // in it.
  out = std::move(r);
  return RecordForm::Whole;
}

}  // namespace fenlimar
