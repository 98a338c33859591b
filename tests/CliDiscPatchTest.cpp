// A PPF as players' emulators apply it: one patch for a disc, found beside
// what the player opens under its name (the sheet, or an image named alone),
// its offsets the disc's 2,352-byte sectors counted from track 1's INDEX 01
// whatever the dump's files hold; applied so, it gives what the in-place run
// gives. And each sheet's turn reads a file by that sheet's own tracks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "DiscShapes.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Files = std::map<std::string, Bytes>;

// A raw image's 2,352-byte sectors, each with 96 bytes of subchannel after it.
Bytes WithSubchannel(const Bytes& raw) {
  Bytes records;
  for (std::size_t at = 0; at + kRawSectorSize <= raw.size(); at += kRawSectorSize) {
    records.insert(records.end(), raw.begin() + at, raw.begin() + at + kRawSectorSize);
    const Bytes subchannel = Filler(96, static_cast<unsigned>(at / kRawSectorSize) + 5);
    records.insert(records.end(), subchannel.begin(), subchannel.end());
  }
  return records;
}

// The user data of twenty sectors (a disc long enough to hold the sector
// the block check reads), two images in it, one across a sector's end.
Bytes Data() {
  return Joined({Filler(600, 1), MakeImage(8, 1, 8, 8, 71), Filler(1400, 2), MakeImage(4, 1, 4, 16, 72),
                 Filler(20 * kSectorDataSize, 3)});
}

struct TShape {
  const char* Name;
  Files Made;
  std::string Named;  // what the player opens, and the patch is named after
  std::string Patch;
  // Where each data file lies on the disc, as the emulator reads it.
  struct TOn {
    std::string File;
    std::uint32_t Stride;
    std::uint32_t InSector;
    std::int64_t FirstSector;
  };
  std::vector<TOn> OnDisc;
  bool DiscAddressed;  // its offsets are not its file's
};

std::vector<TShape> Shapes() {
  const Bytes plain = Form1Disc(Data());
  // 150 sectors of pregap kept before track 1's INDEX 01 (00:02:00).
  const Bytes pregap = Form1Disc(Joined({Bytes(150 * kSectorDataSize, 0), Data()}), 0);
  const std::string oneTrack = "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
  const std::string withPregap =
      "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
  const std::string redump =
      "FILE \"Game (USA) (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"Game (USA) (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
  const std::int64_t track1 = static_cast<std::int64_t>(plain.size() / kRawSectorSize);
  return {
      {"a plain dump through its sheet",
       {{"game.bin", plain}, {"game.cue", Text(oneTrack)}},
       "game.cue",
       "game.ppf",
       {{"game.bin", 2352, 0, 0}},
       false},
      {"a pregap kept, through its sheet",
       {{"game.bin", pregap}, {"game.cue", Text(withPregap)}},
       "game.cue",
       "game.ppf",
       {{"game.bin", 2352, 0, -150}},
       true},
      {"a pregap kept, named alone: by its own addresses",
       {{"game.bin", pregap}},
       "game.bin",
       "game.ppf",
       {{"game.bin", 2352, 0, -150}},
       true},
      {"2,448-byte records named alone",
       {{"game.img", WithSubchannel(plain)}},
       "game.img",
       "game.ppf",
       {{"game.img", 2448, 0, 0}},
       true},
      {"2,336-byte records through their sheet",
       {{"game.bin", HeaderlessRecords(plain)},
        {"game.cue", Text("FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n")}},
       "game.cue",
       "game.ppf",
       {{"game.bin", 2336, 16, 0}},
       true},
      {"a redump set with an audio track",
       {{"Game (USA) (Track 1).bin", plain},
        {"Game (USA) (Track 2).bin", AudioSectors(200, 3)},
        {"Game (USA).cue", Text(redump)}},
       "Game (USA).cue",
       "Game (USA).ppf",
       {{"Game (USA) (Track 1).bin", 2352, 0, 0}, {"Game (USA) (Track 2).bin", 2352, 0, track1}},
       false},
  };
}

Files Written(const TempFolder& folder, const Files& files) {
  Files now;
  for (const auto& [name, bytes] : files) now[name] = *ReadBytes(folder.Path(name));
  return now;
}

TEST(CliDiscPatch, APpfAppliedByDiscSectorGivesTheInPlaceRun) {
  for (const TShape& shape : Shapes()) {
    SCOPED_TRACE(shape.Name);
    TempFolder inPlace;
    for (const auto& [name, bytes] : shape.Made) WriteBytes(inPlace.Path(name), bytes);
    const CliRun rewritten = RunCli({"--scan", inPlace.Path(shape.Named)});
    ASSERT_EQ(rewritten.Status, 0) << rewritten.Err;
    const Files expected = Written(inPlace, shape.Made);
    ASSERT_NE(expected, shape.Made) << "the in-place run changes something";

    TempFolder folder;
    for (const auto& [name, bytes] : shape.Made) WriteBytes(folder.Path(name), bytes);
    const CliRun run = RunCli({"--scan", "--patch", "ppf", "--json", folder.Path(shape.Named)});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Written(folder, shape.Made), shape.Made) << "every file as it was";
    const Json told = Json::parse(Lines(run.Out).back());
    EXPECT_EQ(told["path"], folder.Path(shape.Named));
    EXPECT_EQ(told["patch"], folder.Path(shape.Patch)) << "beside what the player opens, under its name";
    EXPECT_EQ(told.value("ppf_addressing", ""), shape.DiscAddressed ? "disc" : "");

    const TPpfFile ppf = ReadPpf(*ReadBytes(folder.Path(shape.Patch)));
    ASSERT_EQ(ppf.Fault, "");
    ASSERT_TRUE(ppf.BlockCheck) << "a disc's";
    // The disc's sector 16 from its byte 32, wherever the dump holds it.
    const TShape::TOn& first = shape.OnDisc[0];
    const Bytes& track1 = shape.Made.at(first.File);
    const std::size_t block = static_cast<std::size_t>(16 - first.FirstSector) * first.Stride + 32 - first.InSector;
    EXPECT_TRUE(std::equal(ppf.Block.begin(), ppf.Block.end(), track1.begin() + block));
    Files applied = shape.Made;
    std::vector<TDiscFileOnDisc> onDisc;
    for (const TShape::TOn& on : shape.OnDisc) {
      onDisc.push_back({&applied[on.File], on.Stride, on.InSector, on.FirstSector});
    }
    ASSERT_TRUE(ApplyPpfByDiscSector(ppf, onDisc)) << "an entry names a byte no file holds";
    EXPECT_TRUE(applied == expected) << "applied by disc sector, it gives other bytes";
    if (!shape.DiscAddressed) {
      // Its offsets are the file's: a file applier writes it into the image too.
      Bytes image = shape.Made.at(shape.OnDisc[0].File);
      ASSERT_TRUE(ApplyPpf(ppf, image, false));
      EXPECT_TRUE(image == expected.at(shape.OnDisc[0].File));
    }
  }
}

// A file two sheets name is read, in each sheet's turn, by that sheet's
// tracks: where one calls it data and the other audio, only the first's turn
// rewrites it. A sheet that names one file in several FILE lines makes one
// container of it: one patch.
TEST(CliDiscPatch, EachSheetsTurnReadsItsFileByItsOwnTracks) {
  const Bytes disc = Form1Disc(Data());
  TempFolder folder;
  WriteBytes(folder.Path("game.bin"), disc);
  WriteBytes(folder.Path("a.cue"), Text("FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"));
  WriteBytes(folder.Path("b.cue"), Text("FILE \"game.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"));

  const CliRun patched = RunCli({"--scan", "--patch", "ppf", "--json", folder.Path("b.cue"), folder.Path("a.cue")});

  EXPECT_EQ(patched.Status, 0) << patched.Err;
  EXPECT_TRUE(Exists(folder.Path("a.ppf")));
  EXPECT_FALSE(Exists(folder.Path("b.ppf"))) << "b.cue's track is audio: nothing of it is read";

  const CliRun inPlace = RunCli({"--scan", "--json", folder.Path("b.cue")});
  EXPECT_EQ(ReadBytes(folder.Path("game.bin")), disc) << "audio is never written";

  std::string fiveLines;
  for (int i = 0; i < 5; ++i)
    fiveLines += "FILE \"game.bin\" BINARY\n TRACK 0" + std::to_string(i + 1) + " MODE2/2352\n  INDEX 01 00:00:00\n";
  WriteBytes(folder.Path("five.cue"), Text(fiveLines));
  const CliRun five = RunCli({"--scan", "--patch", "ppf", "--json", folder.Path("five.cue")});
  std::size_t containers = 0;
  for (const std::string& line : Lines(five.Out)) containers += Json::parse(line).contains("images");
  EXPECT_EQ(containers, 1u) << five.Out;
  EXPECT_TRUE(Exists(folder.Path("five.ppf")));
  EXPECT_FALSE(Exists(folder.Path("five-2.ppf")));
  EXPECT_FALSE(Exists(folder.Path("game.ppf")));
}

}  // namespace
