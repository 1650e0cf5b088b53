// Filling a request from the form of a page that the client fetches first.
#include "content/ksHtmlParser.h"
#include "http/ksHttp.h"

namespace tarvik {

std::string BuildFormPostRequest(TksHttpRequest& ARequest, TksHttp& AHttp,
                                 const std::string& AUrl) {
  ARequest.Clear();
  TStringList page;
  AHttp.Get(AUrl, page);
  TksHtmlParser parser;
  parser.Parse(page);
  if (parser.Forms().Count() == 0) return "";
  const std::string action = ARequest.BuildFormPostRequest(page);
  // A redirected page's relative action is relative to where the page was found.
  return CombineUrl(action, AHttp.Url());
}

}  // namespace tarvik
