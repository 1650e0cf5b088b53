// The cookie list in a byte stream: a count and every cookie's fields as typed values, each a
// type byte followed by its little-endian data, with the type bytes of the component stream.
#include <cstring>
#include <vector>

#include "http/ksCookies.h"
#include "platform/ComponentStream.h"

namespace tarvik {

namespace {

// The component stream has no dates; the cookie stream adds this one type.
constexpr uint8_t kDateValue = 17;

// The cookie fields are typed values of the component stream, with one type of their own.
class CookieValueWriter : public TValueWriter {
 public:
  void WriteDate(TDateTime AValue) {
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof(bits));
    WriteByte(kDateValue);
    WriteLittleEndian(bits);
  }
};

class CookieValueReader : public TValueReader {
 public:
  using TValueReader::TValueReader;

  TDateTime ReadDate() {
    if (ReadByte() != kDateValue) throw EReadError("Invalid cookie stream");
    const auto bits = ReadLittleEndian<uint64_t>();
    TDateTime value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }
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
  const int64_t format = AReader.ReadInteger(false);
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
  // A max-age beyond 32 bits is written as a 64-bit value, so it must read back.
  ACookie.SetMaxAge(AReader.ReadInteger(true));
  ACookie.SetExpires(expires);
  ACookie.SetVersion(static_cast<int32_t>(AReader.ReadInteger(false)));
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
  const int64_t start = AStream.Position();
  CookieValueReader reader(ReadRest(AStream));
  const int64_t count = reader.ReadInteger(false);
  if (count < 0) throw EReadError("Invalid cookie stream");
  std::vector<std::unique_ptr<TksCookieItem>> cookies;
  for (int64_t i = 0; i < count; ++i) {
    cookies.push_back(std::make_unique<TksCookieItem>(nullptr));
    ReadCookie(reader, *cookies.back());
  }
  AStream.SetPosition(start + static_cast<int64_t>(reader.Consumed()));
  BeginUpdate();
  for (const auto& cookie : cookies) Add()->Assign(*cookie);
  EndUpdate();
}

}  // namespace tarvik
