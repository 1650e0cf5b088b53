// Internal to ksWinInet: directory entries from an FTP server's listing.
//
// MLSD lines (RFC 3659 section 7) carry exact facts in UTC. LIST lines have no standard form;
// the two common ones are read: Unix ("-rw-r--r-- 1 owner group 1234 Jan 02 13:45 name") and
// DOS ("01-02-24  01:45PM  1234 name", "<DIR>" for folders). Their times are taken as UTC;
// a Unix time without a year is in the last twelve months before now. Lines of neither form,
// and the entries "." and "..", are skipped.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "internet/ksWinInet.h"

namespace tarvik::wininet {

std::deque<WIN32_FIND_DATA> ParseMlsdListing(const std::string& listing);
std::deque<WIN32_FIND_DATA> ParseListListing(const std::string& listing, int64_t nowUnixSeconds);

// The file time of a Unix time; zero, which means no date, for a moment before 1601.
FILETIME FileTimeFromUnix(int64_t unixSeconds);

}  // namespace tarvik::wininet
