// Text searches, words, header parameters, header blocks and the byte helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/ksUtils.h"

namespace tarvik {
namespace {

// Copies the list's strings in order into a vector so whole lists can be compared with EXPECT_EQ;
// any objects attached to entries are not copied.
std::vector<std::string> Lines(const TStrings& AList) {
  std::vector<std::string> lines;
  for (int i = 0; i < AList.Count(); ++i) lines.push_back(AList[i]);
  return lines;
}

// Builds a TStringList by adding each given line in order, so tests can write header blocks and
// word lists as literals.
TStringList ListOf(const std::vector<std::string>& ALines) {
  TStringList list;
  for (const auto& line : ALines) list.Add(line);
  return list;
}

// The high index is an inclusive upper bound on the positions searched: "dec" at 11 is missed with
// 10 but found with 40, so a bound past the array is limited to the array. Matching ignores ASCII
// case but needs the whole entry, so the prefix "Ju" finds nothing.
TEST(ksUtilsSearchTest, IndexOfTextIgnoresAsciiCaseUpToTheHighIndex) {
  struct Case {
    const char* name;
    std::string text;
    int highIndex;
    int expected;
  } cases[] = {
      {"lower case month", "nov", 11, 10},      {"upper case month", "JAN", 11, 0},
      {"beyond the high index", "dec", 10, -1}, {"high index past the array", "dec", 40, 11},
      {"not a month", "Foo", 11, -1},           {"prefix only", "Ju", 11, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IndexOfText(c.text, HttpMonthNames, c.highIndex), c.expected);
  }
  // "Beta" at 1 and "beta" at 2 both match "BETA"; the lookup returns the first case-insensitive
  // match, 1.
  TStringList list = ListOf({"alpha", "Beta", "beta"});
  EXPECT_EQ(IndexOfTextInList(list, "BETA"), 1);
  EXPECT_EQ(IndexOfTextInList(list, "gamma"), -1);
}

// Both searches use 1-based positions and return 0 when nothing is found, so a start of 0 or one
// past the text finds nothing. The forward search is case-sensitive. The backward search ignores
// case, treats -1 as the end of the text and limits a larger start to the text length. It returns
// the rightmost match beginning at or before the start: "b" in "abcb" from 3 gives 2, not 4.
TEST(ksUtilsSearchTest, FindTextFromAndBackward) {
  struct Case {
    const char* name;
    bool backward;
    std::string sub, text;
    int start, expected;
  } cases[] = {
      {"from the first position", false, "b", "abcabc", 1, 2},
      {"from inside finds the later one", false, "b", "abcabc", 3, 5},
      {"at the last position", false, "c", "abcabc", 6, 6},
      {"start zero", false, "a", "abc", 0, 0},
      {"start past the end", false, "a", "abc", 4, 0},
      {"case-sensitive", false, "B", "abc", 1, 0},
      {"backward from the end", true, ".", "a.b.c", -1, 4},
      {"backward ignores case", true, "B", "abcb", -1, 4},
      {"backward from a start", true, "b", "abcb", 3, 2},
      {"backward start past the end", true, ".", "a.b", 100, 2},
      {"backward nothing left of start", true, ".", "a.b", 1, 0},
      {"backward sub longer than text", true, "abc", "ab", -1, 0},
      {"backward suffix", true, ".example.com", "www.Example.com", -1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case picks one of the two functions with its flag, so a single table covers both
    // directions.
    const int found = c.backward ? FindTextBackward(c.sub, c.text, c.start)
                                 : FindTextFrom(c.sub, c.text, c.start);
    EXPECT_EQ(found, c.expected);
  }
}

TEST(ksUtilsSearchTest, WordsAreRunsOfNonDelimiters) {
  const TksCharSet blankComma{' ', ','};
  struct Case {
    const char* name;
    std::string text;
    TksCharSet delimiters;
    int count;
    int n, start;
    std::string word;
  } cases[] = {
      {"leading, repeated and trailing delimiters", "  a b,,cd ", blankComma, 3, 3, 8, "cd"},
      {"second word", "  a b,,cd ", blankComma, 3, 2, 5, "b"},
      {"fewer words than N", "a b", blankComma, 2, 3, 0, ""},
      {"N zero", "a b", blankComma, 2, 0, 0, ""},
      {"empty text", "", blankComma, 0, 1, 0, ""},
      {"only delimiters", " ,, ", blankComma, 0, 1, 0, ""},
      {"no delimiter", "abc", blankComma, 1, 1, 1, "abc"},
      {"empty runs are not words", "1,,2", TksCharSet{','}, 2, 2, 4, "2"},
      // U+00A0 is a delimiter character; its UTF-8 form is two bytes.
      {"Latin-1 delimiter", "a\u00a0b", TksCharSet{0xA0}, 2, 2, 4, "b"},
      // The lead and continuation bytes of a character are no characters of their own.
      {"byte of a UTF-8 sequence is no delimiter", "x\u00e9y", TksCharSet{0xA9, 0xC3}, 1, 1, 1,
       "x\u00e9y"},
      {"character above 255", "a\u2014b", TksCharSet{0x2014}, 1, 1, 1, "a\u2014b"},
  };
  // The three functions must agree on each case: the count bounds the valid N, and the start
  // locates the returned word.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountWords(c.text, c.delimiters), c.count);
    EXPECT_EQ(FindWordStart(c.n, c.text, c.delimiters), c.start);
    EXPECT_EQ(GetWordAt(c.n, c.text, c.delimiters), c.word);
  }
}

// FindHeaderParam returns the raw text after the name, up to a ';' or ',' outside quotes. A quote
// opened anywhere in the value, even mid-value, hides separators until the same quote character
// closes it or the text ends. The value is lower-cased before searching, so only a lower-case name
// can match. An empty name returns the first element. GetHeaderParam trims the raw text, then
// strips the first and last characters only when both are quotes of either kind. A lone quote is
// both, which leaves "".
TEST(ksUtilsHeaderParamTest, FindAndGetHeaderParam) {
  struct Case {
    const char* name;
    std::string value, param;
    std::string raw, clean;
  } cases[] = {
      {"quoted filename with a semicolon", "attachment; filename=\"a;b.txt\"",
       "filename=", "\"a;b.txt\"", "a;b.txt"},
      {"single-quoted", "form-data; name='x'", "name=", "'x'", "x"},
      {"absent", "attachment; size=3", "filename=", "", ""},
      {"value searched in lower case", "attachment; FILENAME=MiXeD.Txt", "filename=", "MiXeD.Txt",
       "MiXeD.Txt"},
      {"a name with capitals never matches", "FILENAME=x", "FILENAME=", "", ""},
      {"empty name takes the first element", "multipart/form-data; boundary=xyz", "",
       "multipart/form-data", "multipart/form-data"},
      {"empty name and empty value", "", "", "", ""},
      {"comma ends it", "realm=a, nonce=b", "realm=", "a", "a"},
      {"trimmed", "a; b=  v  ; c", "b=", "  v  ", "v"},
      {"other quote inside is plain", "filename=\"it's;ok\"; size=3", "filename=", "\"it's;ok\"",
       "it's;ok"},
      {"quote opening mid-value", "name=a\"b;c\"d;e", "name=", "a\"b;c\"d", "a\"b;c\"d"},
      {"unclosed quote runs to the end", "name=\"a;b", "name=", "\"a;b", "\"a;b"},
      {"lone quote", "name=\"", "name=", "\"", ""},
      {"mixed enclosing quotes removed", "name=\"a'", "name=", "\"a'", "a"},
  };
  // Checks the raw and the cleaned form of every case, so the two functions stay consistent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindHeaderParam(c.value, c.param), c.raw);
    EXPECT_EQ(GetHeaderParam(c.value, c.param), c.clean);
  }
}

// The extended form charset'language'percent-encoded text is preferred over the plain filename
// wherever it appears. The charset name is matched ignoring case, and only UTF-8 and ISO-8859-1
// are decoded. An unknown charset, or an extended value without the two quotes, falls back to the
// plain parameter. If neither parameter is present, the result is "".
TEST(ksUtilsHeaderParamTest, DispositionFileName) {
  struct Case {
    const char* name;
    std::string disposition, fileName;
  } cases[] = {
      {"plain", "attachment; filename=\"a b.txt\"", "a b.txt"},
      {"extended UTF-8", "attachment; filename*=UTF-8''%C3%A9t%C3%A9.txt", "\u00e9t\u00e9.txt"},
      {"extended preferred, in either order", "attachment; filename*=utf-8''new.txt; filename=old",
       "new.txt"},
      {"extended after plain", "attachment; filename=old.txt; filename*=UTF-8''new.txt", "new.txt"},
      {"extended with a language", "attachment; filename*=UTF-8'en'a%20b.txt", "a b.txt"},
      {"extended ISO-8859-1", "attachment; filename*=iso-8859-1''caf%E9.txt", "caf\u00e9.txt"},
      {"unknown charset falls back", "attachment; filename*=koi8-r''x.txt; filename=y.txt",
       "y.txt"},
      {"malformed extended falls back", "attachment; filename*=x.txt; filename=y.txt", "y.txt"},
      {"none", "inline", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetDispositionFileName(c.disposition), c.fileName);
  }
}

// %XX decodes either hex case to one byte.
TEST(ksUtilsHeaderParamTest, PercentDecode) {
  EXPECT_EQ(PercentDecode("with%20space%2fand%2F"), "with space/and/");
  // Incomplete or invalid escapes stay as written.
  EXPECT_EQ(PercentDecode("100%"), "100%");
  EXPECT_EQ(PercentDecode("a%2"), "a%2");
  EXPECT_EQ(PercentDecode("a%zz%"), "a%zz%");
  // %00 decodes to a NUL byte, so the expected string needs an explicit length of 2; a plain
  // literal would stop at the NUL.
  EXPECT_EQ(PercentDecode("%00x"), std::string("\0x", 2));
}

// The limit counts UTF-16 units, not bytes. 1500 ASCII bytes are cut to 1000, and 1200 two-byte
// characters are cut to 1000 units, which is 2000 bytes.
TEST(ksUtilsHeaderParamTest, ParameterIsCutAtOneThousandUtf16Units) {
  EXPECT_EQ(FindHeaderParam("x=" + std::string(1500, 'a'), "x="), std::string(1000, 'a'));
  // U+00E9 is one unit in two bytes, U+1F600 two units in four bytes.
  std::string accents;
  for (int i = 0; i < 1200; ++i) accents += "\u00e9";
  EXPECT_EQ(FindHeaderParam("x=" + accents, "x="), accents.substr(0, 2000));
  // The limit never splits a surrogate pair. "a" plus 499 faces is 999 units, so the cut stops at
  // 1 + 499 * 4 = 1997 bytes.
  std::string faces = "a";
  for (int i = 0; i < 600; ++i) faces += "\U0001F600";
  // 1 + 499 * 2 units fit; the next face would need units 1000 and 1001.
  EXPECT_EQ(FindHeaderParam("x=" + faces, "x="), faces.substr(0, 1 + 499 * 4));
}

// CR LF, lone LF and lone CR each end one line, while LF followed by CR is two breaks. A break at
// the very end adds no empty line, and empty text adds no lines at all.
TEST(ksUtilsHeaderBlockTest, AddTextLinesSplitsAtEveryKindOfBreak) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty text", "", {}},
      {"one break", "\r\n", {""}},
      {"CR LF", "a\r\nb", {"a", "b"}},
      {"lone LF and lone CR", "a\nb\rc", {"a", "b", "c"}},
      {"LF then CR is two breaks", "a\n\rb", {"a", "", "b"}},
      {"final break adds no line", "a\r\n", {"a"}},
      {"empty line before the final break", "a\r\n\r\n", {"a", ""}},
      {"final lone CR", "a\r", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pre-filled "kept" entry shows that lines are appended after existing entries rather than
    // replacing them.
    TStringList list = ListOf({"kept"});
    AddTextLines(list, c.text);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(Lines(list), expected);
  }
}

// A received header: status line, folded fields, odd names, and a body after the empty line.
class ksUtilsHeaderFieldsTest : public testing::Test {
 protected:
  TStringList FHeader = ListOf({
      "HTTP/1.1 200 OK",                      // 0: no colon, not a field
      "Content-Type: multipart/mixed",        // 1
      "\tboundary=zz",                        // 2
      "X-List: a;",                           // 3
      "  b  ",                                // 4
      "Name : v",                             // 5
      "Set-Cookie: a=1",                      // 6
      "set-cookie: b=2",                      // 7
      ":anonymous",                           // 8
      "X-Trail:   v  ",                       // 9
      "Date: Sun, 06 Nov 1994 08:49:37 GMT",  // 10
      "",                                     // 11
      "Body: not a field",                    // 12
  });
  // Filled by BuildHeaderFieldList with one lower-cased name per field, each holding its first
  // line's index as the object.
  TStringList FFields;
};

// The return value is the index of the empty line that ends the block. Lines without a colon and
// continuation lines are skipped. Each name is the text before the first colon, lower-cased but
// not trimmed, so "Name : v" gives "name " and ":anonymous" gives "". Duplicate names each get an
// entry.
TEST_F(ksUtilsHeaderFieldsTest, FieldListHoldsLowerCaseNamesAndLineIndexes) {
  EXPECT_EQ(BuildHeaderFieldList(0, FHeader, FFields), 11);
  EXPECT_EQ(Lines(FFields),
            (std::vector<std::string>{"content-type", "x-list", "name ", "set-cookie", "set-cookie",
                                      "", "x-trail", "date"}));
  // The expected header line index of each listed field, in list order.
  const intptr_t lines[] = {1, 3, 5, 6, 7, 8, 9, 10};
  for (int i = 0; i < FFields.Count(); ++i) EXPECT_EQ(FFields.Objects(i), lines[i]) << i;
  // Building again replaces the list instead of appending stale entries.
  EXPECT_EQ(BuildHeaderFieldList(6, FHeader, FFields), 11);
  EXPECT_EQ(FFields.Count(), 5);
  EXPECT_EQ(FFields.Objects(0), 6);
  TStringList noEnd = ListOf({"A: 1", "B: 2"});
  // Without an empty line, the return value is the header's line count, 2.
  EXPECT_EQ(BuildHeaderFieldList(0, noEnd, FFields), 2);
}

TEST_F(ksUtilsHeaderFieldsTest, ValuesJoinFoldedLinesAndLookupsIgnoreCase) {
  // Lookups read line indexes from FFields, so it must be rebuilt whenever FHeader changes.
  BuildHeaderFieldList(0, FHeader, FFields);
  // Names are matched ignoring case, and the first occurrence wins. Leading blanks after the colon
  // are dropped, but trailing ones stay. Each continuation line is trimmed and joined with ';',
  // unless the value already ends in ';': "a;" plus "b" gives "a;b". Lines after the empty line
  // are never fields.
  struct Case {
    const char* name;
    std::string field, value;
  } cases[] = {
      {"folded with TAB", "Content-Type", "multipart/mixed;boundary=zz"},
      {"lookup ignores case", "CONTENT-TYPE", "multipart/mixed;boundary=zz"},
      {"no second separator after ;", "x-list", "a;b"},
      {"name with a blank before the colon", "name", ""},
      {"the blank is part of the name", "name ", "v"},
      {"first occurrence wins", "Set-Cookie", "a=1"},
      {"trailing blanks remain", "x-trail", "v  "},
      {"commas in the value stay", "date", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"after the end of the block", "body", ""},
      {"absent", "missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetHeaderFieldValue(FHeader, FFields, c.field), c.value);
  }
  // The index is a position in FFields, not a header line. Position 4 is the second set-cookie and
  // 5 the empty name; out-of-range positions give "".
  EXPECT_EQ(GetHeaderFieldValueAt(FHeader, FFields, 4), "b=2");
  EXPECT_EQ(GetHeaderFieldValueAt(FHeader, FFields, 5), "anonymous");
  EXPECT_EQ(GetHeaderFieldValueAt(FHeader, FFields, -1), "");
  EXPECT_EQ(GetHeaderFieldValueAt(FHeader, FFields, FFields.Count()), "");
}

TEST_F(ksUtilsHeaderFieldsTest, RemovingAFieldTakesItsFoldedLines) {
  BuildHeaderFieldList(0, FHeader, FFields);
  RemoveHeaderField(FHeader, FFields, "CONTENT-TYPE");
  EXPECT_EQ(FHeader[1], "X-List: a;");
  // Rebuilt because the removal shifted every later line index.
  BuildHeaderFieldList(0, FHeader, FFields);
  // From the last field to the first, so the earlier line indexes stay valid.
  for (int i = FFields.Count() - 1; i >= 0; --i)
    if (FFields[i] == "set-cookie" || FFields[i] == "x-list")
      RemoveHeaderFieldAt(FHeader, FFields, i);
  EXPECT_EQ(Lines(FHeader), (std::vector<std::string>{
                                "HTTP/1.1 200 OK", "Name : v", ":anonymous", "X-Trail:   v  ",
                                "Date: Sun, 06 Nov 1994 08:49:37 GMT", "", "Body: not a field"}));
  // Nothing is removed for an absent name, for "name" (the listed name is "name "), or for
  // out-of-range positions.
  BuildHeaderFieldList(0, FHeader, FFields);
  const std::vector<std::string> before = Lines(FHeader);
  RemoveHeaderField(FHeader, FFields, "missing");
  RemoveHeaderField(FHeader, FFields, "name");
  RemoveHeaderFieldAt(FHeader, FFields, -1);
  RemoveHeaderFieldAt(FHeader, FFields, FFields.Count());
  EXPECT_EQ(Lines(FHeader), before);
}

// The field is written as "Name: value". Each kind of line break in the value starts a
// continuation line beginning with TAB, so the text after a break cannot form a new field. An
// empty value adds no line, a final break is dropped, and an empty inner line stays as a lone TAB.
TEST(ksUtilsHeaderBlockTest, AddHeaderFieldFoldsLineBreaks) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain", "a", {"Name: a"}},
      {"empty value adds nothing", "", {}},
      {"CR LF folds", "a\r\nb", {"Name: a", "\tb"}},
      {"final CR LF dropped", "a\r\n", {"Name: a"}},
      {"empty inner line kept folded", "a\r\n\r\nb", {"Name: a", "\t", "\tb"}},
      // A lone LF or CR must not start a field of its own.
      {"lone LF folds", "a\nInjected: x", {"Name: a", "\tInjected: x"}},
      {"lone CR folds", "a\rInjected: x", {"Name: a", "\tInjected: x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList header;
    AddHeaderField(header, "Name", c.value);
    EXPECT_EQ(Lines(header), c.lines);
  }
}

// Reading back shows the folded "Injected: x" as part of x-multi, joined by ';', and no field of
// its own.
TEST(ksUtilsHeaderBlockTest, AddedFieldsReadBack) {
  TStringList header;
  AddHeaderField(header, "Host", "example.test");
  AddHeaderField(header, "X-Multi", "a\nInjected: x");
  TStringList fields;
  BuildHeaderFieldList(0, header, fields);
  EXPECT_EQ(Lines(fields), (std::vector<std::string>{"host", "x-multi"}));
  EXPECT_EQ(GetHeaderFieldValue(header, fields, "x-multi"), "a;Injected: x");
}

// Writes the high byte, then the low byte, at the index and advances the index by 2. The buffer
// grows when the write runs past its end: one byte plus two words gives five bytes. Inside the
// buffer, bytes are overwritten in place, as index 0 shows.
TEST(ksUtilsBytesTest, PutWordBigEndianAppendsAtTheRunningIndex) {
  std::vector<uint8_t> buffer{5};
  int index = 1;
  PutWordBigEndian(0x1F90, buffer, index);
  PutWordBigEndian(0x0102, buffer, index);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{5, 0x1F, 0x90, 0x01, 0x02}));
  index = 0;
  PutWordBigEndian(0xABCD, buffer, index);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0xAB, 0xCD, 0x90, 0x01, 0x02}));
}

// Offsets are 0-based and -1 means not found. A match must start at or after the start and end at
// or before the end: "boundary" at 6 ends at 14, so an end of 13 misses it. An end past the buffer
// is limited to its size. A failed partial match at 0 does not hide the occurrence of "aab" at 1.
// An empty pattern and a start past the end both give -1.
TEST(ksUtilsBytesTest, FindBytesFindsTheLeftmostWholeOccurrence) {
  const std::string data = "aaab--boundary--x";
  // The span views the string's bytes without copying, so data must stay alive while the span is
  // used.
  const std::span<const uint8_t> buffer(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  struct Case {
    const char* name;
    std::string pattern;
    int start, end, expected;
  } cases[] = {
      {"failed partial match hides nothing", "aab", 0, 17, 1},
      {"from a start", "-", 5, 17, 5},
      {"occurrence crossing the end", "boundary", 0, 13, -1},
      {"occurrence ending at the end", "boundary", 0, 14, 6},
      {"before the start", "aaab", 1, 17, -1},
      {"end past the buffer", "x", 0, 100, 16},
      {"start past end", "a", 5, 2, -1},
      {"empty pattern", "", 0, 17, -1},
      {"absent", "zz", 0, 17, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindBytes(c.pattern, buffer, c.start, c.end), c.expected);
  }
}

}  // namespace
}  // namespace tarvik
