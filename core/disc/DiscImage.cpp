#include "disc/DiscImage.h"

#include <cstring>

#include "system/Paths.h"

namespace {

bool StartsWith(const std::uint8_t* head, std::size_t size, const char* magic, std::size_t length) {
  return size >= length && std::memcmp(head, magic, length) == 0;
}

// ISO 9660's first volume descriptor: "CD001" at sector 16, byte 1.
bool HoldsIsoVolume(const std::uint8_t* head, std::size_t size) {
  const std::size_t at = 16 * kSectorDataSize + 1;
  return size >= at + 5 && std::memcmp(head + at, "CD001", 5) == 0;
}

// Records of 2,336 bytes from the file's start, known by their codes: Form 1
// sectors whose EDC and ECC hold, Form 2 sectors with an EDC that holds.
bool HoldsHeaderlessSectors(const std::uint8_t* head, std::size_t size) {
  constexpr std::size_t kRecord = TSectorLayout::kHeaderless;
  std::uint8_t sector[kRawSectorSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0x00, 0,    0,    0,    2};
  for (std::size_t at = 0; at + kRecord <= size && at < 16 * kRecord; at += kRecord) {
    std::memcpy(sector + kSectorHeadSize, head + at, kRecord);
    const TSectorKind kind = Mode2KindOf(sector + kSectorHeadSize);
    if (kind == TSectorKind::Other) continue;
    const std::size_t codes = SectorCodesOffset(kind);
    const bool hasEdc = sector[codes] | sector[codes + 1] | sector[codes + 2] | sector[codes + 3];
    if (hasEdc && SectorVerifies(sector, kind)) return true;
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

  // Raw sectors: the first that is surely one sets the stride and where the
  // records stand; every sector start in the head must stand there too.
  const TReadAt inHead = [&](std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    if (offset > headSize || size > headSize - offset) return false;
    std::memcpy(out, head + offset, size);
    return true;
  };
  std::vector<std::uint64_t> starts;
  std::uint64_t first = headSize;
  for (std::size_t at = FindSectorStart(head, headSize); at < headSize;
       at += 1 + FindSectorStart(head + at + 1, headSize - at - 1)) {
    starts.push_back(at);
    if (first == headSize && RawSectorsStartAt(inHead, at)) first = at;
  }
  if (first != headSize) {
    kind.Format = TContainerFormat::RawDisc;
    std::uint8_t next[kSectorHeadSize];
    if (!(inHead(first + TSectorLayout::kPlain, next, sizeof next) && StartsSector(next)) &&
        inHead(first + TSectorLayout::kWithSubchannel, next, sizeof next) && StartsSector(next)) {
      kind.Layout.Stride = TSectorLayout::kWithSubchannel;
    }
    kind.Layout.Phase = first % kind.Layout.Stride;
    for (const std::uint64_t at : starts) {
      if (at % kind.Layout.Stride != kind.Layout.Phase) {
        kind.Format = TContainerFormat::Refused;
        kind.Problem = "it holds raw CD sectors that do not stand at one stride (sector at " + std::to_string(at) +
                       " out of line)";
        return kind;
      }
    }
    return kind;
  }
  if (HoldsHeaderlessSectors(head, headSize)) {
    kind.Format = TContainerFormat::Refused;
    kind.Problem = "it holds 2,336-byte sectors, which have no sync: scan it through its cue sheet";
    return kind;
  }
  if (HoldsIsoVolume(head, headSize) || (fileSize % kSectorDataSize == 0 && HasExtension(path, ".iso"))) {
    kind.Format = TContainerFormat::CookedDisc;
  }
  return kind;
}
