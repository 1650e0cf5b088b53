/*
 * Builds and parses the body of an HTTP request from an ordered list of items that TksHttpRequest
 * owns. For output, PrepareBoundary settles the boundary first. The body is then the separator,
 * GetData of each item in list order, and finally the closing delimiter, chained in one
 * TksMultiStream; TotalSize adds up the same pieces so the Content-Length matches. For input,
 * SetRequestStream reads the first line: a leading "--" selects the streaming MultipartParser,
 * which makes one item per part and feeds it through AddData and AfterDataAdded, and any other
 * body goes to ParseBody. Every item or header change runs through BeginUpdate/EndUpdate, and the
 * EndUpdate that brings the count to zero empties the cached lines and, outside a ParseScope, the
 * boundary.
 */
#include "content/ksHttpRequest.h"

#include <algorithm>
#include <random>

#include "content/ksTranslator.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

constexpr const char* kMultipartFormData = "multipart/form-data";
constexpr const char* kUrlEncoded = "application/x-www-form-urlencoded";
// EncodeFormText percent-encodes these bytes as well as every byte at or above 0x80; space is not
// in this list and becomes '+'.
constexpr std::string_view kFormReservedChars = "+&*%<>#{}|\\^~[]'?!=/:$\"";

// Rewound to position 0, so whoever reads or chains the stream starts at its first byte.
std::unique_ptr<TMemoryStream> MemoryStreamOf(std::string_view ABytes) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
  stream->SetPosition(0);
  return stream;
}

// A name or file name inside a quoted part header parameter. Quotation marks and line breaks
// would end the parameter or start a header line of their own, so they are escaped the way
// browsers escape them.
std::string QuotedPartParam(const std::string& AText) {
  std::string out;
  for (char c : AText) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// The parameter of a part header value, matched as a whole parameter name, so that "name=" is
// not found inside "filename=".
std::string PartParam(const std::string& AValue, const std::string& AName) {
  // The search runs on a lower-case copy, so AName must be given in lower case; the offset found
  // is applied to the original AValue, so the result keeps its case. In `form-data; name="a";
  // filename="b"`, the first hit of "name=" is inside "filename=" after 'e' and is skipped; the
  // next hit follows "; " and is taken.
  const std::string lower = LowerCase(AValue);
  for (size_t found = lower.find(AName); found != std::string::npos;
       found = lower.find(AName, found + 1)) {
    size_t before = found;
    while (before > 0 && (lower[before - 1] == ' ' || lower[before - 1] == '\t')) --before;
    if (before == 0 || lower[before - 1] == ';') return GetHeaderParam(AValue.substr(found), AName);
  }
  // No parameter of that name, or the name only occurs inside another one.
  return "";
}

// Reads from the current position until Read returns zero or less.
std::string ReadAll(TStream& AStream) {
  std::string bytes;
  char buffer[8192];
  for (int64_t read; (read = AStream.Read(buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(read));
  return bytes;
}

}  // namespace

std::string GenerateBoundary() {
  // One generator per thread, seeded once, so threads never share generator state.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // The mask keeps the low 48 bits, which are at most 12 hex digits, and %012 pads with zeros, so
  // every boundary is exactly 39 characters long.
  return std::string(27, '-') +
         Format("%012llX", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
}

// Holds back boundary renewal while the request parses or builds its own output.
class TksHttpRequest::ParseScope {
 public:
  // The previous flag is saved so that nested scopes (HeaderSource, then PrepareHeader, then
  // PrepareBoundary) restore it in turn; only the outermost scope clears it.
  explicit ParseScope(TksHttpRequest& ARequest) : FRequest(ARequest), FWasParse(ARequest.FIsParse) {
    FRequest.FIsParse = true;
  }
  ~ParseScope() { FRequest.FIsParse = FWasParse; }
  ParseScope(const ParseScope&) = delete;
  ParseScope& operator=(const ParseScope&) = delete;

 private:
  TksHttpRequest& FRequest;
  bool FWasParse;
};

// --- Items ---

void TksHttpRequestItem::Assign(const TksHttpRequestItem& Source) {
  // The owner is not copied, so a copy made by Clone remains without owner until Add sets one.
  FTag = Source.FTag;
  SetCanonicalized(Source.FCanonicalized);
}

void TksHttpRequestItem::SetCanonicalized(bool Value) {
  // Changed is only raised when the value actually differs.
  SetProperty(FCanonicalized, Value);
}

// The empty bracket fires the request's Changed at once when the request is not inside an update;
// inside an outer bracket the notification waits for the outer EndUpdate. An item without owner
// notifies nobody.
void TksHttpRequestItem::Changed() {
  if (!FOwner) return;
  FOwner->BeginUpdate();
  FOwner->EndUpdate();
}

bool TksHttpRequestItem::IsOwnerMultipart() const {
  return FOwner && FOwner->IsMultipart();
}
bool TksHttpRequestItem::IsOwnerUrlEncoded() const {
  return FOwner && FOwner->IsUrlEncoded();
}

std::string TksHttpRequestItem::EncodeFormText(const std::string& AText) const {
  // Multipart parts carry their text raw. Otherwise, for example, "a b&é" becomes "a+b%26%C3%A9"
  // from its UTF-8 bytes.
  if (!FCanonicalized || IsOwnerMultipart()) return AText;
  std::string out;
  for (const uint8_t c : TksTranslator::GetBytes(AText, "utf-8")) {
    if (c >= 0x80 || kFormReservedChars.find(static_cast<char>(c)) != std::string_view::npos)
      out += Format("%%%02X", c);
    else if (c == ' ')
      out += '+';
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::unique_ptr<TStream> TksHttpRequestItem::EncodedText(const std::string& AText) const {
  // Without an owner the string's bytes are used as they are; with one, they are converted to the
  // header's charset.
  if (!FOwner) return MemoryStreamOf(AText);
  const std::vector<uint8_t> bytes = TksTranslator::GetBytes(AText, FOwner->Header().CharSet());
  return MemoryStreamOf(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::unique_ptr<TStream> TksHttpRequestItem::WithPartHeaderIfMultipart(
    std::unique_ptr<TStream> AData) const {
  if (!IsOwnerMultipart()) return AData;
  // Without the empty line that ends an (empty) part header, the data's first line would be
  // read as a header line by any receiver, this request included.
  auto data = std::make_unique<TksMultiStream>();
  data->AddStream(MemoryStreamOf("\r\n"));
  data->AddStream(std::move(AData));
  return data;
}

void TksHttpRequestItem::AfterDataAdded() {
  // Reports the stream OnSaveData handed over for this part, or null when there is none.
  if (FOwner) RaiseDataAdded(FOwner->FDataStream.get());
}

void TksHttpRequestItem::LoadData(std::unique_ptr<TStream>& AData) {
  // AData is left unchanged when there is no owner or no OnLoadData handler, so callers test it
  // for null.
  if (FOwner) FOwner->DoLoadData(this, AData);
}

TStream* TksHttpRequestItem::SavingStream() {
  return FOwner ? FOwner->DataStream(this) : nullptr;
}

void TksHttpRequestItem::RaiseDataAdded(TStream* AData) {
  if (FOwner) FOwner->DoDataAdded(this, AData);
}

void TksFormFieldRequestItem::Assign(const TksHttpRequestItem& Source) {
  TksHttpRequestItem::Assign(Source);
  // Name and value are copied only from another form field; a source of a different class leaves
  // them as they are.
  if (const auto* field = dynamic_cast<const TksFormFieldRequestItem*>(&Source)) {
    SetFieldName(field->FFieldName);
    SetFieldValue(field->FFieldValue);
  }
}

// Encoding runs before quoting. In a url-encoded body, name "q" and value "a b" give "q=a+b", and
// the request adds the '&' between fields.
std::unique_ptr<TStream> TksFormFieldRequestItem::GetData() {
  const std::string name = EncodeFormText(FFieldName);
  const std::string value = EncodeFormText(FFieldValue);
  if (IsOwnerMultipart())
    return EncodedText("Content-Disposition: form-data; name=\"" + QuotedPartParam(name) +
                       "\"\r\n\r\n" + value);
  if (IsOwnerUrlEncoded()) return EncodedText(name + "=" + value);
  // Neither multipart nor url-encoded: the field adds nothing to the body.
  return std::make_unique<TMemoryStream>();
}

void TksFormFieldRequestItem::AddData(const uint8_t* ABytes, int64_t ACount) {
  // Collects the raw bytes of the part until AfterDataAdded decodes them.
  FReceived.append(reinterpret_cast<const char*>(ABytes), static_cast<size_t>(ACount));
}

void TksFormFieldRequestItem::AfterDataAdded() {
  // Decodes in the owner's charset, or UTF-8 without an owner, and appends the result to the
  // existing value.
  const std::string charSet = Owner() ? Owner()->Header().CharSet() : "utf-8";
  SetFieldValue(FFieldValue +
                TksTranslator::GetString(reinterpret_cast<const uint8_t*>(FReceived.data()), 0,
                                         static_cast<int>(FReceived.size()), charSet));
  FReceived.clear();
  // The temporary stream lives only until the end of this statement, so OnDataAdded handlers must
  // not keep the pointer.
  RaiseDataAdded(MemoryStreamOf(FFieldValue).get());
}

void TksSubmitFileRequestItem::Assign(const TksHttpRequestItem& Source) {
  TksHttpRequestItem::Assign(Source);
  // Only another file item supplies file name, field name and content type.
  if (const auto* file = dynamic_cast<const TksSubmitFileRequestItem*>(&Source)) {
    SetFileName(file->FFileName);
    SetFieldName(file->FFieldName);
    SetContentType(file->FContentType);
  }
}

std::unique_ptr<TStream> TksSubmitFileRequestItem::GetData() {
  // A file only has a form outside multipart bodies, so elsewhere it contributes nothing.
  if (!IsOwnerMultipart()) return std::make_unique<TMemoryStream>();
  // A content type is one line; a line break in it would add header lines to the part.
  std::string contentType = FContentType;
  std::replace_if(
      contentType.begin(), contentType.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  auto data = std::make_unique<TksMultiStream>();
  // The part header holds the field name, the file name as PlainFileName returns it, the cleaned
  // content type and the blank line that ends the header.
  data->AddStream(MemoryStreamOf("Content-Disposition: form-data; name=\"" +
                                 QuotedPartParam(EncodeFormText(FFieldName)) + "\"; filename=\"" +
                                 QuotedPartParam(EncodeFormText(PlainFileName(FFileName))) +
                                 "\"\r\nContent-Type: " + contentType + "\r\n\r\n"));
  std::unique_ptr<TStream> content;
  // OnLoadData is asked again on every GetData, and TotalSize calls it once more through GetSize,
  // so a handler must hand over the same bytes each time or the Content-Length will not match.
  LoadData(content);
  if (!content && !FFileName.empty())
    content = std::make_unique<TFileStream>(FFileName, fmOpenRead | fmShareDenyNone);
  // With neither a loaded stream nor a file name, the part is a header with no content.
  if (content) data->AddStream(std::move(content));
  return data;
}

void TksSubmitFileRequestItem::ParsePartHeader(const TStrings& AHeader, const TStrings& AFields) {
  // The part's own Content-Type replaces the default; the file name was already set by
  // CreateItemForPart.
  SetContentType(GetHeaderFieldValue(AHeader, AFields, "Content-Type"));
  SetFieldName(PartParam(GetHeaderFieldValue(AHeader, AFields, "Content-Disposition"), "name="));
}

void TksSubmitFileRequestItem::AddData(const uint8_t* ABytes, int64_t ACount) {
  // Bytes go to the stream that OnSaveData handed over; with no stream they are dropped.
  if (TStream* stream = SavingStream()) stream->WriteBuffer(ABytes, ACount);
}

void TksTextRequestItem::Assign(const TksHttpRequestItem& Source) {
  TksHttpRequestItem::Assign(Source);
  if (const auto* text = dynamic_cast<const TksTextRequestItem*>(&Source))
    SetTextData(text->FTextData);
}

std::unique_ptr<TStream> TksTextRequestItem::GetData() {
  // In multipart a text part gets no Content-Disposition, only the blank line of an empty header.
  return WithPartHeaderIfMultipart(EncodedText(FTextData));
}

void TksTextRequestItem::AddData(const uint8_t* ABytes, int64_t ACount) {
  FReceived.append(reinterpret_cast<const char*>(ABytes), static_cast<size_t>(ACount));
}

void TksTextRequestItem::AfterDataAdded() {
  // Same decode-and-append as the form field, applied to the text.
  const std::string charSet = Owner() ? Owner()->Header().CharSet() : "utf-8";
  SetTextData(FTextData +
              TksTranslator::GetString(reinterpret_cast<const uint8_t*>(FReceived.data()), 0,
                                       static_cast<int>(FReceived.size()), charSet));
  FReceived.clear();
  RaiseDataAdded(MemoryStreamOf(FTextData).get());
}

std::unique_ptr<TStream> TksBinaryRequestItem::GetData() {
  std::unique_ptr<TStream> content;
  LoadData(content);
  // Without OnLoadData content the item is empty, but in multipart it still adds the empty part
  // header.
  if (!content) content = std::make_unique<TMemoryStream>();
  return WithPartHeaderIfMultipart(std::move(content));
}

void TksBinaryRequestItem::AddData(const uint8_t* ABytes, int64_t ACount) {
  // Same as for file parts: written to OnSaveData's stream, or dropped when there is none.
  if (TStream* stream = SavingStream()) stream->WriteBuffer(ABytes, ACount);
}

// --- The request ---

TksHttpRequest::TksHttpRequest(TComponent* AOwner)
    : TComponent(AOwner),
      FHeader(std::make_unique<TksHttpRequestHeader>()),
      FRequestSource(std::make_unique<TStringList>()),
      FHeaderSource(std::make_unique<TStringList>()) {
  // A header change goes through the same update bracket as an item change.
  FHeader->OnChanged = [this](TObject*) {
    BeginUpdate();
    EndUpdate();
  };
}

TksHttpRequest::~TksHttpRequest() {
  Destroying();
  // Watchers compare against this request while it is still whole.
  RemoveFreeNotifications();
  // After this, a header change during teardown no longer calls back into the request.
  FHeader->OnChanged = nullptr;
  // The saving stream is freed before the items.
  FDataStream.reset();
  while (!FList.empty()) FList.pop_back();
}

void TksHttpRequest::EndUpdate() {
  // An unbalanced extra EndUpdate is ignored.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) Changed();
}

void TksHttpRequest::Changed() {
  // A real change drops the boundary so that the next output makes a new one; a boundary set while
  // parsing or building output is kept.
  if (!FIsParse) {
    // Emptying the boundary changes the header, which comes back here; the bracket stops that.
    ++FUpdateCount;
    FHeader->SetBoundary("");
    --FUpdateCount;
  }
  // Empties the caches so RequestSource and HeaderSource rebuild them on their next call.
  FHeaderSource->Clear();
  FRequestSource->Clear();
  if (OnChanged) OnChanged(this);
}

void TksHttpRequest::DoSaveData(TksHttpRequestItem* AItem, std::unique_ptr<TStream>& AData) {
  if (OnSaveData) OnSaveData(this, AItem, AData);
}

void TksHttpRequest::DoLoadData(TksHttpRequestItem* AItem, std::unique_ptr<TStream>& AData) {
  if (OnLoadData) OnLoadData(this, AItem, AData);
}

void TksHttpRequest::DoDataAdded(TksHttpRequestItem* AItem, TStream* AData) {
  // Rewound so the handler reads the part from its start.
  if (AData) AData->SetPosition(0);
  if (OnDataAdded) OnDataAdded(this, AItem, AData);
}

// Any file item gives multipart; otherwise, all form fields give url-encoded; an empty list or a
// mix such as [field, text] gives "".
std::string TksHttpRequest::GetContentType() const {
  if (FList.empty()) return "";
  const auto isA = [](const auto& item, auto* type) {
    return dynamic_cast<decltype(type)>(item.get()) != nullptr;
  };
  if (std::any_of(FList.begin(), FList.end(), [&](const auto& item) {
        return isA(item, static_cast<TksSubmitFileRequestItem*>(nullptr));
      }))
    return kMultipartFormData;
  if (std::all_of(FList.begin(), FList.end(), [&](const auto& item) {
        return isA(item, static_cast<TksFormFieldRequestItem*>(nullptr));
      }))
    return kUrlEncoded;
  return "";
}

void TksHttpRequest::UpdateContentType() {
  // While parsing or loading, the content type of the received header is kept and not derived from
  // the items.
  if (FIsParse || IsLoading()) return;
  FHeader->SetContentType(GetContentType());
}

bool TksHttpRequest::IsMultipart() const {
  // Any multipart subtype counts, parameters included, whereas IsUrlEncoded needs the whole type
  // to match ignoring case, so "application/x-www-form-urlencoded; charset=utf-8" is not
  // url-encoded.
  return LowerCase(FHeader->ContentType()).find("multipart/") != std::string::npos;
}

bool TksHttpRequest::IsUrlEncoded() const {
  return SameText(FHeader->ContentType(), kUrlEncoded);
}

TksHttpRequestItem* TksHttpRequest::Add(std::unique_ptr<TksHttpRequestItem> AItem) {
  BeginUpdate();
  // Ownership is set before the content type is derived, so the new item is already counted; the
  // bracket makes the add a single notification.
  AItem->FOwner = this;
  FList.push_back(std::move(AItem));
  UpdateContentType();
  EndUpdate();
  return FList.back().get();
}

TksFormFieldRequestItem* TksHttpRequest::AddFormField(const std::string& AFieldName,
                                                      const std::string& AFieldValue) {
  // The outer bracket merges the add and both setters into one notification; AddSubmitFile,
  // AddTextData and AddBinaryData do the same.
  BeginUpdate();
  auto* item = Add<TksFormFieldRequestItem>();
  item->SetFieldName(AFieldName);
  item->SetFieldValue(AFieldValue);
  EndUpdate();
  return item;
}

TksSubmitFileRequestItem* TksHttpRequest::AddSubmitFile(const std::string& AFieldName,
                                                        const std::string& AFileName) {
  BeginUpdate();
  auto* item = Add<TksSubmitFileRequestItem>();
  item->SetFieldName(AFieldName);
  item->SetFileName(AFileName);
  EndUpdate();
  return item;
}

TksTextRequestItem* TksHttpRequest::AddTextData(const std::string& ATextData) {
  BeginUpdate();
  auto* item = Add<TksTextRequestItem>();
  item->SetTextData(ATextData);
  EndUpdate();
  return item;
}

TksBinaryRequestItem* TksHttpRequest::AddBinaryData() {
  BeginUpdate();
  auto* item = Add<TksBinaryRequestItem>();
  EndUpdate();
  return item;
}

void TksHttpRequest::Delete(int Index) {
  // Indexes are checked before anything is changed.
  if (Index < 0 || Index >= Count())
    throw EListError(Format("List index out of bounds (%d)", Index));
  BeginUpdate();
  FList.erase(FList.begin() + Index);
  UpdateContentType();
  EndUpdate();
}

void TksHttpRequest::Move(int CurIndex, int NewIndex) {
  if (CurIndex < 0 || CurIndex >= Count() || NewIndex < 0 || NewIndex >= Count())
    throw EListError(Format("List index out of bounds (%d)", CurIndex));
  // The item is taken out and inserted at NewIndex in the shortened list: [A,B,C] with Move(0,2)
  // gives [B,C,A]. The content type depends only on the kinds of the items, so it is not derived
  // again.
  if (CurIndex == NewIndex) return;
  BeginUpdate();
  auto item = std::move(FList[static_cast<size_t>(CurIndex)]);
  FList.erase(FList.begin() + CurIndex);
  FList.insert(FList.begin() + NewIndex, std::move(item));
  EndUpdate();
}

void TksHttpRequest::ClearItems() {
  BeginUpdate();
  while (!FList.empty()) FList.pop_back();
  UpdateContentType();
  EndUpdate();
}

void TksHttpRequest::Clear() {
  // Items and header are cleared with one notification.
  BeginUpdate();
  ClearItems();
  FHeader->Clear();
  EndUpdate();
}

void TksHttpRequest::Assign(const TksHttpRequest& Source) {
  // Copying onto itself is skipped, because Clear would empty the source first.
  if (&Source == this) return;
  BeginUpdate();
  Clear();
  for (const auto& item : Source.FList) Add(item->Clone());
  // The header is assigned last, so its content type and boundary replace those that Add derived.
  FHeader->Assign(*Source.FHeader);
  EndUpdate();
}

TksFormFieldRequestItem* TksHttpRequest::FormFields(const std::string& AFieldName) const {
  // Only form fields are searched, and the first match is returned.
  for (const auto& item : FList)
    if (auto* field = dynamic_cast<TksFormFieldRequestItem*>(item.get()))
      if (SameText(field->FieldName(), AFieldName)) return field;
  return nullptr;
}

// --- Output ---

void TksHttpRequest::PrepareBoundary() {
  // The scope keeps the boundary set here from being emptied by the change it causes.
  ParseScope scope(*this);
  if (!IsMultipart())
    FHeader->SetBoundary("");
  else if (FHeader->Boundary().empty())
    FHeader->SetBoundary(GenerateBoundary());
}

std::string TksHttpRequest::Separator(int AIndex) const {
  // The first part starts with "--B\r\n". A later one starts with "\r\n--B\r\n", whose CR LF ends
  // the previous part's data.
  if (IsMultipart()) return (AIndex > 0 ? "\r\n--" : "--") + FHeader->Boundary() + "\r\n";
  // Url-encoded fields are joined by '&'; in other bodies items follow each other directly.
  if (IsUrlEncoded() && AIndex > 0) return "&";
  return "";
}

std::string TksHttpRequest::Closing() const {
  // A multipart body without items has no closing delimiter either.
  return IsMultipart() && !FList.empty() ? "\r\n--" + FHeader->Boundary() + "--\r\n" : "";
}

int64_t TksHttpRequest::TotalSize() {
  PrepareBoundary();
  // With a 39-character boundary, the closing delimiter is 47 bytes and the first separator 43, so
  // a multipart body with one field is 90 bytes plus the field's data. Each item's GetData is
  // built here and built again by RequestStream.
  int64_t total = static_cast<int64_t>(Closing().size());
  for (int i = 0; i < Count(); ++i)
    total += static_cast<int64_t>(Separator(i).size()) + FList[static_cast<size_t>(i)]->GetSize();
  return total;
}

std::unique_ptr<TStream> TksHttpRequest::RequestStream() {
  // Builds the same pieces in the same order as TotalSize, so the two always agree for the same
  // items.
  PrepareBoundary();
  auto stream = std::make_unique<TksMultiStream>();
  for (int i = 0; i < Count(); ++i) {
    if (const std::string separator = Separator(i); !separator.empty())
      stream->AddStream(MemoryStreamOf(separator));
    stream->AddStream(FList[static_cast<size_t>(i)]->GetData());
  }
  if (const std::string closing = Closing(); !closing.empty())
    stream->AddStream(MemoryStreamOf(closing));
  return stream;
}

const TStrings& TksHttpRequest::RequestSource() {
  // Built only when the cache is empty, so a body that yields no lines is rebuilt on every call.
  if (FRequestSource->Count() == 0) {
    std::unique_ptr<TStream> stream = RequestStream();
    stream->SetPosition(0);
    FRequestSource->LoadFromStream(*stream);
  }
  return *FRequestSource;
}

void TksHttpRequest::PrepareHeader() {
  PrepareBoundary();
  // Keeps the boundary just prepared while Content-Length is set.
  ParseScope scope(*this);
  const std::string length = IntToStr(TotalSize());
  // A body of zero bytes, for example one with no items, leaves Content-Length empty.
  FHeader->SetContentLength(length == "0" ? "" : length);
}

const TStrings& TksHttpRequest::HeaderSource() {
  if (FHeaderSource->Count() == 0) {
    ParseScope scope(*this);
    PrepareHeader();
    // Setting Content-Length has already emptied the cache, so the lines written here stay until
    // the next change.
    FHeader->AssignHeader(*FHeaderSource);
  }
  return *FHeaderSource;
}

void TksHttpRequest::SetHeaderSource(const TStrings& ALines) {
  // The scope keeps a boundary parsed from the lines.
  ParseScope scope(*this);
  FHeader->ParseHeader(ALines);
}

// --- Parsing ---

void TksHttpRequest::SetRequestSource(const TStrings& ALines) {
  TMemoryStream stream;
  for (int i = 0; i < ALines.Count(); ++i) {
    // Every line, the last one included, gets CR LF, so the text is parsed by the same stream code
    // as a received body.
    const std::string line = ALines[i] + "\r\n";
    stream.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
  }
  stream.SetPosition(0);
  SetRequestStream(stream);
}

void TksHttpRequest::SetRequestStream(TStream& AStream) {
  // The scope keeps the boundary read from the body; the bracket turns the replacement of all
  // items into one notification.
  ParseScope scope(*this);
  BeginUpdate();
  try {
    ClearItems();
    // Peeks at up to kMaxFirstLineSize bytes and rewinds, so the stream must allow seeking. From
    // "--abc\r\n..." the boundary becomes "abc".
    const int64_t start = AStream.Position();
    std::string first(kMaxFirstLineSize, '\0');
    first.resize(
        static_cast<size_t>(std::max<int64_t>(AStream.Read(first.data(), kMaxFirstLineSize), 0)));
    first = first.substr(0, first.find("\r\n"));
    AStream.SetPosition(start);
    if (first.rfind("--", 0) == 0) {
      FHeader->SetBoundary(Trim(first.substr(2)));
      ParseMultipart(AStream);
    } else {
      FHeader->SetBoundary("");
      ParseBody(AStream);
    }
  } catch (...) {
    FDataStream.reset();
    EndUpdate();
    throw;
  }
  // Frees the last part's saving stream so it does not outlive the parse.
  FDataStream.reset();
  EndUpdate();
}

TStream* TksHttpRequest::DataStream(TksHttpRequestItem* AItem) {
  // OnSaveData is asked at most once per part, and StartPart resets the flag; when the handler
  // gives null, later calls return null without asking again.
  if (!FIsDataStreamAsked) {
    FIsDataStreamAsked = true;
    DoSaveData(AItem, FDataStream);
  }
  return FDataStream.get();
}

std::unique_ptr<TksHttpRequestItem> TksHttpRequest::CreateItemForPart(const TStrings& AHeader,
                                                                      const TStrings& AFields) {
  const std::string disposition = GetHeaderFieldValue(AHeader, AFields, "Content-Disposition");
  // A part whose disposition, as GetHeaderParam reads it with an empty name, is not "form-data"
  // becomes a text item.
  if (LowerCase(GetHeaderParam(disposition, "")) != "form-data")
    return std::make_unique<TksTextRequestItem>();
  const std::string name = PartParam(disposition, "name=");
  const std::string file = PartParam(disposition, "filename=");
  // `form-data; name="doc"; filename="a.txt"` gives a file item; an empty or absent filename gives
  // a form field.
  if (!file.empty()) {
    auto item = std::make_unique<TksSubmitFileRequestItem>();
    item->SetFieldName(name);
    item->SetFileName(file);
    return item;
  }
  auto item = std::make_unique<TksFormFieldRequestItem>();
  item->SetFieldName(name);
  return item;
}

void TksHttpRequest::ParseBody(TStream& AStream) {
  // The whole body is read into memory and decoded as us-ascii.
  const std::string bytes = ReadAll(AStream);
  const std::string text = TksTranslator::GetString(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                    0, static_cast<int>(bytes.size()), "us-ascii");
  if (!IsUrlEncoded()) {
    Add<TksTextRequestItem>()->SetTextData(text);
    FList.back()->AfterDataAdded();
    return;
  }
  // The `<=` also processes the piece after the last '&', or the whole text when there is none.
  // "a=1&&b" gives a="1", skips the empty piece, and gives b with value "". Values are stored
  // without percent-decoding.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    start = end + 1;
    if (Trim(piece).empty()) continue;
    const size_t equals = piece.find('=');
    auto* field = Add<TksFormFieldRequestItem>();
    field->SetFieldName(Trim(piece.substr(0, equals)));
    field->SetFieldValue(equals == std::string::npos ? "" : Trim(piece.substr(equals + 1)));
    // The cast is needed because the derived class makes AfterDataAdded protected, and the request
    // is a friend only of the base class.
    static_cast<TksHttpRequestItem*>(field)->AfterDataAdded();
  }
}

// Splits a multipart body into parts as its bytes are read, keeping in memory only one read
// block, the bytes that may begin a delimiter, and a part header up to kMaxPartHeaderSize.
class TksHttpRequest::MultipartParser {
 public:
  // The CR LF in front of "--" belongs to the delimiter, so it never reaches a part's data.
  explicit MultipartParser(TksHttpRequest& ARequest)
      : FRequest(ARequest), FDelimiter("\r\n--" + ARequest.Header().Boundary()) {}

  void Parse(TStream& AStream) {
    // A block is at least one delimiter long.
    const size_t blockSize =
        std::max<size_t>(static_cast<size_t>(FRequest.BatchSize()), FDelimiter.size());
    std::string block(blockSize, '\0');
    // At the very start of the body the delimiter comes without its line break.
    FPending = "\r\n";
    // Reading stops at the closing delimiter, so any epilogue is left unread in the stream.
    for (int64_t read; FState != State::Done &&
                       (read = AStream.Read(block.data(), static_cast<int64_t>(blockSize))) > 0;) {
      FPending.append(block.data(), static_cast<size_t>(read));
      Process(false);
    }
    // A final pass with AAtEnd releases the bytes held back as a possible delimiter start.
    if (FState != State::Done) Process(true);
    // A body that ends without a closing delimiter still completes its last part.
    if (FItem && FState == State::Body) FItem->AfterDataAdded();
  }

 private:
  enum class State { Preamble, AfterDelimiter, Header, Body, Done };

  void Process(bool AAtEnd) {
    // Moves through the states until one of them needs more bytes or the body is done.
    for (bool progress = true; progress && FState != State::Done;) {
      switch (FState) {
        case State::Preamble:
          progress = SkipPreamble(AAtEnd);
          break;
        case State::AfterDelimiter:
          progress = ReadDelimiterEnd(AAtEnd);
          break;
        case State::Header:
          progress = ReadPartHeader();
          break;
        case State::Body:
          progress = ReadBody(AAtEnd);
          break;
        case State::Done:
          progress = false;
          break;
      }
    }
  }

  bool SkipPreamble(bool AAtEnd) {
    // Everything before the first delimiter is discarded as preamble.
    const size_t found = FPending.find(FDelimiter);
    if (found == std::string::npos) {
      KeepTail(AAtEnd);
      return false;
    }
    FPending.erase(0, found + FDelimiter.size());
    FState = State::AfterDelimiter;
    return true;
  }

  // Drops bytes that cannot begin a delimiter.
  void KeepTail(bool AAtEnd) {
    // Keeps delimiter length minus one bytes, since a delimiter may begin there and end in the
    // next block. With boundary "abc", the delimiter "\r\n--abc" is 7 bytes, so 6 are kept.
    const size_t keep = AAtEnd ? 0 : std::min(FPending.size(), FDelimiter.size() - 1);
    FPending.erase(0, FPending.size() - keep);
  }

  bool ReadDelimiterEnd(bool AAtEnd) {
    // Two bytes are needed to tell the closing "--" from a part.
    if (FPending.size() < 2 && !AAtEnd) return false;
    if (FPending.rfind("--", 0) == 0) {
      FState = State::Done;
      return false;
    }
    FState = State::Header;
    return true;
  }

  bool ReadPartHeader() {
    const size_t end = FPending.find("\r\n\r\n");
    if (end == std::string::npos) {
      // The limit applies while waiting for the header's end, so a header without an end cannot
      // grow without bound.
      if (FPending.size() > static_cast<size_t>(kMaxPartHeaderSize))
        throw EksStreamError("Multipart part header too long");
      return false;
    }
    if (end > static_cast<size_t>(kMaxPartHeaderSize))
      throw EksStreamError("Multipart part header too long");
    TStringList lines;
    // Trim removes the CR LF left after the delimiter. For "\r\n\r\ndata" the header is empty and
    // "data" is the body, which is what WithPartHeaderIfMultipart writes.
    AddTextLines(lines, Trim(FPending.substr(0, end)));
    FPending.erase(0, end + 4);
    StartPart(lines);
    FState = State::Body;
    return true;
  }

  void StartPart(const TStrings& AHeader) {
    // Frees the previous part's saving stream, so OnSaveData is asked anew for this part.
    FRequest.FDataStream.reset();
    FRequest.FIsDataStreamAsked = false;
    TStringList fields;
    BuildHeaderFieldList(0, AHeader, fields);
    FItem = FRequest.Add(FRequest.CreateItemForPart(AHeader, fields));
    FItem->ParsePartHeader(AHeader, fields);
  }

  bool ReadBody(bool AAtEnd) {
    const size_t found = FPending.find(FDelimiter);
    if (found == std::string::npos) {
      // Bytes that may begin a delimiter wait for the next block to decide.
      const size_t keep = AAtEnd ? 0 : std::min(FPending.size(), FDelimiter.size() - 1);
      Deliver(FPending.size() - keep);
      return false;
    }
    // The CR LF before the delimiter's "--" is part of the delimiter, so the data ends just before
    // it.
    Deliver(found);
    FPending.erase(0, FDelimiter.size());
    // Each part is completed exactly once, when its ending delimiter is found.
    FItem->AfterDataAdded();
    FItem = nullptr;
    FState = State::AfterDelimiter;
    return true;
  }

  void Deliver(size_t ACount) {
    if (ACount == 0) return;
    FItem->AddData(reinterpret_cast<const uint8_t*>(FPending.data()), static_cast<int64_t>(ACount));
    FPending.erase(0, ACount);
  }

  TksHttpRequest& FRequest;
  const std::string FDelimiter;
  std::string FPending;
  State FState = State::Preamble;
  // Points into the request's item list and does not own the item; it is null between parts.
  TksHttpRequestItem* FItem = nullptr;
};

void TksHttpRequest::ParseMultipart(TStream& AStream) {
  MultipartParser(*this).Parse(AStream);
}

}  // namespace tarvik
