#include "disc/CueSheet.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A number of `min` to `max` digits, at most `limit`.
bool ParseNumber(const std::string& text, std::size_t min, std::size_t max, unsigned limit, unsigned& value) {
  if (text.size() < min || text.size() > max) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value <= limit;
}

// "mm:ss:ff" in frames: minutes of one to three digits, seconds and frames
// of one or two, as tools write them.
bool ParseTime(const std::string& text, std::uint64_t& frames) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return false;
  unsigned minutes = 0, seconds = 0, frame = 0;
  if (!ParseNumber(text.substr(0, first), 1, 3, 999, minutes) ||
      !ParseNumber(text.substr(first + 1, second - first - 1), 1, 2, 59, seconds) ||
      !ParseNumber(text.substr(second + 1), 1, 2, kFramesPerSecond - 1, frame)) {
    return false;
  }
  frames = FramesOf(minutes, seconds, frame);
  return true;
}

// A line's words: blanks between them, a quoted word whole.
bool SplitWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  for (std::size_t at = 0; at < line.size();) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
    } else if (line[at] == '"') {
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string::npos) return false;
      words.push_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      std::size_t end = at;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      words.push_back(line.substr(at, end - at));
      at = end;
    }
  }
  return true;
}

struct TTrack {
  std::uint32_t SectorSize = 0;  // 2352 (audio and raw data), 2336 or 2048
  bool Data = false;
  std::uint64_t Start = 0;  // its first index, in the file that holds it
  std::size_t StartFile = 0;
  bool HasIndex = false;
  bool HasIndex0 = false;
  std::uint64_t DataStart = 0;  // INDEX 01
  std::size_t DataFile = 0;
  bool HasIndex1 = false;
  unsigned LastIndex = 0;
  std::optional<std::uint64_t> Pregap;  // sectors no file holds, before it
  std::size_t Line = 0;
  unsigned Number = 0;
};

struct TFile {
  TCueFile Cue;
  bool Binary = false;
  bool HasIndex = false;  // an index lies in it (perhaps of a track begun in the file before)
  std::uint64_t LastTime = 0;
  std::vector<TTrack> Tracks;
};

// The sector size of a track's mode, or 0 for a mode not read.
std::uint32_t SectorSizeOf(const std::string& mode, bool& data) {
  data = mode != "AUDIO";
  if (mode == "AUDIO" || mode == "MODE1/2352" || mode == "MODE2/2352") return TSectorLayout::kPlain;
  if (mode == "MODE2/2336") return TSectorLayout::kHeaderless;
  if (mode == "MODE1/2048") return kSectorDataSize;
  return 0;
}

// Commands a sheet may hold that say nothing of where data lies.
bool IsOtherCommand(const std::string& command) {
  return command == "REM" || command == "CATALOG" || command == "CDTEXTFILE" || command == "TITLE" ||
         command == "PERFORMER" || command == "SONGWRITER" || command == "ISRC" || command == "FLAGS";
}

class TParser {
 public:
  TSheetProblem Parse(const std::string& text, std::vector<TCueFile>& files) {
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::size_t number = 0;
    while (at < text.size()) {
      std::size_t end = text.find_first_of("\r\n", at);
      if (end == std::string::npos) end = text.size();
      ++number;
      if (!Line(text.substr(at, end - at), number)) return At(number);
      // CR, LF or CR LF.
      at = end;
      if (at < text.size() && text[at] == '\r') ++at;
      if (at < text.size() && text[at] == '\n' && (at == end || text[end] == '\r')) ++at;
    }
    if (!EndTrack()) return At(Files[TrackFile].Tracks.back().Line);
    if (Files.empty()) {
      Fail(TSheetFault::NoFile);
      return Problem;
    }
    for (std::size_t f = 0; f < Files.size(); ++f) {
      if (Files[f].Tracks.empty() && !Files[f].HasIndex) {
        Fail(TSheetFault::FileWithoutTrack);
        return At(Files[f].Cue.Line);
      }
      Finish(f);
    }
    PlaceTracks();
    for (TFile& file : Files) files.push_back(std::move(file.Cue));
    return {};
  }

 private:
  bool Fail(TSheetFault fault) {
    Problem.Fault = fault;
    return false;
  }
  // Naming a track's or an index's number as the sheet writes it, and a word.
  bool Fail(TSheetFault fault, const std::string& number, const std::string& word = {}) {
    Problem.Number = number;
    Problem.Word = word;
    return Fail(fault);
  }

  TSheetProblem At(std::size_t line) {
    Problem.Line = line;
    return Problem;
  }

  bool Line(const std::string& line, std::size_t number) {
    std::vector<std::string> words;
    if (!SplitWords(line, words)) return Fail(TSheetFault::QuoteNotClosed);
    if (words.empty()) return true;
    const std::string command = Upper(words[0]);
    if (command == "FILE") return File(words, number);
    if (command == "TRACK") return Track(words, number);
    if (command == "INDEX") return Index(words);
    if (command == "PREGAP") {
      std::uint64_t time = 0;
      if (!HasTrack()) return Fail(TSheetFault::PregapOutsideTrack);
      if (words.size() != 2 || !ParseTime(words[1], time)) return Fail(TSheetFault::PregapTime);
      if (Current().HasIndex) return Fail(TSheetFault::PregapAfterIndex);
      Current().Pregap = time;
      return true;
    }
    if (command == "POSTGAP") {
      // Emulators build the disc without it, and so does this.
      std::uint64_t time = 0;
      if (!HasTrack()) return Fail(TSheetFault::PostgapOutsideTrack);
      if (words.size() != 2 || !ParseTime(words[1], time)) return Fail(TSheetFault::PostgapTime);
      return true;
    }
    if (IsOtherCommand(command)) return true;
    Problem.Word = words[0];
    return Fail(TSheetFault::NotCommand);
  }

  bool File(const std::vector<std::string>& words, std::size_t number) {
    if (words.size() != 3) return Fail(TSheetFault::FileWords);
    if (words[1].empty()) return Fail(TSheetFault::FileUnnamed);
    const std::string type = Upper(words[2]);
    if (type != "BINARY" && type != "MOTOROLA" && type != "WAVE" && type != "MP3" && type != "AIFF" && type != "FLAC") {
      Problem.Word = words[2];
      return Fail(TSheetFault::FileType);
    }
    TFile file;
    file.Cue.Name = words[1];
    file.Cue.Line = number;
    file.Binary = type == "BINARY";
    Files.push_back(std::move(file));
    return true;
  }

  bool Track(const std::vector<std::string>& words, std::size_t number) {
    if (Files.empty()) return Fail(TSheetFault::TrackBeforeFile);
    if (words.size() != 3) return Fail(TSheetFault::TrackWords);
    unsigned trackNumber = 0;
    if (!ParseNumber(words[1], 1, 2, 99, trackNumber) || trackNumber == 0) return Fail(TSheetFault::TrackNumber);
    if (trackNumber <= LastTrack) {
      Problem.Track = LastTrack;
      return Fail(TSheetFault::TrackOutOfOrder, words[1]);
    }
    if (!EndTrack()) return false;
    LastTrack = trackNumber;
    TTrack track;
    track.Line = number;
    track.Number = trackNumber;
    track.SectorSize = SectorSizeOf(Upper(words[2]), track.Data);
    if (track.SectorSize == 0) return Fail(TSheetFault::TrackMode, words[1], words[2]);
    TFile& file = Files.back();
    if (track.Data && !file.Binary) return Fail(TSheetFault::DataNotBinary);
    if (!file.Tracks.empty() && file.Tracks.front().SectorSize != track.SectorSize) {
      return Fail(TSheetFault::TrackSectorSize, words[1]);
    }
    file.Tracks.push_back(track);
    TrackFile = Files.size() - 1;
    Order.emplace_back(TrackFile, file.Tracks.size() - 1);
    return true;
  }

  // An index of the track last begun, which may have begun in the file
  // before (its pregap there, the rest here).
  bool Index(const std::vector<std::string>& words) {
    if (!HasTrack()) return Fail(TSheetFault::IndexOutsideTrack);
    if (words.size() != 3) return Fail(TSheetFault::IndexWords);
    unsigned index = 0;
    std::uint64_t time = 0;
    if (!ParseNumber(words[1], 1, 2, 99, index)) return Fail(TSheetFault::IndexNumber);
    if (!ParseTime(words[2], time)) return Fail(TSheetFault::IndexTime);
    TTrack& track = Current();
    if (track.HasIndex ? index <= track.LastIndex : index > 1) return Fail(TSheetFault::IndexOutOfOrder, words[1]);
    TFile& file = Files.back();
    const bool carriedOver = TrackFile != Files.size() - 1;
    if (carriedOver && track.Data) return Fail(TSheetFault::DataTrackSplit);
    // Times go on through a file: no index before the one before it.
    if (file.HasIndex && time < file.LastTime) return Fail(TSheetFault::IndexGoesBack, words[1], words[2]);
    if (!track.HasIndex) {
      track.Start = time;
      track.StartFile = Files.size() - 1;
    }
    if (index == 0) track.HasIndex0 = true;
    if (index == 1) {
      track.DataStart = time;
      track.DataFile = Files.size() - 1;
      track.HasIndex1 = true;
    }
    track.HasIndex = true;
    track.LastIndex = index;
    file.HasIndex = true;
    file.LastTime = time;
    return true;
  }

  bool HasTrack() const { return !Files.empty() && !Files[TrackFile].Tracks.empty(); }
  TTrack& Current() { return Files[TrackFile].Tracks.back(); }

  // The track last begun, as another begins or the sheet ends: it must have
  // its INDEX 01.
  bool EndTrack() {
    if (!HasTrack()) return true;
    const TTrack& track = Current();
    if (!track.HasIndex1) {
      Problem.Track = track.Number;
      return Fail(TSheetFault::NoIndex01);
    }
    return true;
  }

  // A file's format and layout, and its data tracks: each from its INDEX 01
  // to the first index of the track after it in the file, or to the end.
  void Finish(std::size_t f) {
    TFile& file = Files[f];
    TCueFile& cue = file.Cue;
    bool data = false;
    for (const TTrack& track : file.Tracks) data = data || track.Data;
    if (!data) return;  // audio only
    const std::uint32_t size = file.Tracks.front().SectorSize;
    if (size == kSectorDataSize) {
      cue.Format = TCueFile::TFormat::Cooked;
      return;
    }
    cue.Format = TCueFile::TFormat::Raw;
    cue.Layout.Stride = size;
    for (std::size_t i = 0; i < file.Tracks.size(); ++i) {
      const TTrack& track = file.Tracks[i];
      if (!track.Data) continue;
      // A track begun here whose indices all lie in the next file ends nothing here.
      const bool last = i + 1 == file.Tracks.size() || file.Tracks[i + 1].StartFile != f;
      const std::uint64_t end = last ? 0 : file.Tracks[i + 1].Start;
      // A track that ends where it begins holds no sector.
      if (!last && end <= track.DataStart) continue;
      cue.DataTracks.push_back({track.DataStart, last ? 0 : end - track.DataStart});
    }
  }

  // Where each file's records lie on the disc, as emulators that apply a
  // PPF build the disc from the sheet: each track in turn, its pregap (its
  // records from INDEX 00, else its PREGAP's sectors, else for the first
  // track, and for a later one in the first track's file where that track
  // is data, two seconds), then its records from its first index (a pregap
  // begun at the end of the file before goes on from the next file's start)
  // to the next track's first index in the same file, or to the file's end.
  // POSTGAP they leave out, and so does this.
  void PlaceTracks() {
    const TTrack& first = Files[Order[0].first].Tracks[Order[0].second];
    for (std::size_t n = 0; n < Order.size(); ++n) {
      const TTrack& track = Files[Order[n].first].Tracks[Order[n].second];
      const TTrack* next = n + 1 < Order.size() ? &Files[Order[n + 1].first].Tracks[Order[n + 1].second] : nullptr;
      std::uint64_t gap = 0;
      if (!track.HasIndex0) {
        const bool inFirstFile = track.StartFile == first.DataFile;
        gap = track.Pregap.value_or(n == 0 || (inFirstFile && first.Data) ? kPregapFrames : 0);
      }
      const auto upTo = [&](std::size_t file, std::uint64_t from) {
        TCueFile::TPiece piece;
        piece.FirstRecord = from;
        if (next && next->StartFile == file) {
          piece.Records = next->Start - from;
        } else {
          piece.ToFileEnd = true;
        }
        return piece;
      };
      if (track.StartFile == track.DataFile) {
        TCueFile::TPiece piece = upTo(track.StartFile, track.Start);
        piece.Gap = gap;
        Files[track.StartFile].Cue.OnDisc.push_back(piece);
      } else {
        Files[track.StartFile].Cue.OnDisc.push_back({gap, track.Start, 0, true});
        Files[track.DataFile].Cue.OnDisc.push_back(upTo(track.DataFile, 0));
      }
    }
    // A PPF's sector 0: the first track's INDEX 01 where it is data, else
    // the disc's first sector (its pregap's first, virtual or not).
    if (first.Data) Files[first.DataFile].Cue.FirstTrackStart = first.DataStart;
  }

  std::vector<TFile> Files;
  std::vector<std::pair<std::size_t, std::size_t>> Order;  // each track, by its file and its place there
  std::size_t TrackFile = 0;                               // the file the track last begun is in
  unsigned LastTrack = 0;
  TSheetProblem Problem;
};

}  // namespace

TSheetProblem ParseCueSheet(const std::string& text, std::vector<TCueFile>& files) {
  files.clear();
  return TParser().Parse(text, files);
}

std::vector<TDiscPlace> PlaceOnDisc(const std::vector<TCueFile>& files, const std::vector<std::uint64_t>& sizes) {
  std::vector<TDiscPlace> places(files.size());
  std::int64_t at = 0;  // the disc sector the next piece begins at, from the disc's first
  std::int64_t firstTrack = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const TCueFile& file = files[f];
    TDiscPlace& place = places[f];
    if (file.Format == TCueFile::TFormat::Cooked) {
      place.Stride = kSectorDataSize;
      place.InSector = std::uint32_t(SectorDataOffset(TSectorKind::Mode1));
      place.Held = kSectorDataSize;
    } else if (file.Format == TCueFile::TFormat::Raw) {
      place.Stride = file.Layout.Stride;
      place.InSector = file.Layout.Missing();
      place.Held = file.Layout.Held();
    }
    const std::uint64_t records = f < sizes.size() ? sizes[f] / place.Stride : 0;
    for (const TCueFile::TPiece& piece : file.OnDisc) {
      at += std::int64_t(piece.Gap);
      const std::uint64_t first = std::min(piece.FirstRecord, records);
      const std::uint64_t end = piece.ToFileEnd ? records : std::min(records, piece.FirstRecord + piece.Records);
      if (end > first) {
        place.Spans.push_back({first, end - first, at});
        at += std::int64_t(end - first);
      }
    }
    if (file.FirstTrackStart) {
      // Its disc sector as it lies in the spans, where the file holds it.
      for (const TDiscPlace::TSpan& span : place.Spans) {
        if (*file.FirstTrackStart >= span.FirstRecord && *file.FirstTrackStart - span.FirstRecord < span.Records) {
          firstTrack = span.FirstSector + std::int64_t(*file.FirstTrackStart - span.FirstRecord);
        }
      }
    }
  }
  for (TDiscPlace& place : places) {
    for (TDiscPlace::TSpan& span : place.Spans) span.FirstSector -= firstTrack;
  }
  return places;
}

bool InDataTrack(const std::vector<TSectorRange>& tracks, std::uint64_t sector) {
  for (const TSectorRange& range : tracks) {
    if (sector >= range.First && (range.Count == 0 || sector < range.First + range.Count)) return true;
  }
  return false;
}
