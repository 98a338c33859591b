// Scan mode over CHDs as players keep them, judged by Debian's chdman: a
// CHD chdman made of a small disc (tests/chd) gives, image for image, what
// the disc's own sheet gives, and a PPF beside it that, applied by disc
// sector to the disc `chdman extractcd` gives back, makes what the in-place
// run of the disc makes; the CHD is never written; one that cannot be read,
// or whose data lies in a damaged hunk, gets its notice and no patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "ChdFixtures.h"
#include "ChdWriter.h"
#include "CliRun.h"
#include "TestSupport.h"
#include "disc/Chd.h"
#include "disc/ChdDisc.h"
#include "system/Paths.h"

namespace {

using Json = nlohmann::json;
using Names = std::vector<std::string>;

// A disc chdman was given: its sheet's files, in order, each with the size
// of its records; and where the raw image `chdman extractcd` writes of it
// holds the disc's data: its first DataBytes, records of Stride bytes each
// holding its sector from byte InSector, the first the disc's sector
// FirstSector (counted from track 1's INDEX 01, as emulators apply a PPF).
struct TDisc {
  const char* Name;
  std::vector<std::pair<std::string, std::uint32_t>> Files;
  std::uint64_t DataBytes;
  std::uint32_t Stride;
  std::uint32_t InSector;
  std::int64_t FirstSector;
};

const TDisc kDiscs[] = {
    // One track of Mode 2, Form 1 among Form 2, an ISO 9660 file system.
    {"mode2", {{"mode2.bin", 2352}}, 300 * 2352, 2352, 0, 0},
    // Mode 1, then audio tracks each in a file of its own.
    {"mixed", {{"mixed-1.bin", 2352}, {"mixed-2.bin", 2352}, {"mixed-3.bin", 2352}}, 203 * 2352, 2352, 0, 0},
    // A postgap, a second data track whose pregap is in its file, audio after a pregap no file holds.
    {"gaps", {{"gaps-1.bin", 2352}, {"gaps-2.bin", 2352}, {"gaps-3.bin", 2352}}, 251 * 2352, 2352, 0, 0},
    // MODE1/2048: an .iso, then audio: extractcd's one .bin holds frames of two sizes.
    {"cooked", {{"cooked-1.iso", 2048}, {"cooked-2.bin", 2352}}, 64 * 2048, 2048, 16, 0},
    // Track 1's 150 sectors of pregap kept in the file.
    {"pregap", {{"pregap.bin", 2352}}, 270 * 2352, 2352, 0, -150},
    // 2,336-byte records, track 1's pregap kept in front.
    {"headerless", {{"headerless.bin", 2336}}, 230 * 2336, 2336, 16, -150},
};

struct TCase {
  const TDisc* Disc;
  const char* Codec;
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (const TDisc& disc : kDiscs) {
    for (const char* codec : {"cdlz", "cdzl", "cdfl", "none"}) cases.push_back({&disc, codec});
  }
  return cases;
}

std::string NameOf(const ::testing::TestParamInfo<TCase>& param) {
  return std::string(param.param.Disc->Name) + "_" + param.param.Codec;
}

// The disc's sheet and files in `folder`, as chdman was given them.
void CopyDisc(const TDisc& disc, const TempFolder& folder) {
  const std::string sheet = std::string(disc.Name) + ".cue";
  WriteBytes(folder.Path(sheet), Fixture("source/" + sheet));
  for (const auto& [file, stride] : disc.Files) WriteBytes(folder.Path(file), Fixture("source/" + file));
}

// The disc's files one after another: the raw image extractcd writes.
Bytes Image(const TDisc& disc, const TempFolder& folder) {
  Bytes image;
  for (const auto& [file, stride] : disc.Files) {
    const Bytes bytes = *ReadBytes(folder.Path(file));
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  return image;
}

std::vector<Json> JsonLines(const std::string& out) {
  std::vector<Json> lines;
  for (const std::string& line : Lines(out)) lines.push_back(Json::parse(line));
  return lines;
}

class ChdScan : public ::testing::TestWithParam<TCase> {};

// Each image line as the sheet's gives it: the same ISO 9660 file and
// offset in it, the same counts, its offset and sector those of the raw
// image (its file's after the files before it), only its path (the CHD)
// and its result (patched, not rewritten) its own.
TEST_P(ChdScan, ImagesAsTheDiscsSheetGivesThem) {
  const TDisc& disc = *GetParam().Disc;
  const std::string chdName = std::string(disc.Name) + "-" + GetParam().Codec + ".chd";
  TempFolder folder;
  CopyDisc(disc, folder);
  const std::string chd = folder.Path("game.chd");
  WriteBytes(chd, Fixture(chdName));

  const CliRun sheet = RunCli({"--scan", "--dry-run", "--json", folder.Path(std::string(disc.Name) + ".cue")});
  const CliRun run = RunCli({"--scan", "--patch", "ppf", "--dry-run", "--json", chd});

  ASSERT_EQ(sheet.Status, 0) << sheet.Err;
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::vector<Json> expected;
  std::uint64_t images = 0;
  for (Json line : JsonLines(sheet.Out)) {
    if (!line.contains("bpp")) {
      images += line.value("images", 0u);
      continue;
    }
    std::uint64_t offset = 0, frames = 0;
    for (const auto& [file, stride] : disc.Files) {
      if (folder.Path(file) == line["path"]) break;
      const std::uint64_t size = ReadBytes(folder.Path(file))->size();
      offset += size;
      frames += size / stride;
    }
    if (!line.contains("file")) line["offset"] = line["offset"].get<std::uint64_t>() + offset;
    if (line.contains("sector")) line["sector"] = line["sector"].get<std::uint64_t>() + frames;
    line["path"] = chd;
    line["result"] = "patched";
    expected.push_back(line);
  }
  ASSERT_GE(expected.size(), 2u) << "the disc holds images to change";
  std::vector<Json> lines = JsonLines(run.Out);
  ASSERT_FALSE(lines.empty());
  const Json container = lines.back();
  lines.pop_back();
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(container["path"], chd);
  EXPECT_EQ(container["result"], "patched");
  EXPECT_EQ(container["images"], images);
  EXPECT_EQ(container["patch"], folder.Path("game.ppf"));
  EXPECT_EQ(container["ppf_addressing"], "disc") << "no file holds the disc's offsets";
  EXPECT_FALSE(Exists(folder.Path("game.ppf"))) << "a dry run";
}

// The PPF beside the CHD, applied by disc sector to the disc extractcd gives
// back, gives what the in-place run of the disc's own files gives; the
// CHD is left as it is, and nothing but the patch is made.
TEST_P(ChdScan, APpfByDiscSectorGivesTheInPlaceRun) {
  const TDisc& disc = *GetParam().Disc;
  const std::string name = std::string(disc.Name) + "-" + GetParam().Codec;
  TempFolder inPlace;
  CopyDisc(disc, inPlace);
  const Bytes before = Image(disc, inPlace);
  ASSERT_EQ(before, Fixture(name + ".bin")) << "extractcd gives back the disc's files one after another";
  const CliRun rewritten = RunCli({"--scan", inPlace.Path(std::string(disc.Name) + ".cue")});
  ASSERT_EQ(rewritten.Status, 0) << rewritten.Err;
  const Bytes expected = Image(disc, inPlace);
  ASSERT_NE(expected, before) << "the in-place run changes something";

  TempFolder folder;
  const Bytes chdBytes = Fixture(name + ".chd");
  const std::string chd = folder.Path("Game (USA).chd");
  WriteBytes(chd, chdBytes);
  const CliRun run = RunCli({"--scan", "--patch", "ppf", "--json", chd});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadBytes(chd), chdBytes);
  EXPECT_EQ(folder.Names(), (Names{"Game (USA).chd", "Game (USA).ppf"}));
  EXPECT_EQ(JsonLines(run.Out).back()["patch"], folder.Path("Game (USA).ppf"));

  const TPpfFile ppf = ReadPpf(*ReadBytes(folder.Path("Game (USA).ppf")));
  ASSERT_EQ(ppf.Fault, "");
  ASSERT_TRUE(ppf.BlockCheck) << "a disc's";
  // The disc's sector 16 from its byte 32.
  const std::size_t block = static_cast<std::size_t>(16 - disc.FirstSector) * disc.Stride + 32 - disc.InSector;
  EXPECT_TRUE(std::equal(ppf.Block.begin(), ppf.Block.end(), before.begin() + static_cast<std::ptrdiff_t>(block)));
  Bytes data(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(disc.DataBytes));
  ASSERT_TRUE(ApplyPpfByDiscSector(ppf, {{&data, disc.Stride, disc.InSector, disc.FirstSector}}))
      << "an entry names a byte no data track holds";
  Bytes applied = before;
  std::copy(data.begin(), data.end(), applied.begin());
  EXPECT_TRUE(applied == expected) << "applied by disc sector, it gives other bytes";
}

INSTANTIATE_TEST_SUITE_P(Chdman, ChdScan, ::testing::ValuesIn(Cases()), NameOf);

// cdzs, which this chdman cannot write: chdman's hunks compressed again with
// zstd give the images and the patch chdman's CHD gives.
TEST(ChdScanZstd, GivesWhatChdmansCdlzGives) {
  for (const std::string disc : {"mode2", "mixed", "cooked"}) {
    SCOPED_TRACE(disc);
    TempFolder folder;
    const Bytes cdlz = Fixture(disc + "-cdlz.chd");
    const Bytes cdzs = RecompressedWithZstd(cdlz);
    ASSERT_NE(cdzs, cdlz);
    WriteBytes(folder.Path("lz.chd"), cdlz);
    WriteBytes(folder.Path("zs.chd"), cdzs);

    const CliRun lz = RunCli({"--scan", "--patch", "ppf", "--json", folder.Path("lz.chd")});
    const CliRun zs = RunCli({"--scan", "--patch", "ppf", "--json", folder.Path("zs.chd")});

    ASSERT_EQ(zs.Status, 0) << zs.Err;
    ASSERT_EQ(lz.Status, 0) << lz.Err;
    std::string lines = zs.Out;
    for (std::size_t at = lines.find("zs."); at != std::string::npos; at = lines.find("zs.", at)) {
      lines.replace(at, 3, "lz.");
    }
    EXPECT_EQ(lines, lz.Out);
    EXPECT_EQ(ReadBytes(folder.Path("zs.ppf")), ReadBytes(folder.Path("lz.ppf")));
  }
}

// --- A CHD that cannot be read, or whose data lies in a damaged hunk. ------

struct TOpenedChd {
  TChd Chd;
  TChdRefusal Refusal;
};

std::unique_ptr<TOpenedChd> OpenFixture(const Bytes& bytes) {
  auto opened = std::make_unique<TOpenedChd>();
  EXPECT_TRUE(OpenChd(SourceOf(std::make_shared<const Bytes>(bytes)), bytes.size(), opened->Chd, opened->Refusal))
      << opened->Refusal.Text();
  return opened;
}

// A byte in the middle of the payload of the hunk that holds the raw
// image's frame `frame`; the hunk's number.
std::size_t DamageFrame(Bytes& chd, std::uint64_t frame) {
  const auto opened = OpenFixture(chd);
  const TChd& image = opened->Chd;
  const TChdTrack& track = image.Tracks[image.TrackAt(frame * 2352)];
  const std::size_t hunk = static_cast<std::size_t>(image.HunkOf(track.ChdFrame + frame - track.ImageFrame));
  const TChdHunk& entry = image.Hunks[hunk];
  EXPECT_EQ(entry.Kind, TChdHunk::TKind::Codec);
  chd[entry.Offset + entry.Length / 2] ^= 0x20;
  return hunk;
}

struct TNotRead {
  const char* Name;
  const char* Fixture;
  std::function<std::string(Bytes&)> Damage;  // what the notice then says
};

void PrintTo(const TNotRead& c, std::ostream* out) {
  *out << c.Name;
}

const TNotRead kNotRead[] = {
    {"a byte flipped in the hunk of the first image", "mode2-cdlz.chd",
     [](Bytes& b) { return "not scanned: a damaged CHD hunk: hunk " + std::to_string(DamageFrame(b, 20)) + ":"; }},
    // Found past the first image to change, once the patch is under way.
    {"a byte flipped in a later hunk", "mode2-cdzl.chd",
     [](Bytes& b) { return "not scanned: a damaged CHD hunk: hunk " + std::to_string(DamageFrame(b, 130)) + ":"; }},
    {"a byte flipped in a Mode 1 hunk", "mixed-cdfl.chd",
     [](Bytes& b) { return "not scanned: a damaged CHD hunk: hunk " + std::to_string(DamageFrame(b, 100)) + ":"; }},
    {"cut short", "mode2-cdlz.chd",
     [](Bytes& b) {
       b.resize(b.size() * 2 / 3);
       return std::string("not scanned: the CHD is cut short");
     }},
    {"cut in its hunks", "mode2-none.chd",
     [](Bytes& b) {
       b.resize(b.size() - 2352);
       return std::string("not scanned: the CHD is cut short: hunk ");
     }},
    {"a child of a parent", "child.chd",
     [](Bytes&) { return std::string("not scanned: a CHD that needs its parent CHD, which is not read"); }},
    {"a codec not read", "mode2-huff.chd",
     [](Bytes&) { return std::string("not scanned: a CHD codec this build does not read: huff"); }},
    {"only a header's signature", "mode2-cdlz.chd",
     [](Bytes& b) {
       b.resize(40);
       return std::string("not scanned: the CHD is cut short: in its header");
     }},
};

class ChdNotRead : public ::testing::TestWithParam<TNotRead> {};

TEST_P(ChdNotRead, GetsItsNoticeAndNoPatch) {
  const TNotRead& c = GetParam();
  Bytes bytes = Fixture(c.Fixture);
  const std::string said = c.Damage(bytes);
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    TempFolder folder;
    const std::string chd = folder.Path("game.chd");
    WriteBytes(chd, bytes);
    std::vector<std::string> args = {"--scan", "--patch", "ppf", "--verbose", chd};
    if (dryRun) args.insert(args.begin(), "--dry-run");

    const CliRun run = RunCli(args);

    EXPECT_EQ(run.Status, 1) << run.Err;
    const std::string last = Lines(run.Out).empty() ? "" : Lines(run.Out).back();
    EXPECT_EQ(last.rfind(chd + ": " + said, 0), 0u) << last;
    EXPECT_EQ(folder.Names(), Names{"game.chd"});
    EXPECT_EQ(ReadBytes(chd), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Damaged, ChdNotRead, ::testing::ValuesIn(kNotRead),
                         [](const ::testing::TestParamInfo<TNotRead>& param) {
                           std::string name;
                           for (const char c : std::string(param.param.Name)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

// A hunk of audio alone is never decoded: one damaged there leaves the patch
// as it is without it.
TEST(ChdScanDamage, AHunkOfAudioAloneIsNeverDecoded) {
  const Bytes clean = Fixture("mixed-cdlz.chd");
  Bytes damaged = clean;
  const auto opened = OpenFixture(clean);
  const TChdTrack& audio = opened->Chd.Tracks[2];
  ASSERT_FALSE(audio.Data());
  const TChdHunk& last = opened->Chd.Hunks[opened->Chd.HunkOf(audio.ChdFrame + 40)];
  ASSERT_EQ(last.Kind, TChdHunk::TKind::Codec);
  damaged[last.Offset + last.Length / 2] ^= 0x20;
  TempFolder folder;
  WriteBytes(folder.Path("clean.chd"), clean);
  WriteBytes(folder.Path("damaged.chd"), damaged);

  const CliRun run = RunCli({"--scan", "--patch", "ppf", folder.Path("clean.chd"), folder.Path("damaged.chd")});

  EXPECT_EQ(run.Status, 0) << run.Err;
  ASSERT_TRUE(Exists(folder.Path("damaged.ppf")));
  EXPECT_EQ(ReadBytes(folder.Path("damaged.ppf")), ReadBytes(folder.Path("clean.ppf")));
}

// A raw image of 1,500 Form 1 sectors, an image in its first chunk and one
// far past it, as a CHD (whose hunks its own reading decodes on two threads,
// never read ahead): the raw image read ahead or not, the CHD's PPF is the
// raw image's; a
// hunk damaged past the first chunk the reading takes is met once the
// patch is under way, and none is made.
TEST(ChdScanDamage, AHunkPastTheFirstChangeRefusesThePatchUnderWay) {
  const Bytes data = Joined({Filler(5000, 1), MakeImage(4, 1, 4, 16, 81), Filler(2048 * 1100, 2),
                             MakeImage(8, 1, 8, 8, 82), Filler(2048 * 380, 3)});
  const Bytes raw = MakeRawImage(std::vector<TSectorKind>(1500, TSectorKind::Mode2Form1), data);
  const Bytes chd = ChdOfRawImage(raw);
  Bytes damaged = chd;
  const std::size_t hunk = DamageFrame(damaged, 1000);
  for (const bool readAhead : {false, true}) {
    SCOPED_TRACE(readAhead ? "read ahead" : "read in turn");
    TLimits limits = TestLimits();
    limits.ReadAheadBytes = readAhead ? 0 : ~std::uint64_t(0);
    const TScopedLimits scoped(limits);
    TempFolder bin, clean, bad;
    WriteBytes(bin.Path("game.bin"), raw);
    WriteBytes(clean.Path("game.chd"), chd);
    WriteBytes(bad.Path("game.chd"), damaged);
    TScanRequest scan;
    scan.ImageReports = true;
    NoticeRecorder notices;

    ScanContainers({bin.Path("game.bin")}, scan, notices.Sink(), SystemFileOps(), {}, {}, TPatchFormat::Ppf);
    ScanContainers({clean.Path("game.chd")}, scan, notices.Sink(), SystemFileOps(), {}, {}, TPatchFormat::Ppf);
    const TRequestEnd refused =
        ScanContainers({bad.Path("game.chd")}, scan, notices.Sink(), SystemFileOps(), {}, {}, TPatchFormat::Ppf);

    ASSERT_TRUE(Exists(bin.Path("game.ppf")));
    EXPECT_EQ(ReadBytes(clean.Path("game.ppf")), ReadBytes(bin.Path("game.ppf")));
    EXPECT_TRUE(refused.AnyNotice);
    EXPECT_EQ(notices.Seen,
              (std::vector<Notice>{{bad.Path("game.chd"), "not scanned: a damaged CHD hunk: hunk " +
                                                              std::to_string(hunk) + ": its CRC does not match"}}));
    EXPECT_EQ(bad.Names(), Names{"game.chd"});
    EXPECT_EQ(ReadBytes(bad.Path("game.chd")), damaged);
  }
}

// --- The CHD is never written. ----------------------------------------------

TEST(ChdScanWays, ACHDIsOnlyEverReadForItsPpf) {
  const Bytes chd = Fixture("mode2-cdlz.chd");
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Said;
  } cases[] = {
      {"in place", {"--scan"}, "a CHD is never rewritten: scan it with --patch ppf"},
      {"in place, a dry run", {"--scan", "--dry-run"}, "a CHD is never rewritten: scan it with --patch ppf"},
      {"in place with a backup", {"--scan", "--backup"}, "a CHD is never rewritten: scan it with --patch ppf"},
      {"an xdelta patch",
       {"--scan", "--patch", "xdelta"},
       "no xdelta patch of a CHD, whose bytes are compressed: scan it with --patch ppf"},
      {"restored", {"--scan", "--restore"}, "No bak file!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path("GAME.CHD");
    WriteBytes(path, chd);
    std::vector<std::string> args = c.Args;
    args.push_back("--verbose");
    args.push_back(path);

    const CliRun run = RunCli(args);

    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_EQ(Lines(run.Out), Names{path + ": " + c.Said}) << run.Out;
    EXPECT_EQ(folder.Names(), Names{"GAME.CHD"});
    EXPECT_EQ(ReadBytes(path), chd);
  }
}

// Its patch takes the next free name where its own is taken; a walk takes
// a CHD as the container it is, one that holds no image only counted.
TEST(ChdScanWays, AWalkTakesACHDAndItsPatchTakesAFreeName) {
  TempFolder folder;
  const std::string games = folder.Path("games");
  std::filesystem::create_directories(FsPath(games));
  const auto in = [&](const std::string& name) { return JoinPath(games, name); };
  const Bytes game = Fixture("mixed-cdzl.chd");
  WriteBytes(in("game.chd"), game);
  WriteBytes(in("game.ppf"), {'m', 'i', 'n', 'e'});
  WriteBytes(in("tiny.chd"), Fixture("tiny-cdlz.chd"));

  const CliRun walk = RunCli({"--scan", "--patch", "ppf", "--json", "-r", games});

  EXPECT_EQ(walk.Status, 0) << walk.Err;
  Names names;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(games))) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"game-2.ppf", "game.chd", "game.ppf", "tiny.chd"}));
  EXPECT_EQ(ReadBytes(in("game.ppf")), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(ReadBytes(in("game.chd")), game);
  std::map<std::string, Json> containers;
  for (const Json& line : JsonLines(walk.Out)) {
    if (line.contains("images")) containers[line["path"]] = line;
  }
  ASSERT_EQ(containers.size(), 2u) << walk.Out;
  EXPECT_EQ(containers[in("game.chd")]["patch"], in("game-2.ppf"));
  EXPECT_EQ(containers[in("tiny.chd")]["result"], "unchanged");
  EXPECT_EQ(containers[in("tiny.chd")]["images"], 0);

  // Named, the one without an image says so.
  const CliRun named = RunCli({"--scan", "--patch", "ppf", "--verbose", in("tiny.chd")});
  EXPECT_EQ(named.Status, 1);
  EXPECT_EQ(Lines(named.Out).back(), in("tiny.chd") + ": no TIM image found");
}

// --preview draws each image of a CHD as the patch leaves it: the pictures
// of the disc's own sheet, named by the images' offsets in the raw image.
TEST(ChdScanWays, PicturesOfItsImagesAreTheSheetsPictures) {
  TempFolder folder;
  CopyDisc(kDiscs[0], folder);
  WriteBytes(folder.Path("mode2.chd"), Fixture("mode2-cdfl.chd"));

  const CliRun sheet = RunCli({"--scan", "--dry-run", "--preview", folder.Path("sheet"), folder.Path("mode2.cue")});
  const CliRun chd =
      RunCli({"--scan", "--patch", "ppf", "--dry-run", "--preview", folder.Path("chd"), folder.Path("mode2.chd")});

  ASSERT_EQ(sheet.Status, 0) << sheet.Err;
  ASSERT_EQ(chd.Status, 0) << chd.Err;
  std::vector<std::string> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder.Path("sheet")))) {
    pictures.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(pictures.size(), 4u);
  for (const std::string& picture : pictures) {
    SCOPED_TRACE(picture);
    const std::optional<Bytes> drawn = ReadBytes(folder.Path("chd/" + picture));
    ASSERT_TRUE(drawn) << "no picture of the CHD's under the name";
    EXPECT_EQ(drawn, ReadBytes(folder.Path("sheet/" + picture)));
  }
}

// --- Reading the parts: only data frames, on two threads as on one. ---------

// Each part's bytes, read through its source on two threads and on one, in
// pieces of many sizes: a data track's frames as extractcd gives them, any
// other frame zeros; and no hunk read but those that hold a data frame.
TEST(ChdDisc, PartsReadAsTheImageOnTwoThreadsAsOnOne) {
  for (const std::string name : {"mixed-default", "gaps-cdlz", "cooked-cdzl", "pregap-cdfl", "mixed-hunk32"}) {
    SCOPED_TRACE(name);
    auto file = std::make_shared<const Bytes>(Fixture(name + ".chd"));
    const Bytes bin = Fixture(name + ".bin");
    std::mutex mutex;
    std::set<std::uint64_t> read;  // where each read of the CHD's bytes began
    const TContainerSource plain = SourceOf(file);
    TChd chd;
    TChdRefusal refusal;
    ASSERT_TRUE(OpenChd(
        [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
          std::lock_guard<std::mutex> lock(mutex);
          read.insert(offset);
          return plain(offset, out, count);
        },
        file->size(), chd, refusal))
        << refusal.Text();
    read.clear();
    // The hunks that hold a frame of a data track.
    std::set<std::uint64_t> dataPayloads;
    for (const TChdTrack& track : chd.Tracks) {
      for (std::uint64_t f = track.StoredPregap(); track.Data() && f < track.Frames; ++f) {
        dataPayloads.insert(chd.Hunks[chd.HunkOf(track.ChdFrame + f)].Offset);
      }
    }
    std::vector<TChdPart> parts;
    std::string problem;
    ASSERT_TRUE(ChdParts(chd, parts, problem)) << problem;
    ASSERT_FALSE(parts.empty());
    for (const bool twoThreads : {true, false}) {
      const auto disc = std::make_shared<TChdDisc>(chd, parts, twoThreads);
      for (std::size_t p = 0; p < parts.size(); ++p) {
        const TChdPart& part = parts[p];
        // What the part's reading is to see: its data frames, zeros elsewhere.
        Bytes expected(static_cast<std::size_t>(part.Bytes), 0);
        for (const auto& [from, to] : part.Data) {
          std::copy(bin.begin() + static_cast<std::ptrdiff_t>(part.ImageOffset + from),
                    bin.begin() + static_cast<std::ptrdiff_t>(part.ImageOffset + to),
                    expected.begin() + static_cast<std::ptrdiff_t>(from));
        }
        const TContainerSource source = disc->Source(p);
        for (const std::size_t piece :
             {std::size_t(1) << 20, std::size_t(200000), std::size_t(2352), std::size_t(777)}) {
          Bytes got(expected.size() + 100, 0xEE);
          std::size_t at = 0;
          while (at < got.size()) {
            const std::size_t n = source(at, got.data() + at, std::min(piece, got.size() - at));
            if (n == 0) break;
            at += n;
          }
          EXPECT_EQ(at, expected.size()) << "it ends where the part does";
          got.resize(at);
          EXPECT_TRUE(got == expected) << "part " << p << " in pieces of " << piece
                                       << (twoThreads ? " on two threads" : " on one");
        }
      }
      EXPECT_GT(disc->HunksDecoded(), 0u);
    }
    for (const std::uint64_t offset : read) {
      EXPECT_TRUE(dataPayloads.count(offset)) << "read the CHD at " << offset << ", in no data frame's hunk";
    }
  }
}

// Where the parts lie on the disc: as the sheet extractcd writes places its
// files' records, for a sheet that can be read as one FILE; a 2,048-byte
// track and the audio after it are parts of their own.
TEST(ChdDisc, PartsLieOnTheDiscAsTheImagesSheetPlacesThem) {
  for (const std::string name : {"mode2-cdlz", "mixed-cdlz", "gaps-cdlz", "pregap-cdlz", "headerless-cdlz"}) {
    SCOPED_TRACE(name);
    const auto opened = OpenFixture(Fixture(name + ".chd"));
    std::vector<TChdPart> parts;
    std::string problem;
    ASSERT_TRUE(ChdParts(opened->Chd, parts, problem)) << problem;
    ASSERT_EQ(parts.size(), 1u) << "tracks of one size: one FILE";
    const Bytes sheetText = Fixture(name + ".cue");
    std::vector<TCueFile> files;
    ASSERT_FALSE(ParseCueSheet(std::string(sheetText.begin(), sheetText.end()), files)) << "extractcd's sheet reads";
    const std::vector<TDiscPlace> places = PlaceOnDisc(files, {Fixture(name + ".bin").size()});
    const TDiscPlace& place = parts[0].Place;
    EXPECT_EQ(place.Stride, places[0].Stride);
    EXPECT_EQ(place.InSector, places[0].InSector);
    ASSERT_EQ(place.Spans.size(), places[0].Spans.size());
    for (std::size_t i = 0; i < place.Spans.size(); ++i) {
      EXPECT_EQ(place.Spans[i].FirstRecord, places[0].Spans[i].FirstRecord) << i;
      EXPECT_EQ(place.Spans[i].Records, places[0].Spans[i].Records) << i;
      EXPECT_EQ(place.Spans[i].FirstSector, places[0].Spans[i].FirstSector) << i;
    }
    EXPECT_EQ(parts[0].Sheet.DataTracks.size(), files[0].DataTracks.size());
  }
  const auto cooked = OpenFixture(Fixture("cooked-cdlz.chd"));
  std::vector<TChdPart> parts;
  std::string problem;
  ASSERT_TRUE(ChdParts(cooked->Chd, parts, problem)) << problem;
  ASSERT_EQ(parts.size(), 1u) << "the audio after it holds no data";
  EXPECT_EQ(parts[0].Bytes, 64u * 2048);
  EXPECT_EQ(parts[0].Sheet.Format, TCueFile::TFormat::Cooked);
  EXPECT_EQ(parts[0].Place.InSector, 16u);
  ASSERT_EQ(parts[0].Place.Spans.size(), 1u);
  EXPECT_EQ(parts[0].Place.Spans[0].FirstSector, 0);
  EXPECT_EQ(parts[0].Place.Spans[0].Records, 64u);
}

}  // namespace
