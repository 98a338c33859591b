// What the user is told about one file (in scan mode, one image): each notice
// a named value, with what its text names, and the texts themselves in one
// table (Notices.cpp), the program's face. The core only hands notices to the
// front end, which shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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
  NoImage,      // the container holds no image
  Compressed,   // a compressed disc image, not read: Detail names its format
  NotCueSheet,  // a cue sheet that cannot be taken: Sheet says where and why
  Refused,      // raw CD sectors that cannot be written safely: Container says why
  Unverified,   // an image's palette lies in a sector whose codes did not hold: Detail is the sector
  // An image's palette lies in bytes of a disc's data that look like raw CD
  // sectors (a raw image stored as a file), which only the sector rules may
  // write: the image is left as it was.
  InRawSectors,
  // A CHD is only ever read, its images patched: scanned in place, it is
  // left as it is and told to take a PPF patch; an xdelta patch of its
  // compressed bytes would mean nothing. One that cannot be read, or a hunk
  // of its data that cannot: ChdNotRead, Detail saying what is wrong.
  ChdInPlace,
  ChdXdelta,
  ChdNotRead,
  // Pictures (--preview): Detail says why there is none.
  NoPreview,
};

// Why a cue sheet cannot be taken: what is wrong in its text, with a file
// one of its FILE lines names, or with reading the sheet itself.
enum class TSheetFault {
  None,
  // Its text, at Line.
  QuoteNotClosed,
  NotCommand,  // Word: the command
  PregapOutsideTrack,
  PregapTime,
  PregapAfterIndex,
  PostgapOutsideTrack,
  PostgapTime,
  FileWords,
  FileUnnamed,
  FileType,  // Word: the type
  TrackBeforeFile,
  TrackWords,
  TrackNumber,
  TrackOutOfOrder,  // Number, after Track
  TrackMode,        // Number, of mode Word
  DataNotBinary,
  TrackSectorSize,  // Number: its sectors' size differs from its file's tracks before it
  IndexOutsideTrack,
  IndexWords,
  IndexNumber,
  IndexTime,
  IndexOutOfOrder,   // Number
  DataTrackSplit,    // a data track's indices in two FILEs
  IndexGoesBack,     // Number, at time Word: before the index before it
  NoIndex01,         // Track; Line: the track's
  FileWithoutTrack,  // Line: the FILE's
  NoFile,            // the sheet as a whole
  // The file a FILE line names (File, as written), at Line.
  FileNotBeside,      // a path elsewhere, or no name of a file
  FileInLetterCases,  // Count: no file of the name, several of it in other letter cases
  FileNotThere,
  FileIsLink,
  FileNotRegular,
  FileUnreadable,  // System: the system's words, where its size cannot be had
  // The sheet itself.
  TooLarge,    // larger than any sheet
  Unreadable,  // System: the system's words (the last: Notices.cpp counts them by it)
};

struct TSheetProblem {
  TSheetFault Fault = TSheetFault::None;
  std::size_t Line = 0;
  std::string Word;       // the sheet's word it is about: a command, a type, a mode, a time
  std::string Number;     // a track's or an index's number, as the sheet writes it
  unsigned Track = 0;     // a track, by its number
  std::string File;       // a FILE's name, as the sheet writes it
  std::size_t Count = 0;  // FileInLetterCases: how many
  std::string System;     // Unreadable, FileUnreadable: the system's description of the error

  // What the user reads after "not a cue sheet that can be read: ".
  std::string Text() const;
  explicit operator bool() const { return Fault != TSheetFault::None; }
  bool operator==(const TSheetProblem& other) const;
  bool operator!=(const TSheetProblem& other) const { return !(*this == other); }
};

// Why a container is refused whole: raw CD sectors that cannot be written
// safely.
enum class TContainerFault {
  None,
  OutOfLine,   // Offset: a sector start that stands out of line with the records
  AfterPlain,  // Offset: records in line from there on, after bytes read as plain that held an image
  Headerless,  // 2,336-byte records, which have no sync, named without their cue sheet (the last)
};

struct TContainerProblem {
  TContainerFault Fault = TContainerFault::None;
  std::uint64_t Offset = 0;  // where in the file

  std::string Text() const;
  explicit operator bool() const { return Fault != TContainerFault::None; }
  bool operator==(const TContainerProblem& other) const { return Fault == other.Fault && Offset == other.Offset; }
  bool operator!=(const TContainerProblem& other) const { return !(*this == other); }
};

struct TNotice {
  TNoticeKind Kind = TNoticeKind::None;
  std::string Detail;
  TSheetProblem Sheet;          // NotCueSheet
  TContainerProblem Container;  // Refused

  TNotice() = default;
  TNotice(TNoticeKind kind, std::string detail) : Kind(kind), Detail(std::move(detail)) {}
  explicit TNotice(TSheetProblem problem) : Kind(TNoticeKind::NotCueSheet), Sheet(std::move(problem)) {}
  explicit TNotice(TContainerProblem problem) : Kind(TNoticeKind::Refused), Container(problem) {}

  // The text the user sees.
  std::string Text() const;
  explicit operator bool() const { return Kind != TNoticeKind::None; }
  bool operator==(const TNotice& other) const {
    return Kind == other.Kind && Detail == other.Detail && Sheet == other.Sheet && Container == other.Container;
  }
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
