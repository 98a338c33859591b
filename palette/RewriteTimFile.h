// Rewriting the palette of one TIM file, or of a batch, replacing each file
// safely through a temporary file and a backup file beside it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileOps.h"
#include "InOutError.h"
#include "TimPalette.h"

// The texts the user sees for refused files and failed renames.
namespace notice {
constexpr std::string_view NotTim = "NOT TIM FILE!";
constexpr std::string_view NoClut = "NO CLUT!";
constexpr std::string_view ClutTooLong = "CLUT is too long!";
constexpr std::string_view CannotMakeBak = "Cannot make bak file!";
constexpr std::string_view CannotMakeTim = "Cannot make TIM file!";
constexpr std::string_view Complete = "COMPLETE!";
}  // namespace notice

// Shows one notice about `path` and returns once the user has seen it. The
// core never shows or prints anything itself; each front end decides how.
using NoticeSink = std::function<void(const std::string& path, std::string_view text)>;

// NAME.EXT -> NAME.TMP and NAME.BAK: cut at the last '.' of the file name
// (never of a folder), or appended where the name has no '.'.
std::string TempPathOf(const std::string& path);
std::string BackupPathOf(const std::string& path);

// Rewrites the palette of the file at `path` (UTF-8). Refused files and failed
// renames are reported through `notices`; a file operation the system refuses
// throws EInOutError, and the former content then stays under the file's own
// name or, if the failure came between the two renames, under NAME.BAK.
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

// Rewrites the files in order with one set of options, read once by the
// caller for the whole batch. The first EInOutError ends the batch and is
// returned; later files are not touched.
TBatchResult RewriteTimFiles(const std::vector<std::string>& paths, const TRewriteOptions& options,
                             const NoticeSink& notices, FileOps& ops = SystemFileOps(),
                             const StopRequest& stopRequested = {});
