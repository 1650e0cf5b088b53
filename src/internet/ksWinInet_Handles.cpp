/*
 * Keeps a process-wide map from HINTERNET values to shared handle objects, and the parent and
 * child links used to close a whole tree. Register takes a fresh value and adds the object to the
 * table, then attaches it under its parent; if the parent has closed in between, it is taken out
 * again. Lookups return a shared_ptr, so a call keeps the object alive while another thread closes
 * it. CloseTree marks the handle closed under its lock, wakes its blocked call, removes and closes
 * each live child, and then reports closing.
 */
#include "internet/ksWinInet_Handles.h"

#include <algorithm>
#include <unordered_map>

namespace tarvik::wininet {

namespace {

class HandleTable {
 public:
  // The first value returned is 0x1004.
  HINTERNET NewValue() {
    std::lock_guard<std::mutex> lock(FLock);
    // Values step by 4 like pointers and never repeat, so a closed value stays invalid.
    FNext += 4;
    return reinterpret_cast<HINTERNET>(FNext);
  }

  void Add(HINTERNET value, std::shared_ptr<InternetHandle> handle) {
    std::lock_guard<std::mutex> lock(FLock);
    FHandles.emplace(reinterpret_cast<uintptr_t>(value), std::move(handle));
  }

  // Returns a shared copy, so the caller keeps the object alive even if the value is taken
  // afterwards.
  std::shared_ptr<InternetHandle> Find(HINTERNET value) {
    std::lock_guard<std::mutex> lock(FLock);
    const auto found = FHandles.find(reinterpret_cast<uintptr_t>(value));
    return found == FHandles.end() ? nullptr : found->second;
  }

  // Moves the table's reference out; a second Take on the same value returns null, so only one
  // caller ends up owning the close.
  std::shared_ptr<InternetHandle> Take(HINTERNET value) {
    std::lock_guard<std::mutex> lock(FLock);
    const auto found = FHandles.find(reinterpret_cast<uintptr_t>(value));
    if (found == FHandles.end()) return nullptr;
    std::shared_ptr<InternetHandle> handle = std::move(found->second);
    FHandles.erase(found);
    return handle;
  }

 private:
  std::mutex FLock;
  uintptr_t FNext = 0x1000;
  std::unordered_map<uintptr_t, std::shared_ptr<InternetHandle>> FHandles;
};

HandleTable& Table() {
  // Never destroyed: handles may still be closed by threads running during process exit.
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

// The child copies the parent's callback once; setting the parent's callback later does not reach
// children that already exist.
InternetHandle::InternetHandle(HandleKind kind, std::shared_ptr<InternetHandle> parent,
                               uintptr_t context)
    : FKind(kind), FParent(std::move(parent)), FContext(context) {
  if (FParent) FStatusCallback.store(FParent->StatusCallback());
}

// The lock is released before asking the parent, so two handles' locks are never held together. A
// value stored here, even an empty one, ends the search; with none up to the root the result is
// empty.
std::string InternetHandle::Credential(uint32_t option) const {
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& [key, value] : FCredentials) {
      if (key == option) return value;
    }
  }
  return FParent ? FParent->Credential(option) : std::string();
}

// Each option is stored at most once: an existing value is replaced, and a new option is appended.
void InternetHandle::SetCredential(uint32_t option, std::string value) {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& [key, stored] : FCredentials) {
    if (key == option) {
      stored = std::move(value);
      return;
    }
  }
  FCredentials.emplace_back(option, std::move(value));
}

void InternetHandle::Notify(uint32_t status, void* information, uint32_t length) const {
  const INTERNET_STATUS_CALLBACK callback = StatusCallback();
  // A context of 0 silences the handle; a RootHandle is always built with context 0.
  if (!callback || FContext == 0) return;
  callback(FValue, FContext, status, information, length);
}

void InternetHandle::NotifyCreated() const {
  INTERNET_ASYNC_RESULT result{reinterpret_cast<uintptr_t>(FValue), 0};
  Notify(INTERNET_STATUS_HANDLE_CREATED, &result, sizeof(result));
}

// The table entry comes first, so a lookup can find the handle before its parent adopts it; on
// refusal the value is removed and never issued again.
bool InternetHandle::Register() {
  FValue = Table().NewValue();
  Table().Add(FValue, shared_from_this());
  if (FParent && !FParent->AdoptChild(shared_from_this())) {
    Table().Take(FValue);
    return false;
  }
  return true;
}

// Checking Closed under the parent's lock means a child is either in the list that CloseTree swaps
// out or refused; expired children are pruned on each adoption.
bool InternetHandle::AdoptChild(const std::shared_ptr<InternetHandle>& child) {
  std::lock_guard<std::mutex> lock(FLock);
  if (Closed()) return false;
  std::erase_if(FChildren, [](const std::weak_ptr<InternetHandle>& c) { return c.expired(); });
  FChildren.push_back(child);
  return true;
}

// A second call returns at once. Children are swapped out under the lock and closed after it is
// released, and this handle's own table entry is left to the caller (TakeHandle).
void InternetHandle::CloseTree() {
  std::vector<std::weak_ptr<InternetHandle>> children;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (Closed()) return;
    FClosed.store(true, std::memory_order_release);
    children.swap(FChildren);
  }
  WakeBlockedCall();
  for (const auto& weak : children) {
    if (std::shared_ptr<InternetHandle> child = weak.lock()) {
      Table().Take(child->Value());
      child->CloseTree();
    }
  }
  HINTERNET value = FValue;
  // Children report closing before their parent does.
  Notify(INTERNET_STATUS_HANDLE_CLOSING, &value, sizeof(value));
}

std::shared_ptr<InternetHandle> FindHandle(HINTERNET value) {
  std::shared_ptr<InternetHandle> handle = Table().Find(value);
  if (!handle) SetLastError(ERROR_INVALID_HANDLE);
  return handle;
}

std::shared_ptr<InternetHandle> FindHandle(HINTERNET value,
                                           std::initializer_list<HandleKind> kinds) {
  std::shared_ptr<InternetHandle> handle = FindHandle(value);
  if (!handle) return nullptr;
  if (std::find(kinds.begin(), kinds.end(), handle->Kind()) == kinds.end()) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return handle;
}

std::shared_ptr<InternetHandle> TakeHandle(HINTERNET value) {
  return Table().Take(value);
}

// The failure's code is saved first and restored last, so whatever the closing steps leave as last
// error does not replace it.
void DiscardFailed(InternetHandle& handle) {
  const uint32_t code = GetLastError();
  TakeHandle(handle.Value());
  handle.CloseTree();
  SetLastError(code);
}

// PROXY uses the configured list, DIRECT gives empty text, and any other access type gives
// nullopt.
std::optional<std::string> RootHandle::ProxyFor(const std::string& scheme,
                                                const std::string& host) const {
  switch (FAccessType) {
    case INTERNET_OPEN_TYPE_PROXY:
      return FProxies.ProxyFor(scheme, host);
    case INTERNET_OPEN_TYPE_DIRECT:
      return std::string();
    default:
      return std::nullopt;
  }
}

bool FtpFindHandle::Next(WIN32_FIND_DATA& entry) {
  std::lock_guard<std::mutex> lock(FLock);
  // The lock keeps two concurrent calls from popping from the queue at once.
  return FEntries.Pop(entry);
}

bool HasLineBreakOrZero(const std::string& text) {
  // The explicit length of 3 keeps the NUL in the set; a plain "\r\n\0" literal would stop at the
  // NUL.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace tarvik::wininet
