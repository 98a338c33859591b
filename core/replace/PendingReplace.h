// The replace of one file, written once for every job that replaces a file
// whole (a TIM file's palette rewritten, the images of a container, a backup
// put back). A job judges the file and writes its new content; the rest is
// here, in the batch's steps:
//
//   judge    Open: the path's links followed, the file opened to be read.
//            Change: it is to be replaced (a file named NAME.TMP is its own
//            temporary name, and busy).
//   prepare  Begin: claimed against a second run, its new copy created
//            beside it as NAME.TMP; the job writes into it, then Written.
//   flush    the batch flushes the group's new copies together.
//   finish   Finish: its backup made where one is asked for, the new copy
//            renamed over the file in one step, the rename left to the
//            group commit to make durable.
//
// A dry run is a real run over the planning seam (system/PlanningFileOps.h):
// the same steps, answered as the system would answer them, nothing made.
//
// The contract: a pending replace is either put in place or leaves nothing.
// Its new copy goes with it unless it took the file's name (and where even
// its removal fails, that is said); every refusal carries the system's
// reason.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "replace/Backup.h"
#include "system/Paths.h"
#include "system/FileOps.h"
#include "replace/SafeReplace.h"

// Whether a new file may take the name `path`: nothing has it, and it is
// none of `avoid` (the files of the run).
bool NameIsFree(const std::string& path, const std::set<TEntry>& avoid, FileOps& ops);

// The file a job replaces.
struct TReplaceFile {
  TReplaceFile(FileOps& ops, const std::string& path) : Path(path), Source(ops, path) {}

  const std::string Path;  // as the user gave it
  std::string Target;      // what its links lead to
  TOpenFile Source;
  TFileInfo Info;
  std::unique_ptr<TPendingFile> Copy;  // its new copy, until it takes the name
  // What a rewrite makes of it, for judging an older NAME.BAK.
  TRewriteRuleOf RuleOf;
};

// How a replace ended.
enum class TReplaced {
  Done,     // put in place (in a dry run: would be)
  Already,  // a dry run's second naming of a file: a real run finds it done (see FileOps::Replaced)
  Refused,  // the file as it was: see the refusal
};
struct TReplaceOutcome {
  TReplaced Outcome = TReplaced::Done;
  TRefusal Refusal;
};

class TReplace {
 public:
  // No backups where `makeBackup` is off.
  TReplace(FileOps& ops, bool makeBackup) : Ops(ops), MakeBackup(makeBackup), Backups(ops) {}

  void Open(TReplaceFile& file);
  void Change(TReplaceFile& file);
  // Claimed, without a new copy (a backup put back takes the name instead).
  void Claim(TReplaceFile& file);
  // Claimed, and its new copy created, to be written.
  TPendingFile* Begin(TReplaceFile& file);
  void Written(TReplaceFile& file);
  TReplaceOutcome Finish(TReplaceFile& file, TGroupCommit& commit);

  // A new file of the user's beside the file (its patch), made under the
  // file's temporary name as a new file is made; the file itself is only
  // read.
  TPendingFile* BeginNew(TReplaceFile& file);
  // Gives the new file the first of the names `nameOf(1)`, `nameOf(2)`...
  // that nothing has (nor `avoid`), never replacing anything, the rename
  // left to `commit`; the name it took.
  std::string FinishNew(TReplaceFile& file, const std::function<std::string(unsigned number)>& nameOf,
                        const std::set<TEntry>& avoid, TGroupCommit& commit);

  // Puts new content in place of the file: `rename` does it, just after the
  // file is checked as judged (where `check`) and, where an open file cannot
  // be replaced, let go; the rename is left to `commit` to make durable. The
  // error `rename` gives, else nothing. For a job whose new content is a
  // file already there (a backup put back), and for Finish.
  std::error_code TakeName(TReplaceFile& file, TGroupCommit& commit, const std::function<std::error_code()>& rename,
                           bool check);

 private:
  FileOps& Ops;
  const bool MakeBackup;
  TBackups Backups;
};
