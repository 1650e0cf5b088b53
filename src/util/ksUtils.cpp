/*
 * Text helpers for the rest of the program. Case-insensitive lookups fold only ASCII letters.
 * Positions coming out of the search and word functions are 1-based, with 0 for none; FindBytes
 * and IndexOfText are 0-based and return -1 instead. Words are split on UTF-8 characters against a
 * TksCharSet. Header parameters are cut out of a header value by FindHeaderParam, which
 * GetHeaderParam unquotes and GetDispositionFileName builds on, preferring the RFC 5987 form.
 * GetStreamPreview reads from a stream's start and puts its position back afterwards.
 */
#include "util/ksUtils.h"

#include <algorithm>

#include "util/ksWUtils.h"

namespace tarvik {

namespace {

// Only A to Z are folded, so bytes of multi-byte UTF-8 sequences compare exactly and the result
// does not depend on the locale.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Unequal lengths fail at once; otherwise each byte pair is compared after folding.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// Header parameter values are cut at this many characters, as the value of a well-formed
// parameter is far shorter.
constexpr size_t kMaxHeaderParamLength = 1000;

// One character of the text at byte index AIndex: a well-formed UTF-8 sequence is one
// character with its code point; any other byte is one character on its own, which is never
// a delimiter. Returns the character's length in bytes.
size_t CharLengthAt(const std::string& AText, size_t AIndex, const TksCharSet& ADelimiters,
                    bool& AIsDelimiter) {
  char32_t c;
  const int length = DecodeUtf8Char(AText, AIndex, c);
  AIsDelimiter = length > 0 && ADelimiters.Contains(c);
  // A malformed byte counts as one byte, so every scan moves forward.
  return length > 0 ? static_cast<size_t>(length) : 1;
}

// Finds the N-th word; ACount receives the number of words seen, up to N (all of them when N
// is 0). Returns true with its byte start and length when there is an N-th word.
bool FindWord(int N, const std::string& AText, const TksCharSet& ADelimiters, int& ACount,
              size_t& AStart, size_t& ALength) {
  ACount = 0;
  size_t i = 0;
  while (i < AText.size()) {
    bool isDelimiter;
    size_t length = CharLengthAt(AText, i, ADelimiters, isDelimiter);
    if (isDelimiter) {
      i += length;
      continue;
    }
    const size_t start = i;
    // The word runs until a delimiter or the end of the text. For "ab, cd" split on comma and
    // space, the words are "ab" (start 0, length 2) and "cd" (start 4, length 2).
    while (i < AText.size() && !isDelimiter) {
      i += length;
      if (i < AText.size()) length = CharLengthAt(AText, i, ADelimiters, isDelimiter);
    }
    // N = 0 never matches, because ACount is at least 1 after the increment, so every word is
    // counted and false is returned.
    if (++ACount == N) {
      AStart = start;
      ALength = i - start;
      return true;
    }
  }
  return false;
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

// The well-formed UTF-8 sequences and the bytes TAB, LF and CR pass; every other control byte
// and every byte outside a well-formed sequence is replaced.
bool IsPreviewControlByte(unsigned char c) {
  return c < 32 && c != '\t' && c != '\n' && c != '\r';
}

std::string PreviewText(std::string_view ABytes, char32_t AReplacement) {
  std::string replacement;
  AppendUtf8Char(replacement, AReplacement);
  std::string result;
  result.reserve(ABytes.size());
  size_t i = 0;
  while (i < ABytes.size()) {
    char32_t c;
    const int length = DecodeUtf8Char(ABytes, i, c);
    // A length of 1 means an ASCII byte, so the cast keeps its value. For example, ESC becomes the
    // replacement, while TAB is copied.
    if (length == 0 || (length == 1 && IsPreviewControlByte(static_cast<unsigned char>(c)))) {
      result += replacement;
      i += 1;
    } else {
      result.append(ABytes.substr(i, length));
      i += length;
    }
  }
  return result;
}

// Puts a stream back where it was when the guard was made, also when a read fails.
class StreamPositionGuard {
 public:
  explicit StreamPositionGuard(TStream& AStream)
      : FStream(AStream), FPosition(AStream.Position()) {}
  // Restores the position captured at construction, also when the scope is left by an exception.
  ~StreamPositionGuard() { FStream.SetPosition(FPosition); }
  StreamPositionGuard(const StreamPositionGuard&) = delete;
  StreamPositionGuard& operator=(const StreamPositionGuard&) = delete;

 private:
  TStream& FStream;
  int64_t FPosition;
};

}  // namespace

TksCharSet::TksCharSet(std::initializer_list<char32_t> AChars) {
  for (char32_t c : AChars) Include(c);
}

void TksCharSet::Include(char32_t AChar) {
  // Code points of 256 and above are not stored.
  if (AChar < 256) FMembers.set(AChar);
}

int IndexOfText(const std::string& AText, std::span<const std::string_view> ATexts,
                int AHighIndex) {
  // Only indexes 0 through AHighIndex are searched; a negative AHighIndex finds nothing. With 3
  // texts and AHighIndex 10, last is 2.
  const int last = std::min(AHighIndex, static_cast<int>(ATexts.size()) - 1);
  for (int i = 0; i <= last; ++i)
    if (EqualIgnoringAsciiCase(AText, ATexts[i])) return i;
  return -1;
}

int IndexOfText(const std::string& AText, std::span<const std::string> ATexts, int AHighIndex) {
  const int last = std::min(AHighIndex, static_cast<int>(ATexts.size()) - 1);
  for (int i = 0; i <= last; ++i)
    if (EqualIgnoringAsciiCase(AText, ATexts[i])) return i;
  return -1;
}

int IndexOfTextInList(const TStrings& AList, const std::string& AText) {
  for (int i = 0; i < AList.Count(); ++i)
    if (EqualIgnoringAsciiCase(AList[i], AText)) return i;
  return -1;
}

int FindTextFrom(const std::string& ASubText, const std::string& AText, int AStart) {
  // AStart is 1-based, and the match is case-sensitive, unlike FindTextBackward. Searching "b" in
  // "abc" from 1 finds byte 1 and returns 2.
  if (AStart <= 0 || AStart > static_cast<int>(AText.size())) return 0;
  const size_t found = AText.find(ASubText, static_cast<size_t>(AStart - 1));
  return found == std::string::npos ? 0 : static_cast<int>(found) + 1;
}

int FindTextBackward(const std::string& ASubText, const std::string& AText, int AStart) {
  // lastPossible is the last 1-based start where ASubText still fits: for "cd" in "abcd" it is 3.
  // A longer subtext makes it 0 or less, so the result is 0. AStart -1 means search from that last
  // start.
  const int lastPossible = static_cast<int>(AText.size()) - static_cast<int>(ASubText.size()) + 1;
  const int from = AStart == -1 ? lastPossible : std::min(AStart, lastPossible);
  const std::string_view text(AText);
  for (int position = from; position >= 1; --position)
    if (EqualIgnoringAsciiCase(text.substr(position - 1, ASubText.size()), ASubText))
      return position;
  return 0;
}

int CountWords(const std::string& AText, const TksCharSet& ADelimiters) {
  int count;
  size_t start, length;
  // N = 0 makes FindWord walk the whole text, leaving the total word count.
  FindWord(0, AText, ADelimiters, count, start, length);
  return count;
}

int FindWordStart(int N, const std::string& AText, const TksCharSet& ADelimiters) {
  int count;
  size_t start, length;
  // The 0-based byte start is turned into a 1-based position.
  if (N < 1 || !FindWord(N, AText, ADelimiters, count, start, length)) return 0;
  return static_cast<int>(start) + 1;
}

std::string GetWordAt(int N, const std::string& AText, const TksCharSet& ADelimiters) {
  int count;
  size_t start, length;
  if (N < 1 || !FindWord(N, AText, ADelimiters, count, start, length)) return {};
  return AText.substr(start, length);
}

std::string FindHeaderParam(const std::string& AValue, const std::string& AName) {
  size_t start;
  // An empty name takes the value from its start, which is the part before the first parameter. A
  // name is matched against the lower-cased value, so it must be given in lower case.
  if (AName.empty() && !AValue.empty()) {
    start = 0;
  } else {
    const size_t found = AName.empty() ? std::string::npos : LowerCase(AValue).find(AName);
    if (found == std::string::npos) return {};
    start = found + AName.size();
  }
  const std::string_view rest = std::string_view(AValue).substr(start);
  // The rest is cut to the kMaxHeaderParamLength limit as measured by Utf8PrefixForUtf16Units.
  const std::string_view taken =
      rest.substr(0, Utf8PrefixForUtf16Units(rest, kMaxHeaderParamLength));
  char quote = 0;
  bool quoted = false;
  for (size_t i = 0; i < taken.size(); ++i) {
    const char c = taken[i];
    // The first quote character seen fixes the quote kind, and only that kind toggles quoting. A
    // ';' or ',' inside quotes does not end the value. For example, name "filename=" in
    // `attachment; filename="a;b.txt"; size=3` yields `"a;b.txt"`.
    if (quote == 0 && IsQuote(c)) quote = c;
    if (quote != 0 && c == quote) {
      quoted = !quoted;
    } else if (!quoted && (c == ',' || c == ';')) {
      return std::string(taken.substr(0, i));
    }
  }
  return std::string(taken);
}

std::string GetHeaderParam(const std::string& AValue, const std::string& AName) {
  const std::string param = Trim(FindHeaderParam(AValue, AName));
  // Any quote character at both ends is stripped. A lone quote character is one character long, so
  // it gives empty.
  if (!param.empty() && IsQuote(param.front()) && IsQuote(param.back()))
    return param.size() < 2 ? std::string() : param.substr(1, param.size() - 2);
  return param;
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Latin1ToUtf8(const std::string& AText) {
  std::string result;
  for (char c : AText) AppendUtf8Char(result, static_cast<unsigned char>(c));
  return result;
}

// The value of an RFC 5987 extended parameter, charset'language'escaped-bytes, as UTF-8;
// empty for another charset or a value of another shape.
std::string DecodeExtendedValue(const std::string& AValue) {
  // For "UTF-8''a%20b.txt", the charset is "utf-8", the language is empty and the result is "a
  // b.txt".
  const size_t charsetEnd = AValue.find('\'');
  if (charsetEnd == std::string::npos) return {};
  const size_t languageEnd = AValue.find('\'', charsetEnd + 1);
  if (languageEnd == std::string::npos) return {};
  const std::string charset = LowerCase(AValue.substr(0, charsetEnd));
  const std::string bytes = PercentDecode(AValue.substr(languageEnd + 1));
  if (charset == "utf-8") return bytes;
  if (charset == "iso-8859-1") return Latin1ToUtf8(bytes);
  return {};
}

}  // namespace

std::string PercentDecode(const std::string& AText) {
  std::string result;
  result.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    // An escape needs two characters after '%'. "%41" becomes 'A', while "%4G" or a trailing "%4"
    // is copied as it stands.
    const bool room = AText[i] == '%' && i + 2 < AText.size();
    const int high = room ? HexDigitValue(AText[i + 1]) : -1;
    const int low = room ? HexDigitValue(AText[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      result += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      result += AText[i];
    }
  }
  return result;
}

std::string GetDispositionFileName(const std::string& ADisposition) {
  // The filename* form wins. When it decodes to empty (another charset or shape, or absent), the
  // plain filename parameter is used.
  const std::string extended = DecodeExtendedValue(GetHeaderParam(ADisposition, "filename*="));
  return extended.empty() ? GetHeaderParam(ADisposition, "filename=") : extended;
}

std::string GetStreamPreview(TStream& AStream, int64_t ACount, char32_t AReplacement) {
  StreamPositionGuard keepPosition(AStream);
  const int64_t size = AStream.Size();
  // A count of 0 or less, or one past the size, reads the whole stream. Reading always starts at
  // position 0, whatever the current position.
  const int64_t count = (ACount <= 0 || ACount > size) ? size : ACount;
  std::string bytes(static_cast<size_t>(count), '\0');
  AStream.SetPosition(0);
  AStream.ReadBuffer(bytes.data(), count);
  return PreviewText(bytes, AReplacement);
}

void PutWordBigEndian(uint16_t AValue, std::vector<uint8_t>& ABuffer, int& AIndex) {
  // The buffer grows to fit the two bytes. 0x1234 is written as 0x12 then 0x34, and AIndex
  // advances by 2.
  if (ABuffer.size() < static_cast<size_t>(AIndex) + 2) ABuffer.resize(AIndex + 2);
  ABuffer[AIndex] = static_cast<uint8_t>(AValue >> 8);
  ABuffer[AIndex + 1] = static_cast<uint8_t>(AValue & 0xFF);
  AIndex += 2;
}

int FindBytes(std::string_view APattern, std::span<const uint8_t> ABuffer, int AStart, int AEnd) {
  // The search covers [AStart, AEnd). Negative bounds become 0, and AEnd is capped at the buffer
  // size. The result is an index into the whole buffer, or -1 for an empty pattern, a range too
  // short or no match.
  const size_t start = static_cast<size_t>(std::max(AStart, 0));
  const size_t end = std::min(static_cast<size_t>(std::max(AEnd, 0)), ABuffer.size());
  if (APattern.empty() || start >= end || end - start < APattern.size()) return -1;
  const auto first = ABuffer.begin() + start;
  const auto last = ABuffer.begin() + end;
  const auto found =
      std::search(first, last, APattern.begin(), APattern.end(),
                  [](uint8_t byte, char c) { return byte == static_cast<uint8_t>(c); });
  return found == last ? -1 : static_cast<int>(found - ABuffer.begin());
}

}  // namespace tarvik
