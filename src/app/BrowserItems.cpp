#include "app/BrowserItems.h"

#include "control/ksMultiDownLoader.h"

namespace tarvik {

void ApplyBrowserItem(const TBrowserItem& ABrowserItem, TksDownLoadItem& AItem) {
  AItem.SetURL(ABrowserItem.DownloadURL().toStdString());
  // The browser's name wins over the one the address suggests; the folder stays the output
  // folder the item was given.
  const std::string& localFile = AItem.LocalFile();
  if (!ABrowserItem.FileName.isEmpty() && !localFile.empty())
    AItem.SetLocalFile(localFile.substr(0, localFile.rfind('/') + 1) +
                       ABrowserItem.FileName.toStdString());
  AItem.SetReferer(ABrowserItem.Referer.toStdString());
  TStrings& headers = AItem.SessionRequestHeaders();
  headers.Clear();
  if (!ABrowserItem.UserAgent.isEmpty())
    headers.Add("User-Agent: " + ABrowserItem.UserAgent.toStdString());
  // libcurl leaves a Cookie line of the caller out when a redirect leads to another host, so the
  // browser's cookies reach only the host they were chosen for.
  if (!ABrowserItem.Cookies.isEmpty()) headers.Add("Cookie: " + ABrowserItem.Cookies.toStdString());
}

}  // namespace tarvik
