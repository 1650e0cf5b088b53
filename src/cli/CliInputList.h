// Input lists of tarvik-cli (-i FILE): one URL a line, each optionally followed by indented
// "out=NAME", "dir=DIR" and "checksum=ALGO=HEX" lines that apply to the URL above them. URLs on
// one line separated by tabs are mirrors of one file, as in aria2's lists. Blank lines and lines
// starting with "#" are ignored.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "control/ksMultiDownLoader.h"

namespace tarvik {

// One download: its URL and what the user asked for it beyond the run's options.
struct TCliTarget {
  std::string URL;
  std::string OutputFile;                 // empty: named after the URL or by the server
  std::string Directory;                  // empty: the run's folder; relative to it unless absolute
  std::string Checksum;                   // "ALGO=HEX" as ParseChecksum gives it; empty: none
  std::vector<std::string> Mirrors = {};  // further URLs of the same file
  TksPieceHashes Pieces = {};             // digests of the file's pieces; none: unchecked

  friend bool operator==(const TCliTarget&, const TCliTarget&) = default;
};

struct TCliInputList {
  std::vector<TCliTarget> Targets;
  // One line per bad line, "SOURCE:LINE: what is wrong". A URL whose own option line is bad is
  // left out, since running it without that option would not be what the list asks for.
  std::vector<std::string> Errors;
};

// ASourceName names the list in the error lines.
TCliInputList ParseInputList(std::istream& AInput, const std::string& ASourceName);

}  // namespace tarvik
