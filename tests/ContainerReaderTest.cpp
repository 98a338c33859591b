// Scan mode on the disc images people have: raw dumps of every shape, and
// what a dry run decides of them. Every sector is judged before and after
// by the tests' own sector judge (SectorJudge.h), which
// CdSector.CodesAreThoseVcdimagerWrites holds against vcdimager's sectors.
// The images are made here; no game data.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DiscShapes.h"
#include "TestSupport.h"
#include "disc/CdSector.h"
#include "disc/DiscImage.h"

namespace {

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

// Every shape a dump comes in is read as sectors, wherever its sync patterns
// stand: its palettes rewritten with their sectors' codes, no Form 2 byte or
// byte between records changed, and a second run finds nothing to change.
// 2,336-byte records have no sync: they are read through their cue sheet,
// and refused without one.
struct TDumpCase {
  const char* Name;
  TShape Shape;
  const char* Sheet;        // a cue sheet naming the dump, where there is one
  TContainerFault Refusal;  // where it is refused, untouched
  std::size_t Images;       // A, B and D; C lies in the Form 2 sector, which holds no data
};
void PrintTo(const TDumpCase& c, std::ostream* out) {
  *out << c.Name;
}
const TDumpCase kDumpShapes[] = {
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

class DiscDumpShape : public ::testing::TestWithParam<TDumpCase> {};

TEST_P(DiscDumpShape, IsReadAsSectorsAndEverySectorStaysSound) {
  const TDumpCase& c = GetParam();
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
    return;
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
INSTANTIATE_TEST_SUITE_P(EveryShape, DiscDumpShape, ::testing::ValuesIn(kDumpShapes), CaseName());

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
      // Read as the file's one sector, it would leave the images around it
      // unread.
      {"one sector alone among plain bytes that hold images",
       Joined({Filler(3000, 5), kA, Filler(1000, 6),
               MakeRawImage({TSectorKind::Mode2Form1}, Joined({Filler(100, 8), kB})), kC, Filler(500, 7)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path("GAME.BIN");
    WriteBytes(path, c.File);

    const ScanRun run = Scan({path});

    EXPECT_FALSE(run.Result.Error);
    EXPECT_EQ(run.Notices.size(), 1u);
    ASSERT_EQ(run.ContainerNotices.size(), 1u);
    EXPECT_EQ(run.ContainerNotices[0].Kind, TNoticeKind::Refused);
    EXPECT_EQ(run.ContainerNotices[0].Container.Fault, TContainerFault::OutOfLine);
    EXPECT_EQ(ReadBytes(path), c.File);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"GAME.BIN"});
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
