// Small shared helpers: text and word searches, RFC 822-style header blocks held in string
// lists, HTTP dates, file and folder names, a printable preview of downloaded bytes, byte-level
// helpers, and the raw data block, string list operations and error list built on them.
//
// Text is UTF-8; positions in text are 1-based byte positions, as the callers use them; indexes
// in lists and arrays are 0-based. Every function is reentrant and keeps no state.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace tarvik {

// Progress of a byte transfer.
using TksProgressEvent =
    std::function<void(TObject* Sender, int64_t ABytesProceed, int64_t ATotalBytes)>;

// Index 0 is January. Shared with the FTP listing parsers.
inline constexpr std::array<std::string_view, 12> HttpMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A set of characters with codes 0 to 255; a character above 255 is never a member.
class TksCharSet {
 public:
  TksCharSet() = default;
  TksCharSet(std::initializer_list<char32_t> AChars);
  bool Contains(char32_t AChar) const { return AChar < 256 && FMembers.test(AChar); }
  void Include(char32_t AChar);

 private:
  std::bitset<256> FMembers;
};

// --- Searching and words ---

// Index of the first of the entries 0..AHighIndex equal to the text, ignoring the case of ASCII
// letters; -1 when none is.
int IndexOfText(const std::string& AText, std::span<const std::string_view> ATexts, int AHighIndex);
int IndexOfText(const std::string& AText, std::span<const std::string> ATexts, int AHighIndex);
// Index of the first item equal to the text, ignoring the case of ASCII letters; -1 if none.
int IndexOfTextInList(const TStrings& AList, const std::string& AText);
// Position of the first case-sensitive occurrence at or after AStart; 0 when there is none or
// AStart lies outside the text.
int FindTextFrom(const std::string& ASubText, const std::string& AText, int AStart);
// Rightmost position at or before AStart (-1: the end of the text) where the sub-text occurs,
// ignoring the case of ASCII letters; 0 when there is none.
int FindTextBackward(const std::string& ASubText, const std::string& AText, int AStart = -1);
// Words are the maximal runs of characters that are not delimiters; N counts from 1.
int CountWords(const std::string& AText, const TksCharSet& ADelimiters);
int FindWordStart(int N, const std::string& AText, const TksCharSet& ADelimiters);
std::string GetWordAt(int N, const std::string& AText, const TksCharSet& ADelimiters);

// --- Header parameters, such as the filename of "attachment; filename=a.zip" ---

// The raw text of the parameter, searched in the lower-cased value: from after the name (which
// includes its "=", and is lower case) up to the first "," or ";" outside quotation marks, at
// most 1000 characters. An empty name takes the value from its start.
std::string FindHeaderParam(const std::string& AValue, const std::string& AName);
// FindHeaderParam, trimmed, with one pair of enclosing quotation marks removed.
std::string GetHeaderParam(const std::string& AValue, const std::string& AName);
// The file name a Content-Disposition value proposes: its "filename*" parameter (RFC 5987: a
// charset, a language and percent-escaped bytes; UTF-8 and ISO-8859-1 are understood) before
// its "filename" parameter. Not yet reduced to a plain name.
std::string GetDispositionFileName(const std::string& ADisposition);
// The text with every percent-escape ("%20") replaced by the byte it stands for; a "%" that is
// not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(const std::string& AText);

// --- Header blocks: one header line per list item, folded lines starting with TAB or blank ---

// Fills AFields with the lower-cased name of every field from AStart on, each carrying the index
// of its line as its object. Returns the index of the empty line that ends the block, or the
// line count.
int BuildHeaderFieldList(int AStart, const TStrings& AHeader, TStrings& AFields);
// The value of the field, its folded lines joined; empty when absent or out of range.
std::string GetHeaderFieldValue(const TStrings& AHeader, const TStrings& AFields,
                                const std::string& AName);
std::string GetHeaderFieldValueAt(const TStrings& AHeader, const TStrings& AFields, int AIndex);
// Appends "Name: value"; line breaks in the value fold it onto TAB-led lines. An empty value
// adds nothing.
void AddHeaderField(TStrings& AHeader, const std::string& AName, const std::string& AValue);
// Remove a field with its folded lines. The field list is stale afterwards.
void RemoveHeaderField(TStrings& AHeader, const TStrings& AFields, const std::string& AName);
void RemoveHeaderFieldAt(TStrings& AHeader, const TStrings& AFields, int AIndex);
// Appends the text's lines, split at CR LF, LF and CR; a final line break adds no empty line.
void AddTextLines(TStrings& AList, const std::string& AText);

// --- Cookie matching (RFC 6265), on lower-cased hosts and domains without a leading "." ---

// An IPv4 address, or an IPv6 address with or without its brackets.
bool IsHostAddress(const std::string& AHost);
// The host is the domain, or a name below it that is not an address (section 5.1.3).
bool CookieDomainMatches(const std::string& AHost, const std::string& ADomain);
// The folder of a request path, the path a cookie without its own gets (section 5.1.4).
std::string DefaultCookiePath(std::string_view AUriPath);
// The cookie path is the request path or a folder of it (section 5.1.4).
bool CookiePathMatches(std::string_view ARequestPath, std::string_view ACookiePath);

// --- Dates ---

// An HTTP date such as "Sun, 06 Nov 1994 08:49:37 GMT" in local time; 0 when day, month or
// year is missing. Raises EConvertError for a day or year that is not a number, an invalid
// date or a time out of range.
TDateTime ParseHttpDateTime(const std::string& AText);
// "08:49:37", "8:49 PM": hours, minutes, seconds (0 when not numbers). Raises EConvertError
// for a time out of range.
TDateTime ParseClockTime(const std::string& AText);
// "+0200" or "-0130" as a fraction of a day; any other zone is 0.
TDateTime ParseZoneOffset(const std::string& AZone);
// The two-digit-year century window of the process (default 50); see ExpandTwoDigitYear.
int TwoDigitYearCenturyWindow();
void SetTwoDigitYearCenturyWindow(int AWindow);
// Years below 100 are placed in the current century, or the one before when above the window.
int ExpandTwoDigitYear(int AYear);

// --- Files and folders ---

// Appends "/" unless the path is empty or already ends with one.
std::string EnsureTrailingPathDelimiter(const std::string& APath);
// The folder with a trailing delimiter, followed by the name part of the file name.
std::string CombineFolderAndFileName(const std::string& AFileName, const std::string& AFolder);
// Creates the folder and any missing parents; true when the folder exists afterwards.
bool ForceFolder(const std::string& AFolder);
// ForceFolder on the folder part of the file path.
bool ForceFileFolder(const std::string& AFilePath);
// The path of AToFile relative to the folder of AFromFile, "../" for each folder to go up.
std::string MakeRelativePath(const std::string& AFromFile, const std::string& AToFile);
// The path itself when nothing exists there, else the first of name1.ext, name2.ext, ... that
// is free.
std::string FindFreeFileName(const std::string& APath);
// A name that comes from outside (a URL path segment, a server's proposal) as a plain file name
// that stays inside the folder it is saved in: only the part after its last "/" or "\", without
// control characters and surrounding blanks. Empty when nothing usable remains or only dots do
// ("." and ".." name folders).
std::string PlainFileName(const std::string& AProposed);

// --- Preview ---

// The first ACount bytes of the stream (all when 0 or more than its size) as text: TAB, LF, CR,
// printable ASCII and well-formed UTF-8 sequences as they are, every other byte as the
// replacement character. The stream's position is kept.
std::string GetStreamPreview(TStream& AStream, int64_t ACount, char32_t AReplacement);

// --- Bytes ---

// Stores the high byte at AIndex and the low byte after it, growing the buffer when needed;
// AIndex advances by 2.
void PutWordBigEndian(uint16_t AValue, std::vector<uint8_t>& ABuffer, int& AIndex);
// Index of the first byte of the leftmost occurrence of the pattern inside [AStart, AEnd) of
// the buffer; -1 when there is none. An empty pattern is never found.
int FindBytes(std::string_view APattern, std::span<const uint8_t> ABuffer, int AStart, int AEnd);

// An owned block of raw bytes.
class TksBinaryData : public TObject {
 public:
  TksBinaryData() = default;
  explicit TksBinaryData(int32_t ASize) { Allocate(ASize); }
  TksBinaryData(const TksBinaryData&) = delete;
  TksBinaryData& operator=(const TksBinaryData&) = delete;

  uint8_t* Data() const { return FData.get(); }
  int32_t DataSize() const { return FDataSize; }

  // Drops the current block and allocates ASize bytes of undefined contents.
  void Allocate(int32_t ASize);
  // Shrinks DataSize without reallocating; a larger size changes nothing.
  void Reduce(int32_t ANewSize);
  // The stream's bytes from its position to its end.
  void FromStream(TStream& ASource);
  // The text in US-ASCII; every other character becomes "?".
  void FromString(const std::string& ASource);
  // The text's UTF-16 code units, little-endian.
  void FromWideString(const std::string& ASource);
  // The lines joined by CR LF, without a final CR LF.
  void FromStrings(const TStrings& ASource);
  void ToStream(TStream& ADestination) const;
  // The bytes in US-ASCII; bytes above 127 become "?".
  std::string ToString() const;
  void ToStrings(TStrings& ADestination) const;
  // The bytes as UTF-16 code units, little-endian, less one trailing zero unit.
  std::string ToWideString() const;

 private:
  void AssignBytes(const void* ABytes, size_t ACount);
  std::unique_ptr<uint8_t[]> FData;
  int32_t FDataSize = 0;
};

// Operations on a string list it does not own.
class TksStringsUtils {
 public:
  explicit TksStringsUtils(TStrings* AList) : FList(AList) {}
  void AddTextStr(const std::string& AText);
  int FindInStrings(const std::string& AText) const;

 private:
  TStrings* FList;
};

// An ordered list of error texts, each with a code.
class TksErrorList : public TObject {
 public:
  void AddError(const std::string& AError, int32_t AErrorCode);
  void Clear() { FList.Clear(); }
  const std::string& Errors(int Index) const { return GetErrors(Index); }
  int32_t ErrorCodes(int Index) const { return GetErrorCodes(Index); }
  int Count() const { return FList.Count(); }
  // Every text followed by CR LF; empty for an empty list.
  std::string Text() const { return FList.Text(); }

 protected:
  const std::string& GetErrors(int Index) const { return FList[Index]; }
  int32_t GetErrorCodes(int Index) const { return static_cast<int32_t>(FList.Objects(Index)); }

 private:
  TStringList FList;
};

}  // namespace tarvik
