// Gzip decoding: checksums, the DEFLATE decoder and the gzip stream, fed in every split.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "content/ksZLibStreams.h"

namespace tarvik {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Text with enough repetition for dynamic Huffman codes; the same seed gives the same text.
Bytes SampleText(size_t size, uint32_t seed) {
  // A linear congruential step picks each word from the state's bits 16 and up; words are joined
  // by blanks and the result is cut to size, possibly mid-word.
  static const char* const kWords[] = {"segment", "download", "header", "the", "of",
                                       "gzip",    "window",   "range",  "\n",  "tarvik"};
  Bytes out;
  uint32_t state = seed;
  while (out.size() < size) {
    state = state * 1664525u + 1013904223u;
    const std::string word = kWords[(state >> 16) % std::size(kWords)];
    out.insert(out.end(), word.begin(), word.end());
    out.push_back(' ');
  }
  out.resize(size);
  return out;
}

// Bytes no encoder can shrink, so gzip stores them in stored blocks.
Bytes NoiseBytes(size_t size, uint32_t seed) {
  Bytes out(size);
  // Xor-shift steps produce the bytes; a seed of 0 would stay 0 and give only zero bytes, so
  // callers pass non-zero seeds.
  uint32_t state = seed;
  for (uint8_t& b : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state);
  }
  return out;
}

void AppendLittleEndian32(Bytes& out, uint32_t value) {
  // Least significant byte first, the order of the gzip trailer fields.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// windowBits -15 gives bare DEFLATE data, 15 the zlib wrapper.
Bytes Deflate(const Bytes& data, int windowBits, int strategy = Z_DEFAULT_STRATEGY,
              const std::optional<Bytes>& dictionary = std::nullopt) {
  z_stream z{};
  // Level 9 with memory level 8; a negative windowBits leaves out the zlib header and Adler-32
  // trailer.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
  // With a preset dictionary, the zlib header carries the dictionary's Adler-32, which a wrapped
  // inflater must then ask for.
  if (dictionary) {
    EXPECT_EQ(deflateSetDictionary(&z, dictionary->data(), static_cast<uInt>(dictionary->size())),
              Z_OK);
  }
  // deflateBound gives enough room for a single Z_FINISH call to complete, which the next check
  // expects.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // total_out trims the buffer to the compressed length.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes RawDeflate(const Bytes& data, int strategy = Z_DEFAULT_STRATEGY) {
  return Deflate(data, -15, strategy);
}

uint32_t ZlibCrc(const Bytes& data) {
  // zlib's CRC-32 starts from 0 and its Adler-32 from 1, the same values the empty-input checksum
  // row expects.
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

uint32_t ZlibAdler(const Bytes& data) {
  return static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
}

// Selects which optional gzip header fields are written; a field left empty is omitted along with
// its flag bit. Setting Magic to false spoils the two identifying bytes.
struct HeaderFields {
  std::optional<Bytes> Extra = std::nullopt;
  std::optional<std::string> Name = std::nullopt;
  std::optional<std::string> Comment = std::nullopt;
  bool HeaderCrc = false;
  bool Magic = true;
};

Bytes GZipHeader(const HeaderFields& fields) {
  // Flag bits as gzip defines them: header CRC 0x02, extra 0x04, name 0x08, comment 0x10.
  uint8_t flags = 0;
  if (fields.HeaderCrc) flags |= 0x02;
  if (fields.Extra) flags |= 0x04;
  if (fields.Name) flags |= 0x08;
  if (fields.Comment) flags |= 0x10;
  // Ten fixed bytes: the two magic bytes, method 8 (DEFLATE), the flags, then six more fixed
  // bytes.
  Bytes out = {0x1F, 0x8B, 8, flags, 0x12, 0x34, 0x56, 0x78, 2, 3};
  if (!fields.Magic) out[0] = out[1] = 'x';
  if (fields.Extra) {
    // The extra field's length goes first, low byte then high, so 300 bytes give 0x2C then 0x01.
    out.push_back(static_cast<uint8_t>(fields.Extra->size()));
    out.push_back(static_cast<uint8_t>(fields.Extra->size() >> 8));
    out.insert(out.end(), fields.Extra->begin(), fields.Extra->end());
  }
  // Name and comment follow in that order, each ended by a zero byte.
  for (const auto& text : {fields.Name, fields.Comment}) {
    if (!text) continue;
    out.insert(out.end(), text->begin(), text->end());
    out.push_back(0);
  }
  // A header CRC that cannot be right: it is skipped, not checked.
  if (fields.HeaderCrc) out.insert(out.end(), {0xEF, 0xBE});
  return out;
}

Bytes GZipMember(const Bytes& data, const HeaderFields& fields = {}) {
  // A complete member: header, bare DEFLATE data, then the CRC-32 of the uncompressed data and its
  // length, both little-endian.
  Bytes out = GZipHeader(fields);
  const Bytes body = RawDeflate(data);
  out.insert(out.end(), body.begin(), body.end());
  AppendLittleEndian32(out, ZlibCrc(data));
  AppendLittleEndian32(out, static_cast<uint32_t>(data.size()));
  return out;
}

Bytes StreamBytes(TMemoryStream& stream) {
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

struct DecodeResult {
  Bytes Output;
  bool Verified = false;
  int ErrorCode = 0;
  std::string ErrorMessage;
  // The write (0-based) that raised.
  int FailedWrite = -1;
};

// Writes gz in pieces ending at each cut, then the rest; stops at the first error.
DecodeResult DecodeInWrites(const Bytes& gz, std::vector<size_t> cuts) {
  // Cuts are absolute end offsets in ascending order; appending the total length makes the last
  // write take the rest. With 20 bytes and cuts {3}, the writes cover 0..3 and 3..20, and a cut of
  // 0 makes an empty first write.
  cuts.push_back(gz.size());
  TMemoryStream destination;
  TksGZipInflateStream stream(destination);
  DecodeResult result;
  size_t from = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    const auto count = static_cast<int64_t>(cuts[i] - from);
    // Only EksZLibError is caught and recorded; any other exception leaves the function.
    try {
      EXPECT_EQ(stream.Write(gz.data() + from, count), count);
    } catch (const EksZLibError& e) {
      result.ErrorCode = e.ErrorCode();
      result.ErrorMessage = e.Message();
      result.FailedWrite = static_cast<int>(i);
      break;
    }
    from = cuts[i];
  }
  // Output and verification are read even after an error, so callers see what reached the
  // destination before the fault.
  result.Output = StreamBytes(destination);
  result.Verified = stream.IsTrailerVerified();
  return result;
}

DecodeResult DecodeWhole(const Bytes& gz) {
  return DecodeInWrites(gz, {});
}

// ---- Checksums ----

struct CheckSumRow {
  const char* Name;
  std::string Input;
  uint32_t Crc32;
  uint32_t Adler32;
};

TEST(ksCheckSum, KnownValuesInEveryUpdateSplit) {
  const CheckSumRow rows[] = {
      {"empty", "", 0x00000000u, 0x00000001u},
      {"check string", "123456789", 0xCBF43926u, 0x091E01DEu},
      {"pangram", "The quick brown fox jumps over the lazy dog", 0x414FA339u, 0x5BDC0FDAu},
  };
  for (const CheckSumRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TksCrc32 crc;
    TksAdler32 adler;
    // Every cut from 0 to the full length splits the input into two Update calls; the sums must
    // not depend on where the cut falls.
    for (size_t cut = 0; cut <= row.Input.size(); ++cut) {
      // Reset returns both sums to their starting state between cuts.
      crc.Reset();
      adler.Reset();
      for (TksCheckSum* sum :
           {static_cast<TksCheckSum*>(&crc), static_cast<TksCheckSum*>(&adler)}) {
        sum->Update(row.Input.data(), static_cast<int64_t>(cut));
        sum->Update(row.Input.data() + cut, static_cast<int64_t>(row.Input.size() - cut));
      }
      EXPECT_EQ(crc.Value(), row.Crc32) << "cut " << cut;
      EXPECT_EQ(adler.Value(), row.Adler32) << "cut " << cut;
    }
    crc.Reset();
    adler.Reset();
    // The single-byte Update overload must agree with the buffer form.
    for (char c : row.Input) {
      crc.Update(static_cast<uint8_t>(c));
      adler.Update(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(crc.Value(), row.Crc32);
    EXPECT_EQ(adler.Value(), row.Adler32);
  }
}

// All-0xFF bytes push the Adler sums highest between reductions; odd lengths leave a CRC tail.
TEST(ksCheckSum, LongInputsMatchZlib) {
  const struct {
    const char* Name;
    Bytes Input;
  } rows[] = {
      {"all 0xFF", Bytes(100003, 0xFF)},
      {"noise", NoiseBytes(65541, 7)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TksCrc32 crc;
    TksAdler32 adler;
    crc.Update(row.Input.data(), static_cast<int64_t>(row.Input.size()));
    adler.Update(row.Input.data(), static_cast<int64_t>(row.Input.size()));
    EXPECT_EQ(crc.Value(), ZlibCrc(row.Input));
    EXPECT_EQ(adler.Value(), ZlibAdler(row.Input));
  }
}

// ---- Hand-made DEFLATE data ----

// Packs bits least significant first, as DEFLATE stores them; Huffman codes go most
// significant bit first (RFC 1951 section 3.1.1).
class BitWriter {
 public:
  // Writes count bits of value, lowest first, the way DEFLATE header fields and extra bits are
  // stored.
  BitWriter& Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) PutBit((value >> i) & 1);
    return *this;
  }
  // Writes a Huffman code of length bits, highest bit first.
  BitWriter& Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
    return *this;
  }
  // Trailing zero bytes, so that a decoder never stops for lack of input before the fault.
  Bytes Done() {
    // Copies the bits so far without clearing them; the last byte's unused high bits are 0.
    Bytes out = FOut;
    out.insert(out.end(), 4, 0);
    return out;
  }

 private:
  void PutBit(uint32_t bit) {
    // A new zero byte starts every 8 bits, and each bit is ORed in at FCount % 8, so Bits(1,
    // 1).Bits(3, 2) gives the byte 0x07.
    if (FCount % 8 == 0) FOut.push_back(0);
    FOut.back() |= static_cast<uint8_t>(bit << (FCount % 8));
    ++FCount;
  }
  Bytes FOut;
  int FCount = 0;
};

// BFINAL = 1 and the block type.
BitWriter FinalBlock(int type) {
  // Bits returns a reference to the temporary writer, so std::move lets the return move it rather
  // than copy it.
  return std::move(BitWriter().Bits(1, 1).Bits(type, 2));
}

// A final stored block holding hello; the inflater test confirms that its block type is 0.
const Bytes kStoredHello = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};

struct MalformedRow {
  const char* Name;
  Bytes Deflate;
  int Code;
  const char* Message;
  // Decoded before the fault; it must reach the caller before the error does.
  std::string Kept;
};

// Bare DEFLATE data, shared by the inflater test and, after a gzip header, by the gzip stream
// test.
std::vector<MalformedRow> MalformedBlocks() {
  return {
      {"block type 3", FinalBlock(3).Done(), -120, "Unknown block type ", ""},
      {"stored block, then block type 3",
       {0x00, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o', 0x07},
       -120,
       "Unknown block type ",
       "hello"},
      {"stored NLEN not the complement of LEN",
       {0x01, 0x05, 0x00, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'},
       -121,
       "Broken uncompressed block",
       ""},
      // Fixed codes 280..287 are 8 bits from 11000000.
      {"fixed code for length symbol 286", FinalBlock(1).Code(0xC6, 8).Done(), -116,
       "Illegal rep length code", ""},
      // Literal 'a' (8 bits from 00110000), length 3 (symbol 257, 7 bits), distance symbol 30.
      {"fixed code for distance symbol 30",
       FinalBlock(1).Code(0x30 + 'a', 8).Code(1, 7).Code(30, 5).Done(), -117,
       "Illegal rep dist code", "a"},
      // Dynamic header: 257 + 0 length codes, 1 + 0 distance codes, 4 code-length codes
      // (for 16, 17, 18, 0 with lengths 1, 1, 0, 0); the first code-length symbol is 16
      // (code 0), "repeat the previous length", with no previous length.
      {"dynamic header repeats a length before any",
       FinalBlock(2)
           .Bits(0, 5)
           .Bits(0, 5)
           .Bits(0, 4)
           .Bits(1, 3)
           .Bits(1, 3)
           .Bits(0, 3)
           .Bits(0, 3)
           .Code(0, 1)
           .Bits(0, 2)
           .Done(),
       -110, "Unknown error", ""},
  };
}

// ---- TksInflater ----

std::span<const uint8_t> AsSpan(const Bytes& bytes) {
  return {bytes.data(), bytes.size()};
}

// Feeds everything at once and takes output in pieces of pieceSize.
Bytes InflateAll(TksInflater& inflater, const Bytes& input, int pieceSize) {
  // All input is given at once, so needing input before finishing means the decoder stalled, and
  // the loop then stops instead of spinning. The call cap guards against a decoder that never
  // finishes.
  inflater.SetInput(AsSpan(input), 0, static_cast<int>(input.size()));
  Bytes out;
  Bytes piece(static_cast<size_t>(pieceSize));
  for (size_t calls = 0; calls < 1000000 && !inflater.IsFinished(); ++calls) {
    EXPECT_FALSE(inflater.IsNeedingInput()) << "stalled after " << out.size() << " bytes";
    if (inflater.IsNeedingInput()) break;
    // Each call fills at most pieceSize bytes, and produced tells how many.
    const int produced = inflater.Inflate(piece);
    out.insert(out.end(), piece.begin(), piece.begin() + produced);
  }
  return out;
}

TEST(ksInflater, DecodesEveryBlockTypeInAnyOutputPieceSize) {
  const Bytes text = SampleText(5000, 1);
  const struct {
    const char* Name;
    Bytes Deflate;
    Bytes Expected;
    int BlockType;
  } rows[] = {
      {"stored", kStoredHello, ToBytes("hello"), 0},
      {"fixed codes", RawDeflate(text, Z_FIXED), text, 1},
      {"dynamic codes", RawDeflate(text), text, 2},
  };
  const Bytes trailing = {0xAA, 0xBB, 0xCC};
  for (const auto& row : rows) {
    // Bits 1 and 2 of the first byte are the block type, so this proves zlib made the kind of
    // block the row names.
    ASSERT_EQ((row.Deflate[0] >> 1) & 3, row.BlockType) << row.Name << ": fixture block type";
    // Pieces of 1 and 7 bytes stop the decoder mid-block and inside back-references; 16384 takes
    // the text in few calls.
    for (int pieceSize : {1, 7, 16384}) {
      SCOPED_TRACE(std::string(row.Name) + ", pieces of " + std::to_string(pieceSize));
      Bytes input = row.Deflate;
      input.insert(input.end(), trailing.begin(), trailing.end());
      // Passing true selects the bare mode that RawDeflate output needs, with no header or Adler
      // trailer.
      TksInflater inflater(true);
      EXPECT_EQ(InflateAll(inflater, input, pieceSize), row.Expected);
      EXPECT_TRUE(inflater.IsFinished());
      // The three bytes after the final block must stay unread, and TotalIn counts only the
      // DEFLATE bytes.
      EXPECT_EQ(inflater.RemainingInput(), static_cast<int>(trailing.size()));
      EXPECT_EQ(inflater.TotalIn(), static_cast<int64_t>(row.Deflate.size()));
      EXPECT_EQ(inflater.TotalOut(), static_cast<int64_t>(row.Expected.size()));
      // The Adler-32 of the output is kept even in bare mode.
      EXPECT_EQ(inflater.Adler(), ZlibAdler(row.Expected));
    }
  }
}

TEST(ksInflater, MalformedBlocksRaiseTheirCodesAfterHandingOutEarlierBytes) {
  for (const MalformedRow& row : MalformedBlocks()) {
    SCOPED_TRACE(row.Name);
    TksInflater inflater(true);
    inflater.SetInput(AsSpan(row.Deflate), 0, static_cast<int>(row.Deflate.size()));
    Bytes out(64);
    std::string kept;
    try {
      // At most 10 calls of 64 bytes each; every row must raise within them.
      for (int call = 0; call < 10; ++call) {
        const int produced = inflater.Inflate(out);
        // Bytes from each call are kept before the next call, which may throw, so kept holds
        // exactly what came out before the fault.
        kept.append(out.begin(), out.begin() + produced);
        // Done's zero padding means the decoder must never run out of input before it reaches the
        // fault.
        EXPECT_FALSE(inflater.IsNeedingInput()) << "the fault would never be reported";
      }
      ADD_FAILURE() << "no error raised";
    } catch (const EksZLibError& e) {
      EXPECT_EQ(e.ErrorCode(), row.Code);
      EXPECT_EQ(e.Message(), row.Message);
    }
    EXPECT_EQ(kept, row.Kept);
  }
}

// Returns the EksZLibError code, or 0 when the action raised nothing; other exceptions pass
// through.
int ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EksZLibError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(ksInflater, MisuseRaisesItsCode) {
  const Bytes input = kStoredHello;
  Bytes out(16);
  TksInflater inflater(true);
  // All rows share one inflater and run in order, so each must raise before changing its state.
  // Input ranges are checked against the 10-byte buffer, so offset 4 with length 7 runs one byte
  // past it; output ranges are checked against 16 bytes, so 10 plus 7 also fails.
  const struct {
    const char* Name;
    std::function<void()> Action;
    int Code;
  } rows[] = {
      {"negative input offset", [&] { inflater.SetInput(AsSpan(input), -1, 2); }, -106},
      {"negative input length", [&] { inflater.SetInput(AsSpan(input), 0, -1); }, -106},
      {"input range past the buffer", [&] { inflater.SetInput(AsSpan(input), 4, 7); }, -106},
      {"negative output length", [&] { inflater.Inflate(out, 0, -1); }, -106},
      {"output range past the buffer", [&] { inflater.Inflate(out, 10, 7); }, -106},
      {"dictionary when none is awaited", [&] { inflater.SetDictionary(AsSpan(input), 0, 1); },
       -113},
      {"new input while old is unread",
       [&] {
         // Accepted, leaving 3 bytes waiting to be decoded.
         inflater.SetInput(AsSpan(input), 0, 3);
         // Raises because those 3 bytes were never decoded.
         inflater.SetInput(AsSpan(input), 3, 3);
       },
       -101},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(ErrorCodeOf(row.Action), row.Code);
  }
}

TEST(ksInflater, ResetDecodesAgainFromTheStart) {
  const Bytes text = SampleText(3000, 2);
  const Bytes deflate = RawDeflate(text);
  TksInflater inflater(true);
  EXPECT_EQ(InflateAll(inflater, deflate, 16384), text);
  // Reset clears the finished state and the counters, and Adler returns to its starting value 1.
  inflater.Reset();
  EXPECT_FALSE(inflater.IsFinished());
  EXPECT_EQ(inflater.TotalOut(), 0);
  EXPECT_EQ(inflater.Adler(), 1u);
  EXPECT_EQ(InflateAll(inflater, deflate, 16384), text);
}

// The zlib wrapper of RFC 1950: CMF and FLG, then the data, then the Adler-32 of the output.
TEST(ksInflater, WrappedModeChecksHeaderAndAdler) {
  const Bytes text = SampleText(4000, 3);
  const Bytes good = Deflate(text, 15);
  Bytes badAdler = good;
  // Flipping a bit of the last byte spoils the big-endian Adler-32 trailer while leaving the data
  // decodable.
  badAdler.back() ^= 0x01;
  Bytes method7 = good;
  method7[0] = 0x77;
  // CMF 0x77 names method 7, and FLG is chosen so that CMF * 256 + FLG is a multiple of 31. Here
  // 0x7700 is 30464 and 30464 % 31 is 22, so FLG is 9 and 30473 is 31 * 983, leaving only the
  // method wrong.
  method7[1] = static_cast<uint8_t>((31 - (0x7700 % 31)) % 31);
  Bytes headerCheck = good;
  // Changing FLG by one breaks the multiple of 31 without touching the method.
  headerCheck[1] ^= 0x01;
  const struct {
    const char* Name;
    Bytes Input;
    int Code;
    Bytes Output;
  } rows[] = {
      {"valid", good, 0, text},
      {"adler trailer wrong", badAdler, -119, text},
      {"compression method 7", method7, -115, {}},
      {"header not a multiple of 31", headerCheck, -114, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Default construction expects the zlib wrapper.
    TksInflater inflater;
    Bytes out;
    const int code = ErrorCodeOf([&] { out = InflateAll(inflater, row.Input, 1000); });
    EXPECT_EQ(code, row.Code);
    // A throw leaves out unassigned, so output is compared only when decoding succeeded.
    if (code == 0) {
      EXPECT_EQ(out, row.Output);
      EXPECT_EQ(inflater.Adler(), ZlibAdler(text));
    }
  }
}

TEST(ksInflater, WrappedModeAsksForThePresetDictionary) {
  const Bytes dictionary = ToBytes("segment download header gzip window range");
  const Bytes text = SampleText(2000, 4);
  const Bytes input = Deflate(text, 15, Z_DEFAULT_STRATEGY, dictionary);
  TksInflater inflater;
  inflater.SetInput(AsSpan(input), 0, static_cast<int>(input.size()));
  Bytes out(16384);
  // The first call produces nothing and stops to ask for the dictionary; Adler then reports the
  // Adler-32 the header names, here the dictionary's.
  EXPECT_EQ(inflater.Inflate(out), 0);
  ASSERT_TRUE(inflater.IsNeedingDictionary());
  EXPECT_EQ(inflater.Adler(), ZlibAdler(dictionary));

  const Bytes wrong = ToBytes("another dictionary");
  // A dictionary with a different Adler-32 is refused with the same code as a wrong trailer.
  EXPECT_EQ(ErrorCodeOf([&] { inflater.SetDictionary(AsSpan(wrong), 0, 18); }), -119);
  inflater.SetDictionary(AsSpan(dictionary), 0, static_cast<int>(dictionary.size()));
  EXPECT_FALSE(inflater.IsNeedingDictionary());
  // One call with 16384 bytes of room takes all 2000 bytes of text and the trailer.
  const int produced = inflater.Inflate(out);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + produced), text);
  EXPECT_TRUE(inflater.IsFinished());
}

// ---- TksGZipInflateStream ----

std::vector<size_t> EveryByte(size_t size) {
  std::vector<size_t> cuts;
  // Cuts at 1..size-1 make every write one byte long.
  for (size_t i = 1; i < size; ++i) cuts.push_back(i);
  return cuts;
}

TEST(ksGZipInflateStream, DecodesTheMemberInEveryWriteSplit) {
  const Bytes text = SampleText(2500, 5);
  const struct {
    const char* Name;
    HeaderFields Fields;
  } rows[] = {
      {"bare header", {}},
      {"FNAME", {.Name = "report.txt"}},
      {"FEXTRA", {.Extra = Bytes{'A', 'P', 2, 0, 0x10, 0x20}}},
      {"FEXTRA of length 0", {.Extra = Bytes{}}},
      {"FCOMMENT", {.Comment = "made for the test"}},
      {"FHCRC with a wrong header CRC", {.HeaderCrc = true}},
      {"FEXTRA, FNAME, FCOMMENT and FHCRC",
       {.Extra = Bytes(300, 'x'), .Name = "a", .Comment = "bc", .HeaderCrc = true}},
      {"no gzip magic number", {.Magic = false}},
  };
  // Every row must decode, including a wrong header CRC, which is skipped, and a 300-byte extra
  // field, whose length needs both bytes.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const Bytes gz = GZipMember(text, row.Fields);
    DecodeResult whole = DecodeWhole(gz);
    EXPECT_EQ(whole.ErrorCode, 0) << whole.ErrorMessage;
    EXPECT_EQ(whole.Output, text);
    EXPECT_TRUE(whole.Verified);

    DecodeResult bytewise = DecodeInWrites(gz, EveryByte(gz.size()));
    EXPECT_EQ(bytewise.ErrorCode, 0) << bytewise.ErrorMessage;
    EXPECT_EQ(bytewise.Output, text);
    EXPECT_TRUE(bytewise.Verified);

    // Each single cut from 0 to the full length puts every header field, block and trailer byte at
    // a write boundary once; a cut at 0 or at the end adds an empty write.
    for (size_t cut = 0; cut <= gz.size(); ++cut) {
      const DecodeResult split = DecodeInWrites(gz, {cut});
      // ASSERT stops the row at the first bad split instead of repeating the report for each later
      // cut.
      ASSERT_EQ(split.ErrorCode, 0) << "split at " << cut << ": " << split.ErrorMessage;
      ASSERT_EQ(split.Output, text) << "split at " << cut;
      ASSERT_TRUE(split.Verified) << "split at " << cut;
    }
  }
}

TEST(ksGZipInflateStream, TrailerThatDoesNotMatchRaisesAfterAllBytesWereWritten) {
  const Bytes text = SampleText(40000, 6);
  const Bytes good = GZipMember(text);
  // The last 8 bytes are the trailer: CRC-32 at 0..3 and the length at 4..7.
  const size_t trailer = good.size() - 8;
  const struct {
    const char* Name;
    std::vector<size_t> Patched;  // trailer bytes to flip
    int Code;
    const char* Message;
  } rows[] = {
      {"wrong CRC32", {0}, -103, "Uncompressing error - invalid crc"},
      {"wrong ISIZE", {4}, -104, "Uncompressing error - invalid data size"},
      {"wrong CRC32 and ISIZE", {3, 7}, -103, "Uncompressing error - invalid crc"},
  };
  const struct {
    const char* Name;
    std::vector<size_t> Cuts;
  } splits[] = {
      {"one write", {}},
      {"trailer split 3 + 5", {trailer + 3}},
      {"trailer alone in its write", {trailer}},
  };
  for (const auto& row : rows) {
    Bytes gz = good;
    // XOR with 0x5A changes each chosen byte; when both fields are wrong, the CRC error is the one
    // reported.
    for (size_t offset : row.Patched) gz[trailer + offset] ^= 0x5A;
    for (const auto& split : splits) {
      SCOPED_TRACE(std::string(row.Name) + ", " + split.Name);
      const DecodeResult result = DecodeInWrites(gz, split.Cuts);
      EXPECT_EQ(result.ErrorCode, row.Code);
      EXPECT_EQ(result.ErrorMessage, row.Message);
      // The error is raised by the final write, the one that completes the trailer, and never
      // earlier.
      EXPECT_EQ(result.FailedWrite, static_cast<int>(split.Cuts.size()));
      // All of the text reaches the destination before the trailer is checked.
      EXPECT_EQ(result.Output, text);
      EXPECT_FALSE(result.Verified);
    }
  }
}

TEST(ksGZipInflateStream, MalformedDataRaisesAndKeepsWhatWasDecoded) {
  for (const MalformedRow& row : MalformedBlocks()) {
    SCOPED_TRACE(row.Name);
    // The malformed DEFLATE rows are wrapped in a bare gzip header and decoded in one write and
    // byte by byte.
    Bytes gz = GZipHeader({});
    gz.insert(gz.end(), row.Deflate.begin(), row.Deflate.end());
    for (const auto& cuts : {std::vector<size_t>{}, EveryByte(gz.size())}) {
      const DecodeResult result = DecodeInWrites(gz, cuts);
      EXPECT_EQ(result.ErrorCode, row.Code);
      EXPECT_EQ(result.ErrorMessage, row.Message);
      // Text decoded before the fault reaches the destination in both splits.
      EXPECT_EQ(result.Output, ToBytes(row.Kept));
    }
  }
}

TEST(ksGZipInflateStream, BytesAfterTheMemberAreIgnored) {
  const Bytes text = SampleText(3000, 8);
  const Bytes member = GZipMember(text);
  const Bytes second = GZipMember(ToBytes("second member"));
  const struct {
    const char* Name;
    Bytes After;
    bool SameWrite;
  } rows[] = {
      {"garbage in the same write", ToBytes("garbage"), true},
      {"garbage in a later write", ToBytes("garbage"), false},
      {"second member in the same write", second, true},
      {"second member in a later write", second, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    Bytes gz = member;
    gz.insert(gz.end(), row.After.begin(), row.After.end());
    TMemoryStream destination;
    TksGZipInflateStream stream(destination);
    if (row.SameWrite) {
      stream.WriteBuffer(gz.data(), static_cast<int64_t>(gz.size()));
    } else {
      stream.WriteBuffer(gz.data(), static_cast<int64_t>(member.size()));
      stream.WriteBuffer(row.After.data(), static_cast<int64_t>(row.After.size()));
    }
    // Only the first member is decoded; a second member and garbage are both ignored, whether they
    // share the member's write or come after it.
    EXPECT_EQ(StreamBytes(destination), text);
    EXPECT_TRUE(stream.IsTrailerVerified());
    // Size counts every byte written, ignored ones included.
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(gz.size()));
  }
}

TEST(ksGZipInflateStream, CutOffInputRaisesNothingAndKeepsTheDecodedPrefix) {
  const Bytes text = SampleText(60000, 9);
  // The header is built from the same fields as the member, so its size is where the DEFLATE data
  // begins.
  const Bytes header = GZipHeader({.Name = "cut.txt"});
  const Bytes gz = GZipMember(text, {.Name = "cut.txt"});
  const size_t dataEnd = gz.size() - 8;
  // The lengths stop at different places: 5 inside the fixed header, header size - 2 inside the
  // name, halfway between header and trailer inside the DEFLATE data, and data end + 5 inside the
  // 8-byte trailer.
  const struct {
    const char* Name;
    size_t Length;
    bool AllDecoded;
  } rows[] = {
      {"inside the fixed header", 5, false},
      {"inside FNAME", header.size() - 2, false},
      {"right after the header", header.size(), false},
      {"inside the DEFLATE data", (header.size() + dataEnd) / 2, false},
      {"right after the DEFLATE data", dataEnd, true},
      {"inside the trailer", dataEnd + 5, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const Bytes cut(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(row.Length));
    const DecodeResult result = DecodeWhole(cut);
    // Truncation is not an error; only the missing verification tells the caller that the body was
    // cut short.
    EXPECT_EQ(result.ErrorCode, 0) << result.ErrorMessage;
    EXPECT_FALSE(result.Verified);
    ASSERT_LE(result.Output.size(), text.size());
    // Whatever was decoded must be a prefix of the text.
    EXPECT_TRUE(std::equal(result.Output.begin(), result.Output.end(), text.begin()));
    // All of the text comes out once the DEFLATE data is complete, even without the trailer.
    EXPECT_EQ(result.Output.size() == text.size(), row.AllDecoded);
  }
}

TEST(ksGZipInflateStream, PositionAndSizeAreTheCompressedBytesWritten) {
  const Bytes gz = GZipMember(ToBytes("content"));
  TMemoryStream destination;
  TksGZipInflateStream stream(destination);
  stream.WriteBuffer(gz.data(), 10);
  // Position and size count the compressed bytes written, here the first 10.
  EXPECT_EQ(stream.Position(), 10);
  EXPECT_EQ(stream.Size(), 10);
  // Seeks that land at the current end are accepted; any other target raises code -102.
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soEnd), 10);
  EXPECT_EQ(stream.Seek(10, TSeekOrigin::soBeginning), 10);
  const struct {
    const char* Name;
    int64_t Offset;
    TSeekOrigin Origin;
  } refused[] = {
      {"to position 1", 1, TSeekOrigin::soBeginning},
      {"back by one", -1, TSeekOrigin::soCurrent},
      {"past the end", 1, TSeekOrigin::soEnd},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.Name);
    try {
      stream.Seek(row.Offset, row.Origin);
      ADD_FAILURE() << "seek accepted";
    } catch (const EksZLibError& e) {
      EXPECT_EQ(e.ErrorCode(), -102);
      EXPECT_EQ(e.Message(), "Invalid Stream operation");
    }
  }
  uint8_t buffer[4];
  // Reading is not supported and returns 0.
  EXPECT_EQ(stream.Read(buffer, 4), 0);
  // After the refused seeks, writing continues where it stopped and the member decodes fully.
  stream.WriteBuffer(gz.data() + 10, static_cast<int64_t>(gz.size() - 10));
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(gz.size()));
  EXPECT_EQ(StreamBytes(destination), ToBytes("content"));
}

// A destination that cannot take the bytes fails the write with its own error, so a full disk
// is never mistaken for bad compressed data.
TEST(ksGZipInflateStream, DestinationFailureIsNotAZLibError) {
  class FullDestination : public TMemoryStream {
   public:
    // Accepts no bytes at all.
    int64_t Write(const void*, int64_t) override { return 0; }
  };
  const Bytes gz = GZipMember(ToBytes("content"));
  FullDestination destination;
  TksGZipInflateStream stream(destination);
  // The destination's write failure surfaces as EWriteError, not as EksZLibError.
  EXPECT_THROW(stream.Write(gz.data(), static_cast<int64_t>(gz.size())), EWriteError);
}

// Records the largest single write, to check the piece size handed to the destination.
class PieceRecorder : public TMemoryStream {
 public:
  int64_t Write(const void* buffer, int64_t count) override {
    // Keeps the largest count passed in one call, then stores the bytes as usual.
    LargestWrite = std::max(LargestWrite, count);
    return TMemoryStream::Write(buffer, count);
  }
  int64_t LargestWrite = 0;
};

class GzipProgramFixture : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-gzip-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
  }
  // Removes the folder and everything gzip wrote into it.
  void TearDown() override { std::filesystem::remove_all(Folder); }
  std::filesystem::path Folder;
};

TEST_F(GzipProgramFixture, DecodesAFileMadeByGzipExactly) {
  // Text compresses into Huffman blocks, noise into stored blocks.
  Bytes content = SampleText(200000, 10);
  // The content totals 320000 bytes: 200000 of text, 70000 of noise, then 50000 of text.
  const Bytes noise = NoiseBytes(70000, 11);
  content.insert(content.end(), noise.begin(), noise.end());
  const Bytes tail = SampleText(50000, 12);
  content.insert(content.end(), tail.begin(), tail.end());

  const std::filesystem::path plain = Folder / "content.bin";
  const std::filesystem::path packed = Folder / "content.bin.gz";
  std::ofstream(plain, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
  // -k keeps the plain file and writes content.bin.gz next to it; the path is single-quoted for
  // the shell.
  const std::string command = "gzip -9 -k '" + plain.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "the gzip program is needed for this test";

  const struct {
    const char* Name;
    int64_t WriteSize;
  } rows[] = {{"whole file in one write", 0}, {"writes of 4093 bytes", 4093}, {"byte by byte", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TFileStream source(packed.string(), fmOpenRead);
    uint8_t header[4];
    source.ReadBuffer(header, 4);
    // Bit 0x08 of the flags byte shows that the member carries a file name, so name parsing is
    // covered.
    EXPECT_NE(header[3] & 0x08, 0) << "gzip stores the file name";
    // Back to the start so the whole member is decoded.
    source.SetPosition(0);

    PieceRecorder destination;
    TksGZipInflateStream stream(destination);
    if (row.WriteSize == 0) {
      // A WriteSize of 0 selects CopyFrom for the whole file instead of the write loop.
      stream.CopyFrom(source, 0);
    } else {
      std::vector<uint8_t> chunk(static_cast<size_t>(row.WriteSize));
      // Reads until Read returns 0, and the last read may be shorter than WriteSize; 4093-byte
      // writes end at points that shift against the data's structure.
      for (int64_t n; (n = source.Read(chunk.data(), row.WriteSize)) > 0;) {
        ASSERT_EQ(stream.Write(chunk.data(), n), n);
      }
    }
    EXPECT_TRUE(stream.IsTrailerVerified());
    // Size counts compressed bytes, so it equals the size of the .gz file.
    EXPECT_EQ(stream.Size(), source.Size());
    // However large the writes, the destination never gets more than 16384 bytes in one call.
    EXPECT_LE(destination.LargestWrite, 16384);
    EXPECT_TRUE(StreamBytes(destination) == content) << "decoded bytes differ";
  }
}

}  // namespace
}  // namespace tarvik
