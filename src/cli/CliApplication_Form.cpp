// --form: the page is fetched, its form filled and sent, and the answer saved, all with one
// socket HTTP client on this thread, so the cookies the page set go with the form. The client
// also shares the cookies of the process-wide store that downloads use: a login sent here
// counts for the downloads after it. Each network step is bounded by --timeout.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliApplication.h"
#include "cli/CliFailure.h"
#include "cli/CliFormData.h"
#include "cli/CliFormat.h"
#include "cli/CliOutputStream.h"
#include "cli/CliProgress.h"
#include "cli/CliSettings.h"
#include "content/ksHtmlParser.h"
#include "http/ksHttp.h"
#include "internet/ksWinInetCookies.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// A failure of the page or the form, reported as "URL: text".
class EFormError : public Exception {
 public:
  using Exception::Exception;
};

TksHtmlForm* ChooseForm(TksHtmlParser& AParser, const std::string& AName) {
  if (AParser.Forms().Count() == 0) throw EFormError("the page has no form");
  if (AName.empty()) return AParser.Forms().Items(0);
  TksHtmlForm* form = AParser.Forms().FormByName(AName);
  if (!form) throw EFormError(Format("the page has no form named \"%s\"", AName.c_str()));
  return form;
}

TksSubmitFileRequestItem* FileField(const TksHttpRequest& ARequest, const std::string& AName) {
  for (int i = 0; i < ARequest.Count(); ++i) {
    auto* file = dynamic_cast<TksSubmitFileRequestItem*>(ARequest.Items(i));
    if (file && SameText(file->FieldName(), AName)) return file;
  }
  return nullptr;
}

// A field the form does not have would be sent to a server that never asked for it: refused.
// One the form has but would not send (a check box left unchecked) is sent as given.
void FillFields(TksHttpRequest& ARequest, const TksHtmlForm& AForm, const TCliOptions& AOptions) {
  for (const auto& [name, value] : AOptions.FormFields) {
    if (TksFormFieldRequestItem* field = ARequest.FormFields(name)) {
      field->SetFieldValue(value);
    } else if (TksSubmitFileRequestItem* file = FileField(ARequest, name)) {
      file->SetFileName(value);
    } else if (FormHasControl(AForm, name)) {
      ARequest.AddFormField(name, value);
    } else {
      throw EFormError(Format("the form has no field \"%s\"", name.c_str()));
    }
  }
}

// A file input left without a file is sent as a browser sends it: an empty part.
void SendEmptyPartsForUnchosenFiles(TksHttpRequest& ARequest) {
  ARequest.OnLoadData = [](TObject*, TksHttpRequestItem* AItem, std::unique_ptr<TStream>& AData) {
    auto* file = dynamic_cast<TksSubmitFileRequestItem*>(AItem);
    if (file && file->FileName().empty()) AData = std::make_unique<TMemoryStream>();
  };
}

// The stored cookies that go with a request to the URL, handed to the client's own store
// unless it holds a cookie of that name for the URL already (one the page just set). Each keeps
// where it may go and whether only over https: the client sends the copies on to the form's
// target and its redirects by its own rules.
void TakeStoredCookies(TksHttp& AHttp, const std::string& AUrl) {
  const std::vector<CookieRecord> stored = CookiesForUrl(AUrl);
  if (stored.empty()) return;
  TksUrlParser url;
  url.Parse(AUrl);
  TksCookieList held;
  AHttp.CookieManager()->GetCookies(&held, url.Host(), url.AbsolutePath(), url.Port(),
                                    url.UrlType() == utHTTPS);
  TksCookieList cookies;
  for (const CookieRecord& cookie : stored) {
    if (held.CookieByName(cookie.Name)) continue;
    const std::string domain = cookie.HostOnly ? cookie.Domain : "." + cookie.Domain;
    cookies.Add(cookie.Name, cookie.Value, domain, cookie.Path)->SetSecure(cookie.Secure);
  }
  AHttp.CookieManager()->AddCookies(&cookies);
}

// Every cookie an answer sets goes to the process-wide store as well, which applies its own
// rules to it.
void KeepReceivedCookies(TksHttp& AHttp) {
  AHttp.OnReceiveHeader = [](TObject*, const std::string&, const std::string& AUrl,
                             const TStrings& AHeader, const TksCookieList&, bool&) {
    TStringList fields;
    BuildHeaderFieldList(0, AHeader, fields);
    for (int i = 0; i < fields.Count(); ++i) {
      if (fields[i] == "set-cookie")
        StoreCookieFromHeader(AUrl, GetHeaderFieldValueAt(AHeader, fields, i));
    }
  };
}

bool IsSameOrigin(const std::string& AUrl, const std::string& AOtherUrl) {
  TksUrlParser url, other;
  url.Parse(AUrl);
  other.Parse(AOtherUrl);
  return url.UrlType() == other.UrlType() && SameText(url.Host(), other.Host()) &&
         url.Port() == other.Port();
}

// The header lines given on the command line are meant for the page's server: they may carry
// a token, and go to the form's target only when that is the same origin.
void AddCommandLineHeader(TStrings& AHeader, const TCliOptions& AOptions, bool AToPageOrigin) {
  if (AToPageOrigin)
    for (const std::string& line : AOptions.Headers) AHeader.Add(line);
  if (!AOptions.Referer.empty()) AddHeaderField(AHeader, "Referer", AOptions.Referer);
}

// Nor do they follow a redirect to another origin.
void BindCommandLineHeaderToOrigin(TksHttp& AHttp, const TCliOptions& AOptions) {
  for (const std::string& line : AOptions.Headers)
    AHttp.OriginBoundFields().Add(Trim(line.substr(0, line.find(':'))));
}

// --user and --password are the page's server's; a target elsewhere gets only the credentials
// its own URL names.
void KeepCredentialsToPageOrigin(TksHttp& AHttp, bool AToPageOrigin) {
  if (AToPageOrigin) return;
  AHttp.SetUserName("");
  AHttp.SetPassword("");
}

// The page's address, for a form without action, or the action resolved against it.
std::string FormTarget(const TksHtmlForm& AForm, const std::string& APageUrl) {
  const std::string action = Trim(AForm.Action());
  const std::string target = action.empty() ? APageUrl : CombineUrl(action, APageUrl);
  if (target.empty())
    throw EFormError(Format("the form's action \"%s\" is no URL", action.c_str()));
  return target;
}

// The answer goes to a file of its own first and takes the final name only when it is whole,
// so a failed send leaves no truncated file behind.
class TAnswerFile {
 public:
  explicit TAnswerFile(const std::string& AFileName)
      : FFileName(AFileName), FPartName(FindFreeFileName(AFileName + ".part")) {
    ForceFileFolder(FFileName);
    FStream = std::make_unique<TFileStream>(FPartName, fmCreate);
  }
  ~TAnswerFile() {
    FStream.reset();
    if (!FCommitted) std::remove(FPartName.c_str());
  }
  TAnswerFile(const TAnswerFile&) = delete;
  TAnswerFile& operator=(const TAnswerFile&) = delete;

  TStream& Stream() { return *FStream; }
  void Commit() {
    FStream.reset();
    std::filesystem::rename(FPartName, FFileName);
    FCommitted = true;
  }

 private:
  std::string FFileName;
  std::string FPartName;
  std::unique_ptr<TFileStream> FStream;
  bool FCommitted = false;
};

// The class of a failure of the client: a status it was answered with, a connection that
// failed, a file that could not be written, or a form that is not as the options say.
TCliFailure FormFailure(const Exception& AError) {
  if (const auto* http = dynamic_cast<const EksHttpError*>(&AError)) {
    // A redirect not followed, as the options asked.
    constexpr int kFirstRedirect = 300, kFirstError = 400;
    const int status = http->ErrorCode();
    if (status >= kFirstRedirect && status < kFirstError) return TCliFailure::cfOther;
    const TCliFailure byStatus = FailureOfCode(status);
    return byStatus == TCliFailure::cfOther ? TCliFailure::cfNetwork : byStatus;
  }
  if (dynamic_cast<const EksSocketError*>(&AError)) return TCliFailure::cfNetwork;
  if (dynamic_cast<const EStreamError*>(&AError)) return TCliFailure::cfLocalFile;
  return TCliFailure::cfOther;
}

}  // namespace

int TCliApplication::SendForm() {
  const std::string pageUrl = FOptions.URLs.front();
  std::FILE* messages = FOptions.ToStandardOutput() ? FErr : FOut;
  TCliProgress progress(messages, FErr, false, !FOptions.Quiet);
  const std::string shownPage = DisplayURL(pageUrl);
  std::string shownTarget = shownPage;
  try {
    TksHttp http;
    ApplyHttpClientSettings(http, FOptions);
    BindCommandLineHeaderToOrigin(http, FOptions);
    KeepReceivedCookies(http);
    TakeStoredCookies(http, pageUrl);

    TStringList pageHeader;
    AddCommandLineHeader(pageHeader, FOptions, true);
    TksHttpPageStream pageBody;
    http.SendRequest("GET", pageUrl, pageHeader, nullptr, nullptr, &pageBody);
    pageBody.SetPosition(0);
    TStringList page;
    page.LoadFromStream(pageBody);
    TksHtmlParser parser;
    // A textarea's text and an option's text are sent; both end at their closing tags.
    parser.SetParseMethod(pmAll);
    parser.SetIncludeClosingTags(true);
    parser.Parse(page);
    TksHtmlForm* form = ChooseForm(parser, FOptions.FormName);

    TksHttpRequest request;
    FillBrowserFormData(request, *form, FOptions.SubmitName);
    FillFields(request, *form, FOptions);
    SendEmptyPartsForUnchosenFiles(request);
    const bool post = SameText(Trim(form->Method()), "post");
    std::string target = FormTarget(*form, http.Url());
    shownTarget = DisplayURL(target);
    TakeStoredCookies(http, target);
    const bool toPageOrigin = IsSameOrigin(target, pageUrl);
    KeepCredentialsToPageOrigin(http, toPageOrigin);

    TStringList header;
    header.Assign(request.HeaderSource());
    AddCommandLineHeader(header, FOptions, toPageOrigin);
    std::unique_ptr<TStream> body;
    if (post) {
      body = request.RequestStream();
    } else {
      // A GET form sends its fields as the query, in place of any the action had.
      const std::string query = Trim(request.RequestSource().Text());
      target = target.substr(0, target.find_first_of("?#")) + (query.empty() ? "" : "?" + query);
    }

    std::string fileName;
    std::unique_ptr<TAnswerFile> file;
    std::unique_ptr<TCliOutputStream> standardOutput;
    if (FOptions.ToStandardOutput()) {
      standardOutput = std::make_unique<TCliOutputStream>(STDOUT_FILENO);
    } else {
      fileName = FormAnswerFile(FOptions, target);
      if (std::filesystem::exists(fileName)) {
        switch (FOptions.OnExists.value_or(kCliDefaultExistsAction)) {
          case TCliExistsAction::eaReplace:
            break;
          case TCliExistsAction::eaRename:
            fileName = FindFreeFileName(fileName);
            break;
          case TCliExistsAction::eaSkip:
            progress.Finished(Format("%-9s%s -> %s (the file exists)", "Skipped",
                                     shownTarget.c_str(), fileName.c_str()));
            return kCliExitSuccess;
          case TCliExistsAction::eaStop:
            progress.Finished(Format("%-9s%s -> %s (the file exists)", "Stopped",
                                     shownTarget.c_str(), fileName.c_str()));
            return kCliExitFailure;
        }
      }
      file = std::make_unique<TAnswerFile>(fileName);
    }
    TStream& answer = file ? file->Stream() : static_cast<TStream&>(*standardOutput);

    const auto started = std::chrono::steady_clock::now();
    http.SendRequest(post ? "POST" : "GET", target, header, body.get(), nullptr, &answer);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double bytes = static_cast<double>(file ? answer.Size() : standardOutput->BytesWritten());
    if (file) file->Commit();
    std::string detail = " (" + FormatBytes(bytes) + " in " + FormatDuration(seconds) + ")";
    progress.Finished(Format("%-9s%s%s%s", "Done", shownTarget.c_str(),
                             fileName.empty() ? "" : (" -> " + fileName).c_str(), detail.c_str()));
    return kCliExitSuccess;
  } catch (const Exception& error) {
    progress.Finished(Format("%-9s%s", "Failed", shownTarget.c_str()));
    progress.Error(shownTarget + ": " + error.Message());
    return ExitStatusOf(FormFailure(error));
  } catch (const std::filesystem::filesystem_error& error) {
    progress.Finished(Format("%-9s%s", "Failed", shownTarget.c_str()));
    progress.Error(shownTarget + ": " + error.what());
    return kCliExitLocalFile;
  }
}

}  // namespace tarvik
