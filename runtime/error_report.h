// Numbered run-time errors and the one way a failed operation ends the run.
//
// Any operation that fails raises a numbered error, a RunError, with RaiseError.
// It unwinds to the end of the run (app/run.cpp), which writes the one-line
// report, closes every file and exits. On the way it is caught only where a
// step has its own files to put back (the commit, a replaced file), which then
// raise it again, and by the steps whose failure is an answer rather than the
// run's end (a roll-back or a restore that gives whether it worked, the look
// for an unfinished commit's stage file), which swallow it. The dry run ends
// at a catch of its own.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace fenlimar {

/// Error numbers of the ordinary class (10h).
enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kDivisionByZero = 11,
  kOutOfStringSpace = 14,
  kDeviceFault = 25,
  kFileNotFound = 53,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  kUnprintableError = 255,
};

/// The texts of the catalogue's text class (80h) that a report and the key prompt are made of.
enum TextNumber : int {
  kTextHitAnyKey = 7,   ///< "Hit any key to return to system"
  kTextIn = 8,          ///< " in "
  kTextModule = 11,     ///< "module "
  kTextAtAddress = 12,  ///< " at address "
};

/// The texts of the start-up environment's class (9Ah).
enum EnvironmentNumber : int {
  kEnvironmentFloatingPoint = 2,   ///< "R6002", floating point not loaded
  kEnvironmentRunTimeError = 255,  ///< the "run-time error " that leads such a text
};

/// Error classes, kept in the high byte of an error code.
enum ErrorClass : int {
  kClassOrdinary = 0x10,
  kClassText = 0x80,
  kClassEnvironment = 0x9A,
};

/// Builds an error code from a class and a number.
constexpr int MakeErrorCode(int errorClass, int number) { return (errorClass << 8) | (number & 0xFF); }

/// A raised run-time error on its way to the end of the run.
struct RunError {
  int code;                  ///< number in the low byte, class in the high byte (10h when raised without one)
  std::uint16_t segment;     ///< identifies the source file of the failing call
  std::uint16_t offset;      ///< the line of the failing call
  std::string subject = {};  ///< the file or stream concerned; empty when there is none
  std::string reason = {};   ///< what went wrong, in the operator's words; empty: the message
};

/// The error `code` located at `where`: stable for every run of the same build.
RunError LocateError(int code, const std::source_location& where);

/// Raises error `code` at the call site `where`; never returns.
[[noreturn]] void RaiseError(int code, std::source_location where = std::source_location::current());

/// Raises error `code` about `subject` (a file or stream) with `reason` for the operator's
/// diagnostic; never returns.
[[noreturn]] void RaiseErrorAbout(int code, std::string_view subject, std::string_view reason,
                                  std::source_location where = std::source_location::current());

/// The catalogue text of `code`. An ordinary code without an entry gives "Unprintable error";
/// a code of another class without an entry gives the empty text.
std::string_view ErrorMessage(int code);

/// What went wrong in `e`, in the operator's words: its reason, else its catalogue text.
std::string ReasonOf(const RunError& e);

/// The report line of `e`: CR LF, the message, its location, CR LF.
std::string ErrorReportText(const RunError& e);

/// The start-up environment's failure when there is no floating point to speak of (class 9Ah).
std::string NoFloatingPointText();

}  // namespace fenlimar
