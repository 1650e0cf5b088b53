// The HTML scanner: attributes and their positions, ownership of tags, the typed lists, the
// title and meta information, the order of the events, comments and closing tags.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content/ksHtmlParser.h"

namespace tarvik {
namespace {

// One attribute as "name=value@position".
std::string DescribeAttributes(const TksHtmlTag& tag) {
  // Attributes in order as name=value@position. A bare name or an empty value shows position 0.
  // Other positions are the 1-based place of the value's first character in the page.
  std::string text;
  for (int i = 0; i < tag.AttributeCount(); ++i) {
    const TksHtmlAttribute* attribute = tag.Attributes(i);
    if (!text.empty()) text += " ";
    text += attribute->Name() + "=" + attribute->Value() + "@" +
            std::to_string(attribute->InnerTextPos());
  }
  return text;
}

// A null owner shows as -, a text piece as its source in quotes, and a closing tag with a leading
// /.
std::string TagLabel(const TksHtmlTag* tag) {
  if (!tag) return "-";
  if (tag->IsText()) return "'" + tag->TagSource() + "'";
  return (tag->IsClosingTag() ? "/" : "") + tag->Name();
}

// Every tag as "label@position<owner", so one comparison shows the whole structure.
std::vector<std::string> DescribeTags(const TksHtmlParser& parser) {
  // Each tag with its position and the element that was open when it was read; - means none.
  std::vector<std::string> lines;
  for (int i = 0; i < parser.Tags().Count(); ++i) {
    const TksHtmlTag* tag = parser.Tags().Items(i);
    lines.push_back(TagLabel(tag) + "@" + std::to_string(tag->InnerTextPos()) + "<" +
                    TagLabel(tag->Owner()));
  }
  return lines;
}

std::vector<std::string> Labels(const TksHtmlTagList& list) {
  std::vector<std::string> labels;
  for (int i = 0; i < list.Count(); ++i) labels.push_back(TagLabel(list.Items(i)));
  return labels;
}

struct AttributeCase {
  const char* label;
  const char* html;
  const char* expected;
};

// Positions are 1-based: in <a href="x.htm"> the x is the tenth character, hence @10. A bare name
// or an empty value gives position 0, and a name ended by = with nothing after it is dropped.
// Values keep case and entities. A quote without an equals sign drops the names before it, and a /
// before > is not part of the value. A stray < is not kept in the value but still counts in
// positions.
TEST(HtmlParserAttributes, ValuesAndPositionsOfTheFirstTag) {
  const AttributeCase cases[] = {
      {"double quoted", "<a href=\"x.htm\">", "href=x.htm@10"},
      {"single quoted", "<a href='x.htm'>", "href=x.htm@10"},
      {"unquoted then quoted with a blank", "<img src=a.gif alt='b c'>", "src=a.gif@10 alt=b c@21"},
      {"name without value before another", "<input disabled name=x>", "disabled=@0 name=x@22"},
      {"blanks around the equals sign", "<p name = 'v'>", "name=v@12"},
      {"empty quoted value", "<p name=''>", "name=@0"},
      {"name and equals sign at the end", "<p name=>", ""},
      {"trailing bare name", "<p a=1 b>", "a=1@6 b=@0"},
      {"value runs into the next name", "<p a=\"1\"b=2>", "a=1@7 b=2@11"},
      {"equals sign inside a quoted value", "<p a=\"x=y\">", "a=x=y@7"},
      {"other quote inside a quoted value", "<p a=\"it's\">", "a=it's@7"},
      {"name case kept, no entity decoding", "<P HREF=a&amp;b>", "HREF=a&amp;b@9"},
      {"line breaks inside the tag", "<p\r\n a=1\tb='2'>", "a=1@8 b=2@13"},
      {"quote without equals sign drops the names", "<p a\"b\" c=1>", "c=1@11"},
      {"slash before > is no value character", "<a href=dir/>", "href=dir@9"},
      {"doctype has no attributes", "<!DOCTYPE html PUBLIC \"x\">", ""},
      {"a < inside the tag is dropped, positions still count it", "<p a=<b c=\"d\">",
       "a=b@7 c=d@12"},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(c.label);
    TksHtmlParser parser;
    parser.Parse(std::string(c.html));
    // ASSERT, so that First() is never read from an empty list.
    ASSERT_GE(parser.Tags().Count(), 1);
    EXPECT_EQ(DescribeAttributes(*parser.Tags().First()), c.expected);
  }
}

// Every valued attribute's position must point at its value in the page, whatever the markup.
TEST(HtmlParserAttributes, PositionsPointAtTheValueInThePage) {
  // Seven valued attributes across CR LF, tabs, blanks around =, a > inside a quoted value and a <
  // before a name: bgcolor, href, target, src, alt, class and y.
  const std::string html =
      "<html>\r\n<body bgcolor=white>\n<a\thref = \"one.htm\"  target=_top>x</a>"
      "<img src='two.gif' alt=\"a > b\"><p class=<x y=\"z\">";
  TksHtmlParser parser;
  parser.Parse(html);
  int checked = 0;
  for (int t = 0; t < parser.Tags().Count(); ++t) {
    const TksHtmlTag* tag = parser.Tags().Items(t);
    for (int a = 0; a < tag->AttributeCount(); ++a) {
      const TksHtmlAttribute* attribute = tag->Attributes(a);
      // Position 0 marks an attribute without a value in the page, so there is nothing to compare.
      if (attribute->InnerTextPos() == 0) continue;
      SCOPED_TRACE(attribute->Name());
      // Positions are 1-based, so minus one gives the index into the string.
      EXPECT_EQ(html.substr(attribute->InnerTextPos() - 1, attribute->Value().size()),
                attribute->Value());
      ++checked;
    }
  }
  // The count makes sure the loop did not pass by skipping every attribute.
  EXPECT_EQ(checked, 7);
}

struct StructureCase {
  const char* label;
  const char* html;
  TksHtmlParseMethod method;
  bool closingTags;
  std::vector<std::string> tags;
};

// An element's position is the 1-based place just after its >, a text's is its first character,
// and a closing tag's is its <. A comment's position is just after <!--, and its end's is the
// first dash of -->. pmTagsOnly collects text only inside an open link. pmAll collects text under
// the open element but drops text after the last tag. pmTextOnly gives text only, with no owner.
// br is never pushed, unmatched closing tags pop nothing, and an unclosed tag at the end is
// dropped.
TEST(HtmlParserStructure, TagsPositionsAndOwners) {
  const StructureCase cases[] = {
      {"link text is collected while the link is open",
       "<a href='x.htm'>Go</a> after",
       pmTagsOnly,
       false,
       {"a@17<-", "'Go'@17<a"}},
      {"text is collected with pmAll, not after the last tag",
       "x<b>y</b>z",
       pmAll,
       false,
       {"'x'@1<-", "b@5<-", "'y'@5<b"}},
      {"pmTextOnly collects text only",
       "x<b>y</b>z<i>",
       pmTextOnly,
       false,
       {"'x'@1<-", "'y'@5<-", "'z'@10<-"}},
      {"comment becomes one tag, its content is skipped",
       "<!-- <a href=x> --><p>",
       pmTagsOnly,
       false,
       {"!--@5<-", "p@23<-"}},
      {"comment ended by more dashes",
       "<!-- x ---><p><!----><i>",
       pmTagsOnly,
       false,
       {"!--@5<-", "p@15<-", "!--@19<p", "i@25<p"}},
      {"comment after a stray <", "<<!-- <b> --><i>", pmTagsOnly, false, {"!--@6<-", "i@17<-"}},
      {"br with and without slash is not pushed, p stays open",
       "<p><br/><br>x<b></b>",
       pmAll,
       false,
       {"p@4<-", "br@9<p", "br@13<p", "'x'@13<p", "b@17<p"}},
      {"a > inside a quoted value ends the tag",
       "<a title=\"a>b\">",
       pmTagsOnly,
       false,
       {"a@13<-"}},
      {"closing tags on request, unmatched ones pop nothing",
       "<div><b>x</i></b></div>",
       pmTagsOnly,
       true,
       {"div@6<-", "b@9<div", "/i@10<div", "/b@14<div", "/div@18<-"}},
      {"closing tag of a comment", "<!-- c -->", pmTagsOnly, true, {"!--@5<-", "/!--@8<-"}},
      {"stray end of comment outside any comment is no closing tag",
       "a --> b<p>",
       pmTagsOnly,
       true,
       {"p@11<-"}},
      {"a plain text without < gives no tag", "just text > here", pmAll, false, {}},
      {"unclosed tag at the end gives no tag", "<p><b", pmTagsOnly, false, {"p@4<-"}},
      {"empty input", "", pmAll, false, {}},
  };
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.label);
    TksHtmlParser parser;
    // Method and closing-tag option are set before Parse, which reads them for the whole page.
    parser.SetParseMethod(c.method);
    parser.SetIncludeClosingTags(c.closingTags);
    parser.Parse(std::string(c.html));
    EXPECT_EQ(DescribeTags(parser), c.tags);
  }
}

TEST(HtmlParserStructure, LinkCollectsItsTagsAndClosesOnItsEndTag) {
  TksHtmlParser parser;
  // The link collects the text and tags read while it is open. LinkText joins ' ', 'Go' and ' on '
  // into Go on without the outer blanks, while Text is only the first inner text, the single
  // blank. HREF finds href, whose x is the tenth character. The six tags are the two links and the
  // four collected pieces; the self-closed second link collects nothing.
  parser.Parse(std::string("<a href='x.htm'> <b>Go</b> on </a>out<a name=n/>"));
  ASSERT_EQ(parser.Links().Count(), 2);
  const TksHtmlLink* link = parser.Links().Items(0);
  EXPECT_EQ(link->Href(), "x.htm");
  EXPECT_EQ(link->AttributeByName("HREF")->InnerTextPos(), 10);
  EXPECT_EQ(Labels(link->Tags()), (std::vector<std::string>{"' '", "b", "'Go'", "' on '"}));
  EXPECT_EQ(link->LinkText(), "Go on");
  EXPECT_EQ(link->Text(), " ");
  // "out" is not collected: no link is open after </a>, and a self-closed link closes itself.
  EXPECT_EQ(parser.Tags().Count(), 6);
  EXPECT_TRUE(parser.Links().Items(1)->Tags().Count() == 0);
}

TEST(HtmlParserStructure, TextOfAnElementIsItsFirstInnerText) {
  TksHtmlParser parser;
  parser.SetParseMethod(pmAll);
  // b's text is bold, its first inner text. br owns no text, and its Text is expected to fall back
  // to its name.
  parser.Parse(std::string("<p><b>bold</b><br>after<i>"));
  const TksHtmlTagList& tags = parser.Tags();
  EXPECT_EQ(tags.TagByName("b")->Text(), "bold");
  // The text after a br belongs to the br's own owner, so it is not the br's text.
  EXPECT_EQ(tags.TagByName("br")->Text(), "br");
}

TEST(HtmlParserTitle, ReadOnlyInsideHeadWithTagsOnly) {
  struct Case {
    const char* label;
    const char* html;
    TksHtmlParseMethod method;
    const char* title;
  };
  // With pmTagsOnly the title is read only between head tags, in either case. pmAll reads it
  // anywhere. An empty title element gives an empty title, not the text that follows it.
  const Case cases[] = {
      {"title in head", "<html><head><title>My page</title></head>", pmTagsOnly, "My page"},
      {"upper case", "<HEAD><TITLE>Big</TITLE></HEAD>", pmTagsOnly, "Big"},
      {"title outside head, tags only", "<title>Lost</title>", pmTagsOnly, ""},
      {"title outside head, all", "<title>Found</title>", pmAll, "Found"},
      {"empty title", "<head><title></title><p>x", pmAll, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TksHtmlParser parser;
    parser.SetParseMethod(c.method);
    parser.Parse(std::string(c.html));
    EXPECT_EQ(parser.Title(), c.title);
  }
}

TEST(HtmlParserTitle, MetaInformationFromTheFirstMatchingTag) {
  TksHtmlParser parser;
  // Meta names match in any case and the first matching tag wins, so Author is Ann and author=Bob
  // is ignored. Every meta tag is kept, the http-equiv one too, at index 3.
  parser.Parse(
      std::string("<meta name=Author content='Ann'><meta name=author content=Bob>"
                  "<meta NAME='description' content='About'><meta http-equiv=refresh content=5>"
                  "<meta name=keywords content=\"a, b\">"));
  EXPECT_EQ(parser.Author(), "Ann");
  EXPECT_EQ(parser.Description(), "About");
  EXPECT_EQ(parser.Keywords(), "a, b");
  ASSERT_EQ(parser.MetaTags().Count(), 5);
  EXPECT_EQ(parser.MetaTags().Items(3)->HttpEquiv(), "refresh");
}

TEST(HtmlParserTables, RowsCellsAndTheTagsOfACell) {
  struct Case {
    TksHtmlParseMethod method;
    std::vector<std::string> cellTags;
  };
  // With pmAll the cell's text x counts as a cell tag next to b, and with pmTagsOnly only b does.
  // The cell-tag event fires for exactly the tags the cell keeps.
  for (const Case& c : {Case{pmAll, {"b", "'x'"}}, Case{pmTagsOnly, {"b"}}}) {
    SCOPED_TRACE(c.method);
    TksHtmlParser parser;
    parser.SetParseMethod(c.method);
    std::vector<std::string> events;
    parser.OnParseTableCellTag = [&](TObject*, TksHtmlTable*, TksHtmlTableRow*, TksHtmlTableCell*,
                                     TksHtmlTag* tag) { events.push_back(TagLabel(tag)); };
    parser.Parse(std::string("<table><tr><td><b>x</b></td></tr></table>"));
    ASSERT_EQ(parser.Tables().Count(), 1);
    const TksHtmlTable* table = parser.Tables().Items(0);
    ASSERT_EQ(table->Rows().Count(), 1);
    ASSERT_EQ(table->Rows().Items(0)->Cells().Count(), 1);
    EXPECT_EQ(Labels(table->Rows().Items(0)->Cells().Items(0)->Tags()), c.cellTags);
    EXPECT_EQ(events, c.cellTags);
  }
}

TEST(HtmlParserTables, NestedTableIsACellTagOfTheOuterOne) {
  TksHtmlParser parser;
  // border=1 is read as a number, while cellpadding x and width 40% read as 0. The inner table is
  // one tag of the outer cell, but its img stays with the inner cell only. The th left open still
  // becomes the outer row's second cell.
  parser.Parse(
      std::string("<table border=1 cellpadding=x><tr><td>"
                  "<table><tr><td colspan=2><img src=i.gif></td></tr></table>"
                  "<i></i></td><th width=40%>"
                  "</tr></table><p>"));
  ASSERT_EQ(parser.Tables().Count(), 2);
  const TksHtmlTable* outer = parser.Tables().Items(0);
  const TksHtmlTable* inner = parser.Tables().Items(1);
  EXPECT_EQ(outer->Border(), 1);
  EXPECT_EQ(outer->CellPadding(), 0);
  const TksHtmlTableRow* outerRow = outer->Rows().Items(0);
  ASSERT_EQ(outerRow->Cells().Count(), 2);
  EXPECT_EQ(Labels(outerRow->Cells().Items(0)->Tags()), (std::vector<std::string>{"table", "i"}));
  EXPECT_EQ(outerRow->Cells().Items(1)->Width(), 0);
  EXPECT_EQ(inner->Rows().Items(0)->Cells().Items(0)->ColSpan(), 2);
  EXPECT_EQ(Labels(inner->Rows().Items(0)->Cells().Items(0)->Tags()),
            (std::vector<std::string>{"img"}));
  // The outer </table> closes the table although its th was left open: p is in no cell.
  const TksHtmlTag* p = parser.Tags().Last();
  for (int i = 0; i < outerRow->Cells().Count(); ++i)
    EXPECT_EQ(outerRow->Cells().Items(i)->Tags().IndexOf(p), -1);
}

TEST(HtmlParserForms, ControlsBelongToTheEnclosingForm) {
  TksHtmlParser parser;
  std::vector<std::string> controls;
  // Controls are reported with the form around them, even through a table, and the input before
  // any form raises nothing. INPUT matches in any case. FormByName ignores case, and its second
  // argument is where the search starts, that item included: from the second form no login is
  // found, and from login the second form is found.
  parser.OnParseFormControl = [&](TObject*, TksHtmlForm* form, TksHtmlTag* control) {
    controls.push_back(form->FormName() + ":" + control->AttributeValue("name"));
  };
  parser.Parse(
      std::string("<input name=outside>"
                  "<form name=login action=/go method=post enctype=multipart/form-data>"
                  "<table><tr><td><input name=user></td></tr></table>"
                  "<select name=s><option>1</select><textarea name=t></textarea></form>"
                  "<form name=second><p><INPUT name=q></form>"));
  EXPECT_EQ(controls, (std::vector<std::string>{"login:user", "login:s", "login:t", "second:q"}));
  ASSERT_EQ(parser.Forms().Count(), 2);
  const TksHtmlForm* login = parser.Forms().FormByName("LOGIN");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->Action(), "/go");
  EXPECT_EQ(login->Method(), "post");
  EXPECT_EQ(login->EncType(), "multipart/form-data");
  EXPECT_EQ(login->Controls().Count(), 3);
  EXPECT_EQ(parser.Forms().FormByName("login", parser.Forms().Items(1)), nullptr);
  EXPECT_EQ(parser.Forms().FormByName("second", login), parser.Forms().Items(1));
}

TEST(HtmlParserEvents, OrderForOneElement) {
  TksHtmlParser parser;
  std::vector<std::string> events;
  parser.OnParseAttribute = [&](TObject*, TksHtmlTag* tag, TksHtmlAttribute* a) {
    events.push_back("attribute " + a->Name());
  };
  parser.OnParseTag = [&](TObject*, TksHtmlTag* tag) { events.push_back("tag " + TagLabel(tag)); };
  parser.OnParseFormControl = [&](TObject*, TksHtmlForm*, TksHtmlTag* tag) {
    events.push_back("control " + tag->Name());
  };
  parser.OnParseForm = [&](TObject*, TksHtmlForm*) { events.push_back("form"); };
  parser.OnParseLink = [&](TObject*, TksHtmlLink*) { events.push_back("link"); };
  parser.OnParseImage = [&](TObject*, TksHtmlImage*) { events.push_back("image"); };
  parser.OnParseFrame = [&](TObject*, TksHtmlFrame*) { events.push_back("frame"); };
  parser.OnParseMetaTag = [&](TObject*, TksHtmlMetaTag*) { events.push_back("meta"); };
  parser.OnParseTable = [&](TObject*, TksHtmlTable*) { events.push_back("table"); };
  parser.OnParseTableRow = [&](TObject*, TksHtmlTable*, TksHtmlTableRow*) {
    events.push_back("row");
  };
  parser.OnParseTableCell = [&](TObject*, TksHtmlTable*, TksHtmlTableRow*, TksHtmlTableCell*) {
    events.push_back("cell");
  };
  parser.OnParseTableCellTag = [&](TObject*, TksHtmlTable*, TksHtmlTableRow*, TksHtmlTableCell*,
                                   TksHtmlTag* tag) { events.push_back("in cell " + tag->Name()); };
  // For each element, its attribute events come first, then its tag event, then its typed event,
  // then the in-cell event while a cell is open. Closing tags raise nothing here. The td after the
  // table is only a tag, with no cell event.
  parser.Parse(
      std::string("<meta name=a><form><table><tr><td><input a=1 b=2><a href=x><img src=y>"
                  "<iframe src=z></td></tr></table></form><td>"));
  EXPECT_EQ(
      events,
      (std::vector<std::string>{
          "attribute name", "tag meta",       "meta",           "tag form",    "form",
          "tag table",      "table",          "tag tr",         "row",         "tag td",
          "cell",           "attribute a",    "attribute b",    "tag input",   "control input",
          "in cell input",  "attribute href", "tag a",          "link",        "in cell a",
          "attribute src",  "tag img",        "image",          "in cell img", "attribute src",
          "tag iframe",     "frame",          "in cell iframe", "tag td"}));
}

// Every element, link, frame and image event with its attributes and positions, in order; text
// pieces too when asked.
std::vector<std::string> RecordEvents(TksHtmlParser& parser, const std::string& page,
                                      bool withText) {
  std::vector<std::string> events;
  // Both parsers get the same handlers, so their event lists can differ only by what the parsers
  // raise.
  parser.OnParseTag = [&](TObject*, TksHtmlTag* tag) {
    // Text pieces are left out unless asked for. With pmTagsOnly, a parser that keeps no tags does
    // not raise the text inside links.
    if (tag->IsText() && !withText) return;
    events.push_back("tag " + TagLabel(tag) + "@" + std::to_string(tag->InnerTextPos()) + " " +
                     DescribeAttributes(*tag));
  };
  parser.OnParseLink = [&](TObject*, TksHtmlLink* tag) { events.push_back("link " + tag->Href()); };
  parser.OnParseFrame = [&](TObject*, TksHtmlFrame* tag) {
    events.push_back("frame " + tag->Src());
  };
  parser.OnParseImage = [&](TObject*, TksHtmlImage* tag) {
    events.push_back("image " + tag->Src());
  };
  parser.Parse(page);
  return events;
}

// A parser that keeps no tags raises the same tag, link, frame and image events, with the same
// attributes and positions, as one that keeps them, and keeps nothing afterwards. Only the text
// of links, which reading tags alone finds through the open link, is not raised then.
TEST(HtmlParserWithoutTags, RaisesTheSameEventsAndKeepsNothing) {
  // Covers a title and meta in head, a link inside a table cell, a form, a comment holding a link,
  // a value with CR LF inside it, a stray < in a tag, an iframe, a frame and a self-closed br.
  const std::string page =
      "<html><head><title>T</title><meta name=author content=me></head><body>\r\n"
      "<table><tr><td><a href='a.htm'>A <b>bold</b></a><img src=\"i.gif\" alt=x></td></tr>"
      "</table><form action=go><input name=q></form><!-- <a href=hidden> -->\r\n"
      "<p><a href=\"b\r\n.htm\" x < y=1>B<iframe src=f.htm><frame src=g.htm><br/></body>";
  for (const TksHtmlParseMethod method : {pmTagsOnly, pmAll}) {
    SCOPED_TRACE(method);
    TksHtmlParser keeping;
    keeping.SetParseMethod(method);
    TksHtmlParser passing;
    passing.SetParseMethod(method);
    passing.SetKeepTags(false);
    const bool withText = method == pmAll;
    const std::vector<std::string> expected = RecordEvents(keeping, page, withText);
    // More than 20 events shows the page was read, so the equality below is not between two empty
    // lists.
    ASSERT_GT(expected.size(), 20u);
    EXPECT_EQ(RecordEvents(passing, page, withText), expected);
    // Nothing stays behind: no tags, no links, no title.
    EXPECT_EQ(passing.Tags().Count(), 0);
    EXPECT_EQ(passing.Links().Count(), 0);
    EXPECT_EQ(passing.Title(), "");
  }
}

// Heap in use as the allocator counts it; zero where a sanitizer replaces the allocator, which
// leaves the check below without effect there.
size_t HeapInUse() {
  // uordblks from glibc's mallinfo2: bytes in allocated blocks.
  return mallinfo2().uordblks;
}

// Without kept tags, the memory of a parse does not grow with the number of tags: a page of a
// million of the smallest tags, with and without attributes, is scanned holding about one tag.
TEST(HtmlParserWithoutTags, MemoryDoesNotGrowWithThePage) {
  for (const char* tag : {"<i>", "<a x=1 y>", "<a href=/>"}) {
    SCOPED_TRACE(tag);
    std::string page;
    while (page.size() < 4 * 1024 * 1024) page += tag;
    TksHtmlParser parser;
    parser.SetKeepTags(false);
    // The page is built before this reading, so its own memory is not counted as growth.
    const size_t before = HeapInUse();
    size_t peak = before;
    int64_t tags = 0;
    parser.OnParseTag = [&](TObject*, TksHtmlTag*) {
      // The heap is sampled every 1024 tags, and its peak must stay under 64 KiB above the start.
      if (++tags % 1024 == 0) peak = std::max(peak, HeapInUse());
    };
    parser.Parse(page);
    EXPECT_GT(tags, 300000);
    EXPECT_LT(peak - before, 64u * 1024);
  }
}

TEST(HtmlParserLists, LookupsAndAssignList) {
  TksHtmlParser parser;
  // Tag names match in any case, and the second argument starts the search at that tag, itself
  // included. TagByAttributeName also matches the value in any case, so id=B is found with b.
  parser.Parse(std::string("<div id=a><DIV id=B><p>\r\n<span\tclass=x>"));
  const TksHtmlTagList& tags = parser.Tags();
  EXPECT_EQ(tags.TagByName("div"), tags.Items(0));
  EXPECT_EQ(tags.TagByName("div", tags.Items(1)), tags.Items(1));
  EXPECT_EQ(tags.TagByName("div", tags.Items(2)), nullptr);
  EXPECT_EQ(tags.TagByAttributeName("div", "ID", "b"), tags.Items(1));
  EXPECT_EQ(tags.TagByAttributeName("div", "id", "c"), nullptr);
  TStringList list;
  list.Add("old");
  // AssignList replaces the list's lines, so old is gone. Each tag gives one line with its name
  // and attribute text, and the tab between span and class is not kept.
  tags.AssignList(list);
  EXPECT_EQ(list.Text(), "div id=a\r\nDIV id=B\r\np\r\nspanclass=x\r\n");
}

TEST(HtmlParserLists, ParseReplacesTheResultsAndKeepsLinesAsCrLf) {
  TksHtmlParser parser;
  parser.Parse(std::string("<a href=1><img src=2><form><frame src=3><table>"));
  TStringList lines;
  lines.Add("<p>");
  lines.Add("<a href=z>");
  // Parsing a string list replaces every earlier result and joins the lines with CR LF. <p> takes
  // 3 characters, CR LF 2 and <a href= 8, so z is the 14th.
  parser.Parse(lines);
  EXPECT_EQ(parser.Tags().Count(), 2);
  EXPECT_EQ(parser.Images().Count(), 0);
  EXPECT_EQ(parser.Forms().Count(), 0);
  EXPECT_EQ(parser.Frames().Count(), 0);
  EXPECT_EQ(parser.Tables().Count(), 0);
  ASSERT_EQ(parser.Links().Count(), 1);
  // "<p>" CR LF "<a href=z>": the z stands at position 14.
  EXPECT_EQ(parser.Links().Items(0)->AttributeByName("href")->InnerTextPos(), 14);
  parser.Clear();
  EXPECT_EQ(parser.Tags().Count(), 0);
  EXPECT_EQ(parser.Links().Count(), 0);
}

TEST(HtmlLexemChecker, CompletesMarksWhereverTheyStart) {
  struct Case {
    const char* input;
    std::string results;  // one letter per character: n none, e enter, l leave
    int checkedLexem;
  };
  // Enter is reported on the last character of an opening mark, and leave on the last character of
  // a closing one. A mark started after a stray < still matches, extra dashes before > still
  // close, a closing mark alone still reports leave, and <!--> closes at once. CheckedLexem is the
  // index of the mark last matched, in the order added, or -1 when none matched.
  const Case cases[] = {
      {"<!--x-->", "nnnennnl", 0}, {"<<!--", "nnnne", 0}, {"--->", "nnnl", 0},
      {"<!-->", "nnnel", 0},       {"-x->", "nnnn", -1},  {"<?x?>", "nennl", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TksTagLexemChecker checker;
    checker.AddLexem("<!--", "-->");
    checker.AddLexem("<?", "?>");
    std::string results;
    for (const char* p = c.input; *p; ++p) {
      const TksCheckLexemResult r = checker.CheckLexems(*p);
      results += r == ksNone ? 'n' : r == ksEnterTag ? 'e' : 'l';
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(checker.CheckedLexem(), c.checkedLexem);
  }
}

std::string ReadTextFile(const std::filesystem::path& path) {
  // Binary mode keeps CR characters, which positions count. A file that cannot be opened gives an
  // empty text, which the assertion below catches.
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Line breaks and tabs are written as escapes, so each entry stays on one line of the listing.
std::string Escaped(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n')
      result += "\\n";
    else if (c == '\r')
      result += "\\r";
    else if (c == '\t')
      result += "\\t";
    else
      result += c;
  }
  return result;
}

std::string EscapedLabel(const TksHtmlTag* tag) {
  if (!tag) return "-";
  if (tag->IsText()) return "'" + Escaped(tag->TagSource()) + "'";
  return (tag->IsClosingTag() ? "/" : "") + Escaped(tag->Name());
}

// A page as sites write them: nested tables with cells left open, forms inside a table, a
// comment holding markup, a comment closed by "--->", misnested and unclosed elements, a ">"
// inside a quoted value, an end tag run into the next one. Every tag, owner, position and
// attribute is compared with the listing beside it, which was checked by hand against the page.
TEST(HtmlParserRealPage, TagListAndPositionsMatchTheListing) {
  // The page and its listing are read from the source tree under TARVIK_SOURCE_DIR, not from the
  // working directory.
  const std::filesystem::path data =
      std::filesystem::path(TARVIK_SOURCE_DIR) / "tests" / "content" / "data";
  const std::string html = ReadTextFile(data / "real_page.htm");
  ASSERT_FALSE(html.empty());
  TksHtmlParser parser;
  parser.SetParseMethod(pmAll);
  // pmAll together with closing tags puts every text piece and end tag into the list.
  parser.SetIncludeClosingTags(true);
  parser.Parse(html);

  std::vector<std::string> actual;
  for (int i = 0; i < parser.Tags().Count(); ++i) {
    const TksHtmlTag* tag = parser.Tags().Items(i);
    // Label, position and owner, then every attribute as name=value@position, the format of each
    // line in real_page.tags.
    std::string line = EscapedLabel(tag) + " @" + std::to_string(tag->InnerTextPos()) + " <" +
                       EscapedLabel(tag->Owner());
    for (int a = 0; a < tag->AttributeCount(); ++a) {
      const TksHtmlAttribute* attribute = tag->Attributes(a);
      line += " " + attribute->Name() + "=" + Escaped(attribute->Value()) + "@" +
              std::to_string(attribute->InnerTextPos());
      if (attribute->InnerTextPos() > 0) {
        EXPECT_EQ(html.substr(attribute->InnerTextPos() - 1, attribute->Value().size()),
                  attribute->Value());
      }
    }
    // Each kind of tag points at its own mark in the page. A text leaves out the stray ">"
    // it may contain, so only its first character is compared.
    if (tag->IsText()) {
      // The first character of a text piece stands at its position.
      EXPECT_EQ(html[static_cast<size_t>(tag->InnerTextPos() - 1)], tag->TagSource()[0]) << line;
    } else if (tag->IsClosingTag()) {
      // A closing tag's position is its <, and the end of a comment points at the first dash of
      // -->.
      EXPECT_EQ(html.substr(tag->InnerTextPos() - 1, 1), tag->Name() == "!--" ? "-" : "<") << line;
    } else {
      // An element's position is just after its >, so two back is the > itself. For a comment the
      // position follows <!--, so two back is a dash.
      EXPECT_EQ(html.substr(tag->InnerTextPos() - 2, 1), tag->Name() == "!--" ? "-" : ">") << line;
    }
    actual.push_back(line);
  }
  std::vector<std::string> expected;
  std::istringstream listing(ReadTextFile(data / "real_page.tags"));
  // One expected entry per line of the listing.
  for (std::string line; std::getline(listing, line);) expected.push_back(line);
  EXPECT_EQ(actual, expected);

  // The title keeps &amp; as written, with no entity decoding.
  EXPECT_EQ(parser.Title(), "Archive &amp; Downloads");
  EXPECT_EQ(parser.Author(), "Site Team");
  EXPECT_EQ(parser.Keywords(), "downloads, mirror");
  std::vector<std::string> hrefs;
  for (int i = 0; i < parser.Links().Count(); ++i) hrefs.push_back(parser.Links().Items(i)->Href());
  EXPECT_EQ(hrefs, (std::vector<std::string>{"index.htm", "files/list.htm", "files/tool-1.2.zip",
                                             "files/tool-1.1.zip", "notes.htm#v1", "broken.htm",
                                             "mailto:team@example.invalid", "../up.htm"}));
  ASSERT_EQ(parser.Images().Count(), 2);
  EXPECT_EQ(parser.Images().Items(0)->Width(), 120);
  EXPECT_EQ(parser.Images().Items(1)->Src(), "img/arrow.png");
  ASSERT_EQ(parser.Frames().Count(), 1);
  EXPECT_EQ(parser.Frames().Items(0)->Src(), "news.htm");
  ASSERT_EQ(parser.Forms().Count(), 2);
  EXPECT_EQ(Labels(parser.Forms().Items(0)->Controls()),
            (std::vector<std::string>{"input", "select", "input"}));
  EXPECT_EQ(Labels(parser.Forms().Items(1)->Controls()),
            (std::vector<std::string>{"textarea", "input", "input"}));
  ASSERT_EQ(parser.Tables().Count(), 2);
  // Tables are numbered in the order their start tags appear, so Items(1) is the second table
  // opened.
  const TksHtmlTable* menu = parser.Tables().Items(1);
  ASSERT_EQ(menu->Rows().Count(), 3);
  EXPECT_EQ(menu->Rows().Items(1)->Cells().Count(), 2);
  // The second cell of the second row holds the link, its text and the line break with indent that
  // follows it.
  EXPECT_EQ(Labels(menu->Rows().Items(1)->Cells().Items(1)->Tags()),
            (std::vector<std::string>{"a", "'Files'", "'\n        '"}));
}

}  // namespace
}  // namespace tarvik
