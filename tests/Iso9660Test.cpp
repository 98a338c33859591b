// ISO 9660 file systems as the scan reads them for names: files of no
// length, files of several extents, and trees damaged or looping.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DiscShapes.h"
#include "Limits.h"
#include "TestSupport.h"
#include "disc/Iso9660.h"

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

}  // namespace
