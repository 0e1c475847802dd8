// Expanding a template with each value escaped: the renderer's handlers of
// the tokenizer for a template made with Escaping::html or ::contextual.
//
// The context tracker reads the template's text as the page will hold it,
// kept placeholders included, so each value is escaped for the context it
// really lands in, and each repetition of a section for the context that
// repetition starts in.
#pragma once

#include "escape/ContextEscape.h"
#include "escape/EscapePolicy.h"
#include "escape/HtmlContext.h"
#include "render/ItemFinder.h"
#include "text/OutputBuffer.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <string>

namespace htmlbuilder_detail {

// Writes the pieces of one page, one after another, escaping each value.
class EscapingExpander {
 public:
  // `scratch` is the room escaped values are written in before they go to
  // `out`, lent for as long as the expander lives.
  EscapingExpander(const EscapePolicy& policy, OutputBuffer& out, std::string& scratch) noexcept
      : policy_(policy), out_(out), scratch_(scratch) {}

  // Writes the piece [begin, end) as expandPiece does, escaping the values.
  void piece(const char* begin, const char* end, ItemFinder& items, const BlockMap& blocks);
  // Writes the section body [begin, end) for one block, as expandBody does.
  void body(const char* begin, const char* end, ItemFinder& items);

  // The context where the page written so far has left the tracker.
  const HtmlContext& context() const noexcept { return tracker_.context(); }

 private:
  friend class EscapingWriter;
  const EscapePolicy& policy_;
  OutputBuffer& out_;
  ContextTracker tracker_;
  std::string& scratch_;
  KeptUnitsCache kept_;
};

}  // namespace htmlbuilder_detail
