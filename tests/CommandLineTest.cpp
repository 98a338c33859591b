// quorvel-cli's contract: options, notices on stderr, exit statuses.
#include <gtest/gtest.h>

#include <sstream>

#include "CliRun.h"
#include "TerminalText.h"
#include "TestSupport.h"

namespace {

TEST(CommandLine, OptionsChooseTheRuleAndALaterOneWins) {
  TempFolder folder;
  const Bytes before = MakeTim(SamplePalette(16), 40);
  const struct {
    std::vector<std::string> Options;
    bool SemiTransparent;
    bool BlackTransparent;
    bool MakeBackup;
  } cases[] = {
      {{}, true, true, false},
      {{"--no-semi-transparent", "--no-black-transparent", "--backup"}, false, false, true},
      {{"--no-semi-transparent", "--semi-transparent", "--backup", "--no-backup"}, true, true, false},
      {{"--no-black-transparent"}, true, false, false},
  };
  for (const auto& c : cases) {
    const std::string path = folder.Path("FACE.TIM");
    WriteBytes(path, before);
    std::vector<std::string> args = c.Options;
    args.push_back(path);

    const CliRun run = RunCli(args);

    EXPECT_EQ(run.Status, kExitAllRewritten);
    EXPECT_EQ(run.Out + run.Err, "") << "silent on success";
    TRewriteOptions options;
    options.SemiTransparent = c.SemiTransparent;
    options.BlackTransparent = c.BlackTransparent;
    EXPECT_EQ(ReadBytes(path), Rewritten(before, 32, options));
    EXPECT_EQ(Exists(folder.Path("FACE.BAK")), c.MakeBackup);
    std::filesystem::remove(FsPath(folder.Path("FACE.BAK")));
  }
}

TEST(CommandLine, NoticesAndErrorsGoToStderrWithTheirStatus) {
  TempFolder folder;
  const Bytes tim = MakeTim(SamplePalette(16), 40);
  WriteBytes(folder.Path("A.TIM"), tim);
  WriteBytes(folder.Path("B.TXT"), Bytes{'x', 'y', 'z'});
  WriteBytes(folder.Path("D.TIM"), tim);

  const CliRun notices = RunCli({folder.Path("B.TXT"), folder.Path("A.TIM")});
  EXPECT_EQ(notices.Status, kExitNotices);
  EXPECT_EQ(notices.Err, folder.Path("B.TXT") + ": NOT TIM FILE!\n");

  const CliRun failed = RunCli({"--", folder.Path("B.TXT"), folder.Path("C.TIM"), folder.Path("D.TIM")});
  EXPECT_EQ(failed.Status, kExitIoError);
  const std::string noticeLine = folder.Path("B.TXT") + ": NOT TIM FILE!\n";
  ASSERT_EQ(failed.Err.rfind(noticeLine, 0), 0u) << failed.Err;
  const std::string errorLine = failed.Err.substr(noticeLine.size());
  EXPECT_EQ(errorLine.rfind(folder.Path("C.TIM") + ": ", 0), 0u) << errorLine;
  EXPECT_GT(errorLine.size(), folder.Path("C.TIM").size() + 3) << "a description follows the path";
  EXPECT_EQ(ReadBytes(folder.Path("D.TIM")), tim) << "the batch ended at the error";
}

// A usage error says what is wrong in one line and points to --help, which
// alone prints the whole help.
TEST(CommandLine, UsageErrorsHelpAndVersion) {
  const struct {
    std::vector<std::string> Args;
    const char* Line;
  } cases[] = {
      {{"--backup"}, "quorvel-cli: no files given (see quorvel-cli --help)"},
      {{"--transparent", "FACE.TIM"}, "quorvel-cli: unknown option '--transparent' (see quorvel-cli --help)"},
      {{"-nx", "FACE.TIM"}, "quorvel-cli: unknown option '-x' (see quorvel-cli --help)"},
      {{"--json", "--verbose", "FACE.TIM"},
       "quorvel-cli: options '--json' and '--verbose' cannot go together (see quorvel-cli --help)"},
      {{"--patch", "bsdiff", "--scan", "x.bin"},
       "quorvel-cli: option '--patch' takes 'ppf' or 'xdelta' (see quorvel-cli --help)"},
      {{"--patch=ppf", "x.bin"}, "quorvel-cli: option '--patch' goes with '--scan' (see quorvel-cli --help)"},
      {{"--preview"}, "quorvel-cli: option '--preview' needs a folder (see quorvel-cli --help)"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(c.Args);
    EXPECT_EQ(run.Status, kExitUsage) << c.Line;
    EXPECT_EQ(run.Err, std::string(c.Line) + "\n");
    EXPECT_EQ(run.Out, "");
  }

  const CliRun help = RunCli({"-h"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out.rfind("Usage: quorvel-cli [OPTIONS] [--] FILE...\n", 0), 0u) << help.Out;
  EXPECT_NE(help.Out.find("--no-black-transparent"), std::string::npos);
  EXPECT_NE(help.Out.find("64 usage error."), std::string::npos);
  EXPECT_GT(Lines(help.Out).size(), 30u) << "the whole help";
  EXPECT_EQ(help.Err, "");
  EXPECT_EQ(RunCli({"--help"}).Out, help.Out);

  const CliRun version = RunCli({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out.rfind("quorvel-cli ", 0), 0u);
}

TEST(CommandLine, AfterDoubleDashAnOptionLikeNameIsAFile) {
  TempFolder folder;
  const CliRun run = RunCli({"--", "--backup"});
  EXPECT_EQ(run.Status, kExitIoError);
  EXPECT_EQ(run.Err.rfind("--backup: ", 0), 0u) << run.Err;
}

TEST(CommandLine, HelpAndVersionReportAFailedWrite) {
  for (const char* option : {"--help", "--version"}) {
    std::ostream closed(nullptr);  // every write fails, as on a full disk or a closed pipe
    std::ostringstream err;

    EXPECT_EQ(RunCommandLine({option}, closed, err), kExitNotices) << option;
    EXPECT_NE(err.str().find("cannot write"), std::string::npos) << option;
  }
}

// What the user typed comes back in the messages before a batch too: on a
// terminal its control characters are shown as '?', so that an option or a
// folder name cannot retitle the terminal or clear it; into a file, byte
// for byte.
TEST(CommandLine, MessagesBeforeTheBatchReachATerminalHarmless) {
  TempFolder folder;
  const std::string title = "\x1b]2;TITLE\x07";
  std::vector<std::vector<std::string>> cases = {{"--" + title + ".tim"}};
#ifndef _WIN32
  // Windows names hold no control characters.
  const std::string notFolder = folder.Path("x" + title + ".tim");
  WriteBytes(notFolder, Bytes{'x'});
  cases.push_back({"--preview", notFolder, folder.Path("A.TIM")});
#endif
  for (const auto& args : cases) {
    TConsole terminal;
    terminal.ErrIsTerminal = true;
    const CliRun shown = RunCli(args, terminal);
    EXPECT_EQ(shown.Status, kExitUsage) << shown.Err;
    EXPECT_EQ(shown.Err.find_first_of("\x1b\x07"), std::string::npos) << shown.Err;
    const CliRun piped = RunCli(args);
    EXPECT_EQ(piped.Status, kExitUsage);
    EXPECT_NE(piped.Err.find(title), std::string::npos) << "into a file as it is";
  }
}

// With -v, a notice is told on both streams, so that a script reading
// either misses none; where both go to one terminal, the user reads it once.
TEST(CommandLine, ANoticeShowsOnceWhereBothStreamsAreOneTerminal) {
  TempFolder folder;
  WriteBytes(folder.Path("A.TXT"), Bytes{'h', 'i'});
  const std::string line = folder.Path("A.TXT") + ": NOT TIM FILE!\n";
  TConsole apart;
  apart.ErrIsTerminal = true;
  TConsole one = apart;
  one.OutIsTerminal = true;
  one.OneTerminal = true;
  for (const TConsole* console : {&apart, &one}) {
    const CliRun run = RunCli({"-v", "-n", folder.Path("A.TXT")}, *console);
    EXPECT_EQ(run.Status, kExitNotices);
    EXPECT_EQ(run.Out, line);
    EXPECT_EQ(run.Err, console->OneTerminal ? "" : line);
  }
}

// The columns a terminal gives each character, from the Unicode data's
// widths: wide CJK, full-width forms and emoji (rockets, ballet shoes, a
// watch), none for combining marks and joiners, one for the rest.
TEST(TerminalText, CountsTheColumnsATerminalGives) {
  const struct {
    const char* Text;
    std::size_t Columns;
  } cases[] = {
      {"face.tim", 8},
      {"\xE9\xA1\x94", 2},      // 顔 U+9854
      {"\xEF\xBC\xA1", 2},      // Ａ U+FF21 full-width
      {"\xF0\x9F\x9A\x80", 2},  // U+1F680 rocket
      {"\xF0\x9F\x9B\xBC", 2},  // U+1F6FC roller skate
      {"\xF0\x9F\xA9\xB0", 2},  // U+1FA70 ballet shoes
      {"\xE2\x8C\x9A", 2},      // U+231A watch
      {"\xF0\x9F\x98\x80", 2},  // U+1F600 grinning face
      {"e\xCC\x81", 1},         // e and a combining acute accent
      {"a\xE2\x80\x8D"
       "b",
       2},                      // a zero-width joiner between
      {"\xC3\xA9\xC2\xAD", 2},  // é, and a soft hyphen that shows
      {"\xE2\x94\x80", 1},      // U+2500 box drawing, narrow
      {"\xFF", 1},              // no UTF-8: one column, as '?' shows
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayColumns(c.Text), c.Columns) << c.Text;
  // A line of rockets fitted to 9 columns keeps whole rockets after "...".
  std::string rockets;
  for (int i = 0; i < 10; ++i) rockets += "\xF0\x9F\x9A\x80";
  const std::string fitted = FitColumns(rockets, 9);
  EXPECT_EQ(fitted, "..." + rockets.substr(0, 12));
  EXPECT_EQ(DisplayColumns(fitted), 9u);
}

}  // namespace
