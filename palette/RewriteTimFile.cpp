#include "RewriteTimFile.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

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

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAsciiCaseInsensitiveEqual(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

bool HasExtension(const std::string& path, const char* extension) {
  const std::size_t dot = ExtensionDot(path);
  return dot != std::string::npos && IsAsciiCaseInsensitiveEqual(path.substr(dot), extension);
}

std::string FolderOf(const std::string& path) {
  const std::size_t separator = path.find_last_of(kPathSeparators);
  if (separator == std::string::npos) return ".";
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

namespace {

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
  TFileInfo OpenSource(const std::string& systemPath) {
    TFileInfo info;
    Check(Ops.OpenSource(systemPath, Handle, info));
    IsOpen = true;
    return info;
  }
  std::size_t Read(void* buffer, std::size_t count) override {
    std::size_t done = 0;
    Check(Ops.Read(Handle, buffer, count, done));
    return done;
  }
  void Write(const void* buffer, std::size_t count) { Check(Ops.Write(Handle, buffer, count)); }
  void CopyRestOf(const OpenFile& source, std::uint64_t count) { Check(Ops.CopyRest(source.Handle, Handle, count)); }
  void Flush() { Check(Ops.Flush(Handle)); }
  // Only a head start for Flush, which reports whatever goes wrong.
  void StartFlush() { Ops.StartFlush(Handle); }
  void Close() {
    IsOpen = false;  // a failed close is not retried
    Check(Ops.Close(Handle));
  }
  // Closes the file where nothing can be lost by it any more.
  void LetGo() { CloseQuietly(); }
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
      ClearPendingTemp(Ticket);
    }
  }
  void CreateBeside(const OpenFile& source) {
    Check(Ops.CreateTemp(PathName, source.Raw(), Handle));
    IsOpen = true;
    Created = true;
    Ticket = SetPendingTemp(PathName);
  }
  // Puts the complete, flushed copy in place of `target`: replacing it in one
  // step, or taking the name it left free. It stays open (and claimed) up to
  // that step where the system allows; on failure it is removed.
  std::error_code TakeName(const std::string& target, bool nameIsFree) {
    if (!Ops.CanReplaceWhileOpen()) CloseQuietly();
    ClearPendingTemp(Ticket);
    const std::error_code error = nameIsFree ? Ops.Rename(PathName, target) : Ops.Replace(PathName, target);
    Committed = !error;
    // Flushed already: a close cannot lose anything now.
    if (Committed) CloseQuietly();
    return error;
  }

 private:
  bool Created = false;
  bool Committed = false;
  int Ticket = -1;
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

TReplaceGroup::TReplaceGroup(FileOps& ops, bool inBackground) : Ops(ops), Background(inBackground) {
  if (!Background) return;
  try {
    Threads.emplace_back([this] { FlushAndHandOver(); });
    for (int i = 0; i < kClosers; ++i) Threads.emplace_back([this] { CloseHandedOver(); });
  } catch (const std::system_error&) {
    // No threads to be had: everything in the foreground, as for one file.
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Ending = true;
    }
    WakeAll();
    for (std::thread& thread : Threads) thread.join();
    Threads.clear();
    Ending = false;
    Background = false;
  }
}

TReplaceGroup::~TReplaceGroup() {
  try {
    CommitAndWait();
  } catch (const EInOutError&) {
    // Whoever needed to know has called Commit already.
  }
  if (!Threads.empty()) {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Ending = true;
    }
    WakeAll();
    for (std::thread& thread : Threads) thread.join();
  }
}

void TReplaceGroup::WakeAll() {
  FlusherWake.notify_all();
  CloserWake.notify_all();
  Progress.notify_all();
}

void TReplaceGroup::Commit() {
  if (Background) {
    std::lock_guard<std::mutex> lock(Mutex);
    ThrowFailure();
    return;
  }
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

void TReplaceGroup::CommitAndWait() {
  if (!Background) {
    Commit();
    return;
  }
  std::unique_lock<std::mutex> lock(Mutex);
  ++Draining;
  FlusherWake.notify_one();
  ++ProgressWaiters;
  Progress.wait(lock, [this] { return Unclosed == 0; });
  --ProgressWaiters;
  --Draining;
  ThrowFailure();
}

void TReplaceGroup::RequestFlush() {
  if (!Background) return;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    FlushWanted = true;
  }
  FlusherWake.notify_one();
}

void TReplaceGroup::ThrowFailure() {
  if (Failure) {
    const EInOutError failure = *Failure;
    Failure.reset();
    throw failure;
  }
}

void TReplaceGroup::Retire(FileHandle oldFile, const std::string& folder) {
  if (!Background) {
    if (oldFile != -1) OldFiles.push_back(oldFile);
    if (std::find(Folders.begin(), Folders.end(), folder) == Folders.end()) Folders.push_back(folder);
    return;
  }
  std::unique_lock<std::mutex> lock(Mutex);
  // Few files stay open: past the bound, the batch waits for the closers.
  if (Unclosed >= kMaxOpenInBackground) {
    ++ProgressWaiters;
    FlusherWake.notify_one();
    Progress.wait(lock, [this] { return Unclosed < kMaxOpenInBackground; });
    --ProgressWaiters;
  }
  if (oldFile != -1) OldFiles.push_back(oldFile);
  if (std::find(Folders.begin(), Folders.end(), folder) == Folders.end()) Folders.push_back(folder);
  ++Unclosed;
  ++Queued;
  const bool flushDue = Queued >= kFlushEvery || Unclosed >= kMaxOpenInBackground;
  lock.unlock();
  if (flushDue) FlusherWake.notify_one();
}

// The flusher: whatever was renamed before a flush of its folder is durable
// after it; the renames made meanwhile wait for the next one.
void TReplaceGroup::FlushAndHandOver() {
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    // One flush serves many renames: each is a commit of the file system's
    // journal, which the files being prepared wait for too.
    FlusherWake.wait(lock, [this] {
      return Ending || (!Folders.empty() && (Queued >= kFlushEvery || FlushWanted || Draining > 0 ||
                                             Unclosed >= kMaxOpenInBackground));
    });
    if (Folders.empty()) return;
    FlushWanted = false;
    std::vector<std::string> folders;
    std::vector<FileHandle> files;
    folders.swap(Folders);
    files.swap(OldFiles);
    const std::size_t retired = Queued;
    Queued = 0;
    lock.unlock();
    std::optional<EInOutError> failure;
    for (const std::string& folder : folders) {
      if (const std::error_code error = Ops.FlushFolder(folder)) {
        if (!failure) failure.emplace(error, folder);
      }
    }
    lock.lock();
    if (failure && !Failure) Failure = failure;
    // A rename without an old file to close (Windows) was counted too.
    Unclosed -= retired - files.size();
    ToClose.insert(ToClose.end(), files.begin(), files.end());
    if (!files.empty()) CloserWake.notify_all();
    if (ProgressWaiters > 0) Progress.notify_all();
  }
}

void TReplaceGroup::CloseHandedOver() {
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    CloserWake.wait(lock, [this] { return Ending || !ToClose.empty(); });
    if (ToClose.empty()) return;
    const FileHandle file = ToClose.back();
    ToClose.pop_back();
    lock.unlock();
    Ops.Close(file);
    lock.lock();
    --Unclosed;
    if (ProgressWaiters > 0) Progress.notify_all();
  }
}

bool TReplaceGroup::MadeBackup(const TFileId& id) const {
  return std::find(Backups.begin(), Backups.end(), id) != Backups.end();
}

namespace {

// One file made ready ahead of its turn: judged, and when it is to be
// rewritten, its complete new copy written and flushed under the temporary
// name, the file itself still open and claimed.
struct TPreparedFile {
  TPreparedFile(FileOps& ops, std::string path) : Path(std::move(path)), Source(ops, Path) {}

  std::string Path;
  std::string Target;
  std::string_view Refusal;          // a notice in place of a rewrite
  std::optional<EInOutError> Error;  // a file operation the system refused
  std::exception_ptr Unexpected;     // anything else that went wrong
  // Held by an earlier file of the same batch (the same file named twice, or
  // a shared temporary name): prepared again in its turn.
  bool Busy = false;
  std::optional<TPaletteCounts> Counts;
  TFileInfo Info;
  OpenFile Source;
  std::unique_ptr<TempFile> Temp;
};

// What a batch asks of a file it prepares ahead: to wait until its bytes fit
// the window, and whether an earlier file still under way has the same
// temporary name (`face.tim` and `face.tm2` both use `face.TMP`). The batch
// flushes the new copy itself, together with its neighbours'.
struct TAhead {
  std::function<void(std::uint64_t bytes)> Reserve;
  std::function<bool(const std::string& tempPath)> TempNameTaken;
  bool FlushLater = false;
};

// The palette passes through this much at a time, whatever its length.
constexpr std::size_t kPalettePiece = 16 * 1024;
static_assert(kPalettePiece % 2 == 0 && kPalettePiece >= kMaxClutLength, "whole entries, a usual palette at once");

void Prepare(TPreparedFile& file, const TRewriteOptions& options, FileOps& ops, const TAhead& ahead) {
  // One open serves the check, the palette and the copy: nothing can change
  // the file between them, and it stays claimed against a second run.
  if (const std::error_code error = ops.ResolveLinks(file.Path, file.Target)) throw EInOutError(error, file.Path);
  const std::string tempPath = TempPathOf(file.Target);
  if (ahead.TempNameTaken && ahead.TempNameTaken(tempPath)) throw EInOutError(SystemBusyError(), file.Path);
  file.Info = file.Source.OpenSource(file.Target);

  const TTimHeader header = ExamineTimHeader(file.Source);
  std::uint64_t length = 0;
  switch (header.Verdict) {
    case TTimHeaderVerdict::NotTim:
      file.Refusal = notice::NotTim;
      break;
    case TTimHeaderVerdict::NoClut:
      file.Refusal = notice::NoClut;
      break;
    case TTimHeaderVerdict::ClutTooLong:
      if (options.LargePalettes) {
        length = header.Claimed;
      } else {
        file.Refusal = notice::ClutTooLong;
      }
      break;
    case TTimHeaderVerdict::ClutOk:
      length = header.Length;
      break;
  }
  // A file that ends inside its palette claims more palette than it has.
  if (file.Refusal.empty() && length > file.Info.Size - std::min<std::uint64_t>(file.Info.Size, kTimHeaderSize)) {
    file.Refusal = notice::ClutTooLong;
  }
  // The header goes out with the palette's first piece.
  std::uint8_t buffer[kTimHeaderSize + kPalettePiece];
  std::memcpy(buffer, header.Bytes, kTimHeaderSize);
  std::uint8_t* const piece = buffer + kTimHeaderSize;
  TPaletteCounts counts;
  std::uint64_t left = length;
  std::size_t pieceLength = 0;
  if (file.Refusal.empty()) {
    pieceLength = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPalettePiece));
    if (file.Source.Read(piece, pieceLength) != pieceLength) file.Refusal = notice::ClutTooLong;
  }
  if (!file.Refusal.empty()) {
    // Closed now: its notice may wait a long time for the user.
    file.Source.Close();
    return;
  }
  RewriteClut(piece, pieceLength, options, &counts);
  left -= pieceLength;
  RefuseOwnTemporaryName(file.Path, file.Target);

  if (options.DryRun) {
    // What a real run would find in the way of its new copy.
    TFileId ignored;
    if (ops.Identify(tempPath, ignored) == TFileKind::Directory) {
      throw EInOutError(std::make_error_code(std::errc::is_a_directory), file.Path);
    }
  } else {
    if (ahead.Reserve) ahead.Reserve(file.Info.Size);
    // A complete new copy under the temporary name, flushed before anything
    // is renamed: after a crash the name holds the old file or the whole new one.
    file.Temp = std::make_unique<TempFile>(ops, tempPath);
    file.Temp->CreateBeside(file.Source);
    file.Temp->Write(buffer, header.BytesRead + pieceLength);
  }
  while (left > 0) {
    pieceLength = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPalettePiece));
    if (file.Source.Read(piece, pieceLength) != pieceLength) {
      // The file was cut short meanwhile: it keeps what it has.
      file.Temp.reset();
      file.Source.Close();
      file.Refusal = notice::ClutTooLong;
      return;
    }
    RewriteClut(piece, pieceLength, options, &counts);
    if (file.Temp) file.Temp->Write(piece, pieceLength);
    left -= pieceLength;
  }
  file.Counts = counts;
  if (options.DryRun) {
    file.Source.Close();
    return;
  }
  // The rest of the file, as long as it was when opened.
  file.Temp->CopyRestOf(file.Source, file.Info.Size - kTimHeaderSize - length);
  if (ahead.FlushLater) {
    // Written back meanwhile: its blocks are placed now, before its group's
    // flushes, which then find them in place.
    file.Temp->StartFlush();
  } else {
    file.Temp->Flush();
  }
}

// Flushes a new copy prepared ahead; a refusal is kept for the file's turn,
// as in PrepareTimFile, and the copy is removed at once.
void FlushPrepared(TPreparedFile& file) {
  try {
    file.Temp->Flush();
  } catch (const EInOutError& error) {
    file.Error = error;
    file.Temp.reset();
  } catch (...) {
    file.Unexpected = std::current_exception();
    file.Temp.reset();
  }
}

// Prepares one file; a refused file operation is kept for the file's turn.
std::unique_ptr<TPreparedFile> PrepareTimFile(const std::string& path, const TRewriteOptions& options, FileOps& ops,
                                              const TAhead& ahead = {}) {
  auto file = std::make_unique<TPreparedFile>(ops, path);
  try {
    Prepare(*file, options, ops, ahead);
  } catch (const EInOutError& error) {
    file->Error = error;
    file->Busy = error.code() == SystemBusyError();
    file->Temp.reset();  // removes a partial copy now
  } catch (...) {
    // Anything else (out of memory) reaches the caller in the file's turn.
    file->Unexpected = std::current_exception();
    file->Temp.reset();
  }
  return file;
}

// What a dry run of a batch remembers from file to file: the backups it
// would have made, which a later file would not replace.
using TPlannedBackups = std::set<std::string>;

std::string BackupKey(const std::string& backupPath) {
#ifdef _WIN32
  std::string key = backupPath;
  for (char& c : key) c = AsciiLower(c);
  return key;
#else
  return backupPath;
#endif
}

// Whether a real run could make the backup: not over NAME.BAK itself, a
// folder or a device, nor over a backup the batch would have made already.
bool BackupPossible(FileOps& ops, const std::string& target, TPlannedBackups& planned) {
  if (HasExtension(target, ".bak")) return false;
  const std::string backupPath = BackupPathOf(target);
  TFileId ignored;
  const TFileKind kind = ops.Identify(backupPath, ignored);
  if (kind == TFileKind::Directory || kind == TFileKind::Other) return false;
  return planned.insert(BackupKey(backupPath)).second;
}

void Report(const ReportSink& report, const TPreparedFile& file, TFileOutcome outcome,
            std::string_view noticeText = {}) {
  if (!report) return;
  if (outcome == TFileOutcome::Rewritten && file.Counts && file.Counts->Changed == 0) {
    outcome = TFileOutcome::Unchanged;
  }
  report(TFileReport{file.Path, outcome, noticeText, file.Counts});
}

// Finishes a prepared file in its turn: its notice, or its backup and the
// new copy put in place of the file.
void FinishTimFile(std::unique_ptr<TPreparedFile> file, const TRewriteOptions& options, const NoticeSink& notices,
                   FileOps& ops, TReplaceGroup& group, TPlannedBackups& planned, const ReportSink& report) {
  if (file->Busy) {
    // Every earlier file is done now; held still, it is held by another run.
    const std::string path = file->Path;
    file.reset();
    file = PrepareTimFile(path, options, ops);
  }
  if (file->Unexpected) std::rethrow_exception(file->Unexpected);
  if (file->Error) throw *file->Error;
  const auto refuse = [&](std::string_view text) {
    notices(file->Path, text);
    Report(report, *file, TFileOutcome::Notice, text);
  };
  if (!file->Refusal.empty()) return refuse(file->Refusal);
  const std::string& target = file->Target;
  if (options.DryRun) {
    if (options.MakeBackup && !BackupPossible(ops, target, planned)) return refuse(notice::CannotMakeBak);
    return Report(report, *file, TFileOutcome::Rewritten);
  }
  OpenFile& source = file->Source;
  // From here on the new copy is safely on the disk, and the file was only
  // read: closing it cannot lose anything, whatever the close says.
  if (!ops.CanReplaceWhileOpen()) source.LetGo();
  TBackup backup = TBackup::NotMade;
  if (options.MakeBackup) {
    backup = MakeBackup(ops, group, target, file->Info.Id, BackupPathOf(target));
    if (backup == TBackup::NotMade) {
      source.LetGo();
      file->Temp.reset();
      return refuse(notice::CannotMakeBak);
    }
  }
  if (file->Temp->TakeName(target, backup == TBackup::Renamed)) {
    // The former content goes back under its own name if it was moved aside.
    if (backup == TBackup::Renamed) ops.Rename(BackupPathOf(target), target);
    source.LetGo();
    file->Temp.reset();
    return refuse(notice::CannotMakeTim);
  }
  group.Retire(source.Open() ? source.Release() : FileHandle(-1), FolderOf(target));
  Report(report, *file, TFileOutcome::Rewritten);
}

// Files are prepared ahead by a pool of workers and finished strictly in
// input order by the calling thread, which is also the one that shows the
// notices and is asked about stopping. The window bounds how many files (and
// how many bytes of them) are under way at once, so memory stays flat and a
// crash leaves few temporary files.
//
// The new copies are flushed a group of neighbours at a time, once the whole
// group is written. Flushes made together share the writes of what the files
// have in common (their folder's blocks, the block of their inodes, the
// allocation maps), which flushes made one at a time, between other files'
// writes, would each repeat. Half the workers at most flush at once, while
// the others prepare the next group.
class TPipeline {
 public:
  TPipeline(const std::vector<std::string>& paths, const TRewriteOptions& options, FileOps& ops,
            const TBatchWindow& window)
      : Paths(paths), Options(options), Ops(ops), Window(std::max<std::size_t>(window.Files, 1)),
        Group(std::max<std::size_t>(Window / 2, 1)), ByteLimit(window.Bytes), Ready(paths.size()),
        Written(paths.size()), FlushQueued(paths.size()), Flushed(paths.size()), PastClaim(paths.size()),
        UnwrittenInGroup((paths.size() + Group - 1) / Group, Group), FlushesPending(UnwrittenInGroup.size()) {
    ClaimTurn = std::make_unique<std::condition_variable[]>(Window);
    if (!UnwrittenInGroup.empty()) {
      const std::size_t last = UnwrittenInGroup.size() - 1;
      UnwrittenInGroup[last] = GroupEnd(last) - last * Group;
    }
    const std::size_t workers = std::min({window.Workers, Window, paths.size()});
    // Half the workers at most wait for flushes; the others go on preparing.
    MaxFlushers = std::max<std::size_t>(workers / 2, 1);
    try {
      for (std::size_t i = 0; i < workers; ++i) {
        Workers.emplace_back([this] { Work(); });
      }
    } catch (const std::system_error&) {
      // Fewer threads than asked for do the same work; with none, each file
      // is prepared in its turn.
      std::lock_guard<std::mutex> lock(Mutex);
      MaxFlushers = std::max<std::size_t>(Workers.size() / 2, 1);
    }
  }
  ~TPipeline() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Cancelled = true;
    }
    NotifyAll();
    for (std::thread& worker : Workers) worker.join();
    // What was prepared ahead and never finished: each temporary file goes,
    // each file is let go untouched.
    Ready.clear();
    Written.clear();
  }

  // The prepared file `index` once it is ready; `whileWaiting` runs first if
  // it is not ready yet.
  std::unique_ptr<TPreparedFile> Take(std::size_t index, const std::function<void()>& whileWaiting) {
    if (Workers.empty()) {
      whileWaiting();
      return PrepareTimFile(Paths[index], Options, Ops);
    }
    std::unique_lock<std::mutex> lock(Mutex);
    if (!Ready[index]) {
      lock.unlock();
      whileWaiting();
      lock.lock();
      Awaited = index;
      ReadyChanged.wait(lock, [&] { return Ready[index] != nullptr; });
    }
    std::unique_ptr<TPreparedFile> file = std::move(Ready[index]);
    Retired = index + 1;
    BytesInFlight -= Reserved[index];
    Reserved.erase(index);
    // The files before this one are finished; this one holds its temporary
    // name until it is finished too.
    TempNames.erase(TempNames.begin(), TempNames.lower_bound(index));
    const bool budgetWaits = BudgetWaiters > 0;
    lock.unlock();
    // One more file may be started, and bytes may have come free.
    WorkWaiting.notify_one();
    if (budgetWaits) BudgetChanged.notify_all();
    return file;
  }

 private:
  void Work() {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock<std::mutex> lock(Mutex);
        WorkWaiting.wait(lock, [&] { return Cancelled || CanFlush() || CanStartOne() || AllWritten(); });
        if (Cancelled) return;
        if (CanFlush()) {
          ++Flushing;
          FlushOne(lock);
          --Flushing;
          continue;
        }
        if (!CanStartOne()) return;  // every file written and its flush taken
        index = Next++;
      }
      TAhead ahead;
      ahead.Reserve = [this, index](std::uint64_t bytes) { Reserve(index, bytes); };
      ahead.TempNameTaken = [this, index](const std::string& tempPath) { return ClaimTempName(index, tempPath); };
      ahead.FlushLater = true;
      auto file = PrepareTimFile(Paths[index], Options, Ops, ahead);
      bool groupWritten;
      {
        std::lock_guard<std::mutex> lock(Mutex);
        PassClaim(index);
        if (file->Temp) {
          Written[index] = std::move(file);
          // Files wait for room in the window: this one is not to wait for
          // its group.
          if (BudgetWaiters > 0) QueueFlush(index);
        } else {
          MakeReady(index, std::move(file));  // a notice or an error: nothing to flush
        }
        const std::size_t group = index / Group;
        groupWritten = --UnwrittenInGroup[group] == 0;
        if (groupWritten) QueueGroup(group);
      }
      // Flushes to make, or nothing left to do for the workers.
      if (groupWritten) WorkWaiting.notify_all();
    }
  }

  // A flush waits for the disk, preparing mostly for the processor: both go
  // on at once, unless there is nothing to prepare.
  bool CanFlush() const { return !FlushJobs.empty() && (Flushing < MaxFlushers || !CanStartOne()); }
  // One past the last file of the group; groups are whole but for the last.
  std::size_t GroupEnd(std::size_t group) const { return std::min(Paths.size(), (group + 1) * Group); }
  bool CanStartOne() const { return Next < Paths.size() && Next - Retired < Window; }
  bool AllWritten() const { return GroupsQueued == UnwrittenInGroup.size() && FlushJobs.empty(); }

  // Under Mutex; whoever queues wakes the workers.
  void QueueGroup(std::size_t group) {
    ++GroupsQueued;
    for (std::size_t i = group * Group; i < GroupEnd(group); ++i) QueueFlush(i);
  }
  void QueueFlush(std::size_t index) {
    if (!Written[index] || FlushQueued[index]) return;
    FlushQueued[index] = true;
    FlushJobs.push_back(index);
    ++FlushesPending[index / Group];
    if (BudgetWaiters > 0) BudgetChanged.notify_all();
  }
  void MakeReady(std::size_t index, std::unique_ptr<TPreparedFile> file) {
    Ready[index] = std::move(file);
    if (Awaited == index) ReadyChanged.notify_one();
  }

  // Whether an earlier file still under way has the same temporary name (in
  // any letter case: the file system may ignore it). Files make this claim in
  // input order, and every later file with the name sees this one's, so the
  // name goes to the files strictly one after another.
  bool ClaimTempName(std::size_t index, const std::string& tempPath) {
    std::string key = tempPath;
    for (char& c : key) c = AsciiLower(c);
    std::unique_lock<std::mutex> lock(Mutex);
    ClaimTurn[index % Window].wait(lock, [&] { return Cancelled || ClaimFront >= index; });
    bool taken = Cancelled;
    for (const auto& [other, name] : TempNames) taken |= other < index && name == key;
    TempNames[index] = key;
    PassClaim(index);
    return taken;
  }

  // A file is past its claim once it has made it or can no longer make it.
  void PassClaim(std::size_t index) {
    PastClaim[index] = true;
    const std::size_t front = ClaimFront;
    while (ClaimFront < PastClaim.size() && PastClaim[ClaimFront]) ++ClaimFront;
    // Files under way are fewer than the window: one waits on each turn.
    for (std::size_t i = front + 1; i <= ClaimFront && i < PastClaim.size(); ++i) ClaimTurn[i % Window].notify_one();
  }

  // Waits until the file's bytes fit the window. The oldest file unfinished
  // always fits, so the pipeline never waits on itself: what is written so
  // far is flushed now rather than with its group, by the waiting workers
  // themselves if need be, so that it can be finished and its bytes freed.
  void Reserve(std::size_t index, std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(Mutex);
    const auto fits = [&] {
      return Cancelled || index == Retired || BytesInFlight == 0 || BytesInFlight + bytes <= ByteLimit;
    };
    if (!fits()) {
      // From now on a file written is flushed at once, not with its group.
      ++BudgetWaiters;
      for (std::size_t i = Retired; i < index; ++i) QueueFlush(i);
      WorkWaiting.notify_all();
      while (!fits()) {
        if (!FlushJobs.empty()) {
          FlushOne(lock);
          continue;
        }
        BudgetChanged.wait(lock, [&] { return fits() || !FlushJobs.empty(); });
      }
      --BudgetWaiters;
    }
    BytesInFlight += bytes;
    Reserved[index] = bytes;
  }

  // Flushes the first file queued for it; called and returns under Mutex.
  void FlushOne(std::unique_lock<std::mutex>& lock) {
    const std::size_t index = FlushJobs.front();
    FlushJobs.pop_front();
    lock.unlock();
    // Only this thread touches the file until it is ready.
    FlushPrepared(*Written[index]);
    lock.lock();
    Flushed[index] = true;
    // The group's files are finished together, once its last flush is made:
    // no rename in the folder meanwhile.
    const std::size_t group = index / Group;
    if (--FlushesPending[group] == 0) {
      for (std::size_t i = group * Group; i < GroupEnd(group); ++i) {
        if (Written[i] && Flushed[i]) MakeReady(i, std::move(Written[i]));
      }
    }
  }

  void NotifyAll() {
    WorkWaiting.notify_all();
    ReadyChanged.notify_all();
    for (std::size_t i = 0; i < Window; ++i) ClaimTurn[i].notify_all();
    BudgetChanged.notify_all();
  }

  const std::vector<std::string>& Paths;
  const TRewriteOptions Options;
  FileOps& Ops;
  const std::size_t Window;
  const std::size_t Group;  // files flushed together
  const std::uint64_t ByteLimit;

  // One lock; a condition for each kind of waiter, so that a change wakes
  // only those it concerns.
  std::mutex Mutex;
  std::condition_variable WorkWaiting;    // workers: room in the window, or flushes to make
  std::condition_variable ReadyChanged;   // the batch: the file it waits for is ready
  std::unique_ptr<std::condition_variable[]> ClaimTurn;  // workers: earlier files past their claim, by slot
  std::condition_variable BudgetChanged;  // workers: bytes came free
  std::size_t Awaited = SIZE_MAX;         // the file the batch waits for
  int BudgetWaiters = 0;
  std::vector<std::unique_ptr<TPreparedFile>> Ready;    // finished preparing, flushed
  std::vector<std::unique_ptr<TPreparedFile>> Written;  // new copy written, not yet flushed
  std::vector<bool> FlushQueued;
  std::vector<bool> Flushed;
  std::deque<std::size_t> FlushJobs;
  std::map<std::size_t, std::uint64_t> Reserved;
  std::map<std::size_t, std::string> TempNames;
  std::vector<bool> PastClaim;
  std::size_t ClaimFront = 0;  // every file before it is past its claim
  std::vector<std::size_t> UnwrittenInGroup;
  std::vector<std::size_t> FlushesPending;  // queued or being made, by group
  std::size_t GroupsQueued = 0;  // groups whose flushes are queued
  std::uint64_t BytesInFlight = 0;
  std::size_t Next = 0;     // the next file to prepare
  std::size_t Retired = 0;  // files taken to be finished
  bool Cancelled = false;
  std::size_t Flushing = 0;  // workers flushing a group's files
  std::size_t MaxFlushers = 1;
  std::vector<std::thread> Workers;
};

}  // namespace

void RewriteTimFile(const std::string& path, const TRewriteOptions& options, const NoticeSink& notices,
                    FileOps& ops) {
  TReplaceGroup group(ops);
  TPlannedBackups planned;
  FinishTimFile(PrepareTimFile(path, options, ops), options, notices, ops, group, planned, {});
  group.CommitAndWait();
}

TBatchResult RewriteTimFiles(const std::vector<std::string>& paths, const TRewriteOptions& options,
                             const NoticeSink& notices, FileOps& ops, const StopRequest& stopRequested,
                             const TBatchWindow& window, const ReportSink& report) {
  TBatchResult result;
  // A dry run renames nothing, so it has nothing to flush behind itself.
  TReplaceGroup group(ops, /*inBackground=*/!options.DryRun);
  TPlannedBackups planned;
  TBatchWindow ahead = window;
  if (options.DryRun) ahead.Workers = 0;
  // Every temporary file under way can be removed by an interrupt.
  ahead.Files = std::min(ahead.Files, kMaxPendingTemps - 1);
  const auto fail = [&](const EInOutError& error, const std::string& path) {
    if (result.Error) return;
    result.Error = error;
    if (report) report(TFileReport{path, TFileOutcome::Error, {}, std::nullopt, &*result.Error});
  };
  {
    TPipeline pipeline(paths, options, ops, ahead);
    for (std::size_t index = 0; index < paths.size(); ++index) {
      if (stopRequested && stopRequested()) {
        result.Stopped = true;
        break;
      }
      try {
        // While the next file is not ready, the renames so far are made
        // durable behind the batch.
        auto file = pipeline.Take(index, [&group] { group.RequestFlush(); });
        FinishTimFile(std::move(file), options, notices, ops, group, planned, report);
        ++result.FilesDone;
        // The folders are flushed behind the batch; a failed flush ends it.
        group.Commit();
      } catch (const EInOutError& error) {
        fail(error, error.Path());
        break;
      }
    }
  }
  // Nothing is reported done before its rename is on the disk.
  try {
    group.CommitAndWait();
  } catch (const EInOutError& error) {
    fail(error, error.Path());
  }
  return result;
}
