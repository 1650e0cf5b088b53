// Charset conversion: the name table resolved through iconv, replacement of characters a
// charset lacks, and the byte tables and UTF-8 coder used when iconv has no converter.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "content/ksTranslator.h"

namespace tarvik {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& AText) {
  return Bytes(AText.begin(), AText.end());
}

// The text converted by iconv itself under a reference name, for comparison.
Bytes IconvReference(const std::string& AText, const char* AIconvName) {
  // Converts from UTF-8 to the reference name; a failed open or conversion is reported as a test
  // failure, but whatever was produced is still returned.
  iconv_t cd = iconv_open(AIconvName, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << AIconvName;
  // Eight bytes per input byte plus 16 leaves room for the widest targets in the table, such as
  // UTF-32 and UTF-7.
  std::string out(AText.size() * 8 + 16, '\0');
  char* in = const_cast<char*>(AText.data());
  size_t inLeft = AText.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << AIconvName;
  iconv_close(cd);
  // outLeft is the unused room, so this trims the buffer to the bytes iconv wrote.
  out.resize(out.size() - outLeft);
  return ToBytes(out);
}

TEST(ksTranslator, EveryNameConvertsAsIconvDoes) {
  const std::string latin = "Caf\xC3\xA9 A-z 0-9";
  const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ok";
  struct Case {
    const char* Name;
    int CodePage;
    const char* IconvName;
    std::string Sample;
  };
  // Names map to code pages, including aliases such as cp866 and Latin1; rows whose sample is
  // plain ASCII carry no accented or Cyrillic text.
  const Case cases[] = {
      {"windows-1250", 1250, "CP1250", latin},
      {"windows-1251", 1251, "CP1251", cyrillic},
      {"windows-1252", 1252, "CP1252", latin},
      {"windows-1253", 1253, "CP1253", "Ascii"},
      {"windows-1254", 1254, "CP1254", latin},
      {"windows-1255", 1255, "CP1255", "Ascii"},
      {"windows-1256", 1256, "CP1256", latin},
      {"windows-1257", 1257, "CP1257", latin},
      {"windows-1258", 1258, "CP1258", "Ascii"},
      {"iso-8859-1", 28591, "LATIN1", latin},
      {"iso-8859-2", 28592, "ISO-8859-2", latin},
      {"iso-8859-3", 28593, "ISO-8859-3", latin},
      {"iso-8859-4", 28594, "ISO-8859-4", latin},
      {"us-ascii", 20127, "ASCII", "plain"},
      {"x-mac-cyrillic", 10007, "MACCYRILLIC", cyrillic},
      {"koi8-r", 20866, "KOI8-R", cyrillic},
      {"iso-8859-5", 28595, "ISO-8859-5", cyrillic},
      {"iso-8859-6", 28596, "ISO-8859-6", "Ascii"},
      {"iso-8859-7", 28597, "ISO-8859-7", "Ascii"},
      {"iso-8859-8", 28598, "ISO-8859-8", "Ascii"},
      {"iso-8859-9", 28599, "ISO-8859-9", latin},
      {"iso-8859-13", 28603, "ISO-8859-13", latin},
      {"iso-8859-15", 28605, "ISO-8859-15", latin},
      {"ibm866", 866, "IBM866", cyrillic},
      {"cp866", 866, "IBM866", cyrillic},
      {"utf-16", 1200, "UTF-16LE", cyrillic},
      {"utf-32", 12000, "UTF-32LE", cyrillic},
      {"utf-7", 65000, "UTF-7", latin},
      {"utf-8", 65001, "UTF-8", cyrillic},
      {"Latin1", 28591, "LATIN1", latin},
      {"koi8-u", 21866, "KOI8-U", cyrillic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TksTranslator::CodePageOf(c.Name), c.CodePage);
    // Name lookup ignores letter case.
    EXPECT_EQ(TksTranslator::CodePageOf(UpperCase(c.Name)), c.CodePage);
    // iconv's own output under the reference name is the expected result for GetBytes,
    // GetByteCount and the reverse GetString.
    const Bytes expected = IconvReference(c.Sample, c.IconvName);
    EXPECT_EQ(TksTranslator::GetBytes(c.Sample, c.Name), expected);
    EXPECT_EQ(TksTranslator::GetByteCount(c.Sample, c.Name), static_cast<int>(expected.size()));
    // Decoding the expected bytes must give the UTF-8 sample back, so each charset round-trips.
    EXPECT_EQ(
        TksTranslator::GetString(expected.data(), 0, static_cast<int>(expected.size()), c.Name),
        c.Sample);
  }
}

TEST(ksTranslator, MissingCharactersAndUnknownNames) {
  const std::string aUmlaut = "\xC3\x84";
  // U+00C4 takes two bytes in UTF-8 and one in Latin-1.
  EXPECT_EQ(TksTranslator::GetBytes(aUmlaut, "utf-8"), Bytes({0xC3, 0x84}));
  EXPECT_EQ(TksTranslator::GetBytes(aUmlaut, "iso-8859-1"), Bytes({0xC4}));
  // An empty name and unknown names both fall back: characters the target lacks become ?, while
  // ASCII letters pass through, as in x?y.
  EXPECT_EQ(TksTranslator::GetBytes(aUmlaut, ""), Bytes({'?'}));
  EXPECT_EQ(TksTranslator::GetBytes("x" + aUmlaut + "y", "no-such-charset"), ToBytes("x?y"));
  // Unknown names resolve to the US-ASCII code page, which accounts for the ? replacements above.
  EXPECT_EQ(TksTranslator::CodePageOf("no-such-charset"), kUsAsciiCodePage);

  uint8_t two[2] = {0, 0};
  // The buffer form writes no more than the given length and returns the count written, so c is
  // dropped.
  EXPECT_EQ(TksTranslator::GetBytes("abc", two, 2, "us-ascii"), 2);
  EXPECT_EQ(two[1], 'b');
}

TEST(ksTranslator, GetStringDropsOneTrailingZeroAndReplacesInvalidBytes) {
  const uint8_t ab[] = {'x', 'A', 'B', 0};
  // Offset 1 and count 3 cover A, B and a zero; one trailing zero is removed.
  EXPECT_EQ(TksTranslator::GetString(ab, 1, 3, "us-ascii"), "AB");
  const uint8_t twoZeros[] = {'A', 0, 0};
  // Only one zero goes, so of two trailing zeros the first stays in the string.
  EXPECT_EQ(TksTranslator::GetString(twoZeros, 0, 3, "us-ascii"), std::string("A\0", 2));
  const uint8_t invalid[] = {'a', 0xFF, 'b'};
  // The 0xFF byte is not valid UTF-8 and becomes U+FFFD, written as its three UTF-8 bytes.
  EXPECT_EQ(TksTranslator::GetString(invalid, 0, 3, "utf-8"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(TksTranslator::GetString(invalid, 0, 0, "utf-8"), "");
  // In the wide charsets the terminator is a whole zero character, not the last byte.
  const uint8_t wide[] = {'o', 0, 'k', 0, 0, 0};
  // Six bytes form the units o, k and 0, and the zero unit is dropped; with four bytes there is no
  // zero unit and nothing is dropped.
  EXPECT_EQ(TksTranslator::GetString(wide, 0, 6, "utf-16"), "ok");
  EXPECT_EQ(TksTranslator::GetString(wide, 0, 4, "utf-16"), "ok");
}

TEST(ksTranslator, ByteTables) {
  TStringList names;
  names.Add("stale");
  // The list is cleared first, so the stale entry is gone and exactly the 12 table names remain.
  TksTranslator::GetSupportedCharSets(names);
  ASSERT_EQ(names.Count(), 12);
  EXPECT_EQ(names[0], "ISO-8859-1");
  EXPECT_EQ(names[11], "WIN-KOI8");

  // Each table maps single bytes, and names are matched without regard to case.
  EXPECT_EQ(TksTranslator::TranslateFrom("ibm866", "\x80"), "\xC0");
  EXPECT_EQ(TksTranslator::TranslateFrom("KOI8-R", "\xE0"), "\xDE");
  EXPECT_EQ(TksTranslator::TranslateTo("koi8-r", "\xDE"), "\xE0");
  EXPECT_EQ(TksTranslator::TranslateFrom("ISO-8859-2",
                                         "\xA6"
                                         "a"),
            "\x8C"
            "a");
  // Latin1 and unknown names leave bytes unchanged.
  EXPECT_EQ(TksTranslator::TranslateFrom("Latin1", "\xE9"), "\xE9");
  EXPECT_EQ(TksTranslator::TranslateFrom("unknown", "\x80"), "\x80");

  // The stream form works from the start of both streams and keeps their positions.
  TMemoryStream source;
  source.WriteBuffer("\xE1\xE2", 2);
  TMemoryStream destination;
  TksTranslator::TranslateFrom("koi8-r", source, destination);
  // Afterwards the source is still at its end and the destination still at its start, as they were
  // before the call.
  EXPECT_EQ(source.Position(), 2);
  EXPECT_EQ(destination.Position(), 0);
  ASSERT_EQ(destination.Size(), 2);
  EXPECT_EQ(destination.Memory()[0], 0xC0);
  EXPECT_EQ(destination.Memory()[1], 0xC1);

  // Every Cyrillic table maps its letters back where they came from.
  for (const char* name : {"ibm866", "ISO-8859-5", "koi8-r", "koi8-u", "x-mac-cyrillic"}) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string base = TksTranslator::TranslateFrom(name, all);
    // Bytes a table leaves as they are get skipped; each changed byte must map back to itself
    // through TranslateTo.
    for (int b = 0; b < 256; ++b)
      if (base[b] != all[b]) {
        EXPECT_EQ(TksTranslator::TranslateTo(name, base.substr(b, 1)), all.substr(b, 1))
            << name << " byte " << b;
      }
  }
}

TEST(ksTranslator, OwnUtf8CoderWorksPerUtf16Unit) {
  EXPECT_EQ(TksTranslator::TranslateToUtf8("a\xC3\xA4\xE2\x82\xAC"), "a\xC3\xA4\xE2\x82\xAC");
  // U+1F600 as a surrogate pair, each half written on its own.
  EXPECT_EQ(TksTranslator::TranslateToUtf8("\xF0\x9F\x98\x80"), "\xED\xA0\xBD\xED\xB8\x80");
  // Two- and three-byte sequences pass through unchanged.
  EXPECT_EQ(TksTranslator::TranslateFromUtf8("a\xC3\xA4\xE2\x82\xAC"), "a\xC3\xA4\xE2\x82\xAC");
  // A lead byte followed by a blank is dropped, and the blank kept.
  EXPECT_EQ(TksTranslator::TranslateFromUtf8("\xC3 x"), " x");
  EXPECT_EQ(TksTranslator::TranslateFromUtf8("\xC3x"), "\xE2\x82\xAC");
  // A sequence cut off at the end leaves an empty result, even for the complete characters before
  // it.
  EXPECT_EQ(TksTranslator::TranslateFromUtf8("ab\xE2\x82"), "");
}

}  // namespace
}  // namespace tarvik
