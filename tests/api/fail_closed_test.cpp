// Contextual escaping where a value and the template text around it could
// make something neither means alone: the templates it refuses when they
// are made (and the check's errors for them), and the values it writes so
// that the browser reads them as one value of their context.
#include "support/TemplatePage.h"

#include <gtest/gtest.h>
#include <htmlbuilder/Check.h>
#include <htmlbuilder/Template.h>

#include <cpp/lang/Exception.h>

#include <cstdlib>
#include <string>

using htmlbuilder::Template;

namespace {

htmlbuilder::TemplateOptions contextual() {
  htmlbuilder::TemplateOptions options;
  options.escaping = htmlbuilder::Escaping::contextual;
  return options;
}

// The page of `bytes` with v (and w when given) set, contextual escaping.
std::string pageOf(const std::string& bytes, const std::string& v, const std::string& w = "") {
  HtmlBuilder builder(cpp::lang::String("unused"));
  builder.addItem("v", v.c_str());
  builder.addItem("w", w.c_str());
  return testsupport::renderPage(Template::fromBytes(bytes.data(), bytes.size(), contextual()),
                                 builder)
      .bytes;
}

}  // namespace

// Each refusal: the load fails naming the code, the line and the column;
// the check gives an error of that code there; without contextual escaping
// the template loads.
TEST(FailClosed, RefusedTemplatesFailToLoadAndAreCheckErrors) {
  const struct {
    std::string bytes;
    const char* code;
    unsigned line, column;
  } cases[] = {
      {"<iframe srcdoc=\"<iframe srcdoc='[%v%]'>\">", "value-in-nested-srcdoc", 1, 33},
      {"<iframe srcdoc=\"<p>\n<iframe srcdoc=x[%v%]>\">", "value-in-nested-srcdoc", 2, 17},
      {"<iframe srcdoc='<a href=\"java[%v%]script:x\">'>", "value-in-url-scheme", 1, 41},
      {"<a href=\"[%v%]:[%w%]\">", "value-in-url-scheme", 1, 15},
      {"<a href=\"java[%v%]script:x\">", "value-in-url-scheme", 1, 25},
      {"<a href=\"javascript:go('[%v%]')\">", "value-after-unsafe-scheme", 1, 25},
      {"<a href=\"&#106;avascript:go('[%v%]')\">", "value-after-unsafe-scheme", 1, 30},
      {"<a href=' JaVa&#x53;cript:[%v%]'>", "value-after-unsafe-scheme", 1, 27},
      {"<img src=\"data:image/svg+xml,[%v%]\">", "value-after-unsafe-scheme", 1, 30},
      {"<script src=\"//[%v%]/a.js\"></script>", "value-in-resource-origin", 1, 16},
      {"<script src=\"[%v%]:x\"></script>", "value-in-url-scheme", 1, 19},
      {"<script src=\"https://[%v%]/a.js\"></script>", "value-in-resource-origin", 1, 22},
      {"<link rel=stylesheet href=\"https://cdn.example[%v%]\">", "value-in-resource-origin", 1,
       47},
      {"<script>x = `$[%v%]{1}`</script>", "value-before-substitution", 1, 20},
      {"<meta http-equiv=\"refresh\" content=\"0;url=[%v%]\">", "value-in-refresh-url", 1, 43},
      {"<meta http-equiv=refresh content=\"0; URL = '[%v%]'\">", "value-in-refresh-url", 1, 45},
      {"<meta http-equiv=refresh content=\"5 [%v%]\">", "value-in-refresh-url", 1, 37},
      {"<p title=\"&quo[%v%]t;\">", "value-in-reference", 1, 20},
      {"<p>&amp[%v%];</p>", "value-in-reference", 1, 13},
      {"<a onclick=\"f(&#3[%v%]4)\">", "value-in-reference", 1, 23},
      {"<p>&[%v%][%w%]lt;</p>", "value-in-reference", 1, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    try {
      (void)Template::fromBytes(c.bytes.data(), c.bytes.size(), contextual());
      ADD_FAILURE() << "not refused";
    } catch (const htmlbuilder::TemplateRefused& failure) {
      EXPECT_EQ(failure.code(), c.code);
      EXPECT_EQ(failure.line(), c.line);
      EXPECT_EQ(failure.column(), c.column);
      const std::string message = failure.getMessage(0).toUtf8();
      EXPECT_NE(message.find(std::string("(") + c.code + ")"), std::string::npos) << message;
      EXPECT_NE(
          message.find("line " + std::to_string(c.line) + ", column " + std::to_string(c.column)),
          std::string::npos)
          << message;
    }
    bool reported = false;
    for (const htmlbuilder::Finding& f :
         htmlbuilder::checkTemplateBytes(c.bytes.data(), c.bytes.size())) {
      if (f.code != c.code) continue;
      reported = true;
      EXPECT_EQ(f.severity, htmlbuilder::Severity::kError);
      EXPECT_EQ(f.line, c.line);
      EXPECT_EQ(f.column, c.column);
    }
    EXPECT_TRUE(reported);
    htmlbuilder::TemplateOptions html;
    html.escaping = htmlbuilder::Escaping::html;
    EXPECT_NO_THROW((void)Template::fromBytes(c.bytes.data(), c.bytes.size(), html));
  }
}

// The places beside the refused ones that stay: a fixed safe scheme, a
// resource whose origin and path template text fixes, a "$" and "{" apart.
TEST(FailClosed, TheirSafeNeighboursLoad) {
  EXPECT_STREQ(Template::fromBytes("<img alt=\"", 10, contextual()).endsInside(),
               "an attribute value");
  EXPECT_EQ(Template::fromBytes("<img alt=x>", 11, contextual()).endsInside(), nullptr);
  const std::string accepted[] = {
      "<a href=\"https://[%v%]:[%w%]/\">",
      "<a href=\"mailto:[%v%]\">",
      "<p title=\"&quo[%v%] t\">&amp;[%v%]lt;</p>",
      "<a href=\"[%v%]/x:y\">",
      "<a href=\"/p?a=[%v%]:[%w%]\">",
      "<script src=\"/static/[%v%]\"></script>",
      "<script src=\"https://cdn.example/[%v%]\"></script>",
      "<iframe src=\"[%v%]\"></iframe>",
      "<script>x = `$[%v%] {1}`; y = `${1}[%v%]`</script>",
      "<title>[%v%]</title><p></[%v%]>",
      // Inside "</" of the open element a value is written after a ".",
      // which ends any end tag: it never completes the element's.
      "<title>T</[%v%]>",
      "<script>x=1</scr[%v%]",
      "<style>\n</[%v%]>",
      "<meta name=\"description\" content=\"[%v%]\">",
      "<meta name=viewport content=\"width=[%v%]\">",
      "<meta http-equiv=refresh content=\"0;url=/next?p=[%v%]\">",
  };
  for (const std::string& bytes : accepted) {
    SCOPED_TRACE(bytes);
    EXPECT_NO_THROW((void)Template::fromBytes(bytes.data(), bytes.size(), contextual()));
  }
}

// Values written so that the browser reads each as one value of its place.
TEST(FailClosed, ValuesThatWouldJoinTheTextAroundThem) {
  const struct {
    const char* what;
    std::string bytes;
    std::string value;
    std::string page;
  } cases[] = {
      {"no \"${\" after a pending \"$\"", "<script>x=`$[%v%]`</script>", "{top.f()}",
       "<script>x=`$\\u007Btop.f()}`</script>"},
      {"the same in a handler", "<b onclick=\"x=`&dollar;[%v%]`\">", "{f()}",
       "<b onclick=\"x=`&dollar;\\u007Bf()}`\">"},
      {"a pending \"&\" in a handler", "<b onclick=\"x=`/p?a=1&[%v%]`\">", "#36;{f()}",
       "<b onclick=\"x=`/p?a=1&&#35;36;\\u007Bf()}`\">"},
      {"a legacy name cut short opens a string", "<b onclick=\"x=&quot[%v%]&quot;\">", "-f()//",
       "<b onclick=\"x=&quot-f()\\u002F\\u002F&quot;\">"},
      {"a pending \"&\" in srcdoc", "<iframe srcdoc=\"<p>&[%v%]</p>\">",
       "lt;img src=x onerror=f()>",
       "<iframe srcdoc=\"<p>&&amp;#108;t;img src=x onerror=f()&amp;gt;</p>\">"},
      {"a pending \"&l\" in text", "<p>&l[%v%]</p>", "t;", "<p>&l&#116;;</p>"},
      {"an empty value leaves it pending", "<p title=\"&[%w%][%v%]\">", "amp;",
       "<p title=\"&&#97;mp;\">"},
      {"a value at a resource's start", "<script src=\"[%v%]\"></script>",
       "https://evil.example/a.js", "<script src=\"about:invalid#htmlbuilder\"></script>"},
      {"a path relative to the page there", "<script src=\"[%v%]/a.js\"></script>", "..",
       "<script src=\"../a.js\"></script>"},
      {"no host after a dropped tab", "<script src=\"[%v%]\"></script>", "/\t/evil.example/a.js",
       "<script src=\"about:invalid#htmlbuilder\"></script>"},
      {"no slashes that template text makes \"//\"", "<link rel=stylesheet href=\"[%v%]/x.css\">",
       "/", "<link rel=stylesheet href=\"about:invalid#htmlbuilder/x.css\">"},
      {"one srcset candidate", "<img srcset=\"a.png 1x, [%v%] 2x\">", "b.png 3x, javascript:f()",
       "<img srcset=\"a.png 1x, b.png%203x%2C%20javascript:f() 2x\">"},
      {"a ping list item", "<a ping=\"/a [%v%]\">", "javascript:f()",
       "<a ping=\"/a about:invalid#htmlbuilder\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pageOf(c.bytes, c.value), c.page);
  }
}

// A repetition that starts in another context than the first may reach a
// refused place only as the page renders: that render fails, with the code.
TEST(FailClosed, ARepetitionThatReachesARefusedPlaceFailsTheRender) {
  // The first repetition leaves "java" as a URL's scheme; the second gives
  // it the ":" and then a value.
  const std::string bytes = "[%%block=rows%]\n:[%v%]<a href=\"java[%%end%]\">";
  const Template page = Template::fromBytes(bytes.data(), bytes.size(), contextual());
  for (const int blocks : {1, 2}) {
    SCOPED_TRACE(blocks);
    HtmlBuilder builder(cpp::lang::String("unused"));
    for (int i = 0; i < blocks; ++i) builder.createHtmlBlock("rows")->addItem("v", "alert(1)");
    int length = 0;
    std::string reason;
    char* html = page.tryRender(builder, &length, &reason);
    if (blocks == 1) {
      EXPECT_NE(html, nullptr) << reason;
    } else {
      EXPECT_EQ(html, nullptr);
      EXPECT_EQ(reason.rfind("contextual escaping refuses a place this page reaches "
                             "(value-after-unsafe-scheme)",
                             0),
                0u)
          << reason;
    }
    std::free(html);
  }
}

// A part's key (HTML a template of its own made from HTML data) must stand
// in HTML data: elsewhere the template is refused, and its check reports it.
TEST(FailClosed, APartOutsideHtmlDataIsRefused) {
  htmlbuilder::TemplateOptions options = contextual();
  options.partKeys = {"content"};
  const std::string refused[] = {"<div class=[%content%]>", "<title>[%content%]</title>",
                                 "<script>var page = \"[%content%]\";</script>",
                                 "<!-- [%content%] -->"};
  for (const std::string& bytes : refused) {
    SCOPED_TRACE(bytes);
    EXPECT_THROW((void)Template::fromBytes(bytes.data(), bytes.size(), options),
                 htmlbuilder::TemplateRefused);
    const auto partError = [](const std::vector<htmlbuilder::Finding>& findings) {
      bool reported = false;
      for (const htmlbuilder::Finding& f : findings) {
        reported = reported ||
                   (f.code == "part-outside-data" && f.severity == htmlbuilder::Severity::kError);
      }
      return reported;
    };
    EXPECT_TRUE(partError(htmlbuilder::checkTemplateBytes(bytes.data(), bytes.size(), options)));
    // Without contextual escaping it loads, and its check follows that
    // escaping; a raw key is no part.
    for (const bool part : {true, false}) {
      htmlbuilder::TemplateOptions other;
      other.escaping = part ? htmlbuilder::Escaping::html : htmlbuilder::Escaping::contextual;
      (part ? other.partKeys : other.rawKeys) = {"content"};
      const Template loaded = Template::fromBytes(bytes.data(), bytes.size(), other);
      EXPECT_FALSE(partError(htmlbuilder::checkTemplate(loaded)));
    }
  }
  const std::string bytes = "<main>[%content%]</main><p title=\"[%v%]\">";
  const Template page = Template::fromBytes(bytes.data(), bytes.size(), options);
  HtmlBuilder builder(cpp::lang::String("unused"));
  builder.addItem("content", "<b>x</b>");
  builder.addItem("v", "\"");
  EXPECT_EQ(testsupport::renderPage(page, builder).bytes,
            "<main><b>x</b></main><p title=\"&quot;\">");
}
