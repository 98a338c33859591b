// A raw CD-ROM sector of 2,352 bytes (ECMA-130): what kind it is, where its
// user data lies, and its error detection (EDC) and correction (ECC P and Q)
// codes, checked and computed anew. Pure logic, no files.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kRawSectorSize = 2352;
constexpr std::size_t kSectorDataSize = 2048;  // the user data of Mode 1 and Mode 2 Form 1
constexpr std::size_t kSyncSize = 12;          // 00, ten times FF, 00
constexpr std::size_t kSectorHeadSize = 16;    // the sync and the header: minute, second, frame, mode
constexpr std::size_t kMode2HeadSize = 24;     // Mode 2: and the subheader, twice

// Sector addresses: minutes, seconds and frames of 1/75 s. A disc's first
// data sector (logical sector 0) is at 00:02:00, after a pregap of 150.
constexpr std::uint32_t kFramesPerSecond = 75;
constexpr std::uint32_t kPregapFrames = 150;
constexpr std::uint32_t FramesOf(std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames) {
  return (minutes * 60 + seconds) * kFramesPerSecond + frames;
}

enum class TSectorKind {
  Mode1,       // 2,048 bytes of user data at 16, EDC and ECC
  Mode2Form1,  // 2,048 bytes at 24 after the subheader, EDC and ECC
  Mode2Form2,  // XA audio, video: 2,324 bytes at 24, an optional EDC
  Other,       // no sync pattern, another mode, or a subheader whose two copies differ
};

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

// Where a kind of sector keeps its 2,048 bytes of user data (Mode 1, Form 1).
std::size_t SectorDataOffset(TSectorKind kind);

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
std::size_t SectorCodesOffset(TSectorKind kind);
