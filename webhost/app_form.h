// Forms: the pages of an application, and the registration of its main form.
#ifndef VELMORRA_WEBHOST_APP_FORM_H_
#define VELMORRA_WEBHOST_APP_FORM_H_

#include <functional>
#include <memory>
#include <string>

#include "webhost/browser.h"

namespace webframe {

class TIWSession;
class TIWTemplateProcessorHTML;

enum class TIWConnectionMode { cmAny, cmSecure };

// Base of an application's forms. A form is created once per session (after
// OnNewSession) and rendered for every page of that session; it lives until
// the session ends. A form with a LayoutMgr is rendered through its template;
// otherwise a bare page is produced.
class TIWAppForm {
 public:
  // `class_name` is the form's class name ("TIWMainForm"); the default
  // template file is named after it without the leading "T".
  TIWAppForm(TIWSession* session, std::string class_name);
  TIWAppForm(const TIWAppForm&) = delete;
  TIWAppForm& operator=(const TIWAppForm&) = delete;
  virtual ~TIWAppForm();

  const std::string& ClassName() const { return ClassName_; }
  TIWSession* Session() const { return Session_; }

  // Form settings.
  std::string Name;                               // defaults to ClassName without the leading "T"
  std::string Title;                              // the page title when the form has no template
  TIWTemplateProcessorHTML* LayoutMgr = nullptr;  // not owned
  TIWConnectionMode ConnectionMode = TIWConnectionMode::cmAny;
  TIWBrowsers SupportedBrowsers{TIWBrowser::brIE, TIWBrowser::brGecko, TIWBrowser::brOpera, TIWBrowser::brSafari};
  bool AllowPageAccess = true;
  bool BrowserSecurityCheck = true;
  bool LeftToRight = true;
  bool LockUntilLoaded = true;
  bool LockOnSubmit = true;
  bool ShowHint = true;
  bool XPTheme = true;
  bool RenderInvisibleControls = false;
  bool HandleTabs = false;
  bool BackgroundFixed = false;
  int Width = 555;
  int Height = 400;

  // The HTML of the control a template tag names ({%Name%}); sets found to
  // false for a name the form does not know. The base form has no controls.
  virtual std::string RenderControl(const std::string& name, bool& found);

  // Extra styles for the page head when the template processor renders
  // styles. The base form has none.
  virtual std::string RenderStyles();

 private:
  TIWSession* const Session_;
  const std::string ClassName_;
};

// Makes the form shown to a new session.
using TIWAppFormClass = std::function<std::unique_ptr<TIWAppForm>(TIWSession*)>;

// Registers the application's main form class; called from a static
// registration object in the form's unit (see WEBFRAME_REGISTER_MAIN_FORM).
void SetMainFormClass(TIWAppFormClass form_class);
const TIWAppFormClass& MainFormClass();

template <class Form>
struct TIWMainFormRegistration {
  TIWMainFormRegistration() {
    SetMainFormClass([](TIWSession* s) { return std::make_unique<Form>(s); });
  }
};

}  // namespace webframe

// Registers Form (constructible from TIWSession*) as the main form when the
// module is loaded. Use once, at namespace scope, in the form's .cpp file.
#define WEBFRAME_REGISTER_MAIN_FORM(Form) \
  static ::webframe::TIWMainFormRegistration<Form> webframe_main_form_registration_

#endif  // VELMORRA_WEBHOST_APP_FORM_H_
