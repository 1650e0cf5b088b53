// FTP helpers: the FTP proxy settings of a download control, and the entries of FTP directory
// listings with the readers and writers of their traditional line layouts.
//
// FTP servers answer LIST with lines of no standard form. Three layouts are read: MS-DOS
// ("12-11-26  07:30PM  <DIR>  name"), Unix ls -l ("-rw-r--r-- 1 owner group 1234 Dec 11 19:30
// name") and AS/400 ("QSYS 77824 02/23/00 15:09:55 *DIR QSYS/"). Words are separated by runs of
// spaces and numbered from 1. Reading never fails: unreadable numbers take defaults, invalid
// dates and times become 0, which means no date, and a line of no known layout leaves the
// record reset. The parsers keep no state, so one parser may serve several threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace tarvik {

// How an FTP proxy expects the login. Kept, copied and stored with the settings; the transfers
// give the platform only the proxy's server and port.
enum TksFtpProxyType {
  ptNone,
  ptUserSite,
  ptSite,
  ptOpen,
  ptUserPass,
  ptTransparent,
  ptCustomProxy,
  ptAccount
};

// The proxy that FTP transfers go through; an empty Server means none.
class TksFtpProxySettings : public TObject {
 public:
  TksFtpProxySettings() { Clear(); }
  // Back to the defaults: ptNone, port 21, empty texts.
  void Clear();
  void Assign(const TksFtpProxySettings& Source);

  TksFtpProxyType ProxyType() const { return FProxyType; }
  void SetProxyType(TksFtpProxyType value) { FProxyType = value; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& value) { FUserName = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& value) { FServer = value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t value) { FPort = value; }

 private:
  TksFtpProxyType FProxyType;
  std::string FUserName;
  std::string FPassword;
  std::string FServer;
  int32_t FPort;
};

// --- Directory entries ---

enum TksFtpFilePermission { fpRead, fpWrite, fpExecute };

// A set of TksFtpFilePermission values: what one class of users (owner, group, others) may do.
class TksFtpFilePermissions {
 public:
  constexpr TksFtpFilePermissions() = default;
  constexpr TksFtpFilePermissions(std::initializer_list<TksFtpFilePermission> permissions) {
    for (const TksFtpFilePermission permission : permissions) Include(permission);
  }

  constexpr bool Contains(TksFtpFilePermission permission) const {
    return (FBits & Bit(permission)) != 0;
  }
  constexpr void Include(TksFtpFilePermission permission) { FBits |= Bit(permission); }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TksFtpFilePermissions, TksFtpFilePermissions) = default;

 private:
  static constexpr uint8_t Bit(TksFtpFilePermission permission) {
    return static_cast<uint8_t>(1u << permission);
  }
  uint8_t FBits = 0;
};

// The layouts a directory entry can be written in; the fixed underlying type makes a number that
// names no layout a value that is simply none of them.
enum TksDirListingStyle : int { lsMsDos, lsUnix };

// One entry of a directory listing. A new record is reset: no flags, size 0, no name, no date
// (0) and no permissions.
class TksFtpFileInfo : public TObject {
 public:
  TksFtpFileInfo() = default;

  // Copies every field of Source; without a source the record is reset.
  virtual void Assign(const TksFtpFileInfo* Source);
  // Resets the record and lets the first registered parser (MS-DOS, Unix, AS/400) that
  // recognizes the line read it. An empty line, a line longer than kMaxFtpListingLineLength
  // and a line of no known layout leave the record reset.
  void Parse(const std::string& ASource);
  // The entry as a line of the given layout; the bare file name for any other value.
  std::string Build(TksDirListingStyle AStyle) const;

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { FFileName = Value; }
  bool IsDirectory() const { return FIsDirectory; }
  void SetIsDirectory(bool Value) { FIsDirectory = Value; }
  bool IsLink() const { return FIsLink; }
  void SetIsLink(bool Value) { FIsLink = Value; }
  bool IsReadOnly() const { return FIsReadOnly; }
  void SetIsReadOnly(bool Value) { FIsReadOnly = Value; }
  int64_t Size() const { return FSize; }
  void SetSize(int64_t Value) { FSize = Value; }
  // Local time; 0 means no date.
  TDateTime ModifiedDate() const { return FModifiedDate; }
  void SetModifiedDate(TDateTime Value) { FModifiedDate = Value; }
  TksFtpFilePermissions Owner() const { return FOwner; }
  void SetOwner(TksFtpFilePermissions Value) { FOwner = Value; }
  TksFtpFilePermissions Group() const { return FGroup; }
  void SetGroup(TksFtpFilePermissions Value) { FGroup = Value; }
  TksFtpFilePermissions Other() const { return FOther; }
  void SetOther(TksFtpFilePermissions Value) { FOther = Value; }

 private:
  bool FIsReadOnly = false;
  bool FIsDirectory = false;
  int64_t FSize = 0;
  std::string FFileName;
  TDateTime FModifiedDate = 0;
  bool FIsLink = false;
  TksFtpFilePermissions FOwner;
  TksFtpFilePermissions FOther;
  TksFtpFilePermissions FGroup;
};

// The longest listing line a record reads. Real entries are far shorter (a name has at most a
// few hundred bytes); the bound keeps the cost of a hostile line small.
inline constexpr size_t kMaxFtpListingLineLength = 16 * 1024;

// Reads and writes one line layout.
class TksFtpFileInfoParser : public TObject {
 public:
  // Sets the fields the line gives; the others keep their values.
  virtual void Parse(TksFtpFileInfo& AFileInfo, const std::string& ASource) const = 0;
  virtual std::string Build(const TksFtpFileInfo& AFileInfo) const = 0;
  // Whether the line is in this layout.
  virtual bool Check(const std::string& ASource) const = 0;
};

// "12-11-26  07:30PM       <DIR>          sub" and "12-11-26  07:30PM  1234 a.txt": month, day
// and year, a time, the size or "<DIR>", and the name.
class TksMsDosFileInfoParser : public TksFtpFileInfoParser {
 public:
  void Parse(TksFtpFileInfo& AFileInfo, const std::string& ASource) const override;
  std::string Build(const TksFtpFileInfo& AFileInfo) const override;
  bool Check(const std::string& ASource) const override;
};

// "-rwxr-xr-x 1 owner group 1234 Dec 11 19:30 a.txt": permissions, link count, owner, group
// (which some servers leave out), size, month, day, a time (within the last year) or a year,
// and the name, followed by "-> target" for a link.
class TksUnixFileInfoParser : public TksFtpFileInfoParser {
 public:
  void Parse(TksFtpFileInfo& AFileInfo, const std::string& ASource) const override;
  std::string Build(const TksFtpFileInfo& AFileInfo) const override;
  bool Check(const std::string& ASource) const override;
};

// "QSYS 77824 02/23/00 15:09:55 *DIR QSYS/": owner, size, date, time, object type and name; or
// the short form "QSYS *FILE QSYS/QSYS.LIB": owner, object type and name. The layout is only
// read: Build gives an empty text.
class TksAs400FileInfoParser : public TksFtpFileInfoParser {
 public:
  void Parse(TksFtpFileInfo& AFileInfo, const std::string& ASource) const override;
  std::string Build(const TksFtpFileInfo& AFileInfo) const override;
  bool Check(const std::string& ASource) const override;
};

// --- Dates and times of listing lines ---
//
// A date or time text is split at its separator: the first character that is not a digit.
// The time separator written is ":"; two-digit years are expanded with ExpandTwoDigitYear.

// "19:30", "7:30PM", "07.30.15": hours, minutes and optional seconds, with "AM" or "PM" for a
// 12-hour time; 0 for an invalid time.
TDateTime ReadFtpTime(const std::string& AText);
// Month, day, year ("12-11-26"); 0 for an invalid date.
TDateTime ReadMsDosDate(const std::string& AText);
// Day, month, year ("17.05.12"), or month, day, year when the second number is above 12
// ("05/17/12"); 0 for an invalid date.
TDateTime ReadAs400Date(const std::string& AText);

}  // namespace tarvik
