// Pages from the web: the parser builds its tag, form, link, image, frame, table and meta lists,
// every tag's text and attributes are read, and the first form is turned into a posting
// request, as the grabber and the form poster use a page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "content/ksHtmlParser.h"
#include "content/ksHttpRequest.h"
#include "platform/SysUtils.h"

using namespace tarvik;

namespace {

void ReadTags(const TksHtmlTagList& tags) {
  for (int i = 0; i < tags.Count(); ++i) {
    const TksHtmlTag* tag = tags.Items(i);
    tag->Text();
    tag->AttributeValue("href");
    for (int a = 0; a < tag->AttributeCount(); ++a) tag->Attributes(a)->Value();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.TakeByte();
  const std::string html = input.TakeRest();
  TksHtmlParser parser;
  parser.SetParseMethod(static_cast<TksHtmlParseMethod>(options % 3));
  parser.SetIncludeClosingTags((options & 4) != 0);
  try {
    parser.Parse(html);
    ReadTags(parser.Tags());
    TksHttpRequest request;
    request.BuildFormPostRequest(&parser, "");
  } catch (const Exception&) {
    // Pages the parser refuses end here; only crashes and sanitizer reports are faults.
  }
  return 0;
}
