// The safe replace of one file: its new copy is written in full under a name
// of its own beside it, flushed, and renamed over the file in one step; the
// rename is made durable by flushing the folder, and only then is the old
// file let go. Whatever fails or interrupts it, the name holds the old file
// or the whole new one, and no new copy is left behind.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Notices.h"
#include "Background.h"
#include "system/FileOps.h"
#include "system/InOutError.h"

// An open file. Every operation is checked as it returns; a refusal becomes
// EInOutError naming the path the user gave. Closed at the latest when it
// goes; it is only ever read, so closing it loses nothing.
class TOpenFile {
 public:
  TOpenFile(FileOps& ops, std::string userPath) : Ops(ops), UserPath(std::move(userPath)) {}
  ~TOpenFile() { Close(); }
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;

  // Opens `path` (the user's path, or what its links lead to) for reading.
  TFileInfo OpenToRead(const std::string& path);
  // Claims it to be replaced; see FileOps::Claim.
  void Claim(const std::string& path);
  std::size_t Read(void* buffer, std::size_t count);
  // Reads at `offset`; fewer bytes only where the file ends.
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
  void Seek(std::uint64_t offset);
  void Close();
  // Hands the open file over to whoever closes it later.
  FileHandle Release();

  bool IsOpen() const { return Open; }
  FileHandle Handle() const { return File; }
  const std::string& Path() const { return UserPath; }

 private:
  void Check(std::error_code error) const;

  FileOps& Ops;
  const std::string UserPath;
  FileHandle File = -1;
  bool Open = false;
};

// A new copy of a file under way beside it, under a name of its own (as
// NAME.TMP). It is removed, and its name given up, when it goes unless it
// was committed; Discard may be called any number of times. Errors belong to
// the user's file, and their text names the new copy.
class TPendingFile {
 public:
  TPendingFile(FileOps& ops, std::string path, std::string userPath)
      : Ops(ops), PathName(std::move(path)), UserPath(std::move(userPath)) {}
  ~TPendingFile() { Discard(); }
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;

  // Created with what `like` carries besides its bytes (permissions, owner).
  void Create(const TOpenFile& like);
  // Created as a new file of the user's own is (a patch).
  void CreateNew();
  void Write(const void* buffer, std::size_t count);
  void WriteAt(std::uint64_t offset, const void* buffer, std::size_t count);
  // Copies the next `count` bytes of `source`, which must be all it has:
  // a source that ends sooner or goes on past them changed while it was
  // copied, and is refused (EInOutError naming the source).
  void CopyRestOf(TOpenFile& source, std::uint64_t count);
  // Copies the next `count` bytes of `source`, which must have them.
  void CopyPieceOf(TOpenFile& source, std::uint64_t count);
  // Moves its position (where CopyRestOf and CopyPieceOf write) to `offset`.
  void Seek(std::uint64_t offset);
  // A head start for Flush, where the system has one: `count` bytes from
  // `offset` on, all of them by default.
  void StartFlush(std::uint64_t offset = 0, std::uint64_t count = 0);
  void Flush();
  // Takes the name `target` in one step, replacing what is there. On
  // failure the system's error, the new copy still there to be discarded.
  std::error_code Commit(const std::string& target);
  // The same, where nothing has the name `target` (std::errc::file_exists
  // where something does): it replaces nothing.
  std::error_code CommitNew(const std::string& target);
  // Removes the new copy, once: the system's error where it could not be
  // removed, and is left behind.
  std::error_code Discard();
  // The same, the failure as the error of the user's file that says so.
  std::optional<EInOutError> DiscardOrSay();

  const std::string& Path() const { return PathName; }
  FileHandle Handle() const { return File; }

  // The file system it is on, for flushing it with others there.
  std::uint64_t Device = 0;

 private:
  void Check(std::error_code error) const;

  FileOps& Ops;
  const std::string PathName;
  const std::string UserPath;
  FileHandle File = -1;
  bool Pending = false;  // created, neither committed nor discarded
};

// Why a file was not replaced: the notice ("Cannot make bak file!", "Cannot
// make TIM file!"), with the system's reason; and a new file that could not
// be removed again, which ends the batch after the notice.
struct TRefusal {
  TNoticeKind Notice = TNoticeKind::None;
  std::optional<EInOutError> Reason;
  std::optional<EInOutError> LeftBehind;
  explicit operator bool() const { return Notice != TNoticeKind::None; }
};

// The whole of a file copied into its new copy on a thread of its own, a
// piece at a time, behind the caller as it reads the file; the caller's own
// bytes for the copy (Write) are written there by the same thread, in order,
// in place of the file's bytes, which are then not copied at all (a file
// with many changes is not written twice), so the copy follows what the
// caller has settled (Settle). The copy is written by one thread only. For
// a large file, so that the copy and the caller's work take both cores.
// What the copy meets (a refused operation, a file that grew or shrank
// meanwhile) is thrown by Write and Finish.
class TCopyBehind {
 public:
  // `source` and `copy` are used through their own positions, from the start.
  TCopyBehind(TOpenFile& source, TPendingFile& copy, std::uint64_t size);
  ~TCopyBehind();  // stops the copy, and waits for it
  TCopyBehind(const TCopyBehind&) = delete;
  TCopyBehind& operator=(const TCopyBehind&) = delete;

  // The copy holds `bytes` at `offset`, in place of the file's. Writes come
  // in increasing order of offset, none overlapping another, within the
  // file. `bytes` is taken, an empty buffer handed back in its place. Waits
  // while the bytes not yet written reach a bound.
  void Write(std::uint64_t offset, std::vector<std::uint8_t>& bytes);
  // No write will come for the bytes before `end`: the copy may copy them.
  // It copies nothing else but before a write (and all once finishing).
  void Settle(std::uint64_t end);
  // Returns once all is copied and written, and the file as long as it was.
  void Finish();

 private:
  struct TWrite {
    std::uint64_t Offset = 0;
    std::vector<std::uint8_t> Bytes;
  };
  void Copy();
  void Serve();
  // The first `writes` waiting are made (the lock held).
  void Made(std::size_t writes);
  // Once the copy holds the file's last byte: the file still ends there.
  void CheckEnd();

  TOpenFile& Source;
  TPendingFile& Target;
  const std::uint64_t Size;
  std::mutex Mutex;
  std::condition_variable Progress;
  std::deque<TWrite> Waiting;  // the writes not yet made
  std::size_t WaitingBytes = 0;
  std::uint64_t Settled = 0;
  std::uint64_t WakeAt = 0;                      // while the copy waits for bytes settled: how far
  std::vector<std::vector<std::uint8_t>> Spare;  // buffers of writes made, to hand back
  bool Finishing = false;
  bool Stopping = false;
  bool Ended = false;
  std::exception_ptr Error;
  TBackground Task;  // the last: its thread ends before the rest goes
};

// Just before a file is replaced: it must still be as long as it was when
// it was judged, and `target` must still name it. Another program may have
// written it, or put another file in its place, while it waited for its
// group; what it did would be lost. Throws EInOutError for the file.
void CheckStillAsJudged(TOpenFile& file, const TFileInfo& judged, const std::string& target, FileOps& ops);

// The renames of a group of files, durable once the folders they were made
// in are flushed, one flush per folder. Until then each replaced file's old
// copy stays open: on a file system without a journal its blocks could
// otherwise be freed, and written over, before the new name is on the disk.
class TGroupCommit {
 public:
  explicit TGroupCommit(FileOps& ops) : Ops(ops) {}
  // Flushes and lets go whatever is left; a failure is not reported here.
  ~TGroupCommit();
  TGroupCommit(const TGroupCommit&) = delete;
  TGroupCommit& operator=(const TGroupCommit&) = delete;

  // The file `userPath` replaced in `folder`; `oldFile`, if open (-1
  // otherwise), is its former copy.
  void Renamed(const std::string& folder, FileHandle oldFile, const std::string& userPath);
  // Flushes every folder with a rename since the last call, each once, and
  // hands over the old files, now free to be closed. Throws the first
  // failure as EInOutError of the last file renamed in its folder, naming
  // the folder (the old files are handed over all the same, into `oldFiles`).
  void MakeDurable(std::vector<FileHandle>& oldFiles);

 private:
  struct TFolder {
    std::string Path;
    std::string LastFile;  // the user's name of the last file renamed in it
  };
  FileOps& Ops;
  std::vector<TFolder> Folders;
  std::vector<FileHandle> OldFiles;
};

// Reads a small file whole (a cue sheet, a file drawn as a picture), its
// links followed; with `pieces`, only those ranges of it, in order. Throws
// the system's error, or TooLarge where it holds more than `limit` bytes.
void ReadSmallFile(FileOps& ops, const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                   const std::vector<std::pair<std::uint64_t, std::uint64_t>>* pieces = nullptr);
