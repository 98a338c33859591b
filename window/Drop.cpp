#include "Drop.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Notices.h"
#include "batch/Batch.h"
#include "jobs/RewriteTimFile.h"
#include "system/Paths.h"
#include "batch/FolderWalk.h"

namespace {

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

}  // namespace

std::string DropPrefixOf(const std::string& dropped) {
  std::size_t end = dropped.size();
  while (end > 1 && IsSeparator(dropped[end - 1])) --end;  // "game/" is the folder game
  for (std::size_t i = end; i > 0; --i) {
    if (IsSeparator(dropped[i - 1])) return dropped.substr(0, i);
  }
  return {};
}

std::string DropDisplayName(const std::string& path, const std::string& prefix) {
  if (!prefix.empty() && path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
    return path.substr(prefix.size());
  }
  return path;
}

std::string FillIn(const std::string& pattern, const std::vector<std::string>& values) {
  std::string text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const std::size_t which = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (which < values.size()) {
        text += values[which];
        ++i;
        continue;
      }
    }
    text += pattern[i];
  }
  return text;
}

std::string DropHiddenList(const TDropEnd& end, const TDropTexts& texts) {
  std::string list;
  for (const TDropNotice& notice : end.Hidden) {
    if (!list.empty()) list += '\n';
    list += FillIn(texts.NoticeLine, {notice.Name, notice.Text});
  }
  return list;
}

std::string DropSummary(const TDropEnd& end, const TDropTexts& texts, std::size_t listed) {
  const auto number = [](std::size_t n) { return std::to_string(n); };
  std::string summary =
      end.NotDone() == 0
          ? FillIn(texts.Counts, {number(end.Total), number(end.Rewritten), number(end.Unchanged), number(end.Refused)})
          : FillIn(texts.CountsNotDone, {number(end.Total), number(end.Rewritten), number(end.Unchanged),
                                         number(end.Refused), number(end.NotDone())});
  if (end.Hidden.empty()) return summary;
  summary += "\n\n" + texts.NotShown;
  const std::size_t shown = std::min(listed, end.Hidden.size());
  for (std::size_t i = 0; i < shown; ++i) {
    summary += '\n' + FillIn(texts.NoticeLine, {end.Hidden[i].Name, end.Hidden[i].Text});
  }
  if (shown < end.Hidden.size()) summary += '\n' + FillIn(texts.More, {number(end.Hidden.size() - shown)});
  return summary;
}

TDrop::TDrop(std::vector<std::string> dropped, const TRewriteOptions& options, std::function<void()> wake, FileOps& ops)
    : Wake(std::move(wake)) {
  Worker = std::thread(
      [this, dropped = std::move(dropped), options, &ops]() mutable { Run(std::move(dropped), options, ops); });
}

TDrop::~TDrop() {
  Stop();
  if (Worker.joinable()) Worker.join();
}

void TDrop::Stop() {
  std::lock_guard<std::mutex> lock(Mutex);
  StopRequested = true;
  Answered.notify_all();
}

bool TDrop::Stopping() const {
  std::lock_guard<std::mutex> lock(Mutex);
  return StopRequested;
}

TDropState TDrop::Take() {
  std::lock_guard<std::mutex> lock(Mutex);
  WakePending = false;
  TDropState state;
  state.Progress = Progress;
  state.Notice = Pending;
  state.Finished = Finished;
  return state;
}

void TDrop::Answer(bool showNoMore) {
  std::lock_guard<std::mutex> lock(Mutex);
  if (showNoMore) HideNotices = true;
  Pending.reset();
  Answered.notify_all();
}

const TDropEnd& TDrop::End() {
  if (Worker.joinable()) Worker.join();  // it has only its last wake left to give
  return Ending;
}

void TDrop::Notify(std::unique_lock<std::mutex>&) {
  if (WakePending || !Wake) return;
  WakePending = true;
  Wake();
}

void TDrop::Run(std::vector<std::string> dropped, TRewriteOptions options, FileOps& ops) {
  // The files in the drop's order, each with the name it is shown by.
  std::vector<std::string> paths;
  std::vector<std::string> names;
  std::vector<std::string> prefixes;  // of the item each file was dropped as
  std::vector<TFileList::TSkipped> skipped;
  std::optional<EInOutError> walkError;
  std::string walkErrorPrefix;
  for (const std::string& item : dropped) {
    if (Stopping()) break;
    const std::string prefix = DropPrefixOf(item);
    TFileList list = CollectFiles({item}, /*recursive=*/true, ops);
    for (const TFileList::TSkipped& name : list.Skipped) {
      skipped.push_back({paths.size() + name.Before, DropDisplayName(name.Path, prefix)});
    }
    for (std::string& path : list.Paths) {
      names.push_back(DropDisplayName(path, prefix));
      prefixes.push_back(prefix);
      paths.push_back(std::move(path));
    }
    if (list.Error) {
      // A folder that could not be read ends the drop after the files before it.
      walkError = std::move(list.Error);
      walkErrorPrefix = prefix;
      break;
    }
  }

  std::size_t file = 0;  // the file under way
  std::size_t nextSkipped = 0;
  const auto progress = [&] {
    std::unique_lock<std::mutex> lock(Mutex);
    Progress.Done = Ending.Rewritten + Ending.Unchanged + Ending.Refused;
    Progress.Current = file < names.size() ? names[file] : std::string();
    Notify(lock);
  };
  {
    std::unique_lock<std::mutex> lock(Mutex);
    Ending.Total = paths.size() + skipped.size();
    Progress.Total = Ending.Total;
    Progress.Counted = true;
    Progress.Single = dropped.size() == 1 && paths.size() == 1 && skipped.empty() && paths[0] == dropped[0];
  }
  progress();

  // Shown at once, waiting for the user, or kept for the end.
  const auto tell = [&](const std::string& name, std::string_view text) {
    std::unique_lock<std::mutex> lock(Mutex);
    if (HideNotices) {
      Ending.Hidden.push_back({name, std::string(text)});
      return;
    }
    Pending = TDropNotice{name, std::string(text)};
    Notify(lock);
    Answered.wait(lock, [this] { return !Pending || StopRequested; });
  };
  // Names the walk did not take (Windows' device names) get their notices in their place.
  const auto tellSkipped = [&](std::size_t before) {
    for (; nextSkipped < skipped.size() && skipped[nextSkipped].Before <= before; ++nextSkipped) {
      tell(skipped[nextSkipped].Path, notice::DeviceName);
      {
        std::lock_guard<std::mutex> lock(Mutex);
        ++Ending.Refused;
      }
      progress();
    }
  };
  const NoticeSink notices = [&](const std::string& path, std::string_view text) {
    tellSkipped(file);
    tell(file < paths.size() && paths[file] == path ? names[file]
                                                    : DropDisplayName(path, prefixes[std::min(file, paths.size() - 1)]),
         text);
  };
  const ReportSink report = [&](const TFileReport& done) {
    tellSkipped(file);
    {
      std::lock_guard<std::mutex> lock(Mutex);
      switch (done.Outcome) {
        case TFileOutcome::Rewritten:
          ++Ending.Rewritten;
          break;
        case TFileOutcome::Unchanged:
          ++Ending.Unchanged;
          break;
        case TFileOutcome::Notice:
          ++Ending.Refused;
          break;
        default:
          return;  // the error that ends the drop is told at the end
      }
    }
    ++file;
    progress();
  };

  std::optional<std::string> error;
  std::string errorName;
  try {
    const TBatchResult result = RewriteTimFiles(
        paths, options, notices, ops, [this] { return Stopping(); }, report);
    const std::string& prefixUnderWay = prefixes.empty() ? walkErrorPrefix : prefixes[std::min(file, paths.size() - 1)];
    if (result.Error) {
      error = result.Error->what();
      errorName = DropDisplayName(result.Error->Path(), prefixUnderWay);
    } else if (!result.Stopped && !Stopping()) {
      tellSkipped(paths.size());
      if (walkError) {
        error = walkError->what();
        errorName = DropDisplayName(walkError->Path(), walkErrorPrefix);
      }
    }
  } catch (const std::exception& unexpected) {
    error = unexpected.what();
  }

  std::unique_lock<std::mutex> lock(Mutex);
  Ending.Error = std::move(error);
  Ending.ErrorName = std::move(errorName);
  Ending.Stopped = StopRequested && !Ending.Error && Ending.NotDone() > 0;
  Pending.reset();
  Finished = true;
  Notify(lock);
}
