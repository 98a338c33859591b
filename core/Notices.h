// What the user is told about one file (in scan mode, one image): each notice
// a named value, with what its text names, and the texts themselves in one
// table (Notices.cpp), the program's face. The core only hands notices to the
// front end, which shows them.
#pragma once

#include <string>
#include <string_view>

enum class TNoticeKind {
  None,
  NotTim,         // "NOT TIM FILE!"
  NoClut,         // "NO CLUT!": a TIM file without a palette
  ClutTooLong,    // "CLUT is too long!"
  CannotMakeBak,  // "Cannot make bak file!": the file is as it was, and so is an older NAME.BAK
  CannotMakeTim,  // "Cannot make TIM file!": the new copy could not take the name
  NoBak,          // "No bak file!": restoring, there is no NAME.BAK (or it is no file) to put back
  // Restoring: NAME.BAK is not the file's own former version (another file's
  // backup, or the file has changed since it was made).
  BakNotItsOwn,
  DeviceName,  // "Name of a device!": a folder walk on Windows met a name the system keeps for a device
  // Scan mode.
  NoImage,       // the container holds no image
  Compressed,    // a compressed disc image, not read: Detail names its format
  NotCueSheet,   // a cue sheet that cannot be taken: Detail says where and why
  Refused,       // raw CD sectors that cannot be written safely: Detail says why
  Unverified,    // an image's palette lies in a sector whose codes did not hold: Detail is the sector
  // An image's palette lies in bytes of a disc's data that look like raw CD
  // sectors (a raw image stored as a file), which only the sector rules may
  // write: the image is left as it was.
  InRawSectors,
  // Pictures (--preview): Detail says why there is none.
  NoPreview,
};

struct TNotice {
  TNoticeKind Kind = TNoticeKind::None;
  std::string Detail;

  // The text the user sees.
  std::string Text() const;
  explicit operator bool() const { return Kind != TNoticeKind::None; }
  bool operator==(const TNotice& other) const { return Kind == other.Kind && Detail == other.Detail; }
  bool operator!=(const TNotice& other) const { return !(*this == other); }
};

// The texts of the notices that stand alone, for the front ends and tests.
namespace notice {
constexpr std::string_view NotTim = "NOT TIM FILE!";
constexpr std::string_view NoClut = "NO CLUT!";
constexpr std::string_view ClutTooLong = "CLUT is too long!";
constexpr std::string_view CannotMakeBak = "Cannot make bak file!";
constexpr std::string_view CannotMakeTim = "Cannot make TIM file!";
constexpr std::string_view NoBak = "No bak file!";
constexpr std::string_view BakNotItsOwn = "Bak file is not this file's!";
constexpr std::string_view DeviceName = "Name of a device!";
constexpr std::string_view NoImage = "no TIM image found";
// The end of a drop.
constexpr std::string_view Complete = "COMPLETE!";
}  // namespace notice
