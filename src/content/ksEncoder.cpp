/*
 * Converts a stream to or from Base64, quoted-printable or UUencode, or copies it unchanged for
 * cmNone and cm8Bit; Encode and Decode dispatch on the encode method to one routine per format.
 * The string overloads wrap the text in memory streams and rewind them, the static overloads do
 * the same through a temporary encoder, and EncodeToString also turns off line breaks. Each
 * routine reads from the source's current position. It reports progress in source bytes against
 * the remaining size, and takes its line length from EffectiveCharsPerLine.
 */
#include "content/ksEncoder.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <vector>

namespace tarvik {

namespace {

constexpr const char* SksWrongSymbols = "Wrong symbols in source stream.";
constexpr const char* SksUnsupportedFormat = "Unsupported format.";

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kDefaultCharsPerLine = 76;
// A UU line's length character holds a 6-bit count, so no line may carry more bytes.
constexpr int kMaxUULineBytes = 63;

int Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Zero is written as a backquote rather than a space; UUValue maps both back to 0, since (96 - 32)
// & 0x3F is 0.
char UUChar(int AValue) {
  return AValue == 0 ? '`' : static_cast<char>(AValue + 32);
}
// Example: 'M' (77) gives 45.
int UUValue(uint8_t c) {
  return (c - 32) & 0x3F;
}

void WriteText(TStream& ADestination, const std::string& AText) {
  ADestination.WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
}

// Clamped to zero when the position lies past the end.
int64_t RemainingSize(TStream& AStream) {
  return std::max<int64_t>(AStream.Size() - AStream.Position(), 0);
}

// Reads a stream line by line; lines end at LF, with a CR before it removed.
class LineReader {
 public:
  explicit LineReader(TStream& AStream) : FStream(AStream) {}
  // False once the stream is exhausted. AHadBreak tells whether the line ended in a line break.
  bool ReadLine(std::string& ALine, bool& AHadBreak) {
    for (;;) {
      const size_t lf = FBuffer.find('\n', FStart);
      if (lf != std::string::npos) {
        ALine.assign(FBuffer, FStart, lf - FStart);
        FStart = lf + 1;
        if (!ALine.empty() && ALine.back() == '\r') ALine.pop_back();
        AHadBreak = true;
        return true;
      }
      if (!Fill()) break;
    }
    // A last line without a break is returned once; an empty remainder means the stream is
    // exhausted.
    if (FStart >= FBuffer.size()) return false;
    ALine.assign(FBuffer, FStart);
    FStart = FBuffer.size();
    AHadBreak = false;
    return true;
  }
  // Bytes taken from the stream minus those still buffered, that is, the source bytes of the lines
  // returned so far.
  int64_t Consumed() const { return FConsumed - static_cast<int64_t>(FBuffer.size() - FStart); }

 private:
  // Drops the already-returned prefix before appending, so the buffer holds only unread data plus
  // the new block.
  bool Fill() {
    std::array<char, 8192> block;
    const int64_t read = FStream.Read(block.data(), block.size());
    if (read <= 0) return false;
    FBuffer.erase(0, FStart);
    FStart = 0;
    FBuffer.append(block.data(), static_cast<size_t>(read));
    FConsumed += read;
    return true;
  }
  TStream& FStream;
  std::string FBuffer;
  size_t FStart = 0;
  int64_t FConsumed = 0;
};

}  // namespace

TksEncoder::TksEncoder(TComponent* AOwner) : TComponent(AOwner) {}

// A value below 1 means the default of 76; each format then bounds it.
int TksEncoder::EffectiveCharsPerLine() const {
  const int chars = FCharsPerLine < 1 ? kDefaultCharsPerLine : FCharsPerLine;
  switch (FEncodeMethod) {
    case cmQuotedPrintable:
      return std::clamp(chars, 4, 132);
    case cmBase64: {
      // Base64 lines never go below 76 characters, and longer ones are rounded to a multiple of 4.
      if (chars < kDefaultCharsPerLine) return kDefaultCharsPerLine;
      // Round half to even, as the line length has always been computed.
      const int previous = std::fegetround();
      // nearbyint follows the current rounding mode, so the mode is set explicitly and restored
      // after, leaving the caller's mode unchanged.
      std::fesetround(FE_TONEAREST);
      // Examples: 78 gives 19.75 and so 80; 77 gives 19.5, rounded to 20, so 80; 81 gives 20.5,
      // rounded to 20, also 80.
      const double groups = std::nearbyint(chars / 4.0 + 0.25);
      std::fesetround(previous);
      return static_cast<int>(groups) * 4;
    }
    case cmUUEncode:
      return std::clamp(chars, 3, 132);
    default:
      return chars;
  }
}

void TksEncoder::DoProgress(int64_t ABytesProceed, int64_t ATotalBytes) {
  if (OnProgress) OnProgress(this, ABytesProceed, ATotalBytes);
}

void TksEncoder::Encode(TStream& ASource, TStream& ADestination) {
  switch (FEncodeMethod) {
    case cmBase64:
      return EncodeBase64(ASource, ADestination);
    case cmQuotedPrintable:
      return EncodeQuotedPrintable(ASource, ADestination);
    case cmUUEncode:
      return EncodeUU(ASource, ADestination);
    case cmNone:
    case cm8Bit:
      return Copy(ASource, ADestination);
  }
  // An encode method outside the switch falls through to this error.
  throw EksEncoderError(SksUnsupportedFormat);
}

void TksEncoder::Decode(TStream& ASource, TStream& ADestination) {
  switch (FEncodeMethod) {
    case cmBase64:
      return DecodeBase64(ASource, ADestination);
    case cmQuotedPrintable:
      return DecodeQuotedPrintable(ASource, ADestination);
    case cmUUEncode:
      return DecodeUU(ASource, ADestination);
    case cmNone:
    case cm8Bit:
      return Copy(ASource, ADestination);
  }
  throw EksEncoderError(SksUnsupportedFormat);
}

std::string TksEncoder::Encode(TStream& ASource) {
  TMemoryStream output;
  Encode(ASource, output);
  return std::string(reinterpret_cast<const char*>(output.Memory()),
                     static_cast<size_t>(output.Size()));
}

std::string TksEncoder::Encode(const std::string& ASource) {
  TMemoryStream input;
  WriteText(input, ASource);
  input.SetPosition(0);
  return Encode(input);
}

void TksEncoder::Decode(const std::string& ASource, TStream& ADestination) {
  TMemoryStream input;
  WriteText(input, ASource);
  input.SetPosition(0);
  Decode(input, ADestination);
}

std::string TksEncoder::Decode(const std::string& ASource) {
  TMemoryStream output;
  Decode(ASource, output);
  return std::string(reinterpret_cast<const char*>(output.Memory()),
                     static_cast<size_t>(output.Size()));
}

void TksEncoder::Encode(TStream& ASource, TStream& ADestination, TksEncodeMethod AMethod) {
  TksEncoder encoder;
  encoder.SetEncodeMethod(AMethod);
  encoder.Encode(ASource, ADestination);
}

std::string TksEncoder::Encode(const std::string& ASource, TksEncodeMethod AMethod) {
  TksEncoder encoder;
  encoder.SetEncodeMethod(AMethod);
  return encoder.Encode(ASource);
}

void TksEncoder::Decode(TStream& ASource, TStream& ADestination, TksEncodeMethod AMethod) {
  TksEncoder encoder;
  encoder.SetEncodeMethod(AMethod);
  encoder.Decode(ASource, ADestination);
}

std::string TksEncoder::Decode(const std::string& ASource, TksEncodeMethod AMethod) {
  TksEncoder encoder;
  encoder.SetEncodeMethod(AMethod);
  return encoder.Decode(ASource);
}

std::string TksEncoder::EncodeToString(TStream& ASource, TksEncodeMethod AMethod) {
  TksEncoder encoder;
  encoder.SetEncodeMethod(AMethod);
  encoder.SetSuppressCrlf(true);
  return encoder.Encode(ASource);
}

std::string TksEncoder::EncodeToString(const std::string& ASource, TksEncodeMethod AMethod) {
  TksEncoder encoder;
  encoder.SetEncodeMethod(AMethod);
  encoder.SetSuppressCrlf(true);
  return encoder.Encode(ASource);
}

void TksEncoder::Copy(TStream& ASource, TStream& ADestination) {
  // Copies everything from the current position on, with progress reported only at the start and
  // the end.
  const int64_t total = RemainingSize(ASource);
  DoProgress(0, total);
  if (total > 0) ADestination.CopyFrom(ASource, total);
  DoProgress(total, total);
}

// --- Base64 ---

void TksEncoder::EncodeBase64(TStream& ASource, TStream& ADestination) {
  const int64_t total = RemainingSize(ASource);
  // Three source bytes make four characters, so 76 characters per line read 57 bytes per line.
  const int lineBytes = EffectiveCharsPerLine() * 3 / 4;
  std::vector<uint8_t> input(static_cast<size_t>(lineBytes));
  int64_t done = 0;
  DoProgress(0, total);
  for (int64_t read; (read = ASource.Read(input.data(), lineBytes)) > 0;) {
    std::string line;
    // The break goes before each line but the first, so the output never ends in CR LF; with
    // SuppressCrlf the lines run together.
    if (done > 0 && !FSuppressCrlf) line = "\r\n";
    for (int64_t i = 0; i < read; i += 3) {
      const int64_t n = std::min<int64_t>(3, read - i);
      // A short final group is zero-filled and its missing characters written as '=': the single
      // byte "M" gives "TQ==".
      const uint32_t group =
          (input[i] << 16) | (n > 1 ? input[i + 1] << 8 : 0) | (n > 2 ? input[i + 2] : 0);
      line += kBase64Alphabet[(group >> 18) & 0x3F];
      line += kBase64Alphabet[(group >> 12) & 0x3F];
      line += n > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
      line += n > 2 ? kBase64Alphabet[group & 0x3F] : '=';
    }
    WriteText(ADestination, line);
    done += read;
    DoProgress(done, total);
  }
  DoProgress(done, total);
}

void TksEncoder::DecodeBase64(TStream& ASource, TStream& ADestination) {
  const int64_t total = RemainingSize(ASource);
  // Reads at least 4 bytes at a time, whatever FBatchSize says.
  std::vector<uint8_t> input(static_cast<size_t>(std::max(FBatchSize, 4)));
  uint32_t bits = 0;
  int bitCount = 0;
  int64_t done = 0;
  DoProgress(0, total);
  for (int64_t read; (read = ASource.Read(input.data(), static_cast<int64_t>(input.size()))) > 0;) {
    std::string output;
    for (int64_t i = 0; i < read; ++i) {
      const uint8_t c = input[i];
      // Line breaks, spaces and padding are skipped wherever they stand; any other byte outside
      // the alphabet throws.
      if (c == '\r' || c == '\n' || c == ' ' || c == '=') continue;
      const int value = Base64Value(c);
      if (value < 0) throw EksEncoderError(SksWrongSymbols);
      // bits and bitCount carry over between blocks, so a group split across two reads still
      // decodes. A byte leaves whenever 8 bits are pending: "TQ" gives 0x4D with 4 bits left over.
      bits = (bits << 6) | static_cast<uint32_t>(value);
      bitCount += 6;
      if (bitCount >= 8) {
        bitCount -= 8;
        output.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
      }
    }
    WriteText(ADestination, output);
    done += read;
    DoProgress(done, total);
  }
  DoProgress(done, total);
}

// --- Quoted-printable ---

void TksEncoder::EncodeQuotedPrintable(TStream& ASource, TStream& ADestination) {
  const int64_t total = RemainingSize(ASource);
  // A soft break follows once a line exceeds this: 76 gives 70. A line can then reach 73
  // characters with a last escape, plus the break's "=", and still stay within 76.
  const int softBreakAfter = EffectiveCharsPerLine() - 6;
  std::array<uint8_t, 8192> input;
  int lineLength = 0;
  int64_t done = 0;
  // A CR at the end of one block may begin a CR LF that the next block completes.
  bool pendingCr = false;
  DoProgress(0, total);
  // The break is put before the text that would extend an overlong line, so an escape is never
  // split across lines.
  const auto put = [&](std::string& out, const std::string& text) {
    if (lineLength > softBreakAfter) {
      out += "=\r\n";
      lineLength = 0;
    }
    out += text;
    lineLength += static_cast<int>(text.size());
  };
  for (int64_t read; (read = ASource.Read(input.data(), input.size())) > 0;) {
    std::string out;
    for (int64_t i = 0; i < read; ++i) {
      const uint8_t c = input[i];
      if (pendingCr) {
        pendingCr = false;
        // Only CR LF becomes a real line break, resetting the line length; a CR followed by
        // anything else is written as "=0D" before that byte is handled.
        if (c == '\n') {
          out += "\r\n";
          lineLength = 0;
          continue;
        }
        put(out, "=0D");
      }
      if (c == '\r') {
        pendingCr = true;
      } else if ((c >= 32 && c <= 60) || (c >= 62 && c <= 126)) {
        put(out, std::string(1, static_cast<char>(c)));
      } else {
        put(out, Format("=%2.2X", c));
      }
    }
    WriteText(ADestination, out);
    done += read;
    DoProgress(done, total);
  }
  // A CR as the very last byte has no LF to pair with.
  if (pendingCr) {
    std::string out;
    put(out, "=0D");
    WriteText(ADestination, out);
  }
  DoProgress(done, total);
}

void TksEncoder::DecodeQuotedPrintable(TStream& ASource, TStream& ADestination) {
  const int64_t total = RemainingSize(ASource);
  LineReader reader(ASource);
  std::string line;
  bool hadBreak = false;
  bool breakOwed = false;
  DoProgress(0, total);
  while (reader.ReadLine(line, hadBreak)) {
    // The previous line's break is written only now, so that a soft break ("=" at the end) can
    // cancel it. Each hard break comes out as CR LF, whichever form the source used.
    std::string out = breakOwed ? "\r\n" : "";
    const bool softBreak = !line.empty() && line.back() == '=';
    if (softBreak) line.pop_back();
    for (size_t i = 0; i < line.size(); ++i) {
      // An escape needs two characters after "=", so "=41" decodes to "A", while "=ZZ", or a "="
      // too near the end, is kept literally.
      const bool escape = line[i] == '=' && i + 2 < line.size();
      const int high = escape ? HexValue(static_cast<uint8_t>(line[i + 1])) : -1;
      const int low = escape ? HexValue(static_cast<uint8_t>(line[i + 2])) : -1;
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      } else {
        out.push_back(line[i]);
      }
    }
    breakOwed = hadBreak && !softBreak;
    WriteText(ADestination, out);
    DoProgress(reader.Consumed(), total);
  }
  // The last line's break is owed only if that line ended in one.
  if (breakOwed) WriteText(ADestination, "\r\n");
  DoProgress(reader.Consumed(), total);
}

// --- UUencode ---

void TksEncoder::EncodeUU(TStream& ASource, TStream& ADestination) {
  const int64_t total = RemainingSize(ASource);
  // Capped at 63, the most the length character can hold; the default 76 gives 57 bytes.
  const int lineBytes = std::min(EffectiveCharsPerLine() * 3 / 4, kMaxUULineBytes);
  std::vector<uint8_t> input(static_cast<size_t>(lineBytes));
  int64_t done = 0;
  DoProgress(0, total);
  for (int64_t read; (read = ASource.Read(input.data(), lineBytes)) > 0;) {
    // The first character is the byte count: 57 gives 'Y' (57 + 32 = 89).
    std::string line(1, UUChar(static_cast<int>(read)));
    for (int64_t i = 0; i < read; i += 3) {
      // Each 3 bytes become 4 characters; a short last group is zero-filled and still written as 4
      // characters.
      const uint32_t group = (input[i] << 16) | (i + 1 < read ? input[i + 1] << 8 : 0) |
                             (i + 2 < read ? input[i + 2] : 0);
      for (int shift = 18; shift >= 0; shift -= 6) line += UUChar((group >> shift) & 0x3F);
    }
    if (!FSuppressCrlf) line += "\r\n";
    WriteText(ADestination, line);
    done += read;
    DoProgress(done, total);
  }
  // The backquote line stands for zero bytes and ends the data; it is left out when nothing was
  // written or line breaks are suppressed.
  if (!FSuppressCrlf && done > 0) WriteText(ADestination, "`\r\n");
  DoProgress(done, total);
}

void TksEncoder::DecodeUU(TStream& ASource, TStream& ADestination) {
  const int64_t total = RemainingSize(ASource);
  LineReader reader(ASource);
  std::string line;
  bool hadBreak = false;
  bool first = true;
  DoProgress(0, total);
  while (reader.ReadLine(line, hadBreak)) {
    // A leading "begin" header line is skipped; only the first line is checked for it.
    if (first && line.rfind("begin", 0) == 0) {
      first = false;
      continue;
    }
    first = false;
    if (line.empty()) continue;
    size_t pos = 0;
    bool finished = false;
    // Lines written without line breaks follow each other directly; each length character says
    // where the next line starts.
    while (pos < line.size()) {
      // A zero count, the backquote end line, stops the whole decode.
      const int count = UUValue(static_cast<uint8_t>(line[pos++]));
      if (count == 0) {
        finished = true;
        break;
      }
      std::string out;
      // Four characters yield up to three bytes, stopping at the count, and characters missing at
      // a line's end count as 0. pos advances by whole groups: for 45 bytes ('M'), 15 groups
      // follow, and the next length character sits 60 characters on.
      for (int produced = 0; produced < count; pos += 4) {
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k)
          group = (group << 6) |
                  (pos + k < line.size() ? UUValue(static_cast<uint8_t>(line[pos + k])) : 0);
        for (int shift = 16; shift >= 0 && produced < count; shift -= 8, ++produced)
          out.push_back(static_cast<char>((group >> shift) & 0xFF));
      }
      WriteText(ADestination, out);
    }
    DoProgress(reader.Consumed(), total);
    if (finished) break;
  }
  DoProgress(reader.Consumed(), total);
}

}  // namespace tarvik
