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

void TPendingFile::StartFlush() {
  Ops.StartFlush(File);  // only a head start: Flush reports whatever fails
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
  Task.Start([this] { Copy(); });
}

TCopyBehind::~TCopyBehind() {
  std::lock_guard<std::mutex> lock(Mutex);
  Stopping = true;
}

void TCopyBehind::Copy() {
  // Pieces large enough that the kernel's copy runs at its pace, small
  // enough that the caller soon finds its bytes there, and that its own
  // writes into the copy, which wait while a piece holds the file, do not
  // wait long.
  constexpr std::uint64_t kPiece = 4 << 20;
  try {
    Source.Seek(0);
    for (std::uint64_t done = 0; done < Size;) {
      {
        std::lock_guard<std::mutex> lock(Mutex);
        if (Stopping) return;
      }
      const std::uint64_t piece = std::min(kPiece, Size - done);
      Target.CopyPieceOf(Source, piece);
      done += piece;
      std::lock_guard<std::mutex> lock(Mutex);
      Copied = done;
      Progress.notify_all();
    }
    // One byte more than there was: the file grew meanwhile.
    std::uint8_t more;
    if (Source.Read(&more, 1) != 0) throw EInOutError(MakeErrorCode(TFileError::ChangedDuringCopy), Source.Path());
  } catch (...) {
    std::lock_guard<std::mutex> lock(Mutex);
    Error = std::current_exception();
    Progress.notify_all();
    return;
  }
  std::lock_guard<std::mutex> lock(Mutex);
  Copied = Size + 1;  // and looked past the end
  Progress.notify_all();
}

void TCopyBehind::WaitFor(std::uint64_t end) {
  std::unique_lock<std::mutex> lock(Mutex);
  Progress.wait(lock, [&] { return Error || Copied >= end; });
  if (Error) std::rethrow_exception(Error);
}

void TCopyBehind::Finish() {
  WaitFor(Size + 1);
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
