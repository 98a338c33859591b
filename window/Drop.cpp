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

std::string DropQuestionText(const TDropQuestion& question, const TDropTexts& texts) {
  std::string text = question.Discs.size() == 1 ? texts.PatchOne : texts.PatchSeveral;
  text += '\n';
  for (const TDropQuestion::TDisc& disc : question.Discs) {
    std::string patches;
    for (const std::string& patch : disc.Patches) patches += (patches.empty() ? "" : ", ") + patch;
    // An image the request reads as nothing to patch (a sheet it cannot take) says so in its turn.
    text += '\n' + (patches.empty() ? disc.Name : FillIn(texts.PatchLine, {disc.Name, patches}));
  }
  return text;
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
  state.Question = Asking;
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

void TDrop::AnswerQuestion(bool write) {
  std::lock_guard<std::mutex> lock(Mutex);
  WritePatches = write;
  Asking.reset();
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
  explicit TSink(TDrop& drop) : Drop(drop) {}

  // The next request of the drop is of these names; `alone`: it is all the
  // drop does.
  void Next(const std::vector<std::string>& dropped, bool alone) {
    Dropped = dropped;
    Alone = alone;
  }

  void Collected(const TFileList& files) override {
    const std::size_t first = Names.size();
    for (const TFoundFile& found : files.Found) Names.push_back(NameOf(found.File.Path, Dropped[found.Named]));
    std::unique_lock<std::mutex> lock(Drop.Mutex);
    Drop.Ending.Total += files.Found.size();
    Drop.Progress.Total = Drop.Ending.Total;
    Drop.Progress.Counted = true;
    Drop.Progress.Single = Alone && Dropped.size() == 1 && files.Found.size() == 1 && !files.Found[0].DeviceName &&
                           files.Found[0].File.Path == Dropped[0];
    Drop.Progress.Current = first < Names.size() ? Names[first] : std::string();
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
    return File < Names.size() ? Names[File] : NameOf(report.Path, Dropped[report.Named]);
  }
  // A failure's name: relative to the item dropped that holds it.
  std::string NameOfFailure(const std::string& path) const {
    for (std::size_t i = Dropped.size(); i > 0; --i) {
      if (path.compare(0, Dropped[i - 1].size(), Dropped[i - 1]) == 0) return NameOf(path, Dropped[i - 1]);
    }
    return path;
  }
  // `path` as the user knows it: from the item `dropped` that holds it.
  static std::string NameOf(const std::string& path, const std::string& dropped) {
    return DropDisplayName(path, DropPrefixOf(dropped));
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
  std::vector<std::string> Dropped;  // the names of the request under way
  bool Alone = true;
  std::vector<std::string> Names;  // of the files found, the names they are shown by
  std::size_t File = 0;            // the file under way
};

void TDrop::Run(std::vector<std::string> dropped, TRewriteOptions options, FileOps& ops) {
  TSink sink(*this);
  std::optional<std::string> error;
  std::string errorName;
  try {
    // Disc images are offered their patches, asked once, before anything is done.
    const TDropPlan plan = PlanDrop(dropped, ops);
    std::vector<std::string> discs;
    if (!plan.Discs.empty()) {
      TDropQuestion question;
      for (const TDropPlan::TDisc& disc : plan.Discs) {
        question.Discs.push_back({TSink::NameOf(disc.Path, disc.Path), {}});
        for (const std::string& patch : disc.Patches) {
          question.Discs.back().Patches.push_back(TSink::NameOf(patch, disc.Path));
        }
        discs.push_back(disc.Path);
      }
      std::unique_lock<std::mutex> lock(Mutex);
      Asking = std::move(question);
      Notify(lock);
      Answered.wait(lock, [this] { return !Asking || StopRequested; });
      if (!WritePatches) discs.clear();
    }
    // The TIM files first, as a drop always takes them; then the patches,
    // with the options of the check boxes (the backup has no part in them).
    TRequest rewrite;
    rewrite.Names = plan.Rewrite;
    rewrite.Options = options;
    rewrite.Recursive = true;
    TRequest patch;
    patch.Names = discs;
    patch.Options = options;
    patch.Options.MakeBackup = false;
    patch.Scan = true;
    patch.Patch = TPatchFormat::Ppf;
    TRequestEnd end;
    if (!rewrite.Names.empty() && !Stopping()) {
      sink.Next(rewrite.Names, patch.Names.empty());
      end = RunRequest(rewrite, sink, ops);
    }
    if (!end.Error && !end.Stopped && !patch.Names.empty() && !Stopping()) {
      sink.Next(patch.Names, rewrite.Names.empty());
      end = RunRequest(patch, sink, ops);
    }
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
  Asking.reset();
  Finished = true;
  Notify(lock);
}
