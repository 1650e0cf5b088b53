// Runtime containers: byte streams, string lists, owned collections and components.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace tarvik {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EListError : public Exception {
 public:
  using Exception::Exception;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position and a size.
class TStream : public TObject {
 public:
  // Reads up to count bytes at the position; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes at the position; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  // Found by seeking to the end and back.
  virtual int64_t Size();
  // Streams whose size cannot be set raise EStreamError.
  virtual void SetSize(int64_t newSize);

  // Read or write exactly count bytes; raise EReadError / EWriteError otherwise.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source (all of it from its start when count is 0 or less); returns
  // the number copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;
  void Clear();
  uint8_t* Memory() { return FData.data(); }
  const uint8_t* Memory() const { return FData.data(); }
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// File open modes, as flags that combine one access mode with fmCreate when the file is made.
enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

// A stream over an open file descriptor. Reads and writes go straight to the descriptor at the
// stream's position (pread/pwrite), so positioned writes never reopen or copy the file, and
// several streams over one file do not disturb each other's positions. A failing system call
// raises EReadError / EWriteError / EStreamError with the system's reason; it never looks like
// the end of the file. The stream does not own the descriptor.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) : FHandle(handle) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;
  int Handle() const { return FHandle; }

 protected:
  int FHandle;
  int64_t FPosition = 0;
};

class TFileStream : public THandleStream {
 public:
  // Raises EFCreateError / EFOpenError with the system's reason when the file cannot be opened.
  TFileStream(const std::string& fileName, uint32_t mode);
  ~TFileStream() override;
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

// A list of strings, each with an associated object value. The list never owns what an object
// value points to.
class TStrings : public TObject {
 public:
  virtual ~TStrings() = default;
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& operator[](int index) const { return Get(index); }
  const std::string& Get(int index) const;
  void Put(int index, const std::string& s);
  intptr_t Objects(int index) const;
  void PutObject(int index, intptr_t object);
  int Add(const std::string& s);
  int AddObject(const std::string& s, intptr_t object);
  void Insert(int index, const std::string& s);
  void InsertObject(int index, const std::string& s, intptr_t object);
  void Delete(int index);
  void Clear();
  void Exchange(int a, int b);
  // Exact comparison, or ASCII case-insensitive when CaseSensitive is false (the default).
  int IndexOf(const std::string& s) const;
  int IndexOfName(const std::string& name) const;
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  std::string Values(const std::string& name) const;
  void SetValues(const std::string& name, const std::string& value);
  // Lines joined, each followed by CR LF.
  std::string Text() const;
  // Splits at CR LF, LF or CR; a last line without a terminator counts.
  void SetText(const std::string& text);
  std::string CommaText() const;
  void SetCommaText(const std::string& text);
  void Assign(const TStrings& source);
  void AddStrings(const TStrings& source);
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { --FUpdateCount; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value) { FCaseSensitive = value; }
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

 protected:
  struct Item {
    std::string Text;
    intptr_t Object = 0;
  };
  void CheckIndex(int index) const;
  std::vector<Item> FItems;
  int FUpdateCount = 0;
  bool FCaseSensitive = false;
  char FNameValueSeparator = '=';
};

class TStringList : public TStrings {
 public:
  TStringList() = default;
  TStringList(const TStringList& other) { Assign(other); }
  TStringList& operator=(const TStringList& other) {
    Assign(other);
    return *this;
  }
};

class TCollection;

// An item of a TCollection; the collection owns it.
class TCollectionItem : public TObject {
 public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;
  TCollection* Collection() const { return FCollection; }
  // Index within the owning collection, -1 when it has none.
  int Index() const;
  virtual void Assign(const TCollectionItem& source);

 protected:
  // Tells the owning collection that this item's values changed.
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* FCollection;
};

// An ordered, owning collection of items. Structural changes call the Update hook, except
// between BeginUpdate and EndUpdate, whose final EndUpdate calls it once.
class TCollection : public TObject {
 public:
  using ItemFactory = std::function<std::unique_ptr<TCollectionItem>(TCollection*)>;
  explicit TCollection(ItemFactory factory);
  ~TCollection() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* GetItem(int index) const;
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  int IndexOf(const TCollectionItem* item) const;
  // Clears, then adds one item per source item, each assigned from it.
  virtual void Assign(const TCollection& source);

 protected:
  // Called after structural changes (item = null) and item changes (item = the item).
  virtual void Update(TCollectionItem* item) {}
  // Called once a new item is in the list, before the structural change is reported.
  virtual void ItemAdded(TCollectionItem* item) {}
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(std::unique_ptr<TCollectionItem> item, int index);
  ItemFactory FFactory;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int FUpdateCount = 0;
};

enum class TOperation { opInsert, opRemove };

// Component state flags.
enum TComponentStateFlag : uint32_t { csLoading = 1, csDestroying = 2 };

// A named object with an owner. The owner is recorded, not given ownership: whoever creates a
// component holds it in a std::unique_ptr. Components that asked for free notification are
// told before one of them goes away, so none keeps a dangling pointer.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner) : FOwner(owner) {}
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t tag) { FTag = tag; }
  uint32_t ComponentState() const { return FComponentState; }
  bool IsLoading() const { return FComponentState & csLoading; }
  bool IsDestroying() const { return FComponentState & csDestroying; }

  // Loading brackets used by the stream reader: Loading sets csLoading, Loaded clears it.
  void Loading() { FComponentState |= csLoading; }
  virtual void Loaded() { FComponentState &= ~csLoading; }
  // Marks the component as being destroyed; destructors of derived classes call it first.
  void Destroying() { FComponentState |= csDestroying; }

  // Links this component and component both ways: whichever goes away first tells the other
  // (Notification with opRemove) and unlinks both. RemoveFreeNotification ends the link.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

 protected:
  virtual void Notification(TComponent* component, TOperation operation) {}
  // Tells every linked component that this one goes away (opRemove) and unlinks them all. The
  // destructor does it last; a component whose partners call back into its own members does it
  // first in its destructor, while those members still exist.
  void RemoveFreeNotifications();

 private:
  TComponent* FOwner;
  std::string FName;
  intptr_t FTag = 0;
  uint32_t FComponentState = 0;
  std::vector<TComponent*> FFreeNotifies;
};

}  // namespace tarvik
