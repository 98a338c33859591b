// Scan mode: which images are taken in any data and which never are, what a
// raw disc image's sectors become, and that nothing else of a container
// changes. The containers are made here; no game data.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

#include "batch/Batch.h"
#include "disc/CdSector.h"
#include "tim/TimScan.h"
#include "TestSupport.h"
#include "request/Request.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint64_t> OffsetsOf(const ScanRun& run) {
  std::vector<std::uint64_t> offsets;
  for (const ImageSeen& image : run.Images) offsets.push_back(image.Offset);
  return offsets;
}

// Where each detection check draws the line: what passes is taken, and a
// look-alike that fails any one check is not, wherever it lies.
TEST(ScanDetection, TakesEveryWellFormedImageAndNoLookAlike) {
  const Bytes four = MakeImage(4, 1, 4, 16, 1);
  const Bytes eight = MakeImage(8, 1, 8, 8, 2);
  const std::size_t pixelBlock = 20 + 16 * 2;  // in `four`
  const struct {
    const char* Name;
    Bytes Image;
    bool Taken;
  } cases[] = {
      {"4-bit", four, true},
      {"8-bit", eight, true},
      {"8-bit, two palette rows", MakeImage(8, 2, 8, 8, 3), true},
      {"a pixel block 2 bytes long for its pixels (a quirk games ship)", MakeImage(4, 1, 4, 16, 4, 2), true},
      {"a pixel block 4 bytes long", MakeImage(4, 1, 4, 16, 5, 4), false},
      {"identifier 0x10 with a version byte", With32(four, 0, 0x0110), false},
      {"flags of a 16-bit image", With32(four, 4, 2), false},
      {"flags 8 with another bit", With32(four, 4, 0x18), false},
      {"a palette block 2 bytes short", With32(four, 8, 12 + 16 * 2 - 2), false},
      {"a palette 0 wide", With16(four, 16, 0), false},
      {"a palette past video memory's width", With16(four, 12, 1024 - 15), false},
      {"a palette past video memory's height", With16(four, 14, 512), false},
      {"a pixel block 2 bytes short", With32(four, pixelBlock, 12 + 4 * 16 * 2 - 2), false},
      {"pixels 0 rows high", With16(four, pixelBlock + 10, 0), false},
      {"pixels past video memory's width", With16(four, pixelBlock + 4, 1021), false},
      {"pixels past video memory's height", With16(four, pixelBlock + 6, 500), false},
  };
  for (const auto& c : cases) {
    for (const std::size_t at : {std::size_t(0), std::size_t(1), std::size_t(4095)}) {
      SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(at));
      TempFolder folder;
      const std::string path = folder.Path("ARCHIVE.DAT");
      WriteBytes(path, Joined({Filler(at, 7), c.Image, Filler(333, 8)}));

      const ScanRun run = Scan({path});

      EXPECT_EQ(OffsetsOf(run), c.Taken ? std::vector<std::uint64_t>{at} : std::vector<std::uint64_t>{});
    }
  }
}

TEST(ScanDetection, AnImageMustEndWithinTheDataAndScanningGoesOnPastIt) {
  const Bytes a = MakeImage(4, 1, 4, 16, 11);
  const Bytes b = MakeImage(8, 1, 8, 8, 12);
  // An image whose pixels hold a well-formed image: only the outer one.
  Bytes outer = MakeImage(8, 1, 64, 8, 13);
  std::copy(a.begin(), a.end(), outer.begin() + 20 + 512 + 12 + 100);
  const struct {
    const char* Name;
    Bytes Data;
    std::vector<std::uint64_t> Offsets;
  } cases[] = {
      {"two images back to back", Joined({a, b}), {0, a.size()}},
      {"one cut short by the end of the data", Joined({Filler(10, 1), Bytes(a.begin(), a.end() - 1)}), {}},
      {"one ending with the data", Joined({Filler(10, 1), a}), {10}},
      {"an image inside another's pixels", Joined({outer, b}), {0, outer.size()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    WriteBytes(folder.Path("PACK.BIN"), c.Data);
    EXPECT_EQ(OffsetsOf(Scan({folder.Path("PACK.BIN")})), c.Offsets);
  }
}

// Data arrives in pieces (a file's chunks, a sector's user data): whatever
// their sizes, the same images are taken, an image's first 20 bytes split
// between pieces anywhere.
TEST(ScanDetection, PiecesOfAnySizeGiveTheSameImages) {
  const Bytes a = MakeImage(4, 1, 4, 16, 14);
  const Bytes b = MakeImage(8, 1, 8, 8, 15);
  const Bytes data = Joined({Filler(5, 1), a, Filler(19, 2), b, a, Filler(1, 3), b, Filler(7, 4)});
  const std::vector<std::uint64_t> expected = {5, 5 + a.size() + 19, 5 + a.size() + 19 + b.size(),
                                               5 + 2 * a.size() + 19 + b.size() + 1};
  const std::vector<std::vector<std::size_t>> piecings = {
      {data.size()},  {1},      {3},   {18}, {19}, {20}, {21}, {1, 25}, {19, 1, 1, 40},
      {7, 2, 20, 13}, {6, 100}, {217},  // a piece's last byte the start of an image
  };
  for (const std::vector<std::size_t>& sizes : piecings) {
    SCOPED_TRACE("pieces of " + ::testing::PrintToString(sizes));
    const std::vector<std::uint64_t> taken = ImagesTakenFromPieces(data, sizes);
    EXPECT_EQ(taken, expected);
  }
}

// Every byte of a container stays but its images' palettes; a container
// with nothing to change is not written at all; one with no image, or
// compressed, gets its notice.
TEST(ScanContainer, RewritesThePalettesAndNothingElse) {
  TempFolder folder;
  const Bytes a = MakeImage(4, 1, 4, 16, 21);
  const Bytes b = MakeImage(8, 1, 8, 8, 22, 2);
  const Bytes before = Joined({Filler(1001, 3), a, Filler(5000, 4), b, Filler(17, 5)});
  const std::string path = folder.Path("ARCHIVE.DAT");
  WriteBytes(path, before);

  const ScanRun first = Scan({path});
  const auto written = fs::last_write_time(FsPath(path));
  const ScanRun second = Scan({path});

  EXPECT_FALSE(first.Result.Error);
  EXPECT_EQ(first.Containers, std::vector<TFileOutcome>{TFileOutcome::Rewritten});
  EXPECT_EQ(ReadBytes(path),
            Joined({Filler(1001, 3), RewrittenImage(a), Filler(5000, 4), RewrittenImage(b), Filler(17, 5)}));
  EXPECT_EQ(second.Containers, std::vector<TFileOutcome>{TFileOutcome::Unchanged});
  EXPECT_EQ(fs::last_write_time(FsPath(path)), written) << "nothing to change: not written";
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"ARCHIVE.DAT"});

  // Compressed images hold an image of their own, which must not be taken
  // for plain data: each is told by its magic, whatever its name.
  WriteBytes(folder.Path("EMPTY.DAT"), Filler(100000, 9));
  std::vector<std::string> paths = {folder.Path("EMPTY.DAT")};
  std::vector<Notice> expected = {{folder.Path("EMPTY.DAT"), "no TIM image found"}};
  std::vector<Bytes> compressed;
  // A CHD is read for its patch alone, and never rewritten.
  const struct {
    const char* Name;
    std::string Magic;
    std::string Said;
  } formats[] = {{"GAME.CHD", "MComprHD", "a CHD is never rewritten: scan it with --patch ppf"},
                 {"GAME.ECM", std::string("ECM\0", 4), "compressed disc image, not scanned: ECM"},
                 {"EBOOT.DAT", std::string("\0PBP", 4), "compressed disc image, not scanned: PBP"}};
  for (const auto& format : formats) {
    compressed.push_back(Joined({Bytes(format.Magic.begin(), format.Magic.end()), Filler(100, 10), a}));
    WriteBytes(folder.Path(format.Name), compressed.back());
    paths.push_back(folder.Path(format.Name));
    expected.push_back({folder.Path(format.Name), format.Said});
  }
  const ScanRun nothing = Scan(paths);
  EXPECT_EQ(nothing.Notices, expected);
  for (std::size_t i = 0; i < compressed.size(); ++i) EXPECT_EQ(ReadBytes(paths[i + 1]), compressed[i]);
}

// Another program shortens a container, or the older NAME.BAK judged as its
// former version, while the scan reads it: the reading stops with the
// system's error that the file changed, never a report of fewer images, and
// nothing is written (no new NAME.BAK over the older one).
TEST(ScanContainer, AFileShortenedWhileItIsReadIsTheSystemsError) {
  const Bytes done = RewrittenImage(MakeImage(4, 1, 4, 16, 24));  // nothing left to change
  const Bytes changing = MakeImage(4, 1, 4, 16, 25);
  // Reads of the `open`-th opening of a name ending in `name` end at `cut`.
  class TShortened : public ForwardingFileOps {
   public:
    TShortened(std::string name, int open, std::uint64_t cut) : Name(std::move(name)), Open(open), Cut(cut) {}
    std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) override {
      const std::error_code error = Real.OpenToRead(path, file, info);
      if (!error && path.size() >= Name.size() && path.compare(path.size() - Name.size(), Name.size(), Name) == 0 &&
          ++Opened == Open) {
        Cutting = file;
      }
      return error;
    }
    std::error_code ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                           std::size_t& done) override {
      const std::error_code error = Real.ReadAt(file, offset, buffer, count, done);
      if (Cutting && file == *Cutting) {
        done = static_cast<std::size_t>(std::min<std::uint64_t>(done, Cut > offset ? Cut - offset : 0));
      }
      return error;
    }
    std::error_code Close(FileHandle file) override {
      if (Cutting && file == *Cutting) Cutting.reset();
      return Real.Close(file);
    }

   private:
    const std::string Name;
    const int Open;
    const std::uint64_t Cut;
    int Opened = 0;
    std::optional<FileHandle> Cutting;
  };
  const struct {
    const char* Name;
    Bytes Image;
    bool Backup;
    const char* Shortened;  // the name whose reads end
    int Open;               // at its opening
    TFileOutcome Outcome;   // of the container
  } cases[] = {
      {"while it is judged", changing, false, "ARCHIVE.DAT", 1, TFileOutcome::Error},
      {"while its images are told of", done, false, "ARCHIVE.DAT", 2, TFileOutcome::Error},
      {"its older backup, while it is judged its former version", changing, true, "ARCHIVE.BAK", 1,
       TFileOutcome::Notice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path("ARCHIVE.DAT");
    const Bytes before = Joined({Filler(3000, 26), c.Image, Filler(3000, 27)});
    WriteBytes(path, before);
    if (c.Backup) WriteBytes(folder.Path("ARCHIVE.BAK"), before);
    TShortened ops(c.Shortened, c.Open, 3000 + 30);  // inside the image's palette
    std::vector<TFileReport> containers;
    const ReportSink report = [&](const TFileReport& file) {
      if (file.Container || file.Outcome == TFileOutcome::Error) containers.push_back(file);
    };
    TScanRequest scan;
    scan.Options.MakeBackup = c.Backup;
    scan.ImageReports = true;

    const TRequestEnd end = ScanContainers({path}, scan, {}, ops, {}, report);

    EXPECT_EQ(ReadBytes(path), before);
    if (c.Backup) {
      EXPECT_EQ(ReadBytes(folder.Path("ARCHIVE.BAK")), before);
    }
    EXPECT_EQ(end.Error.has_value(), c.Outcome == TFileOutcome::Error);
    EXPECT_EQ(containers.size(), 1u);
    if (containers.size() != 1) continue;
    EXPECT_EQ(containers[0].Outcome, c.Outcome);
    if (c.Outcome == TFileOutcome::Notice) {
      EXPECT_EQ(containers[0].Notice, TNotice(TNoticeKind::CannotMakeBak, {}));
    }
    EXPECT_TRUE(containers[0].Error) << "why";
    if (!containers[0].Error) continue;
    EXPECT_EQ(containers[0].Error->code(), MakeErrorCode(TFileError::ChangedDuringCopy)) << containers[0].Error->what();
    EXPECT_EQ(containers[0].Error->Path(), path);
  }
}

// A container is read in chunks, and the first image to change may lie
// chunks in, after images with nothing to change: every image is rewritten
// wherever it lies, one whose head spans two chunks included.
TEST(ScanContainer, ImagesChunksApartAreAllRewritten) {
  const Bytes done = RewrittenImage(MakeImage(4, 1, 4, 16, 23));  // nothing left to change
  const Bytes b = MakeImage(8, 1, 8, 8, 24);
  const Bytes c = MakeImage(4, 1, 4, 16, 25);
  const std::size_t mib = 1 << 20;
  const std::size_t rawChunk = 448 * kSectorDataSize;  // user data in a raw chunk
  const auto data = [&](std::size_t bAt, std::size_t cAt, const Bytes& bImage, const Bytes& cImage) {
    return Joined({Filler(100, 1), done, Filler(bAt - 100 - done.size(), 2), bImage,
                   Filler(cAt - bAt - bImage.size(), 3), cImage, Filler(5000, 4)});
  };
  const struct {
    const char* Name;
    bool Raw;
    std::size_t BAt, CAt;
  } cases[] = {
      {"a plain file, a head across the first chunk's end", false, mib - 10, 2 * mib + mib / 2},
      {"a raw image, a head across the first chunk's end", true, rawChunk - 10, rawChunk * 2 + 777},
  };
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.Name);
    TempFolder folder;
    const Bytes before = data(c2.BAt, c2.CAt, b, c);
    const Bytes after = data(c2.BAt, c2.CAt, RewrittenImage(b), RewrittenImage(c));
    const std::vector<TSectorKind> kinds(before.size() / kSectorDataSize + 1, TSectorKind::Mode2Form1);
    const std::string path = folder.Path(c2.Raw ? "GAME.BIN" : "ARCHIVE.DAT");
    WriteBytes(path, c2.Raw ? MakeRawImage(kinds, before) : before);

    const ScanRun run = Scan({path});

    EXPECT_FALSE(run.Result.Error);
    EXPECT_EQ(run.Images.size(), 3u);
    EXPECT_EQ(ReadBytes(path), c2.Raw ? MakeRawImage(kinds, after) : after);
  }
}

using K = TSectorKind;

// A raw image: every sector a palette touches verifies afterwards, with its
// codes anew, and every other byte of the image is as it was.
TEST(ScanDisc, ASectorsCodesFollowItsPaletteAndNothingElseChanges) {
  const Bytes a = MakeImage(8, 1, 8, 8, 31);
  const Bytes b = MakeImage(4, 1, 4, 16, 32);
  const struct {
    const char* Name;
    std::vector<TSectorKind> Kinds;
    std::size_t At;  // where in the user data the first image begins
  } cases[] = {
      {"Mode 2 Form 1, the header across a sector boundary", {K::Mode2Form1, K::Mode2Form1, K::Mode2Form1}, 2040},
      {"Mode 2 Form 1, at an odd offset", {K::Mode2Form1, K::Mode2Form1, K::Mode2Form1}, 777},
      {"Mode 1, the palette across a sector boundary", {K::Mode1, K::Mode1, K::Mode1}, 2048 - 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const Bytes data = Joined({Filler(c.At, 1), a, Filler(50, 2), b});
    const Bytes before = MakeRawImage(c.Kinds, data);
    const Bytes expected =
        MakeRawImage(c.Kinds, Joined({Filler(c.At, 1), RewrittenImage(a), Filler(50, 2), RewrittenImage(b)}));
    const std::string path = folder.Path("GAME.BIN");
    WriteBytes(path, before);

    const ScanRun run = Scan({path});

    EXPECT_FALSE(run.Result.Error);
    EXPECT_EQ(run.Images.size(), 2u);
    const Bytes after = *ReadBytes(path);
    EXPECT_EQ(after, expected) << "the palettes, and the codes of their sectors, and nothing else";
    for (std::size_t s = 0; s < c.Kinds.size(); ++s) {
      EXPECT_TRUE(SectorVerifies(after.data() + s * kRawSectorSize, c.Kinds[s])) << "sector " << s;
    }
  }
}

// What is not data in its place is a break no image spans, and is never
// written: a Form 2 sector, a sector out of its place, silence; and a
// sector whose codes did not hold is left as it was.
TEST(ScanDisc, BreaksAndBrokenSectorsAreLeftAlone) {
  const Bytes a = MakeImage(8, 1, 8, 8, 41);
  const Bytes inForm1 = Joined({Filler(100, 1), a});
  struct Case {
    const char* Name;
    std::function<Bytes()> Make;
    std::size_t Images;
    std::string Notice;
  };
  const Case cases[] = {
      {"an image in a Form 2 sector",
       [&] {
         return MakeRawImage({K::Mode2Form1, K::Mode2Form2, K::Mode2Form1}, Joined({Filler(2048 + 100, 1), a}));
       },
       0, "no TIM image found"},
      {"an image running from Form 1 into Form 2",
       [&] {
         return MakeRawImage({K::Mode2Form1, K::Mode2Form2}, Joined({Filler(2048 - 300, 1), a}));
       },
       0, "no TIM image found"},
      {"an image running into a sector out of its place",
       [&] {
         Bytes image = MakeRawImage({K::Mode2Form1, K::Mode2Form1}, Joined({Filler(2048 - 300, 1), a}));
         image[kRawSectorSize + 14] = 0x40;  // frame 40 where 03 belongs
         return image;
       },
       0, "no TIM image found"},
      {"an image whose pixels run into silence",
       [&] {
         return MakeRawImage({K::Mode2Form1, K::Other}, Joined({Filler(2048 - 600, 1), a}));
       },
       0, "no TIM image found"},
      {"a sector whose codes did not hold",
       [&] {
         Bytes image = MakeRawImage({K::Mode2Form1, K::Mode2Form1}, inForm1);
         image[24 + 100 + 20] ^= 0x01;  // a palette byte changed, its codes not
         return image;
       },
       1, "@ 0x7C: sector 0 does not verify: left as it was"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const Bytes before = c.Make();
    const std::string path = folder.Path("GAME.BIN");
    WriteBytes(path, before);

    const ScanRun run = Scan({path});

    EXPECT_EQ(run.Images.size(), c.Images);
    EXPECT_EQ(run.Notices, (std::vector<Notice>{{path, c.Notice}}));
    EXPECT_EQ(ReadBytes(path), before);
  }
}

// A large image's sectors are checked while the next chunk is read: a sector
// whose codes did not hold is left as it was wherever it lies, in the first
// chunk, across two, in the last, and every sound image around is rewritten.
TEST(ScanDisc, ABrokenSectorIsLeftAloneWhereverItLiesInALargeImage) {
  const std::size_t rawChunk = 448 * kSectorDataSize;  // user data in a raw chunk
  const std::size_t size = 17 << 20;                   // large enough to be read ahead
  const struct {
    std::size_t At;  // in the user data
    bool Broken;     // a palette byte changed, its sector's codes not
  } images[] = {
      {1000, true},               // the first chunk
      {rawChunk - 10, false},     // a head across the first chunk's end
      {2 * rawChunk - 30, true},  // a palette across two chunks, broken in the later
      {9 << 20, false},           // the middle
      {size - 5000, true},        // the last chunk
      {size - 2000, false},       // the last image
  };
  Bytes before = Filler(size, 51);
  Bytes after = before;
  for (std::size_t i = 0; i < std::size(images); ++i) {
    const Bytes image = MakeImage(4, 1, 4, 16, 60 + static_cast<unsigned>(i));
    const Bytes rewritten = images[i].Broken ? image : RewrittenImage(image);
    std::copy(image.begin(), image.end(), before.begin() + static_cast<std::ptrdiff_t>(images[i].At));
    std::copy(rewritten.begin(), rewritten.end(), after.begin() + static_cast<std::ptrdiff_t>(images[i].At));
  }
  const std::vector<TSectorKind> kinds(size / kSectorDataSize, K::Mode2Form1);
  Bytes raw = MakeRawImage(kinds, before);
  Bytes rawAfter = MakeRawImage(kinds, after);
  const auto inRaw = [](std::size_t at) { return at / kSectorDataSize * kRawSectorSize + 24 + at % kSectorDataSize; };
  TempFolder folder;
  const std::string path = folder.Path("GAME.BIN");
  std::vector<Notice> expected;
  for (const auto& image : images) {
    if (!image.Broken) continue;
    const std::size_t broken = image.At + 20 + 31;  // the palette's last byte
    raw[inRaw(broken)] ^= 0x01;
    rawAfter[inRaw(broken)] ^= 0x01;
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%zX", inRaw(image.At));
    expected.push_back({path, std::string("@ ") + offset + ": sector " + std::to_string(broken / kSectorDataSize) +
                                  " does not verify: left as it was"});
  }
  WriteBytes(path, raw);

  const ScanRun run = Scan({path});

  EXPECT_FALSE(run.Result.Error);
  EXPECT_EQ(run.Images.size(), std::size(images));
  EXPECT_EQ(run.Notices, expected);
  EXPECT_TRUE(ReadBytes(path) == rawAfter) << "the image differs from the one expected";
}

// The real seam, counting the times a container is opened to be read.
class OpenCount : public ForwardingFileOps {
 public:
  explicit OpenCount(std::string name) : Name(std::move(name)) {}
  std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) override {
    if (path.size() >= Name.size() && path.compare(path.size() - Name.size(), Name.size(), Name) == 0) ++Opens;
    return Real.OpenToRead(path, file, info);
  }
  const std::string Name;
  std::atomic<int> Opens{0};
};

// The three ways a request reads a container: for a plan, for a rewrite,
// for a patch.
struct TRunMode {
  const char* Name;
  bool DryRun;
  TPatchFormat Patch;
};
const TRunMode kRunModes[] = {{"a dry run", true, TPatchFormat::None},
                              {"a real run", false, TPatchFormat::None},
                              {"a patch run", false, TPatchFormat::Ppf}};

// Where no image's counts are told, the notices of the images refused come
// from the one reading of the container, in a dry run, a real run and a
// patch run, and, past the bound of those kept, from a second reading: the
// same notices either way, and the container read once where it can be.
TEST(ScanDisc, TheRefusedImagesAreToldFromTheOneReading) {
  const std::size_t size = 17 << 20;  // read ahead, its sectors checked on a thread of their own
  const std::size_t rawChunk = 448 * kSectorDataSize;
  const struct {
    std::size_t At;  // in the user data
    bool Broken;     // a palette byte changed, its sector's codes not
  } images[] = {{1000, true}, {50000, false}, {rawChunk - 30, true}, {3 * rawChunk + 7, true}, {size - 3000, false}};
  Bytes data = Filler(size, 71);
  std::vector<std::size_t> broken;
  for (std::size_t i = 0; i < std::size(images); ++i) {
    const Bytes image = MakeImage(4, 1, 4, 16, 80 + static_cast<unsigned>(i));
    std::copy(image.begin(), image.end(), data.begin() + static_cast<std::ptrdiff_t>(images[i].At));
    if (images[i].Broken) broken.push_back(images[i].At + 20 + 3);
  }
  Bytes raw = MakeRawImage(std::vector<TSectorKind>(size / kSectorDataSize, K::Mode2Form1), data);
  for (const std::size_t at : broken) raw[at / kSectorDataSize * kRawSectorSize + 24 + at % kSectorDataSize] ^= 0x01;
  for (const TRunMode& mode : kRunModes) {
    std::vector<std::string> told[2];
    int opens[2] = {};
    for (const bool past : {false, true}) {
      SCOPED_TRACE(std::string(mode.Name) + (past ? ", more refused than are kept" : ""));
      TempFolder folder;
      const std::string path = folder.Path("GAME.BIN");
      WriteBytes(path, raw);
      TLimits limits = TestLimits();
      if (past) limits.KeptRefusals = broken.size() - 1;
      const TScopedLimits inForce(limits);
      TRequest request;
      request.Names = {path};
      request.Scan = true;
      request.Options.DryRun = mode.DryRun;
      request.Patch = mode.Patch;
      OpenCount ops("GAME.BIN");
      NoticeRecorder notices;

      const TRequestEnd result = RunForTest(request, notices.Sink(), ops);

      EXPECT_FALSE(result.Error);
      opens[past] = ops.Opens;
      std::size_t unverified = 0;
      for (const Notice& notice : notices.Seen) {
        EXPECT_EQ(notice.Path, path);
        told[past].push_back(notice.Text);
        unverified += notice.Text.find("does not verify") != std::string::npos;
      }
      EXPECT_EQ(unverified, broken.size());
    }
    EXPECT_EQ(told[0], told[1]) << mode.Name;
    // A patch run opens the disc's file for the patch's own reasons too.
    if (mode.Patch == TPatchFormat::None) {
      EXPECT_EQ(opens[false], 1) << mode.Name;
    }
    EXPECT_EQ(opens[true], opens[false] + 1) << mode.Name;
  }
}

// The threads of this process, as the system counts them.
std::size_t ThreadsNow() {
#ifdef _WIN32
  std::size_t threads = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (bool more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    threads += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
  return threads;
#else
  const fs::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(fs::begin(tasks), fs::end(tasks)));
#endif
}

// The threads alive as each file is first opened.
class ThreadsAtOpen : public ForwardingFileOps {
 public:
  std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) override {
    if (std::find(Paths.begin(), Paths.end(), path) == Paths.end()) {
      Paths.push_back(path);
      Threads.push_back(ThreadsNow());
    }
    return Real.OpenToRead(path, file, info);
  }
  std::vector<std::string> Paths;
  std::vector<std::size_t> Threads;
};

// Large containers judged, each waiting for the batch to read on through it,
// hold no thread of their reading meanwhile (nor the chunks it read ahead):
// as many threads as the last is opened, all the others judged, as the
// first is, in a dry run, a real run and a patch run.
TEST(ScanDisc, JudgedContainersWaitingToBeReadHoldNoThreads) {
  TLimits limits = TestLimits();
  limits.ReadAheadBytes = 0;  // read ahead, their sectors checked on threads of their own
  limits.Workers = 0;         // each judged in turn
  const TScopedLimits inForce(limits);
  Bytes data = Filler(4 << 20, 75);
  const Bytes image = MakeImage(4, 1, 4, 16, 91);
  std::copy(image.begin(), image.end(), data.begin() + 3000);
  const Bytes raw = MakeRawImage(std::vector<TSectorKind>(data.size() / kSectorDataSize, K::Mode2Form1), data);
  for (const TRunMode& mode : kRunModes) {
    SCOPED_TRACE(mode.Name);
    TempFolder folder;
    TRequest request;
    for (int i = 0; i < 8; ++i) {
      request.Names.push_back(folder.Path("GAME" + std::to_string(i) + ".BIN"));
      WriteBytes(request.Names.back(), raw);
    }
    request.Scan = true;
    request.Options.DryRun = mode.DryRun;
    request.Patch = mode.Patch;
    ThreadsAtOpen ops;

    const TRequestEnd end = RunForTest(request, {}, ops);

    EXPECT_FALSE(end.Error);
    ASSERT_EQ(ops.Paths, request.Names);
    EXPECT_EQ(ops.Threads.back(), ops.Threads.front());
  }
}

// A large image refused further on (a sound sector out of line with the
// records): the images refused before it are told as a reading finds them,
// one whose sector is checked while the next chunk is read among them.
TEST(ScanDisc, AnImageRefusedFurtherOnTellsTheImagesBefore) {
  const std::size_t size = 17 << 20;
  Bytes data = Filler(size, 72);
  const Bytes image = MakeImage(4, 1, 4, 16, 90);
  std::copy(image.begin(), image.end(), data.begin() + 1000);
  Bytes raw = MakeRawImage(std::vector<TSectorKind>(size / kSectorDataSize, K::Mode2Form1), data);
  raw[24 + 1000 + 20 + 3] ^= 0x01;  // its palette's sector does not verify
  // A record of the next chunk that begins no sector, a sound one from inside
  // it into the next.
  const std::size_t record = 448 + 5;
  const Bytes stray = Joined({Filler(100, 73), MakeRawImage({K::Mode2Form1}, Filler(2048, 74))});
  std::copy(stray.begin(), stray.end(), raw.begin() + record * kRawSectorSize);
  TempFolder folder;
  const std::string path = folder.Path("GAME.BIN");
  WriteBytes(path, raw);
  TRequest request;
  request.Names = {path};
  request.Scan = true;
  NoticeRecorder notices;

  ASSERT_FALSE(RunForTest(request, notices.Sink()).Error);

  EXPECT_EQ(notices.Seen, (std::vector<Notice>{{path, "@ 0x400: sector 0 does not verify: left as it was"},
                                               {path, "it holds raw CD sectors out of line with the rest (sector at " +
                                                          std::to_string(record * kRawSectorSize + 100) + ")"}}));
  EXPECT_EQ(ReadBytes(path), raw);
}

// A cue sheet's audio track is never read for images, nor written, even
// where its bytes look like data.
TEST(ScanDisc, ACueSheetsAudioTrackIsLeftAlone) {
  TempFolder folder;
  const Bytes a = MakeImage(4, 1, 4, 16, 51);
  const Bytes tracks = MakeRawImage({K::Mode2Form1, K::Mode2Form1, K::Mode2Form1, K::Mode2Form1},
                                    Joined({Filler(300, 1), a, Filler(4096 - 300 - a.size() + 500, 2), a}));
  WriteBytes(folder.Path("GAME.BIN"), tracks);
  WriteBytes(folder.Path("GAME.CUE"), [] {
    const std::string sheet =
        "FILE \"GAME.BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 00 00:00:02\n    INDEX 01 00:00:02\n";
    return Bytes(sheet.begin(), sheet.end());
  }());
  const ScanRun run = Scan({folder.Path("GAME.CUE")});

  ASSERT_EQ(run.Images.size(), 1u) << "only the image in the data track";
  EXPECT_EQ(run.Images[0].Sector, std::optional<std::uint64_t>(0));
  const Bytes after = *ReadBytes(folder.Path("GAME.BIN"));
  EXPECT_TRUE(std::equal(after.begin() + 2 * kRawSectorSize, after.end(), tracks.begin() + 2 * kRawSectorSize))
      << "the audio track as it was";
  EXPECT_NE(after, tracks);
}

}  // namespace
