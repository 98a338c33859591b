// Fuzzes scan mode. The first byte picks the options and the container: the
// rest of the input as a file, or as the user data of a raw disc image's
// sectors (Form 1, Form 2 or Mode 1, each with its codes), dumped in one of
// the shapes dumps come in (picked by the next two bytes): as it is, bytes
// appended or cut off, a pregap of silence in front, a damaged first header,
// subchannel after each sector, 2,336-byte records through a cue sheet, or
// bytes inserted that put the rest out of line. The container is scanned
// dry, then for real, then again. Whatever the bytes:
//  - the dry run reports what the real run then does, image by image;
//  - the real run changes no byte but the palettes of the images it reports
//    and the codes of the sound sectors those palettes lie in: no palette
//    lies in a sector's header, codes or a Form 2 sector, wherever the
//    sectors stand;
//  - every sector that verified before still verifies;
//  - nothing is left beside the file but the backup asked for, holding the
//    former bytes;
//  - a second run finds nothing more to change.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzFolder.h"
#include "TestSupport.h"
#include "disc/CdSector.h"
#include "disc/DiscImage.h"
#include "request/Request.h"
#include "vector/VectorUnit.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what) {
  FuzzFail("scan fuzzer", what);
}

void Store(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Seen {
  std::uint64_t Offset;
  TFileOutcome Outcome;
  std::uint64_t PaletteEntries;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Pieces;
};

struct Run {
  std::vector<Seen> Images;
  std::vector<TFileOutcome> Containers;
};

// What the request tells of the run, kept.
class TRunSink : public TRequestSink {
 public:
  explicit TRunSink(Run& run) : Kept(run) {}
  void Outcome(const TFileReport& file) override {
    if (file.Image) {
      Kept.Images.push_back({file.Image->ContainerOffset, file.Outcome, file.Image->PaletteEntries, file.Image->Pieces});
    } else if (file.Container) {
      Kept.Containers.push_back(file.Outcome);
    }
  }

 private:
  Run& Kept;
};

Run Scan(const std::string& named, const TRewriteOptions& options) {
  Run run;
  TRequest request;
  request.Names = {named};
  request.Options = options;
  request.Scan = true;
  request.ImageReports = true;
  TRunSink sink(run);
  const TRequestEnd result = RunRequest(request, sink);
  if (result.Error) {
    std::fprintf(stderr, "%s: %s\n", result.Error->Path().c_str(), result.Error->what());
    Fail("a plain file on a working disk gave an I/O error");
  }
  if (run.Containers.size() != 1) Fail("not one report of the container");
  return run;
}

// A sector of the container as it stood before: where it lies, its kind, and
// whether its codes held.
struct Sector {
  std::uint64_t At;         // its first byte in the file, as a whole sector
  std::size_t Missing = 0;  // a 2,336-byte record: the sync and header it lacks
  TSectorKind Kind;
  bool Sound;
};

// A sector of `file`, whole, as Sector `s` says it lies.
Bytes Whole(const Bytes& file, const Sector& s) {
  Bytes sector(kRawSectorSize, 0);
  if (s.Missing) {
    const std::uint8_t head[kSectorHeadSize] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    2};
    std::memcpy(sector.data(), head, sizeof head);
  }
  std::memcpy(sector.data() + s.Missing, file.data() + s.At, kRawSectorSize - s.Missing);
  return sector;
}

// Every sector in the container, wherever it stands: a sync pattern and a
// header of a data or Form 2 sector whose codes hold (an EDC, for Form 2) or
// which another sector follows a stride later (2,352 or 2,448 bytes); and, where the dump is of
// 2,336-byte records, each record. A lone sync pattern among plain bytes,
// whose sector does not verify, is plain bytes, as pixels can hold one.
std::vector<Sector> SectorsOf(const Bytes& container, bool headerless) {
  std::vector<Sector> sectors;
  if (headerless) {
    for (std::uint64_t at = 0; at + 2336 <= container.size(); at += 2336) {
      Sector s{at, kSectorHeadSize, TSectorKind::Other, false};
      const Bytes whole = Whole(container, s);
      s.Kind = Mode2KindOf(whole.data() + kSectorHeadSize);
      s.Sound = s.Kind != TSectorKind::Other && SectorVerifies(whole.data(), s.Kind);
      sectors.push_back(s);
    }
    return sectors;
  }
  const auto startsSector = [&](std::uint64_t at) {
    return at + kMode2HeadSize <= container.size() &&
           ReadSectorHeader(container.data() + at).Kind != TSectorKind::Other;
  };
  for (std::uint64_t at = 0; at + kRawSectorSize <= container.size(); ++at) {
    const TSectorKind kind = ReadSectorHeader(container.data() + at).Kind;
    if (kind == TSectorKind::Other) continue;
    const bool sound = SectorVerifies(container.data() + at, kind);
    // A Form 2 sector need not carry an EDC: one of zero proves nothing.
    const std::uint8_t* edc = container.data() + at + SectorCodesOffset(kind);
    const bool proven = sound && (kind != TSectorKind::Mode2Form2 || (edc[0] | edc[1] | edc[2] | edc[3]) != 0);
    if (!proven && !startsSector(at + 2352) && !startsSector(at + 2448)) continue;
    sectors.push_back({at, 0, kind, sound});
    at += kRawSectorSize - 1;
  }
  return sectors;
}

// The bytes the images reported may change: their palettes, and the codes
// of every sound data sector holding a byte of one. A palette byte in any
// other part of a sector is a byte written outside the sector rules.
std::vector<bool> MayChange(const Bytes& container, const std::vector<Seen>& images,
                            const std::vector<Sector>& sectors) {
  std::vector<bool> may(container.size(), false);
  for (const Seen& image : images) {
    std::uint64_t logical = 0;  // bytes of the image before this piece
    const std::uint64_t from = 20;
    const std::uint64_t to = 20 + 2 * image.PaletteEntries;
    for (const auto& [offset, length] : image.Pieces) {
      for (std::uint64_t i = 0; i < length; ++i, ++logical) {
        if (logical < from || logical >= to) continue;
        const std::uint64_t at = offset + i;
        if (at >= may.size()) Fail("an image reported past the container's end");
        may[at] = true;
        const auto in = std::find_if(sectors.begin(), sectors.end(), [&](const Sector& s) {
          return at >= s.At && at < s.At + kRawSectorSize - s.Missing;
        });
        if (in == sectors.end()) continue;
        const std::uint64_t inSector = at - in->At + in->Missing;
        const bool data = in->Kind == TSectorKind::Mode1 || in->Kind == TSectorKind::Mode2Form1;
        if (!data || inSector < SectorDataOffset(in->Kind) ||
            inSector >= SectorDataOffset(in->Kind) + kSectorDataSize) {
          Fail("a palette reported outside a data sector's user data");
        }
        const std::uint64_t codes = in->At + SectorCodesOffset(in->Kind) - in->Missing;
        std::fill(may.begin() + static_cast<std::ptrdiff_t>(codes),
                  may.begin() + static_cast<std::ptrdiff_t>(in->At + kRawSectorSize - in->Missing), true);
      }
    }
  }
  return may;
}

enum Shape { kAsIs, kAppended, kCut, kPregap, kDamaged, kSubchannel, kHeaderless, kOutOfLine, kShapes };

// The raw image dumped in `shape`; `param` says how much.
Bytes Dumped(const Bytes& raw, int shape, std::uint8_t param) {
  const std::size_t sectors = raw.size() / kRawSectorSize;
  Bytes dump;
  switch (shape) {
    case kAppended:
      dump = raw;
      dump.insert(dump.end(), param % 7 + 1, param);
      break;
    case kCut:
      dump = raw;
      dump.resize(dump.size() - std::min<std::size_t>(dump.size(), param * 11u % 2000 + 1));
      break;
    case kPregap:
      dump.assign(std::size_t(param % 160) * kRawSectorSize, 0);
      dump.insert(dump.end(), raw.begin(), raw.end());
      break;
    case kDamaged:
      dump = raw;
      dump[12 + param % 4] = 0xAA;
      break;
    case kSubchannel:
    case kHeaderless:
      for (std::size_t s = 0; s < sectors; ++s) {
        const auto sector = raw.begin() + static_cast<std::ptrdiff_t>(s * kRawSectorSize);
        dump.insert(dump.end(), sector + (shape == kHeaderless ? kSectorHeadSize : 0), sector + kRawSectorSize);
        if (shape == kSubchannel) {
          const Bytes subchannel = Filler(96, param + static_cast<unsigned>(s));
          dump.insert(dump.end(), subchannel.begin(), subchannel.end());
        }
      }
      break;
    case kOutOfLine:
      dump = raw;
      dump.insert(dump.begin() + static_cast<std::ptrdiff_t>((param % (sectors + 1)) * kRawSectorSize), param % 13 + 1,
                  0);
      break;
    default:
      dump = raw;
  }
  return dump;
}

}  // namespace

// The vector width QUORVEL_VECTOR asks for, or none: a width that cannot be
// had would fuzz another's loops under its name.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!VectorRefusal().empty()) Fail(VectorRefusal().c_str());
  std::fprintf(stderr, "scan fuzzer: vector width %s\n", NameOf(VectorWidth()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const bool raw = control & 0x10;
  if (raw && size < 3) return 0;
  const int shape = raw ? data[1] % kShapes : kAsIs;
  const std::uint8_t param = raw ? data[2] : 0;
  const Bytes rest(data + (raw ? 3 : 1), data + size);
  Bytes container = rest;
  if (raw) {
    // Raw sectors: Mode 1 throughout, or Mode 2 with Form 2 where bits 5 to 7 say.
    std::vector<TSectorKind> kinds;
    for (std::size_t i = 0; i <= rest.size() / kSectorDataSize && i < 16; ++i) {
      if (control & 0x20 && control & 0x40 && control & 0x80) {
        kinds.push_back(TSectorKind::Mode1);
      } else {
        kinds.push_back(control >> (5 + i % 3) & 1 ? TSectorKind::Mode2Form2 : TSectorKind::Mode2Form1);
      }
    }
    // 2,336-byte records are Mode 2 alone.
    if (shape == kHeaderless) {
      for (TSectorKind& kind : kinds) {
        if (kind == TSectorKind::Mode1) kind = TSectorKind::Mode2Form1;
      }
    }
    container = Dumped(MakeRawImage(kinds, rest), shape, param);
  }
  TRewriteOptions options;
  options.SemiTransparent = control & 1;
  options.BlackTransparent = control & 2;
  options.MakeBackup = control & 4;
  options.LargePalettes = control & 8;

  for (const auto& entry : fs::directory_iterator(FuzzFolder())) fs::remove(entry.path());
  const fs::path path = FuzzFolder() / "GAME.BIN";
  Store(path, container);
  // 2,336-byte records are scanned through their sheet, as they must be.
  fs::path named = path;
  if (shape == kHeaderless) {
    named = FuzzFolder() / "GAME.CUE";
    const std::string sheet = "FILE \"GAME.BIN\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n";
    Store(named, Bytes(sheet.begin(), sheet.end()));
  }
  const std::vector<Sector> sectors = SectorsOf(container, shape == kHeaderless);

  TRewriteOptions dry = options;
  dry.DryRun = true;
  const Run planned = Scan(named.string(), dry);
  if (LoadFile(path) != container) Fail("a dry run changed the container");
  const Run done = Scan(named.string(), options);
  if (planned.Containers != done.Containers) Fail("the real run did otherwise than the dry run said");
  if (planned.Images.size() != done.Images.size()) Fail("the real run found other images");
  for (std::size_t i = 0; i < done.Images.size(); ++i) {
    if (planned.Images[i].Offset != done.Images[i].Offset || planned.Images[i].Outcome != done.Images[i].Outcome) {
      Fail("an image fared otherwise than the dry run said");
    }
  }

  const Bytes after = LoadFile(path);
  if (after.size() != container.size()) Fail("the container's length changed");
  const std::vector<bool> may = MayChange(container, done.Images, sectors);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != container[i] && !may[i]) Fail("a byte changed outside the palettes and their sectors' codes");
  }
  if ((after != container) != (done.Containers[0] == TFileOutcome::Rewritten)) {
    Fail("the container was changed or not against its report");
  }
  for (const Sector& s : sectors) {
    if (s.Sound && !SectorVerifies(Whole(after, s).data(), s.Kind)) Fail("a sector that verified no longer does");
  }

  const bool backedUp = options.MakeBackup && done.Containers[0] == TFileOutcome::Rewritten;
  std::size_t names = 0;
  for (const auto& entry : fs::directory_iterator(FuzzFolder())) {
    ++names;
    const std::string name = entry.path().filename().string();
    if (name != "GAME.BIN" && name != "GAME.CUE" && !(backedUp && name == "GAME.BAK")) {
      Fail("a file left beside the container");
    }
  }
  if (names != (backedUp ? 2u : 1u) + (shape == kHeaderless)) Fail("the backup asked for is missing");
  if (backedUp && LoadFile(FuzzFolder() / "GAME.BAK") != container) Fail("the backup does not hold the former bytes");

  options.MakeBackup = false;
  const Run again = Scan(named.string(), options);
  if (again.Containers[0] == TFileOutcome::Rewritten || LoadFile(path) != after) Fail("a second run changed more");
  return 0;
}
