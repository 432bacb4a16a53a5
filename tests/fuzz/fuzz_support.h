// What every fuzz target's start-up shares: a scratch directory for the whole session,
// and for the targets that run the program, standard input and output sent nowhere and
// the files of a run put and read back whole.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace fuzz_support {

/// Makes a scratch directory, the process's current one for the session, removed at exit.
/// Gives whether it could.
inline bool EnterScratchDirectory() {
  std::string dir = (std::filesystem::temp_directory_path() / "fenlimar-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr || ::chdir(dir.c_str()) != 0) return false;
  static const std::string scratch = dir;
  std::atexit([] { std::filesystem::remove_all(scratch); });
  return true;
}

/// Sends standard input and output to /dev/null; `null` is then /dev/null, and
/// `fuzzerStderr` the fuzzer's own standard error. Gives whether it could.
inline bool SilenceStandardStreams(int& null, int& fuzzerStderr) {
  null = ::open("/dev/null", O_RDWR);
  fuzzerStderr = ::dup(2);
  return null >= 0 && fuzzerStderr >= 0 && ::dup2(null, 0) >= 0 && ::dup2(null, 1) >= 0;
}

/// Writes `bytes` to the file `name`, replacing it.
inline void Put(const char* name, std::string_view bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The whole content of the file `name` ("" when there is none).
inline std::string Get(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A fuzzer's input as a board: byte 0 is the marker file's length (FFh: no marker file),
/// the next bytes the marker file, the rest the callers log.
struct BoardInput {
  std::string_view marker;
  std::string_view log;
};

/// Empties the scratch directory and lays `data` (not empty) out in it as a board's
/// FENLIMAR.END and CALLERS.LOG; gives the parts.
inline BoardInput LayOutBoard(const std::uint8_t* data, size_t size) {
  for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t markerLength = data[0] == 0xFF ? 0 : std::min<size_t>(data[0], size - 1);
  const BoardInput board{input.substr(1, markerLength), input.substr(1 + markerLength)};
  if (data[0] != 0xFF) Put("FENLIMAR.END", board.marker);
  Put("CALLERS.LOG", board.log);
  return board;
}

}  // namespace fuzz_support
