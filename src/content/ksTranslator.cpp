/*
 * Converts text between UTF-8 strings and named character sets. Encoding and decoding first try
 * iconv under a name derived from the charset's Windows code page. If iconv cannot open that
 * conversion, they fall back to the built-in UTF-8 coder or to a per-charset byte table. The byte
 * tables are built once from CharSetTableSources and map bytes one to one in either direction. The
 * same tables translate strings and whole streams.
 */
#include "content/ksTranslator.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "content/ksTranslator_Tables.h"
#include "util/ksWUtils.h"

namespace tarvik {

namespace {

// One name-to-code-page entry; CodePageOf compares names ignoring case.
struct TksCharSetCodePage {
  std::string_view Name;
  int CodePage;
};

// Searched in this order; the first name that matches wins.
constexpr TksCharSetCodePage CharSetCodePages[] = {
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
    {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"iso-8859-1", 28591},  {"iso-8859-2", 28592},  {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},  {"us-ascii", 20127},    {"x-mac-cyrillic", 10007},
    {"koi8-r", 20866},      {"iso-8859-5", 28595},  {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},  {"iso-8859-8", 28598},  {"iso-8859-9", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"ibm866", 866},
    {"cp866", 866},         {"utf-16", 1200},       {"utf-32", 12000},
    {"utf-7", 65000},       {"utf-8", 65001},       {"Latin1", 28591},
    {"koi8-u", 21866},
};

// Code page used for UTF-8 in both CharSetCodePages and IconvName.
constexpr int kUtf8CodePage = 65001;

// iconv's name for a Windows code page. Code pages 1200 and 12000 are little-endian without a
// byte order mark, which iconv's plain "UTF-16" and "UTF-32" would add.
std::string IconvName(int ACodePage) {
  // 1250 becomes "CP1250". In the ISO range the suffix is the offset from 28590, so 28603 becomes
  // "ISO-8859-13" and 28605 becomes "ISO-8859-15".
  if (ACodePage >= 1250 && ACodePage <= 1258) return "CP" + std::to_string(ACodePage);
  if (ACodePage >= 28591 && ACodePage <= 28605)
    return "ISO-8859-" + std::to_string(ACodePage - 28590);
  switch (ACodePage) {
    case 866:
      return "CP866";
    case 1200:
      return "UTF-16LE";
    case 12000:
      return "UTF-32LE";
    case 65000:
      return "UTF-7";
    case kUtf8CodePage:
      return "UTF-8";
    case 10007:
      return "MAC-CYRILLIC";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    default:
      // Covers 20127 and any code page not listed above.
      return "US-ASCII";
  }
}

// An open iconv conversion, closed with its scope.
class IconvHandle {
 public:
  IconvHandle(const std::string& ATo, const std::string& AFrom)
      : FHandle(iconv_open(ATo.c_str(), AFrom.c_str())) {}
  ~IconvHandle() {
    if (IsOpen()) iconv_close(FHandle);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  // iconv_open reports failure with (iconv_t)-1, so the destructor closes only a handle that
  // opened.
  bool IsOpen() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

  // Converts all of AInput. At a sequence the target cannot hold or the source does not form,
  // AOnInvalid appends the stand-in and returns how many input bytes it stands for.
  template <typename InvalidHandler>
  std::string Convert(std::string_view AInput, InvalidHandler AOnInvalid) {
    std::string out;
    std::array<char, 4096> buffer;
    char* in = const_cast<char*>(AInput.data());
    size_t inLeft = AInput.size();
    // Each pass converts into a fresh 4096-byte buffer and appends what it produced. E2BIG only
    // means the buffer filled, so conversion simply continues.
    while (inLeft > 0) {
      char* outPtr = buffer.data();
      size_t outLeft = buffer.size();
      const size_t result = iconv(FHandle, &in, &inLeft, &outPtr, &outLeft);
      out.append(buffer.data(), outPtr);
      if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
      // Any other error, an invalid or incomplete sequence, goes to the handler. The skip is
      // capped at inLeft so the handler can never move the input past its end.
      const size_t skip = std::min(inLeft, AOnInvalid(out, std::string_view(in, inLeft)));
      in += skip;
      inLeft -= skip;
      // Resets the conversion state after the skip, so a shift state from the bad sequence does
      // not apply to what follows.
      iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    // A call with no input makes a stateful target such as UTF-7 write the bytes that close its
    // last sequence.
    iconv(FHandle, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer.data(), outPtr);
    return out;
  }

 private:
  iconv_t FHandle;
};

// The text with every malformed UTF-8 byte as U+FFFD, so iconv meets only well-formed input.
std::string WellFormedUtf8(const std::string& AText) {
  return Utf8FromUtf16(Utf16FromUtf8(AText));
}

std::optional<std::string> EncodeWithIconv(const std::string& AText, int ACodePage) {
  IconvHandle handle(IconvName(ACodePage), "UTF-8");
  if (!handle.IsOpen()) return std::nullopt;
  // Each character the target charset cannot hold becomes one '?', and the whole UTF-8 character
  // is skipped. The count is at least 1 so the conversion always moves forward.
  return handle.Convert(WellFormedUtf8(AText), [](std::string& out, std::string_view rest) {
    out.push_back('?');
    char32_t codePoint = 0;
    return static_cast<size_t>(std::max(1, DecodeUtf8Char(rest, 0, codePoint)));
  });
}

std::optional<std::string> DecodeWithIconv(std::string_view ABytes, int ACodePage) {
  IconvHandle handle("UTF-8", IconvName(ACodePage));
  if (!handle.IsOpen()) return std::nullopt;
  // Each undecodable byte becomes one replacement character, so three bad bytes give three
  // replacements.
  return handle.Convert(ABytes, [](std::string& out, std::string_view) {
    AppendUtf8Char(out, kReplacementCodePoint);
    return size_t{1};
  });
}

// The length of the zero character that ends the bytes, if one does. In UTF-16 and UTF-32 a
// character is two or four bytes, and a single zero byte at the end belongs to the last one.
int TerminatorLength(const uint8_t* ABytes, int ACount, int ACodePage) {
  // In UTF-16 a 6-byte input ending 00 00 loses 2 bytes, while a 5-byte input loses none because
  // it is not whole characters. In single-byte charsets, one trailing zero byte is dropped.
  const int width = ACodePage == 1200 ? 2 : ACodePage == 12000 ? 4 : 1;
  if (ACount < width || ACount % width != 0) return 0;
  return std::all_of(ABytes + ACount - width, ABytes + ACount, [](uint8_t b) { return b == 0; })
             ? width
             : 0;
}

struct TksCharSetTable {
  std::array<uint8_t, 256> From;
  std::array<uint8_t, 256> To;
};

const TksCharSetTable* FindCharSetTable(const std::string& ACharSet) {
  // Built once on first use. Each table starts as the identity, and each pair then overwrites one
  // entry in each direction, so unlisted bytes translate to themselves. From maps a charset byte
  // to its base byte, and To maps back.
  static const auto tables = [] {
    std::array<TksCharSetTable, CharSetTableSources.size()> result{};
    for (size_t t = 0; t < result.size(); ++t) {
      for (int b = 0; b < 256; ++b) result[t].From[b] = result[t].To[b] = static_cast<uint8_t>(b);
      for (const TksBytePair& pair : CharSetTableSources[t].Pairs) {
        result[t].From[pair.CharSetByte] = pair.BaseByte;
        result[t].To[pair.BaseByte] = pair.CharSetByte;
      }
    }
    return result;
  }();
  // Lookup ignores case. An unknown name gives nullptr, which makes TranslateBytes return the text
  // unchanged.
  for (size_t t = 0; t < tables.size(); ++t)
    if (SameText(ACharSet, std::string(CharSetTableSources[t].Name))) return &tables[t];
  return nullptr;
}

std::string TranslateBytes(const std::array<uint8_t, 256>* ATable, std::string AText) {
  if (ATable)
    for (char& c : AText) c = static_cast<char>((*ATable)[static_cast<uint8_t>(c)]);
  return AText;
}

void TranslateStream(const std::array<uint8_t, 256>* ATable, TStream& ASource,
                     TStream& ADestination) {
  // Both streams are translated from their starts, and each keeps the position it had before the
  // call.
  const int64_t sourcePosition = ASource.Position();
  const int64_t destinationPosition = ADestination.Position();
  ASource.SetPosition(0);
  ADestination.SetPosition(0);
  std::array<char, 8192> buffer;
  for (int64_t read; (read = ASource.Read(buffer.data(), buffer.size())) > 0;) {
    const std::string block =
        TranslateBytes(ATable, std::string(buffer.data(), static_cast<size_t>(read)));
    // The block has exactly read bytes, since translation is one byte per byte.
    ADestination.WriteBuffer(block.data(), read);
  }
  ASource.SetPosition(sourcePosition);
  ADestination.SetPosition(destinationPosition);
}

// The text in the charset without iconv: our own UTF-8 coder, or the charset's byte table.
std::string EncodeWithoutIconv(const std::string& AText, const std::string& ACharSet) {
  // The UTF-8 check ignores case; any other name goes to the byte table, or through unchanged when
  // none exists.
  if (SameText(ACharSet, "utf-8")) return TksTranslator::TranslateToUtf8(AText);
  return TksTranslator::TranslateTo(ACharSet, AText);
}

std::string Encode(const std::string& AText, const std::string& ACharSet) {
  // The code page comes from CodePageOf, so an unlisted charset name is encoded by iconv as
  // US-ASCII.
  return EncodeWithIconv(AText, TksTranslator::CodePageOf(ACharSet))
      .value_or(EncodeWithoutIconv(AText, ACharSet));
}

}  // namespace

// The first matching entry wins, so "ibm866" and "cp866" both give 866 and "Latin1" gives 28591.
// An unlisted name gives kUsAsciiCodePage.
int TksTranslator::CodePageOf(const std::string& ACharSet) {
  for (const TksCharSetCodePage& entry : CharSetCodePages)
    if (SameText(ACharSet, std::string(entry.Name))) return entry.CodePage;
  return kUsAsciiCodePage;
}

int TksTranslator::GetByteCount(const std::string& AText, const std::string& ACharSet) {
  return static_cast<int>(Encode(AText, ACharSet).size());
}

std::vector<uint8_t> TksTranslator::GetBytes(const std::string& AText,
                                             const std::string& ACharSet) {
  const std::string bytes = Encode(AText, ACharSet);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

int TksTranslator::GetBytes(const std::string& AText, uint8_t* ABytes, int AByteCount,
                            const std::string& ACharSet) {
  const std::string bytes = Encode(AText, ACharSet);
  // A negative AByteCount counts as 0. The result is the number of bytes copied, which may stop
  // partway through a multi-byte character.
  const int count = std::min(static_cast<int>(bytes.size()), std::max(AByteCount, 0));
  std::copy_n(bytes.data(), count, ABytes);
  return count;
}

std::string TksTranslator::GetString(const uint8_t* ABytes, int AIndex, int ACount,
                                     const std::string& ACharSet) {
  if (ACount <= 0) return "";
  // A trailing zero character is not part of the text; see TerminatorLength.
  ACount -= TerminatorLength(ABytes + AIndex, ACount, CodePageOf(ACharSet));
  const std::string_view bytes(reinterpret_cast<const char*>(ABytes) + AIndex,
                               static_cast<size_t>(ACount));
  // The fallbacks below apply only when iconv cannot open this conversion.
  if (auto text = DecodeWithIconv(bytes, CodePageOf(ACharSet))) return *text;
  if (SameText(ACharSet, "utf-8")) return TranslateFromUtf8(std::string(bytes));
  return TranslateFrom(ACharSet, std::string(bytes));
}

void TksTranslator::TranslateTo(const std::string& ACharSet, TStream& ASource,
                                TStream& ADestination) {
  const TksCharSetTable* table = FindCharSetTable(ACharSet);
  TranslateStream(table ? &table->To : nullptr, ASource, ADestination);
}

void TksTranslator::TranslateFrom(const std::string& ACharSet, TStream& ASource,
                                  TStream& ADestination) {
  const TksCharSetTable* table = FindCharSetTable(ACharSet);
  TranslateStream(table ? &table->From : nullptr, ASource, ADestination);
}

std::string TksTranslator::TranslateTo(const std::string& ACharSet, const std::string& ASource) {
  const TksCharSetTable* table = FindCharSetTable(ACharSet);
  return TranslateBytes(table ? &table->To : nullptr, ASource);
}

std::string TksTranslator::TranslateFrom(const std::string& ACharSet, const std::string& ASource) {
  const TksCharSetTable* table = FindCharSetTable(ACharSet);
  return TranslateBytes(table ? &table->From : nullptr, ASource);
}

std::string TksTranslator::TranslateToUtf8(const std::string& ASource) {
  std::string out;
  // Each UTF-16 unit becomes one byte below 0x80, two bytes below 0x800, and three bytes
  // otherwise. For example, 0xE9 gives C3 A9.
  for (char16_t unit : Utf16FromUtf8(ASource)) {
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return out;
}

std::string TksTranslator::TranslateFromUtf8(const std::string& ASource) {
  std::u16string units;
  size_t i = 0;
  while (i < ASource.size()) {
    const auto lead = static_cast<uint8_t>(ASource[i++]);
    // Lead bytes from 0xE0 up expect two continuation bytes, and those from 0xC0 up expect one;
    // any other byte is taken as one unit with its own value.
    const int continuations = lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char16_t unit = continuations == 2 ? (lead & 0x0F) : continuations == 1 ? (lead & 0x1F) : lead;
    for (int k = 0; k < continuations; ++k) {
      // A sequence cut off at the end of the input makes the whole result empty.
      if (i >= ASource.size()) return "";
      const auto next = static_cast<uint8_t>(ASource[i]);
      if ((next & 0xC0) != 0x80) {
        // A lead byte followed by a byte that is not a continuation yields U+20AC, or a space if
        // that byte is a space, and that byte is consumed.
        unit = next == ' ' ? u' ' : u'\u20AC';
        ++i;
        break;
      }
      unit = static_cast<char16_t>((unit << 6) | (next & 0x3F));
      ++i;
    }
    units.push_back(unit);
  }
  return Utf8FromUtf16(units);
}

// Lists only the names that have byte tables, not every name CodePageOf knows.
void TksTranslator::GetSupportedCharSets(TStrings& ACharSets) {
  ACharSets.Clear();
  for (const TksCharSetTableSource& source : CharSetTableSources)
    ACharSets.Add(std::string(source.Name));
}

}  // namespace tarvik
