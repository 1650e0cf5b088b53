/*
 * Keeps HTTP header fields as text in typed records and moves them between records and header
 * blocks. ParseHeader clears the record and builds a field list from the block. The virtual
 * ParseFields then reads each known name, and every unregistered field is stored as an extra
 * "Name: value" line. AssignHeader appends through the virtual WriteFields, where each class
 * writes its own fields before the shared ones and the extras. Setters go through SetField or
 * SetList, and Clear, Assign and ParseHeader hold an UpdateBracket, so each signals OnChanged once
 * when the outermost bracket closes.
 */
#include "content/ksHttpHeader.h"

#include <string_view>

#include "util/ksUtils.h"

namespace tarvik {

namespace {

// Runs EndUpdate on every way out of a bracket, so an exception cannot leave it open.
class UpdateBracket {
 public:
  explicit UpdateBracket(TksHttpEntityHeader& AHeader) : FHeader(AHeader) { FHeader.BeginUpdate(); }
  ~UpdateBracket() { FHeader.EndUpdate(); }
  UpdateBracket(const UpdateBracket&) = delete;
  UpdateBracket& operator=(const UpdateBracket&) = delete;

 private:
  TksHttpEntityHeader& FHeader;
};

void AddHeaderFields(TStrings& AHeader, const std::string& AName, const TStrings& AValues) {
  for (int i = 0; i < AValues.Count(); ++i) AddHeaderField(AHeader, AName, AValues[i]);
}

// Every value of the field, in block order.
void CollectFieldValues(const TStrings& AHeader, const TStrings& AFields, std::string_view AName,
                        TStrings& AValues) {
  // Position i in AFields is passed to GetHeaderFieldValueAt, so each repeated occurrence adds its
  // own item rather than only the first.
  for (int i = 0; i < AFields.Count(); ++i)
    if (SameText(AFields[i], std::string(AName)))
      AValues.Add(GetHeaderFieldValueAt(AHeader, AFields, i));
}

// Being [[noreturn]], it lets the Assign methods use the cast result right after the null check.
[[noreturn]] void RaiseAssignError(const char* ATarget) {
  throw EConvertError(Format("Cannot assign to a %s", ATarget));
}

}  // namespace

// --- TksHttpEntityHeader ---

TksHttpEntityHeader::TksHttpEntityHeader()
    : FExtraFields(std::make_unique<TStringList>()), FKnownFields(std::make_unique<TStringList>()) {
  // Qualified calls run this class's versions; in a constructor a virtual call could reach no
  // derived override anyway, and each derived constructor later runs its own chain and Clear.
  TksHttpEntityHeader::RegisterFields();
  TksHttpEntityHeader::Clear();
}

TksHttpEntityHeader::~TksHttpEntityHeader() = default;

void TksHttpEntityHeader::RegisterField(const std::string& AName) {
  // Checking first keeps each name once, which lets a derived RegisterFields rerun the inherited
  // names.
  if (IndexOfTextInList(*FKnownFields, AName) < 0) FKnownFields->Add(AName);
}

void TksHttpEntityHeader::RegisterFields() {
  for (const char* name : {"Cache-Control", "Connection", "Content-Encoding", "Content-Language",
                           "Content-Length", "Content-Type", "Content-Version", "Date", "Expires",
                           "Last-Modified", "Proxy-Connection", "Transfer-Encoding"})
    RegisterField(name);
}

void TksHttpEntityHeader::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, so the count never goes negative;
  // reaching zero fires OnChanged even when nothing changed inside the bracket.
  if (FUpdateCount == 0) return;
  --FUpdateCount;
  Update();
}

void TksHttpEntityHeader::Update() {
  if (FUpdateCount == 0 && OnChanged) OnChanged(this);
}

void TksHttpEntityHeader::SetField(std::string& AField, const std::string& AValue) {
  // An equal value changes nothing and raises no event; the test is an exact, case-sensitive
  // string comparison.
  if (AField == AValue) return;
  AField = AValue;
  Update();
}

void TksHttpEntityHeader::SetList(TStrings& AList, const TStrings& AValue) {
  // Only self-assignment is skipped; a different list with the same items still counts as a
  // change.
  if (&AList == &AValue) return;
  AList.Assign(AValue);
  Update();
}

void TksHttpEntityHeader::Clear() {
  // The bracket turns the many field resets into one OnChanged when the outermost bracket closes.
  UpdateBracket bracket(*this);
  for (std::string* field :
       {&FCacheControl, &FProxyConnection, &FConnection, &FContentEncoding, &FLastModified,
        &FContentType, &FContentLanguage, &FContentVersion, &FContentLength, &FExpires, &FDate,
        &FTransferEncoding, &FBoundary, &FCharSet})
    SetField(*field, "");
  // The list is only replaced when it holds items, since SetList would report even an
  // empty-to-empty change.
  if (FExtraFields->Count() > 0) SetList(*FExtraFields, TStringList());
}

// Goes through the setters so each field is compared; the known-field list is not copied.
void TksHttpEntityHeader::AssignEntityFields(const TksHttpEntityHeader& Source) {
  SetCacheControl(Source.FCacheControl);
  SetProxyConnection(Source.FProxyConnection);
  SetConnection(Source.FConnection);
  SetContentEncoding(Source.FContentEncoding);
  SetLastModified(Source.FLastModified);
  SetContentType(Source.FContentType);
  SetContentLanguage(Source.FContentLanguage);
  SetContentVersion(Source.FContentVersion);
  SetContentLength(Source.FContentLength);
  SetExpires(Source.FExpires);
  SetDate(Source.FDate);
  SetExtraFields(*Source.FExtraFields);
  SetTransferEncoding(Source.FTransferEncoding);
  SetBoundary(Source.FBoundary);
  SetCharSet(Source.FCharSet);
}

void TksHttpEntityHeader::Assign(const TObject& Source) {
  const auto* header = dynamic_cast<const TksHttpEntityHeader*>(&Source);
  // Request and response sources pass the cast, since both derive from this class; only the shared
  // fields are copied.
  if (!header) RaiseAssignError("TksHttpEntityHeader");
  UpdateBracket bracket(*this);
  AssignEntityFields(*header);
}

void TksHttpEntityHeader::ParseHeader(const TStrings& AHeader) {
  UpdateBracket bracket(*this);
  // Clear is virtual, so a derived record also resets its own fields, and a field missing from the
  // block cannot keep an old value.
  Clear();
  TStringList fields;
  BuildHeaderFieldList(0, AHeader, fields);
  ParseFields(AHeader, fields);
  AddExtraFields(AHeader, fields);
}

void TksHttpEntityHeader::AddExtraFields(const TStrings& AHeader, const TStrings& AFields) {
  TStringList extra;
  for (int i = 0; i < AFields.Count(); ++i) {
    if (IndexOfTextInList(*FKnownFields, AFields[i]) >= 0) continue;
    // The list holds the name in lower case; the block keeps it as the peer wrote it.
    const std::string& line = AHeader[static_cast<int>(AFields.Objects(i))];
    // Taking as many characters as the listed name has recovers the block's spelling: a listed
    // "x-trace" from the line "X-Trace: 1" yields "X-Trace".
    const std::string name = line.substr(0, AFields[i].size());
    extra.Add(name + ": " + GetHeaderFieldValueAt(AHeader, AFields, i));
  }
  // Replacing the list in one call raises at most one change, which ParseHeader's bracket holds
  // back.
  SetExtraFields(extra);
}

void TksHttpEntityHeader::ParseFields(const TStrings& AHeader, const TStrings& AFields) {
  const auto value = [&](const char* name) { return GetHeaderFieldValue(AHeader, AFields, name); };
  SetCacheControl(value("Cache-Control"));
  SetConnection(value("Connection"));
  SetContentEncoding(value("Content-Encoding"));
  SetContentLanguage(value("Content-Language"));
  SetContentLength(value("Content-Length"));
  SetContentVersion(value("Content-Version"));
  SetDate(value("Date"));
  SetExpires(value("Expires"));
  SetLastModified(value("Last-Modified"));
  SetProxyConnection(value("Proxy-Connection"));
  SetTransferEncoding(value("Transfer-Encoding"));
  ParseContentType(AHeader, AFields);
}

void TksHttpEntityHeader::ParseContentType(const TStrings& AHeader, const TStrings& AFields) {
  const std::string value = GetHeaderFieldValue(AHeader, AFields, "Content-Type");
  // The same field value is split by GetHeaderParam three times, once per record field.
  SetContentType(GetHeaderParam(value, ""));
  SetBoundary(GetHeaderParam(value, "boundary="));
  SetCharSet(GetHeaderParam(value, "charset="));
}

void TksHttpEntityHeader::AssignHeader(TStrings& AHeader) const {
  // Appends to what the block already holds; the bracket belongs to the string list, not to this
  // record.
  AHeader.BeginUpdate();
  WriteFields(AHeader);
  AHeader.EndUpdate();
}

void TksHttpEntityHeader::WriteFields(TStrings& AHeader) const {
  // The entity record writes only the shared fields; derived overrides write their own lines first
  // and then call WriteEntityFields, so the extras always come last.
  WriteEntityFields(AHeader);
}

void TksHttpEntityHeader::WriteEntityFields(TStrings& AHeader) const {
  AddHeaderField(AHeader, "Content-Encoding", FContentEncoding);
  AddHeaderField(AHeader, "Content-Language", FContentLanguage);
  AddHeaderField(AHeader, "Content-Length", FContentLength);
  AddHeaderField(AHeader, "Content-Version", FContentVersion);
  WriteContentType(AHeader);
  AddHeaderField(AHeader, "Date", FDate);
  AddHeaderField(AHeader, "Expires", FExpires);
  AddHeaderField(AHeader, "Last-Modified", FLastModified);
  AddHeaderField(AHeader, "Transfer-Encoding", FTransferEncoding);
  AddHeaderField(AHeader, "Cache-Control", FCacheControl);
  AddHeaderField(AHeader, "Connection", FConnection);
  AddHeaderField(AHeader, "Proxy-Connection", FProxyConnection);
  // Extra fields are appended verbatim, already in "Name: value" form, after every known field.
  AHeader.AddStrings(*FExtraFields);
}

void TksHttpEntityHeader::WriteContentType(TStrings& AHeader) const {
  // Without a media type, the boundary and charset are not written either.
  if (FContentType.empty()) return;
  std::string value = FContentType;
  if (!FBoundary.empty()) value = Format("%s; %s=%s", value.c_str(), "boundary", FBoundary.c_str());
  // Boundary comes before charset: "multipart/form-data" with boundary "xyz" and charset "utf-8"
  // gives "multipart/form-data; boundary=xyz; charset=utf-8".
  if (!FCharSet.empty()) value = Format("%s; %s=%s", value.c_str(), "charset", FCharSet.c_str());
  AddHeaderField(AHeader, "Content-Type", value);
}

// --- TksHttpRequestHeader ---

TksHttpRequestHeader::TksHttpRequestHeader() {
  // The base constructor has already registered and cleared the entity part; rerunning the chain
  // is harmless because duplicate names are skipped, and this Clear adds the request fields and
  // Accept.
  TksHttpRequestHeader::RegisterFields();
  TksHttpRequestHeader::Clear();
}

void TksHttpRequestHeader::RegisterFields() {
  TksHttpEntityHeader::RegisterFields();
  for (const char* name :
       {"Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Authorization", "Host",
        "Proxy-Authorization", "Range", "Referer", "User-Agent"})
    RegisterField(name);
}

void TksHttpRequestHeader::Clear() {
  // One bracket spans the inherited and the request resets, so one OnChanged is raised.
  UpdateBracket bracket(*this);
  TksHttpEntityHeader::Clear();
  for (std::string* field :
       {&FReferer, &FAcceptEncoding, &FUserAgent, &FAcceptLanguage, &FAcceptCharSet,
        &FAuthorization, &FProxyAuthorization, &FRange, &FHost})
    SetField(*field, "");
  SetAccept("*/*");
}

void TksHttpRequestHeader::Assign(const TObject& Source) {
  const auto* header = dynamic_cast<const TksHttpEntityHeader*>(&Source);
  // Any entity header is accepted; for a response or plain entity source, only the shared fields
  // are copied and the request fields keep their values.
  if (!header) RaiseAssignError("TksHttpRequestHeader");
  UpdateBracket bracket(*this);
  AssignEntityFields(*header);
  const auto* request = dynamic_cast<const TksHttpRequestHeader*>(header);
  if (!request) return;
  SetReferer(request->FReferer);
  SetAcceptEncoding(request->FAcceptEncoding);
  SetAccept(request->FAccept);
  SetUserAgent(request->FUserAgent);
  SetAcceptLanguage(request->FAcceptLanguage);
  SetAcceptCharSet(request->FAcceptCharSet);
  SetAuthorization(request->FAuthorization);
  SetProxyAuthorization(request->FProxyAuthorization);
  SetRange(request->FRange);
  SetHost(request->FHost);
}

void TksHttpRequestHeader::ParseFields(const TStrings& AHeader, const TStrings& AFields) {
  TksHttpEntityHeader::ParseFields(AHeader, AFields);
  const auto value = [&](const char* name) { return GetHeaderFieldValue(AHeader, AFields, name); };
  SetAccept(value("Accept"));
  SetAcceptCharSet(value("Accept-Charset"));
  SetAcceptEncoding(value("Accept-Encoding"));
  SetAcceptLanguage(value("Accept-Language"));
  SetAuthorization(value("Authorization"));
  SetHost(value("Host"));
  SetProxyAuthorization(value("Proxy-Authorization"));
  SetRange(value("Range"));
  SetReferer(value("Referer"));
  SetUserAgent(value("User-Agent"));
}

void TksHttpRequestHeader::WriteFields(TStrings& AHeader) const {
  AddHeaderField(AHeader, "Accept", FAccept);
  AddHeaderField(AHeader, "Accept-Charset", FAcceptCharSet);
  AddHeaderField(AHeader, "Accept-Encoding", FAcceptEncoding);
  AddHeaderField(AHeader, "Accept-Language", FAcceptLanguage);
  AddHeaderField(AHeader, "Range", FRange);
  AddHeaderField(AHeader, "Referer", FReferer);
  AddHeaderField(AHeader, "Host", FHost);
  AddHeaderField(AHeader, "User-Agent", FUserAgent);
  AddHeaderField(AHeader, "Authorization", FAuthorization);
  AddHeaderField(AHeader, "Proxy-Authorization", FProxyAuthorization);
  WriteEntityFields(AHeader);
}

// --- TksHttpResponseHeader ---

TksHttpResponseHeader::TksHttpResponseHeader()
    : FAuthenticate(std::make_unique<TStringList>()),
      FProxyAuthenticate(std::make_unique<TStringList>()) {
  TksHttpResponseHeader::RegisterFields();
  TksHttpResponseHeader::Clear();
}

void TksHttpResponseHeader::RegisterFields() {
  TksHttpEntityHeader::RegisterFields();
  for (const char* name : {"Accept-Ranges", "Age", "Allow", "WWW-Authenticate", "Content-Range",
                           "ETag", "Location", "Proxy-Authenticate", "Retry-After", "Server"})
    RegisterField(name);
}

void TksHttpResponseHeader::Clear() {
  UpdateBracket bracket(*this);
  TksHttpEntityHeader::Clear();
  for (std::string* field :
       {&FAge, &FAcceptRanges, &FRetryAfter, &FAllow, &FContentRange, &FETag, &FServer, &FLocation})
    SetField(*field, "");
  // The lists are only replaced when non-empty, as in the entity Clear.
  if (FAuthenticate->Count() > 0) SetAuthenticate(TStringList());
  if (FProxyAuthenticate->Count() > 0) SetProxyAuthenticate(TStringList());
}

void TksHttpResponseHeader::Assign(const TObject& Source) {
  const auto* header = dynamic_cast<const TksHttpEntityHeader*>(&Source);
  if (!header) RaiseAssignError("TksHttpResponseHeader");
  UpdateBracket bracket(*this);
  AssignEntityFields(*header);
  const auto* response = dynamic_cast<const TksHttpResponseHeader*>(header);
  if (!response) return;
  SetAge(response->FAge);
  SetAcceptRanges(response->FAcceptRanges);
  SetRetryAfter(response->FRetryAfter);
  SetAuthenticate(*response->FAuthenticate);
  SetAllow(response->FAllow);
  SetProxyAuthenticate(*response->FProxyAuthenticate);
  SetContentRange(response->FContentRange);
  SetETag(response->FETag);
  SetServer(response->FServer);
  SetLocation(response->FLocation);
}

void TksHttpResponseHeader::ParseFields(const TStrings& AHeader, const TStrings& AFields) {
  TksHttpEntityHeader::ParseFields(AHeader, AFields);
  const auto value = [&](const char* name) { return GetHeaderFieldValue(AHeader, AFields, name); };
  SetAcceptRanges(value("Accept-Ranges"));
  SetAge(value("Age"));
  SetAllow(value("Allow"));
  SetContentRange(value("Content-Range"));
  SetETag(value("ETag"));
  SetLocation(value("Location"));
  SetRetryAfter(value("Retry-After"));
  SetServer(value("Server"));
  // Unlike single fields, each WWW-Authenticate and Proxy-Authenticate occurrence is kept as its
  // own list item, in block order.
  TStringList authenticate;
  CollectFieldValues(AHeader, AFields, "WWW-Authenticate", authenticate);
  SetAuthenticate(authenticate);
  TStringList proxyAuthenticate;
  CollectFieldValues(AHeader, AFields, "Proxy-Authenticate", proxyAuthenticate);
  SetProxyAuthenticate(proxyAuthenticate);
}

void TksHttpResponseHeader::WriteFields(TStrings& AHeader) const {
  AddHeaderField(AHeader, "Allow", FAllow);
  AddHeaderField(AHeader, "Accept-Ranges", FAcceptRanges);
  AddHeaderField(AHeader, "Age", FAge);
  AddHeaderField(AHeader, "Content-Range", FContentRange);
  AddHeaderField(AHeader, "ETag", FETag);
  AddHeaderField(AHeader, "Location", FLocation);
  AddHeaderField(AHeader, "Retry-After", FRetryAfter);
  AddHeaderField(AHeader, "Server", FServer);
  // Each list item becomes its own header line, repeating the field name.
  AddHeaderFields(AHeader, "WWW-Authenticate", *FAuthenticate);
  AddHeaderFields(AHeader, "Proxy-Authenticate", *FProxyAuthenticate);
  WriteEntityFields(AHeader);
}

}  // namespace tarvik
