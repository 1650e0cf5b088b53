// The body of an HTTP request as an ordered list of items (form fields, file uploads, texts,
// binary data) with its request header. From the items it derives the content type, the
// multipart boundary, the exact body length, the header lines and the body itself; it also
// parses a received body and header back into items.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/ksHttpHeader.h"
#include "content/ksStreams.h"
#include "platform/Classes.h"

namespace tarvik {

class TksHtmlForm;
class TksHtmlParser;
class TksHttpRequest;
class TksHttpRequestItem;

// Hands over a stream: for sending, the bytes of a file or binary item; for parsing, the stream
// that receives a file or binary part. The request owns and frees what the handler returns.
using TksGetDataStreamEvent = std::function<void(TObject* Sender, TksHttpRequestItem* AItem,
                                                 std::unique_ptr<TStream>& AData)>;
// Lets the handler choose the form to post among those of a parsed page; AForm stays null for
// the first one.
using TksGetHtmlFormEvent =
    std::function<void(TObject* Sender, TksHtmlParser* AParser, TksHtmlForm*& AForm)>;
// A parsed part is complete; AData holds its bytes, rewound.
using TksDataAddedEvent =
    std::function<void(TObject* Sender, TksHttpRequestItem* AItem, TStream* AData)>;

class TksHttpRequestItem : public TObject {
 public:
  explicit TksHttpRequestItem(TksHttpRequest* AOwner = nullptr) : FOwner(AOwner) {}
  TksHttpRequestItem(const TksHttpRequestItem&) = delete;
  TksHttpRequestItem& operator=(const TksHttpRequestItem&) = delete;

  // A new item of the same class without owner.
  virtual std::unique_ptr<TksHttpRequestItem> Clone() const = 0;
  virtual void Assign(const TksHttpRequestItem& Source);

  TksHttpRequest* Owner() const { return FOwner; }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t Value) { FTag = Value; }
  // Whether form texts are percent-encoded in a url-encoded body.
  bool Canonicalized() const { return FCanonicalized; }
  void SetCanonicalized(bool Value);

  // The bytes this item contributes to its owner's body; the caller owns the stream.
  virtual std::unique_ptr<TStream> GetData() = 0;
  int64_t GetSize() { return GetData()->Size(); }

 protected:
  friend class TksHttpRequest;
  virtual void ParsePartHeader(const TStrings& AHeader, const TStrings& AFields) {}
  virtual void AddData(const uint8_t* ABytes, int64_t ACount) {}
  virtual void AfterDataAdded();

  template <typename T>
  static std::unique_ptr<TksHttpRequestItem> CloneOf(const T& ASource) {
    auto item = std::make_unique<T>();
    item->Assign(ASource);
    return item;
  }
  // A change of the item is a change of its request.
  void Changed();
  template <typename T>
  void SetProperty(T& AField, const T& AValue) {
    if (AField == AValue) return;
    AField = AValue;
    Changed();
  }
  std::string EncodeFormText(const std::string& AText) const;
  // The text in the owner's charset (UTF-8 without an owner).
  std::unique_ptr<TStream> EncodedText(const std::string& AText) const;
  // In a multipart body, the data preceded by the empty line of an empty part header.
  std::unique_ptr<TStream> WithPartHeaderIfMultipart(std::unique_ptr<TStream> AData) const;
  // Raises the owner's OnDataAdded with the part's bytes.
  void RaiseDataAdded(TStream* AData);
  // The bytes to send for a file or binary item, from the owner's OnLoadData.
  void LoadData(std::unique_ptr<TStream>& AData);
  // The stream that receives a parsed file or binary part; null drops the bytes.
  TStream* SavingStream();
  bool IsOwnerMultipart() const;
  bool IsOwnerUrlEncoded() const;

 private:
  TksHttpRequest* FOwner;
  intptr_t FTag = 0;
  bool FCanonicalized = true;
};

class TksFormFieldRequestItem : public TksHttpRequestItem {
 public:
  using TksHttpRequestItem::TksHttpRequestItem;
  std::unique_ptr<TksHttpRequestItem> Clone() const override { return CloneOf(*this); }
  void Assign(const TksHttpRequestItem& Source) override;
  std::unique_ptr<TStream> GetData() override;
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& Value) { SetProperty(FFieldName, Value); }
  const std::string& FieldValue() const { return FFieldValue; }
  void SetFieldValue(const std::string& Value) { SetProperty(FFieldValue, Value); }

 protected:
  void AddData(const uint8_t* ABytes, int64_t ACount) override;
  void AfterDataAdded() override;

 private:
  std::string FFieldName;
  std::string FFieldValue;
  // A part's bytes, decoded once complete so that no character is cut between two reads.
  std::string FReceived;
};

class TksSubmitFileRequestItem : public TksHttpRequestItem {
 public:
  explicit TksSubmitFileRequestItem(TksHttpRequest* AOwner = nullptr)
      : TksHttpRequestItem(AOwner) {}
  std::unique_ptr<TksHttpRequestItem> Clone() const override { return CloneOf(*this); }
  void Assign(const TksHttpRequestItem& Source) override;
  // The part header and the file's bytes: those OnLoadData hands over, else the file FileName.
  // Raises EFOpenError when the file cannot be opened.
  std::unique_ptr<TStream> GetData() override;
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { SetProperty(FFileName, Value); }
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& Value) { SetProperty(FFieldName, Value); }
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(const std::string& Value) { SetProperty(FContentType, Value); }

 protected:
  void ParsePartHeader(const TStrings& AHeader, const TStrings& AFields) override;
  void AddData(const uint8_t* ABytes, int64_t ACount) override;

 private:
  std::string FFileName;
  std::string FFieldName;
  std::string FContentType = "application/octet-stream";
};

class TksTextRequestItem : public TksHttpRequestItem {
 public:
  using TksHttpRequestItem::TksHttpRequestItem;
  std::unique_ptr<TksHttpRequestItem> Clone() const override { return CloneOf(*this); }
  void Assign(const TksHttpRequestItem& Source) override;
  std::unique_ptr<TStream> GetData() override;
  const std::string& TextData() const { return FTextData; }
  void SetTextData(const std::string& Value) { SetProperty(FTextData, Value); }

 protected:
  void AddData(const uint8_t* ABytes, int64_t ACount) override;
  void AfterDataAdded() override;

 private:
  std::string FTextData;
  std::string FReceived;
};

// Bytes that come from OnLoadData when sent and go to OnSaveData when parsed.
class TksBinaryRequestItem : public TksHttpRequestItem {
 public:
  using TksHttpRequestItem::TksHttpRequestItem;
  std::unique_ptr<TksHttpRequestItem> Clone() const override { return CloneOf(*this); }
  std::unique_ptr<TStream> GetData() override;

 protected:
  void AddData(const uint8_t* ABytes, int64_t ACount) override;
};

class TksHttpRequest : public TComponent {
 public:
  // The longest part header accepted while parsing a multipart body. Part headers are a few
  // lines; a body that sends more is not a form, and the header must not grow without bound.
  static constexpr int kMaxPartHeaderSize = 16384;
  // Bytes up to CR LF read to tell a multipart body by its first line.
  static constexpr int kMaxFirstLineSize = 250;

  explicit TksHttpRequest(TComponent* AOwner = nullptr);
  ~TksHttpRequest() override;

  template <typename T>
  T* Add() {
    return static_cast<T*>(Add(std::make_unique<T>()));
  }
  // Makes this request the owner of the item.
  TksHttpRequestItem* Add(std::unique_ptr<TksHttpRequestItem> AItem);
  TksFormFieldRequestItem* AddFormField(const std::string& AFieldName,
                                        const std::string& AFieldValue);
  TksSubmitFileRequestItem* AddSubmitFile(const std::string& AFieldName,
                                          const std::string& AFileName);
  TksTextRequestItem* AddTextData(const std::string& ATextData);
  TksBinaryRequestItem* AddBinaryData();
  void Delete(int Index);
  void Move(int CurIndex, int NewIndex);
  void ClearItems();
  virtual void Clear();
  void Assign(const TksHttpRequest& Source);

  TksHttpRequestItem* Items(int Index) const { return FList.at(static_cast<size_t>(Index)).get(); }
  int Count() const { return static_cast<int>(FList.size()); }
  // The first form field of that name (ASCII case ignored); null when there is none.
  TksFormFieldRequestItem* FormFields(const std::string& AFieldName) const;

  // Fills the request with the fields a browser would post for the form and returns the form's
  // action. A file input gives a file item without file name: the caller chooses the file.
  std::string BuildFormPostRequest(TksHtmlForm* AForm);
  // The form named AFormName, or the first when the name is empty; "" when there is none.
  std::string BuildFormPostRequest(TksHtmlParser* AParser, const std::string& AFormName);
  // The form OnGetHtmlForm chooses among those of the page, else the first.
  std::string BuildFormPostRequest(const TStrings& AHtml);
  std::string BuildFormPostRequest(const TStrings& AHtml, const std::string& AFormName);

  TksHttpRequestHeader& Header() const { return *FHeader; }
  void SetHeader(const TksHttpRequestHeader& Value) { FHeader->Assign(Value); }
  int BatchSize() const { return FBatchSize; }
  void SetBatchSize(int Value) {
    if (Value > 0) FBatchSize = Value;
  }

  // The exact length of the body RequestStream builds.
  int64_t TotalSize();
  // A new stream of the body; the caller owns it.
  std::unique_ptr<TStream> RequestStream();
  // Replaces the items by those of a received body.
  void SetRequestStream(TStream& AStream);
  // The body as text lines, kept until the next change.
  const TStrings& RequestSource();
  void SetRequestSource(const TStrings& ALines);
  // The header lines for the body, kept until the next change.
  const TStrings& HeaderSource();
  void SetHeaderSource(const TStrings& ALines);

  bool IsMultipart() const;
  bool IsUrlEncoded() const;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();

  TNotifyEvent OnChanged;
  TksGetDataStreamEvent OnSaveData;
  TksGetDataStreamEvent OnLoadData;
  TksDataAddedEvent OnDataAdded;
  TksGetHtmlFormEvent OnGetHtmlForm;

 protected:
  virtual std::unique_ptr<TksHttpRequestItem> CreateItemForPart(const TStrings& AHeader,
                                                                const TStrings& AFields);
  virtual void ParseBody(TStream& AStream);
  virtual std::string GetContentType() const;
  virtual void PrepareHeader();
  virtual void Changed();
  virtual void DoSaveData(TksHttpRequestItem* AItem, std::unique_ptr<TStream>& AData);
  virtual void DoLoadData(TksHttpRequestItem* AItem, std::unique_ptr<TStream>& AData);
  virtual void DoDataAdded(TksHttpRequestItem* AItem, TStream* AData);
  virtual void DoGetHtmlForm(TksHtmlParser* AParser, TksHtmlForm*& AForm);

 private:
  friend class TksHttpRequestItem;
  class ParseScope;
  class MultipartParser;

  void UpdateContentType();
  // Makes the boundary fit the content type: a new one for a multipart body that has none, none
  // for any other body.
  void PrepareBoundary();
  std::string Separator(int AIndex) const;
  std::string Closing() const;
  void ParseMultipart(TStream& AStream);
  // Stream that receives a file or binary part's bytes; asked from OnSaveData once per part.
  TStream* DataStream(TksHttpRequestItem* AItem);

  std::vector<std::unique_ptr<TksHttpRequestItem>> FList;
  std::unique_ptr<TksHttpRequestHeader> FHeader;
  int FUpdateCount = 0;
  std::unique_ptr<TStringList> FRequestSource;
  std::unique_ptr<TStringList> FHeaderSource;
  bool FIsParse = false;
  std::unique_ptr<TStream> FDataStream;
  bool FIsDataStreamAsked = false;
  int FBatchSize = 8192;
};

// A boundary of 27 hyphens and 12 random upper-case hex digits.
std::string GenerateBoundary();

}  // namespace tarvik
