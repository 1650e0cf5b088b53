// HTML scanning time against page size: pages of 1.25 to 10 MiB are parsed in full with every
// tag and text collected. Three kinds of page: a mix of ordinary markup (nested tables, links,
// images, forms, comments, text and some malformed tags), elements that are never closed, and
// one tag as long as the page. The time per MiB stays flat when the scan is linear; the last
// column is that time relative to the smallest page's.
//
// Usage: bench/html_parse.sh [largest size in MiB]   (default 10)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "content/ksHtmlParser.h"

namespace {

using namespace tarvik;

// One block of about 1 KiB; pages repeat it, so every size has the same kinds of tags in the same
// proportions, and the owner chains grow with the page as unclosed elements pile up.
std::string PageBlock(size_t index) {
  const std::string n = std::to_string(index);
  return "<table border=1 cellpadding=2><tr><td><a href=\"page" + n + ".htm\">Page " + n +
         "</a></td><td><img src='img/" + n +
         ".gif' width=16 height=16 alt=\"icon\"></td></tr>\r\n"
         "<tr><td colspan=2><table><tr><td>nested <b>bold<i>both</b></i></td></tr></table>"
         "</td></tr></table>\r\n"
         "<!-- a comment with <a href=\"hidden.htm\">markup</a> inside --->\r\n"
         "<form name=f" +
         n +
         " action=\"/cgi-bin/post\" method=post><input type=text name=q "
         "value=\"\"><select name=s><option value=1>One<option value=2>Two</select>"
         "<textarea name=t rows=3>text</textarea></form>\r\n"
         "<p class=\"note\">Some text with a > sign and an unclosed <span title='a > b'>span "
         "<a href=files/" +
         n +
         ".zip target=_blank>download</a> and a stray <br/> break. "
         "<input type=checkbox name=c" +
         n +
         "> outside any form\r\n"
         "<div id=d" +
         n + "><iframe src=\"frame" + n + ".htm\" width=300></iframe></div>\r\n";
}

std::string MakePage(size_t bytes) {
  std::string page = "<html><head><title>Bench</title></head><body>\r\n";
  for (size_t i = 0; page.size() < bytes; ++i) page += PageBlock(i);
  return page;
}

// Paragraphs never closed, each with a form control and no form: every element owns all that
// follows, so the owner chain of the last control is as long as the page.
std::string MakeUnclosedPage(size_t bytes) {
  std::string page;
  while (page.size() < bytes) page += "<p><input name=x>\r\n";
  return page;
}

// One tag as long as the page, full of stray "<" between its attributes.
std::string MakeLongTagPage(size_t bytes) {
  std::string page = "<p";
  while (page.size() < bytes) page += " < a=1";
  return page + ">";
}

double ParseSeconds(const std::string& page, int& tags) {
  TksHtmlParser parser;
  parser.SetParseMethod(pmAll);
  const auto start = std::chrono::steady_clock::now();
  parser.Parse(page);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  tags = parser.Tags().Count();
  return elapsed.count();
}

void MeasureKind(const char* name, std::string (*make)(size_t bytes), double largestMiB) {
  std::printf("%s\n%10s %10s %12s %10s %8s\n", name, "MiB", "tags", "seconds", "ms/MiB", "ratio");
  double firstPerMiB = 0;
  for (const double fraction : {0.125, 0.25, 0.5, 1.0}) {
    const std::string page = make(static_cast<size_t>(largestMiB * fraction * 1024 * 1024));
    const double mib = static_cast<double>(page.size()) / (1024 * 1024);
    int tags = 0;
    ParseSeconds(page, tags);  // warms the allocator, so the first row is not penalised
    const double seconds = ParseSeconds(page, tags);
    const double perMiB = seconds * 1000 / mib;
    if (firstPerMiB == 0) firstPerMiB = perMiB;
    std::printf("%10.2f %10d %12.3f %10.1f %8.2f\n", mib, tags, seconds, perMiB,
                perMiB / firstPerMiB);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double largest = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (largest <= 0) {
    std::fprintf(stderr, "usage: %s [largest size in MiB]\n", argv[0]);
    return 2;
  }
  struct PageKind {
    const char* name;
    std::string (*make)(size_t bytes);
  };
  for (const PageKind& kind :
       {PageKind{"mixed markup", MakePage}, PageKind{"unclosed elements", MakeUnclosedPage},
        PageKind{"one long tag", MakeLongTagPage}})
    MeasureKind(kind.name, kind.make, largest);
  return 0;
}
