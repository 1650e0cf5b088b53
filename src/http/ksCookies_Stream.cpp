// The cookie list in a byte stream: a count and every cookie's fields as typed values, each a
// type byte followed by its little-endian data, with the type bytes of the component stream.
#include <cstring>
#include <limits>
#include <vector>

#include "http/ksCookies.h"
#include "platform/ComponentStream.h"
#include "util/ksWUtils.h"

namespace tarvik {

namespace {

// The component stream has no dates; the cookie stream adds this one type.
constexpr uint8_t kDateValue = 17;

class CookieValueWriter {
 public:
  void WriteInteger(int64_t AValue) {
    if (AValue >= std::numeric_limits<int8_t>::min() &&
        AValue <= std::numeric_limits<int8_t>::max()) {
      WriteByte(vaInt8);
      WriteLittleEndian(static_cast<int8_t>(AValue));
    } else if (AValue >= std::numeric_limits<int16_t>::min() &&
               AValue <= std::numeric_limits<int16_t>::max()) {
      WriteByte(vaInt16);
      WriteLittleEndian(static_cast<int16_t>(AValue));
    } else if (AValue >= std::numeric_limits<int32_t>::min() &&
               AValue <= std::numeric_limits<int32_t>::max()) {
      WriteByte(vaInt32);
      WriteLittleEndian(static_cast<int32_t>(AValue));
    } else {
      WriteByte(vaInt64);
      WriteLittleEndian(AValue);
    }
  }

  void WriteBoolean(bool AValue) { WriteByte(AValue ? vaTrue : vaFalse); }

  void WriteDate(TDateTime AValue) {
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof(bits));
    WriteByte(kDateValue);
    WriteLittleEndian(bits);
  }

  // UTF-16 unless UTF-8 is shorter; 8-bit texts of ASCII alone take the short or long text type.
  // Bytes that are not UTF-8 have no UTF-16 form and stay as they are in a UTF-8 value.
  void WriteText(const std::string& AText) {
    if (AText.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw EWriteError("Text too long for a stream");
    const std::u16string units = Utf16FromUtf8(AText);
    if (Utf8FromUtf16(units) != AText) {
      WriteLongText(vaUTF8String, AText);
    } else if (AText.size() >= 2 * units.size()) {
      WriteByte(vaWString);
      WriteLittleEndian(static_cast<int32_t>(units.size()));
      for (char16_t unit : units) WriteLittleEndian(static_cast<uint16_t>(unit));
    } else if (!IsAscii(AText)) {
      WriteLongText(vaUTF8String, AText);
    } else if (AText.size() > 255) {
      WriteLongText(vaLString, AText);
    } else {
      WriteByte(vaString);
      WriteByte(static_cast<uint8_t>(AText.size()));
      FBuffer += AText;
    }
  }

  const std::string& Bytes() const { return FBuffer; }

 private:
  static bool IsAscii(const std::string& AText) {
    for (char c : AText)
      if (static_cast<uint8_t>(c) >= 0x80) return false;
    return true;
  }

  void WriteByte(uint8_t AValue) { FBuffer += static_cast<char>(AValue); }

  template <class Int>
  void WriteLittleEndian(Int AValue) {
    auto bits = static_cast<std::make_unsigned_t<Int>>(AValue);
    for (size_t i = 0; i < sizeof(Int); ++i) {
      WriteByte(static_cast<uint8_t>(bits & 0xFF));
      bits >>= 8;
    }
  }

  void WriteLongText(uint8_t AType, const std::string& ABytes) {
    WriteByte(AType);
    WriteLittleEndian(static_cast<int32_t>(ABytes.size()));
    FBuffer += ABytes;
  }

  std::string FBuffer;
};

// Reads what CookieValueWriter writes. A value of an unexpected type, or one that runs past the
// stream's end, raises EReadError; a length is checked against the bytes left before anything
// is allocated for it.
class CookieValueReader {
 public:
  explicit CookieValueReader(TStream& AStream) : FStream(AStream), FEnd(AStream.Size()) {}

  int64_t ReadInteger() { return ReadIntegerOfType(ReadByte(), false); }
  // A 64-bit value is written for a max-age beyond 32 bits, so it must read back.
  int64_t ReadInt64() { return ReadIntegerOfType(ReadByte(), true); }

  bool ReadBoolean() {
    switch (ReadByte()) {
      case vaFalse:
        return false;
      case vaTrue:
        return true;
      default:
        Fail();
    }
  }

  TDateTime ReadDate() {
    if (ReadByte() != kDateValue) Fail();
    const auto bits = ReadLittleEndian<uint64_t>();
    TDateTime value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }

  std::string ReadText() {
    switch (ReadByte()) {
      case vaString:
        return ReadBytes(ReadByte());
      case vaLString:
      case vaUTF8String:
        return ReadBytes(ReadLength());
      case vaWString: {
        const size_t count = ReadLength();
        const std::string bytes = ReadBytes(count * 2);
        std::u16string units(count, u'\0');
        for (size_t i = 0; i < count; ++i)
          units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                           static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
        return Utf8FromUtf16(units);
      }
      default:
        Fail();
    }
  }

 private:
  [[noreturn]] static void Fail() { throw EReadError("Invalid cookie stream"); }

  std::string ReadBytes(size_t ACount) {
    if (static_cast<int64_t>(ACount) > FEnd - FStream.Position()) Fail();
    std::string bytes(ACount, '\0');
    FStream.ReadBuffer(bytes.data(), static_cast<int64_t>(ACount));
    return bytes;
  }

  uint8_t ReadByte() { return static_cast<uint8_t>(ReadBytes(1)[0]); }

  template <class Int>
  Int ReadLittleEndian() {
    const std::string bytes = ReadBytes(sizeof(Int));
    std::make_unsigned_t<Int> bits = 0;
    for (size_t i = sizeof(Int); i-- > 0;)
      bits = static_cast<decltype(bits)>((bits << 8) | static_cast<uint8_t>(bytes[i]));
    return static_cast<Int>(bits);
  }

  size_t ReadLength() {
    const auto length = ReadLittleEndian<int32_t>();
    if (length < 0) Fail();
    return static_cast<size_t>(length);
  }

  int64_t ReadIntegerOfType(uint8_t AType, bool AAllow64Bit) {
    switch (AType) {
      case vaInt8:
        return ReadLittleEndian<int8_t>();
      case vaInt16:
        return ReadLittleEndian<int16_t>();
      case vaInt32:
        return ReadLittleEndian<int32_t>();
      case vaInt64:
        if (AAllow64Bit) return ReadLittleEndian<int64_t>();
        Fail();
      default:
        Fail();
    }
  }

  TStream& FStream;
  int64_t FEnd;
};

void WriteCookie(CookieValueWriter& AWriter, const TksCookieItem& ACookie) {
  AWriter.WriteInteger(ACookie.Format());
  AWriter.WriteText(ACookie.Name());
  AWriter.WriteText(ACookie.Value());
  AWriter.WriteDate(ACookie.Expires());
  AWriter.WriteText(ACookie.Domain());
  AWriter.WriteText(ACookie.Path());
  AWriter.WriteBoolean(ACookie.Secure());
  AWriter.WriteText(ACookie.Comment());
  AWriter.WriteInteger(ACookie.MaxAge());
  AWriter.WriteInteger(ACookie.Version());
  AWriter.WriteText(ACookie.CommentURL());
  AWriter.WriteBoolean(ACookie.Discard());
  AWriter.WriteText(ACookie.Port());
  AWriter.WriteText(ACookie.CookieData());
}

TksCookieFormat ReadFormat(CookieValueReader& AReader) {
  const int64_t format = AReader.ReadInteger();
  if (format < cfNetscape || format > cfRFC2965) throw EReadError("Invalid cookie stream");
  return static_cast<TksCookieFormat>(format);
}

void ReadCookie(CookieValueReader& AReader, TksCookieItem& ACookie) {
  ACookie.SetFormat(ReadFormat(AReader));
  ACookie.SetName(AReader.ReadText());
  ACookie.SetValue(AReader.ReadText());
  const TDateTime expires = AReader.ReadDate();
  ACookie.SetDomain(AReader.ReadText());
  ACookie.SetPath(AReader.ReadText());
  ACookie.SetSecure(AReader.ReadBoolean());
  ACookie.SetComment(AReader.ReadText());
  // The stored expiry wins over the one that setting a max-age would derive from now.
  ACookie.SetMaxAge(AReader.ReadInt64());
  ACookie.SetExpires(expires);
  ACookie.SetVersion(static_cast<int32_t>(AReader.ReadInteger()));
  ACookie.SetCommentURL(AReader.ReadText());
  ACookie.SetDiscard(AReader.ReadBoolean());
  ACookie.SetPort(AReader.ReadText());
  ACookie.SetCookieData(AReader.ReadText());
}

}  // namespace

void TksCookieList::Save(TStream& AStream) const {
  CookieValueWriter writer;
  writer.WriteInteger(Count());
  for (int i = 0; i < Count(); ++i) WriteCookie(writer, *Items(i));
  AStream.WriteBuffer(writer.Bytes().data(), static_cast<int64_t>(writer.Bytes().size()));
}

// Every cookie is read before any is appended, so a damaged stream adds no half-read cookie.
void TksCookieList::Load(TStream& AStream) {
  CookieValueReader reader(AStream);
  const int64_t count = reader.ReadInteger();
  if (count < 0) throw EReadError("Invalid cookie stream");
  std::vector<std::unique_ptr<TksCookieItem>> cookies;
  for (int64_t i = 0; i < count; ++i) {
    cookies.push_back(std::make_unique<TksCookieItem>(nullptr));
    ReadCookie(reader, *cookies.back());
  }
  BeginUpdate();
  for (const auto& cookie : cookies) Add()->Assign(*cookie);
  EndUpdate();
}

}  // namespace tarvik
