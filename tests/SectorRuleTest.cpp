// Bytes that stand in a 2,352-byte record that looks like a CD sector (its
// sync and a header) are never written but by the sector rules, at any
// offset of any stream the scan reads: a plain file holding such records out
// of line is refused whole; inside a disc's data (a raw image stored as a
// file) only the image whose palette lies in one is left, and the rest of
// the disc is scanned. 2,336-byte records named without a sheet are refused
// wherever they begin. Every sector is judged by the tests' own judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "DiscShapes.h"
#include "SectorJudge.h"
#include "TestSupport.h"

namespace {

using K = TSectorKind;

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

const Bytes kX = MakeImage(4, 1, 4, 16, 201);
const Bytes kY = MakeImage(8, 1, 8, 8, 202);
const Bytes kZ = MakeImage(4, 1, 4, 16, 203);

// Records of 2,336 bytes hold no sync, and a plain scan of them would write
// their Form 1 records' data and their Form 2 records' bytes: named without
// their sheet they are refused, wherever the first record begins and
// whatever codes the first ones carry (a record whose codes hold within the
// file's first MiB tells them).
TEST(SectorRule, RecordsOfTwoThousandThreeHundredThirtySixBytesAreRefusedWhereverTheyBegin) {
  // Sixteen Form 2 sectors, then Form 1 ones with an image in each kind.
  std::vector<K> kinds(16, K::Mode2Form2);
  kinds.insert(kinds.end(), 4, K::Mode2Form1);
  const Bytes data = Joined({Filler(300, 1), kZ, Filler(16 * 2324 - 300 - kZ.size() + 100, 2), kX});
  const Bytes withEdc = HeaderlessRecords(MakeRawImage(kinds, data));
  Bytes noEdcRaw = MakeRawImage(kinds, data);
  DropForm2Edc(noEdcRaw);
  const Bytes noEdc = HeaderlessRecords(noEdcRaw);
  const struct {
    const char* Name;
    Bytes File;
  } cases[] = {
      {"as the dump holds them", withEdc},
      {"sixteen Form 2 records without EDC first", noEdc},
      {"100 bytes cut from the front", Bytes(withEdc.begin() + 100, withEdc.end())},
      {"one byte in front", Joined({Bytes{0x5A}, withEdc})},
      {"two bytes in front", Joined({Bytes{0x5A, 0x5B}, withEdc})},
      {"three bytes in front", Joined({Bytes{0x5A, 0x5B, 0x5C}, withEdc})},
      {"four bytes in front", Joined({Bytes{0x5A, 0x5B, 0x5C, 0x5D}, withEdc})},
      {"2,000 bytes of other data in front, no Form 2 EDC", Joined({Filler(2000, 3), noEdc})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path("GAME.BIN");
    WriteBytes(path, c.File);

    const ScanRun run = Scan({path});

    EXPECT_FALSE(run.Result.Error);
    EXPECT_EQ(run.ContainerNotices, std::vector<TNotice>{Refused(TContainerFault::Headerless)});
    EXPECT_EQ(
        run.Notices,
        (std::vector<Notice>{{path, "it holds 2,336-byte sectors, which have no sync: scan it through its cue sheet"}}))
        << "the README's words";
    EXPECT_EQ(ReadBytes(path), c.File);
  }
}

// One 2,336-byte record whose codes hold is enough, at any offset; one a
// byte of whose data changed is ordinary data.
TEST(SectorRule, ARecordWhoseCodesHoldIsFoundAtEveryOffset) {
  const Bytes record = HeaderlessRecords(MakeRawImage({K::Mode2Form1}, Filler(2048, 41)));
  Bytes broken = record;
  broken[1000] ^= 0x01;
  for (std::size_t before = 0; before < 12; ++before) {
    SCOPED_TRACE(std::to_string(before) + " bytes before it");
    const Bytes file = Joined({Filler(before, 42), record, Filler(100, 43)});
    EXPECT_EQ(KindOf(file.data(), file.size(), file.size(), false).Format, TContainerFormat::Refused);
    const Bytes plain = Joined({Filler(before, 42), broken, Filler(100, 43)});
    EXPECT_EQ(KindOf(plain.data(), plain.size(), plain.size(), false).Format, TContainerFormat::Plain);
  }
}

// A sync pattern and a header among plain bytes, with or without the rest
// of a sector, one or a few, wherever they lie: the file cannot be lined up
// as sectors, gets its notice naming the first, and is left as it is (its
// plain image too).
TEST(SectorRule, SectorsAmongPlainDataRefuseTheFile) {
  const auto sector = [](K kind, const Bytes& data, bool sound) {
    Bytes bytes = MakeRawImage({kind}, data);
    if (!sound) std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(SectorCodesOffset(kind)), bytes.end(), 0);
    return bytes;
  };
  const Bytes lone = sector(K::Mode2Form1, Joined({Filler(100, 4), kX}), false);
  const Bytes head16(lone.begin(), lone.begin() + kSectorHeadSize);
  const struct {
    const char* Name;
    Bytes Before;  // plain bytes with an image, before the first start
    Bytes Rest;
  } cases[] = {
      {"a lone sector whose codes do not hold, an image in it", Joined({Filler(5000, 5), kY, Filler(3000, 6)}),
       Joined({lone, Filler(4000, 7)})},
      {"the same past the first MiB", Joined({Filler(1500000, 5), kY, Filler(3000, 6)}),
       Joined({lone, Filler(4000, 7)})},
      {"three Mode 1 sectors, none sound, no two a stride apart", Joined({Filler(7000, 8), kY}),
       Joined({sector(K::Mode1, kX, false), Filler(100, 9), sector(K::Mode1, kZ, false), Filler(3, 10),
               sector(K::Mode1, Filler(50, 11), false)})},
      {"a sync pattern and a header alone, an image 1,000 bytes on", Joined({Filler(9000, 12), kY}),
       Joined({head16, Filler(1000, 13), kX, Filler(2000, 14)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path("ARCHIVE.DAT");
    const Bytes file = Joined({c.Before, c.Rest});
    WriteBytes(path, file);

    const ScanRun run = Scan({path});

    EXPECT_FALSE(run.Result.Error);
    EXPECT_EQ(run.ContainerNotices, std::vector<TNotice>{Refused(TContainerFault::OutOfLine, c.Before.size())});
    EXPECT_EQ(run.Notices, (std::vector<Notice>{{path, "it holds raw CD sectors out of line with the rest (sector at " +
                                                           std::to_string(c.Before.size()) + ")"}}))
        << "the README's words";
    EXPECT_EQ(ReadBytes(path), file);
  }
}

// An .iso of whole 2,048-byte sectors is a 2,048-byte image by its name,
// with no volume on it: bytes in it that look like a raw sector are its
// data, and only the image whose palette lies in them is left. The same
// bytes by another name, or an .iso cut short of a whole sector, are plain
// data, refused whole.
TEST(SectorRule, AnIsoOfWholeSectorsIsADiscImageByItsName) {
  const Bytes sector = MakeRawImage({K::Mode1}, {});
  const Bytes head(sector.begin(), sector.begin() + kSectorHeadSize);
  const Bytes before = Joined({Filler(1000, 64), kY, Filler(1000, 65)});
  const Bytes data = Joined({before, head, Filler(500, 66), kX});
  const Bytes whole = Joined({data, Filler(4 * kSectorDataSize - data.size(), 67)});
  const struct {
    const char* Name;
    const char* File;
    Bytes Contents;
    bool Cooked;
  } cases[] = {
      {"an .iso", "GAME.ISO", whole, true},
      {"an .iso in small letters", "game.iso", whole, true},
      {"another name", "GAME.DAT", whole, false},
      {"an .iso a byte short", "GAME.ISO", Bytes(whole.begin(), whole.end() - 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path(c.File);
    WriteBytes(path, c.Contents);

    const ScanRun run = Scan({path});

    EXPECT_FALSE(run.Result.Error);
    if (c.Cooked) {
      const std::uint64_t xAt = before.size() + head.size() + 500;
      EXPECT_EQ(run.ContainerNotices, std::vector<TNotice>{TNotice()});
      EXPECT_EQ(run.Notices,
                (std::vector<Notice>{{path, "@ " + Hex(xAt) + ": in raw CD sectors held as data: left as it was"}}));
      Bytes expected = c.Contents;
      const Bytes y = RewrittenImage(kY);
      std::copy(y.begin(), y.end(), expected.begin() + 1000);
      EXPECT_TRUE(ReadBytes(path) == expected) << "the image before the sector rewritten";
    } else {
      EXPECT_EQ(run.ContainerNotices, std::vector<TNotice>{Refused(TContainerFault::OutOfLine, before.size())});
      EXPECT_TRUE(ReadBytes(path) == c.Contents);
    }
  }
}

// A raw image stored as a file of a disc's file system: the images in its
// sectors are left as they are, with their notice, wherever the file lies
// (past the first MiB, within it, first on the disc); every other image of
// the disc is rewritten, every outer sector stays sound and every inner one
// as it was. An image after the inner sectors' last record is rewritten.
TEST(SectorRule, AnImageInRawSectorsInsideADiscIsLeftAndTheRestRewritten) {
  const Bytes innerRaw = MakeRawImage({K::Mode2Form1, K::Mode2Form1, K::Mode2Form1}, Joined({Filler(500, 21), kX}));
  const auto iso = [&](std::uint32_t inner, std::uint32_t arch, const Bytes& y, const Bytes& z) {
    // TAIL.BIN begins in the sector after INNER.BIN's, past its last record.
    return MakeIso({{"INNER.BIN", inner, innerRaw},
                    {"ARCH.BIN", arch, Joined({Filler(300, 22), y, Filler(40, 23)})},
                    {"TAIL.BIN", inner + 4, Joined({z, Filler(10, 24)})}},
                   std::max(inner, arch) + 8);
  };
  const struct {
    const char* Name;
    bool Raw;  // the disc: raw Form 1 sectors, or an .iso
    std::uint32_t Inner, Arch;
  } cases[] = {
      {"a raw disc, the raw file past the first MiB", true, 600, 20},
      {"a raw disc, the raw file within the first MiB", true, 22, 30},
      {"an .iso whose first file is a raw image, an archive after it", false, 20, 26},
      {"an .iso, the raw file past the first MiB", false, 700, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const Bytes volume = iso(c.Inner, c.Arch, kY, kZ);
    const Bytes before = c.Raw ? Form1Disc(volume) : volume;
    const Bytes expected = c.Raw ? Form1Disc(iso(c.Inner, c.Arch, RewrittenImage(kY), RewrittenImage(kZ)))
                                 : iso(c.Inner, c.Arch, RewrittenImage(kY), RewrittenImage(kZ));
    const std::string path = folder.Path(c.Raw ? "GAME.BIN" : "GAME.ISO");
    WriteBytes(path, before);

    const ScanRun first = Scan({path});

    EXPECT_FALSE(first.Result.Error);
    // X lies in INNER.BIN's first sector's user data, 500 bytes in.
    const std::uint64_t xAt = 24 + 500;
    EXPECT_EQ(
        first.Notices,
        (std::vector<Notice>{{path, "INNER.BIN @ " + Hex(xAt) + ": in raw CD sectors held as data: left as it was"}}));
    std::vector<std::pair<std::uint32_t, std::pair<std::string, std::uint64_t>>> files = {
        {c.Inner, {"INNER.BIN", xAt}}, {c.Inner + 4, {"TAIL.BIN", 0}}, {c.Arch, {"ARCH.BIN", 300}}};
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, std::uint64_t>> expectedSeen, seen;
    for (const auto& file : files) expectedSeen.push_back(file.second);
    for (const ImageSeen& image : first.Images) seen.emplace_back(image.File, image.InFile);
    EXPECT_EQ(seen, expectedSeen);
    EXPECT_EQ(first.Images.size(), 3u);
    for (const ImageSeen& image : first.Images) {
      EXPECT_EQ(image.Outcome, image.File == "INNER.BIN" ? TFileOutcome::Notice : TFileOutcome::Rewritten);
    }
    const Bytes after = *ReadBytes(path);
    EXPECT_TRUE(after == expected) << "only ARCH.BIN's and TAIL.BIN's palettes, and their sectors' codes";
    if (c.Raw) ExpectSectorsSound(before, after, TSectorLayout{}, before.size() / kRawSectorSize);

    const ScanRun second = Scan({path});
    EXPECT_EQ(ReadBytes(path), after) << "a second run changes nothing";
  }
}

// Every byte of a record is the sector's: from its sync on, 2,352 bytes,
// whatever lies there. A palette that begins where a record ends is
// rewritten; one that begins a byte sooner, or holds a sync pattern and a
// header itself, or lies after one split between two of the disc's
// sectors, is left as it was.
TEST(SectorRule, ARecordsEveryByteIsTheSectors) {
  const Bytes sector = MakeRawImage({K::Mode2Form1}, {});
  const Bytes head(sector.begin(), sector.begin() + kSectorHeadSize);
  // An 8-bit image whose palette holds a sync pattern and header from entry 200 on.
  Bytes syncInPalette = MakeImage(8, 1, 8, 8, 204);
  std::copy(head.begin(), head.end(), syncInPalette.begin() + 20 + 400);
  const struct {
    const char* Name;
    bool Raw;
    Bytes Data;           // ARCH.BIN's
    std::uint64_t Image;  // where the image lies in it
    bool Left;
  } cases[] = {
      {"a palette that begins where the record ends", false,
       Joined({Filler(100, 31), head, Filler(2352 - 16 - 20, 32), kY}), 100 + 2352 - 20, false},
      {"a palette that begins a byte before", false, Joined({Filler(100, 31), head, Filler(2352 - 16 - 21, 32), kY}),
       100 + 2352 - 21, true},
      {"the same in a raw disc", true, Joined({Filler(100, 31), head, Filler(2352 - 16 - 21, 32), kY}), 100 + 2352 - 21,
       true},
      {"a sync pattern split between two of the disc's sectors", true,
       Joined({Filler(2048 - 8, 33), head, Filler(1000, 34), kY}), 2048 - 8 + 16 + 1000, true},
      {"a palette holding a sync pattern, across two of the disc's sectors", true,
       Joined({Filler(2048 - 300, 35), syncInPalette}), 2048 - 300, true},
      {"the same in an .iso", false, Joined({Filler(2048 - 300, 35), syncInPalette}), 2048 - 300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto volume = [&](const Bytes& data) { return MakeIso({{"ARCH.BIN", 20, data}}, 20 + 6); };
    const Bytes image(c.Data.begin() + static_cast<std::ptrdiff_t>(c.Image), c.Data.end());
    Bytes rewrittenData = c.Data;
    const Bytes rewritten = RewrittenImage(image);
    std::copy(rewritten.begin(), rewritten.end(), rewrittenData.begin() + static_cast<std::ptrdiff_t>(c.Image));
    const Bytes before = c.Raw ? Form1Disc(volume(c.Data)) : volume(c.Data);
    const Bytes expected = c.Left ? before : (c.Raw ? Form1Disc(volume(rewrittenData)) : volume(rewrittenData));
    TempFolder folder;
    const std::string path = folder.Path(c.Raw ? "GAME.BIN" : "GAME.ISO");
    WriteBytes(path, before);

    const ScanRun run = Scan({path});

    EXPECT_FALSE(run.Result.Error);
    std::vector<Notice> notices;
    if (c.Left)
      notices.push_back({path, "ARCH.BIN @ " + Hex(c.Image) + ": in raw CD sectors held as data: left as it was"});
    EXPECT_EQ(run.Notices, notices);
    EXPECT_EQ(run.Images.size(), 1u);
    EXPECT_TRUE(ReadBytes(path) == expected);
  }
}

}  // namespace
