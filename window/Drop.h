// One drop, handled off the window's thread so that the window stays awake:
// the names dropped (a folder walked as `quorvel-cli -r` walks it) go to the
// batch, and what comes back (progress, each notice, how the drop ended)
// waits here until the window, on its own thread, takes it and shows it.
// Shared by the Win32 and the Qt window.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "request/Request.h"

// A notice about one file: its text exactly as the batch gave it, and the
// file's path relative to what was dropped (a dropped folder's own name
// first).
struct TDropNotice {
  std::string Name;
  std::string Text;
  // Where the system says more than the notice (a backup that could not be
  // made: what is in its way), its words, names shown as Name is.
  std::string Reason;
};

struct TDropProgress {
  std::size_t Done = 0;   // files handled to their end
  std::size_t Total = 0;  // files in the drop, once the folders are walked
  bool Counted = false;   // whether Total is known yet
  // A drop of one file, named as itself (not found in a folder): its boxes
  // are the plain ones, without its name and without a summary.
  bool Single = false;
  std::string Current;  // the file under way
};

// How a drop ended.
struct TDropEnd {
  std::size_t Total = 0;
  std::size_t Rewritten = 0;
  std::size_t Unchanged = 0;
  std::size_t Refused = 0;           // got a notice
  std::optional<std::string> Error;  // the system's description of the failed operation
  std::string ErrorName;             // what it failed on, relative to what was dropped where it can be
  bool Stopped = false;              // ended early by Stop()
  std::vector<TDropNotice> Hidden;   // notices the user asked to see no more, in order

  std::size_t NotDone() const { return Total - Rewritten - Unchanged - Refused; }
};

// Disc images in a drop: whether to write their patches (PPF, beside each,
// as `quorvel-cli --scan --patch ppf` writes them; the images themselves are
// never written from the window). Asked once for the whole drop.
struct TDropQuestion {
  struct TDisc {
    std::string Name;                  // as shown: relative to what was dropped
    std::vector<std::string> Patches;  // the patches it would get, as shown
  };
  std::vector<TDisc> Discs;
};

// What the window takes each time it is woken.
struct TDropState {
  TDropProgress Progress;
  // A question to ask before anything is done: the drop waits until
  // AnswerQuestion is called.
  std::optional<TDropQuestion> Question;
  // A notice to show: the drop waits until Answer is called.
  std::optional<TDropNotice> Notice;
  bool Finished = false;  // End() may be read
};

class TDrop {
 public:
  // Starts the drop on a thread of its own. `wake` is called on that thread
  // whenever there is something new to take, once until the window has taken
  // it; it must only post a message to the window.
  TDrop(std::vector<std::string> dropped, const TRewriteOptions& options, std::function<void()> wake,
        FileOps& ops = SystemFileOps());
  // Stops the drop after the current file and waits for it.
  ~TDrop();
  TDrop(const TDrop&) = delete;
  TDrop& operator=(const TDrop&) = delete;

  // Ends the drop after the current file; a notice waiting to be answered no
  // longer holds it up. Whatever the batch has under way is cleaned up by it.
  void Stop();
  bool Stopping() const;

  // On the window's thread: everything new since the last call.
  TDropState Take();
  // The notice taken has been dismissed; with `showNoMore`, the drop's later
  // notices are kept for End() instead of being shown.
  void Answer(bool showNoMore);
  // The question taken has been answered: the patches are written, or not.
  void AnswerQuestion(bool write);
  // Once Take() has said Finished.
  const TDropEnd& End();

 private:
  class TSink;
  void Run(std::vector<std::string> dropped, TRewriteOptions options, FileOps& ops);
  void Notify(std::unique_lock<std::mutex>& lock);

  std::function<void()> Wake;
  mutable std::mutex Mutex;
  std::condition_variable Answered;
  bool StopRequested = false;
  bool WakePending = false;
  bool HideNotices = false;
  TDropProgress Progress;
  std::optional<TDropNotice> Pending;  // shown or about to be
  std::optional<TDropQuestion> Asking;
  bool WritePatches = false;
  bool Finished = false;
  TDropEnd Ending;
  std::thread Worker;
};

// The name a path is shown by: relative to the folder that holds the item
// it was dropped as (`prefix`, see DropPrefixOf), or the whole path where it
// lies elsewhere.
std::string DropDisplayName(const std::string& path, const std::string& prefix);
// Names shown alike for different files (dupA/X.TIM and dupB/X.TIM, each
// dropped as itself: X.TIM) each get the part of their path before them,
// then the next, until they differ from every other.
void TellApart(std::vector<std::string>& names, const std::vector<std::string>& paths);
// The folder part of a dropped item, separator included: "C:\data\" for
// "C:\data\game" or "C:\data\game\"; empty for a bare name.
std::string DropPrefixOf(const std::string& dropped);

// The texts of the final box after a drop of more than one file, in the
// user's language: each with %1, %2... for the numbers and names.
struct TDropTexts {
  std::string Counts = "%1 files: %2 rewritten, %3 unchanged, %4 refused.";
  std::string CountsNotDone = "%1 files: %2 rewritten, %3 unchanged, %4 refused, %5 not done.";
  std::string Stopped = "Stopped.";
  std::string NotShown = "Not shown:";
  std::string NoticeLine = "%1: %2";  // name, notice
  std::string More = "... and %1 more.";
  // The question for the disc images of a drop, and a line for each image
  // (its name, its patches).
  std::string PatchOne = "Write a patch for this disc image? The image itself stays as it is.";
  std::string PatchSeveral = "Write a patch for each of these disc images? The images themselves stay as they are.";
  std::string PatchLine = "%1 \xE2\x86\x92 %2";
};

// The part of the final box that follows its first line ("COMPLETE!", the
// error, "Stopped."): the counts and up to `listed` of the notices not shown.
std::string DropSummary(const TDropEnd& end, const TDropTexts& texts, std::size_t listed);
// A notice on a line: its name, its text, its reason in brackets.
std::string DropNoticeLine(const TDropNotice& notice, const TDropTexts& texts);
// Every notice not shown, a line each.
std::string DropHiddenList(const TDropEnd& end, const TDropTexts& texts);
// The question of a drop's disc images: the question, then each image and the
// patches it would get.
std::string DropQuestionText(const TDropQuestion& question, const TDropTexts& texts);
// Replaces %1, %2... in `pattern`.
std::string FillIn(const std::string& pattern, const std::vector<std::string>& values);
