#include "RewriteTimFile.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::size_t kChunkSize = 1024;

#ifdef _WIN32
constexpr const char* kPathSeparators = "\\/:";
#else
constexpr const char* kPathSeparators = "/";
#endif

// Index of the '.' that starts the file name's extension, or npos.
std::size_t ExtensionDot(const std::string& path) {
  const std::size_t separator = path.find_last_of(kPathSeparators);
  const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos || dot < nameStart ? std::string::npos : dot;
}

std::string WithExtension(const std::string& path, const char* extension) {
  return path.substr(0, ExtensionDot(path)) + extension;
}

bool IsAsciiCaseInsensitiveEqual(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

bool HasExtension(const std::string& path, const char* extension) {
  const std::size_t dot = ExtensionDot(path);
  return dot != std::string::npos && IsAsciiCaseInsensitiveEqual(path.substr(dot), extension);
}

// The folder holding `path`, as the seam flushes it.
std::string FolderOf(const std::string& path) {
  const std::size_t separator = path.find_last_of(kPathSeparators);
  if (separator == std::string::npos) return ".";
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// An open file of one call. Every operation is checked as it returns; a
// refusal becomes EInOutError naming the file. Closed at the latest when the
// call unwinds.
class OpenFile : public ByteReader {
 public:
  OpenFile(FileOps& ops, std::string path) : Ops(ops), PathName(std::move(path)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() override { CloseQuietly(); }

  // `systemPath` is the name opened; errors name the path the user gave.
  TFileId OpenSource(const std::string& systemPath) {
    TFileId id;
    Check(Ops.OpenSource(systemPath, Handle, id));
    IsOpen = true;
    return id;
  }
  std::size_t Read(void* buffer, std::size_t count) override {
    std::size_t done = 0;
    Check(Ops.Read(Handle, buffer, count, done));
    return done;
  }
  void Write(const void* buffer, std::size_t count) { Check(Ops.Write(Handle, buffer, count)); }
  void Flush() { Check(Ops.Flush(Handle)); }
  void Close() {
    IsOpen = false;  // a failed close is not retried
    Check(Ops.Close(Handle));
  }
  // Hands the open file over to whoever closes it later.
  FileHandle Release() {
    IsOpen = false;
    return Handle;
  }
  bool Open() const { return IsOpen; }
  FileHandle Raw() const { return Handle; }

 protected:
  // On the way out of a failed call: the first error is the one reported.
  void CloseQuietly() {
    if (IsOpen) {
      IsOpen = false;
      Ops.Close(Handle);
    }
  }
  void Check(std::error_code error) const {
    if (error) throw EInOutError(error, PathName);
  }

  FileOps& Ops;
  const std::string PathName;
  FileHandle Handle = -1;
  bool IsOpen = false;
};

// The new copy under its temporary name, always a file of its own making.
// Unless it takes the file's name, it is removed when the call ends, however
// it ends: it holds nothing of value, and a full disk wants the space back.
class TempFile : public OpenFile {
 public:
  using OpenFile::OpenFile;
  ~TempFile() override {
    if (Created && !Committed) {
      CloseQuietly();
      Ops.Delete(PathName);
      ClearPendingTemp();
    }
  }
  void CreateBeside(const OpenFile& source) {
    Check(Ops.CreateTemp(PathName, source.Raw(), Handle));
    IsOpen = true;
    Created = true;
    SetPendingTemp(PathName);
  }
  // Puts the closed, complete copy in place of `target`: replacing it in one
  // step, or taking the name it left free. On failure the copy is removed.
  std::error_code TakeName(const std::string& target, bool nameIsFree) {
    ClearPendingTemp();
    const std::error_code error = nameIsFree ? Ops.Rename(PathName, target) : Ops.Replace(PathName, target);
    Committed = !error;
    return error;
  }

 private:
  bool Created = false;
  bool Committed = false;
};

// A source whose extension is .TMP in any letter case is its own temporary
// name, on a file system that ignores case even where the system reports
// different files for the two spellings.
void RefuseOwnTemporaryName(const std::string& path, const std::string& target) {
  if (HasExtension(target, ".tmp")) throw EInOutError(SystemBusyError(), path);
}

enum class TBackup { NotMade, Linked, Renamed };

// Leaves the former content of `target` (the file `sourceId`) under
// `backupPath`, an older backup replaced: as a second name of the file where
// the file system has them, else by renaming the file aside. NotMade: the
// file is exactly as it was.
TBackup MakeBackup(FileOps& ops, TReplaceGroup& group, const std::string& target, const TFileId& sourceId,
                   const std::string& backupPath) {
  // NAME.BAK itself, or a backup this batch made for another file, is never replaced.
  if (HasExtension(target, ".bak")) return TBackup::NotMade;
  TFileId existing;
  const TFileKind kind = ops.Identify(backupPath, existing);
  if (kind != TFileKind::Absent && group.MadeBackup(existing)) return TBackup::NotMade;
  // Already a second name of this very file (a run ended before its rename):
  // it is the backup.
  if (kind == TFileKind::Regular && existing == sourceId) {
    group.NoteBackup(sourceId);
    return TBackup::Linked;
  }
  if (kind == TFileKind::Regular || kind == TFileKind::Link) ops.Delete(backupPath);  // a failure shows below
  const std::error_code linked = ops.Link(target, backupPath);
  if (!linked) {
    group.NoteBackup(sourceId);
    return TBackup::Linked;
  }
  if (!LinksUnsupported(linked) || ops.Rename(target, backupPath)) return TBackup::NotMade;
  group.NoteBackup(sourceId);
  return TBackup::Renamed;
}

}  // namespace

std::string TempPathOf(const std::string& path) {
  return WithExtension(path, ".TMP");
}

std::string BackupPathOf(const std::string& path) {
  return WithExtension(path, ".BAK");
}

TReplaceGroup::TReplaceGroup(FileOps& ops) : Ops(ops) {}

TReplaceGroup::~TReplaceGroup() {
  try {
    Commit();
  } catch (const EInOutError&) {
    // Whoever needed to know has called Commit already.
  }
}

void TReplaceGroup::Commit() {
  std::optional<EInOutError> failure;
  for (const std::string& folder : Folders) {
    if (const std::error_code error = Ops.FlushFolder(folder)) {
      if (!failure) failure.emplace(error, folder);
    }
  }
  Folders.clear();
  // Only now may the old files' blocks be freed. Closing a file that was only
  // read loses nothing, whatever the close says.
  for (const FileHandle file : OldFiles) Ops.Close(file);
  OldFiles.clear();
  if (failure) throw *failure;
}

void TReplaceGroup::Retire(FileHandle oldFile, const std::string& folder) {
  if (oldFile != -1) OldFiles.push_back(oldFile);
  if (std::find(Folders.begin(), Folders.end(), folder) == Folders.end()) Folders.push_back(folder);
  if (OldFiles.size() >= kMaxOpen || Folders.size() >= kMaxOpen) Commit();
}

bool TReplaceGroup::MadeBackup(const TFileId& id) const {
  return std::find(Backups.begin(), Backups.end(), id) != Backups.end();
}

void RewriteTimFile(const std::string& path, const TRewriteOptions& options, const NoticeSink& notices, FileOps& ops,
                    TReplaceGroup& group) {
  // One open serves the check, the palette and the copy: nothing can change
  // the file between them, and it stays claimed against a second run.
  std::string target;
  if (const std::error_code error = ops.ResolveLinks(path, target)) throw EInOutError(error, path);
  OpenFile source(ops, path);
  const TFileId sourceId = source.OpenSource(target);

  const TTimHeader header = ExamineTimHeader(source);
  std::uint8_t palette[kMaxClutLength];
  std::string_view refusal;
  switch (header.Verdict) {
    case TTimHeaderVerdict::NotTim:
      refusal = notice::NotTim;
      break;
    case TTimHeaderVerdict::NoClut:
      refusal = notice::NoClut;
      break;
    case TTimHeaderVerdict::ClutTooLong:
      refusal = notice::ClutTooLong;
      break;
    case TTimHeaderVerdict::ClutOk:
      // A file that ends inside its palette claims more palette than it has.
      if (source.Read(palette, header.Length) != header.Length) refusal = notice::ClutTooLong;
      break;
  }
  if (!refusal.empty()) {
    // Closed before the notice, which may wait a long time for the user.
    source.Close();
    notices(path, refusal);
    return;
  }
  RewriteClut(palette, header.Length, options);
  RefuseOwnTemporaryName(path, target);

  // A complete new copy under the temporary name, flushed before anything is
  // renamed: after a crash the name holds the old file or the whole new one.
  TempFile temp(ops, TempPathOf(target));
  temp.CreateBeside(source);
  temp.Write(header.Bytes, header.BytesRead);
  temp.Write(palette, header.Length);
  std::uint8_t chunk[kChunkSize];
  std::size_t got;
  do {
    got = source.Read(chunk, kChunkSize);
    if (got > 0) temp.Write(chunk, got);
  } while (got == kChunkSize);
  temp.Flush();
  temp.Close();

  if (!ops.CanReplaceWhileOpen()) source.Close();
  TBackup backup = TBackup::NotMade;
  if (options.MakeBackup) {
    backup = MakeBackup(ops, group, target, sourceId, BackupPathOf(target));
    if (backup == TBackup::NotMade) {
      if (source.Open()) source.Close();
      notices(path, notice::CannotMakeBak);
      return;
    }
  }
  if (const std::error_code error = temp.TakeName(target, backup == TBackup::Renamed)) {
    (void)error;
    // The former content goes back under its own name if it was moved aside.
    if (backup == TBackup::Renamed) ops.Rename(BackupPathOf(target), target);
    if (source.Open()) source.Close();
    notices(path, notice::CannotMakeTim);
    return;
  }
  group.Retire(source.Open() ? source.Release() : FileHandle(-1), FolderOf(target));
}

void RewriteTimFile(const std::string& path, const TRewriteOptions& options, const NoticeSink& notices,
                    FileOps& ops) {
  TReplaceGroup group(ops);
  RewriteTimFile(path, options, notices, ops, group);
  group.Commit();
}

TBatchResult RewriteTimFiles(const std::vector<std::string>& paths, const TRewriteOptions& options,
                             const NoticeSink& notices, FileOps& ops, const StopRequest& stopRequested) {
  TBatchResult result;
  TReplaceGroup group(ops);
  for (const std::string& path : paths) {
    if (stopRequested && stopRequested()) {
      result.Stopped = true;
      break;
    }
    try {
      RewriteTimFile(path, options, notices, ops, group);
    } catch (const EInOutError& error) {
      result.Error = error;
      break;
    }
    ++result.FilesDone;
  }
  // Nothing is reported done before its rename is on the disk.
  try {
    group.Commit();
  } catch (const EInOutError& error) {
    if (!result.Error) result.Error = error;
  }
  return result;
}
