// Where a disc image's data lies, as the scan finds it: sectors lined up by
// their addresses' continuity (a damaged first address loses its sector
// alone), data after long audio, an ISO 9660 volume read as one before any
// raw-sector guess, each file of it read as the stream of its extents and
// bounding the images in it, and the names a MODE2/2336 sheet's disc gives.
// Every sector is judged by the tests' own judge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiscShapes.h"
#include "TestSupport.h"

namespace {

using K = TSectorKind;

const Bytes kA = MakeImage(4, 1, 4, 16, 301);
const Bytes kB = MakeImage(8, 1, 8, 8, 302);
const Bytes kC = MakeImage(4, 1, 4, 16, 303);
const Bytes kD = MakeImage(8, 1, 8, 8, 304);

// The images found, by their offset in the container.
std::vector<std::uint64_t> OffsetsOf(const ScanRun& run) {
  std::vector<std::uint64_t> offsets;
  for (const ImageSeen& image : run.Images) offsets.push_back(image.Offset);
  return offsets;
}

// Sectors are lined up by their addresses' continuity: a first sector whose
// header is damaged but reads as an address is out of its place, and only
// its images are lost; every other image is rewritten, every sector stays
// sound, and a second run finds nothing to change.
TEST(DiscLineUp, ADamagedAddressLosesItsSectorAlone) {
  // A in sector 0, B in sector 2, C across sectors 3 and 4, D in sector 5.
  const auto dataOf = [](const Bytes& a, const Bytes& b, const Bytes& c, const Bytes& d) {
    return Joined({Filler(300, 1), a, Filler(2 * 2048 - 300 - a.size() + 100, 2), b,
                   Filler(4 * 2048 - 60 - 2 * 2048 - 100 - b.size(), 3), c,
                   Filler(5 * 2048 + 500 - 4 * 2048 + 60 - c.size(), 4), d});
  };
  const Bytes data = dataOf(kA, kB, kC, kD);
  const struct {
    const char* Name;
    K Kind;
    std::size_t Sector;
    unsigned Address;
    std::vector<bool> Rewritten;  // A, B, C, D
  } cases[] = {
      {"sector 0 at 00:02:01 (Form 1: its codes leave the header out)",
       K::Mode2Form1,
       0,
       151,
       {false, true, true, true}},
      {"sector 0 at 00:00:00", K::Mode2Form1, 0, 0, {false, true, true, true}},
      {"sector 0 at 00:02:01, Mode 1 (its codes now fail)", K::Mode1, 0, 151, {false, true, true, true}},
      {"sector 3 at 00:02:00", K::Mode2Form1, 3, 150, {true, true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<K> kinds(7, c.Kind);
    Bytes before = MakeRawImage(kinds, data);
    SetAddress(before, c.Sector, c.Address);
    const Bytes images[] = {kA, kB, kC, kD};
    Bytes rewritten[4];
    for (int i = 0; i < 4; ++i) rewritten[i] = c.Rewritten[i] ? RewrittenImage(images[i]) : images[i];
    Bytes expected = MakeRawImage(kinds, dataOf(rewritten[0], rewritten[1], rewritten[2], rewritten[3]));
    SetAddress(expected, c.Sector, c.Address);
    if (c.Kind == K::Mode1) {
      // Its codes as they were: they covered the header's former address.
      std::copy(
          before.begin() + static_cast<std::ptrdiff_t>(c.Sector * kRawSectorSize + SectorCodesOffset(K::Mode1)),
          before.begin() + static_cast<std::ptrdiff_t>((c.Sector + 1) * kRawSectorSize),
          expected.begin() + static_cast<std::ptrdiff_t>(c.Sector * kRawSectorSize + SectorCodesOffset(K::Mode1)));
    }
    TempFolder folder;
    const std::string path = folder.Path("GAME.BIN");
    WriteBytes(path, before);

    const ScanRun first = Scan({path});

    EXPECT_FALSE(first.Result.Error);
    EXPECT_EQ(first.Notices, std::vector<Notice>{});
    std::size_t taken = 0;
    for (const bool r : c.Rewritten) taken += r;
    EXPECT_EQ(first.Images.size(), taken);
    const Bytes after = *ReadBytes(path);
    EXPECT_TRUE(after == expected) << "every image but those of the sector out of place";
    ExpectSectorsSound(before, after, TSectorLayout{}, kinds.size());
    Scan({path});
    EXPECT_EQ(ReadBytes(path), after) << "a second run changes nothing";
  }
}

// A raw image of one sector has no next sector to line it up by: its own
// address places it.
TEST(DiscLineUp, ASingleSectorIsPlacedByItsOwnAddress) {
  const Bytes before = MakeRawImage({K::Mode2Form1}, Joined({Filler(100, 8), kA}));
  TempFolder folder;
  const std::string path = folder.Path("GAME.BIN");
  WriteBytes(path, before);

  const ScanRun run = Scan({path});

  EXPECT_EQ(OffsetsOf(run), std::vector<std::uint64_t>{24 + 100});
  EXPECT_TRUE(ReadBytes(path) == MakeRawImage({K::Mode2Form1}, Joined({Filler(100, 8), RewrittenImage(kA)})));
}

// A data track after more than 4,096 audio sectors (CD-Extra, or a sheet
// whose first tracks are audio), in an image large enough to be read ahead:
// through the sheet its images are found; a bare image is read as a raw
// disc, its records in line from the file's start, and the audio stays as
// it was. Where the audio held an image, read as plain bytes before the
// first sector, the bare image is refused and the sheet named.
TEST(DiscLineUp, DataAfterLongAudioIsRead) {
  constexpr std::size_t kAudio = 7200;
  const Bytes data = Joined({Filler(700, 5), kA, Filler(2048 * 3 - 700 - kA.size() + 40, 6), kB});
  const std::vector<K> kinds(6, K::Mode2Form1);
  const Bytes audio = AudioSectors(kAudio, 7);
  // The data's addresses follow the audio's sectors on the disc.
  const Bytes before = Joined({audio, MakeRawImage(kinds, data, 150 + kAudio)});
  const Bytes expected =
      Joined({audio, MakeRawImage(kinds,
                                  Joined({Filler(700, 5), RewrittenImage(kA),
                                          Filler(2048 * 3 - 700 - kA.size() + 40, 6), RewrittenImage(kB)}),
                                  150 + kAudio)});
  for (const bool sheet : {true, false}) {
    SCOPED_TRACE(sheet ? "through its sheet" : "the bare image");
    TempFolder folder;
    const std::string path = folder.Path("GAME.BIN");
    WriteBytes(path, before);
    std::string named = path;
    if (sheet) {
      named = folder.Path("GAME.CUE");
      // 7,200 sectors are 01:36:00.
      WriteBytes(named, Text("FILE \"GAME.BIN\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                             "  TRACK 02 MODE2/2352\n    INDEX 01 01:36:00\n"));
    }

    const ScanRun first = Scan({named});

    EXPECT_FALSE(first.Result.Error);
    EXPECT_EQ(first.Notices, std::vector<Notice>{});
    EXPECT_EQ(OffsetsOf(first), (std::vector<std::uint64_t>{kAudio * kRawSectorSize + 24 + 700,
                                                            (kAudio + 3) * kRawSectorSize + 24 + 40}));
    const Bytes after = *ReadBytes(path);
    EXPECT_TRUE(after == expected) << "the data's palettes and their sectors' codes, no audio byte";
    ExpectSectorsSound(before, after, TSectorLayout{}, kAudio + kinds.size());
    Scan({named});
    EXPECT_EQ(ReadBytes(path), after) << "a second run changes nothing";
  }

  TempFolder folder;
  const std::string path = folder.Path("GAME.BIN");
  Bytes heard = before;
  std::copy(kC.begin(), kC.end(), heard.begin() + 5000);
  WriteBytes(path, heard);
  const ScanRun refused = Scan({path});
  EXPECT_EQ(refused.ContainerNotices,
            std::vector<TNotice>{Refused(TContainerFault::AfterPlain, kAudio * kRawSectorSize)});
  EXPECT_EQ(refused.Notices,
            (std::vector<Notice>{{path, "it holds raw CD sectors from byte " + std::to_string(kAudio * kRawSectorSize) +
                                            " on, after bytes read as plain: scan it through its cue sheet"}}));
  EXPECT_TRUE(ReadBytes(path) == heard);
}

// ISO 9660 files read as streams, in an .iso and in a raw disc alike: where
// B.BIN's extent lies inside A.BIN's, an image in B is in B, one in A after
// B is in A at its offset in A, and one running 50 bytes past A's end is
// not taken; a file of two extents holds an image across them, and one in
// its second extent at its offset in the file. Where its extents do not
// follow one another, no image spans the gap.
TEST(IsoFiles, EachFileIsTheStreamOfItsExtentsAndBoundsItsImages) {
  // A: sectors 20 to 29, but 100 bytes; B: sector 22.
  const std::uint64_t aSize = 10 * 2048 - 100;
  const auto aData = [&](const Bytes& p, const Bytes& r, const Bytes& s) {
    Bytes a = Joined({Filler(100, 11), p});
    a.resize(4 * 2048 + 300, 0x11);
    a = Joined({a, r});
    a.resize(aSize - s.size() + 50, 0x12);
    a = Joined({a, Bytes(s.begin(), s.end() - 50)});
    return a;
  };
  const Bytes s = MakeImage(4, 1, 4, 16, 305);
  const struct {
    const char* Name;
    std::uint32_t Second;  // BIG.BIN's second extent
    bool SpanTaken;
  } shapes[] = {
      {"extents that follow one another", 41, true},
      {"extents apart", 50, false},
  };
  for (const auto& shape : shapes) {
    for (const bool raw : {false, true}) {
      SCOPED_TRACE(std::string(shape.Name) + (raw ? ", a raw disc" : ", an .iso"));
      const auto volume = [&](const Bytes& p, const Bytes& q, const Bytes& r, const Bytes& t, const Bytes& u) {
        Bytes big1 = Filler(2048, 13);
        std::copy(t.begin(), t.begin() + 30, big1.end() - 30);
        const Bytes big2 = Joined({Bytes(t.begin() + 30, t.end()), Filler(0x1F4 - (t.size() - 30), 14), u,
                                   Filler(4096 - 0x1F4 - u.size(), 15)});
        return MakeIso({{"A.BIN", 20, aData(p, r, s)},
                        {"B.BIN", 22, Joined({Filler(200, 16), q, Filler(1000, 17)})},
                        {"BIG.BIN", 40, big1, true},
                        {"BIG.BIN", shape.Second, big2}},
                       shape.Second + 3);
      };
      // B's bytes are A's too: A's data is written first, B's over it. T
      // runs from BIG.BIN's first extent into its second, U lies in its second.
      const Bytes before = volume(kA, kB, kC, MakeImage(4, 1, 4, 16, 306), kD);
      TempFolder folder;
      const std::string path = folder.Path(raw ? "GAME.BIN" : "GAME.ISO");
      WriteBytes(path, raw ? Form1Disc(before) : before);

      const ScanRun run = Scan({path});

      EXPECT_FALSE(run.Result.Error);
      std::vector<std::pair<std::string, std::uint64_t>> seen;
      for (const ImageSeen& image : run.Images) seen.emplace_back(image.File, image.InFile);
      std::vector<std::pair<std::string, std::uint64_t>> expected = {
          {"A.BIN", 100}, {"B.BIN", 200}, {"A.BIN", 4 * 2048 + 300}};
      if (shape.SpanTaken) expected.push_back({"BIG.BIN", 2048 - 30});
      expected.push_back({"BIG.BIN", 0x9F4});
      EXPECT_EQ(seen, expected);
      for (const ImageSeen& image : run.Images) EXPECT_EQ(image.Outcome, TFileOutcome::Rewritten);
    }
  }
}

// A MODE2/2336 sheet's disc names its images' files as the same disc at
// 2,352 bytes a sector does, a pregap in the file or not.
TEST(IsoFiles, AMode2By2336SheetsImagesGetTheirNames) {
  const Bytes iso = MakeIso({{"ARCH.BIN", 20, Joined({Filler(900, 21), kA, Filler(100, 22)})},
                             {"MORE.BIN", 22, Joined({Filler(10, 23), kB})}},
                            24);
  const Bytes raw = Form1Disc(iso);
  const Bytes pregap(150 * TSectorLayout::kHeaderless, 0);
  const struct {
    const char* Name;
    Bytes File;
    const char* Indices;
  } cases[] = {
      {"the data from the file's start", HeaderlessRecords(raw), "    INDEX 01 00:00:00\n"},
      {"a pregap of 150 records kept in front", Joined({pregap, HeaderlessRecords(raw)}),
       "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    WriteBytes(folder.Path("GAME.BIN"), c.File);
    WriteBytes(folder.Path("GAME.CUE"),
               Text(std::string("FILE \"GAME.BIN\" BINARY\n  TRACK 01 MODE2/2336\n") + c.Indices));

    const ScanRun run = Scan({folder.Path("GAME.CUE")});

    EXPECT_FALSE(run.Result.Error);
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    for (const ImageSeen& image : run.Images) seen.emplace_back(image.File, image.InFile);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"ARCH.BIN", 900}, {"MORE.BIN", 10}}));
  }
}

}  // namespace
