// What a terminal is sent: its compiled terminfo entry read as ncurses writes it, the
// choice made from it and the locale, and the glyphs and renditions of that choice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "screen/direct_write.h"
#include "screen/terminal_render.h"
#include "screen/terminfo.h"
#include "tests/terminal_emulator.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// A string offset of this value marks a cancelled place, where -1 marks an absent one; put16 turns
// the two into the bytes FE FF and FF FF.
constexpr int kCancelled = -2;

// A compiled entry as tic writes it: the numbers in 16 bits (legacy) or 32 (extended), the
// strings at their places (none: absent; `cancelled`: places marked cancelled).
std::string Compiled(bool extended, const std::vector<int>& numbers,
                     const std::vector<std::optional<std::string>>& strings, const std::vector<int>& cancelled = {},
                     const std::string& names = "test|a test terminal") {
  std::string out;
  // Low byte first whatever the machine's own byte order, so 0x0102 goes out as 02 01. Negative
  // values keep their two's complement bits.
  auto put16 = [&](int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  // The string table is built before anything is written, because the header carries its size and
  // the offsets count from its start. The first string present lies at 0, and the next one after
  // that string's length plus its closing NUL.
  std::string table;
  std::vector<int> offsets;
  for (size_t i = 0; i < strings.size(); ++i) {
    // Tested before the text itself, so a place listed in `cancelled` stays cancelled even when a
    // string was given for it, and that string does not enter the table.
    if (std::find(cancelled.begin(), cancelled.end(), static_cast<int>(i)) != cancelled.end()) {
      offsets.push_back(kCancelled);
    } else if (!strings[i]) {
      offsets.push_back(-1);
    } else {
      offsets.push_back(static_cast<int>(table.size()));
      table += *strings[i] + '\0';
    }
  }
  const int booleans = 3;
  put16(extended ? 01036 : 0432);
  // The size of the names counts the NUL written after them: the default names have 20 characters,
  // so 21 goes in.
  put16(static_cast<int>(names.size() + 1));
  put16(booleans);
  put16(static_cast<int>(numbers.size()));
  put16(static_cast<int>(strings.size()));
  put16(static_cast<int>(table.size()));
  out += names + '\0';
  out += std::string(booleans, '\1');
  // The numbers must start at an even offset. With the default names, 12 bytes of header, 21 of
  // names and 3 booleans make 36 and need no padding; with "odd|names" it is 12 + 10 + 3 = 25, and
  // one NUL is added.
  if (out.size() % 2 != 0) out += '\0';
  for (int n : numbers) {
    put16(n);
    // The high half follows the low one, which makes 32 bits in little-endian order: 0x10000 is
    // written as 00 00 01 00. An absent -1 stays -1 when shifted, so it becomes four bytes FF.
    if (extended) put16(n >> 16);
  }
  for (int o : offsets) put16(o);
  return out + table;
}

// Numbers up to max_colors and strings up to setaf, all absent but those given.
std::vector<int> Numbers(int colours) {
  std::vector<int> n(kMaxColors + 1, -1);
  n[kMaxColors] = colours;
  return n;
}

// The list ends at the place of setaf, so a place given here must not lie beyond kSetAForeground:
// the index is not checked. Of two texts for one place the later one stands.
std::vector<std::optional<std::string>> Strings(std::initializer_list<std::pair<TerminfoString, std::string>> given) {
  std::vector<std::optional<std::string>> s(kSetAForeground + 1);
  for (const auto& [at, text] : given) s[static_cast<size_t>(at)] = text;
  return s;
}

// The ANSI form of cursor addressing: %i makes the zero-based row and column count from one, so
// row 4, column 9 is sent as ESC [ 5 ; 10 H. The case tables keep pointers into this string, so it
// has to outlive them.
const std::string kCup = "\x1b[%i%p1%d;%p2%dH";

TEST(Terminfo, ReadsBothNumberFormatsAndTellsAbsentAndCancelledStrings) {
  struct Case {
    const char* name;
    std::string bytes;
    int colours;      // -1: absent; -2: the bytes are no entry
    const char* cup;  // nullptr: absent
  } const cases[] = {
      {"legacy", Compiled(false, Numbers(8), Strings({{kCursorAddress, kCup}})), 8, kCup.c_str()},
      {"extended, above 16 bits", Compiled(true, Numbers(0x10000), Strings({{kCursorAddress, kCup}})), 0x10000,
       kCup.c_str()},
      {"names of odd length: the numbers after a pad byte",
       Compiled(false, Numbers(256), Strings({{kCursorAddress, kCup}}), {}, "odd|names"), 256, kCup.c_str()},
      {"cup absent", Compiled(false, Numbers(8), Strings({{kAcsChars, "qqxx"}})), 8, nullptr},
      {"cup cancelled", Compiled(false, Numbers(8), Strings({{kCursorAddress, kCup}}), {kCursorAddress}), 8, nullptr},
      {"no numbers so far", Compiled(false, {}, Strings({{kCursorAddress, kCup}})), -1, kCup.c_str()},
      {"wrong magic", "\x1b\x01" + Compiled(false, Numbers(8), Strings({})).substr(2), -2, nullptr},
      {"cut short", Compiled(false, Numbers(8), Strings({{kCursorAddress, kCup}})).substr(0, 60), -2, nullptr},
      {"empty", "", -2, nullptr},
  };
  for (const Case& c : cases) {
    const auto entry = ParseTerminfo(c.bytes);
    // In this column -2 is the table's own mark for bytes that must be refused, and has nothing to
    // do with a cancelled string.
    if (c.colours == -2) {
      EXPECT_FALSE(entry) << c.name;
      continue;
    }
    ASSERT_TRUE(entry) << c.name;
    // The row without numbers expects -1 as well: a number past the end of the entry's list reads
    // the same as one marked absent.
    EXPECT_EQ(TerminfoNumberOf(*entry, kMaxColors), c.colours) << c.name;
    const std::string* cup = TerminfoStringOf(*entry, kCursorAddress);
    if (c.cup == nullptr) {
      EXPECT_EQ(cup, nullptr) << c.name;
    } else {
      ASSERT_NE(cup, nullptr) << c.name;
      EXPECT_EQ(*cup, c.cup) << c.name;
    }
    // No row gives setaf, yet its place is inside the string list with offset -1, so this checks
    // an absent string in the list's last place.
    EXPECT_EQ(TerminfoStringOf(*entry, kSetAForeground), nullptr) << c.name;
  }
}

TEST(Terminfo, LooksWhereNcursesLooksInItsOrder) {
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  // Builds an expected search order: `first`, then the system's three directories, then `last`.
  auto with = [&](std::vector<std::string> first, std::vector<std::string> last = {}) {
    first.insert(first.end(), system.begin(), system.end());
    first.insert(first.end(), last.begin(), last.end());
    return first;
  };
  EXPECT_EQ(TerminfoDirectories(nullptr, nullptr, nullptr), system);
  EXPECT_EQ(TerminfoDirectories("/t", "/home/u", nullptr), with({"/t", "/home/u/.terminfo"}));
  // Empty strings for the first two arguments add no directory, just as null does; an empty home
  // must not turn into "/.terminfo".
  EXPECT_EQ(TerminfoDirectories("", "", "/a:/b"), with({"/a", "/b"}));
  // An empty member of TERMINFO_DIRS stands for the system's directories.
  auto middle = with({"/a"}, {"/b"});
  // The system's directories close the list even though the empty member has already brought them
  // in, so the expected order has eight places: /a, the three, /b, the three again. Repeats are
  // kept.
  middle.insert(middle.end(), system.begin(), system.end());
  EXPECT_EQ(TerminfoDirectories(nullptr, nullptr, "/a::/b"), middle);

  ScratchDir first, second;
  // The two layouts a terminfo tree may have: a directory named by the entry's first letter, or by
  // that letter's code in hex, 78 for x.
  for (const std::string& d : {first.File("x"), second.File("x"), second.File("78")})
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  WriteFile(second.File("x/xmine"), Compiled(false, Numbers(8), Strings({{kCursorAddress, kCup}})));
  WriteFile(second.File("78/xhex"), Compiled(false, Numbers(16), Strings({{kCursorAddress, kCup}})));
  // The same name in the directory searched first. The 8 colours expected below can come only from
  // the second directory, so the search has to go on after a file it cannot parse.
  WriteFile(first.File("x/xmine"), "not an entry");
  const auto mine = ReadTerminfo("xmine", {first.path(), second.path()});
  ASSERT_TRUE(mine) << "one that does not parse is passed over";
  EXPECT_EQ(TerminfoNumberOf(*mine, kMaxColors), 8);
  const auto hex = ReadTerminfo("xhex", {first.path(), second.path()});
  ASSERT_TRUE(hex) << "the first letter's code in hex, as on systems whose file names ignore case";
  EXPECT_EQ(TerminfoNumberOf(*hex, kMaxColors), 16);
  EXPECT_FALSE(ReadTerminfo("none", {first.path(), second.path()}));
  EXPECT_FALSE(ReadTerminfo("x/../x/xmine", {second.path()})) << "a name is one file name";
  EXPECT_FALSE(ReadTerminfo("", {second.path()}));
}

TEST(Terminfo, TheSystemsEntriesAreRead) {
  // Null for all three settings keeps the environment of whoever runs the test out of the search.
  const auto xterm = ReadTerminfo("xterm", TerminfoDirectories(nullptr, nullptr, nullptr));
  if (!xterm) GTEST_SKIP() << "no terminfo entry for xterm here (ncurses-base)";
  ASSERT_NE(TerminfoStringOf(*xterm, kCursorAddress), nullptr);
  EXPECT_EQ(*TerminfoStringOf(*xterm, kCursorAddress), kCup);
  EXPECT_GE(TerminfoNumberOf(*xterm, kMaxColors), 8);
  ASSERT_NE(TerminfoStringOf(*xterm, kEnterAltCharsetMode), nullptr);
  EXPECT_EQ(*TerminfoStringOf(*xterm, kEnterAltCharsetMode), "\x1b(0");
  const auto dumb = ReadTerminfo("dumb", TerminfoDirectories(nullptr, nullptr, nullptr));
  if (dumb) {
    EXPECT_FALSE(AbilitiesFor(&*dumb, true, false)) << "dumb gets no screen";
  }
}

TEST(Terminfo, WhatTheEntryAndTheLocaleGiveTheScreen) {
  const TerminfoEntry full = *ParseTerminfo(Compiled(false, Numbers(8),
                                                     Strings({{kCursorAddress, kCup},
                                                              {kCursorInvisible, "\x1b[?25l"},
                                                              {kCursorNormal, "\x1b[?25h"},
                                                              {kEnterAltCharsetMode, "\x1b(0"},
                                                              {kExitAltCharsetMode, "\x1b(B"},
                                                              {kAcsChars, "qqxxllkk"},
                                                              {kSetAForeground, "\x1b[3%p1%dm"}})));
  // Neither a colour count nor setaf, and no strings for the cursor's visibility or line drawing:
  // the least an entry can hold here and still get a screen.
  const TerminfoEntry noColoursNoCursor =
      *ParseTerminfo(Compiled(false, Numbers(-1), Strings({{kCursorAddress, kCup}})));
  // Has setaf but only two colours, so the string alone must not switch colours on.
  const TerminfoEntry twoColours =
      *ParseTerminfo(Compiled(false, Numbers(2), Strings({{kCursorAddress, kCup}, {kSetAForeground, "\x1b[3%p1%dm"}})));
  // Sends each coordinate as one character with 32 added, so row 5 becomes '%' (37). It can
  // address the cursor, but not in the form the screen requires, and so gets no screen at all.
  const TerminfoEntry notAnsi =
      *ParseTerminfo(Compiled(false, Numbers(8), Strings({{kCursorAddress, "\x1b=%p1%' '%+%c"}})));
  const TerminfoEntry noCup = *ParseTerminfo(Compiled(false, Numbers(8), Strings({})));
  struct Case {
    const char* name;
    const TerminfoEntry* entry;
    bool utf8, noColour;
    bool screen, colours, cursor, lineDrawing;
  } const cases[] = {
      {"full, UTF-8", &full, true, false, true, true, true, false},
      {"full, not UTF-8: its line drawing", &full, false, false, true, true, true, true},
      {"full, NO_COLOR", &full, true, true, true, false, true, false},
      {"no colours, no cursor visibility", &noColoursNoCursor, false, false, true, false, false, false},
      {"two colours", &twoColours, true, false, true, false, false, false},
      {"cursor addressing not in the ANSI form", &notAnsi, true, false, false, false, false, false},
      {"no cursor addressing", &noCup, true, false, false, false, false, false},
      {"no entry", nullptr, true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const auto a = AbilitiesFor(c.entry, c.utf8, c.noColour);
    ASSERT_EQ(a.has_value(), c.screen) << c.name;
    // Without a screen there are no abilities to look at; the other columns of such a row are just
    // false.
    if (!a) continue;
    EXPECT_EQ(a->utf8, c.utf8) << c.name;
    EXPECT_EQ(a->colours, c.colours) << c.name;
    EXPECT_EQ(a->cursorVisibility, c.cursor) << c.name;
    // An entry's line-drawing set is taken up only when the locale is not UTF-8, which is why
    // `full` appears with both answers.
    EXPECT_EQ(!a->lineDrawing.empty(), c.lineDrawing) << c.name;
  }
}

TEST(Terminfo, TheLocalesCharacterSet) {
  struct Case {
    const char *all, *ctype, *lang;
    bool utf8;
  } const cases[] = {
      {nullptr, nullptr, nullptr, false},           {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "C.UTF-8", true},          {nullptr, nullptr, "en_US.utf8", true},
      {nullptr, nullptr, "de_DE.UTF-8@euro", true}, {nullptr, nullptr, "de_DE.ISO-8859-15@euro", false},
      {"C", nullptr, "en_US.UTF-8", false},         {"", "en_GB.UTF-8", "C", true},
      {nullptr, "POSIX", "en_US.UTF-8", false},     {nullptr, nullptr, "en_US", false},
  };
  for (const Case& c : cases) {
    // The first argument that is neither null nor empty decides alone: "C" in the first overrides
    // a UTF-8 third, while "" falls through to the second. The character set is what stands
    // between the dot and any @, with "utf8" as good as "UTF-8"; a name without one counts as not
    // UTF-8.
    EXPECT_EQ(LocaleIsUtf8(c.all, c.ctype, c.lang), c.utf8)
        << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// A terminal that takes no UTF-8: every byte sent is ASCII, the lines of the window's
// frame go in the terminal's line-drawing set, and the hand-back leaves that set.
TEST(TerminalGlyphs, WithoutUtf8EveryByteIsAsciiAndTheLinesUseTheTerminalsSet) {
  TerminalAbilities xterm{.colours = true,
                          .cursorVisibility = true,
                          .utf8 = false,
                          .lineDrawing = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~",
                          .enterLineDrawing = "\x1b(0",
                          .exitLineDrawing = "\x1b(B"};
  const TerminalGlyphs glyphs = MakeTerminalGlyphs(xterm);
  TestScreen t;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  WriteAt(t.screen(), 1, 1, all, 0x1F);
  // The literal is split before B because B is a hex digit: written together, \xC4B would be read
  // as a single escape.
  WriteAt(t.screen(), 10, 1,
          "A\xC4\xC4"
          "B",
          0x1F);
  WriteAt(t.screen(), 25, 80, "\xCD", 0x1F);  // the set still in use when the hand-back comes
  TerminalPicture shown;
  TerminalState state;
  std::string out;
  RenderFrame(Cells(t.screen()), {25, 80}, shown, state, out, glyphs);
  // Must be given the same state and output as the frame, since it is the state that tells whether
  // the line-drawing set is still in use and has to be left.
  RenderPlainShownCursor(state, out, glyphs);
  // The loop variable is unsigned on purpose: where char is signed, a byte such as 0xC4 would be
  // negative and pass the comparison.
  for (unsigned char ch : out) ASSERT_LT(ch, 0x80u) << ::testing::PrintToString(out);
  // The set is entered once for both lines and left before the B, which would otherwise be looked
  // up in the line-drawing set.
  EXPECT_NE(out.find("A\x1b(0qq\x1b(BB"), std::string::npos) << "the lines 0xC4 in the line-drawing set";
  EXPECT_TRUE(out.ends_with("\x1b(B\x1b[?25h")) << ::testing::PrintToString(out.substr(out.size() - 20));
  // Outside the set, glyphs with no ASCII form have the nearest one.
  const TerminalGlyphs plain = MakeTerminalGlyphs({.utf8 = false});
  for (int b = 0; b < 256; ++b) {
    ASSERT_EQ(plain.text[static_cast<size_t>(b)].size(), 1u) << b;
    const char ch = plain.text[static_cast<size_t>(b)][0];
    // One printable character for each of the 256 codes, control codes included: a control byte
    // sent as it is could move the cursor, and a longer text would push the rest of the row along.
    ASSERT_TRUE(ch >= 0x20 && ch < 0x7F) << b;
    ASSERT_FALSE(plain.lineDrawing[static_cast<size_t>(b)]) << b;
  }
  EXPECT_EQ(plain.text[0xC9], "+");
  EXPECT_EQ(plain.text[0xCD], "=");
  EXPECT_EQ(plain.text['A'], "A");
}

TEST(TerminalGlyphs, WithoutColoursTheScreensPartsStandApartInReverseAndBold) {
  // The rows show how an attribute maps without colours: bit 3 gives bold (1), bit 7 blink (5),
  // and a background in bits 4 to 6 other than 0 gives reverse (7). So 0xCE, with background 4 and
  // both bits set, yields 1;5;7, and 0x07 yields only the reset.
  const TerminalGlyphs mono = MakeTerminalGlyphs({.colours = false});
  struct Case {
    int attr;
    std::string bytes;
  } const cases[] = {{0x4E, "\x1b[0;1;7m"}, {0x1F, "\x1b[0;1;7m"}, {0x07, "\x1b[0m"},
                     {0x0F, "\x1b[0;1m"},   {0x2E, "\x1b[0;1;7m"}, {0xCE, "\x1b[0;1;5;7m"}};
  for (const Case& c : cases) {
    // A new state for each row, so that no result depends on the rendition sent for the row
    // before.
    TerminalState state;
    std::string out;
    RenderAttr(static_cast<std::uint8_t>(c.attr), state, out, mono);
    EXPECT_EQ(out, c.bytes) << std::hex << c.attr;
  }
}

TEST(RenderClearOutside, ErasesBesideAndBelowThe80x25PartAndNothingOfIt) {
  // The sizes cover space on both sides, only beside, only below, and none at all: at 60 columns
  // by 15 rows every cell is inside and must survive. An attribute of -1 asks for the terminal's
  // default background.
  for (auto [rows, columns, attr] : {std::tuple{40, 120, -1}, std::tuple{25, 100, -1}, std::tuple{30, 80, 0x0F},
                                     std::tuple{40, 120, 0x0F}, std::tuple{15, 60, -1}}) {
    TerminalEmulator terminal(rows, columns);
    // Fills the terminal with one P fewer than it has cells, 4799 for 120x40, so that the last
    // column of the last row is not printed and nothing can scroll. Red on green is left switched
    // on and the cursor inside the screen, so an erase that does not set its own rendition would
    // show a green background.
    terminal.Feed("\x1b[0;31;42m" + std::string(static_cast<size_t>(rows * columns - 1), 'P') + "\x1b[2;3H");
    TerminalState state;
    std::string out;
    RenderClearOutside({rows, columns}, state, out, attr);
    terminal.Feed(out);
    const std::string at = std::to_string(columns) + "x" + std::to_string(rows) + " in " + std::to_string(attr);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        const bool inside = r < kScreenRows && c < kScreenColumns;
        // Applies only where the terminal's last cell is itself inside, as at 60x15; on the larger
        // terminals that cell is outside and must come out blank like the rest.
        if (inside && r * columns + c == rows * columns - 1) continue;  // never printed: left as it was
        ASSERT_EQ(terminal.At(r, c).glyph, inside ? "P" : " ") << at << " " << r << "," << c;
        if (!inside) {
          // The background is bits 4 to 6, so 0x0F expects 0, black, which is different from the
          // -1 of the default background.
          ASSERT_EQ(terminal.At(r, c).background, attr < 0 ? -1 : (attr >> 4) & 7) << at << " " << r << "," << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace fenlimar::testing
