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

void TellApart(std::vector<std::string>& names, const std::vector<std::string>& paths) {
  // `name`, the end of `path`, with the part of the path before it added
  // (the whole path where there is none).
  const auto longer = [](const std::string& path, const std::string& name) {
    std::size_t from = path.size() - std::min(path.size(), name.size());
    while (from > 0 && IsSeparator(path[from - 1])) --from;
    while (from > 0 && !IsSeparator(path[from - 1])) --from;
    return path.substr(from);
  };
  const std::vector<std::string> shown = names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The other files shown as this one is, each by the name it would have
    // at the same length.
    std::vector<std::pair<std::size_t, std::string>> alike;
    for (std::size_t j = 0; j < names.size(); ++j) {
      if (j != i && shown[j] == shown[i] && paths[j] != paths[i]) alike.emplace_back(j, shown[j]);
    }
    std::string& name = names[i];
    while (!alike.empty() && name.size() < paths[i].size()) {
      name = longer(paths[i], name);
      std::vector<std::pair<std::size_t, std::string>> still;
      for (const auto& other : alike) {
        std::string theirs = longer(paths[other.first], other.second);
        if (theirs == name) still.emplace_back(other.first, std::move(theirs));
      }
      alike = std::move(still);
    }
  }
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

std::string DropNoticeLine(const TDropNotice& notice, const TDropTexts& texts) {
  const std::string line = FillIn(texts.NoticeLine, {notice.Name, notice.Text});
  return notice.Reason.empty() ? line : line + " (" + notice.Reason + ")";
}

std::string DropHiddenList(const TDropEnd& end, const TDropTexts& texts) {
  std::string list;
  for (const TDropNotice& notice : end.Hidden) {
    if (!list.empty()) list += '\n';
    list += DropNoticeLine(notice, texts);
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
    summary += '\n' + DropNoticeLine(end.Hidden[i], texts);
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
    std::vector<std::string> names, paths;
    for (const TFoundFile& found : files.Found) {
      names.push_back(NameOf(found.File.Path, Dropped[found.Named]));
      paths.push_back(found.File.Path);
    }
    TellApart(names, paths);
    Names.insert(Names.end(), names.begin(), names.end());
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
    if (report.Outcome == TFileOutcome::Notice) Tell({NameOf(report), report.NoticeText(), ReasonOf(report)});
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
  // What the system said of a notice, a name it begins with shown from where
  // the file's own name is shown from ("dupA/X.BAK" for "dupA/X.TIM").
  std::string ReasonOf(const TFileReport& report) const {
    if (!report.Error) return {};
    const std::string name = NameOf(report);
    const std::string reason = report.Error->what();
    if (name.size() > report.Path.size()) return reason;
    return DropDisplayName(reason, report.Path.substr(0, report.Path.size() - name.size()));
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
  void Tell(TDropNotice notice) {
    std::unique_lock<std::mutex> lock(Drop.Mutex);
    if (Drop.HideNotices) {
      Drop.Ending.Hidden.push_back(std::move(notice));
      return;
    }
    Drop.Pending = std::move(notice);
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
      std::vector<std::string> names, patches, patchNames;
      for (const TDropPlan::TDisc& disc : plan.Discs) {
        names.push_back(TSink::NameOf(disc.Path, disc.Path));
        for (const std::string& patch : disc.Patches) {
          patches.push_back(patch);
          patchNames.push_back(TSink::NameOf(patch, disc.Path));
        }
        discs.push_back(disc.Path);
      }
      TellApart(names, discs);
      TellApart(patchNames, patches);
      std::size_t patchAt = 0;
      for (std::size_t i = 0; i < plan.Discs.size(); ++i) {
        question.Discs.push_back({names[i], {}});
        for (std::size_t k = 0; k < plan.Discs[i].Patches.size(); ++k) {
          question.Discs.back().Patches.push_back(patchNames[patchAt++]);
        }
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
