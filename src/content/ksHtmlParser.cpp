// The scanner of TksHtmlParser: one pass over the page, one character at a time.
#include "content/ksHtmlParser.h"

#include <algorithm>

namespace tarvik {
namespace {

// These four are the only separators between attribute words; any other control character is read
// as part of a name or value.
bool IsWhitespace(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
bool IsQuote(char c) {
  return c == '"' || c == '\'';
}
// "/", "<" and ">" count as ordinary too, so LeadingName("a/b x") gives "a/b".
bool IsOrdinary(char c) {
  return !IsWhitespace(c) && !IsQuote(c) && c != '=';
}

// Lowers ASCII letters only, so lexems registered in lower case match any case; bytes outside A to
// Z pass unchanged.
char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The leading run of ordinary characters: the name of the tag whose text this is.
std::string LeadingName(const std::string& AText) {
  // For "img src=a" the run stops at the blank and gives "img"; a text that starts with a blank,
  // quote or "=" gives an empty name.
  size_t end = 0;
  while (end < AText.size() && IsOrdinary(AText[end])) ++end;
  return AText.substr(0, end);
}

// Nothing replaces the removed characters, so a line break between two words joins them in the
// tag's source.
std::string RemoveLineBreaks(const std::string& AText) {
  std::string result;
  result.reserve(AText.size());
  for (const char c : AText)
    if (c != '\r' && c != '\n' && c != '\t') result += c;
  return result;
}

int Position(size_t AValue) {
  return static_cast<int>(AValue);
}

}  // namespace

// The state of one scan; Parse keeps it on the stack, so none of it outlives the call.
struct TksHtmlParser::ScanState {
  bool InTag = false;
  // Set when "/" directly follows "<"; the ">" then closes an element instead of opening one.
  bool Closing = false;
  // Between "<!--" and "-->" characters reach only the lexem checker.
  bool InComment = false;
  // Holds the characters between "<" and ">" without the slash of a closing or empty tag; after a
  // comment opens it keeps "!--" until the next "<".
  std::string TagText;
  // Page text, gathered only while IsTextParsing holds and handed on at the next "<".
  std::string TextBuffer;
  size_t TextStart = 0;  // index of the text buffer's first character
  size_t TagStart = 0;   // index of the "<" that opened the tag text
  // The top open element owns each new tag and is popped by a closing tag of the same name.
  TksHtmlTagStack Elements;
  TksTagLexemChecker Checker;
};

TksHtmlParser::TksHtmlParser(TComponent* AOwner) : TComponent(AOwner) {
  InitNonClosingTags(FNonClosingTags);
}

TksHtmlParser::~TksHtmlParser() {
  Destroying();
}

// The names are lower case because IsNonClosingTag lowers a tag's name before looking it up;
// "!doctype" keeps the declaration from owning the whole page.
void TksHtmlParser::InitNonClosingTags(TStrings& AList) {
  for (const char* name :
       {"br", "input", "select", "textarea", "frame", "iframe", "img", "!doctype", "link"})
    AList.Add(name);
}

// Only comments are registered, and a mark must be lower case because the checker sees lowered
// characters.
void TksHtmlParser::InitLexems(TksTagLexemChecker& AChecker) {
  AChecker.AddLexem("<!--", "-->");
}

// Clears the results only; Parse resets the state of the scan itself.
void TksHtmlParser::Clear() {
  FForms.Clear();
  FLinks.Clear();
  FImages.Clear();
  FFrames.Clear();
  FTables.Clear();
  FMetaTags.Clear();
  FTags.Clear();
  FTitle.clear();
  FAuthor.clear();
  FDescription.clear();
  FKeywords.clear();
}

void TksHtmlParser::Parse(const TStrings& AHtml) {
  Parse(AHtml.Text());
}

// Results are cleared first, so an empty page leaves nothing from the previous parse.
void TksHtmlParser::Parse(const std::string& AHtml) {
  Clear();
  if (AHtml.empty()) return;
  FTableStack = TksHtmlTagStack();
  FCurrentLink = nullptr;
  FTitleStatus = tsNone;
  FDroppedPositions.clear();
  ScanState state;
  InitLexems(state.Checker);
  for (size_t i = 0; i < AHtml.size(); ++i) ScanCharacter(state, AHtml, i);
  // Drops the last tag held when tags are not kept, then clears the table stack and link so they
  // point at none of this page's tags.
  FPassingTag.reset();
  FTableStack = TksHtmlTagStack();
  FCurrentLink = nullptr;
  // Runs last because it reads the kept tags and meta tags the scan produced.
  ReadDocumentInfo();
}

void TksHtmlParser::ScanCharacter(ScanState& AState, const std::string& AHtml, size_t AIndex) {
  const char c = AHtml[AIndex];
  const TksCheckLexemResult lexem = AState.Checker.CheckLexems(LowerChar(c));
  // For "<!--": "<" clears TagText, "!" and the first "-" are added as tag text, and the second
  // "-" completes the mark, so the tag is named "!--"; InTag is cleared, so the ">" of "-->" is
  // ignored.
  if (lexem == ksEnterTag && !AState.InComment) {
    // The comment becomes a tag named after its opening mark; its body is skipped.
    AState.TagText += c;
    AState.InComment = true;
    CreateTag(AState.TagText, AState.Elements.Top(), Position(AState.TagStart + 2),
              Position(AIndex));
    AState.InTag = false;
    AState.Closing = false;
  } else if (lexem == ksLeaveTag && AState.InComment) {
    CloseComment(AState, AIndex, AState.Checker.EndLexems()[AState.Checker.CheckedLexem()].size());
  }
  // Characters inside a comment, its end mark included, never become tag text or page text.
  if (AState.InComment) return;

  switch (c) {
    case '/':
      if (!AState.InTag) break;
      if (AIndex > 0 && AHtml[AIndex - 1] == '<') {
        // The slash is not added, so "</b>" has tag text "b".
        AState.Closing = true;
      } else if (AIndex + 1 < AHtml.size() && AHtml[AIndex + 1] != '>') {
        // A slash just before ">" only marks an empty element (<br/>): it is not tag text.
        AState.TagText += c;
      }
      return;
    case '<':
      // A second "<" is dropped from the tag text; its 1-based source position is kept for
      // SourcePosition, and positions arrive in rising order, as upper_bound needs.
      if (AState.InTag) {
        FDroppedPositions.push_back(Position(AState.TagStart + 2 + AState.TagText.size()));
        return;
      }
      AState.TagText.clear();
      AState.TagStart = AIndex;
      AState.InTag = true;
      // A new tag starts, so drops recorded in the previous one no longer apply.
      FDroppedPositions.clear();
      // Text buffered before this "<" becomes a text tag now, owned by the current top element.
      FlushText(AState);
      return;
    case '>':
      if (!AState.InTag) return;
      // With tag parsing off, opening tags are not created, yet closing tags still are and still
      // pop the stack.
      if (AState.Closing)
        CloseTag(AState, AIndex);
      else if (IsTagParsing())
        OpenTag(AState, AHtml, AIndex);
      // Sees the bare tag text, so only "head" and "title" written without attributes advance the
      // title state; closing tags count because their slash is not in TagText.
      UpdateTitleStatus(AState.TagText);
      AState.InTag = false;
      AState.Closing = false;
      AState.TagText.clear();
      AState.TagStart = AIndex;
      return;
    default:
      if (AState.InTag) {
        AState.TagText += c;
        return;
      }
      break;
  }
  if (IsTextParsing()) {
    if (AState.TextBuffer.empty()) AState.TextStart = AIndex;
    AState.TextBuffer += c;
  }
}

// The buffer is cleared even when nothing is created; for "<title>Hi</title>" the text "Hi" is
// flushed at the "<" of "</title>", before the ">" ends the title state.
void TksHtmlParser::FlushText(ScanState& AState) {
  if (IsTextParsing() && !AState.TextBuffer.empty())
    CreateTextTag(AState.TextBuffer, AState.Elements.Top(), Position(AState.TextStart + 1));
  AState.TextBuffer.clear();
}

// For "-->" ending at index 12 the closing tag gets position 12 + 2 - 3 = 11, the 1-based position
// of its first "-", and takes the name still in TagText.
void TksHtmlParser::CloseComment(ScanState& AState, size_t AIndex, size_t AEndLexemLength) {
  AState.InComment = false;
  if (!FIncludeClosingTags) return;
  TksHtmlTag* top = AState.Elements.Top();
  CreateClosingTag(AState.TagText, Position(AIndex + 2 - AEndLexemLength),
                   top ? top->Owner() : nullptr);
}

// A closing tag that does not match the top leaves the stack unchanged; either way its owner is
// the top's owner, and its position TagStart + 1 is that of its "<".
void TksHtmlParser::CloseTag(ScanState& AState, size_t AIndex) {
  const std::string& name = AState.TagText;
  TksHtmlTag* owner = nullptr;
  if (TksHtmlTag* top = AState.Elements.Top()) {
    owner = top->Owner();
    if (SameText(top->Name(), name)) AState.Elements.Pop();
  }
  // A table whose cells were left open is still closed by its own closing tag.
  if (!FTableStack.IsEmpty() && SameText(name, "table")) FTableStack.Pop();
  if (SameText(name, "a")) FCurrentLink = nullptr;
  if (FIncludeClosingTags) CreateClosingTag(name, Position(AState.TagStart + 1), owner);
}

void TksHtmlParser::OpenTag(ScanState& AState, const std::string& AHtml, size_t AIndex) {
  TksHtmlTag* tag = CreateTag(AState.TagText, AState.Elements.Top(), Position(AState.TagStart + 2),
                              Position(AIndex));
  // AIndex is at least 1 here, since a "<" came before it; an empty element or non-closing name is
  // never pushed, and an unkept tag is not pushed because the next tag destroys it.
  if (AHtml[AIndex - 1] != '/' && !IsNonClosingTag(AState.TagText)) {
    if (tag && FKeepTags) AState.Elements.Push(tag);
  } else if (tag && SameText(tag->Name(), "a")) {
    FCurrentLink = nullptr;
  }
}

TksHtmlTag* TksHtmlParser::CreateClosingTag(const std::string& AName, int APos,
                                            TksHtmlTag* AOwner) {
  // A closing tag has no source text and reads no attributes, but still enters the tag list and
  // fires OnParseTag.
  TksHtmlTag* tag = CreateTagObject(AName, "", APos, AOwner);
  tag->FIsClosingTag = true;
  DoParseTag(tag);
  return tag;
}

TksHtmlTag* TksHtmlParser::CreateTextTag(const std::string& ATagSource, TksHtmlTag* AOwner,
                                         int APos) {
  auto owned = std::make_unique<TksHtmlTag>("", ATagSource, AOwner, this);
  TksHtmlTag* tag = owned.get();
  AddTag(std::move(owned));
  if (FCurrentLink) FCurrentLink->Tags().Add(tag);
  // FIsText is set before DoParseTag so a handler can tell text from tags; the cell event follows
  // the tag event.
  tag->FInnerTextPos = APos;
  const bool inCell = AddToCurrentCell(tag);
  tag->FIsText = true;
  DoParseTag(tag);
  if (inCell)
    DoParseTableCellTag(static_cast<TksHtmlTable*>(FTableStack.Top()), CurrentRow(), CurrentCell(),
                        tag);
  return tag;
}

TksHtmlTag* TksHtmlParser::CreateTag(const std::string& ATagText, TksHtmlTag* AOwner, int ANamePos,
                                     int AEndPos) {
  // "<>" gives empty tag text and so no tag; OpenTag allows for the null result.
  if (ATagText.empty()) return nullptr;
  const std::string name = LeadingName(ATagText);
  TksHtmlTag* tag = CreateTagObject(name, RemoveLineBreaks(ATagText), AEndPos + 2, AOwner);
  if (FCurrentLink) FCurrentLink->Tags().Add(tag);
  // For "<img src=a>" at index 0, ANamePos is 2 and the rest " src=a" starts at 2 + 3 = 5; the ">"
  // at index 10 gives an inner-text position of 12, just after it.
  Process(tag, ATagText.substr(name.size()), ANamePos + Position(name.size()));
  return tag;
}

TksHtmlTag* TksHtmlParser::CreateTagObject(const std::string& AName, const std::string& ATagSource,
                                           int APos, TksHtmlTag* AOwner) {
  // The class is chosen by the lowered name while the tag keeps the name as written; other names
  // get the base class.
  const std::string name = LowerCase(AName);
  std::unique_ptr<TksHtmlTag> tag;
  if (name == "form")
    tag = std::make_unique<TksHtmlForm>(AName, ATagSource, AOwner, this);
  else if (name == "a")
    tag = std::make_unique<TksHtmlLink>(AName, ATagSource, AOwner, this);
  else if (name == "frame" || name == "iframe")
    tag = std::make_unique<TksHtmlFrame>(AName, ATagSource, AOwner, this);
  else if (name == "img")
    tag = std::make_unique<TksHtmlImage>(AName, ATagSource, AOwner, this);
  else if (name == "table")
    tag = std::make_unique<TksHtmlTable>(AName, ATagSource, AOwner, this);
  else if (name == "tr")
    tag = std::make_unique<TksHtmlTableRow>(AName, ATagSource, AOwner, this);
  else if (name == "td" || name == "th")
    tag = std::make_unique<TksHtmlTableCell>(AName, ATagSource, AOwner, this);
  else if (name == "meta")
    tag = std::make_unique<TksHtmlMetaTag>(AName, ATagSource, AOwner, this);
  else
    tag = std::make_unique<TksHtmlTag>(AName, ATagSource, AOwner, this);
  TksHtmlTag* result = tag.get();
  AddTag(std::move(tag));
  result->FInnerTextPos = APos;
  return result;
}

void TksHtmlParser::AddTag(std::unique_ptr<TksHtmlTag> ATag) {
  // Without kept tags only the newest tag is owned, and storing the next one destroys it.
  if (!FKeepTags) {
    FPassingTag = std::move(ATag);
    return;
  }
  // Kept tags are chained in document order; ReadDocumentInfo follows this chain from the title
  // tag.
  if (TksHtmlTag* last = FTags.Last()) last->FNextTag = ATag.get();
  FTags.Add(std::move(ATag));
}

void TksHtmlParser::Process(TksHtmlTag* ATag, const std::string& ARest, int APos) {
  // The cell is the one the tag stands in, before the tag itself may open a nested table.
  auto* table = static_cast<TksHtmlTable*>(FTableStack.Top());
  const bool inCell = ATag->CanBeCellTag() && CurrentCell() != nullptr;
  if (ATag->CanBeCellTag()) AddToCurrentCell(ATag);
  // The lists refer to their tags after the tags' events, so a tag that is not kept joins none.
  if (FKeepTags) ATag->AddToParser();
  ParseAttributes(ATag, ARest, APos);
  DoParseTag(ATag);
  ATag->NotifyParsed();
  if (inCell) {
    TksHtmlTableRow* row = static_cast<TksHtmlTableRow*>(table->Rows().Last());
    DoParseTableCellTag(table, row, static_cast<TksHtmlTableCell*>(row->Cells().Last()), ATag);
  }
}

TksHtmlTableRow* TksHtmlParser::CurrentRow() const {
  auto* table = static_cast<TksHtmlTable*>(FTableStack.Top());
  return table ? static_cast<TksHtmlTableRow*>(table->Rows().Last()) : nullptr;
}

TksHtmlTableCell* TksHtmlParser::CurrentCell() const {
  TksHtmlTableRow* row = CurrentRow();
  return row ? static_cast<TksHtmlTableCell*>(row->Cells().Last()) : nullptr;
}

// The result decides whether the cell-tag event fires for this tag.
bool TksHtmlParser::AddToCurrentCell(TksHtmlTag* ATag) {
  TksHtmlTableCell* cell = CurrentCell();
  if (!cell) return false;
  cell->Tags().Add(ATag);
  return true;
}

void TksHtmlParser::AddFormControl(TksHtmlTag* ATag) {
  TksHtmlForm* form = EnclosingForm(ATag);
  if (!form) return;
  form->Controls().Add(ATag);
  DoParseFormControl(form, ATag);
}

TksHtmlForm* TksHtmlParser::EnclosingForm(TksHtmlTag* ATag) {
  // Walks up to the first owner that is a form or already knows its form, then records the
  // answer on every tag passed, so each owner chain is walked once per parse.
  std::vector<TksHtmlTag*> path;
  TksHtmlForm* form = nullptr;
  for (TksHtmlTag* tag = ATag; tag; tag = tag->Owner()) {
    // The tag itself is not tested, so a form's enclosing form lies further out.
    if (tag != ATag)
      if (auto* candidate = dynamic_cast<TksHtmlForm*>(tag)) {
        form = candidate;
        break;
      }
    if (tag->FEnclosingFormKnown) {
      form = tag->FEnclosingForm;
      break;
    }
    path.push_back(tag);
  }
  // The answer, null included, is cached on every tag walked, so a tag with no form above it is
  // not walked again.
  for (TksHtmlTag* tag : path) {
    tag->FEnclosingForm = form;
    tag->FEnclosingFormKnown = true;
  }
  return form;
}

// For ` a=1 b c="x y"` this adds a=1 at the blank after "1", b with an empty value when "c" begins
// after a blank, and c="x y" at the end; valueless attributes get position 0.
void TksHtmlParser::ParseAttributes(TksHtmlTag* ATag, const std::string& ARest, int APos) {
  if (SameText(ATag->Name(), "!DOCTYPE") || ARest.empty()) return;
  std::string name, value;
  char quote = 0;
  size_t valueStart = 0;
  bool hasName = false, afterEquals = false, hasValue = false, inQuote = false, pending = false;

  const auto reset = [&] { hasName = afterEquals = hasValue = inQuote = false; };
  const auto appendValue = [&](size_t offset) {
    if (!hasValue) {
      value.clear();
      valueStart = offset;
      hasValue = true;
    }
    value += ARest[offset];
  };
  const auto startName = [&](char c) {
    name.assign(1, c);
    hasName = true;
  };
  const auto addValued = [&] {
    AddAttribute(ATag, name, SourcePosition(APos + Position(valueStart)), value);
  };

  for (size_t offset = 0; offset < ARest.size(); ++offset) {
    const char c = ARest[offset];
    if (IsWhitespace(c)) {
      if (inQuote) {
        appendValue(offset);
      } else if (hasValue) {
        addValued();
        reset();
      } else if (hasName) {
        pending = true;
      }
      continue;
    }
    // A name followed by blanks becomes valueless only when another name begins; "a =1" still
    // gives a the value 1.
    const bool wasPending = pending;
    pending = false;
    if (IsOrdinary(c)) {
      if (wasPending) {
        AddAttribute(ATag, name, 0, "");
        reset();
        startName(c);
      } else if (afterEquals) {
        appendValue(offset);
      } else if (hasValue) {
        addValued();
        reset();
        startName(c);
      } else if (hasName) {
        name += c;
      } else {
        startName(c);
      }
    } else if (c == '=') {
      // Once an unquoted value has begun, "=" joins it, so "x=a=b" gives x the value "a=b".
      if (inQuote || hasValue) {
        appendValue(offset);
      } else {
        // A "=" with no name before it leaves afterEquals false, so the next word is read as a new
        // name.
        afterEquals = hasName;
        hasName = false;
        hasValue = false;
      }
    } else if (!afterEquals) {
      // A quote that does not follow "=" discards the name read so far.
      reset();
    } else if (inQuote && c != quote) {
      appendValue(offset);
    } else if (inQuote) {
      // An empty quoted value gives the attribute an empty value and position 0.
      if (!hasValue) AddAttribute(ATag, name, 0, "");
      inQuote = false;
      afterEquals = false;
    } else {
      // Only the kind of quote that opened the value closes it; the other kind is value text.
      quote = c;
      inQuote = true;
    }
  }
  // The last attribute is added even when the text ends without a blank or closing quote.
  if (hasValue)
    addValued();
  else if (hasName)
    AddAttribute(ATag, name, 0, "");
}

// For "<a <b=x>" the "<" at index 3 is dropped with position 4; the value "x" maps to 6 in tag
// text and to 6 + 1 = 7 in the source, one drop being at or before 6.
int TksHtmlParser::SourcePosition(int ATagTextPos) const {
  const auto dropped =
      std::upper_bound(FDroppedPositions.begin(), FDroppedPositions.end(), ATagTextPos);
  return ATagTextPos + static_cast<int>(dropped - FDroppedPositions.begin());
}

void TksHtmlParser::AddAttribute(TksHtmlTag* ATag, const std::string& AName, int APos,
                                 const std::string& AValue) {
  auto owned = std::make_unique<TksHtmlAttribute>(AName, AValue);
  TksHtmlAttribute* attribute = owned.get();
  attribute->SetInnerTextPos(APos);
  ATag->AddAttribute(std::move(owned));
  DoParseAttribute(ATag, attribute);
}

bool TksHtmlParser::IsNonClosingTag(const std::string& AText) const {
  // An empty name counts as non-closing, so a tag text that starts with a blank is never pushed.
  const std::string name = LowerCase(Trim(LeadingName(AText)));
  return name.empty() || FNonClosingTags.IndexOf(name) >= 0;
}

bool TksHtmlParser::IsTagParsing() const {
  return FParseMethod == pmAll || FParseMethod == pmTagsOnly;
}

bool TksHtmlParser::IsTextParsing() const {
  // Text is gathered inside a link and inside the title, whatever the parse method.
  return FTitleStatus == tsEnterTitle || FParseMethod == pmAll || FParseMethod == pmTextOnly ||
         FCurrentLink != nullptr;
}

void TksHtmlParser::UpdateTitleStatus(const std::string& AText) {
  if (FTitleStatus == tsNone && SameText(AText, "head"))
    FTitleStatus = tsEnterHead;
  else if (FTitleStatus == tsEnterHead && SameText(AText, "title"))
    FTitleStatus = tsEnterTitle;
  else if (FTitleStatus == tsEnterTitle && SameText(AText, "title"))
    FTitleStatus = tsTitleParsed;
}

void TksHtmlParser::ReadDocumentInfo() {
  // The title is read only when the tag straight after the first kept "title" tag is a text tag.
  const TksHtmlTag* title = FTags.TagByName("title");
  if (title && title->NextTag() && title->NextTag()->IsText())
    FTitle = title->NextTag()->TagSource();
  bool haveAuthor = false, haveDescription = false, haveKeywords = false;
  // The first meta tag of each name wins; names match ignoring case.
  for (int i = 0; i < FMetaTags.Count(); ++i) {
    const TksHtmlMetaTag* meta = FMetaTags.Items(i);
    const std::string name = meta->MetaName();
    if (!haveAuthor && SameText(name, "author")) {
      FAuthor = meta->Content();
      haveAuthor = true;
    } else if (!haveDescription && SameText(name, "description")) {
      FDescription = meta->Content();
      haveDescription = true;
    } else if (!haveKeywords && SameText(name, "keywords")) {
      FKeywords = meta->Content();
      haveKeywords = true;
    }
  }
}

// --- Events ---

void TksHtmlParser::DoParseTag(TksHtmlTag* ATag) {
  // Each event method here calls its handler only when one is set, passing the parser as sender.
  if (OnParseTag) OnParseTag(this, ATag);
}
void TksHtmlParser::DoParseAttribute(TksHtmlTag* ATag, TksHtmlAttribute* Attribute) {
  if (OnParseAttribute) OnParseAttribute(this, ATag, Attribute);
}
void TksHtmlParser::DoParseForm(TksHtmlForm* AForm) {
  if (OnParseForm) OnParseForm(this, AForm);
}
void TksHtmlParser::DoParseLink(TksHtmlLink* ALink) {
  if (OnParseLink) OnParseLink(this, ALink);
}
void TksHtmlParser::DoParseFrame(TksHtmlFrame* AFrame) {
  if (OnParseFrame) OnParseFrame(this, AFrame);
}
void TksHtmlParser::DoParseImage(TksHtmlImage* AImage) {
  if (OnParseImage) OnParseImage(this, AImage);
}
void TksHtmlParser::DoParseFormControl(TksHtmlForm* AForm, TksHtmlTag* AControl) {
  if (OnParseFormControl) OnParseFormControl(this, AForm, AControl);
}
void TksHtmlParser::DoParseTable(TksHtmlTable* ATable) {
  if (OnParseTable) OnParseTable(this, ATable);
}
void TksHtmlParser::DoParseTableRow(TksHtmlTable* ATable, TksHtmlTableRow* ARow) {
  if (OnParseTableRow) OnParseTableRow(this, ATable, ARow);
}
void TksHtmlParser::DoParseTableCell(TksHtmlTable* ATable, TksHtmlTableRow* ARow,
                                     TksHtmlTableCell* ACell) {
  if (OnParseTableCell) OnParseTableCell(this, ATable, ARow, ACell);
}
void TksHtmlParser::DoParseTableCellTag(TksHtmlTable* ATable, TksHtmlTableRow* ARow,
                                        TksHtmlTableCell* ACell, TksHtmlTag* ATag) {
  if (OnParseTableCellTag) OnParseTableCellTag(this, ATable, ARow, ACell, ATag);
}
void TksHtmlParser::DoParseMetaTag(TksHtmlMetaTag* ATag) {
  if (OnParseMetaTag) OnParseMetaTag(this, ATag);
}

}  // namespace tarvik
