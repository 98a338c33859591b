#include "disc/ContainerReader.h"

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

constexpr std::size_t kPlainChunk = 1 << 20;
constexpr std::size_t kChunkSectors = 448;  // about 1 MiB of raw sectors
constexpr std::uint64_t kMaxEntries = kMaxClutLength / 2;
// Looked at for a sector's address when finding where sector 0 lies.
constexpr std::uint64_t kBaseSearch = 4096;

}  // namespace

std::uint64_t TRun::FileOffsetOf(std::uint64_t logical) const {
  if (!Raw) return logical;
  return Layout.FileOffset(FirstSector + logical / kSectorDataSize, SectorDataOffset(Kind) + logical % kSectorDataSize);
}

TPieces TRun::PiecesOf(std::uint64_t logical, std::uint64_t length) const {
  TPieces pieces;
  while (length > 0) {
    const std::uint64_t take = Raw ? std::min(length, kSectorDataSize - logical % kSectorDataSize) : length;
    pieces.emplace_back(FileOffsetOf(logical), take);
    logical += take;
    length -= take;
  }
  return pieces;
}

void TContainerReader::ReadPalette(const TFound& found, std::vector<std::uint8_t>& palette) const {
  std::uint8_t* into = palette.data();
  for (const auto& [offset, length] : found.Run.PiecesOf(found.Image.PaletteStart(), palette.size())) {
    // The source throws where the container changed under it.
    if (ReadAt(offset, into, static_cast<std::size_t>(length)) != length) throw std::logic_error("short palette");
    into += length;
  }
}

std::size_t TContainerReader::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
  // From the chunk read last, where it holds them all: an image's palette
  // and sectors lie there nearly always.
  if (offset >= BufferAt && offset - BufferAt <= BufferBytes && count <= BufferBytes - (offset - BufferAt)) {
    std::memcpy(out, Buffer.data() + (offset - BufferAt), count);
    return count;
  }
  // Or from the one before: images come to the caller a chunk behind where
  // their sectors are checked on a thread of their own.
  if (offset >= PreviousAt && offset - PreviousAt <= PreviousBytes && count <= PreviousBytes - (offset - PreviousAt)) {
    std::memcpy(out, Previous.data() + (offset - PreviousAt), count);
    return count;
  }
  return Source(offset, out, count);
}

// A thread of its own that runs one task at a time: Start hands it the
// next once the one before is done, Wait returns once the last is done and
// throws what it threw.
class TContainerReader::TBackground {
 public:
  TBackground() : Thread([this] { Serve(); }) {}
  ~TBackground() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Ending = true;
    }
    Changed.notify_all();
    Thread.join();
  }

  void Start(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(Mutex);
    Changed.wait(lock, [this] { return !Task; });
    Task = std::move(task);
    Error = nullptr;
    Changed.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(Mutex);
    Changed.wait(lock, [this] { return !Task; });
    if (Error) std::rethrow_exception(std::exchange(Error, nullptr));
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(Mutex);
    for (;;) {
      Changed.wait(lock, [this] { return Ending || Task; });
      if (Ending) return;
      lock.unlock();
      std::exception_ptr error;
      try {
        Task();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      Task = nullptr;
      Error = error;
      Changed.notify_all();
    }
  }

  std::mutex Mutex;
  std::condition_variable Changed;
  std::function<void()> Task;  // the one under way, until it is done
  std::exception_ptr Error;
  bool Ending = false;
  std::thread Thread;
};

// Reads the next chunk on a thread of its own while the one before is
// scanned: the reading and the scanning take both cores.
class TContainerReader::TReadAhead {
 public:
  explicit TReadAhead(const TContainerSource& source) : Source(source) {}

  void Start(std::uint64_t offset, std::size_t count) {
    Task.Start([this, offset, count] {
      Bytes.resize(count);
      Got = Source(offset, Bytes.data(), count);
    });
    Offset = offset;
    Count = count;
    Started = true;
  }

  // The chunk at `offset` of `count` bytes into `into`, where it was started:
  // its bytes read, or what reading it threw. False where it was not.
  bool Take(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& into, std::size_t& got) {
    if (!Started || Offset != offset || Count != count) return false;
    Started = false;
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
  TBackground Task;  // the last: its thread ends before the bytes go
};

TContainerReader::TContainerReader(TContainerSource source, std::uint64_t size, const std::string& path,
                                   const TCueFile* sheet, const TPaletteOptions& options, const TContainerKind* kind)
    : Source(std::move(source)),
      Size(size),
      Path(path),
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
  } else {
    // The chunk in hand stays, as the one before.
    std::swap(Previous, Buffer);
    PreviousAt = BufferAt;
    PreviousBytes = BufferBytes;
    if (!Ahead || !Ahead->Take(offset, count, Buffer, got)) {
      Buffer.resize(count);
      got = Source(offset, Buffer.data(), count);
    }
  }
  BufferAt = offset;
  BufferBytes = got;
  if (ReadAhead && nextCount > 0) {
    if (!Ahead) Ahead = std::make_unique<TReadAhead>(Source);
    Ahead->Start(nextOffset, nextCount);
  }
  return got;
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
    Kind = KindOf(Buffer.data(), Buffer.size(), Size, Path);
    // A sheet's 2,048-byte track is a cooked image whatever its name.
    if (Sheet && Sheet->Format == TCueFile::TFormat::Cooked && Kind.Format == TContainerFormat::Plain) {
      Kind.Format = TContainerFormat::CookedDisc;
    }
  }
  if (Kind.Format == TContainerFormat::Refused) {
    Problem = Kind.Problem;
  } else if (Kind.Format == TContainerFormat::RawDisc) {
    if (ReadAhead) Checker = std::make_unique<TChecker>();
    FindBase();
    Files = ReadIsoFiles([this](std::uint32_t lba, std::uint8_t* out) { return RawLogicalSector(lba, out); }, Limits);
  } else if (Kind.Format == TContainerFormat::CookedDisc) {
    Files = ReadIsoFiles(
        [this](std::uint32_t lba, std::uint8_t* out) {
          return Source(std::uint64_t(lba) * kSectorDataSize, out, kSectorDataSize) == kSectorDataSize;
        },
        Limits);
  }
  // Files of no length hold nothing (genisoimage gives them the next file's
  // first sector); of files that begin at one sector, the longest is last,
  // and looked at, whatever order the directories gave.
  Files.erase(std::remove_if(Files.begin(), Files.end(), [](const TIsoFile& file) { return file.Size == 0; }),
              Files.end());
  std::sort(Files.begin(), Files.end(), [](const TIsoFile& a, const TIsoFile& b) {
    return a.Extent != b.Extent ? a.Extent < b.Extent : a.Size != b.Size ? a.Size < b.Size : a.Path < b.Path;
  });
}

bool TContainerReader::ReadChunk() {
  if (Ended || !Problem.empty()) {
    if (Checker && !Held.empty() && Problem.empty()) ReleaseHeld();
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
  // The last images checked go with the reading's end.
  if (Ended && Checker && Problem.empty()) ReleaseHeld();
  return more;
}

bool TContainerReader::Refuse(std::string problem) {
  Problem = std::move(problem);
  Found.clear();
  Held.clear();
  Scanner.reset();
  Rest();
  return false;
}

TSectorHeader TContainerReader::HeaderOf(const std::uint8_t* record) const {
  if (!Kind.Layout.Headerless()) return ReadSectorHeader(record);
  // No sync and no header: the subheader tells the kind, the place the address.
  return TSectorHeader{Mode2KindOf(record), 0};
}

bool TContainerReader::ReadSector(std::uint64_t index, std::uint8_t* sector) const {
  const TSectorLayout& layout = Kind.Layout;
  if (index >= layout.Sectors(Size)) return false;
  static const std::uint8_t kHead[kSectorHeadSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0x00, 0,    0,    0,    2};
  if (layout.Headerless()) std::memcpy(sector, kHead, sizeof kHead);
  return ReadAt(layout.RecordAt(index), sector + layout.Missing(), layout.Held()) == layout.Held();
}

void TContainerReader::FindBase() {
  if (Kind.Layout.Headerless()) return;
  std::uint8_t sector[kMode2HeadSize];
  const std::uint64_t sectors = std::min(Kind.Layout.Sectors(Size), kBaseSearch);
  for (std::uint64_t index = 0; index < sectors; ++index) {
    if (ReadAt(Kind.Layout.RecordAt(index), sector, sizeof sector) != sizeof sector) return;
    const TSectorHeader header = ReadSectorHeader(sector);
    if (header.Kind != TSectorKind::Other) {
      Base = std::int64_t(header.Address) - std::int64_t(index);
      return;
    }
  }
}

bool TContainerReader::Fits(const TSectorHeader& header, std::uint64_t index, TSectorKind kind) const {
  if (header.Kind != kind) return false;
  if (!Kind.Layout.Headerless() && std::int64_t(header.Address) != Base + std::int64_t(index)) return false;
  return !Sheet || InDataTrack(Sheet->DataTracks, index);
}

bool TContainerReader::SectorFits(std::uint64_t index, TSectorKind kind) const {
  std::uint8_t record[kMode2HeadSize];
  if (index >= Kind.Layout.Sectors(Size) ||
      ReadAt(Kind.Layout.RecordAt(index), record, sizeof record) != sizeof record) {
    return false;
  }
  return Fits(HeaderOf(record), index, kind);
}

bool TContainerReader::RunReaches(TRun& run, std::uint64_t last) const {
  while (run.CheckedThrough < last) {
    if (!SectorFits(run.CheckedThrough + 1, run.Kind)) return false;
    ++run.CheckedThrough;
  }
  return true;
}

bool TContainerReader::RawLogicalSector(std::uint32_t lba, std::uint8_t* out) const {
  const std::int64_t index = std::int64_t(lba) + kPregapFrames - Base;
  if (index < 0) return false;
  for (const TSectorKind kind : {TSectorKind::Mode1, TSectorKind::Mode2Form1}) {
    if (SectorFits(std::uint64_t(index), kind)) {
      const std::uint64_t at = Kind.Layout.FileOffset(std::uint64_t(index), SectorDataOffset(kind));
      return ReadAt(at, out, kSectorDataSize) == kSectorDataSize;
    }
  }
  return false;
}

TImageScanner::TRun TContainerReader::ScannerRun(TRun& run) {
  TImageScanner::TRun callbacks;
  callbacks.ReadAt = [this, &run](std::uint64_t logical, std::uint8_t* buffer, std::size_t count) {
    for (const auto& [offset, length] : run.PiecesOf(logical, count)) {
      if (run.Raw && !RunReaches(run, run.Layout.SectorOf(offset))) return false;
      if (ReadAt(offset, buffer, static_cast<std::size_t>(length)) != length) return false;
      buffer += length;
    }
    return true;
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
  if (!Files.empty()) {
    // The logical sector it begins in, and how far into that sector.
    std::int64_t lba = 0;
    std::uint64_t within = 0;
    if (run.Raw) {
      const std::uint64_t sector = run.FirstSector + image.Start / kSectorDataSize;
      lba = Base + std::int64_t(sector) - std::int64_t(kPregapFrames);
      within = image.Start % kSectorDataSize;
    } else {
      lba = std::int64_t(found.FileOffset / kSectorDataSize);
      within = found.FileOffset % kSectorDataSize;
    }
    // The file whose sectors hold it.
    const auto after = std::upper_bound(Files.begin(), Files.end(), lba,
                                        [](std::int64_t at, const TIsoFile& file) { return at < file.Extent; });
    if (after != Files.begin()) {
      const TIsoFile& file = *std::prev(after);
      const std::uint64_t offset = std::uint64_t(lba - file.Extent) * kSectorDataSize + within;
      if (offset < file.Size) {
        // A file cannot hold an image that runs past its end.
        if (offset + image.Size > file.Size) return false;
        found.InFile = file.Path;
        found.InFileOffset = offset;
      }
    }
  }
  ++Images;
  Found.push_back(std::move(found));
  Judge(Found.back());
  return true;
}

bool TContainerReader::OutOfLine(const std::uint8_t* bytes, std::size_t count, std::uint64_t at) {
  for (std::size_t found = FindSectorStart(bytes, count); found < count;
       found += 1 + FindSectorStart(bytes + found + 1, count - found - 1)) {
    const std::uint64_t offset = at + found;
    if (Kind.Format == TContainerFormat::RawDisc &&
        (offset < Kind.Layout.Phase || (offset - Kind.Layout.Phase) % Kind.Layout.Stride == 0)) {
      continue;
    }
    const TReadAt readAt = [this](std::uint64_t from, std::uint8_t* out, std::size_t size) {
      return ReadAt(from, out, size) == size;
    };
    if (RawSectorsStartAt(readAt, offset)) {
      Refuse("it holds raw CD sectors out of line with the rest (sector at " + std::to_string(offset) + ")");
      return true;
    }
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
  // Raw sectors in plain data are a disc image this did not line up: never
  // written as plain bytes. A sync pattern may begin in the chunk before.
  const std::size_t carried = Carry.size();
  Carry.insert(Carry.end(), Buffer.begin(),
               Buffer.begin() + static_cast<std::ptrdiff_t>(std::min(got, kSectorHeadSize)));
  if (OutOfLine(Carry.data(), Carry.size(), At - carried) || OutOfLine(Buffer.data(), got, At)) return false;
  Carry.assign(Buffer.begin() + static_cast<std::ptrdiff_t>(got - std::min(got, kSectorHeadSize - 1)),
               Buffer.begin() + static_cast<std::ptrdiff_t>(got));
  if (OnBytes) OnBytes(At, Buffer.data(), got);
  Scanner->Feed(Buffer.data(), got, At);
  At += got;
  return true;
}

bool TContainerReader::ReadRawChunk() {
  const TSectorLayout& layout = Kind.Layout;
  const std::uint64_t sectors = layout.Sectors(Size);
  if (BeforeFirstRecord) {
    BeforeFirstRecord = false;
    std::vector<std::uint8_t> before(static_cast<std::size_t>(std::min(layout.Phase, Size)));
    if (OnBytes && !before.empty() && Source(0, before.data(), before.size()) == before.size()) {
      OnBytes(0, before.data(), before.size());
    }
  }
  if (At >= sectors) {
    // What follows the last whole record: a sector cut by the file's end,
    // or bytes after it, never written; a sector start there must be in line.
    const std::uint64_t tail = layout.RecordAt(sectors);
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(Size > tail ? Size - tail : 0));
    rest.resize(Source(tail, rest.data(), rest.size()));
    if (!OutOfLine(rest.data(), rest.size(), tail) && OnBytes && !rest.empty()) OnBytes(tail, rest.data(), rest.size());
    Rest();
    return false;
  }
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSectors, sectors - At));
  // A record's bytes, and the start of the next, for a sector start across.
  const std::size_t bytes = count * layout.Stride + kSectorHeadSize - 1;
  const auto next = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSectors, sectors - At - count));
  const std::size_t got = ReadChunkAt(layout.RecordAt(At), bytes, layout.RecordAt(At + count),
                                      next == 0 ? 0 : next * layout.Stride + kSectorHeadSize - 1);
  if (got < count * layout.Stride) return false;
  if (OnBytes) OnBytes(layout.RecordAt(At), Buffer.data(), count * layout.Stride);
  const std::size_t fresh = Found.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* record = Buffer.data() + k * layout.Stride;
    const std::uint64_t index = At + k;
    const TSectorHeader header = HeaderOf(record);
    if (header.Kind == TSectorKind::Other && !layout.Headerless() &&
        OutOfLine(record + 1, std::min<std::size_t>(got - k * layout.Stride - 1, layout.Stride + kSectorHeadSize - 2),
                  layout.RecordAt(index) + 1)) {
      return false;
    }
    const bool data = header.Kind == TSectorKind::Mode1 || header.Kind == TSectorKind::Mode2Form1;
    const bool continues = Scanner && data && header.Kind == Run.Kind &&
                           index == Run.FirstSector + Logical / kSectorDataSize && Fits(header, index, Run.Kind);
    if (!continues) Scanner.reset();
    if (!continues && data && Fits(header, index, header.Kind)) {
      Run = TRun{true, header.Kind, layout, index, index};
      Logical = 0;
      Scanner = std::make_unique<TImageScanner>(ScannerRun(Run));
    }
    if (!Scanner) continue;
    Run.CheckedThrough = std::max(Run.CheckedThrough, index);
    Scanner->Feed(record + SectorDataOffset(Run.Kind) - layout.Missing(), kSectorDataSize, Logical);
    Logical += kSectorDataSize;
  }
  At += count;
  PassChecked(fresh);
  return true;
}

void TContainerReader::Judge(TFound& found) {
  const std::uint64_t entries = found.Image.PaletteEntries();
  if (entries > kMaxEntries && !Options.LargePalettes) {
    found.Refusal = TImageRefusal::ClutTooLong;
    return;
  }
  std::vector<std::uint8_t> palette(static_cast<std::size_t>(entries * 2));
  ReadPalette(found, palette);
  RewritePalette(palette.data(), palette.size(), Options, &found.Counts);
  found.Changes = found.Counts.Changed > 0;
  if (!found.Changes || !found.Run.Raw) return;
  // Only a sector whose codes held before is ever written: each sector its
  // palette touches is checked, here or, where the reading goes ahead, on the
  // checking thread while the next chunk is scanned.
  std::uint64_t last = ~0ull;
  for (const auto& piece : found.Run.PiecesOf(found.Image.PaletteStart(), palette.size())) {
    const std::uint64_t index = Kind.Layout.SectorOf(piece.first);
    if (index == last) continue;
    last = index;
    TSectorCheck check{index, found.Run.Kind, {}};
    if (!ReadSector(index, check.Sector.data())) {
      Unverified(found, index);
      return;
    }
    if (!Checker) {
      if (!SectorVerifies(check.Sector.data(), check.Kind)) return Unverified(found, index);
      continue;
    }
    found.Checks.push_back(Checks.size());
    Checks.push_back(check);
  }
}

void TContainerReader::Unverified(TFound& found, std::uint64_t sector) {
  found.Refusal = TImageRefusal::Unverified;
  found.UnverifiedSector = sector;
  found.Changes = false;
}

// Checks sectors on a thread of its own: a chunk's, while the next one is
// read and scanned.
class TContainerReader::TChecker {
 public:
  void Start(std::vector<TSectorCheck> checks) {
    Task.Start([this, checks = std::move(checks)] {
      Sound.assign(checks.size(), false);
      for (std::size_t i = 0; i < checks.size(); ++i)
        Sound[i] = SectorVerifies(checks[i].Sector.data(), checks[i].Kind);
    });
  }

  // Which of the sectors started last held their codes.
  std::vector<bool> Wait() {
    Task.Wait();
    return std::move(Sound);
  }

 private:
  std::vector<bool> Sound;
  TBackground Task;  // the last: its thread ends before the answers go
};

// The checked images of the chunk before go to the caller, after any it has
// not taken yet; those found since `fresh` wait for their sectors' checks.
void TContainerReader::PassChecked(std::size_t fresh) {
  if (!Checker) return;
  std::deque<TFound> waiting(Found.begin() + static_cast<std::ptrdiff_t>(fresh), Found.end());
  Found.resize(fresh);
  ReleaseHeld();
  Held = std::move(waiting);
  HeldSectors.clear();
  for (const TSectorCheck& check : Checks) HeldSectors.push_back(check.Index);
  Checker->Start(std::move(Checks));
  Checks.clear();
}

void TContainerReader::ReleaseHeld() {
  const std::vector<bool> sound = Checker->Wait();
  for (TFound& found : Held) {
    for (const std::size_t check : found.Checks) {
      if (!sound[check]) {
        Unverified(found, HeldSectors[check]);
        break;
      }
    }
    found.Checks.clear();
    Found.push_back(std::move(found));
  }
  Held.clear();
}
