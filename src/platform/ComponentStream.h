// The binary component stream ("TPF0"): a component's published properties as one block of
// bytes, the form in which a download control keeps its settings and task list between runs.
//
// What a class persists is a property table: one row per record, in stream order, built with
// the helpers below. A row names the record, says how its value is written, gives the stored
// default (a value equal to it is not written) and reaches the value through accessors. Rows
// for sub-objects, string lists and collections point at the table of what they hold.
//
//   const TPropertyTable& ProxyTable() {
//     static const TPropertyTable table = {
//         TextProperty<TksFtpProxySettings>("Server", &TksFtpProxySettings::Server,
//                                           &TksFtpProxySettings::SetServer),
//         IntegerProperty<TksFtpProxySettings>("Port", 21, &TksFtpProxySettings::Port,
//                                              &TksFtpProxySettings::SetPort),
//     };
//     return table;
//   }
//   const TPropertyTable& ControlTable() {
//     static const TPropertyTable table = {
//         IntegerProperty<TksMultiDownLoader>("TimeOut", 5000, &TksMultiDownLoader::TimeOut,
//                                             &TksMultiDownLoader::SetTimeOut),
//         ObjectProperty<TksMultiDownLoader>("FtpProxySettings", ProxyTable(),
//                                            &TksMultiDownLoader::FtpProxySettings),
//     };
//     return table;
//   }
//   WriteComponent(stream, control, "TksMultiDownLoader", ControlTable());
//   ReadComponent(stream, control, ControlTable());
//
// Getters may be const member functions or callables taking the object; setters likewise.
// Every class in a table derives from TObject.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Classes.h"

namespace tarvik {

// Type bytes of the values in a stream.
enum TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaSet = 11,
  vaLString = 12,
  vaCollection = 14,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
};

// Writes typed values: a type byte, then the value's bytes, little-endian. The component
// stream is made of them, and other stores that keep values in the same form write with it.
class TValueWriter {
 public:
  const std::string& Bytes() const { return FBuffer; }

  void WriteByte(uint8_t value) { FBuffer += static_cast<char>(value); }
  template <class Int>
  void WriteLittleEndian(Int value) {
    // Widened, so that the shift after the last byte stays inside the type for 8-bit values.
    uint64_t bits = static_cast<std::make_unsigned_t<Int>>(value);
    for (size_t i = 0; i < sizeof(Int); ++i) {
      WriteByte(static_cast<uint8_t>(bits & 0xFF));
      bits >>= 8;
    }
  }
  // A length byte and the bytes, without a type byte.
  void WriteShortText(std::string_view text);
  // Each integer takes the smallest type that holds it.
  void WriteInteger(int64_t value);
  void WriteBoolean(bool value) { WriteByte(value ? vaTrue : vaFalse); }
  void WriteWideText(std::u16string_view units);
  void WriteLongText(TValueType type, std::string_view bytes);
  // UTF-16 when that is not longer than UTF-8, else the shortest 8-bit form. Bytes that are not
  // UTF-8 have no UTF-16 form; they are kept as they are in a UTF-8 value, which reads back
  // byte for byte.
  void WriteText(const std::string& text);
  // The text rule for one character: a code unit below 128 takes one UTF-8 byte, any other at
  // least two, so only ASCII stays 8-bit.
  void WriteChar(char16_t unit);

 protected:
  std::string FBuffer;
};

// Reads what TValueWriter writes from bytes held in memory. A value of an unexpected type, or
// one that runs past the end, raises EReadError; every length is checked against the bytes
// that are left before anything is allocated for it, so a damaged length cannot ask for more
// memory than the data holds.
class TValueReader {
 public:
  explicit TValueReader(std::vector<uint8_t> data) : FData(std::move(data)) {}

  size_t Consumed() const { return FPosition; }

  uint8_t ReadByte() { return *Take(1); }
  uint8_t PeekByte();
  template <class Int>
  Int ReadLittleEndian() {
    const uint8_t* bytes = Take(sizeof(Int));
    std::make_unsigned_t<Int> bits = 0;
    for (size_t i = sizeof(Int); i-- > 0;)
      bits = static_cast<decltype(bits)>((bits << 8) | bytes[i]);
    return static_cast<Int>(bits);
  }
  std::string ReadBytes(size_t count);
  // A length byte and the bytes, without a type byte.
  std::string ReadShortText() { return ReadBytes(ReadByte()); }
  static bool IsSmallInteger(uint8_t type) {
    return type == vaInt8 || type == vaInt16 || type == vaInt32;
  }
  // vaInt8, vaInt16 or vaInt32, and vaInt64 only when allowed.
  int64_t ReadInteger(bool allow64Bit);
  bool ReadBoolean();
  // Any of the four text types.
  std::string ReadText();
  // A text of exactly one UTF-16 code unit.
  char16_t ReadChar();

 protected:
  [[noreturn]] static void Fail(const std::string& message) { throw EReadError(message); }
  const uint8_t* Take(size_t count);
  size_t ReadLength();
  std::u16string ReadWideUnits();
  int64_t ReadIntegerOfType(uint8_t type);

 private:
  size_t Remaining() const { return FData.size() - FPosition; }

  std::vector<uint8_t> FData;
  size_t FPosition = 0;
};

// The bytes from the stream's position to its end.
std::vector<uint8_t> ReadRest(TStream& stream);

enum class TPropertyKind {
  pkInteger,      // 32-bit integer
  pkInt64,        // 64-bit integer, not written when 0
  pkChar,         // one UTF-16 code unit, written as a one-character text
  pkBoolean,      // vaFalse / vaTrue
  pkEnumeration,  // vaIdent with the value's name
  pkSet,          // vaSet with member names; the value is a bit mask, bit n = member n
  pkText,         // UTF-8 text, not written when empty
  pkReference,    // another component, by name; not written when the name is empty
  pkObject,       // sub-object whose records are named by a dotted path
  pkStrings,      // string list, written as the pseudo-property "<name>.Strings"
  pkCollection,   // collection of items, always written
};

struct TPropertyInfo;
using TPropertyTable = std::vector<TPropertyInfo>;

// One row of a property table. Fill it with the helpers below rather than by hand.
struct TPropertyInfo {
  std::string Name;
  TPropertyKind Kind = TPropertyKind::pkInteger;
  // Ordinal kinds: the value that is not written.
  int64_t StoredDefault = 0;
  // Enumerations and sets: the names of the values, in ordinal order.
  std::vector<std::string> ValueNames;
  // Ordinal kinds (integers, characters, booleans, enumerations, sets).
  std::function<int64_t(TObject&)> GetOrdinal;
  std::function<void(TObject&, int64_t)> SetOrdinal;
  // Texts, and references as the referred component's name.
  std::function<std::string(TObject&)> GetText;
  std::function<void(TObject&, const std::string&)> SetText;
  // Sub-objects (any TObject), string lists (TStrings) and collections (TCollection).
  std::function<TObject*(TObject&)> GetObject;
  // The sub-object's properties, or those of each collection item.
  const TPropertyTable* Table = nullptr;
};

// Writes root as a stream: signature, class name and root.Name(), the records of table, and the
// two end markers. Raises EWriteError when the stream refuses bytes.
void WriteComponent(TStream& stream, TComponent& root, std::string_view className,
                    const TPropertyTable& table);

// Reads a stream written by WriteComponent into the existing root, from the stream's position
// to its end. The class name is not checked; the stored name becomes root's name. Records are
// applied through the setters, in stream order, while root is in its loading state; afterwards
// root leaves it through Loaded(), whatever happened. A collection is replaced only when the
// stored one has items; a stored string list replaces the lines.
//
// Damaged or foreign data is not an error for the caller: reading stops at the first record it
// cannot take (a truncated value, an unexpected value type, an unknown property name, a name
// the property does not know, a child object), what was applied before stays, and the result is
// false. True means the stream was read to its end markers.
bool ReadComponent(TStream& stream, TComponent& root, const TPropertyTable& table);

// How a reference to component is written from a property of lookupRoot: empty when there is
// no component or it has no name; its name alone when lookupRoot owns it; otherwise qualified by
// its owner's name and a dot.
std::string ComponentReferenceName(const TComponent* lookupRoot, const TComponent* component);

namespace component_stream_detail {

template <class T>
T& As(TObject& object) {
  static_assert(std::is_base_of_v<TObject, T>, "classes in a property table derive from TObject");
  return static_cast<T&>(object);
}

template <class T, class Get>
using GetterValue = std::remove_cvref_t<std::invoke_result_t<Get, T&>>;

template <class T, class Get, class Set>
TPropertyInfo OrdinalProperty(std::string name, TPropertyKind kind, int64_t storedDefault,
                              std::vector<std::string> valueNames, Get get, Set set) {
  using Value = GetterValue<T, Get>;
  TPropertyInfo info;
  info.Name = std::move(name);
  info.Kind = kind;
  info.StoredDefault = storedDefault;
  info.ValueNames = std::move(valueNames);
  info.GetOrdinal = [get](TObject& o) { return static_cast<int64_t>(std::invoke(get, As<T>(o))); };
  info.SetOrdinal = [set](TObject& o, int64_t v) {
    std::invoke(set, As<T>(o), static_cast<Value>(v));
  };
  return info;
}

// The held object is reached through a getter that returns a reference or a pointer to it.
template <class Held, class Result>
Held* AddressOf(Result&& result) {
  if constexpr (std::is_pointer_v<std::remove_reference_t<Result>>)
    return result;
  else
    return &result;
}

template <class Held, class T, class Get>
TPropertyInfo HeldObjectProperty(std::string name, TPropertyKind kind, const TPropertyTable* table,
                                 Get get) {
  using Result = std::invoke_result_t<Get, T&>;
  static_assert(std::is_reference_v<Result> || std::is_pointer_v<Result>,
                "the getter returns the held object itself, not a copy");
  TPropertyInfo info;
  info.Name = std::move(name);
  info.Kind = kind;
  info.Table = table;
  info.GetObject = [get](TObject& o) -> TObject* {
    return AddressOf<Held>(std::invoke(get, As<T>(o)));
  };
  return info;
}

}  // namespace component_stream_detail

// A 32-bit integer; the getter's type is at most 32 bits wide.
template <class T, class Get, class Set>
TPropertyInfo IntegerProperty(std::string name, int32_t storedDefault, Get get, Set set) {
  using Value = component_stream_detail::GetterValue<T, Get>;
  static_assert(std::is_integral_v<Value> && sizeof(Value) <= 4, "use Int64Property");
  return component_stream_detail::OrdinalProperty<T>(std::move(name), TPropertyKind::pkInteger,
                                                     storedDefault, {}, get, set);
}

// A 64-bit integer; 0 is its stored default.
template <class T, class Get, class Set>
TPropertyInfo Int64Property(std::string name, Get get, Set set) {
  using Value = component_stream_detail::GetterValue<T, Get>;
  static_assert(std::is_integral_v<Value>, "Int64Property holds an integer");
  return component_stream_detail::OrdinalProperty<T>(std::move(name), TPropertyKind::pkInt64, 0, {},
                                                     get, set);
}

// A 16-bit character.
template <class T, class Get, class Set>
TPropertyInfo CharProperty(std::string name, char16_t storedDefault, Get get, Set set) {
  using Value = component_stream_detail::GetterValue<T, Get>;
  static_assert(std::is_integral_v<Value> && sizeof(Value) == 2, "a character is 16 bits");
  return component_stream_detail::OrdinalProperty<T>(std::move(name), TPropertyKind::pkChar,
                                                     storedDefault, {}, get, set);
}

template <class T, class Get, class Set>
TPropertyInfo BooleanProperty(std::string name, bool storedDefault, Get get, Set set) {
  return component_stream_detail::OrdinalProperty<T>(std::move(name), TPropertyKind::pkBoolean,
                                                     storedDefault, {}, get, set);
}

// valueNames lists the enumeration's names in ordinal order, starting at 0.
template <class T, class Enum, class Get, class Set>
TPropertyInfo EnumProperty(std::string name, std::vector<std::string> valueNames,
                           Enum storedDefault, Get get, Set set) {
  return component_stream_detail::OrdinalProperty<T>(std::move(name), TPropertyKind::pkEnumeration,
                                                     static_cast<int64_t>(storedDefault),
                                                     std::move(valueNames), get, set);
}

// The value is a bit mask: bit n is set when member n (of memberNames, at most 63) is in the set.
template <class T, class Get, class Set>
TPropertyInfo SetProperty(std::string name, std::vector<std::string> memberNames,
                          uint64_t storedDefault, Get get, Set set) {
  return component_stream_detail::OrdinalProperty<T>(std::move(name), TPropertyKind::pkSet,
                                                     static_cast<int64_t>(storedDefault),
                                                     std::move(memberNames), get, set);
}

template <class T, class Get, class Set>
TPropertyInfo TextProperty(std::string name, Get get, Set set) {
  using component_stream_detail::As;
  TPropertyInfo info;
  info.Name = std::move(name);
  info.Kind = TPropertyKind::pkText;
  info.GetText = [get](TObject& o) { return std::string(std::invoke(get, As<T>(o))); };
  info.SetText = [set](TObject& o, const std::string& v) { std::invoke(set, As<T>(o), v); };
  return info;
}

// The getter gives the referred component's name (ComponentReferenceName builds it); the setter
// receives the stored name and resolves it.
template <class T, class Get, class Set>
TPropertyInfo ReferenceProperty(std::string name, Get get, Set set) {
  TPropertyInfo info = TextProperty<T>(std::move(name), get, set);
  info.Kind = TPropertyKind::pkReference;
  return info;
}

// The getter gives the sub-object (a reference or a pointer) whose properties table describes.
template <class T, class Get>
TPropertyInfo ObjectProperty(std::string name, const TPropertyTable& table, Get get) {
  return component_stream_detail::HeldObjectProperty<TObject, T>(
      std::move(name), TPropertyKind::pkObject, &table, get);
}

// The getter gives the TStrings (a reference or a pointer).
template <class T, class Get>
TPropertyInfo StringsProperty(std::string name, Get get) {
  return component_stream_detail::HeldObjectProperty<TStrings, T>(
      std::move(name), TPropertyKind::pkStrings, nullptr, get);
}

// The getter gives the TCollection (a reference or a pointer); itemTable describes each item.
template <class T, class Get>
TPropertyInfo CollectionProperty(std::string name, const TPropertyTable& itemTable, Get get) {
  return component_stream_detail::HeldObjectProperty<TCollection, T>(
      std::move(name), TPropertyKind::pkCollection, &itemTable, get);
}

}  // namespace tarvik
