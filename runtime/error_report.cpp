/*
 * Turns numbered run-time errors into exceptions and report text. A raise packs the code with a
 * location, made of a 16-bit hash of the source file's name and the line, into a RunError and
 * throws it. The text functions look the code up in one constant catalogue, which also holds the
 * fragments the report line is built from. Nothing here changes shared state, so the calls need no
 * set order.
 */
#include "runtime/error_report.h"

#include <array>
#include <cstdio>

namespace fenlimar {
namespace {

// Numbers repeat between classes: 7 is "Out of memory" in class 10h and the key prompt in class
// 80h, so a lookup must match both fields.
struct CatalogueEntry {
  std::uint8_t number;
  std::uint8_t errorClass;
  // Views a string literal, so the view ErrorMessage hands out stays valid for the whole run.
  std::string_view text;
};

// One fixed table, looked up by exact class and number.
constexpr std::array kCatalogue{
    CatalogueEntry{5, kClassOrdinary, "Illegal function call"},
    CatalogueEntry{6, kClassOrdinary, "Overflow"},
    CatalogueEntry{7, kClassOrdinary, "Out of memory"},
    CatalogueEntry{11, kClassOrdinary, "Division by zero"},
    CatalogueEntry{14, kClassOrdinary, "Out of string space"},
    CatalogueEntry{25, kClassOrdinary, "Device fault"},
    CatalogueEntry{53, kClassOrdinary, "File not found"},
    CatalogueEntry{57, kClassOrdinary, "Device I/O error"},
    CatalogueEntry{61, kClassOrdinary, "Disk full"},
    CatalogueEntry{62, kClassOrdinary, "Input past end of file"},
    CatalogueEntry{64, kClassOrdinary, "Bad file name"},
    CatalogueEntry{67, kClassOrdinary, "Too many files"},
    CatalogueEntry{68, kClassOrdinary, "Device unavailable"},
    CatalogueEntry{70, kClassOrdinary, "Permission denied"},
    CatalogueEntry{71, kClassOrdinary, "Disk not ready"},
    CatalogueEntry{72, kClassOrdinary, "Disk-media error"},
    CatalogueEntry{75, kClassOrdinary, "Path/File access error"},
    CatalogueEntry{76, kClassOrdinary, "Path not found"},
    CatalogueEntry{255, kClassOrdinary, "Unprintable error"},
    CatalogueEntry{kTextHitAnyKey, kClassText, "Hit any key to return to system"},
    CatalogueEntry{kTextIn, kClassText, " in "},
    CatalogueEntry{kTextModule, kClassText, "module "},
    CatalogueEntry{kTextAtAddress, kClassText, " at address "},
    CatalogueEntry{kEnvironmentRunTimeError, kClassEnvironment, "\r\nrun-time error "},
    CatalogueEntry{kEnvironmentFloatingPoint, kClassEnvironment, "R6002\r\n- floating point not loaded\r\n"},
};

constexpr std::string_view kModuleName = "FENLIMAR";

int ClassOf(int code) {
  int c = (code >> 8) & 0xFF;
  // A bare number counts as ordinary: 53 (0035h) has high byte 0 and is looked up as class 10h.
  return c == 0 ? kClassOrdinary : c;
}

// FNV-1a over the file's base name, folded to 16 bits: the same in every
// build from the same tree, whatever directory it was built in.
std::uint16_t FileSegment(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::uint32_t h = 2166136261u;
  // Unsigned, so that a byte above 7Fh does not sign-extend into the upper bits of the hash.
  for (unsigned char ch : path) {
    h ^= ch;
    h *= 16777619u;
  }
  return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFF));
}

void AppendHex4(std::string& out, std::uint16_t v) {
  // Four digits and the NUL that snprintf writes; only the digits are appended.
  char buf[5];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  out.append(buf, 4);
}

}  // namespace

RunError LocateError(int code, const std::source_location& where) {
  return RunError{code, FileSegment(where.file_name()), static_cast<std::uint16_t>(where.line())};
}

void RaiseError(int code, std::source_location where) { throw LocateError(code, where); }

void RaiseErrorAbout(int code, std::string_view subject, std::string_view reason, std::source_location where) {
  RunError e = LocateError(code, where);
  // Copied into the error's own strings, which outlive the caller's buffers during unwinding.
  e.subject = subject;
  e.reason = reason;
  throw e;
}

std::string ReasonOf(const RunError& e) { return e.reason.empty() ? std::string(ErrorMessage(e.code)) : e.reason; }

std::string_view ErrorMessage(int code) {
  const int cls = ClassOf(code);
  const int number = code & 0xFF;
  for (const auto& e : kCatalogue)
    if (e.errorClass == cls && e.number == number) return e.text;
  // The recursion ends because the catalogue has an entry for 255 in class 10h; without it, an
  // unknown ordinary code would recurse endlessly.
  if (cls == kClassOrdinary) return ErrorMessage(MakeErrorCode(kClassOrdinary, kUnprintableError));
  return {};
}

std::string ErrorReportText(const RunError& e) {
  std::string out = "\r\n";
  out += ErrorMessage(e.code);
  out += ErrorMessage(MakeErrorCode(kClassText, kTextIn));
  out += ErrorMessage(MakeErrorCode(kClassText, kTextModule));
  out += kModuleName;
  out += ErrorMessage(MakeErrorCode(kClassText, kTextAtAddress));
  AppendHex4(out, e.segment);
  out += ':';
  AppendHex4(out, e.offset);
  out += "\r\n";
  return out;
}

std::string NoFloatingPointText() {
  std::string out(ErrorMessage(MakeErrorCode(kClassEnvironment, kEnvironmentRunTimeError)));
  out += ErrorMessage(MakeErrorCode(kClassEnvironment, kEnvironmentFloatingPoint));
  return out;
}

}  // namespace fenlimar
