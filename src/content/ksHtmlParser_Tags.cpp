// Tag objects, their lists and the lexeme checker of the HTML scanner.
#include <charconv>

#include "content/ksHtmlParser.h"

namespace tarvik {

// --- TksHtmlTag ---

TksHtmlTag::TksHtmlTag(const std::string& AName, const std::string& ATagSource, TksHtmlTag* AOwner,
                       TksHtmlParser* AParser)
    : FName(AName), FTagSource(ATagSource), FText(ATagSource), FOwner(AOwner), FParser(AParser) {}

TksHtmlTag::~TksHtmlTag() = default;

// Negative indexes wrap to huge size_t values, so at() throws for them just as for indexes past
// the end.
TksHtmlAttribute* TksHtmlTag::GetAttribute(int Index) const {
  return FAttributes.at(static_cast<size_t>(Index)).get();
}

// The first attribute whose name matches by SameText wins when names repeat; nullptr when none
// matches.
TksHtmlAttribute* TksHtmlTag::AttributeByName(const std::string& AName) const {
  for (const auto& attribute : FAttributes)
    if (SameText(attribute->Name(), AName)) return attribute.get();
  return nullptr;
}

std::string TksHtmlTag::AttributeValue(const std::string& AName) const {
  const TksHtmlAttribute* attribute = AttributeByName(AName);
  return attribute ? attribute->Value() : std::string();
}

void TksHtmlTag::AddAttribute(std::unique_ptr<TksHtmlAttribute> AAttribute) {
  AAttribute->FOwner = this;
  FAttributes.push_back(std::move(AAttribute));
}

std::string TksHtmlTag::Text() const {
  // A text piece owned by another element than this one's owner can only stand inside this
  // element, so it is the element's first inner text.
  if (!FIsText && FNextTag && FNextTag->IsText() && FNextTag->Owner() != FOwner)
    return FNextTag->TagSource();
  return FText;
}

// Tags named input, select or textarea register as form controls; each typed tag's override calls
// this first, then its own parser hook.
void TksHtmlTag::NotifyParsed() {
  if (SameText(FName, "input") || SameText(FName, "select") || SameText(FName, "textarea"))
    FParser->AddFormControl(this);
}

int TksHtmlTag::IntAttribute(const std::string& AName) const {
  const std::string text = AttributeValue(AName);
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars rejects a leading '+', so it is skipped here by hand; leading spaces are not
  // skipped.
  if (first != last && *first == '+') ++first;
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // The whole text must be an int: "+42" gives 42, while "42px" (end != last), an out-of-range
  // value or a missing attribute all give 0.
  return error == std::errc() && end == last ? value : 0;
}

// --- Typed tags ---

void TksHtmlForm::AddToParser() {
  Parser()->FForms.Add(this);
}
void TksHtmlForm::NotifyParsed() {
  TksHtmlTag::NotifyParsed();
  Parser()->DoParseForm(this);
}

// Joins the sources of the text pieces in list order and trims only the joined result, so spacing
// between pieces stays.
std::string TksHtmlLink::LinkText() const {
  std::string text;
  for (int i = 0; i < FTags.Count(); ++i)
    if (FTags.Items(i)->IsText()) text += FTags.Items(i)->TagSource();
  return Trim(text);
}
void TksHtmlLink::AddToParser() {
  Parser()->FLinks.Add(this);
  Parser()->FCurrentLink = this;
}
void TksHtmlLink::NotifyParsed() {
  TksHtmlTag::NotifyParsed();
  Parser()->DoParseLink(this);
}

void TksHtmlFrame::AddToParser() {
  Parser()->FFrames.Add(this);
}
void TksHtmlFrame::NotifyParsed() {
  TksHtmlTag::NotifyParsed();
  Parser()->DoParseFrame(this);
}

void TksHtmlImage::AddToParser() {
  Parser()->FImages.Add(this);
}
void TksHtmlImage::NotifyParsed() {
  TksHtmlTag::NotifyParsed();
  Parser()->DoParseImage(this);
}

void TksHtmlTable::AddToParser() {
  Parser()->FTables.Add(this);
  // The pushed table becomes the stack top that rows added and parsed afterwards find through
  // Top().
  Parser()->FTableStack.Push(this);
}
void TksHtmlTable::NotifyParsed() {
  TksHtmlTag::NotifyParsed();
  Parser()->DoParseTable(this);
}

void TksHtmlTableRow::AddToParser() {
  // With no table on top the row joins no table; the cast relies on the stack holding only tables.
  if (auto* table = static_cast<TksHtmlTable*>(Parser()->FTableStack.Top()))
    table->Rows().Add(this);
}
void TksHtmlTableRow::NotifyParsed() {
  TksHtmlTag::NotifyParsed();
  if (auto* table = static_cast<TksHtmlTable*>(Parser()->FTableStack.Top()))
    Parser()->DoParseTableRow(table, this);
}

void TksHtmlTableCell::AddToParser() {
  if (TksHtmlTableRow* row = Parser()->CurrentRow()) row->Cells().Add(this);
}
void TksHtmlTableCell::NotifyParsed() {
  TksHtmlTag::NotifyParsed();
  if (TksHtmlTableRow* row = Parser()->CurrentRow())
    Parser()->DoParseTableCell(static_cast<TksHtmlTable*>(Parser()->FTableStack.Top()), row, this);
}

void TksHtmlMetaTag::AddToParser() {
  Parser()->FMetaTags.Add(this);
}
void TksHtmlMetaTag::NotifyParsed() {
  TksHtmlTag::NotifyParsed();
  Parser()->DoParseMetaTag(this);
}

// --- Lists ---

int TksHtmlTagList::IndexOf(const TksHtmlTag* ATag) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i] == ATag) return static_cast<int>(i);
  return -1;
}

int TksHtmlTagList::StartIndex(const TksHtmlTag* StartFrom) const {
  // A null or absent StartFrom means index 0; otherwise the search includes StartFrom itself, so
  // for [a, b, c] and StartFrom b the scan starts at 1 and can return b.
  const int index = StartFrom ? IndexOf(StartFrom) : -1;
  return index < 0 ? 0 : index;
}

TksHtmlTag* TksHtmlTagList::TagByName(const std::string& AName, const TksHtmlTag* StartFrom) const {
  for (int i = StartIndex(StartFrom); i < Count(); ++i)
    if (SameText(FList[static_cast<size_t>(i)]->Name(), AName))
      return FList[static_cast<size_t>(i)];
  return nullptr;
}

TksHtmlTag* TksHtmlTagList::TagByAttributeName(const std::string& AName,
                                               const std::string& AttrName,
                                               const std::string& AttrValue,
                                               const TksHtmlTag* StartFrom) const {
  // A tag matches when its name, and one attribute's name and value, all match by SameText.
  for (int i = StartIndex(StartFrom); i < Count(); ++i) {
    TksHtmlTag* tag = FList[static_cast<size_t>(i)];
    if (!SameText(tag->Name(), AName)) continue;
    for (int a = 0; a < tag->AttributeCount(); ++a) {
      const TksHtmlAttribute* attribute = tag->Attributes(a);
      if (SameText(attribute->Name(), AttrName) && SameText(attribute->Value(), AttrValue))
        return tag;
    }
  }
  return nullptr;
}

void TksHtmlTagList::AssignList(TStrings& AList) const {
  AList.BeginUpdate();
  AList.Clear();
  for (const TksHtmlTag* tag : FList) AList.Add(tag->TagSource());
  AList.EndUpdate();
}

void TksHtmlTagList::Add(TksHtmlTag* ATag) {
  // An owning list keeps its tags alive in FOwned, so it refuses a pointer it would not own.
  if (FOwnsObjects) throw EListError("An owning tag list takes tags over, it does not refer");
  FList.push_back(ATag);
}

TksHtmlTag* TksHtmlTagList::Add(std::unique_ptr<TksHtmlTag> ATag) {
  if (!FOwnsObjects) throw EListError("A tag list that does not own its tags cannot take one over");
  // In an owning list FList and FOwned hold the same tags in the same order; the raw pointer is
  // taken before the move.
  FList.push_back(ATag.get());
  FOwned.push_back(std::move(ATag));
  return FList.back();
}

void TksHtmlTagList::Clear() {
  // FList is emptied before FOwned destroys the owned tags; a non-owning list has an empty FOwned.
  FList.clear();
  FOwned.clear();
}

TksHtmlForm* TksHtmlFormList::FormByName(const std::string& AName,
                                         const TksHtmlTag* StartFrom) const {
  return static_cast<TksHtmlForm*>(TagByAttributeName("form", "name", AName, StartFrom));
}

TksHtmlTag* TksHtmlTagStack::Pop() {
  if (FList.empty()) return nullptr;
  TksHtmlTag* top = FList.back();
  FList.pop_back();
  return top;
}

// --- Lexeme checker ---

TksTagLexemChecker::Matcher TksTagLexemChecker::MakeMatcher(const std::string& ALexem) {
  // Fallback[k] is the length of the longest proper prefix of the first k characters that is
  // also their suffix, so a broken partial match keeps what the last characters still form.
  Matcher matcher;
  matcher.Text = ALexem;
  // For "abab" the loop gives [0, 0, 0, 1, 2]: after "aba" the border "a" has length 1, and after
  // "abab" the border "ab" has length 2.
  matcher.Fallback.assign(ALexem.size() + 1, 0);
  size_t length = 0;
  for (size_t k = 1; k < ALexem.size(); ++k) {
    while (length > 0 && ALexem[k] != ALexem[length]) length = matcher.Fallback[length];
    if (ALexem[k] == ALexem[length]) ++length;
    matcher.Fallback[k + 1] = length;
  }
  return matcher;
}

void TksTagLexemChecker::Advance(Matcher& AMatcher, char AKey) {
  const std::string& text = AMatcher.Text;
  if (text.empty()) return;
  // Counter stores the matched length plus one, so Counter > size means a full match.
  size_t matched = AMatcher.Counter - 1;
  // After a full match, continue from its border so overlapping occurrences count: for "abab"
  // matched drops to 2, and the next "ab" completes it again.
  if (matched == text.size()) matched = AMatcher.Fallback[matched];
  while (matched > 0 && text[matched] != AKey) matched = AMatcher.Fallback[matched];
  // Trace for "abab" with "aba" matched and key 'a': text[3] is 'b', so matched falls to 1;
  // text[1] is 'b', so it falls to 0; then text[0] is 'a' and matched becomes 1.
  if (text[matched] == AKey) ++matched;
  AMatcher.Counter = matched + 1;
}

void TksTagLexemChecker::AddLexem(const std::string& ALexem, const std::string& AEndLexem) {
  // Start lexeme i and end lexeme i share index i in both string lists and both matcher vectors;
  // FCheckedLexem reports that index.
  FLexems.Add(ALexem);
  FEndLexems.Add(AEndLexem);
  FStartMatchers.push_back(MakeMatcher(ALexem));
  FEndMatchers.push_back(MakeMatcher(AEndLexem));
}

TksCheckLexemResult TksTagLexemChecker::CheckLexems(char AKey) {
  // Every matcher sees every key before any result is returned, so all stay in step.
  for (Matcher& matcher : FStartMatchers) Advance(matcher, AKey);
  for (Matcher& matcher : FEndMatchers) Advance(matcher, AKey);
  const auto completed = [](const Matcher& matcher) {
    return !matcher.Text.empty() && matcher.Counter > matcher.Text.size();
  };
  // An end lexeme wins over a start lexeme completing on the same character, and the lowest index
  // wins within a kind; FCheckedLexem changes only on a match.
  for (size_t i = 0; i < FEndMatchers.size(); ++i)
    if (completed(FEndMatchers[i])) {
      FCheckedLexem = static_cast<int>(i);
      return ksLeaveTag;
    }
  for (size_t i = 0; i < FStartMatchers.size(); ++i)
    if (completed(FStartMatchers[i])) {
      FCheckedLexem = static_cast<int>(i);
      return ksEnterTag;
    }
  return ksNone;
}

}  // namespace tarvik
