#include "replace/PendingReplace.h"

#include "Notices.h"
#include "replace/FileNames.h"

void TReplace::Open(TReplaceFile& file) {
  if (const std::error_code error = Ops.ResolveLinks(file.Path, file.Target)) throw EInOutError(error, file.Path);
  file.Info = file.Source.OpenToRead(file.Target);
}

void TReplace::Change(TReplaceFile& file) {
  // A file whose extension is .TMP in any letter case is its own temporary
  // name, on a file system that ignores case even where the system reports
  // different files for the two spellings.
  if (HasExtension(file.Target, ".tmp")) throw EInOutError(SystemBusyError(), file.Path);
}

void TReplace::Claim(TReplaceFile& file) {
  file.Source.Claim(file.Target);
}

TPendingFile* TReplace::Begin(TReplaceFile& file) {
  Claim(file);
  file.Copy = std::make_unique<TPendingFile>(Ops, TempPathOf(file.Target), file.Path);
  file.Copy->Create(file.Source);
  file.Copy->Device = file.Info.Id.Device;
  return file.Copy.get();
}

TPendingFile* TReplace::BeginNew(TReplaceFile& file) {
  file.Copy = std::make_unique<TPendingFile>(Ops, TempPathOf(file.Target), file.Path);
  file.Copy->CreateNew();
  file.Copy->Device = file.Info.Id.Device;
  return file.Copy.get();
}

bool NameIsFree(const std::string& path, const std::set<TEntry>& avoid, FileOps& ops) {
  TFileId ignored;
  return !avoid.count(EntryOf(ops, path)) && ops.Identify(path, ignored) == TFileKind::Absent;
}

std::string TReplace::FinishNew(TReplaceFile& file, const std::function<std::string(unsigned number)>& nameOf,
                                const std::set<TEntry>& avoid, TGroupCommit& commit) {
  for (unsigned number = 1;; ++number) {
    const std::string path = nameOf(number);
    if (!NameIsFree(path, avoid, Ops)) continue;
    // Taken meanwhile by another program: the next one.
    const std::error_code error = file.Copy->CommitNew(path);
    if (error == std::errc::file_exists) continue;
    if (error) throw EInOutError(error, file.Path, path);
    commit.Renamed(FolderOf(path), -1, file.Path);
    return path;
  }
}

void TReplace::Written(TReplaceFile& file) {
  // Written back meanwhile: its blocks are placed before the group's flush,
  // which then finds them in place.
  if (file.Copy) file.Copy->StartFlush();
}

std::error_code TReplace::TakeName(TReplaceFile& file, TGroupCommit& commit,
                                   const std::function<std::error_code()>& rename, bool check) {
  if (check) CheckStillAsJudged(file.Source, file.Info, file.Target, Ops);
  // Where an open file cannot be replaced (Windows), it is let go first: the
  // new content is on the disk, and the file was only ever read.
  if (!Ops.CanReplaceWhileOpen()) file.Source.Close();
  if (const std::error_code error = rename()) return error;
  commit.Renamed(FolderOf(file.Target), file.Source.Release(), file.Path);
  return {};
}

TReplaceOutcome TReplace::Finish(TReplaceFile& file, TGroupCommit& commit) {
  TReplaceOutcome outcome;
  // The same name met again in a dry run: a real run would find the file
  // replaced already, and nothing to change in it.
  if (Ops.Replaced(file.Target)) {
    outcome.Outcome = TReplaced::Already;
    return outcome;
  }
  CheckStillAsJudged(file.Source, file.Info, file.Target, Ops);
  if (MakeBackup) outcome.Refusal = Backups.Make(file.Source, file.Target, file.Info.Id, file.Info.Size, file.RuleOf);
  if (!outcome.Refusal) {
    // A backup made as a copy took a while: the file is looked at again,
    // where it is still open.
    const std::error_code error = TakeName(
        file, commit, [&] { return file.Copy->Commit(file.Target); }, MakeBackup && file.Source.IsOpen());
    if (error) {
      outcome.Refusal = {TNoticeKind::CannotMakeTim, EInOutError(error, file.Path, file.Copy->Path()), std::nullopt};
    }
  }
  if (outcome.Refusal) {
    outcome.Outcome = TReplaced::Refused;
    if (auto left = file.Copy->DiscardOrSay()) outcome.Refusal.LeftBehind = std::move(left);
    file.Source.Close();
  }
  return outcome;
}
