// The fields a browser sends for a form, which --form sends too: values with their character
// references decoded, the selected option of a select (else its first), only the checked check
// boxes and radio buttons, a textarea's text, and of the submit buttons only the one that
// submits. The component's own BuildFormPostRequest keeps its simpler rules for its callers.
#pragma once

#include <string>

namespace tarvik {

class TksHtmlForm;
class TksHttpRequest;

// "&amp;" is "&", "&#233;" and "&#xE9;" are "é": the named references HTML pages use most and
// every numeric one, as UTF-8. A reference that names nothing known stays as written, as a
// browser leaves it.
std::string DecodeCharacterReferences(const std::string& AText);

// Fills ARequest (cleared first) with the form's fields in document order. ASubmitName names the
// submit button that sends the form; empty: the form's first one. A file input gives a file item
// without a file name in a multipart form: the caller chooses the file.
void FillBrowserFormData(TksHttpRequest& ARequest, const TksHtmlForm& AForm,
                         const std::string& ASubmitName);

// Whether the form has a control of that name (decoded, ASCII case ignored), sent or not: a
// check box left unchecked can still be given a value.
bool FormHasControl(const TksHtmlForm& AForm, const std::string& AName);

}  // namespace tarvik
