#include "Drop.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Notices.h"
#include "request/Request.h"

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

// What the request tells of the drop, turned into the window's state: each
// notice shown (the drop waits until it is answered) or kept for the end,
// the counts, the file under way.
class TDrop::TSink : public TRequestSink {
 public:
  TSink(TDrop& drop, const std::vector<std::string>& dropped) : Drop(drop), Dropped(dropped) {}

  void Collected(const TFileList& files) override {
    for (const TFoundFile& found : files.Found) {
      Names.push_back(DropDisplayName(found.File.Path, DropPrefixOf(Dropped[found.Named])));
    }
    std::unique_lock<std::mutex> lock(Drop.Mutex);
    Drop.Ending.Total = files.Found.size();
    Drop.Progress.Total = Drop.Ending.Total;
    Drop.Progress.Counted = true;
    Drop.Progress.Single = Dropped.size() == 1 && files.Found.size() == 1 && !files.Found[0].DeviceName &&
                           files.Found[0].File.Path == Dropped[0];
    Drop.Progress.Current = Names.empty() ? std::string() : Names[0];
    Drop.Notify(lock);
  }

  void Outcome(const TFileReport& report) override {
    if (report.Outcome == TFileOutcome::Error) return;  // told at the end
    if (report.Outcome == TFileOutcome::Notice) Tell(NameOf(report), report.NoticeText());
    if (report.Image) return;  // a disc image's: its container is counted
    std::unique_lock<std::mutex> lock(Drop.Mutex);
    switch (report.Outcome) {
      case TFileOutcome::Rewritten:
        ++Drop.Ending.Rewritten;
        break;
      case TFileOutcome::Unchanged:
        ++Drop.Ending.Unchanged;
        break;
      default:
        ++Drop.Ending.Refused;
        break;
    }
    ++File;
    Drop.Progress.Done = File;
    Drop.Progress.Current = File < Names.size() ? Names[File] : std::string();
    Drop.Notify(lock);
  }

  bool StopRequested() override { return Drop.Stopping(); }

  // The name the user knows a path by: from what was dropped.
  std::string NameOf(const TFileReport& report) const {
    return File < Names.size() ? Names[File] : DropDisplayName(report.Path, DropPrefixOf(Dropped[report.Named]));
  }
  // A failure's name: relative to the item dropped that holds it.
  std::string NameOfFailure(const std::string& path) const {
    for (std::size_t i = Dropped.size(); i > 0; --i) {
      const std::string prefix = DropPrefixOf(Dropped[i - 1]);
      if (path.compare(0, Dropped[i - 1].size(), Dropped[i - 1]) == 0) return DropDisplayName(path, prefix);
    }
    return path;
  }

 private:
  // Shown at once, waiting for the user, or kept for the end.
  void Tell(const std::string& name, const std::string& text) {
    std::unique_lock<std::mutex> lock(Drop.Mutex);
    if (Drop.HideNotices) {
      Drop.Ending.Hidden.push_back({name, text});
      return;
    }
    Drop.Pending = TDropNotice{name, text};
    Drop.Notify(lock);
    Drop.Answered.wait(lock, [this] { return !Drop.Pending || Drop.StopRequested; });
  }

  TDrop& Drop;
  const std::vector<std::string>& Dropped;
  std::vector<std::string> Names;  // of the files found, the names they are shown by
  std::size_t File = 0;            // the file under way
};

void TDrop::Run(std::vector<std::string> dropped, TRewriteOptions options, FileOps& ops) {
  TRequest request;
  request.Names = dropped;
  request.Options = options;
  request.Recursive = true;
  TSink sink(*this, dropped);
  std::optional<std::string> error;
  std::string errorName;
  try {
    const TRequestEnd end = RunRequest(request, sink, ops);
    if (end.Error) {
      error = end.Error->what();
      errorName = sink.NameOfFailure(end.Error->Path());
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
