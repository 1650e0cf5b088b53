/*
 * Turns a component's properties, as described by a TPropertyTable, into a tagged binary record
 * and reads such a record back. WriteComponent has ComponentWriter build the whole record in
 * memory: signature, class name, component name, property list and two closing vaNull bytes. Only
 * then does it write the record to the stream. ReadComponent copies the rest of the stream into a
 * ComponentReader and applies the properties to the root between Loading and Loaded. Property
 * names are paths: dotted ones reach sub-objects and string lists, and collections nest one
 * property list per item. Text is stored as UTF-16 or in an 8-bit form, whichever the size rule in
 * WriteText picks.
 */
#include "platform/ComponentStream.h"

#include <cstring>
#include <limits>

namespace tarvik {

namespace {

// Every record starts with these four bytes; ReadRoot rejects data whose first four bytes differ.
constexpr char kSignature[4] = {'T', 'P', 'F', '0'};
// The writer puts this name after a string-list property's path, as in "Lines.Strings", and the
// reader accepts it in any letter case.
constexpr std::string_view kStringsProperty = "Strings";

// --- UTF-8 and UTF-16 ---------------------------------------------------------------------

// Strict decoding: overlong forms, encoded surrogates and code points past U+10FFFF are not
// UTF-8, so a text holding them has no UTF-16 form.
bool Utf8ToUtf16(std::string_view text, std::u16string& units) {
  units.clear();
  units.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    uint32_t codePoint;
    size_t length;
    uint32_t smallest;
    // The lead byte sets the sequence length and its payload bits. smallest is the lowest code
    // point that length may carry, so overlong forms fail: C0 80 decodes to 0, which is below
    // 0x80.
    if (lead < 0x80) {
      codePoint = lead;
      length = 1;
      smallest = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      codePoint = lead & 0x1F;
      length = 2;
      smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      codePoint = lead & 0x0F;
      length = 3;
      smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      codePoint = lead & 0x07;
      length = 4;
      smallest = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails instead of reading past it.
    if (length > text.size() - i) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return false;
    // Code points above U+FFFF become a surrogate pair. For U+1F600: 0x1F600 - 0x10000 = 0xF600,
    // 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(codePoint));
    }
    i += length;
  }
  return true;
}

// Encodes one code point in one to four bytes. For U+00E9: 0xE9 >> 6 = 3 gives 0xC3, and 0xE9 &
// 0x3F = 0x29 gives 0xA9. Utf16ToUtf8 replaces lone surrogates before they reach this function.
void AppendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// A surrogate without its partner has no UTF-8 form and becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units) {
  constexpr uint32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(units.size() * 3);
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t unit = units[i];
    // A high unit followed by a low unit is one code point. D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600, and the loop skips the low unit.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

// WriteText uses this to decide whether a text may take one of the two non-UTF-8 8-bit forms.
bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

// These kinds move as int64 through GetOrdinal and SetOrdinal. Every other kind goes through the
// text or object accessors.
bool IsOrdinal(TPropertyKind kind) {
  switch (kind) {
    case TPropertyKind::pkInteger:
    case TPropertyKind::pkInt64:
    case TPropertyKind::pkChar:
    case TPropertyKind::pkBoolean:
    case TPropertyKind::pkEnumeration:
    case TPropertyKind::pkSet:
      return true;
    default:
      return false;
  }
}

// --- Writing ------------------------------------------------------------------------------

class ComponentWriter {
 public:
  explicit ComponentWriter(TStream& stream) : FStream(stream) {}

  // The layout written here is the one ReadRoot expects. Any throw along the way leaves FBuffer
  // unwritten, so the stream receives nothing.
  void WriteRoot(TComponent& root, std::string_view className, const TPropertyTable& table) {
    FBuffer.append(kSignature, sizeof(kSignature));
    WriteShortText(className);
    WriteShortText(root.Name());
    WriteProperties(root, table, "");
    WriteByte(vaNull);  // end of the properties
    // ReadRoot fails unless this second vaNull follows the property list.
    WriteByte(vaNull);  // end of the child objects: there are none
    FStream.WriteBuffer(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
  }

 private:
  void WriteByte(uint8_t value) { FBuffer += static_cast<char>(value); }

  // Writes the least significant byte first. An int16_t of -2 becomes 0xFFFE and is written as FE
  // FF.
  template <class Int>
  void WriteLittleEndian(Int value) {
    // Widened, so that the shift after the last byte stays inside the type for 8-bit values.
    uint64_t bits = static_cast<std::make_unsigned_t<Int>>(value);
    for (size_t i = 0; i < sizeof(Int); ++i) {
      WriteByte(static_cast<uint8_t>(bits & 0xFF));
      bits >>= 8;
    }
  }

  // Writes a length byte, then the raw bytes. An empty text is a single zero byte, which WriteSet
  // uses as its terminator.
  void WriteShortText(std::string_view text) {
    if (text.size() > 255)
      throw EWriteError("Text too long for a short text: " + std::string(text));
    WriteByte(static_cast<uint8_t>(text.size()));
    FBuffer.append(text);
  }

  // Each integer takes the smallest type that holds it.
  void WriteInteger(int64_t value) {
    if (value >= std::numeric_limits<int8_t>::min() &&
        value <= std::numeric_limits<int8_t>::max()) {
      WriteByte(vaInt8);
      WriteLittleEndian(static_cast<int8_t>(value));
    } else if (value >= std::numeric_limits<int16_t>::min() &&
               value <= std::numeric_limits<int16_t>::max()) {
      WriteByte(vaInt16);
      WriteLittleEndian(static_cast<int16_t>(value));
    } else if (value >= std::numeric_limits<int32_t>::min() &&
               value <= std::numeric_limits<int32_t>::max()) {
      WriteByte(vaInt32);
      WriteLittleEndian(static_cast<int32_t>(value));
    } else {
      WriteByte(vaInt64);
      WriteLittleEndian(value);
    }
  }

  // Writes the unit count as an int32, then two bytes per unit, low byte first. WriteText's length
  // check keeps the count within int32, since a text never has more units than bytes.
  void WriteWideText(std::u16string_view units) {
    WriteByte(vaWString);
    WriteLittleEndian(static_cast<int32_t>(units.size()));
    for (char16_t unit : units) WriteLittleEndian(static_cast<uint16_t>(unit));
  }

  void WriteLongText(TValueType type, std::string_view bytes) {
    WriteByte(type);
    WriteLittleEndian(static_cast<int32_t>(bytes.size()));
    FBuffer.append(bytes);
  }

  // UTF-16 when that is not longer than UTF-8, else the shortest 8-bit form. Bytes that are not
  // UTF-8 have no UTF-16 form; they are kept as they are in a UTF-8 value, which reads back
  // byte for byte.
  void WriteText(const std::string& text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw EWriteError("Text too long for a stream");
    // How the form is chosen: "abc" has 3 bytes and 3 units, so it is ASCII and goes in vaString.
    // "日本" has 6 bytes and 2 units, and 6 >= 4, so it goes in vaWString. "aé" has 3 bytes and 2
    // units, so it goes in vaUTF8String. An empty text (0 >= 0) is written as vaWString with a
    // count of 0.
    std::u16string units;
    if (!Utf8ToUtf16(text, units)) {
      WriteLongText(vaUTF8String, text);
    } else if (text.size() >= 2 * units.size()) {
      WriteWideText(units);
    } else if (!IsAscii(text)) {
      WriteLongText(vaUTF8String, text);
    } else if (text.size() > 255) {
      WriteLongText(vaLString, text);
    } else {
      WriteByte(vaString);
      WriteShortText(text);
    }
  }

  // The text rule for one character: a code unit below 128 takes one UTF-8 byte, any other at
  // least two, so only ASCII stays 8-bit.
  void WriteChar(char16_t unit) {
    // A unit above 0x7F, including a lone surrogate, is written as one UTF-16 unit. ReadChar reads
    // that back as the same unit.
    if (unit < 0x80) {
      WriteByte(vaString);
      WriteShortText(std::string(1, static_cast<char>(unit)));
    } else {
      WriteWideText(std::u16string_view(&unit, 1));
    }
  }

  void WriteIdent(std::string_view name) {
    WriteByte(vaIdent);
    WriteShortText(name);
  }

  // The ordinal indexes info.ValueNames. A value outside that range raises EWriteError, which
  // abandons the whole record before anything reaches the stream.
  static const std::string& ValueName(const TPropertyInfo& info, int64_t ordinal) {
    if (ordinal < 0 || ordinal >= static_cast<int64_t>(info.ValueNames.size()))
      throw EWriteError("Invalid property value of " + info.Name);
    return info.ValueNames[static_cast<size_t>(ordinal)];
  }

  // Bit n of members writes name n. 0b101 writes names 0 and 2, then the empty name. The loop
  // stops as soon as no bits are left.
  void WriteSet(const TPropertyInfo& info, uint64_t members) {
    WriteByte(vaSet);
    for (size_t bit = 0; bit < 64 && members != 0; ++bit, members >>= 1)
      if (members & 1) WriteShortText(ValueName(info, static_cast<int64_t>(bit)));
    WriteByte(0);  // the empty name ends the set
  }

  void WriteOrdinalValue(const TPropertyInfo& info, int64_t value) {
    switch (info.Kind) {
      case TPropertyKind::pkInteger:
      case TPropertyKind::pkInt64:
        WriteInteger(value);
        break;
      case TPropertyKind::pkChar:
        WriteChar(static_cast<char16_t>(value));
        break;
      case TPropertyKind::pkBoolean:
        // Any nonzero value is stored as vaTrue.
        WriteByte(value ? vaTrue : vaFalse);
        break;
      case TPropertyKind::pkEnumeration:
        WriteIdent(ValueName(info, value));
        break;
      case TPropertyKind::pkSet:
        WriteSet(info, static_cast<uint64_t>(value));
        break;
      default:
        break;
    }
  }

  // An empty list writes nothing, so reading that record leaves the target list's lines as they
  // are.
  void WriteStrings(TStrings& lines, const std::string& path) {
    if (lines.Count() == 0) return;
    WriteShortText(path + "." + std::string(kStringsProperty));
    WriteByte(vaList);
    for (int i = 0; i < lines.Count(); ++i) WriteText(lines[i]);
    WriteByte(vaNull);
  }

  // A collection is written also when it is empty.
  void WriteCollection(TCollection& collection, const TPropertyTable& itemTable,
                       const std::string& path) {
    // The collection path comes first, then vaCollection. Each item is vaList, its properties with
    // paths relative to the item, and vaNull. A final vaNull ends the collection.
    WriteShortText(path);
    WriteByte(vaCollection);
    for (int i = 0; i < collection.Count(); ++i) {
      WriteByte(vaList);
      WriteProperties(*collection.GetItem(i), itemTable, "");
      WriteByte(vaNull);
    }
    WriteByte(vaNull);
  }

  // An ordinal equal to StoredDefault is skipped, and so are empty text and reference values. A
  // sub-object has no record of its own: its properties appear at this level under "path."
  // prefixes, such as "Font.Size". Properties whose object accessor returns null write nothing.
  void WriteProperty(TObject& object, const TPropertyInfo& info, std::string_view prefix) {
    const std::string path = std::string(prefix) + info.Name;
    if (IsOrdinal(info.Kind)) {
      const int64_t value = info.GetOrdinal(object);
      if (value == info.StoredDefault) return;
      WriteShortText(path);
      WriteOrdinalValue(info, value);
      return;
    }
    switch (info.Kind) {
      case TPropertyKind::pkText:
      case TPropertyKind::pkReference: {
        const std::string text = info.GetText(object);
        if (text.empty()) return;
        WriteShortText(path);
        if (info.Kind == TPropertyKind::pkText)
          WriteText(text);
        else
          WriteIdent(text);
        break;
      }
      case TPropertyKind::pkObject:
        if (TObject* sub = info.GetObject(object)) WriteProperties(*sub, *info.Table, path + ".");
        break;
      case TPropertyKind::pkStrings:
        if (TObject* lines = info.GetObject(object))
          WriteStrings(static_cast<TStrings&>(*lines), path);
        break;
      case TPropertyKind::pkCollection:
        if (TObject* items = info.GetObject(object))
          WriteCollection(static_cast<TCollection&>(*items), *info.Table, path);
        break;
      default:
        break;
    }
  }

  // Properties are written in table order. The caller writes the vaNull that ends the list.
  void WriteProperties(TObject& object, const TPropertyTable& table, std::string_view prefix) {
    for (const TPropertyInfo& info : table) WriteProperty(object, info, prefix);
  }

  TStream& FStream;
  // The whole component is built here and handed to the stream at once, so that a stream
  // never receives half a component from a writer that failed on the way.
  std::string FBuffer;
};

// --- Reading ------------------------------------------------------------------------------

class ComponentReader {
 public:
  // The reader parses its own copy of the bytes, from FPosition.
  explicit ComponentReader(std::vector<uint8_t> data) : FData(std::move(data)) {}

  // ReadComponent uses this count to place the stream just after the record.
  size_t Consumed() const { return FPosition; }

  void ReadRoot(TComponent& root, const TPropertyTable& table) {
    if (std::memcmp(Take(sizeof(kSignature)), kSignature, sizeof(kSignature)) != 0)
      Fail("Invalid stream format");
    // The class name is read and ignored.
    ReadShortText();  // the class name: whatever was written, it is read into this root
    root.SetName(ReadShortText());
    ReadProperties(root, table);
    // The byte after the root's property list must be vaNull, the marker that ends the child
    // objects.
    if (ReadByte() != vaNull) Fail("Child objects are not read into this component");
  }

 private:
  // Every parse error becomes EReadError, which ReadComponent catches.
  [[noreturn]] static void Fail(const std::string& message) { throw EReadError(message); }

  size_t Remaining() const { return FData.size() - FPosition; }

  // Every length field is checked against the bytes that are left before anything is
  // allocated for it, so a damaged length cannot ask for more memory than the data holds.
  const uint8_t* Take(size_t count) {
    // Each read checks its byte count against what is left before it touches FData.
    if (count > Remaining()) Fail("Stream read error");
    const uint8_t* bytes = FData.data() + FPosition;
    FPosition += count;
    return bytes;
  }

  uint8_t ReadByte() { return *Take(1); }

  // Lets the loops test for their vaNull terminator without consuming it.
  uint8_t PeekByte() {
    if (Remaining() == 0) Fail("Stream read error");
    return FData[FPosition];
  }

  // Rebuilds the value from the last byte to the first. FE FF gives 0xFFFE, which is an int16_t of
  // -2.
  template <class Int>
  Int ReadLittleEndian() {
    const uint8_t* bytes = Take(sizeof(Int));
    std::make_unsigned_t<Int> bits = 0;
    for (size_t i = sizeof(Int); i-- > 0;)
      bits = static_cast<decltype(bits)>((bits << 8) | bytes[i]);
    return static_cast<Int>(bits);
  }

  std::string ReadBytes(size_t count) {
    const uint8_t* bytes = Take(count);
    return std::string(reinterpret_cast<const char*>(bytes), count);
  }

  std::string ReadShortText() { return ReadBytes(ReadByte()); }

  // A negative length, such as FF FF FF FF (-1), is rejected.
  size_t ReadLength() {
    const auto length = ReadLittleEndian<int32_t>();
    if (length < 0) Fail("Invalid length in stream");
    return static_cast<size_t>(length);
  }

  std::u16string ReadWideUnits() {
    const size_t count = ReadLength();
    // Take checks the byte count before the string is allocated.
    const uint8_t* bytes = Take(count * 2);
    std::u16string units(count, u'\0');
    for (size_t i = 0; i < count; ++i)
      units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return units;
  }

  // These tags carry pkInteger values and the item indices that ReadCollection skips.
  static bool IsSmallInteger(uint8_t type) {
    return type == vaInt8 || type == vaInt16 || type == vaInt32;
  }

  int64_t ReadIntegerOfType(uint8_t type) {
    switch (type) {
      case vaInt8:
        return ReadLittleEndian<int8_t>();
      case vaInt16:
        return ReadLittleEndian<int16_t>();
      case vaInt32:
        return ReadLittleEndian<int32_t>();
      case vaInt64:
        return ReadLittleEndian<int64_t>();
      default:
        Fail("Invalid property value");
    }
  }

  // For pkInteger a vaInt64 tag is refused even when the value would fit. The writer uses vaInt64
  // only for values outside the int32 range.
  int64_t ReadInteger(bool allow64Bit) {
    const uint8_t type = ReadByte();
    if (!IsSmallInteger(type) && !(allow64Bit && type == vaInt64)) Fail("Invalid property value");
    return ReadIntegerOfType(type);
  }

  // Accepts all four text forms. 8-bit forms come back byte for byte. UTF-16 is converted to
  // UTF-8, so an unpaired surrogate becomes U+FFFD.
  std::string ReadText() {
    switch (ReadByte()) {
      case vaString:
        return ReadShortText();
      case vaLString:
      case vaUTF8String:
        return ReadBytes(ReadLength());
      case vaWString:
        return Utf16ToUtf8(ReadWideUnits());
      default:
        Fail("Invalid property value");
    }
  }

  // A character is a text of exactly one UTF-16 code unit.
  char16_t ReadChar() {
    std::u16string units;
    if (PeekByte() == vaWString) {
      ReadByte();
      units = ReadWideUnits();
    } else if (!Utf8ToUtf16(ReadText(), units)) {
      Fail("Invalid property value");
    }
    if (units.size() != 1) Fail("Invalid property value");
    return units[0];
  }

  // Booleans are the enumeration False, True: either their own value types or the names.
  std::string ReadIdent() {
    switch (ReadByte()) {
      case vaIdent:
        return ReadShortText();
      case vaFalse:
        return "False";
      case vaTrue:
        return "True";
      default:
        Fail("Invalid property value");
    }
  }

  // Compares with SameText and returns the first match. A name that is not listed fails.
  static int64_t OrdinalOf(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i)
      if (SameText(names[i], name)) return static_cast<int64_t>(i);
    Fail("Invalid property value");
  }

  // Names are read until the empty name. Each name sets the bit at its position in
  // info.ValueNames.
  uint64_t ReadSet(const TPropertyInfo& info) {
    if (ReadByte() != vaSet) Fail("Invalid property value");
    uint64_t members = 0;
    for (std::string name = ReadShortText(); !name.empty(); name = ReadShortText())
      members |= uint64_t{1} << OrdinalOf(info.ValueNames, name);
    return members;
  }

  int64_t ReadOrdinal(const TPropertyInfo& info) {
    // A boolean's ordinal is its index here, so False is 0 and True is 1.
    static const std::vector<std::string> kBooleanNames = {"False", "True"};
    switch (info.Kind) {
      case TPropertyKind::pkInteger:
        return ReadInteger(false);
      case TPropertyKind::pkInt64:
        return ReadInteger(true);
      case TPropertyKind::pkChar:
        return ReadChar();
      case TPropertyKind::pkBoolean:
        return OrdinalOf(kBooleanNames, ReadIdent());
      case TPropertyKind::pkEnumeration:
        return OrdinalOf(info.ValueNames, ReadIdent());
      case TPropertyKind::pkSet:
        return static_cast<int64_t>(ReadSet(info));
      default:
        Fail("Invalid property value");
    }
  }

  // The stored lines replace the list's lines; a fault part way keeps the lines read so far.
  void ReadStrings(TStrings& lines) {
    if (ReadByte() != vaList) Fail("Invalid property value");
    lines.BeginUpdate();
    try {
      lines.Clear();
      while (PeekByte() != vaNull) lines.Add(ReadText());
      ReadByte();
    } catch (...) {
      lines.EndUpdate();
      throw;
    }
    lines.EndUpdate();
  }

  // A stored collection with items replaces the items; an empty one leaves them. Each item is
  // created by the collection, so it starts from its constructor's values. An integer before
  // an item (an index some writers store) is skipped.
  void ReadCollection(TCollection& collection, const TPropertyTable& itemTable) {
    if (ReadByte() != vaCollection) Fail("Invalid property value");
    collection.BeginUpdate();
    try {
      // Items are cleared only when at least one stored item follows.
      if (PeekByte() != vaNull) collection.Clear();
      while (PeekByte() != vaNull) {
        if (IsSmallInteger(PeekByte())) ReadInteger(false);
        if (ReadByte() != vaList) Fail("Invalid property value");
        ReadProperties(*collection.Add(), itemTable);
      }
      ReadByte();
    } catch (...) {
      collection.EndUpdate();
      throw;
    }
    collection.EndUpdate();
  }

  // pkObject and pkStrings appear only as path prefixes, handled in ReadProperty. Reaching them
  // here, or finding a null collection, fails. A reference must be stored as an identifier and is
  // passed to SetText.
  void ReadValue(TObject& object, const TPropertyInfo& info) {
    if (IsOrdinal(info.Kind)) {
      info.SetOrdinal(object, ReadOrdinal(info));
      return;
    }
    switch (info.Kind) {
      case TPropertyKind::pkText:
        info.SetText(object, ReadText());
        return;
      case TPropertyKind::pkReference:
        if (ReadByte() != vaIdent) Fail("Invalid property value");
        info.SetText(object, ReadShortText());
        return;
      case TPropertyKind::pkCollection:
        if (TObject* items = info.GetObject(object)) {
          ReadCollection(static_cast<TCollection&>(*items), *info.Table);
          return;
        }
        break;
      default:
        break;
    }
    Fail("Invalid property value of " + info.Name);
  }

  // The name is matched with SameText, and the first matching entry is returned.
  static const TPropertyInfo* FindProperty(const TPropertyTable& table, std::string_view name) {
    for (const TPropertyInfo& info : table)
      if (SameText(info.Name, std::string(name))) return &info;
    return nullptr;
  }

  // A dotted path walks through sub-objects; "<list>.Strings" is a string list's lines.
  void ReadProperty(TObject& object, const TPropertyTable& table, std::string_view path) {
    const size_t dot = path.find('.');
    const std::string_view head = path.substr(0, dot);
    const TPropertyInfo* info = FindProperty(table, head);
    if (!info) Fail("Property " + std::string(head) + " does not exist");
    if (dot == std::string_view::npos) {
      ReadValue(object, *info);
      return;
    }
    const std::string_view rest = path.substr(dot + 1);
    // A property with no object accessor is treated as holding no object.
    TObject* held = info->GetObject ? info->GetObject(object) : nullptr;
    if (held && info->Kind == TPropertyKind::pkObject) {
      ReadProperty(*held, *info->Table, rest);
      return;
    }
    if (held && info->Kind == TPropertyKind::pkStrings &&
        SameText(std::string(rest), std::string(kStringsProperty))) {
      ReadStrings(static_cast<TStrings&>(*held));
      return;
    }
    Fail("Property " + std::string(path) + " does not exist");
  }

  // Tables may describe nested collections; the limit keeps data from nesting them deeper
  // than the stack allows.
  void ReadProperties(TObject& object, const TPropertyTable& table) {
    constexpr int kMaxNesting = 32;
    if (++FNesting > kMaxNesting) Fail("Objects nested too deeply");
    while (PeekByte() != vaNull) ReadProperty(object, table, ReadShortText());
    ReadByte();
    --FNesting;
  }

  std::vector<uint8_t> FData;
  size_t FPosition = 0;
  int FNesting = 0;
};

// Copies everything from the current position to the stream's size. ReadBuffer raises EReadError
// if fewer bytes arrive. The read leaves the stream at its end.
std::vector<uint8_t> ReadRest(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  std::vector<uint8_t> data(static_cast<size_t>(size > start ? size - start : 0));
  stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  return data;
}

}  // namespace

void WriteComponent(TStream& stream, TComponent& root, std::string_view className,
                    const TPropertyTable& table) {
  ComponentWriter(stream).WriteRoot(root, className, table);
}

// Loading and Loaded bracket the read even when it fails. Any std::exception, including one thrown
// by a property setter, makes the function return false, and the values already set stay. Only a
// complete read moves the stream back to just after the record.
bool ReadComponent(TStream& stream, TComponent& root, const TPropertyTable& table) {
  root.Loading();
  bool complete = false;
  try {
    const int64_t start = stream.Position();
    ComponentReader reader(ReadRest(stream));
    reader.ReadRoot(root, table);
    stream.SetPosition(start + static_cast<int64_t>(reader.Consumed()));
    complete = true;
  } catch (const std::exception&) {
    // Damaged or foreign data: what was applied stays, the rest is ignored.
  }
  root.Loaded();
  return complete;
}

// An unnamed or null component gives "". A component owned by lookupRoot, owned by nobody or owned
// by an unnamed owner gives its own name. Button1 owned by Form2, with some other lookupRoot,
// gives "Form2.Button1".
std::string ComponentReferenceName(const TComponent* lookupRoot, const TComponent* component) {
  if (!component || component->Name().empty()) return "";
  const TComponent* owner = component->Owner();
  if (owner == lookupRoot || !owner || owner->Name().empty()) return component->Name();
  return owner->Name() + "." + component->Name();
}

}  // namespace tarvik
