#include "replace/Backup.h"

#include <algorithm>
#include <utility>

#include "Notices.h"
#include "replace/FileNames.h"

namespace {

// Whether the two files hold the same bytes from `from` to `to`.
bool Alike(TOpenFile& former, TOpenFile& file, std::uint64_t from, std::uint64_t to) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::vector<std::uint8_t> ours(kPiece);
  std::vector<std::uint8_t> theirs(kPiece);
  for (std::uint64_t at = from; at < to;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, kPiece));
    if (file.ReadAt(at, ours.data(), count) != count || former.ReadAt(at, theirs.data(), count) != count ||
        !std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(count), theirs.begin())) {
      return false;
    }
    at += count;
  }
  return true;
}

}  // namespace

bool IsFormerVersion(TOpenFile& former, std::uint64_t formerSize, TOpenFile& file, std::uint64_t size,
                     const std::string& target, const TRewriteRuleOf& ruleOf) {
  if (formerSize != size) return false;
  const std::unique_ptr<TRewriteRule> rule = ruleOf(former, formerSize, target);
  // Alike everywhere a rewrite leaves as it is, and in each piece it may
  // change exactly what one way leaves there: the ways that still could
  // have made the file, as the pieces go by.
  std::vector<bool> possible(rule->Ways(), true);
  std::uint64_t alikeTo = 0;
  std::vector<std::uint8_t> now;
  const bool through =
      rule->ForEachPiece([&](std::uint64_t offset, std::size_t count, const std::vector<const std::uint8_t*>& ways) {
        if (!Alike(former, file, alikeTo, offset)) return false;
        now.resize(count);
        if (file.ReadAt(offset, now.data(), count) != count) return false;
        bool any = false;
        for (std::size_t w = 0; w < ways.size(); ++w) {
          possible[w] = possible[w] && std::equal(now.begin(), now.end(), ways[w]);
          any = any || possible[w];
        }
        alikeTo = offset + count;
        return any;
      });
  return through && Alike(former, file, alikeTo, size) &&
         std::find(possible.begin(), possible.end(), true) != possible.end();
}

void TBackups::CheckOlderBackup(TOpenFile& source, const std::string& target, std::uint64_t size, TFileKind kind,
                                const TFileId& existing, const TFileId& id, const TRewriteRuleOf& ruleOf) {
  const std::string backupPath = BackupPathOf(target);
  const auto refused = [&](std::error_code code) { return EInOutError(code, source.Path(), backupPath); };
  // NAME.BAK itself is never its own backup.
  if (HasExtension(target, ".bak")) throw refused(MakeErrorCode(TFileError::IsTheFileItself));
  switch (kind) {
    case TFileKind::Absent:
      return;
    case TFileKind::Directory:
      throw refused(std::make_error_code(std::errc::is_a_directory));
    case TFileKind::Link:
    case TFileKind::Other:
      // The backup option only ever makes files.
      throw refused(MakeErrorCode(TFileError::NotRegularFile));
    case TFileKind::Regular:
      break;
  }
  if (MadeByThisBatch(existing)) throw refused(MakeErrorCode(TFileError::MadeThisRun));
  // A second name of this very file (a run ended before its rename): it is
  // the backup.
  if (existing == id) return;
  // Read as far as it tells: what cannot be read is not known to be its.
  bool itsOwn = false;
  try {
    TOpenFile older(Ops, source.Path());
    const TFileInfo info = older.OpenToRead(backupPath);
    itsOwn = IsFormerVersion(older, info.Size, source, size, target, ruleOf);
  } catch (const EInOutError& error) {
    throw refused(error.code());
  }
  if (!itsOwn) throw refused(MakeErrorCode(TFileError::NotFormerVersion));
}

TRefusal TBackups::Make(TOpenFile& source, const std::string& target, const TFileId& id, std::uint64_t size,
                        const TRewriteRuleOf& ruleOf) {
  const std::string backupPath = BackupPathOf(target);
  TFileId existing;
  const TFileKind kind = Ops.Identify(backupPath, existing);
  try {
    CheckOlderBackup(source, target, size, kind, existing, id, ruleOf);
  } catch (const EInOutError& refused) {
    return {TNoticeKind::CannotMakeBak, refused, std::nullopt};
  }
  if (kind == TFileKind::Regular && existing == id) {
    Made.push_back(id);
    return {};
  }
  const auto refused = [&](std::error_code code, const std::string& name) {
    return TRefusal{TNoticeKind::CannotMakeBak, EInOutError(code, source.Path(), name), std::nullopt};
  };
  const std::string stage = BackupStagePathOf(target);
  std::error_code linked = Ops.Link(target, stage);
  if (linked) {
    // Something in the way: left by a run that ended before its backup took
    // its name (a second name of this very file, then, or of an older one).
    TFileId leftover;
    const TFileKind there = Ops.Identify(stage, leftover);
    if (there == TFileKind::Regular && leftover == id) {
      linked = {};
    } else if (there != TFileKind::Absent) {
      if (const std::error_code removing = Ops.RemoveLeftover(stage)) return refused(removing, stage);
      linked = Ops.Link(target, stage);
    }
  }
  if (linked) {
    if (LinksUnsupported(linked)) return MakeCopy(source, stage, backupPath, size);
    return refused(linked, stage);
  }
  if (!Ops.CanReplaceWhileOpen()) source.Close();
  if (const std::error_code replacing = Ops.Replace(stage, backupPath)) {
    TRefusal refusal = refused(replacing, backupPath);
    if (const std::error_code removing = Ops.Delete(stage)) {
      refusal.LeftBehind = EInOutError::LeftBehind(removing, source.Path(), stage);
    }
    return refusal;
  }
  Made.push_back(id);
  return {};
}

// Without hard links the backup is a whole copy of the file, flushed before
// it takes the name, so that the file itself never leaves its name.
TRefusal TBackups::MakeCopy(TOpenFile& source, const std::string& stage, const std::string& backupPath,
                            std::uint64_t size) {
  TPendingFile copy(Ops, stage, source.Path());
  try {
    copy.Create(source);
    source.Seek(0);
    copy.CopyRestOf(source, size);
    copy.Flush();
    if (!Ops.CanReplaceWhileOpen()) source.Close();
    if (const std::error_code error = copy.Commit(backupPath)) {
      throw EInOutError(error, source.Path(), backupPath);
    }
  } catch (const EInOutError& error) {
    // NAME.BAK untouched; the copy goes again.
    return {TNoticeKind::CannotMakeBak, error, copy.DiscardOrSay()};
  }
  TFileId made;
  if (Ops.Identify(backupPath, made) == TFileKind::Regular) Made.push_back(made);
  return {};
}

bool TBackups::MadeByThisBatch(const TFileId& id) const {
  return std::find(Made.begin(), Made.end(), id) != Made.end();
}
