// The manual page and the bash completion script of tarvik-cli, made from the option table that
// the usage text comes from, so that the three never disagree.
#include <string>
#include <string_view>

#include "cli/CliOptions.h"

#ifndef TARVIK_VERSION
#define TARVIK_VERSION "unknown"
#endif

namespace tarvik {

namespace {

// Text for a roff line: backslashes and minus signs escaped, and a line that would start with a
// period or an apostrophe (a request) protected by a zero-width character.
std::string Roff(std::string_view AText) {
  std::string text;
  for (const char c : AText) {
    if (c == '\\')
      text += "\\e";
    else if (c == '-')
      text += "\\-";
    else
      text += c;
  }
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) text.insert(0, "\\&");
  return text;
}

std::string OptionHeading(const TCliOptionHelp& AOption) {
  std::string heading;
  if (AOption.Short) heading += "\\fB\\-" + std::string(1, AOption.Short) + "\\fR, ";
  heading += "\\fB" + Roff("--" + std::string(AOption.Long)) + "\\fR";
  if (!AOption.ValueName.empty()) heading += " \\fI" + Roff(AOption.ValueName) + "\\fR";
  return heading;
}

constexpr const char* kDescription =
    "downloads each URL over HTTP, HTTPS or FTP into a local file, over several connections at "
    "once, resuming the parts of an interrupted download. It is the command line of the Tarvik "
    "download manager and uses the same download component as its window.";

constexpr const char* kInputLists =
    "A list names one URL a line. Blank lines and lines starting with # are ignored. Indented "
    "lines below a URL apply to that URL only: out=NAME names its local file, dir=DIR its folder "
    "(relative to the output folder unless absolute), checksum=ALGO=HEX its expected digest. A "
    "bad line is reported on standard error with its line number; a URL whose own option line is "
    "bad is left out, and the other URLs still run.";

constexpr const char* kExistingFiles =
    "A local file that exists is never replaced unless --on-exists replace is given: by default "
    "the download goes to the first free name, NAME1.EXT, NAME2.EXT and so on. A file with a "
    "FILE.tarvik state file beside it is an unfinished download of tarvik-cli and is resumed "
    "instead, whatever --on-exists says. Two URLs of one run never write the same file: the one "
    "that starts writing later gets a free name, and its line says so. A file that fails "
    "--checksum keeps its state file, marked as failed verification, so it is never taken for a "
    "complete file and the next run downloads it anew; --on-exists skip together with --checksum "
    "verifies an existing file instead of accepting it, and reports a mismatch as a failure.";

constexpr const char* kJsonLines =
    "With --print-json each finished download prints one line holding a JSON object with "
    "the members url, final_url (the URL the answer came from after redirects, or null), "
    "downgraded (true when an https URL was redirected to plain http), file, size (bytes "
    "received), status, error (null or the errors, one a line), seconds and checksum "
    "(\"none\", \"verified\" or \"not verified\").";

constexpr const char* kEnvironment =
    "TARVIK_CA_FILE names a PEM file of trusted authorities when --ca-file is not given. "
    "http_proxy, https_proxy, ftp_proxy and no_proxy are used when no proxy option is given.";

// Every option, long and short, as a bash word list.
std::string CompletionWords() {
  std::string words;
  for (const TCliOptionHelp& option : CliOptionHelp()) {
    if (!words.empty()) words += ' ';
    words += "--" + std::string(option.Long);
    if (option.Short) words += std::string(" -") + option.Short;
  }
  return words;
}

// The case branch that completes the value of an option that takes one.
std::string ValueCompletion(const TCliOptionHelp& AOption) {
  std::string patterns = "--" + std::string(AOption.Long);
  if (AOption.Short) patterns += std::string("|-") + AOption.Short;
  const std::string words = "\"" + std::string(AOption.Choices) + "\"";
  std::string action;
  if (!AOption.Choices.empty() && AOption.ValueName == "LIST") {
    // A list completes its last word; the words before the last comma stay as typed.
    action =
        "local done=\"\"; [[ \"$cur\" == *,* ]] && done=\"${cur%,*},\"\n"
        "      COMPREPLY=($(compgen -P \"$done\" -W " +
        words + " -- \"${cur##*,}\"))";
  } else if (!AOption.Choices.empty()) {
    action = "COMPREPLY=($(compgen -W " + words + " -- \"$cur\"))";
  } else if (AOption.ValueName == "FILE") {
    action = "compopt -o filenames 2>/dev/null\n      COMPREPLY=($(compgen -f -- \"$cur\"))";
  } else if (AOption.ValueName == "DIR") {
    action = "compopt -o filenames 2>/dev/null\n      COMPREPLY=($(compgen -d -- \"$cur\"))";
  } else {
    // A number, a name or a URL: no file name is worth offering.
    action = "COMPREPLY=()";
  }
  return "    " + patterns + ")\n      " + action + "\n      return\n      ;;\n";
}

}  // namespace

std::string CliManualPage() {
  std::string page = ".TH TARVIK\\-CLI 1 \"\" \"tarvik-cli " TARVIK_VERSION
                     "\" \"User Commands\"\n"
                     ".SH NAME\ntarvik\\-cli \\- segmented downloads from the command line\n"
                     ".SH SYNOPSIS\n.nf\n";
  std::string_view synopsis = kCliUsageSynopsis;
  synopsis.remove_prefix(synopsis.find('\n') + 1);  // without its "Usage:" line
  page += Roff(synopsis) + ".fi\n";
  page += ".SH DESCRIPTION\n\\fBtarvik\\-cli\\fR " + Roff(kDescription) + "\n";
  page += ".SH OPTIONS\n";
  for (const TCliOptionHelp& option : CliOptionHelp())
    page += ".TP\n" + OptionHeading(option) + "\n" + Roff(option.Text) + "\n";
  page += ".SH EXISTING FILES\n" + Roff(kExistingFiles) + "\n";
  page += ".SH INPUT LISTS\n" + Roff(kInputLists) + "\n";
  page += ".SH JSON LINES\n" + Roff(kJsonLines) + "\n";
  page += ".SH ENVIRONMENT\n" + Roff(kEnvironment) + "\n";
  // The statuses are a table in columns, which filling would run together.
  page += ".SH EXIT STATUS\n.nf\n" + Roff(kCliExitStatusText) + ".fi\n";
  return page;
}

std::string CliBashCompletion() {
  std::string script =
      "# bash completion for tarvik-cli, made from its option table\n"
      "_tarvik_cli() {\n"
      "  local cur prev\n"
      "  cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
      "  prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  case \"$prev\" in\n";
  for (const TCliOptionHelp& option : CliOptionHelp())
    if (!option.ValueName.empty()) script += ValueCompletion(option);
  script +=
      "  esac\n"
      "  if [[ \"$cur\" == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"" +
      CompletionWords() +
      "\" -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -F _tarvik_cli tarvik-cli\n";
  return script;
}

namespace {

// Text inside single quotes of zsh: a quote closes, is written escaped, and opens again.
std::string ZshQuoted(std::string_view AText) {
  std::string text;
  for (const char c : AText) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text;
}

// An option's text as the description of an _arguments entry, where brackets and colons end
// fields.
std::string ZshDescription(std::string_view AText) {
  std::string text;
  for (const char c : AText) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') text += '\\';
    text += c;
  }
  return ZshQuoted(text);
}

// What zsh offers for an option's value: its words, files, folders, or nothing but the hint.
std::string ZshValueAction(const TCliOptionHelp& AOption) {
  const std::string words(AOption.Choices);
  if (!words.empty() && AOption.ValueName == "LIST") return "_sequence compadd - " + words;
  if (!words.empty()) return "(" + words + ")";
  if (AOption.ValueName == "FILE") return "_files";
  if (AOption.ValueName == "DIR") return "_files -/";
  return " ";
}

// One _arguments entry: "--name=[text]:VALUE:action", "-n[text]" and so on.
std::string ZshEntry(const std::string& AName, bool ALong, const TCliOptionHelp& AOption) {
  std::string entry = AName;
  if (ALong && !AOption.ValueName.empty()) entry += "=";
  entry += "[" + ZshDescription(AOption.Text) + "]";
  if (!AOption.ValueName.empty())
    entry += ":" + ZshQuoted(AOption.ValueName) + ":" + ZshQuoted(ZshValueAction(AOption));
  return "  '" + entry + "' \\\n";
}

// Text inside single quotes of fish: backslashes and quotes escaped.
std::string FishQuoted(std::string_view AText) {
  std::string text = "'";
  for (const char c : AText) {
    if (c == '\'' || c == '\\') text += '\\';
    text += c;
  }
  return text + "'";
}

}  // namespace

std::string CliZshCompletion() {
  std::string script =
      "#compdef tarvik-cli\n"
      "# zsh completion for tarvik-cli, made from its option table\n"
      "_arguments -s \\\n";
  for (const TCliOptionHelp& option : CliOptionHelp()) {
    if (option.Short) script += ZshEntry(std::string("-") + option.Short, false, option);
    script += ZshEntry("--" + std::string(option.Long), true, option);
  }
  script += "  '*:URL:_urls'\n";
  return script;
}

std::string CliFishCompletion() {
  // -f: the URLs are not local files, so none is offered unless an option takes a file.
  std::string script =
      "# fish completion for tarvik-cli, made from its option table\n"
      "complete -c tarvik-cli -f\n";
  for (const TCliOptionHelp& option : CliOptionHelp()) {
    std::string line = "complete -c tarvik-cli";
    if (option.Short) line += std::string(" -s ") + option.Short;
    line += " -l " + std::string(option.Long);
    if (!option.Choices.empty()) {
      line += " -x -a " + FishQuoted(option.Choices);
    } else if (option.ValueName == "FILE") {
      line += " -r -F";
    } else if (option.ValueName == "DIR") {
      line += " -x -a '(__fish_complete_directories)'";
    } else if (!option.ValueName.empty()) {
      line += " -x";
    }
    script += line + " -d " + FishQuoted(option.Text) + "\n";
  }
  return script;
}

}  // namespace tarvik
