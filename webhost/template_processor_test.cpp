/*
 * Checks how template text becomes a page, using literal inputs and a stub form instead of a
 * running session. The text goes straight into Process, so no template file has to exist; the last
 * test relies on that absence to make Render throw. The stub knows one control and one style rule,
 * and Context supplies fixed session values, so expected fragments can be written out literally.
 * The page tests search for fragments and compare their positions rather than whole pages, which
 * leaves the remaining generated markup free to change.
 */
#include "webhost/template_processor.h"

#include <gtest/gtest.h>

#include "webhost/app_form.h"

namespace webframe {
namespace {

// "Box" is the single known control. Any other name reports found as false, which stands for a tag
// the form cannot resolve.
class TTagForm : public TIWAppForm {
 public:
  TTagForm() : TIWAppForm(nullptr, "TIWTagForm") {}
  std::string RenderControl(const std::string& name, bool& found) override {
    found = name == "Box";
    return found ? "[box]" : "";
  }
  std::string RenderStyles() override { return ".x{}"; }
};

// The values agree with each other: Sequence 4 appears in ExecURL and BackURL carries 3, so a test
// can tell the current page from the previous one.
TIWPageContext Context(bool history = false) {
  TIWPageContext c;
  c.TemplateDir = "/nowhere/";
  c.AppID = "abc";
  c.Sequence = 4;
  c.ExecURL = "/p/EXEC/4/abc";
  c.BackURL = "/p/EXEC/3/abc";
  c.HistoryEnabled = history;
  return c;
}

// Form and styles are switched off so that the only addition is the leading script. Malformed
// tags, unclosed tags and tags of the other kind must come through unchanged.
TEST(TemplateProcessorTest, ReplacesTagsOfTheChosenKind) {
  TTagForm form;
  TIWTemplateProcessorHTML p;
  p.MasterFormTag = false;
  p.RenderStyles = false;
  struct {
    TIWTagType type;
    const char* in;
    const char* out;
  } cases[] = {
      {TIWTagType::ttWebFrame, "a{%Box%}b{%Other%}c", "a[box]bc"},
      {TIWTagType::ttWebFrame, "{% not a tag %}{%Box", "{% not a tag %}{%Box"},
      {TIWTagType::ttWebFrame, "x = {%} <#Box#>", "x = {%} <#Box#>"},
      {TIWTagType::ttAngleHash, "<#Box#>{%Box%}", "[box]{%Box%}"},
  };
  for (const auto& c : cases) {
    p.TagType = c.type;
    std::string page = p.Process(c.in, form, Context());
    // These inputs have no head or script, so the first closing script tag is the processor's own.
    // That tag plus its newline is 10 characters, and what follows is the processed template.
    EXPECT_EQ(page.substr(page.find("</script>\n") + 10), c.out) << c.in;
  }
}

// The mixed-case tags check that head and body are found whatever their case and are written back
// as spelled.
TEST(TemplateProcessorTest, PlacesTheScriptFormAndStyles) {
  TTagForm form;
  TIWTemplateProcessorHTML p;
  const std::string page = p.Process(
      "<HTML><Head lang=x><script>use(GAppID)</script></HEAD><BODY class=a>in</Body></HTML>", form, Context());
  const std::size_t script = page.find("var GAppID = \"abc\";");
  ASSERT_NE(script, std::string::npos);
  EXPECT_GT(script, page.find("<Head lang=x>"));
  EXPECT_LT(script, page.find("use(GAppID)"));
  EXPECT_NE(page.find(".x{}\n</style>\n</HEAD>"), std::string::npos);
  const std::size_t form_open = page.find("<form name=\"SubmitForm\"");
  EXPECT_GT(form_open, page.find("<BODY class=a>"));
  EXPECT_LT(form_open, page.find("in</form>"));
  EXPECT_NE(page.find("in</form>\n</Body>"), std::string::npos);
  EXPECT_NE(page.find("name=\"IW_TrackID_\" value=\"4\""), std::string::npos);

  // Without a head, one is made inside <html>; without <html>, the script leads.
  const std::string no_head = p.Process("<html><body></body></html>", form, Context());
  // rfind with position 0 can match only at the start, so a result of 0 means the page begins with
  // this text.
  EXPECT_EQ(no_head.rfind("<html>\n<head>\n<script", 0), 0u) << no_head;
  const std::string bare = p.Process("text", form, Context());
  EXPECT_EQ(bare.rfind("<script", 0), 0u);
}

TEST(TemplateProcessorTest, HistoryScriptLeadsBackToThePreviousSequence) {
  TTagForm form;
  TIWTemplateProcessorHTML p;
  const std::string page = p.Process("<head></head>", form, Context(true));
  EXPECT_NE(page.find("var back = \"/p/EXEC/3/abc\";"), std::string::npos);
  EXPECT_NE(page.find("history.pushState"), std::string::npos);
}

// The stub's control output contains a script start tag, so marking the page after tag replacement
// instead of before would fail here.
TEST(TemplateProcessorTest, ScriptNonceMarksTheTemplatesScriptsOnly) {
  // A control that renders a script of its own: it must not get the nonce.
  class TScriptForm : public TTagForm {
   public:
    std::string RenderControl(const std::string& name, bool& found) override {
      found = name == "Box";
      return found ? "<script>injected()</script>" : "";
    }
  } form;
  TIWTemplateProcessorHTML p;
  TIWPageContext context = Context(true);
  context.ScriptNonce = "0123abcd";
  // Covers an upper-case tag, a tag name ended by a newline, and "scripts", which merely begins
  // with the same letters and must stay unmarked.
  const std::string page = p.Process(
      "<head><SCRIPT>own()</SCRIPT><script\nsrc=\"a.js\"></script><scripts></scripts></head>"
      "<body>{%Box%}</body>",
      form, context);
  EXPECT_NE(page.find("<script nonce=\"0123abcd\" type=\"text/javascript\">\nvar GAppID"), std::string::npos) << page;
  EXPECT_NE(page.find("<SCRIPT nonce=\"0123abcd\">own()"), std::string::npos) << page;
  EXPECT_NE(page.find("<script nonce=\"0123abcd\"\nsrc=\"a.js\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<scripts></scripts>"), std::string::npos) << page;
  EXPECT_NE(page.find("<body>\n<form"), std::string::npos) << page;
  EXPECT_NE(page.find("<script>injected()</script>"), std::string::npos) << page;
  // Without a nonce nothing is marked.
  EXPECT_EQ(p.Process("<head><script>own()</script></head>", form, Context()).find("nonce"), std::string::npos);
}

TEST(TemplateProcessorTest, ScriptStringCannotEndTheScriptOrTheString) {
  EXPECT_EQ(ScriptString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // Angle brackets become \x3c and \x3e, so the HTML parser sees no end tag or comment opening
  // while the script still reads the same characters.
  EXPECT_EQ(ScriptString("</script><!--"), "\"\\x3c/script\\x3e\\x3c!--\"");
  EXPECT_EQ(ScriptString("l1\r\nl2'"), "\"l1\\x0d\\x0al2\\x27\"");
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

TEST(TemplateProcessorTest, DefaultTemplateIsNamedAfterTheFormClass) {
  TTagForm form;
  TIWTemplateProcessorHTML p;
  // The class name "TIWTagForm" loses its leading T and gains ".html". Setting Default replaces
  // the file name but not the directory.
  EXPECT_EQ(p.TemplateFile(form, Context()), "/nowhere/IWTagForm.html");
  p.Templates.Default = "Other.html";
  EXPECT_EQ(p.TemplateFile(form, Context()), "/nowhere/Other.html");
  EXPECT_THROW(p.Render(form, Context()), std::runtime_error);
}

}  // namespace
}  // namespace webframe
