// Fuzzes scan mode. The first byte picks the options and the container: the
// rest of the input as a file, or as the user data of a raw disc image's
// sectors (Form 1, Form 2 or Mode 1, each with its codes), dumped in one of
// the shapes dumps come in (picked by the next two bytes): as it is, bytes
// appended or cut off, a pregap of silence in front, a damaged first header,
// subchannel after each sector, 2,336-byte records through a cue sheet, bytes
// inserted that put the rest out of line; a first address damaged into
// another address; the data after more than 4,096 sectors of audio, bare or
// through its sheet; the raw image stored as a file of an ISO 9660 volume
// past its first MiB, beside a file of the input's bytes (the volume raw or
// an .iso); 2,336-byte records at odd phases named without a sheet; one of
// its sectors among the input's plain bytes. Or a CHD chdman made for the
// tests (a compressed one: its map and hunks carry their CRCs), its map or
// its hunks damaged, or the file cut short, by the rest of the input, and
// patched by --patch ppf, dry and for real: whatever the damage, no crash,
// the CHD is never written, no image is reported that the undamaged CHD
// does not hold, and a patch, where one is made, is the undamaged one's.
// The container is scanned dry, then for real, then again. Whatever the bytes:
//  - the dry run reports what the real run then does, image by image;
//  - the real run changes no byte but the palettes of the images it reports
//    and the codes of the sound sectors those palettes lie in: no palette
//    lies in a sector's header, codes or a Form 2 sector, wherever the
//    sectors stand;
//  - no byte of what looks like a raw sector (a sync pattern and header, and
//    the 2,352 bytes from there on), wherever it stands in the file or in
//    the user data of its data sectors, changes outside the sector rules;
//  - every sector that verified before still verifies, by the tests' own
//    sector judge; 2,336-byte records named without their sheet, one of
//    which verifies, are left as they are;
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
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DiscShapes.h"
#include "FuzzFolder.h"
#include "SectorJudge.h"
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
  std::string File;  // of the disc's file system, and the offset in it
  std::uint64_t InFile = 0;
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
      Kept.Images.push_back({file.Image->ContainerOffset, file.Outcome, file.Image->PaletteEntries, file.Image->Pieces,
                             file.Image->File, file.Image->Offset});
    } else if (file.Container) {
      Kept.Containers.push_back(file.Outcome);
    }
  }

 private:
  Run& Kept;
};

Run Scan(const std::string& named, const TRewriteOptions& options, TPatchFormat patch = TPatchFormat::None) {
  Run run;
  TRequest request;
  request.Names = {named};
  request.Options = options;
  request.Scan = true;
  request.Patch = patch;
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

// A dry run over other bytes, in a folder of their own: what the same data
// gives in another shape.
Run ScanOther(const Bytes& bytes, const TRewriteOptions& options) {
  const fs::path folder = FuzzFolder() / "other";
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  Store(folder / "OTHER.DAT", bytes);
  TRewriteOptions dry = options;
  dry.DryRun = true;
  dry.MakeBackup = false;
  return Scan((folder / "OTHER.DAT").string(), dry);
}

// Images by where they lie (shifted by `shift`, or by their offset in
// their file of the disc where `inFile` names it) and how they fare.
std::vector<std::pair<std::uint64_t, TFileOutcome>> Placed(const Run& run, std::uint64_t shift,
                                                           const std::string& inFile = {}) {
  std::vector<std::pair<std::uint64_t, TFileOutcome>> placed;
  for (const Seen& image : run.Images) {
    if (!inFile.empty() && image.File != inFile) continue;
    placed.emplace_back((inFile.empty() ? image.Offset : image.InFile) + shift, image.Outcome);
  }
  return placed;
}

using judge::TKind;

// Where a kind of sector keeps its user data and its codes (ECMA-130).
std::size_t DataAt(TKind kind) {
  return kind == TKind::Mode1 ? 16 : 24;
}
std::size_t DataSize(TKind kind) {
  return kind == TKind::Mode2Form2 ? 2324 : kSectorDataSize;
}
std::size_t CodesAt(TKind kind) {
  return kind == TKind::Mode1 ? 2064 : kind == TKind::Mode2Form1 ? 2072 : 2348;
}
bool IsData(TKind kind) {
  return kind == TKind::Mode1 || kind == TKind::Mode2Form1;
}

// A sync pattern and a header a sector holds: minute, second and frame in
// BCD, mode 0 to 2. Its address in frames, where it is one.
bool LooksLikeSector(const std::uint8_t* bytes, std::uint32_t* address = nullptr) {
  static const std::uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  if (std::memcmp(bytes, kSync, sizeof kSync) != 0) return false;
  for (int i = 12; i < 15; ++i) {
    if ((bytes[i] & 0x0F) > 9 || (bytes[i] >> 4) > 9) return false;
  }
  const auto number = [&](int i) { return std::uint32_t((bytes[i] >> 4) * 10 + (bytes[i] & 0x0F)); };
  if (number(13) >= 60 || number(14) >= 75 || bytes[15] > 2) return false;
  if (address) *address = (number(12) * 60 + number(13)) * 75 + number(14);
  return true;
}

// Each offset of `bytes` where a sync pattern could begin (its ten FF
// bytes there), found a run of FF at a time: for large containers.
template <typename TEach>
void EachSyncCandidate(const std::uint8_t* bytes, std::size_t size, TEach each) {
  for (std::size_t at = 1; at + kSectorHeadSize <= size + 1;) {
    const void* ff = std::memchr(bytes + at, 0xFF, size - at);
    if (!ff) return;
    const std::size_t run = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - bytes);
    if (run + kSectorHeadSize - 1 > size) return;
    if (bytes[run - 1] == 0) each(run - 1);
    at = run + 1;
  }
}

// The first offset at which two byte strings differ, from `from` on, or their size.
std::size_t FirstDifference(const Bytes& a, const Bytes& b, std::size_t from) {
  constexpr std::size_t kBlock = 4096;
  while (from < a.size()) {
    const std::size_t count = std::min(kBlock, a.size() - from);
    if (std::memcmp(a.data() + from, b.data() + from, count) != 0) {
      while (a[from] == b[from]) ++from;
      return from;
    }
    from += count;
  }
  return a.size();
}

// A sector of the container as it stood before: where it lies, its kind,
// whether its codes held, and its address.
struct Sector {
  std::uint64_t At;         // its first byte in the file, as a whole sector
  std::size_t Missing = 0;  // a 2,336-byte record: the sync and header it lacks
  TKind Kind;
  bool Sound;
  std::uint32_t Address = 0;
  std::uint64_t End() const { return At + kRawSectorSize - Missing; }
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
// which another sector follows a stride later (2,352 or 2,448 bytes); and,
// where the dump is of 2,336-byte records, each record from `phase` on.
std::vector<Sector> SectorsOf(const Bytes& container, bool headerless, std::size_t phase = 0) {
  std::vector<Sector> sectors;
  if (headerless) {
    for (std::uint64_t at = phase; at + 2336 <= container.size(); at += 2336) {
      Sector s{at, kSectorHeadSize, TKind::None, false};
      const Bytes whole = Whole(container, s);
      s.Kind = judge::KindOf(whole.data());
      s.Sound = judge::Verifies(whole.data(), s.Kind);
      sectors.push_back(s);
    }
    return sectors;
  }
  const auto startsSector = [&](std::uint64_t at) {
    return at + kMode2HeadSize <= container.size() && LooksLikeSector(container.data() + at) &&
           judge::KindOf(container.data() + at) != TKind::None;
  };
  std::uint64_t next = 0;  // past the sector last taken
  EachSyncCandidate(container.data(), container.size(), [&](std::size_t at) {
    std::uint32_t address = 0;
    if (at < next || at + kRawSectorSize > container.size() || !LooksLikeSector(container.data() + at, &address)) {
      return;
    }
    const TKind kind = judge::KindOf(container.data() + at);
    if (kind == TKind::None) return;
    const bool sound = judge::Verifies(container.data() + at, kind);
    // A Form 2 sector need not carry an EDC: one of zero proves nothing.
    const std::uint8_t* edc = container.data() + at + CodesAt(kind);
    const bool proven = sound && (kind != TKind::Mode2Form2 || (edc[0] | edc[1] | edc[2] | edc[3]) != 0);
    if (!proven && !startsSector(at + 2352) && !startsSector(at + 2448)) return;
    sectors.push_back({at, 0, kind, sound, address});
    next = at + kRawSectorSize;
  });
  return sectors;
}

// The sector holding byte `at`, or none.
const Sector* SectorAt(const std::vector<Sector>& sectors, std::uint64_t at) {
  const auto after =
      std::upper_bound(sectors.begin(), sectors.end(), at, [](std::uint64_t a, const Sector& s) { return a < s.At; });
  if (after == sectors.begin()) return nullptr;
  const Sector& s = *std::prev(after);
  return at < s.End() ? &s : nullptr;
}

bool InUserData(const Sector& s, std::uint64_t at) {
  const std::uint64_t inSector = at - s.At + s.Missing;
  return s.Kind != TKind::None && inSector >= DataAt(s.Kind) && inSector < DataAt(s.Kind) + DataSize(s.Kind);
}

// The bytes that stand in what looks like a raw sector, and which only the
// sector rules may write: in the file, the 2,352 bytes from each sync
// pattern and header that is neither one of its sectors nor inside a sound
// sector's user data (`plain`); and, in the user data of each run of sound
// data sectors one after another (of one kind, at their stride, their
// addresses following), read as one stream, the 2,352 from each one there
// (`inner`): a raw image stored in the disc's data.
void SectorLikeBytes(const Bytes& container, const std::vector<Sector>& sectors, std::vector<bool>& plain,
                     std::vector<bool>& inner) {
  plain.assign(container.size(), false);
  inner.assign(container.size(), false);
  EachSyncCandidate(container.data(), container.size(), [&](std::size_t at) {
    if (!LooksLikeSector(container.data() + at)) return;
    const Sector* in = SectorAt(sectors, at);
    if (in && (in->At == at || (in->Sound && InUserData(*in, at)))) return;
    std::fill(plain.begin() + static_cast<std::ptrdiff_t>(at),
              plain.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(at + kRawSectorSize, plain.size())),
              true);
  });
  for (std::size_t first = 0; first < sectors.size();) {
    std::size_t last = first;
    if (!sectors[first].Sound || !IsData(sectors[first].Kind)) {
      ++first;
      continue;
    }
    while (last + 1 < sectors.size()) {
      const Sector& a = sectors[last];
      const Sector& b = sectors[last + 1];
      const std::uint64_t stride = b.At - a.At;
      const bool follows =
          a.Missing ? stride == 2336 : (stride == 2352 || stride == 2448) && b.Address == a.Address + 1;
      if (!follows || !b.Sound || b.Kind != a.Kind) break;
      ++last;
    }
    // Each sector's user data in turn, and where each lies in the file.
    std::vector<std::uint64_t> where;
    Bytes stream;
    for (std::size_t k = first; k <= last; ++k) {
      where.push_back(sectors[k].At + DataAt(sectors[k].Kind) - sectors[k].Missing);
      stream.insert(stream.end(), container.begin() + static_cast<std::ptrdiff_t>(where.back()),
                    container.begin() + static_cast<std::ptrdiff_t>(where.back() + kSectorDataSize));
    }
    EachSyncCandidate(stream.data(), stream.size(), [&](std::size_t at) {
      if (!LooksLikeSector(stream.data() + at)) return;
      for (std::size_t i = at; i < std::min(at + kRawSectorSize, stream.size()); ++i) {
        inner[where[i / kSectorDataSize] + i % kSectorDataSize] = true;
      }
    });
    first = last + 1;
  }
}

// The bytes the images reported may change: their palettes, and the codes
// of every sound data sector holding a byte of one. A palette byte in any
// other part of a sector is a byte written outside the sector rules. An
// image left with its notice changes nothing (one in bytes that look like
// raw sectors lies anywhere in them).
std::vector<bool> MayChange(const Bytes& container, const std::vector<Seen>& images,
                            const std::vector<Sector>& sectors) {
  std::vector<bool> may(container.size(), false);
  for (const Seen& image : images) {
    if (image.Outcome == TFileOutcome::Notice) continue;
    std::uint64_t logical = 0;  // bytes of the image before this piece
    const std::uint64_t from = 20;
    const std::uint64_t to = 20 + 2 * image.PaletteEntries;
    for (const auto& [offset, length] : image.Pieces) {
      for (std::uint64_t i = 0; i < length; ++i, ++logical) {
        if (logical < from || logical >= to) continue;
        const std::uint64_t at = offset + i;
        if (at >= may.size()) Fail("an image reported past the container's end");
        may[at] = true;
        const Sector* in = SectorAt(sectors, at);
        if (!in) continue;
        const std::uint64_t inSector = at - in->At + in->Missing;
        if (!IsData(in->Kind) || inSector < DataAt(in->Kind) || inSector >= DataAt(in->Kind) + kSectorDataSize) {
          Fail("a palette reported outside a data sector's user data");
        }
        const std::uint64_t codes = in->At + CodesAt(in->Kind) - in->Missing;
        std::fill(may.begin() + static_cast<std::ptrdiff_t>(codes),
                  may.begin() + static_cast<std::ptrdiff_t>(in->End()), true);
      }
    }
  }
  return may;
}

enum Shape {
  kAsIs,
  kAppended,
  kCut,
  kPregap,
  kDamaged,
  kSubchannel,
  kHeaderless,
  kOutOfLine,
  kDamagedAddress,  // the first sector's address another valid one
  kLongAudio,       // the data after more than 4,096 sectors of audio
  kInnerRaw,        // the raw image as a file of an ISO 9660 volume, past its first MiB
  kHeaderlessBare,  // 2,336-byte records at an odd phase, named without a sheet
  kLone,            // one of its sectors among the input's plain bytes
  kChd,             // a CHD chdman made, damaged
  kShapes
};

// The raw image dumped in `shape`; `param` says how much.
Bytes Dumped(const Bytes& raw, const Bytes& plain, int shape, std::uint8_t param) {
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
    case kDamagedAddress: {
      dump = raw;
      // 00:02:01 for 00:02:00, or 00:00:00, or another.
      const unsigned addresses[] = {151, 0, 150u + param};
      SetAddress(dump, 0, addresses[param % 3]);
      break;
    }
    case kLongAudio:
      dump = Joined({AudioSectors(4097 + param % 64, param), raw});
      break;
    case kInnerRaw: {
      const std::uint32_t inner = 520 + param % 64;
      const Bytes volume =
          MakeIso({{"ARCH.BIN", 20, plain}, {"INNER.BIN", inner, raw}}, inner + raw.size() / kSectorDataSize + 2);
      dump = param & 0x80 ? Form1Disc(volume) : volume;
      break;
    }
    case kHeaderlessBare: {
      const Bytes records = HeaderlessRecords(raw);
      dump = param & 0x80 ? Joined({Filler(param % 5 + 1, param), records})
                          : Bytes(records.begin() + std::min<std::size_t>(records.size(), param % 64), records.end());
      break;
    }
    case kLone: {
      const std::size_t at = plain.empty() ? 0 : param * 61u % (plain.size() + 1);
      Bytes sector(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(std::min(raw.size(), kRawSectorSize)));
      if (param & 0x40) std::fill(sector.begin() + 2064, sector.end(), 0);  // its codes not holding
      dump = Joined({Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(at)), sector,
                     Bytes(plain.begin() + static_cast<std::ptrdiff_t>(at), plain.end())});
      break;
    }
    default:
      dump = raw;
  }
  return dump;
}

// The CHDs chdman made that the CHD shape damages: compressed by each codec.
const char* const kChds[] = {"mode2-cdlz",  "mixed-cdzl",      "gaps-cdfl",    "cooked-cdlz",
                             "pregap-cdzl", "headerless-cdfl", "mixed-default"};

// What the undamaged CHD gives: its images, and its patch.
struct TUndamaged {
  Bytes Chd;
  Run Found;
  Bytes Patch;
};

const TUndamaged& Undamaged(std::size_t which, const TRewriteOptions& options) {
  static std::map<std::pair<std::size_t, unsigned>, TUndamaged> known;
  const unsigned key = unsigned(options.SemiTransparent) | unsigned(options.BlackTransparent) << 1 |
                       unsigned(options.LargePalettes) << 2;
  TUndamaged& undamaged = known[{which, key}];
  if (undamaged.Chd.empty()) {
    undamaged.Chd = LoadFile(fs::path(QUORVEL_CHD_FIXTURES) / (std::string(kChds[which]) + ".chd"));
    if (undamaged.Chd.empty()) Fail("no CHD fixture (made by tests/chd/make-chd-fixtures)");
    const fs::path folder = FuzzFolder() / ("undamaged-" + std::to_string(which) + "-" + std::to_string(key));
    fs::create_directories(folder);
    Store(folder / "GAME.CHD", undamaged.Chd);
    undamaged.Found = Scan((folder / "GAME.CHD").string(), options, TPatchFormat::Ppf);
    undamaged.Patch = LoadFile(folder / "GAME.ppf");
    if (undamaged.Found.Containers[0] != TFileOutcome::Rewritten || undamaged.Patch.empty()) {
      Fail("an undamaged CHD gave no patch");
    }
  }
  return undamaged;
}

// Where an image lies and what it is, whatever became of it.
using TPlace = std::tuple<std::uint64_t, std::uint64_t, std::string, std::uint64_t>;
std::set<TPlace> PlacesOf(const Run& run) {
  std::set<TPlace> places;
  for (const Seen& image : run.Images) places.insert({image.Offset, image.PaletteEntries, image.File, image.InFile});
  return places;
}

// A CHD damaged as `damage` says: four bytes an edit (the region, the map
// or the hunks, two of where in it, a byte to XOR there); with `cut`, the
// file cut short where its first two bytes say.
void FuzzChd(std::uint8_t param, const Bytes& damage, TRewriteOptions options) {
  options.MakeBackup = false;
  const std::size_t which = param % std::size(kChds);
  const TUndamaged& undamaged = Undamaged(which, options);
  Bytes chd = undamaged.Chd;
  const auto big = [&](std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | chd[at + std::size_t(i)];
    return value;
  };
  // chdman writes the hunks after the metadata and the map after them.
  const std::uint64_t map = big(40, 8);
  const std::uint64_t hunks = big(map + 4, 6);
  for (std::size_t at = 0; at + 4 <= damage.size(); at += 4) {
    const std::uint64_t where = std::uint64_t(damage[at + 1]) << 8 | damage[at + 2];
    const std::uint64_t offset =
        damage[at] & 1 ? map + where % (chd.size() - map) : hunks + where * (map - hunks) / 65536;
    chd[offset] ^= damage[at + 3];
  }
  if (param & 0x80 && damage.size() >= 2) chd.resize(std::size_t(damage[0] << 8 | damage[1]) * chd.size() / 65536);

  for (const auto& entry : fs::directory_iterator(FuzzFolder())) {
    if (entry.path().filename().string().rfind("undamaged-", 0) != 0) fs::remove_all(entry.path());
  }
  const fs::path path = FuzzFolder() / "GAME.CHD";
  Store(path, chd);
  TRewriteOptions dry = options;
  dry.DryRun = true;
  const Run planned = Scan(path.string(), dry, TPatchFormat::Ppf);
  const Run done = Scan(path.string(), options, TPatchFormat::Ppf);
  if (LoadFile(path) != chd) Fail("a CHD was written");
  if (planned.Containers != done.Containers) Fail("the real run did otherwise than the dry run said");
  if (PlacesOf(planned) != PlacesOf(done)) Fail("the real run found other images");
  const std::set<TPlace> held = PlacesOf(undamaged.Found);
  for (const TPlace& place : PlacesOf(done)) {
    if (!held.count(place)) Fail("an image the undamaged CHD does not hold");
  }
  const bool patched = done.Containers[0] == TFileOutcome::Rewritten;
  std::size_t names = 0;
  for (const auto& entry : fs::directory_iterator(FuzzFolder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("undamaged-", 0) == 0) continue;
    ++names;
    if (name != "GAME.CHD" && !(patched && name == "GAME.ppf")) Fail("a file left beside the CHD");
  }
  if (names != 1u + patched) Fail("a patch said to be written is missing");
  if (patched && LoadFile(FuzzFolder() / "GAME.ppf") != undamaged.Patch) Fail("a patch other than the undamaged CHD's");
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
  TRewriteOptions options;
  options.SemiTransparent = control & 1;
  options.BlackTransparent = control & 2;
  options.MakeBackup = control & 4;
  options.LargePalettes = control & 8;
  if (shape == kChd) {
    FuzzChd(param, rest, options);
    return 0;
  }
  Bytes container = rest;
  std::uint32_t audio = 0;  // sectors of audio before the data
  std::vector<TSectorKind> kinds;
  if (raw) {
    // Raw sectors: Mode 1 throughout, or Mode 2 with Form 2 where bits 5 to 7 say.
    for (std::size_t i = 0; i <= rest.size() / kSectorDataSize && i < 16; ++i) {
      if (control & 0x20 && control & 0x40 && control & 0x80) {
        kinds.push_back(TSectorKind::Mode1);
      } else {
        kinds.push_back(control >> (5 + i % 3) & 1 ? TSectorKind::Mode2Form2 : TSectorKind::Mode2Form1);
      }
    }
    // 2,336-byte records are Mode 2 alone.
    if (shape == kHeaderless || shape == kHeaderlessBare) {
      for (TSectorKind& kind : kinds) {
        if (kind == TSectorKind::Mode1) kind = TSectorKind::Mode2Form1;
      }
    }
    // After audio, the data's addresses follow the audio's sectors on the disc.
    if (shape == kLongAudio) audio = 4097 + param % 64;
    container = Dumped(MakeRawImage(kinds, rest, 150 + audio), rest, shape, param);
  }

  for (const auto& entry : fs::directory_iterator(FuzzFolder())) {
    if (entry.path().filename().string().rfind("undamaged-", 0) != 0) fs::remove_all(entry.path());
  }
  const fs::path path = FuzzFolder() / "GAME.BIN";
  Store(path, container);
  // 2,336-byte records are scanned through their sheet, as they must be; data
  // after audio through its sheet or bare.
  fs::path named = path;
  std::string sheet;
  if (shape == kHeaderless) {
    sheet = "FILE \"GAME.BIN\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n";
  } else if (shape == kLongAudio && param & 0x80) {
    char time[16];
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", audio / 75 / 60, audio / 75 % 60, audio % 75);
    sheet = std::string(
                "FILE \"GAME.BIN\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 MODE2/2352\n"
                "    INDEX 01 ") +
            time + "\n";
  }
  if (!sheet.empty()) {
    named = FuzzFolder() / "GAME.CUE";
    Store(named, Bytes(sheet.begin(), sheet.end()));
  }
  // 2,336-byte records named without their sheet: where one of them holds
  // its codes in the first MiB, they are known, and left as they are.
  const std::size_t phase = shape == kHeaderlessBare ? (param & 0x80 ? param % 5 + 1 : (2336 - param % 64) % 2336) : 0;
  bool records = false;
  if (shape == kHeaderlessBare) {
    for (const Sector& s : SectorsOf(container, true, phase)) {
      const Bytes whole = Whole(container, s);
      const std::uint8_t* edc = whole.data() + CodesAt(s.Kind);
      records = records || (s.At + 2336 <= (1u << 20) && s.Sound && (whole[16] | whole[17] | whole[18] | whole[19]) &&
                            (s.Kind != TKind::Mode2Form2 || (edc[0] | edc[1] | edc[2] | edc[3])));
    }
  }
  const std::vector<Sector> sectors = SectorsOf(container, shape == kHeaderless, 0);
  std::vector<bool> plain, inner;
  SectorLikeBytes(container, sectors, plain, inner);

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
  if (records && after != container) Fail("2,336-byte records named without their sheet were written");
  const std::vector<bool> may = MayChange(container, done.Images, sectors);
  for (std::size_t i = FirstDifference(after, container, 0); i < after.size();
       i = FirstDifference(after, container, i + 1)) {
    if (!may[i]) Fail("a byte changed outside the palettes and their sectors' codes");
    const Sector* in = SectorAt(sectors, i);
    const bool bySectorRules = in && in->Sound && IsData(in->Kind);
    if (bySectorRules ? InUserData(*in, i) && inner[i] : plain[i]) {
      Fail("a byte of a sector-structured region changed outside the sector rules");
    }
  }
  if ((after != container) != (done.Containers[0] == TFileOutcome::Rewritten)) {
    Fail("the container was changed or not against its report");
  }
  for (const Sector& s : sectors) {
    const Bytes now = Whole(after, s);
    if (s.Sound && now != Whole(container, s) && !judge::Verifies(now.data(), s.Kind)) {
      Fail("a sector that verified no longer does");
    }
  }

  // Shapes that lose no image: the same data gives the same images as the
  // same sectors dumped as they are (after audio; a damaged first address
  // losing its sector alone, as if it held no sector), or as a plain file
  // (an ISO 9660 file beside a raw image stored in the volume).
  const auto same = [&](const char* what, const std::vector<std::pair<std::uint64_t, TFileOutcome>>& expected,
                        const std::vector<std::pair<std::uint64_t, TFileOutcome>>& found) {
    if (expected != found) Fail(what);
  };
  if (shape == kLongAudio && (sheet.size() > 0 || kinds.size() > 1)) {
    same("data after audio gave other images than its sectors alone",
         Placed(ScanOther(MakeRawImage(kinds, rest), options), std::uint64_t(audio) * kRawSectorSize),
         Placed(planned, 0));
  } else if (shape == kDamagedAddress && kinds.size() > 2) {
    Bytes lost = MakeRawImage(kinds, rest);
    std::fill_n(lost.begin(), kRawSectorSize, 0);
    same("a damaged first address lost more than its sector", Placed(ScanOther(lost, options), 0), Placed(planned, 0));
  } else if (shape == kInnerRaw) {
    bool starts = false;
    EachSyncCandidate(rest.data(), rest.size(),
                      [&](std::size_t at) { starts = starts || LooksLikeSector(rest.data() + at); });
    const Run plainRun = starts ? Run{} : ScanOther(rest, options);
    if (!starts && plainRun.Containers[0] != TFileOutcome::Notice) {
      same("a file beside a raw image in the volume gave other images than its bytes alone", Placed(plainRun, 0),
           Placed(planned, 0, "ARCH.BIN"));
    }
  }

  const bool backedUp = options.MakeBackup && done.Containers[0] == TFileOutcome::Rewritten;
  std::size_t names = 0;
  for (const auto& entry : fs::directory_iterator(FuzzFolder())) {
    const std::string name = entry.path().filename().string();
    if (name == "other" || name.rfind("undamaged-", 0) == 0) continue;
    ++names;
    if (name != "GAME.BIN" && name != "GAME.CUE" && !(backedUp && name == "GAME.BAK")) {
      Fail("a file left beside the container");
    }
  }
  if (names != (backedUp ? 2u : 1u) + !sheet.empty()) Fail("the backup asked for is missing");
  if (backedUp && LoadFile(FuzzFolder() / "GAME.BAK") != container) Fail("the backup does not hold the former bytes");

  options.MakeBackup = false;
  const Run again = Scan(named.string(), options);
  if (again.Containers[0] == TFileOutcome::Rewritten || LoadFile(path) != after) Fail("a second run changed more");
  return 0;
}
