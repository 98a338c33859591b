// Backups: NAME.BAK made beside a file about to be replaced, and put back
// under the file's name by a restore; both only where NAME.BAK is the file's
// own former version.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "system/Paths.h"
#include "system/FileOps.h"
#include "replace/SafeReplace.h"

// What a rewrite can make of a file, its former version. A rewrite changes
// certain bytes and nothing else, and only ever leaves there what one way of
// rewriting (an option set) makes of the former bytes; so whether NAME.BAK is
// a file's own former version is whether one way gives exactly the file.
class TRewriteRule {
 public:
  virtual ~TRewriteRule() = default;
  virtual std::size_t Ways() const = 0;
  // Hands `piece` each run of bytes a rewrite may change, in increasing
  // order of offset, with what each way leaves there; stops where `piece`
  // returns false, and says whether it went through.
  using TPiece =
      std::function<bool(std::uint64_t offset, std::size_t count, const std::vector<const std::uint8_t*>& ways)>;
  virtual bool ForEachPiece(const TPiece& piece) = 0;
};
// The rule for the file whose former version is `former` (`size` bytes);
// `target` names the file, for a job that knows more of it (its cue sheet).
using TRewriteRuleOf =
    std::function<std::unique_ptr<TRewriteRule>(TOpenFile& former, std::uint64_t size, const std::string& target)>;

// Whether `former` is a former version of `file`: as long, alike outside
// what `ruleOf` may change, and one way of rewriting it gives exactly the
// file. Both are read once, front to back.
bool IsFormerVersion(TOpenFile& former, std::uint64_t formerSize, TOpenFile& file, std::uint64_t size,
                     const std::string& target, const TRewriteRuleOf& ruleOf);

// The backups one batch makes. A new backup is made under a name of the
// batch's own (NAME.BAK.TMP) and then takes the name NAME.BAK in one step, so
// that until then an older NAME.BAK stays exactly as it was. It is a second
// name of the file where the file system has them, else a flushed copy. An
// older NAME.BAK is replaced only when it is the file's own former version
// (`ruleOf` says what a rewrite makes of it): never another file's backup,
// a file the user edited since, one this batch made (`face.tim face.tm2`,
// or one file named twice share face.BAK), a link, a folder or a device.
class TBackups {
 public:
  explicit TBackups(FileOps& ops) : Ops(ops) {}

  // Leaves the former content of `target` (opened as `source`, the file
  // `id`) under NAME.BAK. Refused: nothing was made, NAME.BAK is as it was.
  // Where a file cannot be replaced while open, `source` is closed on the way.
  TRefusal Make(TOpenFile& source, const std::string& target, const TFileId& id, std::uint64_t size,
                const TRewriteRuleOf& ruleOf);

 private:
  // Throws why NAME.BAK, there as `kind`, may not be replaced by the backup
  // of `target`, where it may not.
  void CheckOlderBackup(TOpenFile& source, const std::string& target, std::uint64_t size, TFileKind kind,
                        const TFileId& existing, const TFileId& id, const TRewriteRuleOf& ruleOf);
  TRefusal MakeCopy(TOpenFile& source, const std::string& stage, const std::string& backupPath, std::uint64_t size);
  bool MadeByThisBatch(const TFileId& id) const;

  FileOps& Ops;
  std::vector<TFileId> Made;
};
