#include "replace/SafeReplace.h"

#include <algorithm>
#include <optional>

#include "replace/FileNames.h"

TFileInfo TOpenFile::OpenToRead(const std::string& path) {
  TFileInfo info;
  Check(Ops.OpenToRead(path, File, info));
  Open = true;
  return info;
}

void TOpenFile::Claim(const std::string& path) {
  Check(Ops.Claim(path, File));
}

std::size_t TOpenFile::Read(void* buffer, std::size_t count) {
  std::size_t done = 0;
  Check(Ops.Read(File, buffer, count, done));
  return done;
}

std::size_t TOpenFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  std::size_t done = 0;
  Check(Ops.ReadAt(File, offset, buffer, count, done));
  return done;
}

void TOpenFile::Seek(std::uint64_t offset) {
  Check(Ops.Seek(File, offset));
}

void TOpenFile::Close() {
  if (Open) Ops.Close(File);
  Open = false;
}

FileHandle TOpenFile::Release() {
  if (!Open) return -1;
  Open = false;
  return File;
}

void TOpenFile::Check(std::error_code error) const {
  if (error) throw EInOutError(error, UserPath);
}

void TPendingFile::Create(const TOpenFile& like) {
  Check(Ops.CreateTemp(PathName, like.Handle(), File));
  Pending = true;
}

void TPendingFile::CreateNew() {
  Check(Ops.CreateTemp(PathName, -1, File));
  Pending = true;
}

void TPendingFile::Write(const void* buffer, std::size_t count) {
  Check(Ops.Write(File, buffer, count));
}

void TPendingFile::WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) {
  Check(Ops.WriteAt(File, offset, buffer, count));
}

void TPendingFile::CopyRestOf(TOpenFile& source, std::uint64_t count) {
  std::uint64_t done = 0;
  Check(Ops.CopyRest(source.Handle(), File, count, done));
  // One byte more than there was: the file grew meanwhile.
  std::uint8_t more;
  if (done != count || source.Read(&more, 1) != 0) {
    throw EInOutError(MakeErrorCode(TFileError::ChangedDuringCopy), source.Path());
  }
}

void TPendingFile::CopyPieceOf(TOpenFile& source, std::uint64_t count) {
  std::uint64_t done = 0;
  Check(Ops.CopyRest(source.Handle(), File, count, done));
  if (done != count) throw EInOutError(MakeErrorCode(TFileError::ChangedDuringCopy), source.Path());
}

void TPendingFile::Seek(std::uint64_t offset) {
  Check(Ops.Seek(File, offset));
}

void TPendingFile::StartFlush(std::uint64_t offset, std::uint64_t count) {
  Ops.StartFlush(File, offset, count);  // only a head start: Flush reports whatever fails
}

void TPendingFile::Flush() {
  Check(Ops.Flush(File));
}

std::error_code TPendingFile::Commit(const std::string& target) {
  if (const std::error_code error = Ops.Commit(File, PathName, target)) return error;
  Pending = false;
  // Flushed already: a close cannot lose anything now.
  Ops.Close(File);
  return {};
}

std::error_code TPendingFile::CommitNew(const std::string& target) {
  if (const std::error_code error = Ops.CommitNew(File, PathName, target)) return error;
  Pending = false;
  Ops.Close(File);
  return {};
}

std::error_code TPendingFile::Discard() {
  if (!Pending) return {};
  Pending = false;
  return Ops.Discard(File, PathName);
}

std::optional<EInOutError> TPendingFile::DiscardOrSay() {
  if (const std::error_code error = Discard()) return EInOutError::LeftBehind(error, UserPath, PathName);
  return std::nullopt;
}

void TPendingFile::Check(std::error_code error) const {
  if (error) throw EInOutError(error, UserPath, PathName);
}

TCopyBehind::TCopyBehind(TOpenFile& source, TPendingFile& copy, std::uint64_t size)
    : Source(source), Target(copy), Size(size) {
  Task.Start([this] { Serve(); });
}

TCopyBehind::~TCopyBehind() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Stopping = true;
  }
  Progress.notify_all();
}

void TCopyBehind::Serve() {
  try {
    Copy();
  } catch (...) {
    std::lock_guard<std::mutex> lock(Mutex);
    Error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Ended = true;
  }
  Progress.notify_all();
}

void TCopyBehind::Copy() {
  // Pieces large enough that the kernel's copy runs at its pace, small
  // enough that the caller's writes, which wait for the piece under way, do
  // not wait long.
  constexpr std::uint64_t kPiece = 4 << 20;
  // The copy's own pieces and writes begin and end on this much: the system
  // keeps the pages of a file written so in large blocks, which it copies,
  // and flushes, much faster (ext4 here: a 300 MiB copy in pieces that
  // end anywhere took 1.3 times as long, and its flush 1.4).
  constexpr std::uint64_t kAlign = 64 << 10;
  constexpr std::uint64_t kRegion = 512 << 10;  // the most one write of the copy's own takes
  const auto down = [](std::uint64_t at) { return at / kAlign * kAlign; };
  std::vector<std::uint8_t> region;  // writes with the file's bytes around them
  std::vector<const TWrite*> group;  // the writes it holds
  Source.Seek(0);
  std::uint64_t done = 0;  // the copy holds the bytes below, the file's or written
  // The copy's bytes go on their way to the disk behind it, a few MiB at a
  // time, while the caller reads on: its flush then waits for little more
  // than the last of them (ext4 here: 300 MiB copied and flushed in 0.12 s
  // where the flush after the copy took it to 0.16).
  constexpr std::uint64_t kFlushEvery = 16 << 20;
  std::uint64_t started = 0;
  const auto startFlush = [&] {
    if (done == started || (done - started < kFlushEvery && done < Size)) return;
    Target.StartFlush(started, done - started);
    started = done;
  };
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    if (Stopping) return;
    if (!Waiting.empty() && Waiting.front().Offset < done + kPiece) {
      TWrite& first = Waiting.front();
      if (first.Offset + first.Bytes.size() <= done) {
        // Over what is copied (a write at an offset moves the position the
        // copy goes on from, on Windows).
        lock.unlock();
        Target.WriteAt(first.Offset, first.Bytes.data(), first.Bytes.size());
        Target.Seek(done);
        lock.lock();
        Made(1);
        continue;
      }
      // Where the copy has not come yet: this write and those that follow
      // it within a block, in one write of whole blocks, the file's bytes
      // between them and around them; the copy goes on after it.
      const std::uint64_t from = first.Offset < done ? first.Offset : std::max(done, down(first.Offset));
      const auto up = [&](std::uint64_t at) { return std::min(Size, down(at + kAlign - 1)); };
      std::uint64_t to = up(first.Offset + first.Bytes.size());
      group.assign(1, &first);
      for (std::size_t w = 1; w < Waiting.size() && Waiting[w].Offset <= to + kAlign; ++w) {
        const TWrite& next = Waiting[w];
        if (up(next.Offset + next.Bytes.size()) - from > kRegion) break;
        to = up(next.Offset + next.Bytes.size());
        group.push_back(&next);  // stays where it is while the caller adds writes
      }
      lock.unlock();
      if (from > done) Target.CopyPieceOf(Source, from - done);
      region.resize(static_cast<std::size_t>(to - from));
      if (Source.ReadAt(from, region.data(), region.size()) != region.size()) {
        throw EInOutError(MakeErrorCode(TFileError::ChangedDuringCopy), Source.Path());
      }
      for (const TWrite* write : group) {
        std::copy(write->Bytes.begin(), write->Bytes.end(),
                  region.begin() + static_cast<std::ptrdiff_t>(write->Offset - from));
      }
      Target.WriteAt(from, region.data(), region.size());
      done = to;
      Source.Seek(done);
      Target.Seek(done);
      if (done == Size) CheckEnd();
      startFlush();
      lock.lock();
      Made(group.size());
    } else if (const std::uint64_t upTo = std::min(done + kPiece, Settled == Size ? Size : down(Settled));
               upTo > done) {
      lock.unlock();
      const std::uint64_t piece = upTo - done;
      Target.CopyPieceOf(Source, piece);
      done += piece;
      if (done == Size) CheckEnd();
      startFlush();
      lock.lock();
    } else if (Finishing && done == Size) {
      return;
    } else {
      // Woken for a whole piece settled (or the last), not for each chunk
      // the caller reads.
      WakeAt = done < Size ? std::min(done + kPiece, Size) : ~std::uint64_t(0);
      Progress.wait(lock, [&] { return Stopping || Finishing || !Waiting.empty() || Settled >= WakeAt; });
      WakeAt = 0;
    }
  }
}

namespace {

constexpr std::size_t kSpares = 16;

}  // namespace

void TCopyBehind::Made(std::size_t writes) {
  for (std::size_t w = 0; w < writes; ++w) {
    WaitingBytes -= Waiting.front().Bytes.size();
    Waiting.front().Bytes.clear();
    // Buffers enough to hand back for the writes that come next, not one
    // for each write there ever was.
    if (Spare.size() < kSpares) Spare.push_back(std::move(Waiting.front().Bytes));
    Waiting.pop_front();
  }
  Progress.notify_all();
}

void TCopyBehind::CheckEnd() {
  // Its last byte and one more: two where it grew meanwhile, none where it
  // shrank (the copy may have written its last bytes rather than read them).
  std::uint8_t bytes[2];
  const std::uint64_t from = Size > 0 ? Size - 1 : 0;
  if (Source.ReadAt(from, bytes, 2) != Size - from) {
    throw EInOutError(MakeErrorCode(TFileError::ChangedDuringCopy), Source.Path());
  }
}

void TCopyBehind::Write(std::uint64_t offset, std::vector<std::uint8_t>& bytes) {
  // Bytes enough waiting that the copy thread is never without work, few
  // enough to keep memory flat.
  constexpr std::size_t kWaitingBytes = 1 << 20;
  std::unique_lock<std::mutex> lock(Mutex);
  Progress.wait(lock, [this] { return Ended || WaitingBytes < kWaitingBytes; });
  if (Error) std::rethrow_exception(Error);
  if (Ended) return;  // stopped
  WaitingBytes += bytes.size();
  Settled = std::max(Settled, offset);  // nothing comes before a write
  Waiting.push_back(TWrite{offset, std::move(bytes)});
  bytes = std::vector<std::uint8_t>();
  if (!Spare.empty()) {
    std::swap(bytes, Spare.back());
    Spare.pop_back();
  }
  Progress.notify_all();
}

void TCopyBehind::Settle(std::uint64_t end) {
  std::lock_guard<std::mutex> lock(Mutex);
  if (end <= Settled) return;
  Settled = std::min(end, Size);
  if (WakeAt != 0 && Settled >= WakeAt) Progress.notify_all();
}

void TCopyBehind::Finish() {
  std::unique_lock<std::mutex> lock(Mutex);
  Finishing = true;
  Settled = Size;
  Progress.notify_all();
  Progress.wait(lock, [this] { return Ended; });
  if (Error) std::rethrow_exception(Error);
}

void CheckStillAsJudged(TOpenFile& file, const TFileInfo& judged, const std::string& target, FileOps& ops) {
  // Its last byte and one more: two come back where it grew, none where it shrank.
  std::uint8_t bytes[2];
  const std::uint64_t from = judged.Size > 0 ? judged.Size - 1 : 0;
  if (file.ReadAt(from, bytes, 2) != judged.Size - from) {
    throw EInOutError(MakeErrorCode(TFileError::ChangedDuringCopy), file.Path());
  }
  TFileId now;
  if (ops.Identify(target, now) != TFileKind::Regular || !(now == judged.Id)) {
    throw EInOutError(MakeErrorCode(TFileError::NameTaken), file.Path());
  }
}

TGroupCommit::~TGroupCommit() {
  std::vector<FileHandle> oldFiles;
  try {
    MakeDurable(oldFiles);
  } catch (const EInOutError&) {
    // Whoever needed to know has called MakeDurable already.
  }
  for (const FileHandle file : oldFiles) Ops.Close(file);
}

void TGroupCommit::Renamed(const std::string& folder, FileHandle oldFile, const std::string& userPath) {
  if (oldFile != -1) OldFiles.push_back(oldFile);
  const auto known = std::find_if(Folders.begin(), Folders.end(), [&](const TFolder& f) { return f.Path == folder; });
  if (known != Folders.end()) {
    known->LastFile = userPath;
  } else {
    Folders.push_back(TFolder{folder, userPath});
  }
}

void TGroupCommit::MakeDurable(std::vector<FileHandle>& oldFiles) {
  std::optional<EInOutError> failure;
  for (const TFolder& folder : Folders) {
    if (const std::error_code error = Ops.FlushFolder(folder.Path)) {
      if (!failure) failure.emplace(error, folder.LastFile, folder.Path);
    }
  }
  Folders.clear();
  oldFiles.insert(oldFiles.end(), OldFiles.begin(), OldFiles.end());
  OldFiles.clear();
  if (failure) throw *failure;
}

void ReadSmallFile(FileOps& ops, const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                   const std::vector<std::pair<std::uint64_t, std::uint64_t>>* pieces) {
  bytes.clear();
  const auto refused = [&](std::error_code error) { return EInOutError(error, path); };
  std::string target;
  if (const std::error_code error = ops.ResolveLinks(path, target)) throw refused(error);
  TOpenFile file(ops, path);
  const TFileInfo info = file.OpenToRead(target);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> whole{{0, info.Size}};
  std::uint64_t total = 0;
  for (const auto& piece : pieces ? *pieces : whole) total += piece.second;
  if (total > limit) throw refused(MakeErrorCode(TFileError::TooLarge));
  bytes.reserve(static_cast<std::size_t>(total));
  for (const auto& [offset, length] : pieces ? *pieces : whole) {
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(length));
    if (file.ReadAt(offset, bytes.data() + at, static_cast<std::size_t>(length)) != length) {
      throw refused(MakeErrorCode(TFileError::ChangedDuringCopy));
    }
  }
}
