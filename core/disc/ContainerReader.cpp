#include "disc/ContainerReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "Background.h"
#include "Misuse.h"

namespace {

constexpr std::size_t kPlainChunk = 1 << 20;
constexpr std::size_t kChunkSectors = 448;  // about 1 MiB of raw sectors
constexpr std::size_t kReadHere = 16;       // chunks read alone before the reading thread is tried again
constexpr std::uint64_t kMaxEntries = kMaxClutLength / 2;
constexpr std::size_t kNone = ~std::size_t(0);

// The sector starts (StartsSector) at offsets [0, looked) of `count` bytes,
// each handed to `take` in order until it returns false; false then.
template <typename TTake>
bool EachSectorStart(const std::uint8_t* bytes, std::size_t count, std::size_t looked, TTake take) {
  for (std::size_t at = FindSectorStart(bytes, count); at < std::min(looked, count);
       at += 1 + FindSectorStart(bytes + at + 1, count - at - 1)) {
    if (!take(at)) return false;
  }
  return true;
}

}  // namespace

bool TSectorStarts::Covers(std::uint64_t from, std::uint64_t to) const {
  const std::uint64_t earliest = from >= kRawSectorSize - 1 ? from - (kRawSectorSize - 1) : 0;
  const auto first = std::lower_bound(Starts.begin(), Starts.end(), earliest);
  return first != Starts.end() && *first < to;
}

void TSectorStarts::Forget(std::uint64_t at) {
  while (!Starts.empty() && Starts.front() + kRawSectorSize <= at) Starts.pop_front();
}

std::uint64_t TRun::FileOffsetOf(std::uint64_t logical) const {
  if (!Raw) return logical;
  return Layout.FileOffset(FirstSector + logical / kSectorDataSize, SectorDataOffset(Kind) + logical % kSectorDataSize);
}

TPieces TRun::PiecesOf(std::uint64_t logical, std::uint64_t length) const {
  TPieces pieces;
  EachPiece(logical, length, [&pieces](std::uint64_t offset, std::uint64_t count) {
    pieces.emplace_back(offset, count);
    return true;
  });
  return pieces;
}

void TContainerReader::ReadPalette(const TFound& found, std::vector<std::uint8_t>& palette) const {
  std::uint8_t* into = palette.data();
  found.Run.EachPiece(found.Image.PaletteStart(), palette.size(), [&](std::uint64_t offset, std::uint64_t length) {
    // A palette lies within the container, and the source is short only at
    // its end (it throws where the container changed under it).
    Require(ReadAt(offset, into, static_cast<std::size_t>(length)) == length, "a palette read whole");
    into += length;
    return true;
  });
}

const std::uint8_t* TContainerReader::InHand(std::uint64_t offset, std::size_t count, bool before) const {
  if (offset >= BufferAt && offset - BufferAt <= BufferBytes && count <= BufferBytes - (offset - BufferAt)) {
    return Buffer.data() + (offset - BufferAt);
  }
  if (before && offset >= PreviousAt && offset - PreviousAt <= PreviousBytes &&
      count <= PreviousBytes - (offset - PreviousAt)) {
    return Previous.data() + (offset - PreviousAt);
  }
  return nullptr;
}

std::size_t TContainerReader::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
  // From the chunk read last, where it holds them all: an image's palette
  // and sectors lie there nearly always. Or from the one before: images come
  // to the caller a chunk behind where their sectors are checked on a
  // thread of their own.
  if (const std::uint8_t* held = InHand(offset, count, /*before=*/true)) {
    std::memcpy(out, held, count);
    return count;
  }
  return Source(offset, out, count);
}

// Reads a chunk on a thread of its own while the one before is scanned: the
// reading and the scanning take both cores.
class TContainerReader::TReadAhead {
 public:
  explicit TReadAhead(const TContainerSource& source) : Source(source) {}

  void Start(std::uint64_t offset, std::size_t count) {
    Ready = false;
    Task.Start([this, offset, count] {
      Bytes.resize(count);
      Got = Source(offset, Bytes.data(), count);
      Ready = true;
    });
    Offset = offset;
    Count = count;
    Started = true;
  }

  // The chunk at `offset` of `count` bytes into `into`, where it was started:
  // its bytes read, or what reading it threw. False where it was not;
  // `waited` where it was not read yet.
  bool Take(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& into, std::size_t& got, bool& waited) {
    if (!Started || Offset != offset || Count != count) return false;
    Started = false;
    waited = !Ready;
    Task.Wait();
    std::swap(into, Bytes);
    got = Got;
    return true;
  }

 private:
  const TContainerSource& Source;
  std::vector<std::uint8_t> Bytes;
  std::size_t Got = 0;
  std::uint64_t Offset = 0;
  std::size_t Count = 0;
  bool Started = false;
  std::atomic<bool> Ready{false};
  TBackground Task;  // the last: its thread ends before the bytes go
};

// Checks sectors on a thread of its own: a chunk's, while the next one is
// read and scanned.
class TContainerReader::TChecker {
 public:
  // Takes the chunk's checks (and the copies they read), leaving it those of
  // the checks before, done, to fill anew.
  void Start(std::vector<TSectorCheck>& checks, std::deque<TSectorCopy>& copies) {
    Settle();
    std::swap(Checks, checks);
    std::swap(Copies, copies);
    checks.clear();
    copies.clear();
    if (!Task) Task.emplace();
    Task->Start([this] {
      Sound.assign(Checks.size(), false);
      for (std::size_t i = 0; i < Checks.size(); ++i) Sound[i] = SectorVerifies(Checks[i].Sector, Checks[i].Kind);
    });
  }

  // Returns once the checks started last are done.
  void Settle() {
    if (Task) Task->Wait();
  }

  // Settles, and gives back the thread and the sectors copied until the next
  // checks start: their results stay.
  void LetGo() {
    Settle();
    Task.reset();
    Copies = std::deque<TSectorCopy>();
  }

  // Of the checks started last, once settled: whether [from, to) all held,
  // and where not, the first sector that did not.
  bool Hold(std::size_t from, std::size_t to, std::uint64_t& broken) const {
    for (std::size_t i = from; i < to; ++i) {
      if (!Sound[i]) {
        broken = Checks[i].Index;
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<TSectorCheck> Checks;
  std::deque<TSectorCopy> Copies;
  std::vector<bool> Sound;
  std::optional<TBackground> Task;  // the last: its thread ends before the checks go
};

TContainerReader::TContainerReader(TContainerSource source, std::uint64_t size, bool namedCooked, const TCueFile* sheet,
                                   const TPaletteOptions& options, const TContainerKind* kind)
    : Source(std::move(source)),
      Size(size),
      NamedCooked(namedCooked),
      Sheet(sheet),
      Options(options),
      KnownKind(kind ? std::make_unique<TContainerKind>(*kind) : nullptr) {}

TContainerReader::~TContainerReader() = default;

std::size_t TContainerReader::ReadChunkAt(std::uint64_t offset, std::size_t count, std::uint64_t nextOffset,
                                          std::size_t nextCount) {
  std::size_t got = 0;
  if (offset == BufferAt && count <= BufferBytes) {
    // In hand already: the head read to tell the container's kind.
    Buffer.resize(count);
    got = count;
    StartAhead(nextOffset, nextCount);
  } else {
    // The chunk in hand stays, as the one before.
    std::swap(Previous, Buffer);
    PreviousAt = BufferAt;
    PreviousBytes = BufferBytes;
    bool waited = false;
    if (Ahead && Ahead->Take(offset, count, Buffer, got, waited)) {
      // Read by the time it was wanted: the scanning is the slower, and the
      // reading thread goes on ahead. Otherwise the next ones are read here.
      if (!waited) {
        StartAhead(nextOffset, nextCount);
      } else if (!ShareReading) {
        ReadHere = kReadHere;
      }
    } else {
      // Read here, and the next one meanwhile on the reading thread: where
      // the scanning is quick, the chunks are read by both threads in turn,
      // each in the cache of the one that scans it next. Where the other
      // core has other work, this thread reads alone for a while, then
      // tries the reading thread again.
      if (ShareReading || ReadHere == 0 || --ReadHere == 0) StartAhead(nextOffset, nextCount);
      Buffer.resize(count);
      got = Source(offset, Buffer.data(), count);
    }
  }
  BufferAt = offset;
  BufferBytes = got;
  return got;
}

void TContainerReader::StartAhead(std::uint64_t offset, std::size_t count) {
  if (!ReadAhead || count == 0) return;
  if (!Ahead) Ahead = std::make_unique<TReadAhead>(Source);
  Ahead->Start(offset, count);
}

void TContainerReader::Start() {
  if (KnownKind) {
    Kind = *KnownKind;
  } else if (Sheet && Sheet->Format == TCueFile::TFormat::Raw) {
    Kind.Format = TContainerFormat::RawDisc;
    Kind.Layout = Sheet->Layout;
  } else {
    // The head stays in hand for the first chunk, and for the file system's
    // names.
    Buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(Size, kKindHeadBytes)));
    Buffer.resize(Source(0, Buffer.data(), Buffer.size()));
    BufferAt = 0;
    BufferBytes = Buffer.size();
    Kind = KindOf(Buffer.data(), Buffer.size(), Size, NamedCooked);
    // A sheet's 2,048-byte track is a cooked image whatever its name.
    if (Sheet && Sheet->Format == TCueFile::TFormat::Cooked && Kind.Format == TContainerFormat::Plain) {
      Kind.Format = TContainerFormat::CookedDisc;
    }
  }
  if (Kind.Format == TContainerFormat::Refused) {
    Problem = Kind.Problem;
  } else if (Kind.Format == TContainerFormat::RawDisc) {
    if (ReadAhead) Checker = std::make_unique<TChecker>();
    if (Kind.Layout.Headerless()) {
      // No addresses: the sheet places the records on the disc, its first
      // track's INDEX 01 at 00:02:00.
      std::int64_t base = kPregapFrames;
      if (Sheet) {
        const std::vector<TDiscPlace> place = PlaceOnDisc({*Sheet}, {Size});
        if (!place[0].Spans.empty()) {
          const TDiscPlace::TSpan& span = place[0].Spans.front();
          base += span.FirstSector - std::int64_t(span.FirstRecord);
        }
      }
      LineFound(base, 0);
    }
    // Else by the first line of addresses the reading meets.
  } else if (Kind.Format == TContainerFormat::CookedDisc) {
    ReadFiles(0);
  }
}

bool TContainerReader::ReadChunk() {
  if (Ended || Problem) {
    if (Checker && !Held.empty() && !Problem) ReleaseHeld();
    return false;
  }
  bool more = false;
  switch (Kind.Format) {
    case TContainerFormat::Compressed:
    case TContainerFormat::Refused:
      break;
    case TContainerFormat::RawDisc:
      more = ReadRawChunk();
      break;
    case TContainerFormat::CookedDisc:
    case TContainerFormat::Plain:
      more = ReadPlainChunk();
      break;
  }
  Ended = !more;
  if (!Problem) PassChecked();
  Fresh.clear();
  return more;
}

void TContainerReader::Rest() {
  // Checks under way read their sectors where the chunks hold them.
  if (Checker) Checker->LetGo();
  // A chunk read ahead is read again once it is wanted.
  Ahead.reset();
  Buffer = std::vector<std::uint8_t>();
  BufferBytes = 0;
  Previous = std::vector<std::uint8_t>();
  PreviousBytes = 0;
}

bool TContainerReader::Refuse(TContainerFault fault, std::uint64_t offset) {
  Problem = {fault, offset};
  Found.clear();
  Held.clear();
  Scanner.reset();
  Starts.Clear();
  Rest();
  return false;
}

void TContainerReader::Pass(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
  // Bytes read again (a plain reading turned raw) went out already.
  if (offset + count <= Passed) return;
  if (offset < Passed) {
    bytes += Passed - offset;
    count -= static_cast<std::size_t>(Passed - offset);
    offset = Passed;
  }
  if (OnBytes && count > 0) OnBytes(offset, bytes, count);
  Passed = offset + count;
}

TSectorHeader TContainerReader::HeaderOf(const std::uint8_t* record) const {
  if (!Kind.Layout.Headerless()) return ReadSectorHeader(record);
  // No sync and no header: the subheader tells the kind, the place the address.
  return TSectorHeader{Mode2KindOf(record), 0};
}

bool TContainerReader::ReadSector(std::uint64_t index, std::uint8_t* sector) const {
  const TSectorLayout& layout = Kind.Layout;
  if (index >= layout.Sectors(Size)) return false;
  if (layout.Headerless()) PutMode2Head(sector);
  return ReadAt(layout.RecordAt(index), sector + layout.Missing(), layout.Held()) == layout.Held();
}

void TContainerReader::LineFound(std::int64_t base, std::uint64_t index) {
  LineBase = base;
  if (LineKnown) return;
  LineKnown = true;
  Base = base;
  if (!Sheet) BarePlace = BareDiscPlace(Kind.Layout, Size, base - std::int64_t(kPregapFrames));
  // A volume of a later session (data after audio) has its descriptors from
  // its track's first sector on.
  const std::int64_t firstLba = base + std::int64_t(index) - std::int64_t(kPregapFrames);
  ReadFiles(firstLba > 0 && firstLba < (std::int64_t(1) << 32) ? std::uint32_t(firstLba) : 0);
}

void TContainerReader::ReadFiles(std::uint32_t volumeStart) {
  const std::function<bool(std::uint32_t, std::uint8_t*)> read =
      Kind.Format == TContainerFormat::CookedDisc
          ? std::function<bool(std::uint32_t, std::uint8_t*)>([this](std::uint32_t lba, std::uint8_t* out) {
              return ReadAt(std::uint64_t(lba) * kSectorDataSize, out, kSectorDataSize) == kSectorDataSize;
            })
          : [this](std::uint32_t lba, std::uint8_t* out) { return RawLogicalSector(lba, out); };
  Files = ReadIsoFiles(read, Limits);
  if (Files.empty() && volumeStart > 0) Files = ReadIsoFiles(read, Limits, volumeStart);
  // Each file as the stream of its extents: extents that follow one another
  // on the disc, each but the last whole sectors, are one piece of it.
  Pieces.clear();
  for (std::size_t f = 0; f < Files.size(); ++f) {
    std::uint64_t offset = 0;
    for (const TIsoExtent& extent : Files[f].Extents) {
      const std::uint64_t begin = std::uint64_t(extent.Lba) * kSectorDataSize;
      if (extent.Size > 0) {
        TPiece* last = Pieces.empty() || Pieces.back().File != f ? nullptr : &Pieces.back();
        if (last && last->End == begin && begin % kSectorDataSize == 0 && last->End % kSectorDataSize == 0) {
          last->End += extent.Size;
        } else {
          Pieces.push_back({begin, begin + extent.Size, f, offset});
        }
      }
      offset += extent.Size;
    }
  }
  // Which piece holds each byte: of those that begin at or before it and end
  // after it, the innermost, the last to begin (of those that begin at one
  // byte, the longest). A file of no length holds nothing.
  struct TEvent {
    std::uint64_t At;
    std::size_t Piece;
    bool Begins;
  };
  std::vector<TEvent> events;
  for (std::size_t p = 0; p < Pieces.size(); ++p) {
    events.push_back({Pieces[p].Begin, p, true});
    events.push_back({Pieces[p].End, p, false});
  }
  std::sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) { return a.At < b.At; });
  const auto inner = [this](std::size_t a, std::size_t b) {
    const TPiece& x = Pieces[a];
    const TPiece& y = Pieces[b];
    if (x.Begin != y.Begin) return x.Begin > y.Begin;
    if (x.End != y.End) return x.End > y.End;
    return Files[x.File].Path != Files[y.File].Path ? Files[x.File].Path < Files[y.File].Path : a < b;
  };
  std::set<std::size_t, decltype(inner)> open(inner);
  SegmentBegins.clear();
  SegmentPieces.clear();
  for (std::size_t e = 0; e < events.size();) {
    const std::uint64_t at = events[e].At;
    for (; e < events.size() && events[e].At == at; ++e) {
      if (events[e].Begins) {
        open.insert(events[e].Piece);
      } else {
        open.erase(events[e].Piece);
      }
    }
    const std::size_t piece = open.empty() ? kNone : *open.begin();
    if (SegmentPieces.empty() || SegmentPieces.back() != piece) {
      SegmentBegins.push_back(at);
      SegmentPieces.push_back(piece);
    }
  }
}

bool TContainerReader::Fits(const TSectorHeader& header, std::uint64_t index, TSectorKind kind,
                            std::int64_t base) const {
  if (header.Kind != kind) return false;
  if (!Kind.Layout.Headerless() && std::int64_t(header.Address) != base + std::int64_t(index)) return false;
  return !Sheet || InDataTrack(Sheet->DataTracks, index);
}

bool TContainerReader::SectorFits(std::uint64_t index, TSectorKind kind, std::int64_t base) const {
  std::uint8_t record[kMode2HeadSize];
  if (index >= Kind.Layout.Sectors(Size) ||
      ReadAt(Kind.Layout.RecordAt(index), record, sizeof record) != sizeof record) {
    return false;
  }
  return Fits(HeaderOf(record), index, kind, base);
}

bool TContainerReader::RunReaches(TRun& run, std::uint64_t last) const {
  while (run.CheckedThrough < last) {
    if (!SectorFits(run.CheckedThrough + 1, run.Kind, run.Base)) return false;
    ++run.CheckedThrough;
  }
  return true;
}

bool TContainerReader::RawLogicalSector(std::uint32_t lba, std::uint8_t* out) const {
  const std::int64_t index = std::int64_t(lba) + kPregapFrames - Base;
  if (index < 0) return false;
  for (const TSectorKind kind : {TSectorKind::Mode1, TSectorKind::Mode2Form1}) {
    if (SectorFits(std::uint64_t(index), kind, Base)) {
      const std::uint64_t at = Kind.Layout.FileOffset(std::uint64_t(index), SectorDataOffset(kind));
      return ReadAt(at, out, kSectorDataSize) == kSectorDataSize;
    }
  }
  return false;
}

std::size_t TContainerReader::ReadRun(TRun& run, std::uint64_t logical, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  run.EachPiece(logical, count, [&](std::uint64_t offset, std::uint64_t length) {
    if (run.Raw && !RunReaches(run, run.Layout.SectorOf(offset))) return false;
    const std::size_t got = ReadAt(offset, buffer + done, static_cast<std::size_t>(length));
    done += got;
    return got == length;
  });
  return done;
}

TImageScanner::TRun TContainerReader::ScannerRun(TRun& run) {
  TImageScanner::TRun callbacks;
  callbacks.ReadAt = [this, &run](std::uint64_t logical, std::uint8_t* buffer, std::size_t count) {
    return ReadRun(run, logical, buffer, count) == count;
  };
  callbacks.Take = [this, &run](const TTimImage& image) { return Take(run, image); };
  return callbacks;
}

bool TContainerReader::Take(TRun& run, const TTimImage& image) {
  const std::uint64_t end = run.FileOffsetOf(image.Start + image.Size - 1);
  if (end >= Size || (run.Raw && !RunReaches(run, run.Layout.SectorOf(end)))) return false;
  TFound found;
  found.Image = image;
  found.Run = run;
  found.FileOffset = run.FileOffsetOf(image.Start);
  if (!SegmentBegins.empty()) {
    // Where it begins in the logical sectors' bytes: its sectors follow one
    // another there as they do in the run.
    std::int64_t at = std::int64_t(found.FileOffset);
    if (run.Raw) {
      const std::int64_t lba =
          run.Base + std::int64_t(run.FirstSector + image.Start / kSectorDataSize) - std::int64_t(kPregapFrames);
      at = lba * std::int64_t(kSectorDataSize) + std::int64_t(image.Start % kSectorDataSize);
    }
    const auto after = std::upper_bound(SegmentBegins.begin(), SegmentBegins.end(), at,
                                        [](std::int64_t a, std::uint64_t begin) { return a < std::int64_t(begin); });
    const std::size_t piece =
        at < 0 || after == SegmentBegins.begin() ? kNone : SegmentPieces[after - SegmentBegins.begin() - 1];
    if (piece != kNone) {
      // A file cannot hold an image that runs past its end (or past the
      // extents of it that follow one another).
      const TPiece& in = Pieces[piece];
      if (std::uint64_t(at) + image.Size > in.End) return false;
      found.InFile = Files[in.File].Path;
      found.InFileOffset = in.FileOffset + (std::uint64_t(at) - in.Begin);
    }
  }
  ++Images;
  Fresh.push_back(std::move(found));
  Judge(Fresh.back());
  return true;
}

bool TContainerReader::InRawSectors(TRun& run, std::uint64_t from, std::uint64_t to) {
  // A plain file holding any sector start is refused whole.
  if (Kind.Format == TContainerFormat::Plain) return false;
  // Only a start less than a record before the palette reaches it, and
  // images come in order: what lies before that is no later one's question.
  const std::uint64_t reach = from >= kRawSectorSize - 1 ? from - (kRawSectorSize - 1) : 0;
  if (Starts.Searched() < reach) {
    Starts.Clear();
    Starts.SearchedTo(reach);
  }
  Starts.Forget(reach);
  if (Starts.Searched() < to) {
    // The stream's bytes from what is searched to the palette's end, as far
    // as the stream holds them, each searched once.
    SearchStarts(run, Starts.Searched(), to);
    Starts.SearchedTo(to);
  }
  return Starts.Covers(from, to);
}

void TContainerReader::SearchStarts(TRun& run, std::uint64_t from, std::uint64_t to) {
  // A start's head may begin in one piece and end in the next: the last
  // bytes of each piece wait in `across` for the first of the next.
  constexpr std::size_t kTail = kSectorHeadSize - 1;
  std::uint8_t across[2 * kTail];
  std::size_t carried = 0;
  std::uint64_t logical = from;
  const auto add = [&](std::uint64_t at) {
    if (at < to) Starts.Add(at);
    return at < to;
  };
  run.EachPiece(from, to - from + kTail, [&](std::uint64_t offset, std::uint64_t length) {
    if (run.Raw && !RunReaches(run, run.Layout.SectorOf(offset))) return false;
    const auto count = static_cast<std::size_t>(length);
    std::size_t got = count;
    const std::uint8_t* bytes = InHand(offset, count, /*before=*/true);
    if (!bytes) {
      Piece.resize(count);
      got = ReadAt(offset, Piece.data(), count);
      bytes = Piece.data();
    }
    if (carried > 0) {
      const std::size_t joined = std::min(got, kTail);
      std::memcpy(across + carried, bytes, joined);
      const std::uint64_t at = logical - carried;
      EachSectorStart(across, carried + joined, carried, [&](std::size_t start) { return add(at + start); });
    }
    EachSectorStart(bytes, got, got, [&](std::size_t start) { return add(logical + start); });
    carried = std::min(got, kTail);
    std::memcpy(across, bytes + got - carried, carried);
    logical += got;
    return got == count;
  });
}

bool TContainerReader::OutOfLine(const std::uint8_t* bytes, std::size_t count, std::uint64_t at) {
  const TReadAt readAt = [this](std::uint64_t from, std::uint8_t* out, std::size_t size) {
    return ReadAt(from, out, size) == size;
  };
  const TSectorLayout& layout = Kind.Layout;
  return !EachSectorStart(bytes, count, count, [&](std::size_t found) {
    const std::uint64_t offset = at + found;
    if (!layout.Headerless() && offset >= layout.Phase && (offset - layout.Phase) % layout.Stride == 0) return true;
    if (!RawSectorsStartAt(readAt, offset)) return true;
    Refuse(TContainerFault::OutOfLine, offset);
    return false;
  });
}

bool TContainerReader::BecomesRaw(std::uint64_t at) {
  // Only before any image is found: those would have been found in audio.
  if (Kind.Format != TContainerFormat::Plain || Images != 0) return false;
  std::uint8_t head[kSectorHeadSize];
  for (const std::uint32_t stride : {TSectorLayout::kPlain, TSectorLayout::kWithSubchannel}) {
    if (at % stride != 0 || ReadAt(at + stride, head, sizeof head) != sizeof head || !StartsSector(head)) continue;
    Kind.Format = TContainerFormat::RawDisc;
    Kind.Layout = TSectorLayout{0, stride};
    At = at / stride;
    BeforeFirstRecord = false;
    Scanner.reset();
    Carry.clear();
    Starts.Clear();
    if (ReadAhead && !Checker) Checker = std::make_unique<TChecker>();
    return true;
  }
  return false;
}

bool TContainerReader::ReadPlainChunk() {
  if (!Scanner) Scanner = std::make_unique<TImageScanner>(ScannerRun(Run));
  const std::size_t got =
      At < Size
          ? ReadChunkAt(
                At, static_cast<std::size_t>(std::min<std::uint64_t>(kPlainChunk, Size - At)), At + kPlainChunk,
                static_cast<std::size_t>(std::min<std::uint64_t>(kPlainChunk, Size - std::min(Size, At + kPlainChunk))))
          : 0;
  if (got == 0) {
    Rest();
    return false;
  }
  if (Kind.Format == TContainerFormat::CookedDisc) {
    // A 2,048-byte image's bytes that look like raw sectors are data whose
    // images only the sector rules may write: looked for near each image.
    Pass(At, Buffer.data(), got);
    Scanner->Feed(Buffer.data(), got, At);
    At += got;
    ReadTo = At - std::min<std::uint64_t>(At, kTimHeaderSize);  // an image across the chunk's end
    return true;
  }
  // Bytes that look like raw sectors in plain data: a disc image this did not
  // line up, never written as plain bytes. A sync pattern may begin in the
  // chunk before.
  const std::size_t carried = Carry.size();
  Carry.insert(Carry.end(), Buffer.begin(),
               Buffer.begin() + static_cast<std::ptrdiff_t>(std::min(got, kSectorHeadSize)));
  bool raw = false;
  const auto start = [&](std::uint64_t offset) {
    if (BecomesRaw(offset)) {
      raw = true;
    } else if (Images != 0 && offset % TSectorLayout::kPlain == 0) {
      Refuse(TContainerFault::AfterPlain, offset);
    } else {
      Refuse(TContainerFault::OutOfLine, offset);
    }
    return false;
  };
  if (!EachSectorStart(Carry.data(), Carry.size(), carried, [&](std::size_t at) { return start(At - carried + at); }) ||
      !EachSectorStart(Buffer.data(), got, got, [&](std::size_t at) { return start(At + at); })) {
    if (!raw) return false;
    // Read again as records from here: the bytes before it go out as they are.
    const std::uint64_t from = Kind.Layout.RecordAt(At);
    if (from > BufferAt) Pass(BufferAt, Buffer.data(), static_cast<std::size_t>(from - BufferAt));
    return true;
  }
  Carry.assign(Buffer.begin() + static_cast<std::ptrdiff_t>(got - std::min(got, kSectorHeadSize - 1)),
               Buffer.begin() + static_cast<std::ptrdiff_t>(got));
  Pass(At, Buffer.data(), got);
  Scanner->Feed(Buffer.data(), got, At);
  At += got;
  // An image found next begins in the chunk's last bytes at the earliest.
  ReadTo = At - std::min<std::uint64_t>(At, kTimHeaderSize);
  return true;
}

// What the reading knows of one record of a chunk before its data is scanned.
struct TContainerReader::TRecord {
  TSectorHeader Header;
  bool HasAddress = false;  // a sync and an address, whatever the mode
  bool OnLine = false;      // its address on the line of Base
  std::int64_t Base = 0;
};

bool TContainerReader::ReadRawChunk() {
  const TSectorLayout& layout = Kind.Layout;
  const std::uint64_t sectors = layout.Sectors(Size);
  if (BeforeFirstRecord) {
    BeforeFirstRecord = false;
    // What lies before the first record is no sector's; a sector start
    // there stands out of line.
    std::vector<std::uint8_t> before(static_cast<std::size_t>(std::min(layout.Phase + kSectorHeadSize - 1, Size)));
    before.resize(Source(0, before.data(), before.size()));
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(layout.Phase, before.size()));
    if (head > 0 && OutOfLine(before.data(), before.size(), 0)) return false;
    Pass(0, before.data(), head);
  }
  if (At >= sectors) {
    // Sectors that never came in line (one alone among other bytes, or
    // several whose addresses follow one another nowhere) cannot be read.
    if (!LineKnown && Unlined) {
      Refuse(TContainerFault::OutOfLine, *Unlined);
      return false;
    }
    // What follows the last whole record: a sector cut by the file's end,
    // or bytes after it, never written; a sector start there must be in line.
    const std::uint64_t tail = std::max(layout.RecordAt(sectors), std::min(Size, layout.Phase));
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(Size > tail ? Size - tail : 0));
    rest.resize(Source(tail, rest.data(), rest.size()));
    if (!OutOfLine(rest.data(), rest.size(), tail)) Pass(tail, rest.data(), rest.size());
    Rest();
    return false;
  }
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSectors, sectors - At));
  // The records, and the head of the next: its address, and a start across.
  const std::size_t bytes = count * layout.Stride + kMode2HeadSize;
  const auto next = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSectors, sectors - At - count));
  const std::size_t got = ReadChunkAt(layout.RecordAt(At), bytes, layout.RecordAt(At + count),
                                      next == 0 ? 0 : next * layout.Stride + kMode2HeadSize);
  if (got < count * layout.Stride) return false;
  Pass(layout.RecordAt(At), Buffer.data(), count * layout.Stride);
  const std::uint8_t* const chunk = Buffer.data();

  // Each record's header, and the line of addresses it is on: sectors are
  // lined up by their addresses' continuity, a line beginning where a
  // sector's next one follows its address (a damaged address on its own
  // begins none).
  Records.assign(count + 1, TRecord{});
  for (std::size_t k = 0; k <= count; ++k) {
    if (k == count && (At + count >= sectors || got < count * layout.Stride + kMode2HeadSize)) break;
    const std::uint8_t* record = chunk + k * layout.Stride;
    Records[k].Header = HeaderOf(record);
    Records[k].HasAddress = !layout.Headerless() && StartsSector(record);
    if (Records[k].HasAddress) Records[k].Header.Address = ReadSectorHeader(record).Address;
    if (Records[k].HasAddress && k < count && !Unlined) Unlined = layout.RecordAt(At + k);
  }
  const auto address = [&](std::size_t k) { return std::int64_t(Records[k].Header.Address); };
  const auto lineFrom = [&](std::size_t k) {
    return Records[k].HasAddress && Records[k + 1].HasAddress && address(k + 1) == address(k) + 1;
  };
  if (!layout.Headerless() && !LineKnown) {
    for (std::size_t k = 0; k < count; ++k) {
      if (lineFrom(k)) {
        LineFound(address(k) - std::int64_t(At + k), At + k);
        break;
      }
    }
    // A file whose sectors follow one another nowhere (a single one, say):
    // a sector whose address is its place from the file's start, as a dump
    // begins (the disc's first sector, or track 1's INDEX 01), is the line.
    // One elsewhere is a sector among other bytes, and never comes in line.
    for (std::size_t k = 0; !LineKnown && At + count == sectors && k < count; ++k) {
      const std::int64_t base = address(k) - std::int64_t(At + k);
      if (Records[k].HasAddress && (base == 0 || base == std::int64_t(kPregapFrames))) LineFound(base, At + k);
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    TRecord& record = Records[k];
    const std::int64_t index = std::int64_t(At + k);
    if (layout.Headerless()) {
      record.OnLine = true;
    } else if (record.HasAddress) {
      if (!(LineKnown && address(k) == LineBase + index) && lineFrom(k)) LineFound(address(k) - index, At + k);
      record.OnLine = LineKnown && address(k) == LineBase + index;
    }
    record.Base = LineBase;
  }

  // A record that begins no sector: a sector start in it (or across into
  // the next) that surely begins sectors means the records are not lined up.
  // (One inside a sector's data is that sector's data; the run's stream
  // judges it where an image's palette lies near.) A sheet's audio is never
  // read.
  if (!layout.Headerless()) {
    for (std::size_t k = 0; k < count; ++k) {
      if (Records[k].HasAddress || (Sheet && !InDataTrack(Sheet->DataTracks, At + k))) continue;
      const std::size_t from = k * layout.Stride + 1;
      if (OutOfLine(chunk + from, std::min(got - from, layout.Stride + kSectorHeadSize - 2),
                    layout.RecordAt(At) + from)) {
        return false;
      }
    }
  }

  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* record = chunk + k * layout.Stride;
    const std::uint64_t index = At + k;
    const TRecord& info = Records[k];
    const TSectorKind kind = info.Header.Kind;
    const bool data = (kind == TSectorKind::Mode1 || kind == TSectorKind::Mode2Form1) && info.OnLine &&
                      (!Sheet || InDataTrack(Sheet->DataTracks, index));
    const bool continues = Scanner && data && kind == Run.Kind && info.Base == Run.Base &&
                           index == Run.FirstSector + Logical / kSectorDataSize;
    if (!continues) Scanner.reset();
    if (!continues && data) {
      Run = TRun{true, kind, layout, index, index, info.Base};
      Logical = 0;
      Scanner = std::make_unique<TImageScanner>(ScannerRun(Run));
      Starts.Clear();
    }
    if (!Scanner) continue;
    Run.CheckedThrough = std::max(Run.CheckedThrough, index);
    const std::uint8_t* user = record + SectorDataOffset(Run.Kind) - layout.Missing();
    Scanner->Feed(user, kSectorDataSize, Logical);
    Logical += kSectorDataSize;
  }
  At += count;
  // A later image's palette lies in a later sector.
  ReadTo = layout.RecordAt(At);
  return true;
}

void TContainerReader::Judge(TFound& found) {
  const std::uint64_t entries = found.Image.PaletteEntries();
  // Bytes that look like raw sectors inside the data: only the sector rules
  // may write them, and the image is left as it is.
  if (InRawSectors(found.Run, found.Image.PaletteStart(), found.Image.PaletteStart() + entries * 2)) {
    found.Refusal = TImageRefusal::InRawSectors;
    return;
  }
  if (entries > kMaxEntries && !Options.LargePalettes) {
    found.Refusal = TImageRefusal::ClutTooLong;
    return;
  }
  Palette.resize(static_cast<std::size_t>(entries * 2));
  ReadPalette(found, Palette);
  RewritePalette(Palette.data(), Palette.size(), Options, &found.Counts);
  found.Changes = found.Counts.Changed > 0;
  if (!found.Changes || !found.Run.Raw) return;
  // Only a sector whose codes held before is ever written: each sector its
  // palette touches is checked where it lies, here or, where the reading
  // goes ahead, on the checking thread while the next chunk is scanned (a
  // sector two images touch once).
  const TSectorLayout& layout = Kind.Layout;
  found.ChecksFrom = found.ChecksTo = Checks.size();
  std::uint64_t last = ~0ull;
  found.Run.EachPiece(found.Image.PaletteStart(), Palette.size(), [&](std::uint64_t offset, std::uint64_t) {
    const std::uint64_t index = layout.SectorOf(offset);
    if (index == last) return true;
    last = index;
    if (Checker && found.ChecksFrom == Checks.size() && !Checks.empty() && Checks.back().Index == index) {
      found.ChecksFrom = Checks.size() - 1;
      return true;
    }
    // The chunk in hand stays while its checks are under way; a sector it
    // does not hold whole, or one kept without its sync and header, is
    // copied.
    const std::uint8_t* sector =
        layout.Headerless() ? nullptr : InHand(layout.RecordAt(index), kRawSectorSize, /*before=*/!Checker);
    TSectorCopy copy;
    if (!sector) {
      if (!ReadSector(index, copy.data())) {
        Unverified(found, index);
        return false;
      }
      sector = Checker ? Copies.emplace_back(copy).data() : copy.data();
    }
    if (!Checker) {
      if (SectorVerifies(sector, found.Run.Kind)) return true;
      Unverified(found, index);
      return false;
    }
    Checks.push_back({index, found.Run.Kind, sector});
    return true;
  });
  if (found.Refusal == TImageRefusal::None) found.ChecksTo = Checks.size();
}

void TContainerReader::Unverified(TFound& found, std::uint64_t sector) {
  found.Refusal = TImageRefusal::Unverified;
  found.UnverifiedSector = sector;
  found.Changes = false;
}

// The checked images of the chunk before go to the caller, after any it has
// not taken yet, then the chunk's own: at once where none of their sectors
// is to be checked (no hand-over to the checking thread), else once they are,
// while the next chunk is read.
void TContainerReader::PassChecked() {
  if (Checker) ReleaseHeld();
  if (Checks.empty()) {
    for (TFound& found : Fresh) Found.push_back(std::move(found));
  } else {
    std::swap(Held, Fresh);
    HeldFrom = BufferAt;
    Checker->Start(Checks, Copies);
    if (Ended) ReleaseHeld();
  }
  Fresh.clear();
}

void TContainerReader::ReleaseHeld() {
  if (Held.empty()) return;
  Checker->Settle();
  for (TFound& found : Held) {
    std::uint64_t broken = 0;
    if (!Checker->Hold(found.ChecksFrom, found.ChecksTo, broken)) Unverified(found, broken);
    found.ChecksFrom = found.ChecksTo = 0;
    Found.push_back(std::move(found));
  }
  Held.clear();
}
