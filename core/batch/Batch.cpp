#include "batch/Batch.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "system/Interrupt.h"
#include "batch/Workers.h"
#include "replace/SafeReplace.h"

namespace {

// Files the batch itself may have open besides its groups': the standard
// streams, a folder being flushed, a leftover being removed, a backup's copy.
constexpr std::size_t kOwnFiles = 8;
// Closing a file frees its blocks, which on a disk mounted to discard them
// waits for the disk: many closes at once keep it busy.
constexpr std::size_t kClosers = 8;

using TGroup = std::vector<std::unique_ptr<TBatchFile>>;

// Runs one step of a file; what it throws is kept for the file's turn, as it
// is: where memory ran out, nothing more is asked of it here.
template <typename Step>
void Run(TBatchFile& file, Step step) noexcept {
  try {
    step();
  } catch (const EInOutError& error) {
    try {
      file.Error = error;
      file.Busy = error.code() == SystemBusyError();
    } catch (...) {
      file.Unexpected = std::current_exception();
    }
  } catch (...) {
    file.Unexpected = std::current_exception();
  }
}

EInOutError OutOfMemory(const std::string& path) {
  return EInOutError(std::make_error_code(std::errc::not_enough_memory), path);
}

bool Failed(const TBatchFile& file) {
  return file.Error || file.Unexpected;
}

// No more threads than files: one file is done on the calling thread alone.
// Under a limit of address space too tight for the threads' stacks and
// heaps, all is done on it.
std::size_t Others(std::size_t files, const TLimits& limits) {
  const std::uint64_t limit = AddressSpaceLimit();
  if (limit != 0 && limit < limits.RoomForThreads) return 0;
  return files == 0 ? 0 : files - 1;
}

class TBatch {
 public:
  TBatch(std::size_t count, TBatchJob& job, FileOps& ops, const StopRequest& stopRequested, const TLimits& limits)
      : Count(count),
        Job(job),
        Ops(ops),
        Commit(ops),
        StopRequested(stopRequested),
        GroupFiles(std::clamp<std::size_t>(limits.GroupFiles, 1, GroupFilesWithin(RaiseOpenFileLimit()))),
        GroupBytes(limits.GroupBytes),
        Workers(std::min({limits.Workers, GroupFiles - 1, Others(count, limits)})),
        Closers(std::min(kClosers, Others(count, limits))) {}

  TBatchResult Run() {
    for (std::size_t first = 0; first < Count && !Ended();) first = RunGroup(first);
    return std::move(Result);
  }

 private:
  // Takes the group from `first` to its end; returns where the next begins.
  std::size_t RunGroup(std::size_t first) {
    TGroup files(std::min(GroupFiles, Count - first));
    for (std::size_t i = 0; i < files.size(); ++i) files[i] = Job.NewFile(first + i);
    Step(files, /*toChangeOnly=*/false, [&](TBatchFile& file) { Job.Judge(file); });
    files.resize(WithinBytes(files));  // those cut off are let go untouched, for the next group
    if (!Stopping()) Step(files, true, [&](TBatchFile& file) { Job.Prepare(file); });
    if (!Stopping()) FlushTogether(files);
    std::size_t end = first + files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (Stopping()) {
        Result.Stopped = true;
        break;
      }
      if (files[i]->Busy) {
        // Held, perhaps by an earlier file of this batch, perhaps by a later
        // one of the group: the group ends with this file, which is done
        // again now that the files before it are.
        LetGo(files, i);
        end = first + i + 1;
        if (!MakeDurable()) break;
        Closers.Wait();  // an old file let go may be this one, under another name
        files.push_back(Again(first + i));
      }
      if (!Finish(*files[i])) break;
      files[i].reset();
    }
    LetGo(files, 0);  // whatever is left is given back untouched
    MakeDurable();
    return end;
  }

  // Runs one step on every file of the group still on its way, in parallel.
  // A file that meets something held gives back all it holds at once (on
  // Windows its open file would keep an earlier file of the same name from
  // being replaced); it is done again in its turn. Once a stop is asked for,
  // no file takes another step: the group ends before its first file.
  template <typename TStep>
  void Step(TGroup& files, bool toChangeOnly, TStep step) {
    Workers.ForEach(files.size(), [&](std::size_t i) {
      TBatchFile& file = *files[i];
      if (Failed(file) || (toChangeOnly && !file.ToChange) || Stopping()) return;
      ::Run(file, [&] { step(file); });
      if (file.Busy) {
        ::Run(file, [&] {
          auto held = std::make_unique<TBatchFile>(file.Path);
          held->Busy = true;
          held->Error = file.Error;
          files[i] = std::move(held);
        });
      }
    });
  }

  // The group's new copies to the disk: one flush of each file system that
  // holds several, where the system has one, else (or if it fails, to find
  // which file failed) each new copy on its own, all at once.
  void FlushTogether(TGroup& files) {
    std::map<std::uint64_t, std::vector<FileHandle>> byFileSystem;
    for (const auto& file : files) {
      if (file->NewCopy() && !Failed(*file)) byFileSystem[file->NewCopy()->Device].push_back(file->NewCopy()->Handle());
    }
    std::set<std::uint64_t> flushed;
    for (const auto& [device, copies] : byFileSystem) {
      if (copies.size() > 1 && !Ops.FlushFileSystem(copies.front())) flushed.insert(device);
    }
    Step(files, true, [&](TBatchFile& file) {
      if (file.NewCopy() && !flushed.count(file.NewCopy()->Device)) file.NewCopy()->Flush();
    });
  }

  // How many of the judged files fit the group's bound of bytes.
  std::size_t WithinBytes(const TGroup& files) const {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!files[i]->ToChange || Failed(*files[i])) continue;
      bytes += files[i]->Bytes;
      if (bytes > GroupBytes && i > 0) return i;
    }
    return files.size();
  }

  // A file done from the start on the calling thread.
  std::unique_ptr<TBatchFile> Again(std::size_t index) {
    std::unique_ptr<TBatchFile> file = Job.NewFile(index);
    ::Run(*file, [&] { Job.Judge(*file); });
    if (file->ToChange && !Failed(*file)) ::Run(*file, [&] { Job.Prepare(*file); });
    if (file->NewCopy() && !Failed(*file)) ::Run(*file, [&] { file->NewCopy()->Flush(); });
    return file;
  }

  // Finishes a file in its turn; false when it ended the batch.
  // Running out of memory is a failure like a refused file operation: the
  // batch ends with it, cleanly. Whatever else was thrown goes on.
  bool Finish(TBatchFile& file) {
    bool done = true;
    try {
      if (file.Unexpected) std::rethrow_exception(file.Unexpected);
      if (file.Error) throw *file.Error;
      Job.Finish(file, Commit);
      ++Result.FilesDone;
    } catch (const EInOutError& error) {
      Fail(error);
      done = false;
    } catch (const std::bad_alloc&) {
      Fail(OutOfMemory(file.Path));
      done = false;
    }
    RemoveCopy(file);
    return done;
  }

  // The files of the group from `from` on, let go: a new copy of one that
  // is still there is removed, or said to be left.
  void LetGo(TGroup& files, std::size_t from) {
    for (std::size_t i = from; i < files.size(); ++i) {
      if (files[i]) RemoveCopy(*files[i]);
    }
    files.resize(from);
  }

  void RemoveCopy(TBatchFile& file) {
    if (!file.NewCopy()) return;
    const std::optional<EInOutError> left = file.NewCopy()->DiscardOrSay();
    if (!left) return;
    // A file system that refuses even the removal (a full one): the batch
    // ends, and its error names every new copy left.
    if (Result.Error) {
      Result.AlsoLeft.push_back(*left);
    } else {
      Fail(*left);
    }
  }

  // Every rename so far on the disk, and the old files let go behind the
  // batch, while it goes on with the next group (those of the group before
  // are let go first); false when a folder could not be flushed, which ends
  // the batch.
  bool MakeDurable() {
    bool durable = true;
    Closers.Wait();
    OldFiles.clear();
    try {
      Commit.MakeDurable(OldFiles);
    } catch (const EInOutError& error) {
      Fail(error);
      durable = false;
    }
    Closers.StartForEach(OldFiles.size(), [this](std::size_t i) { Ops.Close(OldFiles[i]); });
    return durable;
  }

  void Fail(const EInOutError& error) {
    if (!Result.Error) Result.Error = error;
  }

  bool Stopping() const { return (StopRequested && StopRequested()) || InterruptRequested(); }
  bool Ended() const { return Result.Error || Result.Stopped; }

  const std::size_t Count;
  TBatchJob& Job;
  FileOps& Ops;
  TGroupCommit Commit;
  const StopRequest& StopRequested;
  const std::size_t GroupFiles;
  const std::uint64_t GroupBytes;
  TWorkers Workers;
  std::vector<FileHandle> OldFiles;  // being let go
  TWorkers Closers;                  // goes first: it still closes OldFiles
  TBatchResult Result;
};

}  // namespace

std::size_t GroupFilesWithin(std::size_t openFileLimit) {
  const std::size_t half = openFileLimit / 2;
  return half > kOwnFiles + 3 ? (half - kOwnFiles) / 3 : 1;
}

TBatchResult RunBatch(std::size_t count, TBatchJob& job, FileOps& ops, const StopRequest& stopRequested,
                      const TLimits& limits) {
  TInterruptibleBatch interruptible;
  return TBatch(count, job, ops, stopRequested, limits).Run();
}
