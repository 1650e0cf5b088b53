// The text preview, the raw data block, the error list and the UTF-16 helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/ksUtils.h"
#include "util/ksWUtils.h"

namespace tarvik {
namespace {

// The size is taken from the std::string, so embedded NUL bytes in the cases are written too.
void WriteBytes(TStream& AStream, const std::string& ABytes) {
  AStream.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

std::string Bytes(const TksBinaryData& AData) {
  return std::string(reinterpret_cast<const char*>(AData.Data()), AData.DataSize());
}

// The preview walks the bytes as UTF-8 and keeps TAB, LF, CR, DEL and whole valid characters,
// while each other byte becomes the replacement; a count of 0 or one above the size takes the
// whole stream. Example: "ab€" with count 4 keeps a and b, then only two of the euro's three bytes
// remain, so each is replaced, giving "ab..".
TEST(ksUtilsPreviewTest, ControlBytesAndBrokenSequencesBecomeTheReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t count;
    char32_t replacement;
    std::string preview;
  } cases[] = {
      {"NUL and ESC replaced", std::string("a\0b\x1b", 4), 0, U'.', "a.b."},
      {"TAB LF CR kept", "a\tb\nc\rd", 0, U'.', "a\tb\nc\rd"},
      {"other control bytes replaced", "\x01\x08\x0b\x0c\x0e\x1f", 0, U'.', "......"},
      {"DEL and printable kept", "~\x7f ", 0, U'.', "~\x7f "},
      {"UTF-8 characters kept", "\u00e9\u20ac\U0001F600", 0, U'.', "\u00e9\u20ac\U0001F600"},
      {"lone Latin-1 byte replaced", "caf\xe9!", 0, U'.', "caf.!"},
      {"stray continuation byte replaced", "\x80z", 0, U'.', ".z"},
      {"overlong form replaced", "\xc0\xaf", 0, U'.', ".."},
      {"sequence cut by the count", "ab\u20ac", 4, U'.', "ab.."},
      {"count limits", "abcdef", 3, U'.', "abc"},
      {"count above the size takes all", "abc", 10, U'.', "abc"},
      {"empty stream", "", 0, U'.', ""},
      {"default replacement U+0080", std::string("\0", 1), 0, U'\u0080', "\u0080"},
      {"replacement outside ASCII", "\x02", 0, U'\u00b7', "\u00b7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream stream;
    WriteBytes(stream, c.bytes);
    // The position is moved to the middle, yet the expected preview holds all the bytes, so the
    // preview reads from the start.
    stream.SetPosition(static_cast<int64_t>(c.bytes.size() / 2));
    EXPECT_EQ(GetStreamPreview(stream, c.count, c.replacement), c.preview);
    // The position is put back after the preview.
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(c.bytes.size() / 2));
  }
}

// A stream whose reads fail, as those of a file on a vanished device do.
class UnreadableStream : public TMemoryStream {
 public:
  // Every read returns 0 bytes, so the preview cannot fill its buffer.
  int64_t Read(void*, int64_t) override { return 0; }
};

// Even when the preview throws EReadError, the stream keeps the position it had before the call.
TEST(ksUtilsPreviewTest, FailedReadKeepsThePosition) {
  UnreadableStream stream;
  WriteBytes(stream, "abcdef");
  stream.SetPosition(4);
  EXPECT_THROW(GetStreamPreview(stream, 0, U'.'), EReadError);
  EXPECT_EQ(stream.Position(), 4);
}

// ToString turns each byte at or above 0x80 into '?'. ToWideString reads byte pairs as UTF-16LE
// units, ignores an odd last byte, drops one trailing zero unit and turns an unpaired surrogate
// into U+FFFD.
TEST(ksUtilsBinaryDataTest, TextForms) {
  struct Case {
    const char* name;
    std::string bytes;
    // A plain function pointer, which the capture-free lambdas below convert to.
    std::string (*decode)(const TksBinaryData&);
    std::string text;
  } cases[] = {
      {"ASCII", "Hi!", [](const TksBinaryData& d) { return d.ToString(); }, "Hi!"},
      {"high bytes not ASCII", "A\xff\x80", [](const TksBinaryData& d) { return d.ToString(); },
       "A??"},
      {"UTF-16LE with surrogate pair", std::string("a\0\xac\x20\x3d\xd8\x00\xde", 8),
       [](const TksBinaryData& d) { return d.ToWideString(); }, "a\u20ac\U0001F600"},
      {"one trailing zero unit dropped", std::string("a\0\0\0\0\0", 6),
       [](const TksBinaryData& d) { return d.ToWideString(); }, std::string("a\0", 2)},
      {"odd byte ignored", std::string("a\0b", 3),
       [](const TksBinaryData& d) { return d.ToWideString(); }, "a"},
      {"unpaired surrogate", std::string("\x00\xd8", 2),
       [](const TksBinaryData& d) { return d.ToWideString(); }, "\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream stream;
    WriteBytes(stream, c.bytes);
    // FromStream reads from the current position, as the second test shows, so the stream is
    // rewound after writing.
    stream.SetPosition(0);
    TksBinaryData data;
    data.FromStream(stream);
    EXPECT_EQ(c.decode(data), c.text);
  }

  TksBinaryData data;
  data.FromString(
      "a\u00e9\U0001F600\xff"
      "b");
  EXPECT_EQ(Bytes(data), "a???b");
  // FromWideString stores UTF-16LE, and the checks show the same bytes read back to the same text.
  data.FromWideString("a\u20ac\U0001F600");
  EXPECT_EQ(Bytes(data), std::string("a\0\xac\x20\x3d\xd8\x00\xde", 8));
  EXPECT_EQ(data.ToWideString(), "a\u20ac\U0001F600");
}

TEST(ksUtilsBinaryDataTest, StreamsListsAndSizes) {
  TMemoryStream source;
  WriteBytes(source, "skip|line1\r\nline2\n");
  // Position 5 skips "skip|", so only the rest of the stream is taken.
  source.SetPosition(5);
  TksBinaryData data;
  data.FromStream(source);
  EXPECT_EQ(Bytes(data), "line1\r\nline2\n");

  TStringList lines;
  // "old" is present beforehand, and the count of 2 shows that ToStrings replaces the list rather
  // than appending to it.
  lines.Add("old");
  // Lines end at CRLF or LF, and the final line break does not add an empty line.
  data.ToStrings(lines);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines[0], "line1");
  EXPECT_EQ(lines[1], "line2");
  // Lines are joined with CRLF, with no break after the last one.
  data.FromStrings(lines);
  EXPECT_EQ(Bytes(data), "line1\r\nline2");

  TMemoryStream destination;
  data.Reduce(5);
  // A size above the current one leaves the data as it is, so the 5 bytes from the first call
  // remain.
  data.Reduce(100);
  data.ToStream(destination);
  EXPECT_EQ(destination.Size(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(destination.Memory()), 5), "line1");

  // With zero bytes, Data is null and ToWideString still gives an empty string.
  data.Allocate(0);
  EXPECT_EQ(data.Data(), nullptr);
  EXPECT_EQ(data.DataSize(), 0);
  EXPECT_EQ(data.ToWideString(), "");
  const TksBinaryData sized(16);
  EXPECT_EQ(sized.DataSize(), 16);
  EXPECT_NE(sized.Data(), nullptr);
  // A stream already at its end gives empty data, not an error.
  source.SetPosition(source.Size());
  data.FromStream(source);
  EXPECT_EQ(data.DataSize(), 0);
}

// Text puts CRLF after every entry, an empty message included, so three entries end in three
// CRLFs; codes are kept as given, -1 too.
TEST(ksUtilsErrorListTest, EntriesAndText) {
  TksErrorList errors;
  EXPECT_EQ(errors.Count(), 0);
  EXPECT_EQ(errors.Text(), "");
  errors.AddError("Request timeout", 258);
  EXPECT_EQ(errors.Text(), "Request timeout\r\n");
  errors.AddError("Operation is in progress", -1);
  errors.AddError("", 0);
  EXPECT_EQ(errors.Count(), 3);
  EXPECT_EQ(errors.Errors(1), "Operation is in progress");
  EXPECT_EQ(errors.ErrorCodes(0), 258);
  EXPECT_EQ(errors.ErrorCodes(1), -1);
  EXPECT_EQ(errors.Text(), "Request timeout\r\nOperation is in progress\r\n\r\n");
  errors.Clear();
  EXPECT_EQ(errors.Count(), 0);
  EXPECT_EQ(errors.Text(), "");
}

// Utf8PrefixForUtf16Units gives the byte length of the longest UTF-8 prefix that fits in the given
// number of UTF-16 units. A surrogate pair needs two units, so with one unit allowed the emoji
// yields 0 bytes, and each broken byte counts as one unit.
TEST(ksWUtilsTest, Utf16UnitsCountedFromUtf8) {
  struct Case {
    const char* name;
    std::string text;
    size_t units;
    size_t prefixUnits, prefixBytes;
  } cases[] = {
      {"ASCII", "abc", 3, 2, 2},
      {"two-byte character", "\u00e9\u00e9", 2, 1, 2},
      {"three-byte character", "\u20ac", 1, 1, 3},
      {"surrogate pair is two units", "\U0001F600x", 3, 2, 4},
      {"pair never cut in half", "\U0001F600x", 3, 1, 0},
      {"broken bytes count one each", "\xe2\x82z", 3, 2, 2},
      {"empty", "", 0, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16Length(c.text), c.units);
    EXPECT_EQ(Utf16FromUtf8(c.text).size(), c.units);
    EXPECT_EQ(Utf8PrefixForUtf16Units(c.text, c.prefixUnits), c.prefixBytes);
  }
  EXPECT_EQ(Utf8FromUtf16(Utf16FromUtf8("a\u00e9\u20ac\U0001F600")), "a\u00e9\u20ac\U0001F600");
  // A sequence the decoder rejects gives one replacement per byte.
  EXPECT_EQ(Utf8FromUtf16(Utf16FromUtf8("\xed\xa0\x80")), "\ufffd\ufffd\ufffd");
  // A low surrogate before a high one pairs with nothing, so each unit becomes U+FFFD.
  EXPECT_EQ(Utf8FromUtf16(u"\xdc00\xd800"), "\ufffd\ufffd");
  // A null pointer gives an empty string.
  EXPECT_EQ(WideFromAnsi(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(WideFromAnsi("abc"), "abc");
  EXPECT_EQ(AnsiFromWide("\u00e9"), "\u00e9");
}

}  // namespace
}  // namespace tarvik
