// Forms and the main form registration.
#include "webhost/app_form.h"

namespace webframe {
namespace {

// A static inside a function is made at the first call. A registration object in another file can
// therefore store its form class during static initialization, whatever the order of the files.
TIWAppFormClass& RegisteredMainFormClass() {
  static TIWAppFormClass form_class;
  return form_class;
}

}  // namespace

TIWAppForm::TIWAppForm(TIWSession* session, std::string class_name)
    : Session_(session), ClassName_(std::move(class_name)) {
  // Copied from the member, as class_name has been moved from. "TIWMainForm" gives the name
  // "IWMainForm".
  Name = ClassName_;
  if (!Name.empty() && Name[0] == 'T') Name.erase(0, 1);
  Title = Name;
}

TIWAppForm::~TIWAppForm() = default;

std::string TIWAppForm::RenderControl(const std::string&, bool& found) {
  found = false;
  return std::string();
}

std::string TIWAppForm::RenderStyles() { return std::string(); }

void SetMainFormClass(TIWAppFormClass form_class) { RegisteredMainFormClass() = std::move(form_class); }

const TIWAppFormClass& MainFormClass() { return RegisteredMainFormClass(); }

}  // namespace webframe
