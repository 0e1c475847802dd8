// The addItem overloads of HtmlBlock and HtmlBuilder for UTF-8 pointers and
// numbers: each makes the value's text and adds it as a String.
#include "model/NumberText.h"

#include <htmlbuilder/HtmlBlock.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstddef>
#include <type_traits>

namespace {

using htmlbuilder_detail::kNumberTextSize;
using htmlbuilder_detail::writeNumber;

// The text of `value`, as a String. The wide integer overload of
// writeNumber serves every integer type.
template <typename Number>
cpp::lang::String numberText(Number value) {
  // writeNumber adds no terminating NUL, so the text is only the first n characters of this
  // buffer, and n has to travel with it.
  char text[kNumberTextSize];
  std::size_t n;
  // Floating types are passed on uncast: a cast to long long would turn 2.5 into "2", and float
  // must reach its own writeNumber overload to get its shortest digits.
  if constexpr (std::is_floating_point_v<Number>) {
    n = writeNumber(text, value);
  } else if constexpr (std::is_signed_v<Number>) {
    // The cast also picks the overload: a plain int converts equally well to all four number
    // types, so the call would be ambiguous.
    n = writeNumber(text, static_cast<long long>(value));
  } else {
    // Unsigned values stay unsigned, so 18446744073709551615 is not written as "-1".
    n = writeNumber(text, static_cast<unsigned long long>(value));
  }
  return cpp::lang::String(text, static_cast<unsigned>(n));
}

}  // namespace

void HtmlBlock::addItem(const cpp::lang::String& key, const char* value) {
  // The explicit String selects the String overload; passing the bare pointer would call this same
  // function again without end.
  addItem(key, cpp::lang::String(value));
}
void HtmlBlock::addItem(const cpp::lang::String& key, int value) {
  addItem(key, numberText(value));
}
void HtmlBlock::addItem(const cpp::lang::String& key, long value) {
  addItem(key, numberText(value));
}
void HtmlBlock::addItem(const cpp::lang::String& key, long long value) {
  addItem(key, numberText(value));
}
void HtmlBlock::addItem(const cpp::lang::String& key, unsigned value) {
  addItem(key, numberText(value));
}
void HtmlBlock::addItem(const cpp::lang::String& key, unsigned long value) {
  addItem(key, numberText(value));
}
void HtmlBlock::addItem(const cpp::lang::String& key, unsigned long long value) {
  addItem(key, numberText(value));
}
// Without a float overload, 0.1f would widen to double and be written as "0.10000000149011612".
void HtmlBlock::addItem(const cpp::lang::String& key, float value) {
  addItem(key, numberText(value));
}
void HtmlBlock::addItem(const cpp::lang::String& key, double value) {
  addItem(key, numberText(value));
}

// The value is forwarded in its own type, so the text is made in one place, by the overload that
// items picks.
void HtmlBuilder::addItem(const cpp::lang::String& key, const char* value) {
  items.addItem(key, value);
}
void HtmlBuilder::addItem(const cpp::lang::String& key, int value) {
  items.addItem(key, value);
}
void HtmlBuilder::addItem(const cpp::lang::String& key, long value) {
  items.addItem(key, value);
}
void HtmlBuilder::addItem(const cpp::lang::String& key, long long value) {
  items.addItem(key, value);
}
void HtmlBuilder::addItem(const cpp::lang::String& key, unsigned value) {
  items.addItem(key, value);
}
void HtmlBuilder::addItem(const cpp::lang::String& key, unsigned long value) {
  items.addItem(key, value);
}
void HtmlBuilder::addItem(const cpp::lang::String& key, unsigned long long value) {
  items.addItem(key, value);
}
void HtmlBuilder::addItem(const cpp::lang::String& key, float value) {
  items.addItem(key, value);
}
void HtmlBuilder::addItem(const cpp::lang::String& key, double value) {
  items.addItem(key, value);
}
