// Disc images in the shapes the scan's tests need, built in code (no game
// data): a volume in raw sectors, records without their sync and header,
// addresses damaged, audio.
#pragma once

#include <cstddef>
#include <string>

#include "TestSupport.h"

// `data` (an ISO 9660 volume, say) in Mode 2 Form 1 sectors, the first at
// address `firstAddress` (in frames; 00:02:00 by default).
Bytes Form1Disc(const Bytes& data, unsigned firstAddress = 150);

// A raw image's 2,352-byte sectors without their sync and header: 2,336-byte
// records, as a MODE2/2336 dump holds them.
Bytes HeaderlessRecords(const Bytes& raw);

// Sector `index` of a raw image with its header's address set to `address`
// (in frames), its codes as they were: a damaged header that still reads as
// an address (Mode 2's codes leave the header out, Mode 1's do not).
void SetAddress(Bytes& raw, std::size_t index, unsigned address);

// The Form 2 sectors of a raw image without an EDC: zero, none written.
void DropForm2Edc(Bytes& raw);

// `sectors` sectors' worth of audio: sound without a sync pattern in it.
Bytes AudioSectors(std::size_t sectors, unsigned variant);

// The user data of a raw image's data sectors (Mode 1, Form 1), in order:
// what its file system's volume holds.
Bytes UserData(const Bytes& raw);

// The disc most of the scan's dump tests are made of: Form 1 sectors holding
// images (kA across a sector's end), a Form 2 sector whose bytes hold a
// whole image (kC, never written), silence, and kD in the last Form 1
// sector.
extern const Bytes kA, kB, kC, kD;
Bytes BaseImage();

// A sheet's or a note's text as the bytes of a file.
Bytes Text(const std::string& text);
