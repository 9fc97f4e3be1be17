// Page rendering from HTML templates.
#include "webhost/template_processor.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "webhost/app_form.h"

namespace webframe {
namespace {

// Position of `needle` in `hay` at or after `from`, ASCII case ignored.
std::size_t FindNoCase(const std::string& hay, const std::string& needle, std::size_t from = 0) {
  // Only `hay` is folded to lower case, so `needle` must already be lower case or its capitals
  // never match. An empty needle finds nothing, and a `from` beyond the last possible start gives
  // npos.
  if (needle.empty() || hay.size() < needle.size()) return std::string::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t j = 0;
    for (; j < needle.size(); ++j) {
      char c = hay[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != needle[j]) break;
    }
    if (j == needle.size()) return i;
  }
  return std::string::npos;
}

std::size_t RFindNoCase(const std::string& hay, const std::string& needle) {
  std::size_t found = std::string::npos;
  // Advances one character past each hit, so the last occurrence wins: an earlier "</body" inside
  // a script string is passed over.
  for (std::size_t at = FindNoCase(hay, needle); at != std::string::npos; at = FindNoCase(hay, needle, at + 1))
    found = at;
  return found;
}

// The position just past the start tag `<name ...>`, or npos. `name` is lower case.
std::size_t AfterStartTag(const std::string& html, const std::string& name) {
  std::size_t from = 0;
  for (;;) {
    std::size_t at = FindNoCase(html, "<" + name, from);
    if (at == std::string::npos) return at;
    std::size_t next = at + 1 + name.size();
    // The character after the name must end it; otherwise a search for "head" would stop at
    // "<header>".
    if (next < html.size() && (html[next] == '>' || html[next] == ' ' || html[next] == '\t' || html[next] == '\r' ||
                               html[next] == '\n' || html[next] == '/')) {
      std::size_t close = html.find('>', next);
      return close == std::string::npos ? close : close + 1;
    }
    from = next;
  }
}

// Accepts 1 to 128 ASCII letters, digits, underscores and dots. Spaces are refused, so "{% Edit1
// %}" stays in the page as plain text.
bool IsTagName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string ReplaceTags(const std::string& html, TIWAppForm& form, const std::string& open, const std::string& close) {
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = html.find(open, pos);
    if (at == std::string::npos) break;
    std::size_t end = html.find(close, at + open.size());
    // An opening marker with no closing one ends the search; the final append copies the remainder
    // unchanged.
    if (end == std::string::npos) break;
    std::string name = html.substr(at + open.size(), end - at - open.size());
    if (!IsTagName(name)) {
      // Copies just the opening marker and resumes right behind it, because a real tag may start
      // inside the refused span. In "{% {%Edit1%}" the first name is " {%Edit1", which is refused;
      // the next round starts at 2 and finds "Edit1".
      out.append(html, pos, at + open.size() - pos);
      pos = at + open.size();
      continue;
    }
    out.append(html, pos, at - pos);
    bool found = false;
    std::string control = form.RenderControl(name, found);
    // A well-formed tag naming no control disappears from the page. Control output goes straight
    // to `out` and is not scanned again, so markers inside it are not expanded.
    if (found) out += control;
    pos = end + close.size();
  }
  out.append(html, pos, std::string::npos);
  return out;
}

std::string NonceAttribute(const TIWPageContext& context) {
  return context.ScriptNonce.empty() ? std::string() : " nonce=\"" + HtmlEscape(context.ScriptNonce) + "\"";
}

// The template's own <script> start tags with the nonce added.
std::string MarkScripts(const std::string& html, const TIWPageContext& context) {
  return AddScriptNonce(html, context.ScriptNonce);
}

}  // namespace

// Inserts the attribute directly after the tag name, so "<script src=..." becomes "<script
// nonce=... src=...". End tags don't match, as their "<" is followed by a slash. With an empty
// nonce the text is returned unchanged.
std::string AddScriptNonce(const std::string& html, const std::string& script_nonce) {
  if (script_nonce.empty()) return html;
  const std::string nonce = " nonce=\"" + HtmlEscape(script_nonce) + "\"";
  std::string out;
  out.reserve(html.size() + 64);
  std::size_t pos = 0;
  for (std::size_t at = FindNoCase(html, "<script"); at != std::string::npos;
       at = FindNoCase(html, "<script", at + 7)) {
    const std::size_t next = at + 7;
    if (next >= html.size()) break;
    const char c = html[next];
    // Skips longer names such as "<scripts>". `pos` stays put, so the skipped text is copied with
    // the next piece.
    if (c != '>' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/') continue;
    out.append(html, pos, next - pos);
    out += nonce;
    pos = next;
  }
  out.append(html, pos, std::string::npos);
  return out;
}

namespace {

// Text values pass through ScriptString, which supplies the quotes as well; adding quotes here
// would break the literals.
std::string HeadScript(const TIWPageContext& context) {
  std::string s = "<script" + NonceAttribute(context) + " type=\"text/javascript\">\n";
  s += "var GAppID = " + ScriptString(context.AppID) + ";\n";
  s += "var GTrackID = " + std::to_string(context.Sequence) + ";\n";
  if (context.HistoryEnabled) {
    // The page's entry is preceded by one for the previous page. Going back
    // to it asks the server for that older page, which the server reports as
    // the back button. The page's entry keeps the address's fragment, which
    // the page's own script may use.
    s += "(function () {\n"
         "  if (!window.history || !history.pushState) return;\n"
         "  var back = " +
         ScriptString(context.BackURL) +
         ";\n"
         "  var page = " +
         ScriptString(context.ExecURL) +
         " + location.hash;\n"
         "  history.replaceState({ iwBack: true }, \"\", back);\n"
         "  history.pushState({ iwTrack: GTrackID }, \"\", page);\n"
         "  window.addEventListener(\"popstate\", function (e) {\n"
         "    if (e.state && e.state.iwBack) location.replace(back);\n"
         "  });\n"
         "})();\n";
  }
  if (context.ResyncWarning) s += "alert(\"This page was out of date and has been brought up to date.\");\n";
  s += "</script>\n";
  return s;
}

// Leaves the form element open; Process appends the end tag. IW_TrackID_ carries the same number
// as GTrackID in the head script.
std::string FormOpen(const TIWPageContext& context) {
  return "<form name=\"SubmitForm\" id=\"SubmitForm\" method=\"post\" action=\"" + HtmlEscape(context.ExecURL) +
         "\">\n<input type=\"hidden\" name=\"IW_SessionID_\" value=\"" + HtmlEscape(context.AppID) +
         "\">\n<input type=\"hidden\" name=\"IW_TrackID_\" value=\"" + std::to_string(context.Sequence) + "\">\n";
}

}  // namespace

// Escapes both kinds of quote, so the result fits attribute values as well as element text. It is
// not idempotent: a second pass turns "&lt;" into "&amp;lt;".
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ScriptString(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative, count as below 0x20 and give a
    // negative index into kHex. As unsigned they pass through unchanged, which keeps UTF-8 text
    // intact.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == '\'' || c == 0x7f) {
      // Hex escapes keep markup out of the literal: "</script>" becomes "\x3c/script\x3e", which
      // cannot end the surrounding script element.
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

// A configured default name is used as it stands, extension included. Otherwise the class name
// loses one leading capital T: "TMainForm" gives "MainForm.html". The directory is prepended
// without a separator, so it must end with its own.
std::string TIWTemplateProcessorHTML::TemplateFile(const TIWAppForm& form, const TIWPageContext& context) const {
  std::string name = Templates.Default;
  if (name.empty()) {
    name = form.ClassName();
    if (!name.empty() && name[0] == 'T') name.erase(0, 1);
    name += ".html";
  }
  return context.TemplateDir + name;
}

std::string TIWTemplateProcessorHTML::Render(TIWAppForm& form, const TIWPageContext& context) const {
  const std::string path = TemplateFile(form, context);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Template not found: " + path);
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file is no error: copying nothing sets the fail bit on `text`, not on `in`, and
  // Process then receives an empty string.
  if (in.bad()) throw std::runtime_error("Template cannot be read: " + path);
  return Process(text.str(), form, context);
}

std::string TIWTemplateProcessorHTML::Process(const std::string& html, TIWAppForm& form,
                                              const TIWPageContext& context) const {
  // Scripts are marked before the tags are replaced: a control's output
  // never gets the nonce.
  const std::string marked = MarkScripts(html, context);
  // Tags are expanded before the searches below, so those see the controls' output too.
  std::string page =
      TagType == TIWTagType::ttWebFrame ? ReplaceTags(marked, form, "{%", "%}") : ReplaceTags(marked, form, "<#", "#>");
  if (MasterFormTag) {
    std::size_t body = AfterStartTag(page, "body");
    std::size_t body_end = RFindNoCase(page, "</body");
    // Both body tags must be present and in order for the form to go inside the body; otherwise it
    // wraps the whole text.
    if (body != std::string::npos && body_end != std::string::npos && body_end >= body) {
      page = page.substr(0, body) + "\n" + FormOpen(context) + page.substr(body, body_end - body) + "</form>\n" +
             page.substr(body_end);
    } else {
      page = FormOpen(context) + page + "</form>\n";
    }
  }
  if (RenderStyles) {
    std::string styles = form.RenderStyles();
    std::size_t head_end = FindNoCase(page, "</head");
    // Placed at the end of the head, so these rules follow the template's own there and win at
    // equal specificity. Without a "</head" they are left out.
    if (!styles.empty() && head_end != std::string::npos)
      page.insert(head_end, "<style type=\"text/css\">\n" + styles + "\n</style>\n");
  }
  // Inserted after MarkScripts has run, so this script brings its own nonce. It goes at the very
  // start of the head, which defines GAppID and GTrackID before the template's scripts run.
  const std::string script = HeadScript(context);
  std::size_t head = AfterStartTag(page, "head");
  if (head != std::string::npos) {
    page.insert(head, "\n" + script);
  } else {
    // Without a head one is created after the html tag; without either, the script leads the page.
    std::size_t html_tag = AfterStartTag(page, "html");
    if (html_tag != std::string::npos)
      page.insert(html_tag, "\n<head>\n" + script + "</head>\n");
    else
      page.insert(0, script);
  }
  return page;
}

// Builds a skeleton in memory and sends it through Process, so no template file is read. The title
// is escaped here because Process inserts no title itself.
std::string RenderBareForm(TIWAppForm& form, const TIWPageContext& context) {
  TIWTemplateProcessorHTML processor;
  std::string html = "<!DOCTYPE html>\n<html>\n<head>\n<title>" + HtmlEscape(form.Title) +
                     "</title>\n</head>\n<body>\n</body>\n</html>\n";
  return processor.Process(html, form, context);
}

}  // namespace webframe
