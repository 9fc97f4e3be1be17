// Renders a form's page from its HTML template.
#ifndef VELMORRA_WEBHOST_TEMPLATE_PROCESSOR_H_
#define VELMORRA_WEBHOST_TEMPLATE_PROCESSOR_H_

#include <string>

namespace webframe {

class TIWAppForm;

enum class TIWTagType { ttWebFrame, ttAngleHash };

// What a page needs besides its form: where templates lie and how the page
// reaches the session again.
struct TIWPageContext {
  std::string TemplateDir;  // ends with '/'
  std::string AppID;        // the session's identifier, written as GAppID
  int Sequence = 0;         // the page's sequence number, written as GTrackID
  std::string ExecURL;      // where the page's form posts: <script>/EXEC/<seq>/<id>
  std::string BackURL;      // the address of the previous page (sequence - 1)
  bool HistoryEnabled = true;
  // The request came from an outdated page: the page tells its user so.
  bool ResyncWarning = false;
  // The page's script nonce, or "" for none: every <script> start tag of the
  // template and the script the processor adds carry it.
  std::string ScriptNonce;
};

// The template processor of a form (its LayoutMgr).
//
// Template file: Templates.Default if set, else the form's class name without
// the leading "T" followed by ".html", in TemplateDir.
//
// Processing:
//   - tags are replaced: {%Name%} (ttWebFrame) or <#Name#> (ttAngleHash) by the
//     form's control Name; a name the form does not know becomes "";
//   - a script defining GAppID (the session identifier, a quoted string) and
//     GTrackID (the sequence number) is placed at the start of the head (or of
//     the page when there is no head), before any script of the template;
//   - RenderStyles adds the form's styles at the end of the head;
//   - MasterFormTag wraps the body's content in the form "SubmitForm", which
//     posts to ExecURL and carries the hidden fields "IW_SessionID_" and
//     "IW_TrackID_". Templates then must not hold a <form> of their own
//     (forms do not nest in HTML);
//   - HistoryEnabled adds a history entry for the page whose previous entry,
//     when the browser goes back to it, asks the server for BackURL; the
//     server sees the older sequence number and calls OnBackButton;
//   - ResyncWarning adds an alert that the page was brought up to date;
//   - with a ScriptNonce, each <script> start tag written in the template
//     file (not those a control renders) and the processor's own script get
//     nonce="<ScriptNonce>", so that the page's policy runs them and nothing
//     else.
class TIWTemplateProcessorHTML {
 public:
  TIWTemplateProcessorHTML() = default;
  virtual ~TIWTemplateProcessorHTML() = default;

  struct TTemplates {
    std::string Default;
  };

  TIWTagType TagType = TIWTagType::ttWebFrame;
  bool RenderStyles = true;
  bool MasterFormTag = true;
  TTemplates Templates;

  // The template file's path for `form`.
  std::string TemplateFile(const TIWAppForm& form, const TIWPageContext& context) const;

  // The page. Throws std::runtime_error when the template cannot be read.
  std::string Render(TIWAppForm& form, const TIWPageContext& context) const;

  // The processing above applied to template text already read.
  std::string Process(const std::string& html, TIWAppForm& form, const TIWPageContext& context) const;
};

// The page of a form without a template (also the base of error pages).
std::string RenderBareForm(TIWAppForm& form, const TIWPageContext& context);

// `html` with nonce="script_nonce" added to each of its <script> start tags;
// unchanged when script_nonce is empty.
std::string AddScriptNonce(const std::string& html, const std::string& script_nonce);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string HtmlEscape(const std::string& text);
// Writes text as a double-quoted script string literal, safe inside <script>.
std::string ScriptString(const std::string& text);

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_TEMPLATE_PROCESSOR_H_
