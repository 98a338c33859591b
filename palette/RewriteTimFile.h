// Rewriting the palette of one TIM file, or of a batch, replacing each file
// safely through a temporary file and a backup file beside it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileOps.h"
#include "InOutError.h"
#include "TimPalette.h"

// The texts the user sees for refused files and failed renames.
//   "Cannot make bak file!": the backup could not be made; the file is as it was.
//   "Cannot make TIM file!": the new copy could not take the name; the file is
//   as it was (its backup beside it when one was asked for).
namespace notice {
constexpr std::string_view NotTim = "NOT TIM FILE!";
constexpr std::string_view NoClut = "NO CLUT!";
constexpr std::string_view ClutTooLong = "CLUT is too long!";
constexpr std::string_view CannotMakeBak = "Cannot make bak file!";
constexpr std::string_view CannotMakeTim = "Cannot make TIM file!";
constexpr std::string_view Complete = "COMPLETE!";
// Restoring a backup: there is no NAME.BAK (or it is no file) to put back.
constexpr std::string_view NoBak = "No bak file!";
}  // namespace notice

// Shows one notice about `path` and returns once the user has seen it. The
// core never shows or prints anything itself; each front end decides how.
using NoticeSink = std::function<void(const std::string& path, std::string_view text)>;

// NAME.EXT -> NAME.TMP and NAME.BAK: cut at the last '.' of the file name
// (never of a folder), or appended where the name has no '.'.
std::string TempPathOf(const std::string& path);
std::string BackupPathOf(const std::string& path);
// Whether the file name's extension (from its last '.') is `extension`, in
// any ASCII letter case.
bool HasExtension(const std::string& path, const char* extension);
// The folder holding `path`, as the seam flushes it ("." for a bare name).
std::string FolderOf(const std::string& path);

// How one file of a batch ended, told after its notice (if any), in input
// order, on the batch's calling thread.
enum class TFileOutcome {
  Rewritten,  // replaced (in a dry run: would be)
  Unchanged,  // replaced, but the rule changed no byte (in a dry run: would be)
  Notice,     // refused or not replaced: `Notice` says why
  Restored,   // its backup was put back
  Error,      // a file operation the system refused; the batch ends with it
};
struct TFileReport {
  const std::string& Path;
  TFileOutcome Outcome;
  std::string_view Notice;                // for Notice
  std::optional<TPaletteCounts> Counts;   // whenever the palette was judged
  const EInOutError* Error = nullptr;     // for Error
};
using ReportSink = std::function<void(const TFileReport& report)>;

// What a batch carries from file to file. Each replaced file's old copy stays
// open until its folder has been flushed, so that a power cut can neither roll
// the rename back nor leave the name pointing at freed blocks; one flush of a
// folder serves every rename made before it. It also remembers the backups
// the batch has made, which a later file of the batch never replaces.
//
// In the background, flushing the folders and closing the old files (which
// frees their blocks, as long as a file's whole rewrite on some disks) run on
// threads of the group's own while the next files are put in place; a failed
// flush then shows at the next Commit.
class TReplaceGroup {
 public:
  explicit TReplaceGroup(FileOps& ops = SystemFileOps(), bool inBackground = false);
  ~TReplaceGroup();  // flushes and closes what is left; a failure goes unreported here
  TReplaceGroup(const TReplaceGroup&) = delete;
  TReplaceGroup& operator=(const TReplaceGroup&) = delete;

  // Flushes every folder with a pending rename, then closes the old files;
  // in the background, reports a flush that has failed so far. Throws
  // EInOutError naming the folder.
  void Commit();
  // Every folder flushed and every old file closed; throws as Commit.
  void CommitAndWait();
  // In the background: flush what is pending now, not only once a group of
  // renames has gathered (the batch has nothing else to do meanwhile).
  void RequestFlush();

  // Used by the rewrite of one file: its old file, to be closed once its
  // folder is flushed.
  void Retire(FileHandle oldFile, const std::string& folder);
  void NoteBackup(const TFileId& id) { Backups.push_back(id); }
  bool MadeBackup(const TFileId& id) const;

 private:
  static constexpr std::size_t kMaxOpenInBackground = 256;
  static constexpr std::size_t kFlushEvery = 128;  // renames per folder flush, at most
  // Closing an old file frees its blocks, which on a disk mounted to discard
  // them waits for the disk: many closes at once keep it busy.
  static constexpr int kClosers = 16;
  void FlushAndHandOver();
  void CloseHandedOver();
  void ThrowFailure();
  void WakeAll();

  FileOps& Ops;
  std::vector<FileHandle> OldFiles;
  std::vector<std::string> Folders;
  std::vector<TFileId> Backups;

  // In the background: renames queued for the flusher, old files for the
  // closers, each under Mutex.
  bool Background;
  std::mutex Mutex;
  std::condition_variable FlusherWake;  // a flush is due
  std::condition_variable CloserWake;   // old files to close
  std::condition_variable Progress;     // fewer files open
  int ProgressWaiters = 0;
  std::size_t Unclosed = 0;  // old files queued, being flushed or being closed
  std::size_t Queued = 0;    // renames retired since the last flush began
  bool FlushWanted = false;  // now, whatever has gathered
  int Draining = 0;          // callers waiting for everything to be flushed and closed
  std::vector<FileHandle> ToClose;
  std::optional<EInOutError> Failure;
  bool Ending = false;
  std::vector<std::thread> Threads;
};

// Rewrites the palette of the file at `path`, durable when it returns. A
// symbolic link is followed: its final target is rewritten, its temporary and
// backup files beside it. Refused files and failed renames are reported
// through `notices`; a file operation the system refuses throws EInOutError,
// and the file then holds its former content.
void RewriteTimFile(const std::string& path, const TRewriteOptions& options, const NoticeSink& notices,
                    FileOps& ops = SystemFileOps());

// The outcome of a batch: how many files were handled to their end, and the
// file operation that ended it early, if one did.
struct TBatchResult {
  std::size_t FilesDone = 0;  // files handled to their end, notices included
  std::optional<EInOutError> Error;
  bool Stopped = false;  // a stop request ended the batch between two files
};

// Asked between two files; true ends the batch there (a window being closed).
using StopRequest = std::function<bool()>;

// How far a batch works ahead of the file it finishes: files prepared by a
// pool of workers while earlier ones are put in place. Each one's new copy is
// written, then flushed together with those of its group (half the window's
// files), and the group is put in place together.
struct TBatchWindow {
  std::size_t Files = 256;  // at most kMaxPendingTemps - 1
  std::uint64_t Bytes = 64ull * 1024 * 1024;
  std::size_t Workers = 48;  // none: each file prepared in its turn, on the calling thread
};

// Rewrites the files with one set of options, read once by the caller for the
// whole batch. Files are finished, and notices given, strictly in input order
// on the calling thread. The first EInOutError ends the batch and is returned;
// later files are not touched, and whatever was prepared for them is removed.
// A dry run writes nothing, and needs no window: each file is judged and
// checked in its turn.
TBatchResult RewriteTimFiles(const std::vector<std::string>& paths, const TRewriteOptions& options,
                             const NoticeSink& notices, FileOps& ops = SystemFileOps(),
                             const StopRequest& stopRequested = {}, const TBatchWindow& window = {},
                             const ReportSink& report = {});

// The undo of the backup option: for each file, its NAME.BAK takes the file's
// name in one step and is gone afterwards (a link is followed, as for a
// rewrite). A file without a backup gets the notice NoBak and stays as it
// is. A dry run checks the same and renames nothing. Ends, as a batch does,
// at the first file operation the system refuses.
TBatchResult RestoreBackups(const std::vector<std::string>& paths, bool dryRun, const NoticeSink& notices,
                            FileOps& ops = SystemFileOps(), const ReportSink& report = {});
