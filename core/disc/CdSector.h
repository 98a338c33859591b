// A raw CD-ROM sector of 2,352 bytes (ECMA-130): what kind it is, where its
// user data lies, and its error detection (EDC) and correction (ECC P and Q)
// codes, checked and computed anew. Pure logic, no files.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kRawSectorSize = 2352;
constexpr std::size_t kSectorDataSize = 2048;  // the user data of Mode 1 and Mode 2 Form 1
constexpr std::size_t kSyncSize = 12;
constexpr std::size_t kSectorHeadSize = 16;  // the sync and the header: minute, second, frame, mode
constexpr std::size_t kMode2HeadSize = 24;   // Mode 2: and the subheader, twice

// What every raw sector begins with.
inline constexpr std::uint8_t kSyncPattern[kSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Sector addresses: minutes, seconds and frames of 1/75 s. A disc's first
// data sector (logical sector 0) is at 00:02:00, after a pregap of 150.
constexpr std::uint32_t kFramesPerSecond = 75;
constexpr std::uint32_t kPregapFrames = 150;
constexpr std::uint32_t FramesOf(std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames) {
  return (minutes * 60 + seconds) * kFramesPerSecond + frames;
}

enum class TSectorKind {
  Mode1,       // 2,048 bytes of user data, EDC and ECC
  Mode2Form1,  // 2,048 bytes after the subheader, EDC and ECC
  Mode2Form2,  // XA audio, video: 2,324 bytes after the subheader, an optional EDC
  Other,       // no sync pattern, another mode, or a subheader whose two copies differ
};

// Where each kind of sector keeps what (ECMA-130, 14.3 to 14.5), after the
// sync and the header every kind has: the subheader (Mode 2: file, channel,
// submode, coding; twice), the user data, the EDC (four bytes, over the
// bytes from EdcFrom up to it), and ECC P and Q (over the bytes from the
// header on, up to each; Mode 2 counts its header as zeros). Mode 1 keeps
// eight zero bytes between its EDC and P. 0: the kind has none.
struct TSectorParts {
  TSectorKind Kind;
  std::size_t Subheader;
  std::size_t Data;
  std::size_t DataSize;
  std::size_t EdcFrom;
  std::size_t Edc;
  std::size_t EccP;
  std::size_t EccQ;
};
inline constexpr TSectorParts kSectorParts[] = {
    {TSectorKind::Mode1, 0, kSectorHeadSize, kSectorDataSize, 0, 2064, 2076, 2248},
    {TSectorKind::Mode2Form1, kSectorHeadSize, kMode2HeadSize, kSectorDataSize, kSectorHeadSize, 2072, 2076, 2248},
    {TSectorKind::Mode2Form2, kSectorHeadSize, kMode2HeadSize, 2324, kSectorHeadSize, 2348, 0, 0},
    // Nothing of it is read: its codes begin past its end.
    {TSectorKind::Other, 0, 0, 0, 0, kRawSectorSize, 0, 0},
};
constexpr const TSectorParts& PartsOf(TSectorKind kind) {
  return kSectorParts[static_cast<std::size_t>(kind)];
}
static_assert(PartsOf(TSectorKind::Mode1).Kind == TSectorKind::Mode1 &&
                  PartsOf(TSectorKind::Mode2Form1).Kind == TSectorKind::Mode2Form1 &&
                  PartsOf(TSectorKind::Mode2Form2).Kind == TSectorKind::Mode2Form2 &&
                  PartsOf(TSectorKind::Other).Kind == TSectorKind::Other,
              "the parts in the order of the kinds");
static_assert(PartsOf(TSectorKind::Mode1).Data + kSectorDataSize == PartsOf(TSectorKind::Mode1).Edc &&
                  PartsOf(TSectorKind::Mode2Form1).Data + kSectorDataSize == PartsOf(TSectorKind::Mode2Form1).Edc &&
                  PartsOf(TSectorKind::Mode2Form2).Data + 2324 + 4 == kRawSectorSize,
              "the user data up to the EDC, and a Form 2 sector's to its end");

struct TSectorHeader {
  TSectorKind Kind = TSectorKind::Other;
  std::uint32_t Address = 0;  // the header's minute:second:frame, in frames
};

// Reads the sync pattern, the header and (Mode 2) the subheader.
TSectorHeader ReadSectorHeader(const std::uint8_t* sector);

// The kind a Mode 2 sector is of by its subheader (at `subheader`, eight
// bytes: its two copies must agree): for sectors kept without their sync and
// header, in 2,336-byte records.
TSectorKind Mode2KindOf(const std::uint8_t* subheader);

// Whether `bytes` begin with a sync pattern followed by a header that a
// sector holds (its address in BCD, mode 0, 1 or 2): the start of a raw
// sector, wherever it lies.
bool StartsSector(const std::uint8_t* bytes);

// Where the first sector start (as StartsSector) lies in `count` bytes, whose
// offsets from 0 to count - kSectorHeadSize are looked at; `count` if none.
std::size_t FindSectorStart(const std::uint8_t* bytes, std::size_t count);

// Where a kind of sector keeps its user data.
constexpr std::size_t SectorDataOffset(TSectorKind kind) {
  return PartsOf(kind).Data;
}

// Whether the sector's EDC, and for Mode 1 and Form 1 its ECC P and Q, are
// what its bytes give. A Form 2 sector's EDC of zero means none was written.
bool SectorVerifies(const std::uint8_t* sector, TSectorKind kind);

// Computes the sector's EDC, and for Mode 1 and Form 1 its ECC P and Q, from
// its other bytes, in place. Nothing else of the sector changes.
void EncodeSector(std::uint8_t* sector, TSectorKind kind);

// The same, where `sector` is `former` with some of its user data changed:
// its codes are former's, moved by what changed (they are linear). Where
// former's codes held, this gives what EncodeSector gives; where they did
// not, they stay wrong by as much.
void UpdateSectorCodes(std::uint8_t* sector, const std::uint8_t* former, TSectorKind kind);

// Puts the sync pattern and, for a Mode 1 or Mode 2 sector (by its mode
// byte), ECC P and Q back in place from its other bytes, leaving its header,
// data and EDC as they are: what a compressed image that dropped them needs.
void RestoreSyncAndEcc(std::uint8_t* sector);

// Where EncodeSector writes: the bytes of a sector of this kind that its codes
// take, from the EDC to the end of the sector.
constexpr std::size_t SectorCodesOffset(TSectorKind kind) {
  return PartsOf(kind).Edc;
}

// The sync and a Mode 2 header at address 0 in a sector's first bytes: what
// a 2,336-byte record leaves out of its sector, which its codes do not cover.
void PutMode2Head(std::uint8_t* sector);
