#include "cli/CliMetalink.h"

#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "cli/CliSettings.h"
#include "content/ksDigest.h"
#include "internet/ksUriUtils.h"
#include "platform/SysUtils.h"

namespace tarvik {

namespace {

// IsMetalink compares both this namespace and the local name, so elements of other namespaces are
// skipped like unknown ones.
constexpr const char* kMetalinkNamespace = "urn:ietf:params:xml:ns:metalink";
// RFC 5854 section 4.2.16.2: priorities run from 1 (most preferred) to 999999; a URL without one
// comes after all that have one.
constexpr int64_t kNoPriority = 1000000;
// Digests of our algorithms, the strongest first.
constexpr const char* kPreferredDigests[] = {"sha-256", "sha-1", "md5"};

struct TMetalinkUrl {
  std::string URL;
  int64_t Priority = kNoPriority;
};

struct TMetalinkFile {
  std::string Name;
  // Empty when the file has no <size>. ReadFile sets -1 when a <size> is not a whole number, so
  // TakeFile can tell that case apart from a missing size.
  std::optional<int64_t> Size;
  std::vector<std::pair<std::string, std::string>> Hashes;  // type, digest
  std::string PieceType;
  int64_t PieceLength = 0;
  std::vector<std::string> PieceDigests;
  std::vector<TMetalinkUrl> URLs;
};

// Element text and attributes are trimmed, so whitespace around a URL, digest or name does not
// count.
std::string Text(const QStringView AText) {
  return AText.toString().trimmed().toStdString();
}

bool IsDownloadableURL(const std::string& AURL) {
  TksUrlParser parser;
  // A blank or tab anywhere refuses the URL, as in the input lists.
  if (AURL.find_first_of(" \t") != std::string::npos || parser.Parse(AURL).empty()) return false;
  const TksUrlType type = parser.UrlType();
  return type == utHTTP || type == utHTTPS || type == utFTP;
}

// RFC 5854 section 4.1.2.1: a name may hold folders, but never climb out of the one the files
// go to.
bool IsSafeFileName(const std::string& AName) {
  // Each part between slashes is checked: "a/b" passes, while "a//b", "./a" and "a/../b" fail on
  // an empty, "." or ".." part. The loop ends when start passes the end of the name.
  if (AName.empty() || AName.front() == '/' || AName.back() == '/') return false;
  size_t start = 0;
  while (start <= AName.size()) {
    const size_t slash = std::min(AName.find('/', start), AName.size());
    const std::string part = AName.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  // A backslash is refused anywhere in the name.
  return AName.find('\\') == std::string::npos;
}

std::optional<int64_t> WholeNumber(const std::string& AText) {
  int64_t value = 0;
  if (!TryParseDigits(AText, value)) return std::nullopt;
  return value;
}

class TMetalinkReader {
 public:
  // QByteArray::fromRawData does not copy, so AText must outlive the reader. ParseMetalink builds
  // the reader and reads it in one expression.
  TMetalinkReader(const std::string& AText, std::string ASourceName)
      : FXml(QByteArray::fromRawData(AText.data(), static_cast<qsizetype>(AText.size()))),
        FSourceName(std::move(ASourceName)) {}

  TCliMetalink Read() {
    if (FXml.readNextStartElement() && IsMetalink("metalink")) {
      while (FXml.readNextStartElement()) {
        if (IsMetalink("file"))
          ReadFile();
        else
          FXml.skipCurrentElement();
      }
    } else if (!FXml.hasError()) {
      Refuse("not a Metalink 4 document (its root is not <metalink> of " +
             std::string(kMetalinkNamespace) + ")");
      return std::move(FResult);
    }
    if (FXml.hasError()) {
      Refuse(Format("line %lld: %s", static_cast<long long>(FXml.lineNumber()),
                    FXml.errorString().toStdString().c_str()));
      // Targets read before an XML error are dropped too, so a document cut short starts no
      // download.
      FResult.Targets.clear();
    } else if (FResult.Targets.empty() && FResult.Errors.empty()) {
      Refuse("the document names no file");
    }
    return std::move(FResult);
  }

 private:
  bool IsMetalink(const char* AName) const {
    return FXml.namespaceUri() == QLatin1String(kMetalinkNamespace) &&
           FXml.name() == QLatin1String(AName);
  }

  void ReadFile() {
    TMetalinkFile file;
    file.Name = Text(FXml.attributes().value("name"));
    while (FXml.readNextStartElement()) {
      if (IsMetalink("size")) {
        file.Size = WholeNumber(Text(FXml.readElementText()));
        // The file is marked so that TakeFile refuses it. It is not treated as a file of unknown
        // size.
        if (!file.Size) file.Size = -1;
      } else if (IsMetalink("hash")) {
        const std::string type = LowerCase(Text(FXml.attributes().value("type")));
        // Type and digest are lowercased, so "SHA-256" matches kPreferredDigests and uppercase hex
        // is accepted.
        file.Hashes.emplace_back(type, LowerCase(Text(FXml.readElementText())));
      } else if (IsMetalink("pieces")) {
        ReadPieces(file);
      } else if (IsMetalink("url")) {
        TMetalinkUrl url;
        const std::string priority = Text(FXml.attributes().value("priority"));
        // A priority that is not a whole number leaves the URL at kNoPriority, after every URL
        // that has a valid one.
        if (const std::optional<int64_t> value = WholeNumber(priority)) url.Priority = *value;
        url.URL = Text(FXml.readElementText());
        file.URLs.push_back(std::move(url));
      } else {
        FXml.skipCurrentElement();
      }
    }
    // A file cut short by an XML error is not taken. Read then clears all targets anyway.
    if (!FXml.hasError()) TakeFile(std::move(file));
  }

  void ReadPieces(TMetalinkFile& AFile) {
    AFile.PieceType = LowerCase(Text(FXml.attributes().value("type")));
    // A missing or bad length becomes 0, which TakePieces refuses when there are piece digests of
    // a known type.
    AFile.PieceLength = WholeNumber(Text(FXml.attributes().value("length"))).value_or(0);
    while (FXml.readNextStartElement()) {
      if (IsMetalink("hash"))
        AFile.PieceDigests.push_back(LowerCase(Text(FXml.readElementText())));
      else
        FXml.skipCurrentElement();
    }
  }

  void TakeFile(TMetalinkFile AFile) {
    if (!IsSafeFileName(AFile.Name)) {
      Refuse("a <file> without a safe name (\"" + AFile.Name + "\") is left out");
      return;
    }
    if (AFile.Size && *AFile.Size < 0) {
      Refuse(AFile.Name + ": its <size> is not a whole number; the file is left out");
      return;
    }
    // A stable sort keeps document order among equal priorities: priorities 2, none, 1 become 1,
    // 2, none.
    std::stable_sort(
        AFile.URLs.begin(), AFile.URLs.end(),
        [](const TMetalinkUrl& a, const TMetalinkUrl& b) { return a.Priority < b.Priority; });
    std::vector<std::string> urls;
    // URLs that are not http, https or ftp are dropped without a message. The best remaining one
    // becomes the target's URL.
    for (const TMetalinkUrl& url : AFile.URLs)
      if (IsDownloadableURL(url.URL)) urls.push_back(url.URL);
    if (urls.empty()) {
      Refuse(AFile.Name + ": no http, https or ftp URL; the file is left out");
      return;
    }
    TCliTarget target{
        urls.front(), AFile.Name, {}, WholeFileChecksum(AFile), {urls.begin() + 1, urls.end()}};
    // The target is added only once its piece digests are accepted or are of an algorithm that is
    // not checked.
    if (!TakePieces(AFile, target)) return;
    FResult.Targets.push_back(std::move(target));
  }

  static std::string WholeFileChecksum(const TMetalinkFile& AFile) {
    // Algorithms are tried strongest first. A sha-256 digest that does not parse falls back to a
    // sha-1 or md5 one. With none usable the result is empty and nothing is checked.
    for (const char* algorithm : kPreferredDigests)
      for (const auto& [type, digest] : AFile.Hashes)
        if (type == algorithm)
          if (const std::optional<TksChecksum> checksum = ParseChecksum(type + "=" + digest))
            return checksum->Text();
    return {};
  }

  // Pieces of an algorithm we do not have are not checked; pieces that do not fit the size
  // would fail a good file, so they leave it out.
  bool TakePieces(const TMetalinkFile& AFile, TCliTarget& ATarget) {
    if (AFile.PieceDigests.empty()) return true;
    bool known = false;
    // The pieces are known only when their type is one of the three algorithms of
    // kPreferredDigests.
    for (const char* algorithm : kPreferredDigests) known = known || AFile.PieceType == algorithm;
    if (!known) return true;
    for (const std::string& digest : AFile.PieceDigests)
      if (!ParseChecksum(AFile.PieceType + "=" + digest)) {
        Refuse(AFile.Name + ": a piece's " + AFile.PieceType + " digest \"" + digest +
               "\" is not one; the file is left out");
        return false;
      }
    const auto pieces = static_cast<int64_t>(AFile.PieceDigests.size());
    if (AFile.PieceLength <= 0 || !AFile.Size ||
        (*AFile.Size + AFile.PieceLength - 1) / AFile.PieceLength != pieces) {
      Refuse(AFile.Name + Format(": %lld pieces do not make a file of its <size>; the file is "
                                 "left out",
                                 static_cast<long long>(pieces)));
      return false;
    }
    ATarget.Pieces = TksPieceHashes{AFile.PieceType, AFile.PieceLength, AFile.PieceDigests};
    return true;
  }

  void Refuse(const std::string& AReason) {
    // Each error line starts with the document's file name or URL.
    FResult.Errors.push_back(FSourceName + ": " + AReason);
  }

  QXmlStreamReader FXml;
  std::string FSourceName;
  TCliMetalink FResult;
};

std::string TooLarge() {
  return "larger than " + std::to_string(kMaxMetalinkBytes) + " bytes";
}

bool ReadDocument(const std::string& AFileName, std::string& AText, std::string& AError) {
  std::ifstream file(AFileName, std::ios::binary);
  if (!file) {
    AError = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  // The size limit is checked only after the whole file has been read.
  AText.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (AText.size() <= kMaxMetalinkBytes) return true;
  AError = TooLarge();
  return false;
}

// The document comes over the same network settings as the files it names, into memory.
bool FetchDocument(const std::string& AURL, const TCliOptions& AOptions, std::string& AText,
                   std::string& AError) {
  TksMultiDownLoader downLoader(nullptr);
  ApplyDownLoaderSettings(downLoader, AOptions);
  // The same limit as kMaxMetalinkBytes applies while fetching, and ParseMetalink checks the text
  // against it again.
  downLoader.SetMaxResourceSize(static_cast<int64_t>(kMaxMetalinkBytes));
  TMemoryStream document;
  TksDownLoadItem* item = downLoader.DownLoadList().Add();
  item->SetURL(AURL);
  // One connection writes the answer into the memory stream.
  item->SetThreadCount(1);
  item->SetDataStream(&document);
  downLoader.Start(item, false);
  const TksProcessStatus status = item->ResourceState().LastStatus();
  // Both a clean success and a finish with warnings (psErrors) give a document to parse. Only
  // other statuses count as failure.
  if (status != psSuccess && status != psErrors) {
    AError = "cannot be fetched: " + Trim(item->Errors().Text());
    return false;
  }
  AText.assign(reinterpret_cast<const char*>(document.Memory()),
               static_cast<size_t>(document.Size()));
  return true;
}

}  // namespace

TCliMetalink ParseMetalink(const std::string& AText, const std::string& ASourceName) {
  // The limit is checked here too, since ParseMetalink can be called with text from any source.
  if (AText.size() > kMaxMetalinkBytes) return {{}, {ASourceName + ": " + TooLarge()}};
  return TMetalinkReader(AText, ASourceName).Read();
}

TCliMetalink LoadMetalink(const TCliOptions& AOptions) {
  const std::string& source = AOptions.Metalink;
  std::string text;
  std::string error;
  // A source that parses as an http, https or ftp URL is fetched. Anything else is taken as a
  // local file name.
  const bool read = IsDownloadableURL(source) ? FetchDocument(source, AOptions, text, error)
                                              : ReadDocument(source, text, error);
  if (!read) return {{}, {source + ": " + error}};
  return ParseMetalink(text, source);
}

}  // namespace tarvik
