/*
 * Builds raw disc images for tests and takes them apart again, all in memory. The builders hand a
 * list of sector kinds and a run of user data to MakeRawImage; the other helpers step through an
 * image in 2,352-byte sectors, either editing it in place or copying parts out. Those that walk a
 * whole image pass over an incomplete sector at its end.
 */
#include "DiscShapes.h"

#include "SectorJudge.h"

Bytes Form1Disc(const Bytes& data, unsigned firstAddress) {
  // Rounds up, so 2,049 bytes take two sectors and empty data takes none.
  const std::vector<TSectorKind> kinds((data.size() + kSectorDataSize - 1) / kSectorDataSize, TSectorKind::Mode2Form1);
  return MakeRawImage(kinds, data, firstAddress);
}

Bytes HeaderlessRecords(const Bytes& raw) {
  Bytes records;
  for (std::size_t at = 0; at + kRawSectorSize <= raw.size(); at += kRawSectorSize) {
    records.insert(records.end(), raw.begin() + static_cast<std::ptrdiff_t>(at + kSectorHeadSize),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + kRawSectorSize));
  }
  return records;
}

void SetAddress(Bytes& raw, std::size_t index, unsigned address) {
  const auto bcd = [](unsigned v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); };
  // The address follows the 12 sync bytes. The index is not checked, so the sector must exist.
  std::uint8_t* header = raw.data() + index * kRawSectorSize + 12;
  // Address 4,725 is 63 seconds, written as 01:03:00, each part in BCD.
  header[0] = bcd(address / 75 / 60);
  header[1] = bcd(address / 75 % 60);
  header[2] = bcd(address % 75);
}

void DropForm2Edc(Bytes& raw) {
  for (std::size_t at = 0; at + kRawSectorSize <= raw.size(); at += kRawSectorSize) {
    // The EDC is the sector's last four bytes, 2,348 to 2,351.
    if (judge::KindOf(raw.data() + at) == judge::TKind::Mode2Form2) std::fill_n(raw.begin() + at + 2348, 4, 0);
  }
}

Bytes AudioSectors(std::size_t sectors, unsigned variant) {
  // Pseudo-random bytes: a sync pattern in them is a chance of 2^-96 an offset.
  return Filler(sectors * kRawSectorSize, variant);
}

Bytes UserData(const Bytes& raw) {
  Bytes data;
  for (std::size_t at = 0; at + kRawSectorSize <= raw.size(); at += kRawSectorSize) {
    const judge::TKind kind = judge::KindOf(raw.data() + at);
    if (kind != judge::TKind::Mode1 && kind != judge::TKind::Mode2Form1) continue;
    // Form 1 data starts 8 bytes later than Mode 1's, after the subheader.
    const std::size_t from = at + (kind == judge::TKind::Mode1 ? 16 : 24);
    data.insert(data.end(), raw.begin() + static_cast<std::ptrdiff_t>(from),
                raw.begin() + static_cast<std::ptrdiff_t>(from + kSectorDataSize));
  }
  return data;
}

const Bytes kA = MakeImage(4, 1, 4, 16, 71);
const Bytes kB = MakeImage(8, 1, 8, 8, 72);
const Bytes kC = MakeImage(4, 1, 4, 16, 73);
const Bytes kD = MakeImage(8, 1, 8, 8, 74);

Bytes BaseImage() {
  using K = TSectorKind;
  // The fillers subtract the image sizes, which fixes where images start in the data: kA at 300,
  // kB at 2,000, kC at 6,244 and kD at 9,168. An image too big for its gap would wrap the unsigned
  // length.
  const std::vector<K> kinds = {K::Mode2Form1, K::Mode2Form1, K::Mode2Form1, K::Mode2Form2,
                                K::Mode2Form1, K::Mode2Form1, K::Other,      K::Mode2Form1};
  // Three Form 1 sectors take 6,144 bytes of the data, the Form 2 sector the
  // next 2,324: C lies whole in it.
  const Bytes data =
      Joined({Filler(300, 1), kA, Filler(2000 - 300 - kA.size(), 2), kB, Filler(6144 + 100 - 2000 - kB.size(), 3), kC,
              Filler(2324 - 100 - kC.size() + 700, 4), kD});
  return MakeRawImage(kinds, data);
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}
