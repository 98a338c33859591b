#include "Notices.h"

#include <iterator>

#include "Misuse.h"

namespace {

// What refuses a cue sheet or a container, as the user reads it: in braces,
// what the problem names.
struct TProblemText {
  TNoticeKind Notice;
  int Fault;
  const char* Text;
  constexpr TProblemText(TSheetFault fault, const char* text)
      : Notice(TNoticeKind::NotCueSheet), Fault(static_cast<int>(fault)), Text(text) {}
  constexpr TProblemText(TContainerFault fault, const char* text)
      : Notice(TNoticeKind::Refused), Fault(static_cast<int>(fault)), Text(text) {}
};
constexpr TProblemText kProblemTexts[] = {
    {TSheetFault::QuoteNotClosed, "line {line}: a quote is not closed"},
    {TSheetFault::NotCommand, "line {line}: '{word}' is not a command of a cue sheet"},
    {TSheetFault::PregapOutsideTrack, "line {line}: a PREGAP outside a track"},
    {TSheetFault::PregapTime, "line {line}: PREGAP needs a time of mm:ss:ff"},
    {TSheetFault::PregapAfterIndex, "line {line}: a PREGAP after an INDEX"},
    {TSheetFault::PostgapOutsideTrack, "line {line}: a POSTGAP outside a track"},
    {TSheetFault::PostgapTime, "line {line}: POSTGAP needs a time of mm:ss:ff"},
    {TSheetFault::FileWords, "line {line}: FILE needs a name and a type"},
    {TSheetFault::FileUnnamed, "line {line}: FILE names no file"},
    {TSheetFault::FileType, "line {line}: FILE of type {word}, not one a sheet has"},
    {TSheetFault::TrackBeforeFile, "line {line}: a TRACK before any FILE"},
    {TSheetFault::TrackWords, "line {line}: TRACK needs a number and a mode"},
    {TSheetFault::TrackNumber, "line {line}: a track number of 1 to 99"},
    {TSheetFault::TrackOutOfOrder, "line {line}: track {number} after track {track}"},
    {TSheetFault::TrackMode, "line {line}: track {number} is {word}: not a mode this reads"},
    {TSheetFault::DataNotBinary, "line {line}: a data track in a file that is not BINARY"},
    {TSheetFault::TrackSectorSize,
     "line {line}: track {number} has sectors of another size than the tracks before it in its file"},
    {TSheetFault::IndexOutsideTrack, "line {line}: an INDEX outside a track"},
    {TSheetFault::IndexWords, "line {line}: INDEX needs a number and a time"},
    {TSheetFault::IndexNumber, "line {line}: an index number of 0 to 99"},
    {TSheetFault::IndexTime, "line {line}: a time of mm:ss:ff"},
    {TSheetFault::IndexOutOfOrder, "line {line}: INDEX {number} out of order"},
    {TSheetFault::DataTrackSplit, "line {line}: a data track split between two FILEs"},
    {TSheetFault::IndexGoesBack, "line {line}: INDEX {number} at {word} comes before the index before it"},
    {TSheetFault::NoIndex01, "line {line}: track {track} has no INDEX 01"},
    {TSheetFault::FileWithoutTrack, "line {line}: a FILE with no track in it"},
    {TSheetFault::NoFile, "it names no FILE"},
    {TSheetFault::FileNotBeside, "line {line}: its FILE \"{file}\" is not a file beside it"},
    {TSheetFault::FileInLetterCases, "line {line}: its FILE \"{file}\" is there in {count} letter cases"},
    {TSheetFault::FileNotThere, "line {line}: its FILE \"{file}\" is not there"},
    {TSheetFault::FileIsLink, "line {line}: its FILE \"{file}\" is a link, not a file beside it"},
    {TSheetFault::FileNotRegular, "line {line}: its FILE \"{file}\" is not a regular file"},
    {TSheetFault::FileUnreadable, "line {line}: its FILE \"{file}\" cannot be read: {system}"},
    {TSheetFault::TooLarge, "Larger than a file of its kind can be"},
    {TSheetFault::Unreadable, "{system}"},
    {TContainerFault::OutOfLine, "it holds raw CD sectors out of line with the rest (sector at {offset})"},
    {TContainerFault::AfterPlain,
     "it holds raw CD sectors from byte {offset} on, after bytes read as plain: scan it through its cue sheet"},
    {TContainerFault::Headerless, "it holds 2,336-byte sectors, which have no sync: scan it through its cue sheet"},
};

// Each problem's text, in the order of their values: a sheet's, then a
// container's, none left out.
constexpr int kSheetFaults = static_cast<int>(TSheetFault::Unreadable);
constexpr int kContainerFaults = static_cast<int>(TContainerFault::Headerless);
constexpr bool InOrder() {
  if (std::size(kProblemTexts) != std::size_t(kSheetFaults + kContainerFaults)) return false;
  for (int i = 0; i < kSheetFaults + kContainerFaults; ++i) {
    const bool sheet = i < kSheetFaults;
    const TProblemText& text = kProblemTexts[i];
    if (text.Notice != (sheet ? TNoticeKind::NotCueSheet : TNoticeKind::Refused) ||
        text.Fault != (sheet ? i + 1 : i - kSheetFaults + 1)) {
      return false;
    }
  }
  return true;
}
static_assert(InOrder(), "one text for each problem, in the order of their values");

const char* TextOf(TSheetFault fault) {
  return kProblemTexts[static_cast<int>(fault) - 1].Text;
}
const char* TextOf(TContainerFault fault) {
  return kProblemTexts[kSheetFaults + static_cast<int>(fault) - 1].Text;
}

// The text with each {name} in it replaced by what `value` gives for it.
template <typename TValue>
std::string Filled(const char* text, TValue value) {
  std::string filled;
  for (const char* at = text; *at;) {
    const char* open = at;
    while (*open && *open != '{') ++open;
    filled.append(at, open);
    if (!*open) break;
    const char* close = open;
    while (*close && *close != '}') ++close;
    Require(*close == '}', "a closed brace in a problem's text");
    filled += value(std::string_view(open + 1, std::size_t(close - open - 1)));
    at = close + 1;
  }
  return filled;
}

}  // namespace

bool TSheetProblem::operator==(const TSheetProblem& other) const {
  return Fault == other.Fault && Line == other.Line && Word == other.Word && Number == other.Number &&
         Track == other.Track && File == other.File && Count == other.Count && System == other.System;
}

std::string TSheetProblem::Text() const {
  if (Fault == TSheetFault::None) return {};
  return Filled(TextOf(Fault), [this](std::string_view name) {
    if (name == "line") return std::to_string(Line);
    if (name == "word") return Word;
    if (name == "number") return Number;
    if (name == "track") return std::to_string(Track);
    if (name == "file") return File;
    if (name == "count") return std::to_string(Count);
    Require(name == "system", "a sheet problem's text names what the problem holds");
    return System;
  });
}

std::string TContainerProblem::Text() const {
  if (Fault == TContainerFault::None) return {};
  return Filled(TextOf(Fault), [this](std::string_view name) {
    Require(name == "offset", "a container problem's text names what the problem holds");
    return std::to_string(Offset);
  });
}

std::string TNotice::Text() const {
  switch (Kind) {
    case TNoticeKind::None:
      return {};
    case TNoticeKind::NotTim:
      return std::string(notice::NotTim);
    case TNoticeKind::NoClut:
      return std::string(notice::NoClut);
    case TNoticeKind::ClutTooLong:
      return std::string(notice::ClutTooLong);
    case TNoticeKind::CannotMakeBak:
      return std::string(notice::CannotMakeBak);
    case TNoticeKind::CannotMakeTim:
      return std::string(notice::CannotMakeTim);
    case TNoticeKind::NoBak:
      return std::string(notice::NoBak);
    case TNoticeKind::BakNotItsOwn:
      return std::string(notice::BakNotItsOwn);
    case TNoticeKind::DeviceName:
      return std::string(notice::DeviceName);
    case TNoticeKind::NoImage:
      return std::string(notice::NoImage);
    case TNoticeKind::Compressed:
      return "compressed disc image, not scanned: " + Detail;
    case TNoticeKind::ChdInPlace:
      return "a CHD is never rewritten: scan it with --patch ppf";
    case TNoticeKind::ChdXdelta:
      return "no xdelta patch of a CHD, whose bytes are compressed: scan it with --patch ppf";
    case TNoticeKind::ChdNotRead:
      return "not scanned: " + Detail;
    case TNoticeKind::NotCueSheet:
      return "not a cue sheet that can be read: " + Sheet.Text();
    case TNoticeKind::Refused:
      return Container.Text();
    case TNoticeKind::Unverified:
      return "sector " + Detail + " does not verify: left as it was";
    case TNoticeKind::InRawSectors:
      return "in raw CD sectors held as data: left as it was";
    case TNoticeKind::NoPreview:
      return "no preview: " + Detail;
  }
  return {};
}
