// HTTP message headers as records of named text fields, read from and written to header blocks
// (one header line per string list item). Fields a record does not know go to its extra fields
// verbatim, so parsing a block and writing it back loses no field.
#pragma once

#include <memory>
#include <string>

#include "platform/Classes.h"

namespace tarvik {

// The fields that requests and responses share. Every field is text; empty means absent.
class TksHttpEntityHeader : public TObject {
 public:
  TksHttpEntityHeader();
  ~TksHttpEntityHeader() override;
  TksHttpEntityHeader(const TksHttpEntityHeader&) = delete;
  TksHttpEntityHeader& operator=(const TksHttpEntityHeader&) = delete;

  // Copies the fields both records have; raises EConvertError for a source of another kind.
  virtual void Assign(const TObject& Source);
  virtual void Clear();
  // Replaces every field by those of the header block, which ends at its first empty line.
  void ParseHeader(const TStrings& AHeader);
  // Appends this record's fields to the block as header lines; empty fields are left out.
  void AssignHeader(TStrings& AHeader) const;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  // Raises OnChanged unless an update bracket is open.
  void Update();

  const std::string& CacheControl() const { return FCacheControl; }
  void SetCacheControl(const std::string& Value) { SetField(FCacheControl, Value); }
  const std::string& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(const std::string& Value) { SetField(FProxyConnection, Value); }
  const std::string& Connection() const { return FConnection; }
  void SetConnection(const std::string& Value) { SetField(FConnection, Value); }
  const std::string& ContentEncoding() const { return FContentEncoding; }
  void SetContentEncoding(const std::string& Value) { SetField(FContentEncoding, Value); }
  const std::string& LastModified() const { return FLastModified; }
  void SetLastModified(const std::string& Value) { SetField(FLastModified, Value); }
  // The media type of Content-Type, without its parameters.
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(const std::string& Value) { SetField(FContentType, Value); }
  const std::string& ContentLanguage() const { return FContentLanguage; }
  void SetContentLanguage(const std::string& Value) { SetField(FContentLanguage, Value); }
  const std::string& ContentVersion() const { return FContentVersion; }
  void SetContentVersion(const std::string& Value) { SetField(FContentVersion, Value); }
  const std::string& ContentLength() const { return FContentLength; }
  void SetContentLength(const std::string& Value) { SetField(FContentLength, Value); }
  const std::string& Expires() const { return FExpires; }
  void SetExpires(const std::string& Value) { SetField(FExpires, Value); }
  const std::string& Date() const { return FDate; }
  void SetDate(const std::string& Value) { SetField(FDate, Value); }
  // Whole lines "Name: value" of the fields this record does not read itself.
  const TStrings& ExtraFields() const { return *FExtraFields; }
  void SetExtraFields(const TStrings& Value) { SetList(*FExtraFields, Value); }
  const std::string& TransferEncoding() const { return FTransferEncoding; }
  void SetTransferEncoding(const std::string& Value) { SetField(FTransferEncoding, Value); }
  // The boundary and charset parameters of Content-Type.
  const std::string& Boundary() const { return FBoundary; }
  void SetBoundary(const std::string& Value) { SetField(FBoundary, Value); }
  const std::string& CharSet() const { return FCharSet; }
  void SetCharSet(const std::string& Value) { SetField(FCharSet, Value); }
  // The header names this record reads itself, in registration order.
  const TStrings& KnownFields() const { return *FKnownFields; }

  TNotifyEvent OnChanged;

 protected:
  // Each class adds its own names after the inherited ones; adding a name twice does nothing, so
  // a derived constructor may run the whole chain again.
  virtual void RegisterFields();
  void RegisterField(const std::string& AName);
  virtual void ParseFields(const TStrings& AHeader, const TStrings& AFields);
  virtual void WriteFields(TStrings& AHeader) const;
  virtual void ParseContentType(const TStrings& AHeader, const TStrings& AFields);
  virtual void WriteContentType(TStrings& AHeader) const;
  void WriteEntityFields(TStrings& AHeader) const;
  void AssignEntityFields(const TksHttpEntityHeader& Source);

  void SetField(std::string& AField, const std::string& AValue);
  void SetList(TStrings& AList, const TStrings& AValue);

 private:
  void AddExtraFields(const TStrings& AHeader, const TStrings& AFields);

  std::string FCacheControl;
  std::string FProxyConnection;
  std::string FConnection;
  std::string FContentEncoding;
  std::string FLastModified;
  std::string FContentType;
  std::string FContentLanguage;
  std::string FContentVersion;
  std::string FContentLength;
  std::string FExpires;
  std::string FDate;
  std::unique_ptr<TStringList> FExtraFields;
  std::string FTransferEncoding;
  std::string FBoundary;
  int FUpdateCount = 0;
  std::unique_ptr<TStringList> FKnownFields;
  std::string FCharSet;
};

class TksHttpRequestHeader : public TksHttpEntityHeader {
 public:
  TksHttpRequestHeader();
  void Assign(const TObject& Source) override;
  // Empties every field, then sets Accept to "*/*", the only field with a default.
  void Clear() override;

  const std::string& Referer() const { return FReferer; }
  void SetReferer(const std::string& Value) { SetField(FReferer, Value); }
  const std::string& AcceptEncoding() const { return FAcceptEncoding; }
  void SetAcceptEncoding(const std::string& Value) { SetField(FAcceptEncoding, Value); }
  const std::string& Accept() const { return FAccept; }
  void SetAccept(const std::string& Value) { SetField(FAccept, Value); }
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const std::string& Value) { SetField(FUserAgent, Value); }
  const std::string& AcceptLanguage() const { return FAcceptLanguage; }
  void SetAcceptLanguage(const std::string& Value) { SetField(FAcceptLanguage, Value); }
  const std::string& AcceptCharSet() const { return FAcceptCharSet; }
  void SetAcceptCharSet(const std::string& Value) { SetField(FAcceptCharSet, Value); }
  const std::string& Authorization() const { return FAuthorization; }
  void SetAuthorization(const std::string& Value) { SetField(FAuthorization, Value); }
  const std::string& ProxyAuthorization() const { return FProxyAuthorization; }
  void SetProxyAuthorization(const std::string& Value) { SetField(FProxyAuthorization, Value); }
  const std::string& Range() const { return FRange; }
  void SetRange(const std::string& Value) { SetField(FRange, Value); }
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& Value) { SetField(FHost, Value); }

 protected:
  void RegisterFields() override;
  void ParseFields(const TStrings& AHeader, const TStrings& AFields) override;
  void WriteFields(TStrings& AHeader) const override;

 private:
  std::string FReferer;
  std::string FAcceptEncoding;
  std::string FAccept;
  std::string FUserAgent;
  std::string FAcceptLanguage;
  std::string FAcceptCharSet;
  std::string FAuthorization;
  std::string FProxyAuthorization;
  std::string FRange;
  std::string FHost;
};

class TksHttpResponseHeader : public TksHttpEntityHeader {
 public:
  TksHttpResponseHeader();
  void Assign(const TObject& Source) override;
  void Clear() override;

  const std::string& Age() const { return FAge; }
  void SetAge(const std::string& Value) { SetField(FAge, Value); }
  const std::string& AcceptRanges() const { return FAcceptRanges; }
  void SetAcceptRanges(const std::string& Value) { SetField(FAcceptRanges, Value); }
  const std::string& RetryAfter() const { return FRetryAfter; }
  void SetRetryAfter(const std::string& Value) { SetField(FRetryAfter, Value); }
  // One item per WWW-Authenticate field, in the order received.
  const TStrings& Authenticate() const { return *FAuthenticate; }
  void SetAuthenticate(const TStrings& Value) { SetList(*FAuthenticate, Value); }
  const std::string& Allow() const { return FAllow; }
  void SetAllow(const std::string& Value) { SetField(FAllow, Value); }
  // One item per Proxy-Authenticate field, in the order received.
  const TStrings& ProxyAuthenticate() const { return *FProxyAuthenticate; }
  void SetProxyAuthenticate(const TStrings& Value) { SetList(*FProxyAuthenticate, Value); }
  const std::string& ContentRange() const { return FContentRange; }
  void SetContentRange(const std::string& Value) { SetField(FContentRange, Value); }
  const std::string& ETag() const { return FETag; }
  void SetETag(const std::string& Value) { SetField(FETag, Value); }
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& Value) { SetField(FServer, Value); }
  const std::string& Location() const { return FLocation; }
  void SetLocation(const std::string& Value) { SetField(FLocation, Value); }

 protected:
  void RegisterFields() override;
  void ParseFields(const TStrings& AHeader, const TStrings& AFields) override;
  void WriteFields(TStrings& AHeader) const override;

 private:
  std::string FAge;
  std::string FAcceptRanges;
  std::string FRetryAfter;
  std::unique_ptr<TStringList> FAuthenticate;
  std::string FAllow;
  std::unique_ptr<TStringList> FProxyAuthenticate;
  std::string FContentRange;
  std::string FETag;
  std::string FServer;
  std::string FLocation;
};

}  // namespace tarvik
