// Conversion between text (UTF-8 here) and the bytes of a named character set, through the C
// library's iconv. Unknown and empty names mean US-ASCII. When iconv cannot open a code page,
// UTF-8 is encoded by our own coder and the charsets of CharSetTables by byte tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace tarvik {

// The Windows code page that stands for a US-ASCII text.
constexpr int kUsAsciiCodePage = 20127;

class TksTranslator {
 public:
  // The code page of a charset name (ASCII case ignored); kUsAsciiCodePage for any other name.
  static int CodePageOf(const std::string& ACharSet);

  static int GetByteCount(const std::string& AText, const std::string& ACharSet);
  // The text in the charset; a character the charset lacks becomes "?".
  static std::vector<uint8_t> GetBytes(const std::string& AText, const std::string& ACharSet);
  // Stores at most AByteCount bytes of the converted text; returns how many were stored.
  static int GetBytes(const std::string& AText, uint8_t* ABytes, int AByteCount,
                      const std::string& ACharSet);
  // The text of ACount bytes from AIndex on, less one trailing zero character (two zero bytes in
  // UTF-16, four in UTF-32, else one). Bytes that are not valid in the charset become U+FFFD.
  static std::string GetString(const uint8_t* ABytes, int AIndex, int ACount,
                               const std::string& ACharSet);

  // Byte translation through the tables of CharSetTables: To maps bytes of the base code page to
  // the charset, From the other way. A charset without a table copies the bytes unchanged. Both
  // streams are read and written from their start; their positions are kept.
  static void TranslateTo(const std::string& ACharSet, TStream& ASource, TStream& ADestination);
  static void TranslateFrom(const std::string& ACharSet, TStream& ASource, TStream& ADestination);
  static std::string TranslateTo(const std::string& ACharSet, const std::string& ASource);
  static std::string TranslateFrom(const std::string& ACharSet, const std::string& ASource);

  // UTF-8 written per UTF-16 code unit: a surrogate pair becomes two three-byte sequences.
  static std::string TranslateToUtf8(const std::string& ASource);
  // The inverse. A byte that should continue a sequence but does not stands for a blank when it
  // is one and for the euro sign otherwise; input that ends inside a sequence gives "".
  static std::string TranslateFromUtf8(const std::string& ASource);

  // Clears the list and adds the names of CharSetTables.
  static void GetSupportedCharSets(TStrings& ACharSets);
};

}  // namespace tarvik
