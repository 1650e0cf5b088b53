#include "cli/CliFormData.h"

#include <cstdint>
#include <string_view>

#include "content/ksHtmlParser.h"
#include "content/ksHttpRequest.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

struct TNamedReference {
  std::string_view Name;
  char32_t CodePoint;
};

// The references of HTML's named set that pages write in form values and texts.
constexpr TNamedReference kNamedReferences[] = {
    {"amp", U'&'},     {"lt", U'<'},      {"gt", U'>'},      {"quot", U'"'},    {"apos", U'\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"euro", 0x20AC},
    {"pound", 0xA3},   {"yen", 0xA5},     {"cent", 0xA2},    {"sect", 0xA7},    {"deg", 0xB0},
    {"plusmn", 0xB1},  {"middot", 0xB7},  {"laquo", 0xAB},   {"raquo", 0xBB},   {"hellip", 0x2026},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"bull", 0x2022},  {"times", 0xD7},   {"divide", 0xF7},  {"para", 0xB6},
    {"micro", 0xB5},   {"shy", 0xAD},     {"auml", 0xE4},    {"ouml", 0xF6},    {"uuml", 0xFC},
    {"Auml", 0xC4},    {"Ouml", 0xD6},    {"Uuml", 0xDC},    {"szlig", 0xDF},   {"aacute", 0xE1},
    {"eacute", 0xE9},  {"iacute", 0xED},  {"oacute", 0xF3},  {"uacute", 0xFA},  {"Aacute", 0xC1},
    {"Eacute", 0xC9},  {"agrave", 0xE0},  {"egrave", 0xE8},  {"ecirc", 0xEA},   {"acirc", 0xE2},
    {"ocirc", 0xF4},   {"ccedil", 0xE7},  {"Ccedil", 0xC7},  {"ntilde", 0xF1},  {"Ntilde", 0xD1},
    {"aring", 0xE5},   {"Aring", 0xC5},   {"aelig", 0xE6},   {"oslash", 0xF8},  {"Oslash", 0xD8},
};

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

std::string Utf8(char32_t ACodePoint) {
  std::string bytes;
  if (ACodePoint < 0x80) {
    bytes += static_cast<char>(ACodePoint);
  } else if (ACodePoint < 0x800) {
    bytes += static_cast<char>(0xC0 | (ACodePoint >> 6));
    bytes += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  } else if (ACodePoint < 0x10000) {
    bytes += static_cast<char>(0xE0 | (ACodePoint >> 12));
    bytes += static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (ACodePoint >> 18));
    bytes += static_cast<char>(0x80 | ((ACodePoint >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  }
  return bytes;
}

bool IsDigitOf(char AChar, int ABase) {
  if (AChar >= '0' && AChar <= '9') return true;
  const char lower = static_cast<char>(AChar | 0x20);
  return ABase == 16 && lower >= 'a' && lower <= 'f';
}

// "&#233;" or "&#xE9;" at AText[AAt]: its character and its length, or length 0. HTML gives
// no character for 0, the surrogates or numbers past Unicode; they become U+FFFD.
std::pair<std::string, size_t> NumericReference(std::string_view AText, size_t AAt) {
  size_t at = AAt + 2;
  const bool hex = at < AText.size() && (AText[at] == 'x' || AText[at] == 'X');
  if (hex) ++at;
  const int base = hex ? 16 : 10;
  const size_t digitsStart = at;
  uint32_t value = 0;
  for (; at < AText.size() && IsDigitOf(AText[at], base); ++at) {
    const char c = AText[at];
    const uint32_t digit =
        c <= '9' ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    // Past the last code point the number only needs to stay past it.
    if (value <= kLastCodePoint) value = value * static_cast<uint32_t>(base) + digit;
  }
  if (at == digitsStart) return {{}, 0};
  if (at < AText.size() && AText[at] == ';') ++at;
  const bool valid = value != 0 && value <= kLastCodePoint && (value < 0xD800 || value > 0xDFFF);
  return {Utf8(valid ? value : kReplacementCharacter), at - AAt};
}

std::pair<std::string, size_t> NamedReference(std::string_view AText, size_t AAt) {
  const size_t end = AText.find(';', AAt + 1);
  if (end == std::string_view::npos) return {{}, 0};
  const std::string_view name = AText.substr(AAt + 1, end - AAt - 1);
  for (const TNamedReference& reference : kNamedReferences) {
    if (reference.Name == name) return {Utf8(reference.CodePoint), end + 1 - AAt};
  }
  return {{}, 0};
}

bool HasAttribute(const TksHtmlTag& ATag, const char* AName) {
  return ATag.AttributeByName(AName) != nullptr;
}

std::string DecodedAttribute(const TksHtmlTag& ATag, const char* AName) {
  return DecodeCharacterReferences(ATag.AttributeValue(AName));
}

// Runs of white space as one space, none at either end: how an option's text counts as its
// value.
std::string CollapsedWhiteSpace(const std::string& AText) {
  std::string text;
  bool space = false;
  for (const char c : AText) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = !text.empty();
      continue;
    }
    if (space) text += ' ';
    space = false;
    text += c;
  }
  return text;
}

bool IsClosingOf(const TksHtmlTag& ATag, const char* AName) {
  return ATag.IsClosingTag() && SameText(ATag.Name(), AName);
}

// The text written inside an element whose content the parser does not nest (a textarea, an
// option): the text pieces that follow it up to its closing tag or the next element.
std::string FollowingText(const TksHtmlTag& AElement) {
  std::string text;
  for (const TksHtmlTag* tag = AElement.NextTag(); tag && tag->IsText(); tag = tag->NextTag())
    text += tag->TagSource();
  return DecodeCharacterReferences(text);
}

struct TOption {
  std::string Value;
  bool Selected;
  bool Disabled;
};

// The options that follow a select up to its end: its closing tag or the first element that
// is neither an option nor an option group.
std::vector<TOption> OptionsOf(const TksHtmlTag& ASelect) {
  std::vector<TOption> options;
  for (const TksHtmlTag* tag = ASelect.NextTag(); tag && !IsClosingOf(*tag, "select");
       tag = tag->NextTag()) {
    if (tag->IsText()) continue;
    const bool option = SameText(tag->Name(), "option");
    if (!option && !SameText(tag->Name(), "optgroup")) break;
    if (!option || tag->IsClosingTag()) continue;
    const std::string value = HasAttribute(*tag, "value")
                                  ? DecodedAttribute(*tag, "value")
                                  : CollapsedWhiteSpace(FollowingText(*tag));
    options.push_back({value, HasAttribute(*tag, "selected"), HasAttribute(*tag, "disabled")});
  }
  return options;
}

// HTML: a single select sends its last selected option, or its first that is not disabled; a
// multiple one sends every selected option.
void AddSelect(TksHttpRequest& ARequest, const std::string& AName, const TksHtmlTag& ASelect) {
  const std::vector<TOption> options = OptionsOf(ASelect);
  const bool multiple = HasAttribute(ASelect, "multiple");
  const TOption* chosen = nullptr;
  for (const TOption& option : options) {
    if (!option.Selected || option.Disabled) continue;
    if (multiple) ARequest.AddFormField(AName, option.Value);
    chosen = &option;
  }
  if (multiple) return;
  for (const TOption& option : options) {
    if (chosen) break;
    if (!option.Disabled) chosen = &option;
  }
  if (chosen) ARequest.AddFormField(AName, chosen->Value);
}

bool IsSubmitButton(const std::string& AType) {
  return AType == "submit" || AType == "image";
}

// The button that sends the form: the one named, else the form's first.
const TksHtmlTag* Submitter(const TksHtmlForm& AForm, const std::string& ASubmitName) {
  for (int i = 0; i < AForm.Controls().Count(); ++i) {
    const TksHtmlTag* control = AForm.Controls().Items(i);
    if (!SameText(control->Name(), "input") ||
        !IsSubmitButton(LowerCase(control->AttributeValue("type"))))
      continue;
    if (ASubmitName.empty() || SameText(DecodedAttribute(*control, "name"), ASubmitName))
      return control;
  }
  if (!ASubmitName.empty())
    throw Exception(Format("the form has no submit button named \"%s\"", ASubmitName.c_str()));
  return nullptr;
}

void AddInput(TksHttpRequest& ARequest, const std::string& AName, const TksHtmlTag& AInput,
              const TksHtmlTag* ASubmitter, bool AMultipart) {
  const std::string type = LowerCase(AInput.AttributeValue("type"));
  if (type == "reset" || type == "button") return;
  if (IsSubmitButton(type)) {
    if (&AInput != ASubmitter) return;
    // An image button sends where it was clicked; a script clicks its corner.
    if (type == "image") {
      ARequest.AddFormField(AName + ".x", "0");
      ARequest.AddFormField(AName + ".y", "0");
    } else {
      ARequest.AddFormField(AName, DecodedAttribute(AInput, "value"));
    }
    return;
  }
  if (type == "checkbox" || type == "radio") {
    if (!HasAttribute(AInput, "checked")) return;
    ARequest.AddFormField(AName, HasAttribute(AInput, "value") ? DecodedAttribute(AInput, "value")
                                                               : std::string("on"));
    return;
  }
  if (type == "file") {
    // The page never chooses a local file to send, whatever its "value" says.
    if (AMultipart)
      ARequest.AddSubmitFile(AName, "");
    else
      ARequest.AddFormField(AName, "");
    return;
  }
  ARequest.AddFormField(AName, DecodedAttribute(AInput, "value"));
}

}  // namespace

std::string DecodeCharacterReferences(const std::string& AText) {
  std::string text;
  size_t at = 0;
  while (at < AText.size()) {
    const size_t amp = AText.find('&', at);
    text.append(AText, at, amp == std::string::npos ? std::string::npos : amp - at);
    if (amp == std::string::npos) break;
    const bool numeric = amp + 1 < AText.size() && AText[amp + 1] == '#';
    const auto [character, length] =
        numeric ? NumericReference(AText, amp) : NamedReference(AText, amp);
    if (length == 0) {
      text += '&';
      at = amp + 1;
      continue;
    }
    text += character;
    at = amp + length;
  }
  return text;
}

void FillBrowserFormData(TksHttpRequest& ARequest, const TksHtmlForm& AForm,
                         const std::string& ASubmitName) {
  ARequest.Clear();
  const bool multipart = SameText(Trim(AForm.EncType()), "multipart/form-data");
  const TksHtmlTag* submitter = Submitter(AForm, ASubmitName);
  ARequest.BeginUpdate();
  for (int i = 0; i < AForm.Controls().Count(); ++i) {
    const TksHtmlTag& control = *AForm.Controls().Items(i);
    const std::string name = DecodedAttribute(control, "name");
    if (name.empty() || HasAttribute(control, "disabled")) continue;
    if (SameText(control.Name(), "select")) {
      AddSelect(ARequest, name, control);
    } else if (SameText(control.Name(), "textarea")) {
      std::string text = FollowingText(control);
      // HTML drops the line break right after the opening tag.
      if (text.starts_with("\r\n")) text.erase(0, 2);
      if (text.starts_with('\n')) text.erase(0, 1);
      ARequest.AddFormField(name, text);
    } else if (SameText(control.Name(), "input")) {
      AddInput(ARequest, name, control, submitter, multipart);
    }
  }
  ARequest.EndUpdate();
}

bool FormHasControl(const TksHtmlForm& AForm, const std::string& AName) {
  for (int i = 0; i < AForm.Controls().Count(); ++i) {
    if (SameText(DecodedAttribute(*AForm.Controls().Items(i), "name"), AName)) return true;
  }
  return false;
}

}  // namespace tarvik
