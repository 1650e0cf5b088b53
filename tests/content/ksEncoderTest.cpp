// Base64, quoted-printable and UUencode: exact output for the cases that decide the layout, and
// round trips over random bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "content/ksEncoder.h"

namespace tarvik {
namespace {

std::string RandomBytes(std::mt19937& ARandom, size_t ASize) {
  std::string bytes(ASize, '\0');
  for (char& c : bytes) c = static_cast<char>(ARandom());
  return bytes;
}

TEST(ksEncoder, Base64LinesOf76Characters) {
  const std::string encoded = TksEncoder::Encode(std::string(58, 'a'), cmBase64);
  ASSERT_EQ(encoded.size(), 76u + 2 + 4);
  EXPECT_EQ(encoded.substr(76, 2), "\r\n");
  EXPECT_EQ(encoded.substr(78), "YQ==");
  EXPECT_EQ(TksEncoder::Encode("Man", cmBase64), "TWFu");
  EXPECT_EQ(TksEncoder::Encode("", cmBase64), "");
}

TEST(ksEncoder, Base64EncodeToStringIsOneLine) {
  const std::string encoded = TksEncoder::EncodeToString(std::string(1000, 'x'), cmBase64);
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(TksEncoder::EncodeToString("user:pass", cmBase64), "dXNlcjpwYXNz");
}

TEST(ksEncoder, LineLengthPerMethod) {
  struct Case {
    TksEncodeMethod Method;
    int Requested;
    int Effective;
  };
  const Case cases[] = {
      {cmBase64, 60, 76},        {cmBase64, 100, 100},
      {cmBase64, 101, 104},      {cmBase64, 105, 104},
      {cmBase64, 106, 108},      {cmBase64, 0, 76},
      {cmQuotedPrintable, 2, 4}, {cmQuotedPrintable, 500, 132},
      {cmUUEncode, 1, 3},        {cmUUEncode, 200, 132},
      {cmNone, 17, 17},
  };
  for (const Case& c : cases) {
    TksEncoder encoder;
    encoder.SetEncodeMethod(c.Method);
    encoder.SetCharsPerLine(c.Requested);
    EXPECT_EQ(encoder.EffectiveCharsPerLine(), c.Effective)
        << "method " << c.Method << ", requested " << c.Requested;
  }
  TksEncoder wide;
  wide.SetCharsPerLine(101);
  EXPECT_EQ(wide.Encode(std::string(200, 'z')).find("\r\n"), 104u);
}

TEST(ksEncoder, Base64DecodingSkipsLayoutAndRefusesOtherSymbols) {
  EXPECT_EQ(TksEncoder::Decode("TW Fu\r\nTW\nE=", cmBase64), "ManMa");
  try {
    TksEncoder::Decode("TW\tFu", cmBase64);
    FAIL() << "a TAB was accepted";
  } catch (const EksEncoderError& e) {
    EXPECT_EQ(e.Message(), "Wrong symbols in source stream.");
  }
  // The state carries over from one read step to the next.
  TksEncoder small;
  small.SetBatchSize(5);
  EXPECT_EQ(small.Decode(TksEncoder::Encode(std::string(300, 'q'), cmBase64)),
            std::string(300, 'q'));
}

TEST(ksEncoder, QuotedPrintable) {
  struct Case {
    const char* Name;
    std::string Input;
    std::string Encoded;
  };
  const Case cases[] = {
      {"plain text", "Hello, world!", "Hello, world!"},
      {"equals sign and high bytes", "a=b\xC3\xA4", "a=3Db=C3=A4"},
      {"CR LF kept, bare CR and LF escaped", "a\r\nb\rc\nd", "a\r\nb=0Dc=0Ad"},
      {"TAB escaped, blank before a break kept", "a\t \r\nb", "a=09 \r\nb"},
      {"soft break after 70 characters", std::string(75, 'x'),
       std::string(71, 'x') + "=\r\n" + std::string(4, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string encoded = TksEncoder::Encode(c.Input, cmQuotedPrintable);
    EXPECT_EQ(encoded, c.Encoded);
    EXPECT_EQ(TksEncoder::Decode(encoded, cmQuotedPrintable), c.Input);
  }
  EXPECT_EQ(TksEncoder::Decode("a=3db=ZZ", cmQuotedPrintable), "a=b=ZZ");
}

TEST(ksEncoder, UUEncodeLinesAndTerminator) {
  EXPECT_EQ(TksEncoder::Encode("Cat", cmUUEncode), "#0V%T\r\n`\r\n");
  EXPECT_EQ(TksEncoder::EncodeToString("Cat", cmUUEncode), "#0V%T");
  // Decoding skips a "begin" line and stops at the zero-length line.
  EXPECT_EQ(TksEncoder::Decode("begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n", cmUUEncode), "Cat");
  // Lines written without breaks are told apart by their length characters.
  const std::string data(150, 'k');
  EXPECT_EQ(TksEncoder::Decode(TksEncoder::EncodeToString(data, cmUUEncode), cmUUEncode), data);
}

TEST(ksEncoder, RoundTripsOverRandomBytes) {
  std::mt19937 random(42);
  for (TksEncodeMethod method : {cmBase64, cmQuotedPrintable, cmUUEncode}) {
    for (int round = 0; round < 30; ++round) {
      const std::string data = RandomBytes(random, random() % 3000);
      TksEncoder encoder;
      encoder.SetEncodeMethod(method);
      encoder.SetCharsPerLine(static_cast<int>(random() % 140));
      encoder.SetSuppressCrlf(round % 3 == 0 && method != cmQuotedPrintable);
      const std::string encoded = encoder.Encode(data);
      ASSERT_EQ(encoder.Decode(encoded), data) << "method " << method << ", round " << round;
    }
  }
}

TEST(ksEncoder, ProgressRunsFromZeroToTheTotal) {
  TksEncoder encoder;
  std::vector<std::pair<int64_t, int64_t>> calls;
  encoder.OnProgress = [&](TObject*, int64_t done, int64_t total) {
    calls.emplace_back(done, total);
  };
  encoder.Encode(std::string(200, 'p'));
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), std::make_pair(int64_t{0}, int64_t{200}));
  EXPECT_EQ(calls.back(), std::make_pair(int64_t{200}, int64_t{200}));
}

TEST(ksEncoder, UnknownMethodIsRefused) {
  TksEncoder encoder;
  encoder.SetEncodeMethod(static_cast<TksEncodeMethod>(17));
  EXPECT_THROW(encoder.Encode("x"), EksEncoderError);
  EXPECT_THROW(encoder.Decode("x"), EksEncoderError);
}

}  // namespace
}  // namespace tarvik
