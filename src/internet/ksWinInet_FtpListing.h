// Internal to ksWinInet: directory entries from an FTP server's listing.
//
// MLSD lines (RFC 3659 section 7) carry exact facts in UTC. LIST lines have no standard form;
// the two common ones are read: Unix ("-rw-r--r-- 1 owner group 1234 Jan 02 13:45 name") and
// DOS ("01-02-24  01:45PM  1234 name", "<DIR>" for folders). Their times are taken as UTC;
// a Unix time without a year is in the last twelve months before now. Lines of neither form,
// and the entries "." and "..", are skipped.
//
// A listing is read as it arrives, in pieces split anywhere (a line break, or the CR and LF of
// one, may fall between two pieces), and its entries are kept packed: a listing of millions of
// short lines costs about its own size, not a record of dozens of bytes per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "internet/ksWinInet.h"

namespace tarvik::wininet {

// Entries in the order they were pushed, each packed as variable-length numbers and its name.
class FtpEntryQueue {
 public:
  void Push(const WIN32_FIND_DATA& entry);
  // The oldest entry, removed; false when none is left.
  bool Pop(WIN32_FIND_DATA& entry);
  bool Empty() const { return FCount == 0; }
  size_t Count() const { return FCount; }
  // The bytes the packed entries take.
  size_t PackedSize() const { return FData.size(); }

 private:
  void PutNumber(uint64_t value);
  uint64_t TakeNumber();

  std::string FData;
  size_t FReadPosition = 0;
  size_t FCount = 0;
};

enum class FtpListingFormat { kMlsd, kList };

class FtpListingReader {
 public:
  // nowUnixSeconds places LIST dates without a year.
  FtpListingReader(FtpListingFormat format, int64_t nowUnixSeconds);

  // Reads every line that the piece completes and keeps the rest for the next piece.
  void Add(const char* data, size_t length);
  // Reads the last line, which a listing need not end with a line break.
  void Finish();
  FtpEntryQueue& Entries() { return FEntries; }
  // What the reader holds: the packed entries and the line still open.
  size_t HeldBytes() const { return FEntries.PackedSize() + FLine.size(); }

 private:
  void ReadLine();

  FtpListingFormat FFormat;
  int64_t FNow;
  std::string FLine;
  FtpEntryQueue FEntries;
};

// The file time of a Unix time; zero, which means no date, for a moment before 1601.
FILETIME FileTimeFromUnix(int64_t unixSeconds);

}  // namespace tarvik::wininet
