// The delete threader: DELETE over HTTP(S), file or directory removal over FTP.
#include "transfer/ksDC.h"

namespace tarvik {

namespace {

// Removes an FTP file, or a directory. It waits on the server like every other call, so it runs
// as an action: limited by the time-out, and abandoned by a stop.
class TksFtpRemoveAction : public TksInternetAction {
 public:
  TksFtpRemoveAction(TksInternetConnection* AOwner, HINTERNET hInet, HINTERNET hConnect,
                     const std::string& APath, bool AIsDirectory)
      : TksInternetAction(AOwner, hInet),
        FhConnect(hConnect),
        FPath(APath),
        FIsDirectory(AIsDirectory) {}

  void Execute() override {
    const bool removed = FIsDirectory ? FtpRemoveDirectory(FhConnect, FPath.c_str())
                                      : FtpDeleteFile(FhConnect, FPath.c_str());
    if (!removed) TksInternetAction::Execute();
  }

 private:
  HINTERNET FhConnect;
  std::string FPath;
  bool FIsDirectory;
};

}  // namespace

TksDeleteThreader::TksDeleteThreader(const std::string& AURL) : TksCustomThreader(AURL, nullptr) {}

void TksDeleteThreader::ProcessHttp(TksConnectAction* AConnectAction) {
  TksHttpOpenRequestAction* request = OpenHttpRequest(*AConnectAction, "DELETE");
  const TReleaseOnExit releaseRequest(*this, request);
  if (Terminated()) return;
  AddRequestHeaders(*request);
  SendRequest(*request);
}

void TksDeleteThreader::ProcessFtp(TksConnectAction* AConnectAction) {
  const std::string path = URLParser().DecodedUrlpath();
  TksFtpRemoveAction remove(Connection(), AConnectAction->Internet(), AConnectAction->hResource(),
                            path, !path.empty() && path.back() == '/');
  remove.FireAction(AdjustTimeOut(TimeOut()));
}

}  // namespace tarvik
