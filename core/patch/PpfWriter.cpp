// PPF 3.0, as its makers lay it out:
//
//   offset  size  field
//        0     5  "PPF30"
//        5     1  encoding method: 2 (PPF 3.0)
//        6    50  description, padded with spaces
//       56     1  image type: 0 BIN (any image), 1 GI (PrimoDVD)
//       57     1  block check: 0 off, 1 on
//       58     1  undo data: 0 none, 1 present
//       59     1  unused, 0
//       60  1024  block check, only when it is on: the image's bytes at 0x9320
//                 (BIN), which a patcher compares with its own before applying
//
// then the entries, in increasing order of offset, each
//
//        0     8  offset in the image, little-endian
//        8     1  length, 1 to 255
//        9     n  the new bytes
//      9+n     n  the former bytes (undo data), only when undo data is present
//
// and last an optional file_id.diz block, which this writer never writes.
#include <algorithm>
#include <string>
#include <vector>

#include "patch/PatchWriter.h"

namespace {

constexpr std::size_t kDescriptionSize = 50;
constexpr std::size_t kMaxEntry = 255;

class TPpfWriter : public TPatchWriter {
 public:
  TPpfWriter(std::uint64_t containerSize, std::string_view description, TPpfBlockCheck* blockCheck, TPatchSink sink)
      : TPatchWriter(containerSize), Sink(std::move(sink)), Description(description), BlockCheck(blockCheck) {
    // Without a block check, nothing waits for the header.
    if (!BlockCheck) WriteHeader();
  }

  bool ReadsSource() const override { return false; }

 private:
  // Pieces that follow on one another fill one entry, up to its 255 bytes.
  void Put(std::uint64_t offset, const std::uint8_t* former, const std::uint8_t* now, std::size_t count) override {
    // A change of the bytes the block check holds turns it off; one past
    // them, in increasing order as they come, means none will.
    if (BlockCheck && !HeaderWritten) {
      const std::uint64_t checkEnd = kPpfBlockCheckOffset + kPpfBlockCheckSize;
      if (offset < checkEnd && offset + count > kPpfBlockCheckOffset) BlockCheck->LeftOut = true;
      if (offset >= checkEnd || BlockCheck->LeftOut) WriteHeader();
    }
    while (count > 0) {
      if (Length == kMaxEntry || (Length > 0 && offset != Offset + Length)) WriteEntry();
      if (Length == 0) Offset = offset;
      const std::size_t take = std::min(count, kMaxEntry - Length);
      std::copy_n(now, take, Entry.begin() + 9 + Length);
      std::copy_n(former, take, Undo.begin() + Length);
      Length += take;
      offset += take;
      former += take;
      now += take;
      count -= take;
    }
  }

  void End() override {
    if (!HeaderWritten) WriteHeader();
    if (Length > 0) WriteEntry();
  }

  // The header, then what waited for it: the entries of the bytes before
  // the block check's.
  void WriteHeader() {
    std::string header = "PPF30";
    header += '\x02';
    header += std::string(Description.substr(0, kDescriptionSize));
    header.resize(6 + kDescriptionSize, ' ');
    const bool check = BlockCheck && !BlockCheck->LeftOut;
    header += '\x00';  // BIN
    header += check ? '\x01' : '\x00';
    header += '\x01';  // undo data
    header += '\x00';
    if (check) header.append(BlockCheck->Bytes.begin(), BlockCheck->Bytes.end());
    Sink(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    HeaderWritten = true;
    if (!Waiting.empty()) Sink(Waiting.data(), Waiting.size());
    Waiting = std::vector<std::uint8_t>();
  }

  void WriteEntry() {
    for (int i = 0; i < 8; ++i) Entry[i] = static_cast<std::uint8_t>(Offset >> (8 * i));
    Entry[8] = static_cast<std::uint8_t>(Length);
    std::copy_n(Undo.begin(), Length, Entry.begin() + 9 + Length);
    if (HeaderWritten) {
      Sink(Entry.data(), 9 + 2 * Length);
    } else {
      Waiting.insert(Waiting.end(), Entry.begin(), Entry.begin() + 9 + 2 * static_cast<std::ptrdiff_t>(Length));
    }
    Length = 0;
  }

  const TPatchSink Sink;
  const std::string Description;
  TPpfBlockCheck* const BlockCheck;
  bool HeaderWritten = false;
  // Entries before the block check's bytes, until the header can be written.
  std::vector<std::uint8_t> Waiting;
  // The entry being filled: its offset, its new bytes in place, its former
  // bytes aside until the new ones are all in.
  std::uint64_t Offset = 0;
  std::size_t Length = 0;
  std::array<std::uint8_t, 9 + 2 * kMaxEntry> Entry{};
  std::array<std::uint8_t, kMaxEntry> Undo{};
};

}  // namespace

std::unique_ptr<TPatchWriter> MakePpfWriter(std::uint64_t containerSize, std::string_view description,
                                            TPpfBlockCheck* blockCheck, TPatchSink sink) {
  return std::make_unique<TPpfWriter>(containerSize, description, blockCheck, std::move(sink));
}
