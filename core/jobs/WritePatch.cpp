#include "jobs/WritePatch.h"

#include <optional>
#include <set>

#include "patch/PatchWriter.h"
#include "replace/FileNames.h"

namespace {

// What a patch writes goes to its file a buffer at a time: a PPF entry is a
// dozen bytes, too few for a write of its own.
constexpr std::size_t kPatchBuffer = 64 << 10;

struct TPatchFile : TContainer {
  using TContainer::TContainer;
  // Its writer, what it wrote that is not in its file yet (all of it until
  // the file is there, then up to a buffer's worth), its size.
  std::unique_ptr<TPatchWriter> Patch;
  std::vector<std::uint8_t> Pending;
  std::uint64_t PatchBytes = 0;
  std::optional<TPpfBlockCheck> BlockCheck;
};

class TPatchJob : public TContainerJob {
 public:
  TPatchJob(const TPatchRequest& request, const std::vector<TJobFile>& files, const ReportSink& report, FileOps& ops)
      : TContainerJob(request, files, report, ops, /*makeBackup=*/false), Patch(request) {
    // No patch takes the name of a file of the run.
    for (const TJobFile& file : files) Inputs.insert(EntryOf(Ops, file.Path));
  }

  std::unique_ptr<TBatchFile> NewFile(std::size_t index) override {
    return std::make_unique<TPatchFile>(Ops, Files[index]);
  }

  // The patch's writer is there before the reading starts: it is handed
  // every byte of the container as the reading passes it. A patch is small,
  // whatever its container's size.
  void Judge(TBatchFile& batchFile) override {
    auto& file = static_cast<TPatchFile&>(batchFile);
    if (!JudgeContainer(file, [this](TContainer& container) { Start(static_cast<TPatchFile&>(container)); })) {
      file.Patch.reset();
    }
  }

  // The rest read, and the patch written as it goes, under the container's
  // temporary name; it takes its own name in the container's turn.
  void Prepare(TBatchFile& batchFile) override {
    auto& file = static_cast<TPatchFile&>(batchFile);
    Replace.BeginNew(file.File);
    WritePending(file);
    file.Rewrite = std::make_unique<TContainerRewrite>(
        *file.Reader, std::vector<TPaletteOptions>{Options},
        [&file](std::uint64_t offset, std::size_t count, const std::uint8_t* former,
                const std::vector<const std::uint8_t*>& ways) {
          file.Patch->ChangeWhatDiffers(offset, former, ways[0], count);
        });
    if (ReadRest(file)) {
      file.Patch->Finish();
      WritePending(file);
    }
    file.Patch.reset();
    Replace.Written(file.File);
  }

  void Finish(TBatchFile& batchFile, TGroupCommit& commit) override {
    auto& file = static_cast<TPatchFile&>(batchFile);
    if (FinishUnwritten(file)) return;
    const std::string extension = Patch.Format == TPatchFormat::Ppf ? ".ppf" : ".xdelta";
    const std::string& target = file.File.Target;
    const std::string path = Replace.FinishNew(
        file.File, [&](unsigned number) { return SiblingPathOf(target, number, extension); }, Inputs, commit);
    TellImages(file, TFate::Patched);
    TContainerReport patched;
    patched.Patch = path;
    patched.PatchBytes = file.PatchBytes;
    patched.BlockCheckLeftOut = file.BlockCheck && file.BlockCheck->LeftOut;
    Tell(file, TFileOutcome::Rewritten, {}, std::nullopt, &patched);
  }

 private:
  void Start(TPatchFile& file) {
    const TPatchSink sink = [this, &file](const std::uint8_t* bytes, std::size_t count) {
      file.PatchBytes += count;
      file.Pending.insert(file.Pending.end(), bytes, bytes + count);
      if (file.Pending.size() >= kPatchBuffer) WritePending(file);
    };
    const std::uint64_t size = file.File.Info.Size;
    if (Patch.Format == TPatchFormat::Ppf) {
      // Patchers compare a raw image's bytes at 0x9320 with their own first.
      TPpfBlockCheck block;
      if (file.Kind.Format == TContainerFormat::RawDisc && size >= kPpfBlockCheckOffset + block.Bytes.size() &&
          file.File.Source.ReadAt(kPpfBlockCheckOffset, block.Bytes.data(), block.Bytes.size()) == block.Bytes.size()) {
        file.BlockCheck = block;
      }
      file.Patch = MakePpfWriter(size, Patch.Description, file.BlockCheck ? &*file.BlockCheck : nullptr, sink);
    } else {
      file.Patch = MakeVcdiffWriter(size, sink);
    }
    if (file.Patch->ReadsSource()) {
      file.Reader->OnBytes = [&file](std::uint64_t, const std::uint8_t* bytes, std::size_t count) {
        if (file.Patch) file.Patch->Source(bytes, count);
      };
    }
  }

  static void WritePending(TPatchFile& file) {
    if (!file.File.Copy || file.Pending.empty()) return;
    file.File.Copy->Write(file.Pending.data(), file.Pending.size());
    file.Pending.clear();
  }

  const TPatchRequest& Patch;
  std::set<TEntry> Inputs;  // the files of the run
};

}  // namespace

std::unique_ptr<TBatchJob> MakePatchJob(const TPatchRequest& request, const std::vector<TJobFile>& files,
                                        const ReportSink& report, FileOps& ops) {
  return std::make_unique<TPatchJob>(request, files, report, ops);
}

std::string PatchDescription(const TRewriteOptions& options) {
  constexpr std::size_t kRoom = 50;
  const auto said = [&options](const char* semi, const char* opaque, const char* long_) {
    std::string text = std::string("Quorvel ") + QUORVEL_VERSION + ": ";
    text += options.SemiTransparent ? semi : opaque;
    text += options.BlackTransparent ? ", black cut out" : ", black drawn";
    if (options.LargePalettes) text += long_;
    return text;
  };
  const std::string full = said("semi-transparent", "opaque", ", long palettes");
  return full.size() <= kRoom ? full : said("semi", "solid", ", long palettes");
}
