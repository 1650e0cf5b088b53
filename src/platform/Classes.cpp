/*
 * Delphi-style runtime classes. There are streams over memory and over file descriptors, a string
 * list with name=value and comma-text forms, an owning collection with change hooks, and
 * components that notify each other when destroyed. The streams share TStream's Seek-based Size
 * and its loops that keep reading or writing until the whole count is done. TStrings loads from
 * and saves to any stream through Text and SetText. TCollection owns its items through unique_ptr
 * and reports changes through Update, holding that call back while a BeginUpdate/EndUpdate bracket
 * is open. TComponent keeps a mirrored partner list in both objects, so each side can reach the
 * other when one is destroyed.
 */
#include "platform/Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvik {

namespace {

// Chunk size for CopyFrom and TStrings::LoadFromStream.
constexpr int64_t kCopyChunk = 64 * 1024;

[[noreturn]] void RaiseListIndexError(int index) {
  throw EListError(Format("List index out of bounds (%d)", index));
}

[[noreturn]] void RaiseInvalidPosition(int64_t position) {
  throw EStreamError(Format("Invalid stream position (%lld)", static_cast<long long>(position)));
}

// Falls back to the number when the system has no text for the code.
std::string SystemReason(int code) {
  std::string reason = SysErrorMessage(code);
  return reason.empty() ? Format("System error %d", code) : reason;
}

// The position a seek lands on; a negative result is refused rather than clamped, so a wrong
// offset surfaces at once instead of as bytes at the wrong place.
int64_t SeekTarget(int64_t current, int64_t size, int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = current;
      break;
    case TSeekOrigin::soEnd:
      base = size;
      break;
  }
  // Example: a current position of 10 with offset -20 from soCurrent gives -10 and throws. A
  // target beyond the size is allowed.
  const int64_t target = base + offset;
  if (target < 0) RaiseInvalidPosition(target);
  return target;
}

// Space and every control character count as white space. The unsigned cast keeps bytes of 0x80
// and above out of that set.
bool IsCommaTextSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// An empty item needs no quotes when it is among others, because ",," reads back as an empty item.
bool NeedsCommaTextQuotes(const std::string& s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return IsCommaTextSpace(c) || c == '"' || c == ','; });
}

// Example: a"b becomes "a""b".
std::string QuoteCommaTextItem(const std::string& s) {
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Reads a quoted item starting at the opening quote; a doubled quote stands for one. An item
// without its closing quote runs to the end of the text.
std::string ExtractQuotedItem(const std::string& text, size_t& pos) {
  // The increment steps over the opening quote.
  std::string item;
  ++pos;
  while (pos < text.size()) {
    if (text[pos] == '"') {
      // A doubled quote inside, as in "a""b", adds one quote and steps over both.
      if (pos + 1 < text.size() && text[pos + 1] == '"') {
        item += '"';
        pos += 2;
        continue;
      }
      ++pos;
      return item;
    }
    item += text[pos++];
  }
  return item;
}

void SkipCommaTextSpace(const std::string& text, size_t& pos) {
  while (pos < text.size() && IsCommaTextSpace(text[pos])) ++pos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStream

int64_t TStream::Size() {
  // Works for any stream whose soEnd seek returns the size, and restores the position it found.
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

// The base stream cannot be resized; derived streams that can override this.
void TStream::SetSize(int64_t newSize) {
  throw EStreamError("Stream size cannot be changed");
}

// Keeps reading after a short read: decoding and network streams hand out less than asked
// without being at their end.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = Read(bytes + done, count - done);
    // A read of 0 means the source ended early. Throwing means the caller never works with a
    // half-filled buffer.
    if (n <= 0) throw EReadError("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = Write(bytes + done, count - done);
    if (n <= 0) throw EWriteError("Stream write error");
    done += n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 or less means the whole source: it is rewound and Size() bytes are copied.
  if (count <= 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer is allocated once, no larger than needed. An empty source gives a zero-size buffer
  // and a result of 0.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kCopyChunk)));
  int64_t copied = 0;
  while (copied < count) {
    const int64_t n = std::min(count - copied, kCopyChunk);
    // Throws if the source ends before count bytes, so copied is exact whenever the method
    // returns.
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    copied += n;
  }
  return copied;
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A seek past the end leaves available negative, and the read then returns 0.
  const int64_t available = Size() - FPosition;
  if (count <= 0 || available <= 0) return 0;
  const int64_t n = std::min(count, available);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing beyond the end grows the data, and resize fills any gap with zeros. Example: size 4,
  // position 10 and 2 bytes written give size 12 with bytes 4 to 9 zero.
  const int64_t end = FPosition + count;
  if (end > Size()) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPosition = SeekTarget(FPosition, Size(), offset, origin);
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) RaiseInvalidPosition(newSize);
  FData.resize(static_cast<size_t>(newSize));
  // The position is pulled back when the data shrinks below it.
  FPosition = std::min(FPosition, newSize);
}

void TMemoryStream::Clear() {
  FData.clear();
  // Asks the vector to release its capacity as well as its contents.
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // Always loads the whole source from its start, wherever it stood, and leaves this stream at
  // position 0.
  source.SetPosition(0);
  const int64_t size = source.Size();
  SetSize(size);
  source.ReadBuffer(FData.data(), size);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) {
  // Writes every byte, whatever the current position.
  dest.WriteBuffer(FData.data(), Size());
}

// ---------------------------------------------------------------------------------------------
// THandleStream

int64_t THandleStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    // pread reads at FPosition without moving the descriptor's own offset, so the stream's
    // position is the only one that counts. A result of 0 means end of file.
    const ssize_t n = pread(FHandle, buffer, static_cast<size_t>(count), FPosition);
    if (n >= 0) {
      FPosition += n;
      return n;
    }
    if (errno != EINTR) throw EReadError(SystemReason(errno));
  }
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n =
        pwrite(FHandle, bytes + done, static_cast<size_t>(count - done), FPosition + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError(SystemReason(errno));
    }
    // A write of 0 stops the loop, and the short count is returned; WriteBuffer turns that into an
    // exception.
    if (n == 0) break;
    done += n;
  }
  FPosition += done;
  return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  // The file is only queried when the seek is relative to the end.
  const int64_t size = origin == TSeekOrigin::soEnd ? Size() : 0;
  FPosition = SeekTarget(FPosition, size, offset, origin);
  return FPosition;
}

int64_t THandleStream::Size() {
  struct stat st;
  if (fstat(FHandle, &st) != 0) throw EStreamError(SystemReason(errno));
  return st.st_size;
}

// Growing leaves a sparse tail that reads as zeros; the blocks are taken as data arrives.
void THandleStream::SetSize(int64_t newSize) {
  if (newSize < 0) RaiseInvalidPosition(newSize);
  // ftruncate both shrinks and grows.
  if (ftruncate(FHandle, newSize) != 0) throw EStreamError(SystemReason(errno));
  FPosition = std::min(FPosition, newSize);
}

// ---------------------------------------------------------------------------------------------
// TFileStream

namespace {

// fmCreate counts only when all its bits are set. Otherwise the low two bits choose the access
// mode, with any value other than write or read-write meaning read only.
int OpenFlags(uint32_t mode) {
  if ((mode & fmCreate) == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
  switch (mode & 0x3) {
    case fmOpenWrite:
      return O_WRONLY;
    case fmOpenReadWrite:
      return O_RDWR;
    default:
      return O_RDONLY;
  }
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint32_t mode)
    : THandleStream(-1), FFileName(fileName) {
  const bool creating = (mode & fmCreate) == fmCreate;
  // 0666 is the mode a new file asks for, before the umask.
  FHandle = open(fileName.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  // errno is taken now, before fstat or close can change it.
  int error = FHandle < 0 ? errno : 0;
  // Linux opens a folder for reading; a file stream over one would only fail later.
  struct stat st;
  if (FHandle >= 0 && fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(FHandle);
    FHandle = -1;
    error = EISDIR;
  }
  if (FHandle >= 0) return;
  const std::string reason = SystemReason(error);
  // Creating and opening throw different exception types, so callers can tell them apart.
  if (creating)
    throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName.c_str(), reason.c_str()));
  throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName.c_str(), reason.c_str()));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) close(FHandle);
}

// ---------------------------------------------------------------------------------------------
// TStrings

void TStrings::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
}

const std::string& TStrings::Get(int index) const {
  CheckIndex(index);
  return FItems[index].Text;
}

void TStrings::Put(int index, const std::string& s) {
  CheckIndex(index);
  FItems[index].Text = s;
}

intptr_t TStrings::Objects(int index) const {
  CheckIndex(index);
  return FItems[index].Object;
}

void TStrings::PutObject(int index, intptr_t object) {
  CheckIndex(index);
  FItems[index].Object = object;
}

int TStrings::Add(const std::string& s) {
  return AddObject(s, 0);
}

int TStrings::AddObject(const std::string& s, intptr_t object) {
  FItems.push_back({s, object});
  // Returns the index of the new item, which is always the last one.
  return Count() - 1;
}

void TStrings::Insert(int index, const std::string& s) {
  InsertObject(index, s, 0);
}

void TStrings::InsertObject(int index, const std::string& s, intptr_t object) {
  // An index equal to Count() is accepted and appends.
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  FItems.insert(FItems.begin() + index, {s, object});
}

void TStrings::Delete(int index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
}

void TStrings::Clear() {
  FItems.clear();
}

void TStrings::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(FItems[a], FItems[b]);
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& item = FItems[i].Text;
    // FCaseSensitive chooses between exact comparison and SameText.
    if (FCaseSensitive ? item == s : SameText(item, s)) return i;
  }
  return -1;
}

// Only lines that have a separator have a name, so a bare line never matches a name.
int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& item = FItems[i].Text;
    // The first separator splits the line, so with '=' the line "a=b=c" has the name "a" and the
    // value "b=c".
    const size_t separator = item.find(FNameValueSeparator);
    if (separator == std::string::npos) continue;
    const std::string itemName = item.substr(0, separator);
    if (FCaseSensitive ? itemName == name : SameText(itemName, name)) return i;
  }
  return -1;
}

std::string TStrings::Names(int index) const {
  const std::string& item = Get(index);
  const size_t separator = item.find(FNameValueSeparator);
  return separator == std::string::npos ? std::string() : item.substr(0, separator);
}

std::string TStrings::ValueFromIndex(int index) const {
  const std::string& item = Get(index);
  const size_t separator = item.find(FNameValueSeparator);
  return separator == std::string::npos ? std::string() : item.substr(separator + 1);
}

std::string TStrings::Values(const std::string& name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

// An empty value removes the pair, as a name without a value carries nothing.
void TStrings::SetValues(const std::string& name, const std::string& value) {
  const int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  // An existing line is replaced in place, keeping its position and its object.
  const std::string line = name + FNameValueSeparator + value;
  if (index < 0)
    Add(line);
  else
    Put(index, line);
}

std::string TStrings::Text() const {
  std::string text;
  for (const Item& item : FItems) {
    text += item.Text;
    // Every item, the last included, ends with CRLF.
    text += "\r\n";
  }
  return text;
}

// Accepts CR, LF or CRLF as line ends. Example: "a\r\nb\n\nc" gives a, b, "" and c. A final line
// end adds no empty item.
void TStrings::SetText(const std::string& text) {
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      Add(text.substr(start));
      return;
    }
    Add(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// A lone empty item is written as "" so that it reads back as one item, not as an empty list.
std::string TStrings::CommaText() const {
  if (Count() == 1 && FItems[0].Text.empty()) return "\"\"";
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) text += ',';
    const std::string& item = FItems[i].Text;
    // Items with white space, quotes or commas are quoted, so they read back unsplit.
    text += NeedsCommaTextQuotes(item) ? QuoteCommaTextItem(item) : item;
  }
  return text;
}

// Items are separated by commas or by white space; quoted items keep both.
void TStrings::SetCommaText(const std::string& text) {
  // Example: a b,"c,d" gives a, b and c,d.
  Clear();
  size_t pos = 0;
  SkipCommaTextSpace(text, pos);
  while (pos < text.size()) {
    if (text[pos] == '"') {
      Add(ExtractQuotedItem(text, pos));
    } else {
      const size_t start = pos;
      while (pos < text.size() && !IsCommaTextSpace(text[pos]) && text[pos] != ',') ++pos;
      Add(text.substr(start, pos - start));
    }
    SkipCommaTextSpace(text, pos);
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      // Only a comma that is the very last character adds an empty final item. "a," gives a and
      // "", while "a, " gives just a.
      if (pos == text.size()) Add("");
      SkipCommaTextSpace(text, pos);
    }
  }
}

void TStrings::Assign(const TStrings& source) {
  // Assigning a list to itself is a no-op.
  if (&source == this) return;
  FItems = source.FItems;
  // Assign also copies the case and separator settings, whereas AddStrings copies items only.
  FCaseSensitive = source.FCaseSensitive;
  FNameValueSeparator = source.FNameValueSeparator;
}

void TStrings::AddStrings(const TStrings& source) {
  // The copy is taken first, so adding a list to itself does not insert from the vector being
  // changed.
  const std::vector<Item> added = source.FItems;
  FItems.insert(FItems.end(), added.begin(), added.end());
}

// Reads to the end in chunks rather than trusting Size(), so streams that cannot tell their
// size load completely too.
void TStrings::LoadFromStream(TStream& stream) {
  std::string text;
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    // Read returns 0 at the end, which ends the loop.
    const int64_t n = stream.Read(chunk.data(), kCopyChunk);
    if (n <= 0) break;
    text.append(chunk.data(), static_cast<size_t>(n));
  }
  SetText(text);
}

void TStrings::SaveToStream(TStream& stream) const {
  const std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStrings::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  // fmCreate truncates an existing file before the text is written.
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

// ---------------------------------------------------------------------------------------------
// TCollectionItem

// The item joins the collection's list when the collection takes it in (InsertItem); until then
// Index() is -1.
TCollectionItem::TCollectionItem(TCollection* collection) : FCollection(collection) {}

TCollectionItem::~TCollectionItem() = default;

// A linear search, so the result follows the item after inserts and deletes elsewhere. An item
// with no collection gives -1.
int TCollectionItem::Index() const {
  return FCollection ? FCollection->IndexOf(this) : -1;
}

// Item types that hold values override this; reaching the base means the source's values
// would be silently dropped.
void TCollectionItem::Assign(const TCollectionItem& source) {
  // The source is not used here; the base only refuses.
  throw EConvertError("Cannot assign a collection item of this kind");
}

void TCollectionItem::Changed(bool allItems) {
  // Inside an update bracket the per-item call is held back, and the closing EndUpdate reports one
  // change for all items.
  if (FCollection == nullptr || FCollection->FUpdateCount > 0) return;
  // nullptr tells Update that every item may have changed.
  FCollection->Update(allItems ? nullptr : this);
}

// ---------------------------------------------------------------------------------------------
// TCollection

namespace {

// Keeps an update bracket balanced when an exception leaves it early.
class UpdateBracket {
 public:
  // Each bracket pairs one BeginUpdate with one EndUpdate, the latter run by the destructor.
  explicit UpdateBracket(TCollection& collection) : FCollection(collection) {
    FCollection.BeginUpdate();
  }
  ~UpdateBracket() { FCollection.EndUpdate(); }
  UpdateBracket(const UpdateBracket&) = delete;
  UpdateBracket& operator=(const UpdateBracket&) = delete;

 private:
  TCollection& FCollection;
};

}  // namespace

TCollection::TCollection(ItemFactory factory) : FFactory(std::move(factory)) {}

// Items go one at a time with no hook calls: the derived part of the collection is gone.
TCollection::~TCollection() {
  // A nonzero count keeps Changed from calling Update during teardown.
  FUpdateCount = 1;
  while (!FItems.empty()) {
    std::unique_ptr<TCollectionItem> item = std::move(FItems.back());
    FItems.pop_back();
    // The item is detached before the unique_ptr destroys it at the end of the loop body, so its
    // destructor sees Index() as -1.
    item->FCollection = nullptr;
  }
}

TCollectionItem* TCollection::GetItem(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[index].get();
}

TCollectionItem* TCollection::Add() {
  return Insert(Count());
}

TCollectionItem* TCollection::Insert(int index) {
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  // The factory lets a derived collection build its own item type; without one, a plain
  // TCollectionItem is made.
  std::unique_ptr<TCollectionItem> item =
      FFactory ? FFactory(this) : std::make_unique<TCollectionItem>(this);
  TCollectionItem* raw = item.get();
  InsertItem(std::move(item), index);
  return raw;
}

void TCollection::InsertItem(std::unique_ptr<TCollectionItem> item, int index) {
  // InsertItem does not check the index; Insert checks it before calling.
  item->FCollection = this;
  TCollectionItem* added = item.get();
  FItems.insert(FItems.begin() + index, std::move(item));
  // The ItemAdded hook runs before the change is reported.
  ItemAdded(added);
  Changed();
}

// The item leaves the list before it is destroyed, so its destructor and the hook both see the
// collection without it.
void TCollection::Delete(int index) {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  std::unique_ptr<TCollectionItem> item = std::move(FItems[index]);
  FItems.erase(FItems.begin() + index);
  // The item is detached before its destruction, so its destructor cannot reach the collection.
  item->FCollection = nullptr;
  item.reset();
  Changed();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  // The bracket turns one Update per deletion into a single Update at the end. Deleting from the
  // back means no items are shifted.
  UpdateBracket bracket(*this);
  while (!FItems.empty()) Delete(Count() - 1);
}

void TCollection::BeginUpdate() {
  ++FUpdateCount;
}

// A stray EndUpdate without its BeginUpdate is ignored rather than letting the count go
// negative, which would silence every later hook call.
void TCollection::EndUpdate() {
  if (FUpdateCount == 0) return;
  // Only the outermost EndUpdate reports the change.
  if (--FUpdateCount == 0) Changed();
}

int TCollection::IndexOf(const TCollectionItem* item) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].get() == item) return i;
  return -1;
}

void TCollection::Assign(const TCollection& source) {
  if (&source == this) return;
  // The bracket reports a single change even when an item's Assign throws partway through. Clear's
  // own bracket nests inside it.
  UpdateBracket bracket(*this);
  Clear();
  // Add goes through the factory, so each copy is of this collection's item type before it takes
  // the source item's values.
  for (const auto& item : source.FItems) Add()->Assign(*item);
}

void TCollection::Changed() {
  // Within a bracket the change is held back for EndUpdate.
  if (FUpdateCount == 0) Update(nullptr);
}

// ---------------------------------------------------------------------------------------------
// TComponent

namespace {

// Removes every occurrence of the component, not just the first.
void Unlink(std::vector<TComponent*>& list, const TComponent* component) {
  list.erase(std::remove(list.begin(), list.end(), component), list.end());
}

}  // namespace

TComponent::~TComponent() {
  // Destroying runs before any partner is told of the removal.
  Destroying();
  RemoveFreeNotifications();
}

// Each partner is unlinked before it hears of the removal, so its Notification may freely
// call back (even RemoveFreeNotification) without touching a list being walked.
void TComponent::RemoveFreeNotifications() {
  while (!FFreeNotifies.empty()) {
    TComponent* partner = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Unlink(partner->FFreeNotifies, this);
    partner->Notification(this, TOperation::opRemove);
  }
}

void TComponent::FreeNotification(TComponent* component) {
  // Links the two components in both directions, at most once each; null and self are ignored.
  if (component == nullptr || component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
    FFreeNotifies.push_back(component);
  if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
      component->FFreeNotifies.end())
    component->FFreeNotifies.push_back(this);
}

// Undoes both directions of the link, so neither side is told when the other goes.
void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Unlink(FFreeNotifies, component);
  Unlink(component->FFreeNotifies, this);
}

}  // namespace tarvik
