// The notices of a cue sheet or a container refused, as the user reads them:
// each names what its problem holds, in the words the README shows.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TestSupport.h"

namespace {

// Checks refusal texts in two ways: one test compares chosen notices with their exact wording, the
// other walks the numbered faults of both enums and compares the texts with each other. Cue sheet
// faults go through a TSheetProblem, started by the helper here with fault and line and then given
// whatever fields its text needs, and a TNotice made from it. Container faults go through Refused,
// with a position where the text names one. Both paths end in Text(), the string that is checked.
TSheetProblem Sheet(TSheetFault fault, std::size_t line) {
  TSheetProblem problem;
  problem.Fault = fault;
  problem.Line = line;
  return problem;
}

TEST(Notices, ARefusalsTextNamesWhatItsProblemHolds) {
  using F = TSheetFault;
  TSheetProblem notThere = Sheet(F::FileNotThere, 7);
  notThere.File = "Game (Track 3).bin";
  TSheetProblem elsewhere = Sheet(F::FileNotBeside, 1);
  elsewhere.File = "../x.bin";
  TSheetProblem letterCases = Sheet(F::FileInLetterCases, 3);
  letterCases.File = "GAME.BIN";
  letterCases.Count = 2;
  TSheetProblem command = Sheet(F::NotCommand, 4);
  command.Word = "START";
  TSheetProblem order = Sheet(F::TrackOutOfOrder, 4);
  // Number is text and comes out as written, Track is a number: "01" and 2 give "track 01 after
  // track 2", the leading zero kept.
  order.Number = "01";
  order.Track = 2;
  TSheetProblem mode = Sheet(F::TrackMode, 2);
  mode.Number = "01";
  mode.Word = "CDG";
  TSheetProblem back = Sheet(F::IndexGoesBack, 5);
  back.Number = "01";
  back.Word = "00:04:00";
  TSheetProblem noIndex = Sheet(F::NoIndex01, 9);
  noIndex.Track = 3;
  TSheetProblem unreadable = Sheet(F::Unreadable, 0);
  unreadable.System = "Permission denied";
  const struct {
    const char* Name;
    TNotice Notice;
    const char* Text;
  } cases[] = {
      {"a file not there", TNotice(notThere),
       "not a cue sheet that can be read: line 7: its FILE \"Game (Track 3).bin\" is not there"},
      {"a path elsewhere", TNotice(elsewhere),
       "not a cue sheet that can be read: line 1: its FILE \"../x.bin\" is not a file beside it"},
      {"several letter cases", TNotice(letterCases),
       "not a cue sheet that can be read: line 3: its FILE \"GAME.BIN\" is there in 2 letter cases"},
      {"a word", TNotice(command), "not a cue sheet that can be read: line 4: 'START' is not a command of a cue sheet"},
      {"a number as written, and a track", TNotice(order),
       "not a cue sheet that can be read: line 4: track 01 after track 2"},
      {"a number and a word", TNotice(mode),
       "not a cue sheet that can be read: line 2: track 01 is CDG: not a mode this reads"},
      {"an index and its time", TNotice(back),
       "not a cue sheet that can be read: line 5: INDEX 01 at 00:04:00 comes before the index before it"},
      {"a track by its number", TNotice(noIndex), "not a cue sheet that can be read: line 9: track 3 has no INDEX 01"},
      {"no line", TNotice(Sheet(F::NoFile, 0)), "not a cue sheet that can be read: it names no FILE"},
      {"too large", TNotice(Sheet(F::TooLarge, 0)),
       "not a cue sheet that can be read: Larger than a file of its kind can be"},
      {"the system's words", TNotice(unreadable), "not a cue sheet that can be read: Permission denied"},
      {"sectors out of line", Refused(TContainerFault::OutOfLine, 5000),
       "it holds raw CD sectors out of line with the rest (sector at 5000)"},
      {"sectors after plain bytes", Refused(TContainerFault::AfterPlain, 23520),
       "it holds raw CD sectors from byte 23520 on, after bytes read as plain: scan it through its cue sheet"},
      {"2,336-byte records", Refused(TContainerFault::Headerless),
       "it holds 2,336-byte sectors, which have no sync: scan it through its cue sheet"},
  };
  for (const auto& c : cases) {
    // A mismatch is reported with the row's name, and the remaining rows still run.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Notice.Text(), c.Text);
  }
}

// Every problem has a text of its own, whatever it holds.
TEST(Notices, EveryProblemHasATextOfItsOwn) {
  // One set serves both loops, so a container text equal to a cue sheet text fails too.
  std::set<std::string> texts;
  // The casts need the faults numbered without gaps from 1, with Unreadable the last; a fault
  // added after it needs this bound moved.
  for (int fault = 1; fault <= static_cast<int>(TSheetFault::Unreadable); ++fault) {
    TSheetProblem problem = Sheet(static_cast<TSheetFault>(fault), 1);
    // Unreadable takes its words from System, so it needs some here.
    problem.System = "x";
    const std::string text = TNotice(problem).Text();
    EXPECT_EQ(text.find('{'), std::string::npos) << text;
    // insert gives false in second when an earlier fault already had this text.
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  // Headerless must likewise stay the last container fault.
  for (int fault = 1; fault <= static_cast<int>(TContainerFault::Headerless); ++fault) {
    const std::string text = Refused(static_cast<TContainerFault>(fault)).Text();
    EXPECT_EQ(text.find('{'), std::string::npos) << text;
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
}

}  // namespace
