#include "Report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

std::string Counted(const TPaletteCounts& counts) {
  return std::to_string(counts.Entries) + " entries, " + std::to_string(counts.Changed) + " changed; " +
         std::to_string(counts.CutOut) + " cut out (0x0000: see-through holes), " + std::to_string(counts.DrawnBlack) +
         " drawn black (0x8000), " + std::to_string(counts.SemiTransparent) + " semi-transparent, " +
         std::to_string(counts.Opaque) + " opaque";
}

bool IsValidUtf8(const std::string& text) {
  try {
    Json(text).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace

namespace {

// Scan mode: where an image lies, after its container's name (as in its
// notices: "game.bin: DATA/ARCH.BIN @ 0x1F0 (sector 230): ...").
std::string Where(const TImageReport& image) {
  std::string where = image.File.empty() ? "@ " : image.File + " @ ";
  where += HexOffset(image.Offset);
  if (image.Sector) where += " (sector " + std::to_string(*image.Sector) + ")";
  return where;
}

// Scan mode: what a container held.
std::string Contained(const TFileReport& report, const TLineStyle& style) {
  const TContainerReport& container = *report.Container;
  const std::string images = std::to_string(container.Images) + (container.Images == 1 ? " image" : " images");
  switch (report.Outcome) {
    case TFileOutcome::Rewritten:
      if (style.Patch) {
        return (style.DryRun ? "would write patch " : "patch ") + container.Patch +
               (container.DiscAddressed ? " (by disc sector)" : "") +
               (container.BlockCheckLeftOut ? " (no block check: the patch changes its bytes)" : "") + ": " + images +
               ", " + std::to_string(container.Rewritten) + " of them changed";
      }
      return (style.DryRun ? "would be rewritten: " : "rewritten: ") + images + ", " +
             std::to_string(container.Rewritten) + " of them changed";
    case TFileOutcome::Unchanged:
      return "unchanged (no byte differs): " + images;
    default:
      return {};
  }
}

std::string Said(const TFileReport& report, const TLineStyle& style) {
  const std::string would = style.DryRun ? "would be " : "";
  if (report.Container && (report.Outcome == TFileOutcome::Rewritten || report.Outcome == TFileOutcome::Unchanged)) {
    return Contained(report, style);
  }
  switch (report.Outcome) {
    case TFileOutcome::Rewritten:
      if (report.Image && style.Patch)
        return (style.DryRun ? "would be patched: " : "patched: ") + Counted(*report.Counts);
      return would + "rewritten: " + Counted(*report.Counts);
    case TFileOutcome::Unchanged:
      // Nothing to write: a real run leaves such a file as it is.
      return "unchanged (no byte differs): " + Counted(*report.Counts);
    case TFileOutcome::NotRewritten:
      // An image its container's notice kept from being rewritten.
      return "not rewritten (" + report.Notice.Text() + "): " + Counted(*report.Counts);
    case TFileOutcome::Notice:
      // The system's reason follows, where it gives one.
      return report.Notice.Text() + (report.Error ? std::string(" (") + report.Error->what() + ")" : "");
    case TFileOutcome::Restored:
      return would + "restored from its backup";
    case TFileOutcome::Error:
      return std::string("error: ") + report.Error->what();
  }
  return {};
}

}  // namespace

std::string VerboseLine(const TFileReport& report, const TLineStyle& style, const std::string& preview) {
  std::string line =
      report.Path + (report.Image ? ": " + Where(*report.Image) : std::string()) + ": " + Said(report, style);
  if (!preview.empty()) line += "; picture " + preview;
  return line;
}

std::string JsonLine(const TFileReport& report, const TLineStyle& style, const std::string& preview) {
  const bool dryRun = style.DryRun;
  Json object = Json::object();
  object["path"] = report.Path;
  if (!IsValidUtf8(report.Path)) object["path_hex"] = Hex(report.Path);
  switch (report.Outcome) {
    case TFileOutcome::Rewritten:
      object["result"] = style.Patch ? "patched" : "rewritten";
      break;
    case TFileOutcome::NotRewritten:
      object["result"] = "not rewritten";
      object["because"] = report.Notice.Text();
      break;
    case TFileOutcome::Unchanged:
      object["result"] = "unchanged";
      break;
    case TFileOutcome::Notice:
      object["result"] = report.Notice.Text();
      break;
    case TFileOutcome::Restored:
      object["result"] = "restored";
      break;
    case TFileOutcome::Error:
      object["result"] = "error";
      break;
  }
  if (report.Image) {
    const TImageReport& image = *report.Image;
    if (!image.File.empty()) object["file"] = image.File;
    object["offset"] = image.Offset;
    if (image.Sector) object["sector"] = *image.Sector;
    object["bpp"] = image.Bpp;
    object["width"] = image.Width;
    object["height"] = image.Height;
    object["palette_entries"] = image.PaletteEntries;
  }
  if (report.Container) {
    object["images"] = report.Container->Images;
    object["rewritten"] = report.Container->Rewritten;
    if (!report.Container->Patch.empty()) {
      object["patch"] = report.Container->Patch;
      if (!IsValidUtf8(report.Container->Patch)) object["patch_hex"] = Hex(report.Container->Patch);
      object["patch_bytes"] = report.Container->PatchBytes;
      if (report.Container->BlockCheckLeftOut) object["ppf_block_check"] = false;
      if (report.Container->DiscAddressed) object["ppf_addressing"] = "disc";
    }
  }
  object["dry_run"] = dryRun;
  if (report.Counts) {
    object["entries"] = report.Counts->Entries;
    object["changed"] = report.Counts->Changed;
    object["cut_out"] = report.Counts->CutOut;
    object["drawn_black"] = report.Counts->DrawnBlack;
    object["semi_transparent"] = report.Counts->SemiTransparent;
    object["opaque"] = report.Counts->Opaque;
  }
  if (report.Error) object["error"] = report.Error->what();
  if (!preview.empty()) {
    object["preview"] = preview;
    if (!IsValidUtf8(preview)) object["preview_hex"] = Hex(preview);
  }
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}
