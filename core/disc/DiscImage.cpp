#include "disc/DiscImage.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "LittleEndian.h"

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
// Q; a Form 2 record's EDC, where it has one). Looked for at every offset,
// the codes only where the bytes read as a subheader, its two copies
// agreeing, as ordinary data's bytes seldom do. (Subheaders alone, without
// codes, prove nothing: tables of ordinary programs hold runs of them at
// this stride.)
bool HoldsHeaderlessSectors(const std::uint8_t* head, std::size_t size) {
  constexpr std::size_t kRecord = TSectorLayout::kHeaderless;
  // Each check of a record's codes costs a sector's worth: data with a
  // pattern that passes the first looks gets this many.
  constexpr int kChecks = 64;
  std::uint8_t sector[kRawSectorSize];
  PutMode2Head(sector);
  int checks = 0;
  const auto holds = [&](std::size_t at) {
    const std::uint8_t* record = head + at;
    // Not all zero; a channel of 0 to 31; a data sector (Form 1) or one of
    // data, audio or video at most (Form 2); not a pattern the bytes before
    // repeat.
    const std::uint32_t copy = le::Read32(record);
    if (copy != le::Read32(record + 4) || copy == 0 || record[1] >= 32) return false;
    const std::uint8_t submode = record[2];
    const std::uint8_t contents = submode & 0x0E;
    const bool form2 = submode & 0x20;
    if (form2 ? (contents & (contents - 1)) != 0 : (contents != 0x08 || record[3] != 0)) return false;
    if (at >= 8 && std::memcmp(record - 8, record, 8) == 0) return false;
    const TSectorKind kind = form2 ? TSectorKind::Mode2Form2 : TSectorKind::Mode2Form1;
    const std::size_t codes = SectorCodesOffset(kind) - kSectorHeadSize;
    if (!(record[codes] | record[codes + 1] | record[codes + 2] | record[codes + 3])) return false;
    ++checks;
    std::memcpy(sector + kSectorHeadSize, record, kRecord);
    return SectorVerifies(sector, kind);
  };
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, thirteen offsets of them whose four equal the four after.
  for (; at + kRecord <= size && checks < kChecks; at += 13) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(head + at));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(head + at + 4));
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, after)));
    unsigned from = same & (same >> 1) & (same >> 2) & (same >> 3) & 0x1FFFu;
    for (; from != 0; from &= from - 1) {
      const std::size_t k = static_cast<std::size_t>(__builtin_ctz(from));
      if (at + k + kRecord <= size && checks < kChecks && holds(at + k)) return true;
    }
  }
#endif
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  for (; at + kRecord <= size && checks < kChecks; at += 5) {
    // Two copies of file, channel, submode and coding: five offsets at
    // once, by the bytes that equal those four on.
    const std::uint64_t differ = le::Read64(head + at) ^ le::Read64(head + at + 4);
    const std::uint64_t same = ~(((differ & ~kHigh) + ~kHigh) | differ) & kHigh;
    const std::uint64_t from = same & (same >> 8) & (same >> 16) & (same >> 24) & 0x0000008080808080ull;
    for (std::size_t k = 0; k < 5 && (from >> (8 * k + 7)) != 0; ++k) {
      if ((from >> (8 * k + 7) & 1) && at + k + kRecord <= size && checks < kChecks && holds(at + k)) return true;
    }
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

std::optional<std::uint64_t> TDiscPlace::FileOffsetOf(std::int64_t discOffset) const {
  if (discOffset < 0) return std::nullopt;
  const std::int64_t sector = discOffset / std::int64_t(kRawSectorSize);
  const std::uint64_t inSector = std::uint64_t(discOffset) % kRawSectorSize;
  if (inSector < InSector || inSector - InSector >= Held) return std::nullopt;
  for (const TSpan& span : Spans) {
    if (sector >= span.FirstSector && std::uint64_t(sector - span.FirstSector) < span.Records) {
      const std::uint64_t record = span.FirstRecord + std::uint64_t(sector - span.FirstSector);
      return Phase + record * Stride + (inSector - InSector);
    }
  }
  return std::nullopt;
}

std::uint64_t TDiscPlace::HeldFrom(std::uint64_t offset) const {
  if (!DiscOffsetOf(offset)) return 0;
  return Held - (offset - Phase) % Stride;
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

TContainerKind KindOf(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize, bool namedCooked) {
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
    kind.Problem.Fault = TContainerFault::Headerless;
    return kind;
  }
  if (namedCooked && fileSize % kSectorDataSize == 0) kind.Format = TContainerFormat::CookedDisc;
  return kind;
}
