// A forgiving, single-pass HTML scanner.
//
// A page becomes a flat list of tag objects in document order: elements, text pieces and, on
// request, closing tags. Each knows its attributes, the element that was open when it was met
// and the position in the page where its content starts. Forms with their controls, links with
// the tags inside them, images, frames, tables with rows and cells, and meta tags are also sorted
// into typed lists, and every step is raised as an event, so a caller may watch the parse instead
// of walking the lists. Nothing is validated and no input is rejected: bad markup only changes
// which element owns what.
//
// Positions are 1-based byte offsets into the parsed text, so that a caller can cut the exact
// text of an attribute value out of the page and put something else in its place.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace tarvik {

class TksHtmlParser;
class TksHtmlTag;
class TksHtmlForm;

class TksHtmlAttribute {
 public:
  TksHtmlAttribute(const std::string& AName, const std::string& AValue)
      : FName(AName), FValue(AValue) {}

  const std::string& Name() const { return FName; }
  const std::string& Value() const { return FValue; }
  TksHtmlTag* Owner() const { return FOwner; }
  // Where the value's first character stands in the page; 0 for an attribute without a value.
  int InnerTextPos() const { return FInnerTextPos; }
  void SetInnerTextPos(int value) { FInnerTextPos = value; }

 private:
  friend class TksHtmlTag;
  std::string FName;
  std::string FValue;
  TksHtmlTag* FOwner = nullptr;
  int FInnerTextPos = 0;
};

// An element, a piece of text or a closing tag. The parser's Tags list owns every tag.
class TksHtmlTag {
 public:
  TksHtmlTag(const std::string& AName, const std::string& ATagSource, TksHtmlTag* AOwner,
             TksHtmlParser* AParser);
  virtual ~TksHtmlTag();
  TksHtmlTag(const TksHtmlTag&) = delete;
  TksHtmlTag& operator=(const TksHtmlTag&) = delete;

  // As written; empty for a text piece.
  const std::string& Name() const { return FName; }
  // An element's text between the angle brackets without CR, LF and TAB; a text piece's text.
  const std::string& TagSource() const { return FTagSource; }
  int AttributeCount() const { return static_cast<int>(FAttributes.size()); }
  TksHtmlAttribute* Attributes(int Index) const { return GetAttribute(Index); }
  TksHtmlAttribute* GetAttribute(int Index) const;
  // The first attribute of that name (ignoring case), or none.
  TksHtmlAttribute* AttributeByName(const std::string& AName) const;
  std::string AttributeValue(const std::string& AName) const;
  void AddAttribute(std::unique_ptr<TksHtmlAttribute> AAttribute);

  // The element that was open when this tag was met.
  TksHtmlTag* Owner() const { return FOwner; }
  TksHtmlParser* Parser() const { return FParser; }
  TksHtmlTag* NextTag() const { return FNextTag; }
  bool IsText() const { return FIsText; }
  bool IsClosingTag() const { return FIsClosingTag; }
  // Element: the character after its ">"; text: its first character; closing tag: its "<".
  int InnerTextPos() const { return FInnerTextPos; }

  // An element's first inner text when a text piece follows inside it; otherwise TagSource.
  std::string Text() const;

  // Sorts the tag into the parser's typed lists.
  virtual void AddToParser() {}
  // Raises the events that follow the tag's own OnParseTag.
  virtual void NotifyParsed();
  // Whether the tag is recorded among the tags of the table cell it stands in.
  virtual bool CanBeCellTag() const { return true; }

 protected:
  // Reads an attribute as a decimal integer; 0 when missing or not a number.
  int IntAttribute(const std::string& AName) const;

 private:
  friend class TksHtmlParser;
  std::string FName;
  std::string FTagSource;
  std::string FText;
  std::vector<std::unique_ptr<TksHtmlAttribute>> FAttributes;
  TksHtmlTag* FOwner;
  TksHtmlParser* FParser;
  TksHtmlTag* FNextTag = nullptr;
  bool FIsText = false;
  bool FIsClosingTag = false;
  int FInnerTextPos = 0;
  // The nearest form among the owners, once looked up: unclosed elements make owner chains as
  // long as the page, and every form control asks for its form.
  TksHtmlForm* FEnclosingForm = nullptr;
  bool FEnclosingFormKnown = false;
};

// An ordered list of tags; an owning list frees its tags when cleared or destroyed.
class TksHtmlTagList {
 public:
  explicit TksHtmlTagList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  TksHtmlTagList(const TksHtmlTagList&) = delete;
  TksHtmlTagList& operator=(const TksHtmlTagList&) = delete;

  int Count() const { return static_cast<int>(FList.size()); }
  TksHtmlTag* Items(int Index) const { return FList.at(static_cast<size_t>(Index)); }
  TksHtmlTag* First() const { return FList.empty() ? nullptr : FList.front(); }
  TksHtmlTag* Last() const { return FList.empty() ? nullptr : FList.back(); }
  bool OwnsObjects() const { return FOwnsObjects; }
  int IndexOf(const TksHtmlTag* ATag) const;
  // From StartFrom (included; the start when none or not listed), the first tag of that name.
  TksHtmlTag* TagByName(const std::string& AName, const TksHtmlTag* StartFrom = nullptr) const;
  // Likewise among tags named AName, the first whose attribute AttrName has the value AttrValue;
  // names and value compared ignoring case.
  TksHtmlTag* TagByAttributeName(const std::string& AName, const std::string& AttrName,
                                 const std::string& AttrValue,
                                 const TksHtmlTag* StartFrom = nullptr) const;
  // Fills AList with every tag's TagSource, after clearing it.
  void AssignList(TStrings& AList) const;

  // Refers to a tag that another list owns; raises EListError on an owning list.
  void Add(TksHtmlTag* ATag);
  // Takes the tag over; raises EListError on a list that does not own its tags.
  TksHtmlTag* Add(std::unique_ptr<TksHtmlTag> ATag);
  void Clear();

 private:
  int StartIndex(const TksHtmlTag* StartFrom) const;
  std::vector<TksHtmlTag*> FList;
  std::vector<std::unique_ptr<TksHtmlTag>> FOwned;
  bool FOwnsObjects;
};

// A list of tags of one class, referring to tags that the parser's Tags list owns.
template <class T>
class TksHtmlTypedList : public TksHtmlTagList {
 public:
  TksHtmlTypedList() : TksHtmlTagList(false) {}
  T* Items(int Index) const { return static_cast<T*>(TksHtmlTagList::Items(Index)); }
};

class TksHtmlLink;
class TksHtmlImage;
class TksHtmlFrame;
class TksHtmlMetaTag;
class TksHtmlTable;
class TksHtmlTableRow;
class TksHtmlTableCell;

class TksHtmlFormList : public TksHtmlTypedList<TksHtmlForm> {
 public:
  TksHtmlForm* FormByName(const std::string& AName, const TksHtmlTag* StartFrom = nullptr) const;
};
using TksHtmlLinkList = TksHtmlTypedList<TksHtmlLink>;
using TksHtmlImageList = TksHtmlTypedList<TksHtmlImage>;
using TksHtmlFrameList = TksHtmlTypedList<TksHtmlFrame>;
using TksHtmlMetaTagList = TksHtmlTypedList<TksHtmlMetaTag>;
using TksHtmlTableList = TksHtmlTypedList<TksHtmlTable>;
using TksHtmlTableRowList = TksHtmlTypedList<TksHtmlTableRow>;
using TksHtmlTableCellList = TksHtmlTypedList<TksHtmlTableCell>;

class TksHtmlForm : public TksHtmlTag {
 public:
  using TksHtmlTag::TksHtmlTag;
  // The input, select and textarea tags inside the form.
  TksHtmlTagList& Controls() { return FControls; }
  const TksHtmlTagList& Controls() const { return FControls; }
  std::string FormName() const { return AttributeValue("name"); }
  std::string Action() const { return AttributeValue("action"); }
  std::string EncType() const { return AttributeValue("enctype"); }
  std::string Method() const { return AttributeValue("method"); }
  void AddToParser() override;
  void NotifyParsed() override;

 private:
  TksHtmlTagList FControls{false};
};

class TksHtmlLink : public TksHtmlTag {
 public:
  using TksHtmlTag::TksHtmlTag;
  // Every tag met while the link was open.
  TksHtmlTagList& Tags() { return FTags; }
  const TksHtmlTagList& Tags() const { return FTags; }
  std::string Href() const { return AttributeValue("href"); }
  std::string Target() const { return AttributeValue("target"); }
  // The link's text pieces joined, without leading and trailing blanks.
  std::string LinkText() const;
  void AddToParser() override;
  void NotifyParsed() override;

 private:
  TksHtmlTagList FTags{false};
};

class TksHtmlFrame : public TksHtmlTag {
 public:
  using TksHtmlTag::TksHtmlTag;
  std::string Src() const { return AttributeValue("src"); }
  void AddToParser() override;
  void NotifyParsed() override;
};

class TksHtmlImage : public TksHtmlTag {
 public:
  using TksHtmlTag::TksHtmlTag;
  std::string Src() const { return AttributeValue("src"); }
  std::string Alt() const { return AttributeValue("alt"); }
  int Width() const { return IntAttribute("width"); }
  int Height() const { return IntAttribute("height"); }
  void AddToParser() override;
  void NotifyParsed() override;
};

class TksHtmlTable : public TksHtmlTag {
 public:
  using TksHtmlTag::TksHtmlTag;
  TksHtmlTableRowList& Rows() { return FRows; }
  const TksHtmlTableRowList& Rows() const { return FRows; }
  int Border() const { return IntAttribute("border"); }
  int CellSpacing() const { return IntAttribute("cellspacing"); }
  int CellPadding() const { return IntAttribute("cellpadding"); }
  int Width() const { return IntAttribute("width"); }
  int Height() const { return IntAttribute("height"); }
  void AddToParser() override;
  void NotifyParsed() override;

 private:
  TksHtmlTableRowList FRows;
};

class TksHtmlTableRow : public TksHtmlTag {
 public:
  using TksHtmlTag::TksHtmlTag;
  TksHtmlTableCellList& Cells() { return FCells; }
  const TksHtmlTableCellList& Cells() const { return FCells; }
  int ColSpan() const { return IntAttribute("colspan"); }
  int RowSpan() const { return IntAttribute("rowspan"); }
  int Width() const { return IntAttribute("width"); }
  int Height() const { return IntAttribute("height"); }
  void AddToParser() override;
  void NotifyParsed() override;
  bool CanBeCellTag() const override { return false; }

 private:
  TksHtmlTableCellList FCells;
};

class TksHtmlTableCell : public TksHtmlTag {
 public:
  using TksHtmlTag::TksHtmlTag;
  // Every tag met inside the cell, nested tables included.
  TksHtmlTagList& Tags() { return FTags; }
  const TksHtmlTagList& Tags() const { return FTags; }
  int ColSpan() const { return IntAttribute("colspan"); }
  int RowSpan() const { return IntAttribute("rowspan"); }
  int Width() const { return IntAttribute("width"); }
  int Height() const { return IntAttribute("height"); }
  void AddToParser() override;
  void NotifyParsed() override;
  bool CanBeCellTag() const override { return false; }

 private:
  TksHtmlTagList FTags{false};
};

class TksHtmlMetaTag : public TksHtmlTag {
 public:
  using TksHtmlTag::TksHtmlTag;
  std::string MetaName() const { return AttributeValue("name"); }
  std::string Content() const { return AttributeValue("content"); }
  std::string HttpEquiv() const { return AttributeValue("http-equiv"); }
  void AddToParser() override;
  void NotifyParsed() override;
};

class TksHtmlTagStack {
 public:
  void Push(TksHtmlTag* AItem) { FList.push_back(AItem); }
  TksHtmlTag* Pop();
  TksHtmlTag* Top() const { return FList.empty() ? nullptr : FList.back(); }
  bool IsEmpty() const { return FList.empty(); }

 private:
  std::vector<TksHtmlTag*> FList;
};

enum TksCheckLexemResult { ksNone, ksEnterTag, ksLeaveTag };

// Watches a stream of characters for pairs of start and end marks (such as "<!--" and "-->")
// that switch the scanner into and out of a region whose content it skips. A mark completes on
// the character that ends it, wherever in the stream it starts: a partial match that breaks
// falls back to the longest part of the mark that the recent characters still form, so "--->"
// ends a comment and "<<!--" starts one.
class TksTagLexemChecker {
 public:
  void AddLexem(const std::string& ALexem, const std::string& AEndLexem);
  TksCheckLexemResult CheckLexems(char AKey);
  // Index of the mark completed last, -1 for none.
  int CheckedLexem() const { return FCheckedLexem; }
  const TStringList& Lexems() const { return FLexems; }
  const TStringList& EndLexems() const { return FEndLexems; }

 private:
  // The progress of one mark: Counter is 1 + the number of its characters matched so far.
  struct Matcher {
    std::string Text;
    std::vector<size_t> Fallback;  // for each matched length, the next shorter one that fits
    size_t Counter = 1;
  };
  static Matcher MakeMatcher(const std::string& ALexem);
  static void Advance(Matcher& AMatcher, char AKey);
  TStringList FLexems;
  TStringList FEndLexems;
  std::vector<Matcher> FStartMatchers;
  std::vector<Matcher> FEndMatchers;
  int FCheckedLexem = -1;
};

enum TksHtmlParseMethod { pmAll, pmTagsOnly, pmTextOnly };
enum TksHtmlTitleStatus { tsNone, tsEnterHead, tsEnterTitle, tsTitleParsed };

using TksOnParseTag = std::function<void(TObject* Sender, TksHtmlTag* ATag)>;
using TksOnParseAttribute =
    std::function<void(TObject* Sender, TksHtmlTag* ATag, TksHtmlAttribute* Attribute)>;
using TksOnParseForm = std::function<void(TObject* Sender, TksHtmlForm* AForm)>;
using TksOnParseLink = std::function<void(TObject* Sender, TksHtmlLink* ALink)>;
using TksOnParseFrame = std::function<void(TObject* Sender, TksHtmlFrame* AFrame)>;
using TksOnParseImage = std::function<void(TObject* Sender, TksHtmlImage* AImage)>;
using TksOnParseFormControl =
    std::function<void(TObject* Sender, TksHtmlForm* AForm, TksHtmlTag* AControl)>;
using TksOnParseTable = std::function<void(TObject* Sender, TksHtmlTable* ATable)>;
using TksOnParseTableRow =
    std::function<void(TObject* Sender, TksHtmlTable* ATable, TksHtmlTableRow* ARow)>;
using TksOnParseTableCell = std::function<void(TObject* Sender, TksHtmlTable* ATable,
                                               TksHtmlTableRow* ARow, TksHtmlTableCell* ACell)>;
using TksOnParseTableCellTag =
    std::function<void(TObject* Sender, TksHtmlTable* ATable, TksHtmlTableRow* ARow,
                       TksHtmlTableCell* ACell, TksHtmlTag* ATag)>;
using TksOnParseMetaTag = std::function<void(TObject* Sender, TksHtmlMetaTag* ATag)>;

class TksHtmlParser : public TComponent {
 public:
  explicit TksHtmlParser(TComponent* AOwner = nullptr);
  ~TksHtmlParser() override;

  // Replaces all previous results.
  void Parse(const std::string& AHtml);
  // Parses the lines joined with CR LF.
  void Parse(const TStrings& AHtml);
  virtual void Clear();

  TksHtmlParseMethod ParseMethod() const { return FParseMethod; }
  void SetParseMethod(TksHtmlParseMethod value) { FParseMethod = value; }
  bool IncludeClosingTags() const { return FIncludeClosingTags; }
  void SetIncludeClosingTags(bool value) { FIncludeClosingTags = value; }
  // False: every tag is freed as soon as its events have been raised, so that a caller who only
  // watches the events (a tag, its attributes, a form, link, frame, image, table or meta tag)
  // needs memory for one tag, not for the page. Nothing is kept then: the lists and the
  // document information stay empty, no tag has an owner, and the events that depend on
  // nesting (form controls, table rows, cells and their tags, and with pmTagsOnly the text
  // pieces of links) are not raised.
  bool KeepTags() const { return FKeepTags; }
  void SetKeepTags(bool value) { FKeepTags = value; }

  const TksHtmlTagList& Tags() const { return FTags; }
  const TksHtmlFormList& Forms() const { return FForms; }
  const TksHtmlLinkList& Links() const { return FLinks; }
  const TksHtmlImageList& Images() const { return FImages; }
  const TksHtmlFrameList& Frames() const { return FFrames; }
  const TksHtmlTableList& Tables() const { return FTables; }
  const TksHtmlMetaTagList& MetaTags() const { return FMetaTags; }
  const std::string& Title() const { return FTitle; }
  const std::string& Author() const { return FAuthor; }
  const std::string& Description() const { return FDescription; }
  const std::string& Keywords() const { return FKeywords; }

  TksOnParseTag OnParseTag;
  TksOnParseAttribute OnParseAttribute;
  TksOnParseForm OnParseForm;
  TksOnParseLink OnParseLink;
  TksOnParseFrame OnParseFrame;
  TksOnParseImage OnParseImage;
  TksOnParseFormControl OnParseFormControl;
  TksOnParseTable OnParseTable;
  TksOnParseTableRow OnParseTableRow;
  TksOnParseTableCell OnParseTableCell;
  TksOnParseTableCellTag OnParseTableCellTag;
  TksOnParseMetaTag OnParseMetaTag;

 protected:
  virtual TksHtmlTag* CreateTextTag(const std::string& ATagSource, TksHtmlTag* AOwner, int APos);
  virtual TksHtmlTag* CreateTag(const std::string& ATagText, TksHtmlTag* AOwner, int ANamePos,
                                int AEndPos);
  virtual TksHtmlTag* CreateTagObject(const std::string& AName, const std::string& ATagSource,
                                      int APos, TksHtmlTag* AOwner);
  virtual void ParseAttributes(TksHtmlTag* ATag, const std::string& ARest, int APos);
  virtual void InitLexems(TksTagLexemChecker& AChecker);
  virtual void InitNonClosingTags(TStrings& AList);

  virtual void DoParseTag(TksHtmlTag* ATag);
  virtual void DoParseAttribute(TksHtmlTag* ATag, TksHtmlAttribute* Attribute);
  virtual void DoParseForm(TksHtmlForm* AForm);
  virtual void DoParseLink(TksHtmlLink* ALink);
  virtual void DoParseFrame(TksHtmlFrame* AFrame);
  virtual void DoParseImage(TksHtmlImage* AImage);
  virtual void DoParseFormControl(TksHtmlForm* AForm, TksHtmlTag* AControl);
  virtual void DoParseTable(TksHtmlTable* ATable);
  virtual void DoParseTableRow(TksHtmlTable* ATable, TksHtmlTableRow* ARow);
  virtual void DoParseTableCell(TksHtmlTable* ATable, TksHtmlTableRow* ARow,
                                TksHtmlTableCell* ACell);
  virtual void DoParseTableCellTag(TksHtmlTable* ATable, TksHtmlTableRow* ARow,
                                   TksHtmlTableCell* ACell, TksHtmlTag* ATag);
  virtual void DoParseMetaTag(TksHtmlMetaTag* ATag);

  bool IsNonClosingTag(const std::string& AText) const;

 private:
  // The tag classes sort themselves into the lists and raise their events.
  friend class TksHtmlTag;
  friend class TksHtmlForm;
  friend class TksHtmlLink;
  friend class TksHtmlFrame;
  friend class TksHtmlImage;
  friend class TksHtmlTable;
  friend class TksHtmlTableRow;
  friend class TksHtmlTableCell;
  friend class TksHtmlMetaTag;

  struct ScanState;
  void ScanCharacter(ScanState& AState, const std::string& AHtml, size_t AIndex);
  void CloseComment(ScanState& AState, size_t AIndex, size_t AEndLexemLength);
  void CloseTag(ScanState& AState, size_t AIndex);
  void OpenTag(ScanState& AState, const std::string& AHtml, size_t AIndex);
  void FlushText(ScanState& AState);
  TksHtmlTag* CreateClosingTag(const std::string& AName, int APos, TksHtmlTag* AOwner);
  void AddTag(std::unique_ptr<TksHtmlTag> ATag);
  void Process(TksHtmlTag* ATag, const std::string& ARest, int APos);
  void AddAttribute(TksHtmlTag* ATag, const std::string& AName, int APos,
                    const std::string& AValue);
  bool AddToCurrentCell(TksHtmlTag* ATag);
  TksHtmlTableRow* CurrentRow() const;
  TksHtmlTableCell* CurrentCell() const;
  void AddFormControl(TksHtmlTag* ATag);
  static TksHtmlForm* EnclosingForm(TksHtmlTag* ATag);
  bool IsTagParsing() const;
  bool IsTextParsing() const;
  void UpdateTitleStatus(const std::string& AText);
  void ReadDocumentInfo();
  // The page position of a character of the tag text being parsed, given the position it would
  // have if the tag text had kept every character of the page.
  int SourcePosition(int ATagTextPos) const;

  TksHtmlParseMethod FParseMethod = pmTagsOnly;
  bool FIncludeClosingTags = false;
  bool FKeepTags = true;
  // Without KeepTags: the one tag whose events are being raised.
  std::unique_ptr<TksHtmlTag> FPassingTag;
  TksHtmlTagList FTags{true};
  TksHtmlFormList FForms;
  TksHtmlLinkList FLinks;
  TksHtmlImageList FImages;
  TksHtmlFrameList FFrames;
  TksHtmlTableList FTables;
  TksHtmlMetaTagList FMetaTags;
  std::string FTitle;
  std::string FAuthor;
  std::string FDescription;
  std::string FKeywords;
  TksHtmlTagStack FTableStack;
  TksHtmlLink* FCurrentLink = nullptr;
  TStringList FNonClosingTags;
  TksHtmlTitleStatus FTitleStatus = tsNone;
  // Positions (as the tag text counts them) after which a "<" was dropped from the tag text.
  std::vector<int> FDroppedPositions;
};

}  // namespace tarvik
