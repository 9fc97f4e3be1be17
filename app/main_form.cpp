// The main form's settings; registered as the application's main form.
#include "app/main_form.h"

namespace velmorra {

// Fixes the page's behaviour at construction: the template processor's options first, then the
// form's own flags and its size of 555 by 400. The macro at the end makes the class known to the
// framework.
TIWMainForm::TIWMainForm(webframe::TIWSession* session) : webframe::TIWAppForm(session, "TIWMainForm") {
  IWTemplateProcessorHTML1.TagType = webframe::TIWTagType::ttWebFrame;
  IWTemplateProcessorHTML1.RenderStyles = true;
  IWTemplateProcessorHTML1.MasterFormTag = true;
  IWTemplateProcessorHTML1.Templates.Default.clear();

  // Points at a member of this same form, so both have one lifetime and nothing is deleted
  // separately.
  LayoutMgr = &IWTemplateProcessorHTML1;
  ConnectionMode = webframe::TIWConnectionMode::cmAny;
  SupportedBrowsers = {webframe::TIWBrowser::brIE, webframe::TIWBrowser::brGecko, webframe::TIWBrowser::brOpera,
                       webframe::TIWBrowser::brSafari};
  AllowPageAccess = true;
  BrowserSecurityCheck = true;
  LeftToRight = true;
  LockUntilLoaded = true;
  LockOnSubmit = true;
  ShowHint = true;
  XPTheme = true;
  RenderInvisibleControls = false;
  HandleTabs = false;
  BackgroundFixed = false;
  Width = 555;
  Height = 400;
}

WEBFRAME_REGISTER_MAIN_FORM(TIWMainForm);

}  // namespace velmorra
