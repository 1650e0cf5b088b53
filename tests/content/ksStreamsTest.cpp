// The stream helpers: the chunked decoder fed in every split, the multi stream's reads and
// seeks, and the null sink.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "content/ksStreams.h"
#include "content/ksZLibStreams.h"

namespace tarvik {
namespace {

// Copies all of a memory stream's bytes into a string, whatever its current position, so a check
// sees everything written.
std::string Contents(TMemoryStream& AStream) {
  return std::string(reinterpret_cast<const char*>(AStream.Memory()),
                     static_cast<size_t>(AStream.Size()));
}

// The write leaves the part's position at its end, which is why the multi stream tests set a
// position before reading.
std::unique_ptr<TMemoryStream> MemoryOf(const std::string& AText) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
  return stream;
}

// Writes the input in pieces of the given sizes (the last one repeats), returning the payload.
std::string DecodeChunked(const std::string& AInput, const std::vector<size_t>& APieces,
                          bool* ACompleted = nullptr) {
  TMemoryStream payload;
  TksChunkedStream chunked(&payload);
  size_t offset = 0;
  for (size_t n = 0; offset < AInput.size(); ++n) {
    // Piece n uses APieces[n], or the last entry once n runs past the list, cut down to what is
    // left. For example, 10 input bytes with pieces {3, 4} are written as 3, 4 and 3. Entries must
    // be non-zero, or the offset never advances.
    const size_t piece = std::min(APieces[std::min(n, APieces.size() - 1)], AInput.size() - offset);
    // Each write must report the whole piece as taken, even bytes dropped after the final chunk.
    EXPECT_EQ(chunked.Write(AInput.data() + offset, static_cast<int64_t>(piece)),
              static_cast<int64_t>(piece));
    offset += piece;
  }
  // Position counts the encoded bytes written, not the payload, so it ends equal to the input
  // length even when trailing garbage was ignored.
  EXPECT_EQ(chunked.Position(), static_cast<int64_t>(AInput.size()));
  if (ACompleted) *ACompleted = chunked.IsCompleted();
  return Contents(payload);
}

struct ChunkedCase {
  const char* Name;
  std::string Input;
  std::string Payload;
  bool Completed;
};

TEST(ksChunkedStream, DecodesInOneWriteAndOneBytePerWrite) {
  const ChunkedCase cases[] = {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", true},
      {"two chunks", "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", "abcdefg", true},
      {"extension after the size", "1A;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       "abcdefghijklmnopqrstuvwxyz", true},
      // Digits inside an extension must never extend the size, whatever the split.
      {"hex digits in the extension", "3;ext=ab\r\nxyz\r\n0\r\n\r\n", "xyz", true},
      {"upper and lower case hex", "a\r\n0123456789\r\nB\r\n0123456789A\r\n0\r\n\r\n",
       "01234567890123456789A", true},
      {"leading zeros", "0005\r\nhello\r\n0\r\n\r\n", "hello", true},
      {"blanks before an extension", "5 \t;e=1\r\nhello\r\n0\r\n\r\n", "hello", true},
      {"bare LF line ends", "5\nhello\n0\n\n", "hello", true},
      {"trailer line ends the body", "2\r\nok\r\n0\r\nX-Trailer: 1\r\n", "ok", true},
      {"bytes after completion are dropped", "2\r\nok\r\n0\r\n\r\nGARBAGE", "ok", true},
      {"cut inside a chunk", "a\r\nhello", "hello", false},
  };
  for (const ChunkedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case is decoded twice: the whole input in one write, then one byte per write, so every
    // boundary inside a size line or chunk falls between two writes at least once.
    for (const std::vector<size_t>& pieces :
         {std::vector<size_t>{c.Input.size()}, std::vector<size_t>{1}}) {
      bool completed = false;
      EXPECT_EQ(DecodeChunked(c.Input, pieces, &completed), c.Payload);
      // Completion needs the zero-size chunk and its line end; the cut-off case leaves it false
      // while still delivering the 5 bytes received.
      EXPECT_EQ(completed, c.Completed);
    }
  }
}

struct MalformedChunkedCase {
  const char* Name;
  std::string Input;
  // What reached the destination before the fault was found.
  std::string PayloadBefore;
};

// Taking such input as the chunked coding would save a body cut short or carrying bytes that are
// not the server's content.
TEST(ksChunkedStream, RefusesWhatIsNotTheChunkedCodingInAnySplit) {
  const MalformedChunkedCase cases[] = {
      {"no size at all", "zz\r\nhello\r\n0\r\n\r\n", ""},
      {"an empty size line", "\r\nhello\r\n0\r\n\r\n", ""},
      {"a character after the digits", "5x\r\nhello\r\n0\r\n\r\n", ""},
      {"a second number after a blank", "5 6\r\nhello\r\n0\r\n\r\n", ""},
      {"a byte between CR and LF", "5\rx\nhello\r\n0\r\n\r\n", ""},
      {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n", "hel"},
      {"a negative size after a good chunk", "2\r\nok\r\n-1\r\nx\r\n", "ok"},
  };
  for (const MalformedChunkedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The same two splits as above: one write, then single bytes.
    for (const size_t piece : {c.Input.size(), size_t{1}}) {
      TMemoryStream payload;
      TksChunkedStream chunked(&payload);
      // Only the loop as a whole must throw; with single bytes the throw comes from the write
      // holding the first bad byte, and the rest are never written.
      EXPECT_THROW(
          {
            for (size_t offset = 0; offset < c.Input.size(); offset += piece)
              chunked.Write(c.Input.data() + offset,
                            static_cast<int64_t>(std::min(piece, c.Input.size() - offset)));
          },
          EksStreamError);
      // Bytes decoded before the fault stay in the destination: for size 3 followed by hello, hel
      // is passed on and the fault is the l where the line end belongs.
      EXPECT_EQ(Contents(payload), c.PayloadBefore);
    }
  }
}

TEST(ksChunkedStream, RandomSplitsGiveTheSameOutput) {
  // A fixed seed makes every run build the same body and the same splits.
  std::mt19937 random(1234);
  std::string payload;
  std::string body;
  for (int chunk = 0; chunk < 40; ++chunk) {
    std::string data(random() % 700, '\0');
    for (char& c : data) c = static_cast<char>(random());
    payload += data;
    // A zero-size chunk would end the body, so empty draws add nothing to the payload and are left
    // out of the body too.
    if (data.empty()) continue;
    // Odd chunks use lower-case hex with an extension, even chunks upper-case hex without, so 255
    // bytes appear as ff;e=1 or FF.
    body += Format(chunk % 2 ? "%zx;e=%d\r\n" : "%zX\r\n", data.size(), chunk) + data + "\r\n";
  }
  body += "0\r\n\r\n";
  for (int round = 0; round < 50; ++round) {
    std::vector<size_t> pieces;
    // Piece sizes run from 1 to 97 until they cover the body; DecodeChunked cuts the last one down
    // to what remains.
    for (size_t total = 0; total < body.size(); total += pieces.back())
      pieces.push_back(1 + random() % 97);
    bool completed = false;
    ASSERT_EQ(DecodeChunked(body, pieces, &completed), payload) << "round " << round;
    EXPECT_TRUE(completed);
  }
}

// A gzip body sent chunked: the chunked decoder in front of the gzip decoder, in any split.
TEST(ksChunkedStream, FeedsTheGZipDecoderInAnySplit) {
  // "tarvik\n" compressed by gzip -n.
  const unsigned char gz[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x03, 0x2b, 0x49, 0x2c, 0x2a, 0xcb, 0xcc, 0xe6, 0x02,
                              0x00, 0x8b, 0x10, 0x7f, 0xaa, 0x07, 0x00, 0x00, 0x00};
  const std::string compressed(reinterpret_cast<const char*>(gz), sizeof gz);
  // The compressed bytes are spread over two chunks, the first 10 and the rest, so the gzip
  // decoder gets its input from both.
  const std::string body = Format("%zx\r\n", size_t{10}) + compressed.substr(0, 10) + "\r\n" +
                           Format("%zx\r\n", compressed.size() - 10) + compressed.substr(10) +
                           "\r\n0\r\n\r\n";
  // Piece sizes 1, 3 and 7 cut both the chunk lines and the compressed bytes at different places.
  for (size_t piece : {body.size(), size_t{1}, size_t{3}, size_t{7}}) {
    TMemoryStream output;
    TksGZipInflateStream gzip(output);
    // In this chain the chunked decoder writes each payload byte into the gzip decoder, which
    // writes the inflated text into output.
    TksChunkedStream chunked(&gzip);
    for (size_t offset = 0; offset < body.size(); offset += piece)
      chunked.Write(body.data() + offset,
                    static_cast<int64_t>(std::min(piece, body.size() - offset)));
    EXPECT_TRUE(chunked.IsCompleted());
    // The gzip trailer verifies only if the chunked decoder handed on every compressed byte in
    // order.
    EXPECT_TRUE(gzip.IsTrailerVerified());
    EXPECT_EQ(Contents(output), "tarvik\n") << "pieces of " << piece;
  }
}

TEST(ksChunkedStream, BoundsTheSizeLine) {
  TMemoryStream payload;
  TksChunkedStream longLine(&payload);
  // One size digit, then an extension as long as the cap by itself, with no line end, so the line
  // is two bytes longer than kMaxChunkSizeLine.
  const std::string extension = "1;" + std::string(TksChunkedStream::kMaxChunkSizeLine, 'x');
  // The cap holds however the line is split.
  EXPECT_NO_THROW(longLine.Write(extension.data(), 100));
  // The remaining bytes go in writes of 100; one of them must throw once the line grows past the
  // cap, though no single write is that long.
  EXPECT_THROW(
      {
        for (size_t offset = 100; offset < extension.size(); offset += 100)
          longLine.Write(extension.data() + offset,
                         std::min<int64_t>(100, extension.size() - offset));
      },
      EksStreamError);

  TksChunkedStream hugeSize(&payload);
  // Sixteen hex digits, which must be refused at the size line before any data follows.
  const std::string size = "1000000000000000\r\n";
  EXPECT_THROW(hugeSize.Write(size.data(), static_cast<int64_t>(size.size())), EksStreamError);
}

TEST(ksChunkedStream, SeeksOnlyToItsEnd) {
  TMemoryStream payload;
  TksChunkedStream chunked(&payload);
  chunked.Write("5\r\nhel", 6);
  // After 6 bytes, the current position, the end and absolute offset 6 are the same place, so all
  // three seeks are accepted and change nothing.
  EXPECT_EQ(chunked.Seek(0, TSeekOrigin::soCurrent), 6);
  EXPECT_EQ(chunked.Seek(0, TSeekOrigin::soEnd), 6);
  EXPECT_EQ(chunked.Seek(6, TSeekOrigin::soBeginning), 6);
  EXPECT_EQ(chunked.Size(), 6);
  try {
    // Any seek that would move away from the end raises.
    chunked.Seek(0, TSeekOrigin::soBeginning);
    FAIL() << "seek to the start accepted";
  } catch (const EksStreamError& e) {
    EXPECT_EQ(e.Message(), "Invalid Stream operation");
  }
}

TEST(ksMultiStream, ReadsItsPartsInOrderAndClampsSeeks) {
  TksMultiStream multi;
  multi.AddStream(MemoryOf("abc"));
  multi.AddStream(MemoryOf(""));
  multi.AddStream(MemoryOf("defg"));
  // The size is the sum of the parts: 3 + 0 + 4.
  EXPECT_EQ(multi.Size(), 7);

  // Parts were left at their ends by the writes above; reads position them.
  std::string all(7, '\0');
  multi.SetPosition(0);
  // A read larger than the whole stream returns just the 7 bytes available.
  EXPECT_EQ(multi.Read(all.data(), 100), 7);
  EXPECT_EQ(all, "abcdefg");

  std::string piece(3, '\0');
  multi.SetPosition(2);
  // Starting at 2, the read takes c from the first part, skips the empty one and takes de from the
  // third.
  EXPECT_EQ(multi.Read(piece.data(), 3), 3);
  EXPECT_EQ(piece, "cde");
  EXPECT_EQ(multi.Position(), 5);

  // Seeks clamp into 0..7: 10 from the start gives 7, -1 gives 0, 2 back from the end gives 5, and
  // one forward from 5 gives 6.
  EXPECT_EQ(multi.Seek(10, TSeekOrigin::soBeginning), 7);
  EXPECT_EQ(multi.Seek(-1, TSeekOrigin::soBeginning), 0);
  EXPECT_EQ(multi.Seek(-2, TSeekOrigin::soEnd), 5);
  EXPECT_EQ(multi.Seek(1, TSeekOrigin::soCurrent), 6);
  // Writes are refused by returning 0 and leave the size unchanged.
  EXPECT_EQ(multi.Write("x", 1), 0);
  EXPECT_EQ(multi.Size(), 7);
}

TEST(ksMultiStream, ReadsInSmallStepsAcrossPartBoundaries) {
  TksMultiStream multi;
  for (const char* part : {"ab", "", "c", "defgh", "i"}) multi.AddStream(MemoryOf(part));
  std::string out;
  char buffer[2];
  // The loop stops on a 0 return, so neither an empty part nor a part boundary inside the 2-byte
  // buffer may yield 0 before the last part is used up.
  for (int64_t read; (read = multi.Read(buffer, sizeof buffer)) > 0;) out.append(buffer, read);
  EXPECT_EQ(out, "abcdefghi");
}

TEST(ksNullStream, KeepsNothing) {
  TksNullStream sink;
  const std::string data(100, 'x');
  // Write reports every byte as taken, yet nothing can be read back and any seek lands at 0.
  EXPECT_EQ(sink.Write(data.data(), 100), 100);
  char buffer[10];
  EXPECT_EQ(sink.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(sink.Seek(50, TSeekOrigin::soBeginning), 0);
}

TEST(ksBoundedStream, PassesBytesUpToTheLimitAndRefusesTheWriteThatPassesIt) {
  TMemoryStream destination;
  TksBoundedStream bounded(destination, 10);
  // With a limit of 10, 5 + 4 bytes pass and 2 more would make 11, so they are refused whole. One
  // more byte makes exactly 10 and passes, and any further byte is refused.
  bounded.WriteBuffer("12345", 5);
  bounded.WriteBuffer("6789", 4);
  EXPECT_THROW(bounded.WriteBuffer("ab", 2), EksStreamLimitError);
  bounded.WriteBuffer("0", 1);
  EXPECT_THROW(bounded.WriteBuffer("x", 1), EksStreamLimitError);
  // Refused writes put none of their bytes into the destination.
  EXPECT_EQ(Contents(destination), "1234567890");
}

}  // namespace
}  // namespace tarvik
