// Scan mode on the disc images people have: raw dumps of every shape, cue
// sheets as real tools write them (and as they must not be), ISO 9660 file
// systems with empty files. Every sector is judged before and after by the
// sector code, which CdSector.CodesAreThoseVcdimagerWrites holds against
// vcdimager's sectors. The images are made here; no game data.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "disc/CdSector.h"
#include "disc/CueSheet.h"
#include "Limits.h"
#include "disc/DiscImage.h"
#include "disc/Iso9660.h"
#include "vector/VectorUnit.h"

namespace {

using K = TSectorKind;

// The image all shapes are made of: Form 1 sectors holding images (one across
// a sector boundary), a Form 2 sector whose bytes hold a whole image, silence.
const Bytes kA = MakeImage(4, 1, 4, 16, 71);
const Bytes kB = MakeImage(8, 1, 8, 8, 72);
const Bytes kC = MakeImage(4, 1, 4, 16, 73);
const Bytes kD = MakeImage(8, 1, 8, 8, 74);
const std::vector<K> kKinds = {K::Mode2Form1, K::Mode2Form1, K::Mode2Form1, K::Mode2Form2,
                               K::Mode2Form1, K::Mode2Form1, K::Other,      K::Mode2Form1};

Bytes BaseImage() {
  // Three Form 1 sectors take 6,144 bytes of the data, the Form 2 sector the
  // next 2,324: C lies whole in it.
  const Bytes data =
      Joined({Filler(300, 1), kA, Filler(2000 - 300 - kA.size(), 2), kB, Filler(6144 + 100 - 2000 - kB.size(), 3), kC,
              Filler(2324 - 100 - kC.size() + 700, 4), kD});
  return MakeRawImage(kKinds, data);
}

// A dump of the image: its file and where its records lie.
struct TDump {
  Bytes File;
  TSectorLayout Layout;
  std::size_t Records = 0;
};

enum class TShape { AsIs, ByteAppended, Cut, Pregap, DamagedFirstHeader, Subchannel, Headerless };

TDump Shaped(TShape shape) {
  const Bytes raw = BaseImage();
  const std::size_t sectors = raw.size() / kRawSectorSize;
  TDump dump{raw, {}, sectors};
  switch (shape) {
    case TShape::AsIs:
      break;
    case TShape::ByteAppended:
      dump.File.push_back(0x5A);
      break;
    case TShape::Cut:
      // The last sector cut: it is no whole record any more.
      dump.File.resize(dump.File.size() - 100);
      dump.Records = sectors - 1;
      break;
    case TShape::Pregap:
      // A rip that keeps the 150 sectors before the first, as silence.
      dump.File = Joined({Bytes(150 * kRawSectorSize, 0), raw});
      dump.Records = sectors + 150;
      break;
    case TShape::DamagedFirstHeader:
      dump.File[12] = 0xAA;  // its minute is no BCD number
      break;
    case TShape::Subchannel:
      dump.Layout.Stride = TSectorLayout::kWithSubchannel;
      dump.File.clear();
      for (std::size_t s = 0; s < sectors; ++s) {
        dump.File.insert(dump.File.end(), raw.begin() + s * kRawSectorSize, raw.begin() + (s + 1) * kRawSectorSize);
        const Bytes subchannel = Filler(96, static_cast<unsigned>(100 + s));
        dump.File.insert(dump.File.end(), subchannel.begin(), subchannel.end());
      }
      break;
    case TShape::Headerless:
      dump.Layout.Stride = TSectorLayout::kHeaderless;
      dump.File.clear();
      for (std::size_t s = 0; s < sectors; ++s) {
        dump.File.insert(dump.File.end(), raw.begin() + s * kRawSectorSize + kSectorHeadSize,
                         raw.begin() + (s + 1) * kRawSectorSize);
      }
      break;
  }
  return dump;
}

// What a scan may leave of a dump, judged record by record by the tests'
// own sector judge.
void ExpectEverySectorSound(const TDump& dump, const Bytes& after) {
  ExpectSectorsSound(dump.File, after, dump.Layout, dump.Records);
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Every shape a dump comes in is read as sectors, wherever its sync patterns
// stand: its palettes rewritten with their sectors' codes, no Form 2 byte or
// byte between records changed, and a second run finds nothing to change.
// 2,336-byte records have no sync: they are read through their cue sheet,
// and refused without one.
TEST(DiscDump, EveryShapeIsReadAsSectorsAndEverySectorStaysSound) {
  const struct {
    const char* Name;
    TShape Shape;
    const char* Sheet;    // a cue sheet naming the dump, where there is one
    TContainerFault Refusal;  // where it is refused, untouched
    std::size_t Images;   // A, B and D; C lies in the Form 2 sector, which holds no data
  } cases[] = {
      {"as it is", TShape::AsIs, nullptr, TContainerFault::None, 3},
      {"a byte appended", TShape::ByteAppended, nullptr, TContainerFault::None, 3},
      {"100 bytes cut off the end", TShape::Cut, nullptr, TContainerFault::None, 3},
      {"150 empty sectors in front", TShape::Pregap, nullptr, TContainerFault::None, 3},
      // A and B begin in the damaged sector, which is no data any more.
      {"a damaged header in sector 0", TShape::DamagedFirstHeader, nullptr, TContainerFault::None, 1},
      {"2,448-byte records, subchannel after each sector", TShape::Subchannel, nullptr, TContainerFault::None, 3},
      {"2,352-byte records through their sheet", TShape::AsIs, "MODE2/2352", TContainerFault::None, 3},
      {"2,336-byte records through their sheet", TShape::Headerless, "MODE2/2336", TContainerFault::None, 3},
      {"2,336-byte records without their sheet", TShape::Headerless, nullptr, TContainerFault::Headerless, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const TDump dump = Shaped(c.Shape);
    const std::string path = folder.Path("GAME.BIN");
    WriteBytes(path, dump.File);
    std::string named = path;
    if (c.Sheet) {
      named = folder.Path("GAME.CUE");
      WriteBytes(named,
                 Text(std::string("FILE \"GAME.BIN\" BINARY\n  TRACK 01 ") + c.Sheet + "\n    INDEX 01 00:00:00\n"));
    }

    const ScanRun first = Scan({named});

    EXPECT_FALSE(first.Result.Error);
    const Bytes after = *ReadBytes(path);
    if (c.Refusal != TContainerFault::None) {
      EXPECT_EQ(first.ContainerNotices, std::vector<TNotice>{Refused(c.Refusal)});
      EXPECT_EQ(after, dump.File);
      continue;
    }
    EXPECT_EQ(first.Containers, std::vector<TFileOutcome>{TFileOutcome::Rewritten});
    EXPECT_EQ(first.Images.size(), c.Images);
    for (const ImageSeen& image : first.Images) EXPECT_EQ(image.Outcome, TFileOutcome::Rewritten);
    EXPECT_NE(after, dump.File);
    ExpectEverySectorSound(dump, after);

    const ScanRun second = Scan({named});
    EXPECT_EQ(second.Containers, std::vector<TFileOutcome>{TFileOutcome::Unchanged});
    EXPECT_EQ(ReadBytes(path), after);
  }
}

// Raw sectors that stand at no one stride cannot be lined up: the file is
// refused whole, never written as plain data, wherever the break lies.
TEST(DiscDump, SectorsThatCannotBeLinedUpRefuseTheFile) {
  const Bytes raw = BaseImage();
  const auto inserted = [&](std::size_t at, std::size_t count) {
    Bytes file = raw;
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), count, 0x00);
    return file;
  };
  // An image of many sectors, so that a break lies past the first chunk read.
  Bytes big;
  for (int i = 0; i < 600; ++i) big.insert(big.end(), raw.begin(), raw.end());
  const struct {
    const char* Name;
    Bytes File;
  } cases[] = {
      {"five bytes lost after sector 3", inserted(4 * kRawSectorSize, 5)},
      {"a sector's worth and one byte inserted", inserted(2 * kRawSectorSize, kRawSectorSize + 1)},
      {"a break 2 MiB in",
       [&] {
         Bytes file = big;
         file.insert(file.begin() + 900 * kRawSectorSize, 7, 0x00);
         return file;
       }()},
      {"raw sectors inside plain data, past the head", Joined({Filler(3 << 20, 5), raw, Filler(1000, 6), kA})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path("GAME.BIN");
    WriteBytes(path, c.File);

    const ScanRun run = Scan({path});

    EXPECT_FALSE(run.Result.Error);
    EXPECT_EQ(run.Notices.size(), 1u);
    if (!run.Notices.empty()) {
      EXPECT_NE(run.Notices[0].Text.find("raw CD sectors"), std::string::npos);
    }
    EXPECT_EQ(ReadBytes(path), c.File);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"GAME.BIN"});
  }
}

}  // namespace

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
  dump.DataLikeAudio = MakeRawImage({K::Mode2Form1, K::Mode2Form1}, Joined({Filler(100, 13), kB}));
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
TEST(CueSheet, ReadsWhatRealSheetsHoldAndRefusesTheRestByLine) {
  const std::string kLf =
      "REM GENRE Game\nCATALOG 0000000000000\nPERFORMER \"Someone\"\nTITLE \"A \"\"Game\"\"\"\n"
      "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    FLAGS DCP\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n";
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  const struct {
    const char* Name;
    std::string Text;
  } good[] = {
      {"LF", kLf},
      {"CR LF", replaced(kLf, "\n", "\r\n")},
      {"CR alone", replaced(kLf, "\n", "\r")},
      {"a byte-order mark", "\xEF\xBB\xBF" + kLf},
      {"one-digit numbers",
       replaced(replaced(replaced(kLf, "TRACK 0", "TRACK "), "INDEX 0", "INDEX "), " 00:0", " 0:0")},
      {"commands in small letters", replaced(replaced(kLf, "FILE", "file"), "INDEX", "index")},
      {"blank lines and tabs", replaced(kLf, "\n  ", "\n\n\t")},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.Name);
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

  const std::string kFile = "FILE \"game.bin\" BINARY\n";
  // What each refusal names besides its line: the word, the track's or
  // index's number as written, a track.
  const auto at = [](TSheetFault fault, std::size_t line, std::string number = {}, std::string word = {},
                     unsigned track = 0) {
    TSheetProblem problem;
    problem.Fault = fault;
    problem.Line = line;
    problem.Number = std::move(number);
    problem.Word = std::move(word);
    problem.Track = track;
    return problem;
  };
  using F = TSheetFault;
  const struct {
    const char* Name;
    std::string Text;
    TSheetProblem Problem;
  } bad[] = {
      {"an audio track with a pregap and no INDEX 01",
       kFile + "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\n",
       at(F::NoIndex01, 4, {}, {}, 2)},
      {"a track with no INDEX 01 before the next", kFile + "TRACK 01 AUDIO\nINDEX 00 00:00:00\nTRACK 02 AUDIO\n",
       at(F::NoIndex01, 4, {}, {}, 1)},
      {"a time before the one before it",
       kFile + "TRACK 01 MODE1/2352\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:04:00\n",
       at(F::IndexGoesBack, 5, "01", "00:04:00")},
      {"indices out of order", kFile + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 00 00:02:00\n",
       at(F::IndexOutOfOrder, 4, "00")},
      {"a first index past 1", kFile + "TRACK 01 AUDIO\nINDEX 02 00:00:00\n", at(F::IndexOutOfOrder, 3, "02")},
      {"75 frames", kFile + "TRACK 01 MODE2/2352\nINDEX 01 00:00:75\n", at(F::IndexTime, 3)},
      {"60 seconds", kFile + "TRACK 01 MODE2/2352\nINDEX 01 00:60:00\n", at(F::IndexTime, 3)},
      {"a three-digit index number", kFile + "TRACK 01 MODE2/2352\nINDEX 001 00:00:00\n", at(F::IndexNumber, 3)},
      {"an INDEX without its time", kFile + "TRACK 01 MODE2/2352\nINDEX 01\n", at(F::IndexWords, 3)},
      {"an INDEX before any track", kFile + "INDEX 01 00:00:00\n", at(F::IndexOutsideTrack, 2)},
      {"a data track's indices in two files",
       kFile + "TRACK 01 MODE2/2352\nINDEX 00 00:00:00\nFILE \"b.bin\" BINARY\nINDEX 01 00:00:00\n",
       at(F::DataTrackSplit, 5)},
      {"a track before any file", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", at(F::TrackBeforeFile, 1)},
      {"a TRACK without its mode", kFile + "TRACK 01\n", at(F::TrackWords, 2)},
      {"track 0", kFile + "TRACK 00 AUDIO\n", at(F::TrackNumber, 2)},
      {"tracks out of order", kFile + "TRACK 02 MODE2/2352\nINDEX 01 00:00:00\nTRACK 01 AUDIO\nINDEX 01 00:04:00\n",
       at(F::TrackOutOfOrder, 4, "01", {}, 2)},
      {"a mode not read", kFile + "TRACK 01 CDG\nINDEX 01 00:00:00\n", at(F::TrackMode, 2, "01", "CDG")},
      {"sector sizes mixed in one file",
       kFile + "TRACK 01 MODE2/2336\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:04:00\n",
       at(F::TrackSectorSize, 4, "02")},
      {"a data track in a WAVE file", "FILE \"a.wav\" WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
       at(F::DataNotBinary, 2)},
      {"an unknown command", kFile + "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nSTART 00:00:00\n",
       at(F::NotCommand, 4, {}, "START")},
      {"a quote not closed", "FILE \"game.bin BINARY\n", at(F::QuoteNotClosed, 1)},
      {"a FILE without its type", "FILE \"game.bin\"\n", at(F::FileWords, 1)},
      {"a FILE of no name", "FILE \"\" BINARY\n", at(F::FileUnnamed, 1)},
      {"a FILE of a type no sheet has", "FILE \"game.bin\" ISO\n", at(F::FileType, 1, {}, "ISO")},
      {"a PREGAP before any track", kFile + "PREGAP 00:02:00\n", at(F::PregapOutsideTrack, 2)},
      {"a PREGAP without a time", kFile + "TRACK 01 AUDIO\nPREGAP\n", at(F::PregapTime, 3)},
      {"a PREGAP after an index", kFile + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nPREGAP 00:02:00\n",
       at(F::PregapAfterIndex, 4)},
      {"a POSTGAP before any track", kFile + "POSTGAP 00:02:00\n", at(F::PostgapOutsideTrack, 2)},
      {"a POSTGAP without a time", kFile + "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 2s\n",
       at(F::PostgapTime, 4)},
      {"a file with no track", kFile + "FILE \"b.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       at(F::FileWithoutTrack, 1)},
      {"no file at all", "REM nothing\n", at(F::NoFile, 0)},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.Name);
    std::vector<TCueFile> files;
    const TSheetProblem problem = ParseCueSheet(c.Text, files);
    EXPECT_EQ(problem, c.Problem) << problem.Text();
    EXPECT_TRUE(files.empty()) << "no file of a sheet refused";
  }
}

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

// A file of no length holds no image: an image that runs past the end of the
// file holding it is never taken, whichever of two files that begin at one
// sector the directory lists first.
TEST(DiscDump, AnIsoFileOfNoLengthHoldsNoImage) {
  const Bytes whole = MakeImage(4, 1, 4, 16, 81);
  Bytes cut = MakeImage(8, 1, 8, 8, 82);
  // Its last 50 bytes are zeros, as the sector's padding after its file is.
  std::fill(cut.end() - 50, cut.end(), 0);
  const Bytes edge = Joined({Filler(100, 83), Bytes(cut.begin(), cut.end() - 50)});
  const Bytes good = Joined({Filler(100, 84), whole});
  for (const bool emptyFirst : {true, false}) {
    SCOPED_TRACE(emptyFirst ? "the empty file listed first" : "the empty file listed last");
    std::vector<TIsoEntry> entries = {{"EDGE.BIN", 20, edge}, {"EMPTY.BIN", 20, {}}, {"GOOD.BIN", 21, good}};
    if (emptyFirst) std::swap(entries[0], entries[1]);
    TempFolder folder;
    const std::string path = folder.Path("edge.iso");
    const Bytes iso = MakeIso(entries, 24);
    WriteBytes(path, iso);

    const ScanRun run = Scan({path});

    EXPECT_FALSE(run.Result.Error);
    ASSERT_EQ(run.Images.size(), 1u) << "only the whole image in GOOD.BIN";
    EXPECT_EQ(run.Images[0].Offset, 21 * kSectorDataSize + 100);
    const Bytes after = *ReadBytes(path);
    EXPECT_TRUE(std::equal(iso.begin(), iso.begin() + 21 * kSectorDataSize, after.begin())) << "EDGE.BIN as it was";
  }
}

}  // namespace

namespace {

// A dry run of scan mode decides what the real run decides, image by image:
// a container named twice is rewritten once, and its second naming finds
// nothing left to change; a backup that cannot be made keeps every naming,
// and each image says it was not rewritten, and why.
TEST(ScanDryRun, DecidesWhatTheRealRunDoes) {
  const struct {
    const char* Name;
    bool Backup;
    std::function<void(const TempFolder&)> Make;
    std::vector<TFileOutcome> Containers;  // of the two namings
    TFileOutcome Images;                   // of the first naming's images
  } cases[] = {
      {"named twice",
       false,
       [](const TempFolder&) {},
       {TFileOutcome::Rewritten, TFileOutcome::Unchanged},
       TFileOutcome::Rewritten},
      {"named twice, its backup name a folder",
       true,
       [](const TempFolder& f) { std::filesystem::create_directory(FsPath(f.Path("GAME.BAK"))); },
       {TFileOutcome::Notice, TFileOutcome::Notice},
       TFileOutcome::NotRewritten},
      {"named twice, another file's backup beside it",
       true,
       [](const TempFolder& f) { WriteBytes(f.Path("GAME.BAK"), Filler(5000, 9)); },
       {TFileOutcome::Notice, TFileOutcome::Notice},
       TFileOutcome::NotRewritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path("GAME.BIN");
    const Bytes before = BaseImage();
    WriteBytes(path, before);
    c.Make(folder);
    TRewriteOptions options;
    options.MakeBackup = c.Backup;
    TRewriteOptions dry = options;
    dry.DryRun = true;

    const ScanRun planned = Scan({path, path}, dry);
    EXPECT_EQ(ReadBytes(path), before);
    const ScanRun done = Scan({path, path}, options);

    EXPECT_EQ(planned.Notices, done.Notices);
    EXPECT_EQ(planned.Containers, done.Containers);
    EXPECT_EQ(done.Containers, c.Containers);
    EXPECT_EQ(planned.Images, done.Images);
    ASSERT_EQ(done.Images.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(done.Images[i].Outcome, c.Images);
      EXPECT_GT(done.Images[i].Changed.value_or(0), 0u) << "the entries that would change";
      // The second naming: nothing left to change, or refused alike.
      EXPECT_EQ(done.Images[i + 3].Changed.value_or(0) == 0, c.Images == TFileOutcome::Rewritten);
    }
  }
}

}  // namespace

namespace {

// An ISO 9660 tree as sectors: a chain of folders `depth` deep (the last
// holding FILE.BIN), folder records at `folder` looping back to the root
// where `loop`.
std::map<std::uint32_t, Bytes> IsoChain(std::size_t depth, bool loop) {
  std::map<std::uint32_t, Bytes> sectors;
  const auto record = [](Bytes& sector, std::size_t at, std::uint32_t extent, std::uint32_t size, bool folder,
                         const std::string& name) {
    const std::size_t length = (33 + name.size() + 1) & ~std::size_t(1);
    sector[at] = static_cast<std::uint8_t>(length);
    for (int i = 0; i < 4; ++i) {
      sector[at + 2 + i] = static_cast<std::uint8_t>(extent >> (8 * i));
      sector[at + 10 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    sector[at + 25] = folder ? 2 : 0;
    sector[at + 32] = static_cast<std::uint8_t>(name.size());
    std::memcpy(sector.data() + at + 33, name.data(), name.size());
    return length;
  };
  Bytes pvd(kSectorDataSize, 0);
  pvd[0] = 1;
  std::memcpy(pvd.data() + 1, "CD001", 5);
  record(pvd, 156, 18, kSectorDataSize, true, std::string(1, '\0'));
  sectors[16] = pvd;
  for (std::size_t level = 0; level <= depth; ++level) {
    Bytes folder(kSectorDataSize, 0);
    const auto extent = static_cast<std::uint32_t>(18 + level);
    std::size_t at = record(folder, 0, extent, kSectorDataSize, true, std::string(1, '\0'));
    at += record(folder, at, extent, kSectorDataSize, true, std::string(1, '\1'));
    if (level < depth) {
      record(folder, at, loop ? 18 : extent + 1, kSectorDataSize, true, "D");
    } else {
      record(folder, at, 100, 10, false, "FILE.BIN;1");
    }
    sectors[extent] = folder;
  }
  return sectors;
}

// The file system's bounds, each lowered to show it: a tree deeper than the
// limit, or a directory longer than it, names no file beyond; one that loops
// ends; no more files are named than the limit.
TEST(Iso9660, ADamagedOrLoopingTreeEndsAtItsBounds) {
  const auto read = [](const std::map<std::uint32_t, Bytes>& sectors, const TLimits& limits = TLimits()) {
    return ReadIsoFiles(
        [&](std::uint32_t lba, std::uint8_t* out) {
          const auto sector = sectors.find(lba);
          if (sector == sectors.end()) return false;
          std::memcpy(out, sector->second.data(), kSectorDataSize);
          return true;
        },
        limits);
  };
  const auto deep = IsoChain(5, false);
  ASSERT_EQ(read(deep).size(), 1u);
  EXPECT_EQ(read(deep)[0].Path, "D/D/D/D/D/FILE.BIN");
  EXPECT_TRUE(read(IsoChain(5, true)).empty()) << "a loop ends, naming nothing";

  TLimits limits;
  limits.IsoDepth = 4;
  EXPECT_TRUE(read(deep, limits).empty()) << "deeper than the limit";
  limits = TLimits();
  limits.IsoDirectoryBytes = kSectorDataSize - 1;
  EXPECT_TRUE(read(deep, limits).empty()) << "a directory longer than the limit";
  limits = TLimits();
  limits.IsoFiles = 0;
  EXPECT_TRUE(read(deep, limits).empty()) << "more files than the limit";
}

// A multi-extent file is one file: its records' extents in order, its size
// all of theirs; a flagged record that no record of its name follows ends
// its file all the same.
TEST(Iso9660, AFileOfSeveralExtentsIsOneFile) {
  const Bytes iso = MakeIso({{"BIG.BIN", 20, Filler(2048, 1), true},
                             {"BIG.BIN", 23, Filler(100, 2)},
                             {"LONE.BIN", 24, Filler(10, 3), true},
                             {"NEXT.BIN", 21, Filler(300, 4)}},
                            26);
  const std::vector<TIsoFile> files = ReadIsoFiles([&](std::uint32_t lba, std::uint8_t* out) {
    if ((lba + 1) * kSectorDataSize > iso.size()) return false;
    std::memcpy(out, iso.data() + lba * kSectorDataSize, kSectorDataSize);
    return true;
  });
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].Path, "BIG.BIN");
  EXPECT_EQ(files[0].Size, 2148u);
  ASSERT_EQ(files[0].Extents.size(), 2u);
  EXPECT_EQ(files[0].Extents[0].Lba, 20u);
  EXPECT_EQ(files[0].Extents[0].Size, 2048u);
  EXPECT_EQ(files[0].Extents[1].Lba, 23u);
  EXPECT_EQ(files[0].Extents[1].Size, 100u);
  EXPECT_EQ(files[1].Path, "NEXT.BIN");
  EXPECT_EQ(files[2].Path, "LONE.BIN");
  EXPECT_EQ(files[2].Extents.size(), 1u);
}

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

namespace {

// A sector's codes moved by what changed in it are what computing them anew
// gives, wherever the change lies in its user data and however long; where
// its codes did not hold, they stay wrong by just as much.
TEST(CdSector, CodesMovedByAChangeAreThoseComputedAnew) {
  std::mt19937 random(20261231);
  for (const K kind : {K::Mode1, K::Mode2Form1}) {
    const std::size_t data = SectorDataOffset(kind);
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE((kind == K::Mode1 ? "Mode 1, round " : "Form 1, round ") + std::to_string(round));
      Bytes former = MakeRawImage({kind}, Filler(2048, static_cast<unsigned>(round)));
      const bool sound = round % 5 != 0;
      if (!sound) former[SectorCodesOffset(kind) + random() % 200] ^= static_cast<std::uint8_t>(1 + random() % 255);
      Bytes sector = former;
      // A run of changed bytes, as a palette is, or a few here and there.
      const std::size_t at = random() % 2048;
      const std::size_t length = 1 + random() % std::min<std::size_t>(512, 2048 - at);
      for (std::size_t i = 0; i < length; ++i) sector[data + at + i] ^= static_cast<std::uint8_t>(random());
      if (round % 3 == 0) sector[data + random() % 2048] ^= 0x80;

      Bytes moved = sector;
      UpdateSectorCodes(moved.data(), former.data(), kind);
      Bytes anew = sector;
      EncodeSector(anew.data(), kind);

      if (sound) {
        EXPECT_EQ(moved, anew);
        EXPECT_TRUE(SectorVerifies(moved.data(), kind));
      } else {
        Bytes formerAnew = former;
        EncodeSector(formerAnew.data(), kind);
        for (std::size_t i = SectorCodesOffset(kind); i < kRawSectorSize; ++i) {
          ASSERT_EQ(moved[i] ^ anew[i], former[i] ^ formerAnew[i]) << "byte " << i;
        }
      }
    }
  }
}

}  // namespace

namespace {

// Sector starts are looked for by the vector unit, and by the portable code
// a tenth of the bytes at a time: wherever sync patterns (with headers a
// sector holds, or not) stand among bytes full of FF runs, the first start
// is found, as looking at every offset finds it, at each width.
TEST(CdSector, TheFirstSectorStartIsFoundWhereverItStands) {
  const Bytes sector = MakeRawImage({K::Mode1}, {});
  for (const TVectorWidth width : WidthsHere()) {
    SCOPED_TRACE(NameOf(width));
    const TScopedVectorWidth scoped(width);
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
      Bytes bytes(1 + random() % 3000);
      for (std::uint8_t& byte : bytes) byte = random() % 4 == 0 ? 0xFF : random() % 3 == 0 ? 0 : std::uint8_t(random());
      if (bytes.size() > 40 && random() % 2) {
        std::memcpy(bytes.data() + random() % (bytes.size() - 20), sector.data(), kSectorHeadSize);
      }
      if (bytes.size() > 40 && random() % 2) {
        const std::size_t at = random() % (bytes.size() - 20);
        std::memcpy(bytes.data() + at, sector.data(), kSectorHeadSize);
        bytes[at + 12 + random() % 4] = 0xFA;  // a header no sector holds
      }
      std::size_t expected = bytes.size();
      for (std::size_t at = 0; at + kSectorHeadSize <= bytes.size(); ++at) {
        if (StartsSector(bytes.data() + at)) {
          expected = at;
          break;
        }
      }
      ASSERT_EQ(FindSectorStart(bytes.data(), bytes.size()), expected) << "round " << round;
    }
  }
}

}  // namespace
