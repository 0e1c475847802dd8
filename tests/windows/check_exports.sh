#!/usr/bin/env bash
# Lists the export table of each DLL (objdump -p, names demangled) and fails
# when a DLL exports anything outside its own interface, or lacks a name
# every user needs.
# Usage: check_exports.sh OBJDUMP CXXFILT HTMLBUILDER_DLL PLATFORM_DLL
set -euo pipefail
objdump=$1 cxxfilt=$2 builder_dll=$3 platform_dll=$4

# Demangled export names of one DLL, one a line.
exports() {
  "$objdump" -p "$1" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
         inside && NF == 0 { inside = 0 }
         inside { print $NF }' |
    "$cxxfilt" --no-strip-underscore
}

# A member or function of one of the named scopes, or its class's vtable or
# type_info: no template arguments, no return type (which would mean a
# template function), nothing after the parameter list but const. A name may
# carry an ABI tag ("toUtf8[abi:cxx11]", "escapeJsStringUtf8[abi:cxx11]": it
# returns a std::string).
allowed() {
  local scopes=$1
  echo "^((vtable|typeinfo|typeinfo name) for )?(${scopes})(\[abi:[a-z0-9]+\])?(::(~?[A-Za-z_][A-Za-z0-9_]*(\[abi:[a-z0-9]+\])?|operator(\(\)|[^(<]+)))*(\(.*\)( const)?)?\$"
}

status=0
# check NAME DLL SCOPES REQUIRED...
check() {
  local name=$1 dll=$2 pattern
  pattern=$(allowed "$3")
  shift 3
  local list
  list=$(exports "$dll")
  echo "== $name: $(printf '%s\n' "$list" | grep -c .) exports"
  printf '%s\n' "$list" | sort -u | sed 's/^/  /'
  local stray
  stray=$(printf '%s\n' "$list" | grep -Ev "$pattern" || true)
  if [ -n "$stray" ]; then
    echo "$name exports names outside its interface:"
    printf '%s\n' "$stray" | sed 's/^/  /'
    status=1
  fi
  local required
  for required in "$@"; do
    if ! grep -Fxq -- "$required" <<< "$list"; then
      echo "$name does not export: $required"
      status=1
    fi
  done
}

check libhtmlbuilder "$builder_dll" 'HtmlBuilder|HtmlBlock|htmlbuilder::[A-Za-z][A-Za-z0-9_]*|KeyMapHash|hashString' \
  'KeyMapHash::operator()(cpp::lang::String const&) const' \
  'hashString(cpp::lang::String const&)' \
  'HtmlBuilder::HtmlBuilder()' \
  'HtmlBlock::addItem(cpp::lang::String const&, double)' \
  'HtmlBuilder::addItem(cpp::lang::String const&, unsigned long long)' \
  'HtmlBuilder::HtmlBuilder(cpp::lang::String const&)' \
  'htmlbuilder::Template::fromFile(cpp::lang::String const&)' \
  'htmlbuilder::Template::render(HtmlBuilder const&, int*, bool*) const' \
  'htmlbuilder::Template::renderTo(HtmlBuilder const&, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&) const' \
  'htmlbuilder::TemplateCache::renderTo(cpp::lang::String const&, HtmlBuilder const&, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&)' \
  'htmlbuilder::checkTemplateFile(cpp::lang::String const&, HtmlBuilder const*)' \
  'htmlbuilder::checkTemplateBytes(char const*, unsigned int, HtmlBuilder const*)' \
  'htmlbuilder::checkTemplate(htmlbuilder::Template const&, HtmlBuilder const*)' \
  'HtmlBuilder::buildHtml(int*, bool*) const' \
  'HtmlBuilder::createHtmlBlock(cpp::lang::String const&)' \
  'HtmlBlock::addItem(cpp::lang::String const&, cpp::lang::String const&)' \
  'htmlbuilder::escapeHtml(cpp::lang::String const&)' \
  'htmlbuilder::escapeHtmlUtf8(char const*, unsigned int, char*, unsigned int)' \
  'htmlbuilder::escapeHtmlUtf8[abi:cxx11](std::basic_string_view<char, std::char_traits<char> >)' \
  'htmlbuilder::severityName(htmlbuilder::Severity)' \
  'htmlbuilder::checkTemplateBytes(char const*, unsigned int, htmlbuilder::TemplateOptions const&, HtmlBuilder const*)'
check libcppplatform "$platform_dll" 'cpp::(lang|io|text|system|util|global)|AppContext' \
  'cpp::lang::String::String(char const*)' \
  'cpp::lang::String::String(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)' \
  'cpp::lang::String::String(std::basic_string_view<char, std::char_traits<char> >)' \
  'cpp::lang::String::toUtf8[abi:cxx11]() const' \
  'cpp::io::FileInputStream::FileInputStream(cpp::lang::String const&, cpp::io::FileShare)' \
  'cpp::io::Path::fromNative(char const*, unsigned int)' \
  'typeinfo for cpp::lang::Exception' \
  'cpp::io::getFileStatus(cpp::lang::String const&)' \
  'AppContext::getInstance()'
exit $status
