// Filling a request from an HTML form, as a browser would post it.
#include "content/ksHtmlParser.h"
#include "content/ksHttpRequest.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// Input types whose control posts its "value" attribute as it stands.
bool PostsItsValue(const std::string& AType) {
  for (const char* type : {"checkbox", "hidden", "password", "text", "submit", ""})
    if (AType == type) return true;
  return false;
}

}  // namespace

void TksHttpRequest::DoGetHtmlForm(TksHtmlParser* AParser, TksHtmlForm*& AForm) {
  if (OnGetHtmlForm) OnGetHtmlForm(this, AParser, AForm);
}

std::string TksHttpRequest::BuildFormPostRequest(TksHtmlForm* AForm) {
  BeginUpdate();
  Clear();
  const bool multipart = SameText(AForm->EncType(), "multipart/form-data");
  std::string lastRadio;
  for (int i = 0; i < AForm->Controls().Count(); ++i) {
    const TksHtmlTag* control = AForm->Controls().Items(i);
    const std::string tag = LowerCase(control->Name());
    const std::string name = control->AttributeValue("name");
    if (name.empty()) continue;
    if (tag == "select" || tag == "textarea") {
      AddFormField(name, "");
      continue;
    }
    if (tag != "input") continue;
    const std::string type = LowerCase(control->AttributeValue("type"));
    if (PostsItsValue(type)) {
      AddFormField(name, control->AttributeValue("value"));
    } else if (type == "radio") {
      // One field per group of radio buttons that follow each other.
      if (name != lastRadio) AddFormField(name, "");
      lastRadio = name;
    } else if (type == "file") {
      // The page does not choose which local file is sent: its "value" would otherwise name
      // any file of the user's for upload. The caller sets FileName.
      if (multipart)
        AddSubmitFile(name, "");
      else
        AddFormField(name, control->AttributeValue("value"));
    }
  }
  EndUpdate();
  return AForm->Action();
}

std::string TksHttpRequest::BuildFormPostRequest(TksHtmlParser* AParser,
                                                 const std::string& AFormName) {
  Clear();
  if (AParser->Forms().Count() == 0) return "";
  TksHtmlForm* form =
      AFormName.empty() ? AParser->Forms().Items(0) : AParser->Forms().FormByName(AFormName);
  return form ? BuildFormPostRequest(form) : "";
}

std::string TksHttpRequest::BuildFormPostRequest(const TStrings& AHtml) {
  Clear();
  TksHtmlParser parser;
  parser.Parse(AHtml);
  if (parser.Forms().Count() == 0) return "";
  TksHtmlForm* form = nullptr;
  DoGetHtmlForm(&parser, form);
  return BuildFormPostRequest(form ? form : parser.Forms().Items(0));
}

std::string TksHttpRequest::BuildFormPostRequest(const TStrings& AHtml,
                                                 const std::string& AFormName) {
  TksHtmlParser parser;
  parser.Parse(AHtml);
  return BuildFormPostRequest(&parser, AFormName);
}

}  // namespace tarvik
