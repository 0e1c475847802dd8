// An <iframe srcdoc> value is a document of its own: the browser decodes
// the attribute value, then parses the result as a page. The tracker reads
// the decoded bytes with a tracker of its own, kept in the context, and a
// value there is escaped for the inner document first, then for the
// attribute.
#include "escape/HtmlContext.h"

#include "escape/ContextStates.h"

namespace htmlbuilder_detail {

using namespace tracker;

namespace {

HtmlContext innerContext(const HtmlContext& outer) noexcept {
  HtmlContext inner;
  static_cast<DocumentContext&>(inner) = outer.srcdoc;
  return inner;
}

}  // namespace

void ContextTracker::srcdocByte(unsigned char c) noexcept {
  ContextTracker inner(innerContext(context_));
  inner.read(c);
  context_.srcdoc = inner.context_;
  if (inner.refusal_ != Refusal::kNone) refuse(inner.refusal_);
}

Escape ContextTracker::srcdocPlaceholder(EscapeLayer layer) noexcept {
  ContextTracker inner(innerContext(context_));
  // A "&" pending in the attribute reaches the inner document as a "&".
  if (context_.refPending) inner.context_.refPending = 1;
  Escape e = inner.placeholder();
  context_.srcdoc = inner.context_;
  if (inner.refusal_ != Refusal::kNone) refuse(inner.refusal_);
  note_ = inner.note_;
  doubt_ = inner.lastDoubt();
  if (e.kind == EscapeKind::kSrcdoc || e.srcdocLayer != EscapeLayer::kNone) {
    doubt_ = PlaceDoubt::kNestedSrcdoc;
  }
  if (e.kind == EscapeKind::kText && e.layer == EscapeLayer::kNone && !e.slashFirst && !e.lfFirst) {
    // Text in the inner document: HTML text of HTML text.
    Escape text;
    text.kind = EscapeKind::kSrcdoc;
    text.layer = layer;
    text.ampFirst = e.ampFirst;
    return text;
  }
  e.srcdocLayer = layer;
  return e;
}

}  // namespace htmlbuilder_detail
