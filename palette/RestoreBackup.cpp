// The undo of the backup option: NAME.BAK put back under the file's name.
#include <optional>

#include "RewriteTimFile.h"

namespace {

// The file being restored over, claimed as a rewrite claims it; closed at the
// latest when the call unwinds.
class ClaimedFile {
 public:
  explicit ClaimedFile(FileOps& ops) : Ops(ops) {}
  ClaimedFile(const ClaimedFile&) = delete;
  ClaimedFile& operator=(const ClaimedFile&) = delete;
  ~ClaimedFile() { Close(); }
  std::error_code Open(const std::string& path, TFileInfo& info) {
    const std::error_code error = Ops.OpenSource(path, Handle, info);
    IsOpen = !error;
    return error;
  }
  // Only ever read: a close loses nothing, whatever it says.
  void Close() {
    if (IsOpen) Ops.Close(Handle);
    IsOpen = false;
  }

 private:
  FileOps& Ops;
  FileHandle Handle = -1;
  bool IsOpen = false;
};

void Check(std::error_code error, const std::string& path) {
  if (error) throw EInOutError(error, path);
}

// Restores one file; refusals are notices, the system's refusals throw.
void RestoreBackup(const std::string& path, bool dryRun, const NoticeSink& notices, FileOps& ops,
                   const ReportSink& report) {
  const auto tell = [&](TFileOutcome outcome, std::string_view text = {}) {
    if (!text.empty()) notices(path, text);
    if (report) report(TFileReport{path, outcome, text, std::nullopt});
  };
  // A file that is gone altogether is restored too: its backup is all there is.
  std::string target = path;
  TFileId ignored;
  if (ops.Identify(path, ignored) != TFileKind::Absent) Check(ops.ResolveLinks(path, target), path);
  const std::string backupPath = BackupPathOf(target);
  TFileId backupId;
  // Only a file can be a backup (the backup option never makes anything
  // else), and NAME.BAK is no backup of itself.
  if (backupPath == target || ops.Identify(backupPath, backupId) != TFileKind::Regular) {
    return tell(TFileOutcome::Notice, notice::NoBak);
  }
  TFileId targetId;
  ClaimedFile file(ops);
  const bool present = ops.Identify(target, targetId) != TFileKind::Absent;
  TFileInfo info;
  // Refused as a rewrite would be: read-only, not a regular file, another
  // run's file.
  if (present) Check(file.Open(target, info), path);
  if (dryRun) return tell(TFileOutcome::Restored);

  // Where an open file cannot lose a name (Windows), it is let go first.
  if (!ops.CanReplaceWhileOpen()) file.Close();
  if (present && info.Id == backupId) {
    // A second name of the file itself, left by a run that ended before its
    // rename: the file holds the former content already.
    Check(ops.Delete(backupPath), path);
  } else if (present) {
    Check(ops.Replace(backupPath, target), path);
  } else {
    Check(ops.Rename(backupPath, target), path);
  }
  // The old file's blocks are let go only once the rename is on the disk.
  const std::string folder = FolderOf(target);
  Check(ops.FlushFolder(folder), folder);
  file.Close();
  tell(TFileOutcome::Restored);
}

}  // namespace

TBatchResult RestoreBackups(const std::vector<std::string>& paths, bool dryRun, const NoticeSink& notices,
                            FileOps& ops, const ReportSink& report) {
  TBatchResult result;
  for (const std::string& path : paths) {
    try {
      RestoreBackup(path, dryRun, notices, ops, report);
      ++result.FilesDone;
    } catch (const EInOutError& error) {
      result.Error = error;
      if (report) report(TFileReport{path, TFileOutcome::Error, {}, std::nullopt, &*result.Error});
      break;
    }
  }
  return result;
}
