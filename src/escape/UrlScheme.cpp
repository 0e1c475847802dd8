// A URL attribute's value as the browser reads it, character references
// decoded: the scheme its template text gives it, whether a value makes
// part of that scheme, and, for a URL that loads a resource (a script, a
// frame, a style sheet, an object, the page's base), whether template text
// fixes the origin before a value comes. srcset and ping hold lists of URLs,
// each judged on its own.
#include "escape/HtmlContext.h"

#include <cstring>
#include <initializer_list>

#include "escape/ContextStates.h"

namespace htmlbuilder_detail {

using namespace tracker;

namespace {

struct ResourceAttribute {
  const char* tag;
  const char* attribute;
};
// "link href" whatever its rel: the tracker does not read other attributes.
constexpr ResourceAttribute kResourceAttributes[] = {
    {"script", "src"},  {"iframe", "src"}, {"frame", "src"}, {"embed", "src"},
    {"object", "data"}, {"base", "href"},  {"link", "href"},
};

bool isResourceUrl(const HtmlContext& x) noexcept {
  for (const ResourceAttribute& r : kResourceAttributes) {
    if (!nameIs(x.attrName, x.attrLength, r.attribute)) continue;
    // A tag name a value wrote may be any of them.
    if (x.tagLength == 0xFF || nameIs(x.tagName, x.tagLength, r.tag)) return true;
  }
  return false;
}

bool isSchemeByte(unsigned c) noexcept {
  return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
}

}  // namespace

void ContextTracker::startUrl() noexcept {
  HtmlContext& x = context_;
  x.url = kUrlStart;
  x.urlFlags = 0;
  if (isResourceUrl(x)) x.urlFlags |= kUrlResource;
  if (nameIs(x.attrName, x.attrLength, "ping")) x.urlFlags |= kUrlSpaceList;
  if (nameIs(x.attrName, x.attrLength, "content")) x.urlFlags |= kUrlRefresh;
  x.refresh = kRefreshStart;
  if (nameIs(x.attrName, x.attrLength, "srcset") ||
      nameIs(x.attrName, x.attrLength, "imagesrcset")) {
    x.urlFlags |= kUrlSrcset;
  }
  x.schemeLength = 0;
  std::memset(x.scheme, 0, sizeof x.scheme);
}

// A decoded byte of a <meta content>, read as the browser reads a refresh:
// a delay, ";" or ",", then the URL, after "url=" and a quote if they come.
void ContextTracker::refreshStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  const bool blank = isBlank(c);
  const auto startUrlWith = [&](const char* replay) {
    x.refresh = kRefreshInUrl;
    for (; *replay != '\0'; ++replay) urlStep(static_cast<unsigned char>(*replay));
    urlStep(c);
  };
  switch (x.refresh) {
    case kRefreshStart:
      if (blank) return;
      x.refresh = isDigit(c) || c == '.' ? kRefreshDelay : kRefreshNone;
      return;
    case kRefreshDelay:
    case kRefreshAfterDelay:
      if (isDigit(c) || c == '.') {
        if (x.refresh == kRefreshAfterDelay) x.refresh = kRefreshNone;
      } else if (blank) {
        x.refresh = kRefreshAfterDelay;
      } else if (c == ';' || c == ',') {
        x.refresh = kRefreshSeparator;
      } else if (x.refresh == kRefreshDelay) {
        x.refresh = kRefreshNone;
      } else {
        x.refresh = kRefreshSeparator;
        refreshStep(c);
      }
      return;
    case kRefreshSeparator:
      if (blank) return;
      if ((c | 0x20) == 'u') {
        x.refresh = kRefreshU;
      } else if (c == '"' || c == '\'') {
        x.refresh = kRefreshInUrl;
      } else {
        startUrlWith("");
      }
      return;
    case kRefreshU:
      if ((c | 0x20) == 'r') {
        x.refresh = kRefreshUr;
      } else {
        startUrlWith("u");
      }
      return;
    case kRefreshUr:
      if ((c | 0x20) == 'l') {
        x.refresh = kRefreshUrl;
      } else {
        startUrlWith("ur");
      }
      return;
    case kRefreshUrl:
    case kRefreshUrlBlank:
      if (blank) {
        x.refresh = kRefreshUrlBlank;
      } else if (c == '=') {
        x.refresh = kRefreshEquals;
      } else {
        startUrlWith(x.refresh == kRefreshUrl ? "url" : "url ");
      }
      return;
    case kRefreshEquals:
      if (blank) return;
      if (c == '"' || c == '\'') {
        x.refresh = kRefreshInUrl;
      } else {
        startUrlWith("");
      }
      return;
    default:
      return;
  }
}

// A decoded byte of a URL attribute's value.
void ContextTracker::urlStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  if ((x.urlFlags & kUrlRefresh) && x.refresh != kRefreshInUrl) {
    refreshStep(c);
    return;
  }
  if (x.urlFlags & (kUrlSpaceList | kUrlSrcset)) {
    const std::uint8_t flags = x.urlFlags & (kUrlResource | kUrlSpaceList | kUrlSrcset);
    if (x.url == kUrlDescriptor) {
      if (c == ',') {
        startUrl();
        x.urlFlags = flags;
      }
      return;
    }
    if (isBlank(c)) {
      if (x.url == kUrlStart) return;
      if (x.urlFlags & kUrlSrcset) {
        x.url = kUrlDescriptor;
      } else {
        startUrl();
        x.urlFlags = flags;
      }
      return;
    }
  }
  if (c == '\t' || c == '\n' || c == '\r') return;  // the URL parser drops them
  const bool resource = (x.urlFlags & kUrlResource) != 0;
  switch (x.url) {
    case kUrlStart:
      if (c <= 0x20) return;  // leading blanks and controls are dropped
      if (c == '/' || c == '\\') {
        x.url = resource ? kUrlSlash : kUrlFixed;
        return;
      }
      x.url = kUrlScheme;
      [[fallthrough]];
    case kUrlScheme:
      if (c == ':') {
        endScheme();
        return;
      }
      // After a value, any scheme byte may go on with the scheme it began.
      if (isAlpha(c) ||
          ((x.schemeLength != 0 || (x.urlFlags & kUrlValueInScheme)) && isSchemeByte(c))) {
        appendName(x.scheme, x.schemeLength, c);
        return;
      }
      x.url = kUrlFixed;  // no scheme: a path relative to the page
      return;
    case kUrlSlash:
      x.url = c == '/' || c == '\\' ? kUrlHost : kUrlFixed;
      return;
    case kUrlHost:
      if (c == '/' || c == '\\' || c == '?' || c == '#') {
        if (x.urlFlags & kUrlHostSeen) x.url = kUrlFixed;
        return;  // the slashes before the host are dropped
      }
      x.urlFlags |= kUrlHostSeen;
      return;
    default:
      return;
  }
}

// The ":" after a scheme.
void ContextTracker::endScheme() noexcept {
  HtmlContext& x = context_;
  if (x.urlFlags & kUrlValueInScheme) {
    refuse(Refusal::kValueInUrlScheme);
    x.url = kUrlFixed;
    return;
  }
  const bool resource = (x.urlFlags & kUrlResource) != 0;
  bool allowed = false;
  for (const char* scheme : {"http", "https", "mailto", "tel"}) {
    if (nameIs(x.scheme, x.schemeLength, scheme) && (!resource || scheme[0] == 'h')) {
      allowed = true;
    }
  }
  x.url = !allowed ? kUrlUnsafe : resource ? kUrlHost : kUrlFixed;
}

void ContextTracker::urlPlaceholder(Escape& e) noexcept {
  HtmlContext& x = context_;
  const bool resource = (x.urlFlags & kUrlResource) != 0;
  e.kind = EscapeKind::kUrlPart;
  if (x.urlFlags & kUrlRefresh) {
    if (x.refresh == kRefreshStart || x.refresh == kRefreshNone) {
      // Not a refresh, or one whose delay the value gives: text.
      e.kind = EscapeKind::kText;
      x.refresh = kRefreshNone;
    } else if (x.refresh != kRefreshInUrl || x.url != kUrlFixed) {
      refuse(Refusal::kValueInRefreshUrl);
    }
    return;
  }
  switch (x.url) {
    case kUrlStart:
      if (resource) {
        // Only template text may choose where a resource comes from: a
        // value here is taken only as a path relative to the page (checked
        // as it is written), and a ":" after it in template text is refused.
        e.kind = EscapeKind::kResourceUrl;
        x.url = kUrlScheme;
        x.urlFlags |= kUrlValueInScheme;
        return;
      }
      e.kind = EscapeKind::kUrl;  // a whole URL: its scheme is checked
      e.listItem = (x.urlFlags & (kUrlSpaceList | kUrlSrcset)) != 0;
      x.url = kUrlScheme;
      x.urlFlags |= kUrlValueInScheme;
      return;
    case kUrlScheme:
      x.urlFlags |= kUrlValueInScheme;
      return;
    case kUrlHost:
      if (resource) refuse(Refusal::kValueInResourceOrigin);
      return;
    case kUrlUnsafe:
      refuse(Refusal::kValueAfterUnsafeScheme);
      return;
    default:  // a path, a query, a fragment, a descriptor: percent-encoded
      return;
  }
}

}  // namespace htmlbuilder_detail
