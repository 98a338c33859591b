// Cue sheets as real tools write them, and as they must not be: what a
// sheet may hold, the files it names, and a multi-file dump's audio never
// read. The images are made here; no game data.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DiscShapes.h"
#include "Limits.h"
#include "TestSupport.h"
#include "disc/CueSheet.h"

namespace {

// A multi-file dump as such dumps come: its data track in a file of its own,
// each audio track in another.
struct TMultiFileDump {
  Bytes Data;
  Bytes PlainAudio;     // plain bytes, an image among them
  Bytes DataLikeAudio;  // bytes that are Form 1 sectors holding images
  std::string Sheet;
};

TMultiFileDump MultiFileDump(const std::string& stem) {
  TMultiFileDump dump;
  dump.Data = BaseImage();
  dump.PlainAudio = Joined({Filler(5000, 11), kA, Filler(3000, 12)});
  dump.DataLikeAudio = MakeRawImage({TSectorKind::Mode2Form1, TSectorKind::Mode2Form1}, Joined({Filler(100, 13), kB}));
  dump.Sheet = "FILE \"" + stem +
               " (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
               "FILE \"" +
               stem +
               " (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
               "    INDEX 01 00:02:00\r\n"
               "FILE \"" +
               stem +
               " (Track 3).bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 00 00:00:00\r\n"
               "    INDEX 01 00:02:00\r\n";
  return dump;
}

// Every regular file under the folder, links not followed, by its path in it.
std::map<std::string, Bytes> Snapshot(const TempFolder& folder) {
  std::map<std::string, Bytes> files;
  const std::filesystem::path root = FsPath(folder.Path(""));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string name = std::filesystem::relative(entry.path(), root).generic_u8string();
    files[name] = *ReadBytes(folder.Path(name));
  }
  return files;
}

// The names whose bytes differ between two snapshots, or that one lacks.
std::vector<std::string> Changed(const std::map<std::string, Bytes>& before,
                                 const std::map<std::string, Bytes>& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before) {
    const auto now = after.find(name);
    if (now == after.end() || now->second != bytes) names.push_back(name);
  }
  for (const auto& entry : after) {
    if (!before.count(entry.first)) names.push_back(entry.first);
  }
  return names;
}

void WriteDump(const TempFolder& folder, const std::string& stem, const TMultiFileDump& dump) {
  WriteBytes(folder.Path(stem + " (Track 1).bin"), dump.Data);
  WriteBytes(folder.Path(stem + " (Track 2).bin"), dump.PlainAudio);
  WriteBytes(folder.Path(stem + " (Track 3).bin"), dump.DataLikeAudio);
  WriteBytes(folder.Path(stem + ".cue"), Text(dump.Sheet));
}

// A sheet's audio files are no containers: never read, no notice, whether the
// sheet is named or met by a walk, before or after its files.
TEST(CueSheet, AMultiFileSheetsAudioFilesAreNeverRead) {
  const struct {
    const char* Name;
    const char* Stem;  // "A" walks before its track files, "Z" after them
    bool Walked;
  } cases[] = {{"named", "Game", false}, {"walked, the sheet first", "A", true}, {"walked, the sheet last", "Z", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const TMultiFileDump dump = MultiFileDump(c.Stem);
    WriteDump(folder, c.Stem, dump);
    const std::string data = folder.Path(std::string(c.Stem) + " (Track 1).bin");

    const ScanRun run =
        c.Walked ? Scan({folder.Path("")}, {}, true) : Scan({folder.Path(std::string(c.Stem) + ".cue")});

    EXPECT_FALSE(run.Result.Error);
    EXPECT_EQ(run.Notices, std::vector<Notice>{});
    EXPECT_EQ(run.ContainerPaths, std::vector<std::string>{data});
    EXPECT_EQ(run.Containers, std::vector<TFileOutcome>{TFileOutcome::Rewritten});
    EXPECT_NE(ReadBytes(data), dump.Data);
    EXPECT_EQ(ReadBytes(folder.Path(std::string(c.Stem) + " (Track 2).bin")), dump.PlainAudio);
    EXPECT_EQ(ReadBytes(folder.Path(std::string(c.Stem) + " (Track 3).bin")), dump.DataLikeAudio);
  }
}

// A sheet is judged whole before any file of it is touched: one that names a
// file that is not a regular file beside it gets its notice, none of its
// files is written, and the batch goes on.
TEST(CueSheet, ASheetThatCannotBeTakenTouchesNoneOfItsFiles) {
  const struct {
    const char* Name;
    std::function<void(const TempFolder&)> Make;
    TNotice Refusal;
  } cases[] = {
      {"its audio file missing",
       [](const TempFolder& f) { std::filesystem::remove(FsPath(f.Path("Game (Track 3).bin"))); },
       NotCueSheet(TSheetFault::FileNotThere, 8, "Game (Track 3).bin")},
      {"its audio file a folder",
       [](const TempFolder& f) {
         std::filesystem::remove(FsPath(f.Path("Game (Track 3).bin")));
         std::filesystem::create_directory(FsPath(f.Path("Game (Track 3).bin")));
       },
       NotCueSheet(TSheetFault::FileNotRegular, 8, "Game (Track 3).bin")},
#ifndef _WIN32
      {"its audio file a link to a file elsewhere",
       [](const TempFolder& f) {
         std::filesystem::create_directory(FsPath(f.Path("elsewhere")));
         std::filesystem::rename(FsPath(f.Path("Game (Track 3).bin")), FsPath(f.Path("elsewhere/disc.bin")));
         std::filesystem::create_symlink("elsewhere/disc.bin", FsPath(f.Path("Game (Track 3).bin")));
       },
       NotCueSheet(TSheetFault::FileIsLink, 8, "Game (Track 3).bin")},
      {"its data file a link to a file elsewhere",
       [](const TempFolder& f) {
         std::filesystem::create_directory(FsPath(f.Path("elsewhere")));
         std::filesystem::rename(FsPath(f.Path("Game (Track 1).bin")), FsPath(f.Path("elsewhere/disc.bin")));
         std::filesystem::create_symlink("elsewhere/disc.bin", FsPath(f.Path("Game (Track 1).bin")));
       },
       NotCueSheet(TSheetFault::FileIsLink, 1, "Game (Track 1).bin")},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const TMultiFileDump dump = MultiFileDump("Game");
    WriteDump(folder, "Game", dump);
    c.Make(folder);
    const Bytes other = Joined({Filler(700, 14), kC});
    WriteBytes(folder.Path("OTHER.DAT"), other);
    const std::string sheet = folder.Path("Game.cue");
    const std::map<std::string, Bytes> before = Snapshot(folder);

    const ScanRun run = Scan({sheet, folder.Path("OTHER.DAT")});

    EXPECT_FALSE(run.Result.Error) << "the batch goes on";
    EXPECT_EQ(run.Notices, (std::vector<Notice>{{sheet, c.Refusal.Text()}}));
    EXPECT_EQ(run.ContainerNotices, (std::vector<TNotice>{c.Refusal, {}}));
    EXPECT_EQ(Changed(before, Snapshot(folder)), std::vector<std::string>{"OTHER.DAT"})
        << "every file of the sheet, and what its links lead to, as it was";
    EXPECT_EQ(ReadBytes(folder.Path("OTHER.DAT")), Joined({Filler(700, 14), RewrittenImage(kC)}));
  }
}

}  // namespace

namespace {

// What real sheets contain is read alike whatever their line ends, mark and
// number widths; anything else refuses the sheet whole, naming its line.
std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct TGoodSheet {
  const char* Name;
  std::string Text;
};
void PrintTo(const TGoodSheet& sheet, std::ostream* out) {
  *out << sheet.Name;
}

std::vector<TGoodSheet> GoodSheets() {
  const std::string kLf =
      "REM GENRE Game\nCATALOG 0000000000000\nPERFORMER \"Someone\"\nTITLE \"A \"\"Game\"\"\"\n"
      "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    FLAGS DCP\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n";
  return {
      {"LF", kLf},
      {"CR LF", ReplacedAll(kLf, "\n", "\r\n")},
      {"CR alone", ReplacedAll(kLf, "\n", "\r")},
      {"a byte-order mark", "\xEF\xBB\xBF" + kLf},
      {"one-digit numbers",
       ReplacedAll(ReplacedAll(ReplacedAll(kLf, "TRACK 0", "TRACK "), "INDEX 0", "INDEX "), " 00:0", " 0:0")},
      {"commands in small letters", ReplacedAll(ReplacedAll(kLf, "FILE", "file"), "INDEX", "index")},
      {"blank lines and tabs", ReplacedAll(kLf, "\n  ", "\n\n\t")},
  };
}

class CueSheetRead : public ::testing::TestWithParam<TGoodSheet> {};

TEST_P(CueSheetRead, AlikeWhateverItsLineEndsMarkAndNumberWidths) {
  const TGoodSheet& c = GetParam();
  std::vector<TCueFile> files;
  const TSheetProblem problem = ParseCueSheet(c.Text, files);
  ASSERT_FALSE(problem) << problem.Text();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name, "game.bin");
  EXPECT_EQ(files[0].Format, TCueFile::TFormat::Raw);
  EXPECT_EQ(files[0].Layout.Stride, 2352u);
  ASSERT_EQ(files[0].DataTracks.size(), 1u);
  // The data track ends where the audio track's first index begins: 4 s.
  EXPECT_EQ(files[0].DataTracks[0].First, 0u);
  EXPECT_EQ(files[0].DataTracks[0].Count, 300u);
}
INSTANTIATE_TEST_SUITE_P(RealSheets, CueSheetRead, ::testing::ValuesIn(GoodSheets()), CaseName());

// What each refusal names besides its line: the word, the track's or index's
// number as written, a track.
TSheetProblem At(TSheetFault fault, std::size_t line, std::string number = {}, std::string word = {},
                 unsigned track = 0) {
  TSheetProblem problem;
  problem.Fault = fault;
  problem.Line = line;
  problem.Number = std::move(number);
  problem.Word = std::move(word);
  problem.Track = track;
  return problem;
}

struct TBadSheet {
  const char* Name;
  std::string Text;
  TSheetProblem Problem;
};
void PrintTo(const TBadSheet& sheet, std::ostream* out) {
  *out << sheet.Name;
}

std::vector<TBadSheet> BadSheets() {
  const std::string kFile = "FILE \"game.bin\" BINARY\n";
  using F = TSheetFault;
  return {
      {"an audio track with a pregap and no INDEX 01",
       kFile + "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\n",
       At(F::NoIndex01, 4, {}, {}, 2)},
      {"a track with no INDEX 01 before the next", kFile + "TRACK 01 AUDIO\nINDEX 00 00:00:00\nTRACK 02 AUDIO\n",
       At(F::NoIndex01, 4, {}, {}, 1)},
      {"a time before the one before it",
       kFile + "TRACK 01 MODE1/2352\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:04:00\n",
       At(F::IndexGoesBack, 5, "01", "00:04:00")},
      {"indices out of order", kFile + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 00 00:02:00\n",
       At(F::IndexOutOfOrder, 4, "00")},
      {"a first index past 1", kFile + "TRACK 01 AUDIO\nINDEX 02 00:00:00\n", At(F::IndexOutOfOrder, 3, "02")},
      {"75 frames", kFile + "TRACK 01 MODE2/2352\nINDEX 01 00:00:75\n", At(F::IndexTime, 3)},
      {"60 seconds", kFile + "TRACK 01 MODE2/2352\nINDEX 01 00:60:00\n", At(F::IndexTime, 3)},
      {"a three-digit index number", kFile + "TRACK 01 MODE2/2352\nINDEX 001 00:00:00\n", At(F::IndexNumber, 3)},
      {"an INDEX without its time", kFile + "TRACK 01 MODE2/2352\nINDEX 01\n", At(F::IndexWords, 3)},
      {"an INDEX before any track", kFile + "INDEX 01 00:00:00\n", At(F::IndexOutsideTrack, 2)},
      {"a data track's indices in two files",
       kFile + "TRACK 01 MODE2/2352\nINDEX 00 00:00:00\nFILE \"b.bin\" BINARY\nINDEX 01 00:00:00\n",
       At(F::DataTrackSplit, 5)},
      {"a track before any file", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", At(F::TrackBeforeFile, 1)},
      {"a TRACK without its mode", kFile + "TRACK 01\n", At(F::TrackWords, 2)},
      {"track 0", kFile + "TRACK 00 AUDIO\n", At(F::TrackNumber, 2)},
      {"tracks out of order", kFile + "TRACK 02 MODE2/2352\nINDEX 01 00:00:00\nTRACK 01 AUDIO\nINDEX 01 00:04:00\n",
       At(F::TrackOutOfOrder, 4, "01", {}, 2)},
      {"a mode not read", kFile + "TRACK 01 CDG\nINDEX 01 00:00:00\n", At(F::TrackMode, 2, "01", "CDG")},
      {"sector sizes mixed in one file",
       kFile + "TRACK 01 MODE2/2336\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:04:00\n",
       At(F::TrackSectorSize, 4, "02")},
      {"a data track in a WAVE file", "FILE \"a.wav\" WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
       At(F::DataNotBinary, 2)},
      {"an unknown command", kFile + "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nSTART 00:00:00\n",
       At(F::NotCommand, 4, {}, "START")},
      {"a quote not closed", "FILE \"game.bin BINARY\n", At(F::QuoteNotClosed, 1)},
      {"a FILE without its type", "FILE \"game.bin\"\n", At(F::FileWords, 1)},
      {"a FILE of no name", "FILE \"\" BINARY\n", At(F::FileUnnamed, 1)},
      {"a FILE of a type no sheet has", "FILE \"game.bin\" ISO\n", At(F::FileType, 1, {}, "ISO")},
      {"a PREGAP before any track", kFile + "PREGAP 00:02:00\n", At(F::PregapOutsideTrack, 2)},
      {"a PREGAP without a time", kFile + "TRACK 01 AUDIO\nPREGAP\n", At(F::PregapTime, 3)},
      {"a PREGAP after an index", kFile + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nPREGAP 00:02:00\n",
       At(F::PregapAfterIndex, 4)},
      {"a POSTGAP before any track", kFile + "POSTGAP 00:02:00\n", At(F::PostgapOutsideTrack, 2)},
      {"a POSTGAP without a time", kFile + "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 2s\n",
       At(F::PostgapTime, 4)},
      {"a file with no track", kFile + "FILE \"b.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       At(F::FileWithoutTrack, 1)},
      {"no file at all", "REM nothing\n", At(F::NoFile, 0)},
  };
}

class CueSheetRefused : public ::testing::TestWithParam<TBadSheet> {};

TEST_P(CueSheetRefused, WholeNamingItsLine) {
  const TBadSheet& c = GetParam();
  std::vector<TCueFile> files;
  const TSheetProblem problem = ParseCueSheet(c.Text, files);
  EXPECT_EQ(problem, c.Problem) << problem.Text();
  EXPECT_TRUE(files.empty()) << "no file of a sheet refused";
}
INSTANTIATE_TEST_SUITE_P(EverythingElse, CueSheetRefused, ::testing::ValuesIn(BadSheets()), CaseName());

// A dump's sheet made on Windows names its files in another letter case:
// taken where one file beside it matches, refused where several do.
TEST(CueSheet, AFileNamedInAnotherLetterCaseIsTakenWhereOneMatches) {
  TempFolder folder;
  const Bytes raw = BaseImage();
  WriteBytes(folder.Path("game.bin"), raw);
  WriteBytes(folder.Path("game.cue"), Text("FILE \"GAME.BIN\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"));

  const ScanRun one = Scan({folder.Path("game.cue")});

  EXPECT_FALSE(one.Result.Error);
  EXPECT_EQ(one.Notices, std::vector<Notice>{});
  EXPECT_EQ(one.Containers, std::vector<TFileOutcome>{TFileOutcome::Rewritten});
  EXPECT_NE(ReadBytes(folder.Path("game.bin")), raw);
#ifndef _WIN32
  // Two files that are the name in other letter cases: which one is meant?
  WriteBytes(folder.Path("Game.bin"), raw);
  const Bytes first = *ReadBytes(folder.Path("game.bin"));

  const ScanRun two = Scan({folder.Path("game.cue")});

  TNotice cases = NotCueSheet(TSheetFault::FileInLetterCases, 1, "GAME.BIN");
  cases.Sheet.Count = 2;
  EXPECT_EQ(two.ContainerNotices, std::vector<TNotice>{cases});
  EXPECT_EQ(two.Notices, (std::vector<Notice>{{folder.Path("game.cue"), cases.Text()}}));
  EXPECT_EQ(ReadBytes(folder.Path("game.bin")), first);
  EXPECT_EQ(ReadBytes(folder.Path("Game.bin")), raw);
#endif
}

}  // namespace

namespace {

// A cue sheet is read whole, and no sheet is larger than the limit.
TEST(CueSheet, ASheetLargerThanAnySheetIsRefused) {
  TempFolder folder;
  WriteBytes(folder.Path("game.bin"), BaseImage());
  const std::string sheet = "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
  WriteBytes(folder.Path("game.cue"), Text(sheet));
  TLimits limits;
  limits.CueSheetBytes = sheet.size() - 1;
  const TScopedLimits small(limits);

  const ScanRun run = Scan({folder.Path("game.cue")});

  EXPECT_EQ(run.ContainerNotices, std::vector<TNotice>{NotCueSheet(TSheetFault::TooLarge)});
  EXPECT_EQ(run.Notices, (std::vector<Notice>{{folder.Path("game.cue"), run.ContainerNotices.at(0).Text()}}));
  EXPECT_EQ(ReadBytes(folder.Path("game.bin")), BaseImage());
}

// A sheet the system does not let the scan read, or (for a disc's one
// patch, which places every file by its size) a file of it that cannot be
// opened, refuses the sheet in the system's words, and the batch goes on.
TEST(CueSheet, ASheetThatCannotBeReadIsRefusedInTheSystemsWords) {
  struct TDenied : ForwardingFileOps {
    explicit TDenied(const char* extension) : Extension(extension) {}
    std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) override {
      if (HasExtension(path, Extension)) return ErrorOf(Fault::AccessDenied);
      return Real.OpenToRead(path, file, info);
    }
    const char* Extension;
  };
  const struct {
    const char* Name;
    const char* Denied;  // the extension of the name the system refuses to open
    TPatchFormat Patch;
    TSheetFault Fault;
    std::size_t Line;
    const char* File;
  } cases[] = {
      {"the sheet", ".cue", TPatchFormat::None, TSheetFault::Unreadable, 0, ""},
      {"its file, for a patch", ".bin", TPatchFormat::Ppf, TSheetFault::FileUnreadable, 1, "game.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    WriteBytes(folder.Path("game.bin"), BaseImage());
    const std::string sheet = folder.Path("game.cue");
    WriteBytes(sheet, Text("FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"));
    const Bytes other = Joined({Filler(700, 14), kC});
    WriteBytes(folder.Path("OTHER.DAT"), other);
    TDenied denied(c.Denied);
    std::vector<TNotice> notices;
    const ReportSink report = [&](const TFileReport& file) {
      if (file.Container) notices.push_back(file.Notice);
    };

    const TRequestEnd end = ScanContainers({sheet, folder.Path("OTHER.DAT")}, {}, {}, denied, {}, report, c.Patch);

    EXPECT_FALSE(end.Error);
    TSheetProblem problem;
    problem.Fault = c.Fault;
    problem.Line = c.Line;
    problem.File = c.File;
    problem.System = EInOutError(ErrorOf(Fault::AccessDenied), sheet).what();
    EXPECT_EQ(notices, (std::vector<TNotice>{TNotice(problem), {}}));
    EXPECT_EQ(ReadBytes(folder.Path("game.bin")), BaseImage());
    EXPECT_EQ(ReadBytes(folder.Path("OTHER.DAT")),
              c.Patch == TPatchFormat::None ? Joined({Filler(700, 14), RewrittenImage(kC)}) : other);
  }
}

}  // namespace
