// The application's only page: a form without controls, rendered through its
// HTML template (Templates/IWMainForm.html), whose script does the searching.
#pragma once

#include "webhost/app_form.h"
#include "webhost/template_processor.h"

namespace velmorra {

// Owns its template processor, set as LayoutMgr. Created by the web layer
// once per browser session and used under the session's lock.
class TIWMainForm : public webframe::TIWAppForm {
 public:
  explicit TIWMainForm(webframe::TIWSession* session);

  webframe::TIWTemplateProcessorHTML IWTemplateProcessorHTML1;
};

}  // namespace velmorra
