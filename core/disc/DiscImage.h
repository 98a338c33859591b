// What kind of container a file is, and where the data that images may lie
// in sits in it: a raw disc image's sectors, a 2,048-byte image's, or plain
// bytes. Pure logic over bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Notices.h"
#include "disc/CdSector.h"

// Where a raw image's sectors lie: a record of `Stride` bytes each, the
// first at `Phase`. A record is a whole 2,352-byte sector, with 96 bytes of
// subchannel after it at a stride of 2,448; at a stride of 2,336 it is a
// Mode 2 sector without its sync and header (which its codes do not cover).
// What lies before the first record or after the last whole one is no
// sector's, and never written.
struct TSectorLayout {
  static constexpr std::uint32_t kPlain = 2352;
  static constexpr std::uint32_t kWithSubchannel = 2448;
  static constexpr std::uint32_t kHeaderless = 2336;

  std::uint64_t Phase = 0;
  std::uint32_t Stride = kPlain;

  bool Headerless() const { return Stride == kHeaderless; }
  // The bytes of a whole sector a record leaves out, at its start.
  std::uint32_t Missing() const { return Headerless() ? std::uint32_t(kSectorHeadSize) : 0; }
  // The bytes of a whole sector a record holds.
  std::uint32_t Held() const { return std::uint32_t(kRawSectorSize) - Missing(); }
  std::uint64_t RecordAt(std::uint64_t index) const { return Phase + index * Stride; }
  // Where byte `inSector` of sector `index` (as a whole 2,352-byte sector)
  // lies in the file; never one a record leaves out.
  std::uint64_t FileOffset(std::uint64_t index, std::uint64_t inSector) const {
    return RecordAt(index) + inSector - Missing();
  }
  // The record that byte `offset` (at Phase or after) lies in.
  std::uint64_t SectorOf(std::uint64_t offset) const { return (offset - Phase) / Stride; }
  std::uint64_t Sectors(std::uint64_t fileSize) const { return fileSize > Phase ? (fileSize - Phase) / Stride : 0; }
};

// Where a file's records lie on the disc, counted as emulators count the
// disc they apply a PPF patch to: in 2,352-byte disc sectors from track 1's
// INDEX 01 (disc sector 0, at 00:02:00), a patch's offset being the disc
// sector times 2,352 plus the byte in it, whatever the file's layout. A
// pregap before INDEX 01 has negative sectors; what no disc sector holds (a
// record's subchannel, bytes before the first record or after the last
// whole one, records the disc leaves out) has none.
struct TDiscPlace {
  // How the file holds the sectors: records of `Stride` bytes from `Phase`,
  // each holding `Held` bytes of its sector from byte `InSector`: 2,352 from
  // 0 (2,448-byte records the same, their subchannel after), 2,336 from 16
  // (Mode 2 without sync and header), 2,048 from 16 (Mode 1's user data).
  std::uint64_t Phase = 0;
  std::uint32_t Stride = TSectorLayout::kPlain;
  std::uint32_t InSector = 0;
  std::uint32_t Held = TSectorLayout::kPlain;
  // Runs of records, in increasing order, and the disc sector of each run's first.
  struct TSpan {
    std::uint64_t FirstRecord = 0;
    std::uint64_t Records = 0;
    std::int64_t FirstSector = 0;
  };
  std::vector<TSpan> Spans;

  // The disc sector record `index` is, where the disc holds it.
  std::optional<std::int64_t> SectorOf(std::uint64_t index) const;
  // Where byte `offset` of the file lies on the disc: its disc sector times
  // 2,352 plus its byte in that sector.
  std::optional<std::int64_t> DiscOffsetOf(std::uint64_t offset) const;
  // The other way: where the file holds the disc's byte `discOffset`, if it does.
  std::optional<std::uint64_t> FileOffsetOf(std::int64_t discOffset) const;
  // How many bytes from `offset` on lie in a row on the disc as they do in
  // the file (to the end of the record's bytes the disc holds); 0 where
  // `offset` is none the disc holds.
  std::uint64_t HeldFrom(std::uint64_t offset) const;
};

// A raw image named without a sheet: its records from the first on, record
// 0 being disc sector `firstSector` (its own address less 00:02:00).
TDiscPlace BareDiscPlace(const TSectorLayout& layout, std::uint64_t fileSize, std::int64_t firstSector);

enum class TContainerFormat {
  Plain,       // any file: its bytes as they are
  RawDisc,     // raw sectors (a .bin or .img, or a cue sheet's data tracks)
  CookedDisc,  // 2,048-byte sectors (an .iso): plain bytes, sector numbers for names
  Compressed,  // CHD, ECM or PBP: not read
  Refused,     // holds raw sectors this cannot line up: never written as plain data
};

struct TContainerKind {
  TContainerFormat Format = TContainerFormat::Plain;
  TSectorLayout Layout;       // for RawDisc
  std::string Compression;    // for Compressed: "CHD", "ECM" or "PBP"
  TContainerProblem Problem;  // for Refused: why
};

// How much of a file's head KindOf looks at: room for a rip's 150 sectors of
// pregap, with and without subchannel, before the first sector with a sync.
constexpr std::size_t kKindHeadBytes = 1 << 20;

// From the file's head (its first kKindHeadBytes, or all of a smaller file)
// and its size. An ISO 9660 volume descriptor at sector 16 makes a cooked
// image, whatever its files hold. A raw image is known by its
// sectors' sync patterns, wherever they stand: the first that surely begins
// a sector sets the records' stride (2,352, or 2,448 with subchannel) and
// phase; its length and its first sector do not matter, and the reading
// lines up the rest. 2,336-byte records have no sync: known by their codes
// at any phase, they are refused without their cue sheet. `namedCooked`: the
// caller's word that the file's name makes it a 2,048-byte image (an .iso);
// of whole 2,048-byte sectors, it is then a cooked image too.
TContainerKind KindOf(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize, bool namedCooked);

// Reads `size` bytes at `offset` of the data looked at; false where it ends
// sooner.
using TReadAt = std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t size)>;

// Whether raw sectors start at `offset`, where StartsSector holds: the
// sector's codes hold, or another sector starts a stride later. Ordinary
// data never holds them by chance.
bool RawSectorsStartAt(const TReadAt& readAt, std::uint64_t offset);
