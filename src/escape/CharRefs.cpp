// Character references in attribute values, decoded before the JavaScript
// and CSS lexers read the value.
#include "escape/HtmlContext.h"

#include <cstring>
#include <initializer_list>

#include "escape/ContextStates.h"

namespace htmlbuilder_detail {

using namespace tracker;

namespace tracker {

unsigned decodeReference(const char* entity, std::size_t length) noexcept {
  struct Named {
    const char* name;
    char c;
  };
  static constexpr Named kNamed[] = {
      {"quot", '"'},   {"apos", '\''},  {"amp", '&'},    {"lt", '<'},   {"gt", '>'},
      {"sol", '/'},    {"bsol", '\\'},  {"grave", '`'},  {"lcub", '{'}, {"rcub", '}'},
      {"lbrace", '{'}, {"rbrace", '}'}, {"dollar", '$'}, {"ast", '*'},  {"NewLine", '\n'},
      {"Tab", '\t'},   {"lpar", '('},   {"rpar", ')'},   {"lsqb", '['}, {"rsqb", ']'},
  };
  if (length >= 2 && entity[0] == '#') {
    unsigned value = 0;
    const bool hex = (entity[1] | 0x20) == 'x';
    for (std::size_t i = hex ? 2 : 1; i < length; ++i) {
      const unsigned c = static_cast<unsigned char>(entity[i]);
      unsigned digit;
      if (isDigit(c)) {
        digit = c - '0';
      } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        digit = (c | 0x20) - 'a' + 10;
      } else {
        return 0;
      }
      value = value * (hex ? 16 : 10) + digit;
      if (value > 0x10FFFF) return 'a';
    }
    // Past ASCII, a character the lexers treat as a letter.
    return value == 0 ? 0xFFFD : value < 0x80 ? value : 'a';
  }
  for (const Named& named : kNamed) {
    if (std::strlen(named.name) == length && std::memcmp(named.name, entity, length) == 0) {
      return static_cast<unsigned char>(named.c);
    }
  }
  return 0;
}

}  // namespace tracker

// A byte of an attribute value, character references decoded for the lexers.
void ContextTracker::valueByte(unsigned char c) noexcept {
  HtmlContext& x = context_;
  if (x.attr == kUrlAttr && !isBlank(c)) x.urlStarted = 1;
  if (x.attr != kJsAttr && x.attr != kCssAttr && x.attr != kUrlAttr) return;
  if (x.entityLength != 0) {
    if (c == ';') {
      const unsigned decoded = decodeReference(x.entity + 1, x.entityLength - 1u);
      if (decoded != 0) {
        x.entityLength = 0;
        decodedByte(decoded);
        return;
      }
      flushEntity();
      decodedByte(c);
      return;
    }
    if ((isAlpha(c) || isDigit(c) || c == '#') && x.entityLength < sizeof x.entity) {
      x.entity[x.entityLength++] = static_cast<char>(c);
      return;
    }
    // Without ";", the legacy names are decoded all the same.
    const char* name = x.entity + 1;
    const std::size_t n = x.entityLength - 1u;
    if (!(isAlpha(c) || isDigit(c) || c == '=')) {
      for (const char* legacy : {"quot", "amp", "lt", "gt"}) {
        if (std::strlen(legacy) == n && std::memcmp(legacy, name, n) == 0) {
          x.entityLength = 0;
          decodedByte(decodeReference(legacy, n));
          valueByte(c);
          return;
        }
      }
    }
    flushEntity();
    valueByte(c);
    return;
  }
  if (c == '&') {
    x.entity[0] = '&';
    x.entityLength = 1;
    return;
  }
  decodedByte(c);
}

void ContextTracker::flushEntity() noexcept {
  HtmlContext& x = context_;
  const std::uint8_t length = x.entityLength;
  x.entityLength = 0;
  for (std::uint8_t i = 0; i < length; ++i) decodedByte(static_cast<unsigned char>(x.entity[i]));
  std::memset(x.entity, 0, sizeof x.entity);
}

// A reference cut short where a value comes (written so that it cannot go
// on with it): decoded as the browser decodes one without ";" (a legacy
// name, a number), else its bytes as they stand.
void ContextTracker::endReference() noexcept {
  HtmlContext& x = context_;
  if (x.entityLength < 2) {
    flushEntity();
    return;
  }
  const char* name = x.entity + 1;
  const std::size_t n = x.entityLength - 1u;
  unsigned decoded = 0;
  if (name[0] == '#') {
    const bool hex = n >= 2 && (name[1] | 0x20) == 'x';
    if (n > (hex ? 2u : 1u)) decoded = decodeReference(name, n);
  } else {
    for (const char* legacy : {"quot", "amp", "lt", "gt"}) {
      if (std::strlen(legacy) == n && std::memcmp(legacy, name, n) == 0) {
        decoded = decodeReference(legacy, n);
      }
    }
  }
  if (decoded == 0) {
    flushEntity();
    return;
  }
  x.entityLength = 0;
  std::memset(x.entity, 0, sizeof x.entity);
  decodedByte(decoded);
}

void ContextTracker::decodedByte(unsigned char c) noexcept {
  if (context_.attr == kJsAttr) jsStep(c);
  if (context_.attr == kCssAttr) cssStep(c);
  if (context_.attr == kUrlAttr) urlStep(c);
}

}  // namespace htmlbuilder_detail
