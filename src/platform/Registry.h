// The current user's registry hive, kept as folders and files under the user's configuration
// folder: key "\Software\orreltools\Tarvik" is the folder
// $XDG_CONFIG_HOME/tarvik/registry/Software/orreltools/Tarvik/ and each value of the key is one
// file in it, holding the value's bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace tarvik {

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

// Access to one key at a time, with binary values only. Values are replaced atomically (a new
// file is written, flushed and renamed over the old one), so a reader in any process sees the
// old or the new bytes, never a mix. Folders are made 0700 and value files 0600, as the values
// hold passwords.
//
// Key parts and value names must be plain file names: a name that is empty, "." or "..", or
// that holds "/" or a zero byte, raises ERegistryException, so no name reaches outside its key.
class TRegistry {
 public:
  TRegistry() = default;
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // Opens key, a path of parts separated by "\". A leading "\" starts at the hive's root;
  // otherwise the path is taken relative to the open key, if any. With canCreate, missing keys
  // are made. Returns false when the key does not exist or cannot be opened or made.
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey();
  bool HasCurrentKey() const { return FKeyHandle >= 0; }

  // Without an open key no value exists, reading and writing raise, deleting does nothing.
  bool ValueExists(const std::string& name) const;
  // The value's size in bytes; -1 when it does not exist.
  int64_t GetDataSize(const std::string& name) const;
  // The whole value; raises ERegistryException "Failed to get data for '<name>'" when it cannot
  // be read (missing included).
  std::vector<uint8_t> ReadBinaryData(const std::string& name) const;
  // Creates or replaces the value; raises ERegistryException "Failed to set data for '<name>'"
  // when it cannot be stored, in which case the old value, if any, is left as it was.
  void WriteBinaryData(const std::string& name, const void* buffer, int64_t size);
  // Returns whether a value was removed.
  bool DeleteValue(const std::string& name);

  // The folder that stands for the hive's root: $XDG_CONFIG_HOME/tarvik/registry, with
  // ~/.config when XDG_CONFIG_HOME is unset, empty or relative.
  static std::string RootFolder();

 private:
  friend class TRegistryValueLock;

  // Descriptor of the open key's folder; every value operation works relative to it.
  int FKeyHandle = -1;
  // Key parts of the open key, from the hive's root.
  std::vector<std::string> FKeyParts;
};

// An exclusive lock on one value of an open key, shared by every process of the user, held from
// the object's making to its end. Programs that read a value, change it and write it back hold
// it across the three steps, so that none of them writes over what another one added meanwhile;
// a plain reader needs none, since a value is always replaced whole. The lock is flock(2) on the
// file "<name>.lock" beside the value, made when missing and never removed (removing it would
// let two holders lock two different files); the system releases it when its holder ends,
// however it ends.
class TRegistryValueLock {
 public:
  // Every holder keeps the lock for one read and one write of a small value: a wait this long
  // means the holder is stopped or hung.
  static constexpr std::chrono::milliseconds kDefaultWait{5000};

  // Waits at most AWait for the lock. Raises ERegistryException "Failed to lock '<name>'" when
  // the registry has no open key, the lock file cannot be opened or made, or the time ran out.
  TRegistryValueLock(const TRegistry& ARegistry, const std::string& AName,
                     std::chrono::milliseconds AWait = kDefaultWait);
  ~TRegistryValueLock();
  TRegistryValueLock(const TRegistryValueLock&) = delete;
  TRegistryValueLock& operator=(const TRegistryValueLock&) = delete;

 private:
  int FHandle = -1;
};

}  // namespace tarvik
