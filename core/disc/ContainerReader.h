// Reading a container for scan mode: its data in runs no image may span (a
// plain file's bytes, or the user data of a raw disc image's data sectors),
// the images in them found and judged as the reading goes, each with where
// its bytes lie in the file. Reads only, front to back, a chunk at a time:
// what it keeps is the chunk and the images found in it, whatever the
// container's size and the number of its images.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Limits.h"
#include "disc/CdSector.h"
#include "disc/CueSheet.h"
#include "disc/DiscImage.h"
#include "disc/Iso9660.h"
#include "tim/TimPalette.h"
#include "tim/TimScan.h"

// Reads up to `count` bytes at `offset` of the container, fewer only where it
// ends; a failure is thrown, and ends the reading.
using TContainerSource = std::function<std::size_t(std::uint64_t offset, std::uint8_t* buffer, std::size_t count)>;

// Where bytes lie in the file: offset and length, in order.
using TPieces = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A run of data no image may span: a plain file's bytes, or the user data of
// consecutive data sectors of one kind, each fitting its place.
struct TRun {
  bool Raw = false;
  TSectorKind Kind = TSectorKind::Other;
  TSectorLayout Layout;
  std::uint64_t FirstSector = 0;
  std::uint64_t CheckedThrough = 0;  // raw: the last sector known to belong to the run
  std::int64_t Base = 0;             // raw: the address its sectors' line gives the file's sector 0

  // Where logical byte `logical` of the run lies in the file.
  std::uint64_t FileOffsetOf(std::uint64_t logical) const;
  // Where `length` logical bytes from `logical` lie in the file, in order.
  TPieces PiecesOf(std::uint64_t logical, std::uint64_t length) const;
  // The same, each piece handed to `piece(offset, length)` in turn until it
  // returns false; false then.
  template <typename TPiece>
  bool EachPiece(std::uint64_t logical, std::uint64_t length, TPiece piece) const {
    while (length > 0) {
      const std::uint64_t take = Raw ? std::min(length, kSectorDataSize - logical % kSectorDataSize) : length;
      if (!piece(FileOffsetOf(logical), take)) return false;
      logical += take;
      length -= take;
    }
    return true;
  }
};

// Why an image found is not to be rewritten.
enum class TImageRefusal {
  None,
  ClutTooLong,   // a palette of more than 256 entries, without --large-palettes
  Unverified,    // raw: a sector of its palette whose codes did not hold: left as it was
  InRawSectors,  // a disc's data: its palette lies in bytes that look like raw CD sectors
};

// Whether an image refused so is left as it is under every way of rewriting.
inline bool LeftAsItIs(TImageRefusal refusal) {
  return refusal == TImageRefusal::Unverified || refusal == TImageRefusal::InRawSectors;
}

// Where records that look like CD sectors (StartsSector) begin in one stream
// the scan reads (a 2,048-byte image's bytes, a data run's user data), as
// far as it has been searched: each byte searched once at most, where an
// image's palette lies within a record's length after it.
class TSectorStarts {
 public:
  void Clear() {
    Starts.clear();
    End = 0;
  }
  // A start, in increasing order; one below what was searched is known already.
  void Add(std::uint64_t at) {
    if (at >= End) Starts.push_back(at);
  }
  // Every start below `end` is known.
  void SearchedTo(std::uint64_t end) { End = std::max(End, end); }
  std::uint64_t Searched() const { return End; }
  // Whether the 2,352 bytes from some start hold a byte of [from, to).
  bool Covers(std::uint64_t from, std::uint64_t to) const;
  // No later question asks of bytes before `at`.
  void Forget(std::uint64_t at);

 private:
  std::deque<std::uint64_t> Starts;
  std::uint64_t End = 0;
};

// One image found, where it lies, and what the rule makes of its palette.
struct TFound {
  TTimImage Image;
  TRun Run;
  std::uint64_t FileOffset = 0;  // where its first byte lies in the container file
  // The file of the disc's file system that holds it, where known, and where
  // in that file it begins.
  std::string InFile;
  std::uint64_t InFileOffset = 0;
  TPaletteCounts Counts;
  TImageRefusal Refusal = TImageRefusal::None;
  std::uint64_t UnverifiedSector = 0;  // for Unverified
  bool Changes = false;
  // Its sectors' checks under way, until it goes to the caller: a range of
  // the chunk's.
  std::size_t ChecksFrom = 0;
  std::size_t ChecksTo = 0;
};

// A raw sector whose codes are to be checked, where it lies: in the chunk in
// hand, or in a copy of its own where the chunk does not hold it whole.
struct TSectorCheck {
  std::uint64_t Index = 0;
  TSectorKind Kind = TSectorKind::Other;
  const std::uint8_t* Sector = nullptr;
};
using TSectorCopy = std::array<std::uint8_t, kRawSectorSize>;

// Reads a container through and finds its images.
class TContainerReader {
 public:
  // `namedCooked`: the file's name makes it a 2,048-byte image (KindOf).
  // `sheet`: the cue sheet's word on the file, where one names it (it is
  // then read by the sheet's layout and data tracks). `kind`: what an
  // earlier reading found, to read it again as it did.
  TContainerReader(TContainerSource source, std::uint64_t size, bool namedCooked, const TCueFile* sheet,
                   const TPaletteOptions& options, const TContainerKind* kind = nullptr);

  ~TContainerReader();
  TContainerReader(const TContainerReader&) = delete;
  TContainerReader& operator=(const TContainerReader&) = delete;

  // Each chunk read on a thread of its own while the one before is scanned.
  // For a large container, where the process may have threads.
  bool ReadAhead = false;
  // Where the scan is quicker than the reading: whether the two threads
  // read in turn, or (where the other core is taken by other work, a copy
  // of the container) this one alone.
  bool ShareReading = true;
  // The bounds of the reading (the file system's names).
  TLimits Limits;

  TContainerKind Kind;
  // The images found and not yet taken by the caller, in order.
  std::deque<TFound> Found;
  // How many images were found in all.
  std::uint64_t Images = 0;
  // Why the container may not be written at all (raw sectors that cannot
  // be lined up): the reading has stopped, Found is empty.
  TContainerProblem Problem;
  // Given every byte of the container as the reading passes it, front to
  // back, each once (for a patch that needs them all).
  std::function<void(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)> OnBytes;

  // A raw image named without a sheet: where its records lie on the disc, by
  // their addresses, once the reading has met the first of them (before any
  // image in them is found). A sheet's files: PlaceOnDisc, from all of them.
  const std::optional<TDiscPlace>& Place() const { return BarePlace; }

  // Looks at the container's head and, where it is a disc image, at the
  // file system on it, for the names of its files.
  void Start();

  // Reads on through the next chunk of the container, its images found and
  // judged (added to Found, in order); false once all is read, or where it
  // found a Problem.
  bool ReadChunk();

  // Once Found is taken: where every image still to come lies, and every
  // byte it may change, in the file (none before).
  std::uint64_t Settled() const { return Held.empty() ? ReadTo : HeldFrom; }

  // Gives back the chunk's memory between two readings.
  void Rest();

  // A raw image's sector `index`, whole (a record without its sync and
  // header gets them): false where the file does not hold it all.
  bool ReadSector(std::uint64_t index, std::uint8_t* sector) const;

  // An image's palette, as the container holds it.
  void ReadPalette(const TFound& found, std::vector<std::uint8_t>& palette) const;

  // The container's bytes, as the source reads them.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;
  // Where `count` bytes at `offset` lie in the chunk in hand, or (where
  // `before`) in the one before; null where neither holds them all.
  const std::uint8_t* InHand(std::uint64_t offset, std::size_t count, bool before) const;

 private:
  class TReadAhead;
  class TChecker;
  void Unverified(TFound& found, std::uint64_t sector);
  void PassChecked();
  void ReleaseHeld();
  // Reads `count` bytes at `offset` into Buffer; `nextOffset` and `nextCount`
  // say what will be read next, for the reading ahead.
  std::size_t ReadChunkAt(std::uint64_t offset, std::size_t count, std::uint64_t nextOffset, std::size_t nextCount);
  void StartAhead(std::uint64_t offset, std::size_t count);
  bool ReadPlainChunk();
  // Sector by sector, in order: each run of data sectors of one kind is
  // scanned as one stream of user data; any other sector ends it.
  bool ReadRawChunk();

  // Where a line of addresses begins: a sector whose next one's address
  // follows its own. The first line the reading meets gives the file system.
  void LineFound(std::int64_t base, std::uint64_t index);
  // The file system's files, and where each lies: read once the addresses
  // that place its sectors are known.
  void ReadFiles(std::uint32_t volumeStart);
  TSectorHeader HeaderOf(const std::uint8_t* record) const;
  // Whether sector `index` is a data sector of `kind` in its place: its
  // sync, its address on the line of `base`, its mode, and the cue sheet's
  // data tracks.
  bool Fits(const TSectorHeader& header, std::uint64_t index, TSectorKind kind, std::int64_t base) const;
  bool SectorFits(std::uint64_t index, TSectorKind kind, std::int64_t base) const;
  // Whether the run goes on at least through sector `last`.
  bool RunReaches(TRun& run, std::uint64_t last) const;
  bool RawLogicalSector(std::uint32_t lba, std::uint8_t* out) const;
  // A raw image's bytes that begin no sector (a record that holds none, the
  // bytes before the first record or after the last whole one), `count` at
  // file offset `at`: a sector start there that surely begins sectors, out
  // of line with the records, refuses the container.
  bool OutOfLine(const std::uint8_t* bytes, std::size_t count, std::uint64_t at);
  bool Refuse(TContainerFault fault, std::uint64_t offset);
  // Plain data that turns out to be a raw image from `at` on, its records
  // in line from the file's start (data after audio): read as one.
  bool BecomesRaw(std::uint64_t at);

  // The run's logical bytes from `logical` on, as far as it holds them.
  std::size_t ReadRun(TRun& run, std::uint64_t logical, std::uint8_t* buffer, std::size_t count);
  TImageScanner::TRun ScannerRun(TRun& run);
  // Hands bytes to OnBytes, each once.
  void Pass(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);
  // An image is taken where it lies within its run and within the file of
  // the file system that holds it, where one does.
  bool Take(TRun& run, const TTimImage& image);
  // What the rule makes of an image's palette, and whether it may be written.
  void Judge(TFound& found);
  // Whether the palette of an image of the run lies in a record that looks
  // like a sector (which only the sector rules may write).
  bool InRawSectors(TRun& run, std::uint64_t from, std::uint64_t to);
  // Adds the stream's sector starts at offsets [from, to) to Starts, each
  // looked for where its bytes lie (only those across two pieces of the
  // stream put together).
  void SearchStarts(TRun& run, std::uint64_t from, std::uint64_t to);

  const TContainerSource Source;
  const std::uint64_t Size;
  const bool NamedCooked;
  const TCueFile* const Sheet;
  const TPaletteOptions Options;
  const std::unique_ptr<TContainerKind> KnownKind;
  // The address of the file's sector 0 by the first line of addresses,
  // once one is known: the file system's sectors are placed by it.
  bool LineKnown = false;
  std::int64_t Base = 0;
  // The first record that begins a sector, while no line is known: where a
  // file ends without one, it is out of line.
  std::optional<std::uint64_t> Unlined;
  // The line the reading is on, and where the file's records lie on the disc.
  std::int64_t LineBase = 0;
  std::optional<TDiscPlace> BarePlace;
  // The file system's files, and which file each byte of the disc's logical
  // sectors lies in (the innermost that begins at or before it).
  struct TPiece {
    std::uint64_t Begin = 0, End = 0;  // in the logical sectors' bytes
    std::size_t File = 0;
    std::uint64_t FileOffset = 0;  // of Begin
  };
  std::vector<TIsoFile> Files;
  std::vector<std::uint64_t> SegmentBegins;  // where each stretch of one innermost piece begins
  std::vector<std::size_t> SegmentPieces;    // its piece, or none
  std::vector<TPiece> Pieces;
  // The stream being read's sector starts: a plain file's, the run's.
  TSectorStarts Starts;
  // How far the reading has got: the next byte (plain) or sector (raw), the
  // run being scanned, and how far into its data.
  std::uint64_t At = 0;
  TRun Run;
  std::uint64_t Logical = 0;
  std::unique_ptr<TImageScanner> Scanner;
  // The chunk read last, and where it lies in the file.
  std::vector<std::uint8_t> Buffer;
  std::uint64_t BufferAt = 0;
  std::size_t BufferBytes = 0;
  std::vector<std::uint8_t> Carry;  // plain: the last bytes of the chunk before, for a sync pattern across
  std::unique_ptr<TReadAhead> Ahead;
  std::size_t ReadHere = 0;  // chunks still to read on this thread alone
  // The chunk read before the one in hand.
  std::vector<std::uint8_t> Previous;
  std::uint64_t PreviousAt = 0;
  std::size_t PreviousBytes = 0;
  // Reading ahead, the sectors of a chunk's images are checked on a thread of
  // their own while the next chunk is scanned, and its images go to the
  // caller once they are: Checks, this chunk's; Held, the chunk before's.
  std::unique_ptr<TChecker> Checker;
  std::vector<TSectorCheck> Checks;
  std::deque<TSectorCopy> Copies;  // the sectors of Checks the chunk does not hold whole
  std::vector<TFound> Fresh;       // the images of the chunk being read
  std::vector<TFound> Held;
  // Where the chunks whose images are held and the next begin.
  std::uint64_t HeldFrom = 0;
  std::uint64_t ReadTo = 0;
  // An image's palette, and a piece of a stream the chunk does not hold, as
  // they are judged.
  std::vector<std::uint8_t> Palette;
  std::vector<std::uint8_t> Piece;
  bool BeforeFirstRecord = true;  // raw: the bytes before the first record are still to be passed
  std::uint64_t Passed = 0;       // the bytes OnBytes has had
  // Raw: what the chunk's records are.
  struct TRecord;
  std::vector<TRecord> Records;
  bool Ended = false;
};
