// The HTML context of each placeholder: a tracker of what a browser's HTML
// tokenizer is in, fed the template's text as the tokenizer reports it.
//
// The tracker follows HTML's tokenization states (data, RCDATA, raw text,
// script data with its escaped and double-escaped states, tags, attribute
// names and values in each quoting, comments, CDATA), the tree builder's
// <svg> and <math> content, and inside <script> and on* attributes a
// JavaScript lexer (expression, the three string kinds, template literals
// with nested ${...}, regular expressions by the grammar's rule, comments),
// inside <style> and style attributes a CSS lexer (value, the two string
// kinds, comments). Attribute values are seen as the browser sees them:
// character references are decoded (CharRefs.h) before the JavaScript, CSS
// or srcdoc document's tracker reads them.
//
// Where the browser could read a place otherwise, the value is written in a
// form safe in each reading and lastDoubt() says why (PlaceDoubt). Where no
// escaping of a value is safe, refusal() says so (Refusal.h): the template
// is refused at load.
//
//   ContextTracker tracker;
//   tracker.text("<a href=\"", 9);
//   const Escape escape = tracker.placeholder();   // a whole URL, in "..."
//   tracker.text("\">x</a>", 7);
//   tracker.context().atRest();                    // true: back in data
//
// The tracker takes every placeholder as a value written for its context
// (escaped so that it changes nothing), so the context after it is the
// context before it, but for the few places where a value starts something
// (an unquoted attribute value, a tag or attribute name).
#pragma once

#include <cstddef>
#include <cstdint>

#include "escape/Context.h"
#include "escape/Refusal.h"

namespace htmlbuilder_detail {

// Whether a name filter's value, lowercased in value[0, length), could make
// the name it continues one that `escape` guards: then it is not written.
bool completesGuardedName(const Escape& escape, const char* value, std::size_t length) noexcept;

class ContextTracker {
 public:
  ContextTracker() = default;
  explicit ContextTracker(const HtmlContext& start) noexcept : context_(start) {}

  // Reads template text the page holds as it stands.
  void text(const char* first, std::size_t length) noexcept;

  // A value lands here: how to write it. Moves on as if it was written.
  Escape placeholder() noexcept;
  // What the check says of the place placeholder() last answered for.
  PlaceNote lastNote() const noexcept { return note_; }
  // Whether the browser could read the place placeholder() last answered
  // for otherwise than the tracker did, and why.
  PlaceDoubt lastDoubt() const noexcept {
    return doubt_ != PlaceDoubt::kNone ? doubt_ : static_cast<PlaceDoubt>(context_.doubt);
  }

  const HtmlContext& context() const noexcept { return context_; }

  // The first place met since clearRefusal() where no escaping of a value
  // is safe (Refusal.h), and the byte of template text where it was met:
  // null when it was met at a placeholder.
  Refusal refusal() const noexcept { return refusal_; }
  const char* refusalAt() const noexcept { return refusalAt_; }
  void clearRefusal() noexcept {
    refusal_ = Refusal::kNone;
    refusalAt_ = nullptr;
  }

 private:
  void refuse(Refusal refusal) noexcept {
    if (refusal_ != Refusal::kNone) return;
    refusal_ = refusal;
    refusalAt_ = cursor_;
  }
  // One byte of text: step() and what a character reference could go on from.
  void read(unsigned char c) noexcept;
  Escape placeholderEscape() noexcept;
  void startUrl() noexcept;
  void urlStep(unsigned char c) noexcept;
  void endScheme() noexcept;
  void refreshStep(unsigned char c) noexcept;
  void urlPlaceholder(Escape& e) noexcept;
  void step(unsigned char c) noexcept;
  void tagOpenStep(unsigned char c) noexcept;
  void tagStep(unsigned char c) noexcept;
  bool tagBoundary(unsigned char c, std::uint8_t afterBlank) noexcept;
  void attributeValueStep(unsigned char c) noexcept;
  void valueByte(unsigned char c) noexcept;
  void decodedByte(unsigned char c) noexcept;
  void flushEntity() noexcept;
  void resolveEntity(unsigned char next) noexcept;
  void clearEntity() noexcept;
  void contentStep(unsigned char c) noexcept;
  void commentStep(unsigned char c) noexcept;
  void startAttributeValue() noexcept;
  void endTag(bool selfClosing = false) noexcept;
  void srcdocByte(unsigned char c) noexcept;
  Escape srcdocPlaceholder(EscapeLayer layer) noexcept;
  std::uint8_t contentState() const noexcept;
  void scriptStep(unsigned char c) noexcept;
  void scriptStateStep(unsigned char c) noexcept;
  Escape scriptPlaceholder() noexcept;
  void resetJs() noexcept;
  void jsStep(unsigned char c) noexcept;
  void jsByte(unsigned char c) noexcept;
  void finishWord() noexcept;
  bool htmlLikeComment(unsigned char c) noexcept;
  void jsExpressionStep(unsigned char c) noexcept;
  void cssStep(unsigned char c) noexcept;
  Escape jsEscape() noexcept;
  Escape jsPlaceEscape() noexcept;
  Escape cssEscape() noexcept;

  HtmlContext context_;
  PlaceNote note_ = PlaceNote::kNone;
  PlaceDoubt doubt_ = PlaceDoubt::kNone;
  Refusal refusal_ = Refusal::kNone;
  const char* refusalAt_ = nullptr;
  const char* cursor_ = nullptr;  // the byte text() reads; null in placeholder()
};

}  // namespace htmlbuilder_detail
