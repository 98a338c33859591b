#include "disc/ChdDisc.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// How the image holds a track's frames: the bytes of each, and where they
// begin in the disc's 2,352-byte sector. Tracks held alike make one part.
struct TFrames {
  std::uint32_t Bytes;
  std::uint32_t InSector;
  bool operator==(const TFrames& other) const { return Bytes == other.Bytes && InSector == other.InSector; }
};

TFrames FramesOf(const TChdTrack& track) {
  switch (track.Type) {
    case TChdTrackType::Mode1:
      return {2048, kSectorHeadSize};
    case TChdTrackType::Mode2Form1:
    case TChdTrackType::Mode2Form2:
      return {track.SectorBytes, kMode2HeadSize};
    case TChdTrackType::Mode2:
    case TChdTrackType::Mode2FormMix:
      return {TSectorLayout::kHeaderless, kSectorHeadSize};
    case TChdTrackType::Mode1Raw:
    case TChdTrackType::Mode2Raw:
    case TChdTrackType::Audio:
      break;
  }
  return {TSectorLayout::kPlain, 0};
}

}  // namespace

bool ChdParts(const TChd& chd, std::vector<TChdPart>& parts, std::string& problem) {
  parts.clear();
  std::uint64_t frames = 0;
  for (const TChdTrack& track : chd.Tracks) frames += track.Frames;
  // Every frame's disc sector as the image's sheet places them.
  std::vector<TCueFile> sheet;
  if (const TSheetProblem refused = ParseCueSheet(chd.CueSheet("image", /*wholeFrames=*/true), sheet)) {
    problem = refused.Text();
    return false;
  }
  const TDiscPlace disc = PlaceOnDisc(sheet, {frames * TSectorLayout::kPlain})[0];
  for (std::size_t first = 0; first < chd.Tracks.size();) {
    const TFrames held = FramesOf(chd.Tracks[first]);
    std::size_t end = first + 1;
    while (end < chd.Tracks.size() && FramesOf(chd.Tracks[end]) == held) ++end;
    TChdPart part;
    part.ImageOffset = chd.Tracks[first].ImageOffset;
    part.ImageFrame = chd.Tracks[first].ImageFrame;
    const std::uint64_t partFrames = chd.Tracks[end - 1].ImageFrame + chd.Tracks[end - 1].Frames - part.ImageFrame;
    part.Bytes = partFrames * held.Bytes;
    TCueFile& file = part.Sheet;
    file.Format = held.Bytes == kSectorDataSize ? TCueFile::TFormat::Cooked : TCueFile::TFormat::Raw;
    file.Layout.Stride = held.Bytes;
    // Each data track from its INDEX 01 to the next track's first frame.
    for (std::size_t t = first; t < end; ++t) {
      const TChdTrack& track = chd.Tracks[t];
      if (!track.Data() || track.Frames == track.StoredPregap()) continue;
      const std::uint64_t from = track.ImageIndex1() - part.ImageFrame;
      const std::uint64_t count = track.Frames - track.StoredPregap();
      file.DataTracks.push_back({from, count});
      // A 2,048-byte track is read whole, its pregap too, as a .iso is.
      const std::uint64_t begin = file.Format == TCueFile::TFormat::Cooked ? track.ImageFrame - part.ImageFrame : from;
      part.Data.emplace_back(begin * held.Bytes, (from + count) * held.Bytes);
    }
    TDiscPlace& place = part.Place;
    place.Stride = held.Bytes;
    place.InSector = held.InSector;
    place.Held = held.Bytes;
    for (const TDiscPlace::TSpan& span : disc.Spans) {
      const std::uint64_t from = std::max(span.FirstRecord, part.ImageFrame);
      const std::uint64_t to = std::min(span.FirstRecord + span.Records, part.ImageFrame + partFrames);
      if (from < to) {
        place.Spans.push_back(
            {from - part.ImageFrame, to - from, span.FirstSector + std::int64_t(from - span.FirstRecord)});
      }
    }
    // Records without sync and header have no address: the sheet gives the
    // reading where its first lies on the disc.
    if (file.Layout.Headerless() && !place.Spans.empty()) {
      const std::int64_t firstSector = place.Spans[0].FirstSector - std::int64_t(place.Spans[0].FirstRecord);
      TCueFile::TPiece piece;
      piece.ToFileEnd = true;
      if (firstSector >= 0) {
        piece.Gap = std::uint64_t(firstSector);
      } else {
        file.FirstTrackStart = std::uint64_t(-firstSector);
      }
      file.OnDisc.push_back(piece);
    }
    // Form 2 alone is never written, nor is audio.
    if (!file.DataTracks.empty() && held.Bytes != 2324) parts.push_back(std::move(part));
    first = end;
  }
  return true;
}

TChdDisc::TChdDisc(TChd chd, std::vector<TChdPart> parts, bool twoThreads)
    : Image(std::move(chd)), PartList(std::move(parts)) {
  Decoders[0] = std::make_unique<TChdDecoder>(Image);
  if (twoThreads) {
    Decoders[1] = std::make_unique<TChdDecoder>(Image);
    Helper = std::make_unique<TBackground>();
  }
}

TContainerSource TChdDisc::Source(std::size_t part) {
  return [disc = shared_from_this(), part](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    return disc->Read(part, offset, out, count);
  };
}

std::uint64_t TChdDisc::HunksDecoded() {
  std::lock_guard<std::mutex> lock(Mutex);
  return Decoders[0]->HunksDecoded + (Decoders[1] ? Decoders[1]->HunksDecoded : 0);
}

std::uint64_t TChdDisc::HunkStart(std::uint64_t offset) const {
  const TChdTrack& track = Image.Tracks[Image.TrackAt(offset)];
  const std::uint64_t frame = track.ChdFrame + (offset - track.ImageOffset) / track.SectorBytes;
  const std::uint64_t first = std::max(frame - frame % Image.FramesPerHunk, track.ChdFrame);
  return track.ImageOffset + (first - track.ChdFrame) * track.SectorBytes;
}

void TChdDisc::Decode(TChdDecoder& decoder, const std::vector<TPiece>& pieces) {
  for (const TPiece& piece : pieces) {
    std::size_t read = 0;
    if (!decoder.ReadImage(piece.ImageOffset, piece.Out, piece.Count, read)) throw EChdRefused(decoder.Refusal);
  }
}

std::size_t TChdDisc::Read(std::size_t p, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  const TChdPart& part = PartList[p];
  if (offset >= part.Bytes) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, part.Bytes - offset));
  // The data frames' bytes to decode; zeros between them.
  std::vector<TPiece> pieces;
  std::uint64_t at = offset;
  const std::uint64_t end = offset + count;
  std::uint64_t total = 0;
  for (const auto& [begin, stop] : part.Data) {
    if (stop <= at) continue;
    if (begin >= end) break;
    const std::uint64_t from = std::max(begin, at);
    const std::uint64_t to = std::min(stop, end);
    std::memset(out + (at - offset), 0, static_cast<std::size_t>(from - at));
    pieces.push_back({part.ImageOffset + from, out + (from - offset), static_cast<std::size_t>(to - from)});
    total += to - from;
    at = to;
  }
  std::memset(out + (at - offset), 0, static_cast<std::size_t>(end - at));

  std::lock_guard<std::mutex> lock(Mutex);
  // A few hunks are not worth a thread's turn.
  if (!Helper || total < 4 * std::uint64_t(Image.HunkBytes)) {
    Decode(*Decoders[Tail], pieces);
    return count;
  }
  // Split at a hunk's start near the middle: each half's hunks decoded by
  // one decoder, the first half by the one that holds its first hunk.
  std::vector<TPiece> halves[2];
  std::uint64_t before = 0;
  for (const TPiece& piece : pieces) {
    if (before + piece.Count <= total / 2 || !halves[1].empty()) {
      halves[halves[1].empty() ? 0 : 1].push_back(piece);
    } else {
      const std::uint64_t split = std::max(HunkStart(piece.ImageOffset + (total / 2 - before)), piece.ImageOffset);
      const auto first = static_cast<std::size_t>(split - piece.ImageOffset);
      if (first > 0) halves[0].push_back({piece.ImageOffset, piece.Out, first});
      halves[1].push_back({split, piece.Out + first, piece.Count - first});
    }
    before += piece.Count;
  }
  TChdDecoder& second = *Decoders[1 - Tail];
  Helper->Start([this, &second, &halves] { Decode(second, halves[1]); });
  std::exception_ptr failed;
  try {
    Decode(*Decoders[Tail], halves[0]);
  } catch (...) {
    failed = std::current_exception();
  }
  // The other half is written into `out` too: it ends before this does.
  try {
    Helper->Wait();
  } catch (...) {
    if (!failed) failed = std::current_exception();
  }
  Tail = 1 - Tail;
  if (failed) std::rethrow_exception(failed);
  return count;
}
