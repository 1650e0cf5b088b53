// What a browser handed over becomes a download item: its address, the name the browser chose,
// and the Referer, user agent and cookies that the site expects on every request.
#pragma once

#include "host/BrowserItem.h"

namespace tarvik {

class TksDownLoadItem;

// The cookies and the user agent go with the item's session headers, which are never stored:
// the cookies are the user's login, and a stored item resumed later would carry stale ones.
void ApplyBrowserItem(const TBrowserItem& ABrowserItem, TksDownLoadItem& AItem);

}  // namespace tarvik
