#include "jobs/RestoreBackup.h"

#include <set>

#include "jobs/RewriteTimFile.h"
#include "replace/FileNames.h"
#include "replace/PendingReplace.h"

namespace {

struct TRestoreFile : TBatchFile {
  TRestoreFile(FileOps& ops, const std::string& path) : TBatchFile(path), File(ops, path) {}
  TReplaceFile File;
  const TJobFile* Job = nullptr;
  std::string BackupPath;
  TFileId BackupId;
  TNotice Refusal;       // NoBak, BakNotItsOwn, or why it stands for others
  bool Present = false;  // the file itself is there: it is replaced
};

class TRestoreJob : public TBatchJob {
 public:
  TRestoreJob(const std::vector<TJobFile>& files, const ReportSink& report, FileOps& ops, TRuleFor ruleFor)
      : Files(files), Report(report), Ops(ops), RuleFor(std::move(ruleFor)), Replace(ops, /*makeBackup=*/false) {}

  std::unique_ptr<TBatchFile> NewFile(std::size_t index) override {
    auto file = std::make_unique<TRestoreFile>(Ops, Files[index].Path);
    file->Job = &Files[index];
    file->File.RuleOf = RuleFor(Files[index]);
    return file;
  }

  void Judge(TBatchFile& batchFile) override {
    auto& file = static_cast<TRestoreFile&>(batchFile);
    if (file.Job->SheetProblem) {
      file.Refusal = TNotice(*file.Job->SheetProblem);
      return;
    }
    // A file that is gone altogether is restored too: its backup is all there is.
    TFileId ignored;
    file.Present = Ops.Identify(file.Path, ignored) != TFileKind::Absent;
    file.File.Target = file.Path;
    if (file.Present) Check(Ops.ResolveLinks(file.Path, file.File.Target), file);
    file.BackupPath = BackupPathOf(file.File.Target);
    // Only a file can be a backup (the backup option never makes anything
    // else), and NAME.BAK is no backup of itself.
    if (file.BackupPath == file.File.Target || Ops.Identify(file.BackupPath, file.BackupId) != TFileKind::Regular) {
      file.Refusal = {TNoticeKind::NoBak, {}};
      return;
    }
    file.Present = Ops.Identify(file.File.Target, ignored) != TFileKind::Absent;
    if (file.Present) {
      Replace.Open(file.File);
      // Only the file's own former version is put back.
      TOpenFile backup(Ops, file.Path);
      const TFileInfo backupInfo = backup.OpenToRead(file.BackupPath);
      const TFileInfo& info = file.File.Info;
      if (!(backupInfo.Id == info.Id) &&
          !IsFormerVersion(backup, backupInfo.Size, file.File.Source, info.Size, file.File.Target, file.File.RuleOf)) {
        file.Refusal = {TNoticeKind::BakNotItsOwn, {}};
        file.File.Source.Close();
        return;
      }
    }
    file.ToChange = true;
  }

  // Refused as a rewrite would be: read-only, another run's file.
  void Prepare(TBatchFile& batchFile) override {
    auto& file = static_cast<TRestoreFile&>(batchFile);
    if (file.Present) Replace.Claim(file.File);
  }

  void Finish(TBatchFile& batchFile, TGroupCommit& commit) override {
    auto& file = static_cast<TRestoreFile&>(batchFile);
    if (file.Refusal) return Refuse(file, file.Refusal);
    // An earlier file of the batch may have taken the backup meanwhile.
    TFileId backupNow;
    if (Ops.Identify(file.BackupPath, backupNow) != TFileKind::Regular || !(backupNow == file.BackupId) ||
        !Taken.insert(file.BackupId).second) {
      return Refuse(file, {TNoticeKind::NoBak, {}});
    }
    const std::string& target = file.File.Target;
    Check(Replace.TakeName(
              file.File, commit,
              [&] {
                // A second name of the file itself, left by a run that ended
                // before its rename: the file holds the former content already.
                if (file.Present && file.File.Info.Id == file.BackupId) return Ops.Delete(file.BackupPath);
                return file.Present ? Ops.Replace(file.BackupPath, target) : Ops.Rename(file.BackupPath, target);
              },
              file.Present),
          file);
    Tell(file, TFileOutcome::Restored);
  }

 private:
  static void Check(std::error_code error, const TRestoreFile& file) {
    if (error) throw EInOutError(error, file.Path);
  }
  void Refuse(TRestoreFile& file, const TNotice& notice) {
    file.File.Source.Close();
    Tell(file, TFileOutcome::Notice, notice);
  }
  void Tell(const TRestoreFile& file, TFileOutcome outcome, const TNotice& notice = {}) const {
    TFileReport report;
    report.Path = file.Path;
    report.Outcome = outcome;
    report.Notice = notice;
    Report(report);
  }

  const std::vector<TJobFile>& Files;
  const ReportSink Report;
  FileOps& Ops;
  const TRuleFor RuleFor;
  TReplace Replace;
  std::set<TFileId> Taken;  // the backups put back so far (in a dry run: that would be)
};

}  // namespace

std::unique_ptr<TBatchJob> MakeRestoreJob(const std::vector<TJobFile>& files, const ReportSink& report, FileOps& ops,
                                          TRuleFor ruleFor) {
  return std::make_unique<TRestoreJob>(files, report, ops, std::move(ruleFor));
}
