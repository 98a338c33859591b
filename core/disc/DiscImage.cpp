#include "disc/DiscImage.h"

#include <cstring>

#include "system/Paths.h"

namespace {

bool StartsWith(const std::uint8_t* head, std::size_t size, const char* magic, std::size_t length) {
  return size >= length && std::memcmp(head, magic, length) == 0;
}

// ISO 9660's first volume descriptor: "CD001" and version 1 at sector 16.
bool HoldsIsoVolume(const std::uint8_t* head, std::size_t size) {
  const std::size_t at = 16 * kSectorDataSize;
  return size >= at + 7 && std::memcmp(head + at + 1, "CD001", 5) == 0 && head[at + 6] == 1;
}

// Records of 2,336 bytes (Mode 2 sectors without sync and header), wherever
// the first begins: one whose codes hold (a Form 1 record's EDC, ECC P and
// Q; a Form 2 record's EDC, where it has one), or a few in a row at their
// stride whose subheaders read as subheaders. Looked for at every offset:
// a subheader's two copies agree first, as ordinary data's bytes seldom do.
bool HoldsHeaderlessSectors(const std::uint8_t* head, std::size_t size) {
  constexpr std::size_t kRecord = TSectorLayout::kHeaderless;
  constexpr int kInARow = 4;
  // Each check of a record's codes costs a sector's worth: data with a
  // pattern that passes the first looks gets this many.
  constexpr int kChecks = 64;
  if (size < kRecord) return false;
  std::vector<std::uint8_t> inARow(kRecord, 0);
  std::uint8_t sector[kRawSectorSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0x00, 0,    0,    0,    2};
  int checks = 0;
  for (std::size_t at = 0; at + kRecord <= size; ++at) {
    std::uint8_t& row = inARow[at % kRecord];
    const std::uint8_t* record = head + at;
    // Two copies of file, channel, submode and coding; not all zero; not a
    // pattern the bytes before repeat (zeros, fills, tables).
    const bool subheader = std::memcmp(record, record + 4, 4) == 0 && (record[0] | record[1] | record[2] | record[3]) &&
                           record[1] < 32 && !(at >= 8 && std::memcmp(record - 8, record, 8) == 0);
    if (!subheader) {
      row = 0;
      continue;
    }
    if (++row >= kInARow) return true;
    const TSectorKind kind = Mode2KindOf(record);
    const std::size_t codes = SectorCodesOffset(kind) - kSectorHeadSize;
    if (!(record[codes] | record[codes + 1] | record[codes + 2] | record[codes + 3]) || checks >= kChecks) continue;
    ++checks;
    std::memcpy(sector + kSectorHeadSize, record, kRecord);
    if (SectorVerifies(sector, kind)) return true;
  }
  return false;
}
}  // namespace

std::optional<std::int64_t> TDiscPlace::SectorOf(std::uint64_t index) const {
  for (const TSpan& span : Spans) {
    if (index >= span.FirstRecord && index - span.FirstRecord < span.Records) {
      return span.FirstSector + std::int64_t(index - span.FirstRecord);
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> TDiscPlace::DiscOffsetOf(std::uint64_t offset) const {
  if (offset < Phase) return std::nullopt;
  const std::uint64_t inRecord = (offset - Phase) % Stride;
  if (inRecord >= Held) return std::nullopt;
  const std::optional<std::int64_t> sector = SectorOf((offset - Phase) / Stride);
  if (!sector) return std::nullopt;
  return *sector * std::int64_t(kRawSectorSize) + std::int64_t(InSector + inRecord);
}

TDiscPlace BareDiscPlace(const TSectorLayout& layout, std::uint64_t fileSize, std::int64_t firstSector) {
  TDiscPlace place;
  place.Phase = layout.Phase;
  place.Stride = layout.Stride;
  place.InSector = layout.Missing();
  place.Held = layout.Held();
  place.Spans.push_back({0, layout.Sectors(fileSize), firstSector});
  return place;
}

bool RawSectorsStartAt(const TReadAt& readAt, std::uint64_t offset) {
  std::uint8_t sector[kRawSectorSize];
  if (readAt(offset, sector, sizeof sector)) {
    const TSectorKind kind = ReadSectorHeader(sector).Kind;
    const std::size_t codes = SectorCodesOffset(kind);
    const bool hasCodes = kind != TSectorKind::Other &&
                          (kind != TSectorKind::Mode2Form2 ||
                           (sector[codes] | sector[codes + 1] | sector[codes + 2] | sector[codes + 3]) != 0);
    if (hasCodes && SectorVerifies(sector, kind)) return true;
  }
  std::uint8_t next[kSectorHeadSize];
  for (const std::uint32_t stride : {TSectorLayout::kPlain, TSectorLayout::kWithSubchannel}) {
    if (readAt(offset + stride, next, sizeof next) && StartsSector(next)) return true;
  }
  return false;
}

TContainerKind KindOf(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize, const std::string& path) {
  TContainerKind kind;
  if (StartsWith(head, headSize, "MComprHD", 8)) {
    kind.Compression = "CHD";
  } else if (StartsWith(head, headSize, "ECM\0", 4)) {
    kind.Compression = "ECM";
  } else if (StartsWith(head, headSize, "\0PBP", 4)) {
    kind.Compression = "PBP";
  }
  if (!kind.Compression.empty()) {
    kind.Format = TContainerFormat::Compressed;
    return kind;
  }

  // An ISO 9660 volume is read as one, whatever its files hold (a raw
  // image among them is data).
  if (HoldsIsoVolume(head, headSize)) {
    kind.Format = TContainerFormat::CookedDisc;
    return kind;
  }
  // Raw sectors: the first that is surely one sets the stride and where the
  // records stand; the reading lines up the rest.
  const TReadAt inHead = [&](std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    if (offset > headSize || size > headSize - offset) return false;
    std::memcpy(out, head + offset, size);
    return true;
  };
  for (std::size_t at = FindSectorStart(head, headSize); at < headSize;
       at += 1 + FindSectorStart(head + at + 1, headSize - at - 1)) {
    if (!RawSectorsStartAt(inHead, at)) continue;
    kind.Format = TContainerFormat::RawDisc;
    std::uint8_t next[kSectorHeadSize];
    if (!(inHead(at + TSectorLayout::kPlain, next, sizeof next) && StartsSector(next)) &&
        inHead(at + TSectorLayout::kWithSubchannel, next, sizeof next) && StartsSector(next)) {
      kind.Layout.Stride = TSectorLayout::kWithSubchannel;
    }
    kind.Layout.Phase = at % kind.Layout.Stride;
    return kind;
  }
  if (HoldsHeaderlessSectors(head, headSize)) {
    kind.Format = TContainerFormat::Refused;
    kind.Problem = "it holds 2,336-byte sectors, which have no sync: scan it through its cue sheet";
    return kind;
  }
  if (fileSize % kSectorDataSize == 0 && HasExtension(path, ".iso")) kind.Format = TContainerFormat::CookedDisc;
  return kind;
}
