#include "jobs/WritePatch.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>

#include "patch/PatchWriter.h"
#include "replace/FileNames.h"

namespace {

// What a patch writes goes to its file a buffer at a time: a PPF entry is a
// dozen bytes, too few for a write of its own.
constexpr std::size_t kPatchBuffer = 64 << 10;

// One patch: of a container, or of a disc a cue sheet names (its data files
// read in the disc's order, a PPF's offsets those of the disc's sectors).
struct TPatchFile : TBatchFile {
  TPatchFile(FileOps& ops, const TJobFile& job)
      : TBatchFile(job.Path), Beside(ops, job.Path), Job(job), ChdFile(ops, job.Path) {
    if (job.DiscFiles.empty()) {
      Parts.push_back(std::make_unique<TContainer>(ops, job));
    } else {
      for (const TJobFile& file : job.DiscFiles) Parts.push_back(std::make_unique<TContainer>(ops, file));
    }
  }
  TPendingFile* NewCopy() override { return Beside.Copy.get(); }

  // What the patch is named after and made beside: the container, or the sheet.
  TReplaceFile Beside;
  const TJobFile& Job;
  // A CHD, once its reading finds one: the file its hunks are read from,
  // its disc, and the word on each part of it, which are its Parts.
  TOpenFile ChdFile;
  std::shared_ptr<TChdDisc> Chd;
  std::deque<TJobFile> ChdParts;
  std::vector<std::unique_ptr<TContainer>> Parts;
  std::size_t At = 0;  // the part being read
  TNotice Refusal;
  // Its writer (made once the first change is known, for a PPF: its block
  // check and its size are the disc's), what it wrote that is not in its
  // file yet (all of it until the file is there, then up to a buffer's
  // worth), its size.
  std::unique_ptr<TPatchWriter> Patch;
  std::vector<std::uint8_t> Pending;
  std::uint64_t PatchBytes = 0;
  std::optional<TPpfBlockCheck> BlockCheck;
  bool DiscAddressed = false;  // a change whose offset on the disc is not the one in its file
};

// Where bytes of a part lie in the patch: on the disc where the part has a
// place there, else in the file. Calls `run` for each run of them that lies
// together there (a record's bytes the disc holds; subchannel and bytes of
// no sector fall out).
template <typename TRun>
void ForEachPlaced(const std::optional<TDiscPlace>& place, std::uint64_t offset, std::size_t count, TRun run) {
  if (!place) return run(static_cast<std::int64_t>(offset), std::size_t(0), count);
  for (std::size_t i = 0; i < count;) {
    const std::uint64_t held = place->HeldFrom(offset + i);
    if (held == 0) {
      ++i;
      continue;
    }
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(held, count - i));
    run(*place->DiscOffsetOf(offset + i), i, length);
    i += length;
  }
}

class TPatchJob : public TContainerJob {
 public:
  TPatchJob(const TPatchRequest& request, const std::vector<TJobFile>& files, const ReportSink& report, FileOps& ops)
      : TContainerJob(request, files, report, ops, /*makeBackup=*/false), Patch(request) {
    // No patch takes the name of a file of the run.
    for (const TJobFile& file : files) {
      Inputs.insert(EntryOf(Ops, file.Path));
      for (const TJobFile& part : file.DiscFiles) Inputs.insert(EntryOf(Ops, part.Path));
    }
  }

  std::unique_ptr<TBatchFile> NewFile(std::size_t index) override {
    return std::make_unique<TPatchFile>(Ops, Files[index]);
  }

  // Reads the disc's files up to the first image to change.
  void Judge(TBatchFile& batchFile) override {
    auto& file = static_cast<TPatchFile&>(batchFile);
    if (file.Job.SheetProblem) {
      file.Refusal = TNotice(*file.Job.SheetProblem);
      return;
    }
    Replace.Open(file.Beside);
    file.Beside.Source.Close();  // only named after, never read
    bool anyImage = false;
    while (file.At < file.Parts.size()) {
      TContainer& part = *file.Parts[file.At];
      if (JudgePart(file, part)) {
        Replace.Change(file.Beside);
        file.ToChange = true;
        return;
      }
      if (!file.Chd && IsChd(part.Kind)) {
        // A CHD: its disc is read in its place, part by part, from its hunks.
        if (Patch.Format == TPatchFormat::Xdelta) {
          file.Refusal = {TNoticeKind::ChdXdelta, {}};
          return;
        }
        if (!ReadAsChd(file, part)) return;
        continue;
      }
      anyImage = anyImage || part.Images > 0;
      if (part.Refusal && part.Refusal.Kind != TNoticeKind::NoImage) {
        file.Refusal = part.Refusal;
        return;
      }
      ++file.At;
    }
    if (!anyImage && !file.Job.Walked && !file.Job.SheetImages) file.Refusal = {TNoticeKind::NoImage, {}};
  }

  // The rest read, and the patch written as it goes, under the temporary
  // name of what it is named after; it takes its own name in its turn.
  void Prepare(TBatchFile& batchFile) override {
    auto& file = static_cast<TPatchFile&>(batchFile);
    Replace.BeginNew(file.Beside);
    WritePending(file);
    for (bool judged = true; file.At < file.Parts.size(); ++file.At, judged = false) {
      TContainer& part = *file.Parts[file.At];
      // A part after the first change is read up to its own first.
      if (!judged && !JudgePart(file, part)) {
        if (part.Refusal && part.Refusal.Kind != TNoticeKind::NoImage) return Refuse(file, part.Refusal);
        continue;
      }
      part.Rewrite = std::make_unique<TContainerRewrite>(
          *part.Reader, std::vector<TPaletteOptions>{Options},
          [this, &file, &part](std::uint64_t offset, std::size_t count, const std::uint8_t* former,
                               const std::vector<const std::uint8_t*>& ways) {
            Change(file, part, offset, count, former, ways[0]);
          });
      if (!ReadRest(part)) return Refuse(file, part.Refusal);
    }
    if (!file.Patch) StartPatch(file, *file.Parts.back());
    file.Patch->Finish();
    file.Patch.reset();
    WritePending(file);
    Replace.Written(file.Beside);
  }

  void Finish(TBatchFile& batchFile, TGroupCommit& commit) override {
    auto& file = static_cast<TPatchFile&>(batchFile);
    std::uint64_t images = 0;
    std::uint64_t changing = 0;
    for (const auto& part : file.Parts) {
      images += part->Images;
      changing += part->Changing;
    }
    if (file.Refusal || !file.ToChange) {
      for (const auto& part : file.Parts) {
        TellImages(*part, file.Refusal ? (file.ToChange ? TFate::Refused : TFate::Unchanged) : TFate::Unchanged,
                   file.Refusal);
      }
      return TellDisc(file, file.Refusal ? TFileOutcome::Notice : TFileOutcome::Unchanged, images, 0, nullptr);
    }
    const std::string extension = Patch.Format == TPatchFormat::Ppf ? ".ppf" : ".xdelta";
    const std::string& beside = file.Beside.Target;
    const std::string path = Replace.FinishNew(
        file.Beside, [&](unsigned number) { return SiblingPathOf(beside, number, extension); }, Inputs, commit);
    for (const auto& part : file.Parts) TellImages(*part, TFate::Patched);
    TContainerReport patched;
    patched.Patch = path;
    patched.PatchBytes = file.PatchBytes;
    patched.BlockCheckLeftOut = file.BlockCheck && file.BlockCheck->LeftOut;
    patched.DiscAddressed = file.DiscAddressed;
    TellDisc(file, TFileOutcome::Rewritten, images, changing, &patched);
  }

 private:
  // Reads a part up to its first image to change; true once one is found.
  // A VCDIFF's writer is there before the reading starts: it is handed every
  // byte of its container as the reading passes it.
  bool JudgePart(TPatchFile& file, TContainer& part) {
    return JudgeContainer(part, [this, &file](TContainer& container) {
      if (Patch.Format == TPatchFormat::Xdelta) StartPatch(file, container);
    });
  }

  // The CHD `found` is, read as its disc: its parts in place of the file,
  // each a container of the raw image `chdman extractcd` would write. False,
  // with its notice, where it cannot be read.
  bool ReadAsChd(TPatchFile& file, const TContainer& found) {
    const std::uint64_t size = file.ChdFile.OpenToRead(found.File.Target).Size;
    TChd chd;
    TChdRefusal refusal;
    std::vector<TChdPart> parts;
    std::string problem;
    if (OpenChd(ContainerSource(file.ChdFile, size), size, chd, refusal, Request.Limits) &&
        !ChdParts(chd, parts, problem)) {
      refusal = {TChdProblem::Metadata, problem};
    }
    if (refusal) {
      file.Refusal = {TNoticeKind::ChdNotRead, refusal.Text()};
      return false;
    }
    file.Chd = std::make_shared<TChdDisc>(std::move(chd), std::move(parts), MayTakeThreads());
    file.Parts.clear();
    for (std::size_t i = 0; i < file.Chd->Parts().size(); ++i) {
      TJobFile part;
      part.Path = file.Job.Path;
      part.Sheet = &file.Chd->Parts()[i].Sheet;
      part.Walked = file.Job.Walked;
      part.Place = file.Chd->Parts()[i].Place;
      file.ChdParts.push_back(part);
      file.Parts.push_back(std::make_unique<TContainer>(Ops, file.ChdParts.back()));
      file.Parts.back()->Chd = file.Chd;
      file.Parts.back()->ChdPart = i;
    }
    // No file holds the disc's offsets: the patch is for the player's emulator.
    file.DiscAddressed = true;
    return true;
  }

  // The patch's writer, for the part whose first change it meets.
  void StartPatch(TPatchFile& file, TContainer& part) {
    const TPatchSink sink = [&file](const std::uint8_t* bytes, std::size_t count) {
      file.PatchBytes += count;
      file.Pending.insert(file.Pending.end(), bytes, bytes + count);
      if (file.Pending.size() >= kPatchBuffer) WritePending(file);
    };
    if (Patch.Format == TPatchFormat::Xdelta) {
      file.Patch = MakeVcdiffWriter(part.File.Info.Size, sink);
      part.Reader->OnBytes = [&file](std::uint64_t, const std::uint8_t* bytes, std::size_t count) {
        if (file.Patch) file.Patch->Source(bytes, count);
      };
      return;
    }
    // Patchers compare the image's bytes at 0x9320 (in a disc, its sector
    // 16's from byte 32 on) with their own first: a disc's.
    std::uint64_t size = 0;
    bool disc = false;
    for (const auto& each : file.Parts) {
      const std::optional<TDiscPlace> place = PlaceOf(*each);
      disc = disc || place || (each->Reader && each->Reader->Kind.Format == TContainerFormat::RawDisc);
      size = std::max(size, place ? DiscEnd(*place) : each->File.Info.Size);
    }
    TPpfBlockCheck block;
    if (disc && size >= kPpfBlockCheckOffset + block.Bytes.size() && ReadOnDisc(file, kPpfBlockCheckOffset, block)) {
      file.BlockCheck = block;
    }
    file.Patch = MakePpfWriter(size, Patch.Description, file.BlockCheck ? &*file.BlockCheck : nullptr, sink);
  }

  // A piece of a part the rewrite makes: its changed bytes, where the patch
  // addresses them.
  void Change(TPatchFile& file, TContainer& part, std::uint64_t offset, std::size_t count, const std::uint8_t* former,
              const std::uint8_t* now) {
    if (!file.Patch) StartPatch(file, part);
    if (Patch.Format == TPatchFormat::Xdelta) return file.Patch->ChangeWhatDiffers(offset, former, now, count);
    ForEachPlaced(PlaceOf(part), offset, count, [&](std::int64_t at, std::size_t from, std::size_t length) {
      // Bytes before track 1's INDEX 01 have no offset a player's patch can
      // name; the sector rules never change a pregap's sector.
      if (at < 0) return;
      if (std::uint64_t(at) != offset + from) file.DiscAddressed = true;
      file.Patch->ChangeWhatDiffers(std::uint64_t(at), former + from, now + from, length);
    });
  }

  // Where a part lies on the disc: its sheet's word, else its own addresses
  // as its reading found them; none for what is no disc.
  static std::optional<TDiscPlace> PlaceOf(const TContainer& part) {
    if (part.Job.Place) return part.Job.Place;
    if (part.Reader && part.Reader->Place()) return part.Reader->Place();
    return std::nullopt;
  }

  static std::uint64_t DiscEnd(const TDiscPlace& place) {
    std::int64_t end = 0;
    for (const TDiscPlace::TSpan& span : place.Spans) {
      end = std::max(end, span.FirstSector + std::int64_t(span.Records));
    }
    return std::uint64_t(std::max<std::int64_t>(end, 0)) * TSectorLayout::kPlain;
  }

  // The block check's bytes at `discOffset` as the disc holds them: from the
  // part whose records hold them (a file of the disc, or the container).
  bool ReadOnDisc(TPatchFile& file, std::uint64_t discOffset, TPpfBlockCheck& block) {
    for (const auto& part : file.Parts) {
      const std::optional<TDiscPlace> place = PlaceOf(*part);
      const std::optional<std::uint64_t> at =
          place ? place->FileOffsetOf(std::int64_t(discOffset)) : std::optional<std::uint64_t>(discOffset);
      if (!at || (place && place->HeldFrom(*at) < block.Bytes.size())) continue;
      if (part->Chd) {
        // Read as its reading reads it; a hunk there that cannot be read leaves the check out.
        try {
          return part->Chd->Source(part->ChdPart)(*at, block.Bytes.data(), block.Bytes.size()) == block.Bytes.size();
        } catch (const EChdRefused&) {
          return false;
        }
      }
      TOpenFile source(Ops, part->Path);
      source.OpenToRead(part->Path);
      return source.ReadAt(*at, block.Bytes.data(), block.Bytes.size()) == block.Bytes.size();
    }
    return false;
  }

  // A part met raw sectors it may not write: the disc's patch is not made.
  void Refuse(TPatchFile& file, const TNotice& notice) {
    file.Refusal = notice;
    file.Patch.reset();
  }

  void TellDisc(const TPatchFile& file, TFileOutcome outcome, std::uint64_t images, std::uint64_t changing,
                const TContainerReport* patched) const {
    TFileReport report;
    report.Path = file.Path;
    report.Outcome = outcome;
    report.Notice = file.Refusal;
    if (LastOfSheetWithoutImages(file.Job, images) && outcome == TFileOutcome::Unchanged) {
      report.Outcome = TFileOutcome::Notice;
      report.Notice = {TNoticeKind::NoImage, {}};
    }
    TContainerReport container = patched ? *patched : TContainerReport();
    container.Images = images;
    container.Rewritten = changing;
    report.Container = container;
    Report(report);
  }

  static void WritePending(TPatchFile& file) {
    if (!file.Beside.Copy || file.Pending.empty()) return;
    file.Beside.Copy->Write(file.Pending.data(), file.Pending.size());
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
