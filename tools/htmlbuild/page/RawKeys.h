// The warning for a raw key that no template uses, one wording for the
// single-page tool and for sites: such a key is most likely misspelt, and
// its value would be escaped after all.
#pragma once

#include <htmlbuilder/Check.h>

#include <set>
#include <string>

namespace htmlbuild {

// Every key `keys` names, its sections' keys too.
// Example: usedKeys(htmlbuilder::templateKeysOf(page)).count("body").
std::set<std::string> usedKeys(const htmlbuilder::TemplateKeys& keys);

// '; did you mean "body"?' for the name of `names` nearest `name` (at most
// two edits, and fewer than its length; ASCII case is no edit), or "" when
// none is that near.
// Example: nearestName("bdoy", {"body", "title"}) is '; did you mean "body"?'.
std::string nearestName(const std::string& name, const std::set<std::string>& names);

// The warning line for the raw key `key` that no template uses, with the
// nearest of `used` (the keys the templates do use, at most two edits away)
// as a suggestion. `fromCommandLine` says whether --raw gave it (else a
// manifest's "raw").
// Example: unusedRawKeyWarning("bdoy", true, {"body"}) is
// 'htmlbuild: warning: --raw "bdoy" is used by no template; did you mean "body"?\n'.
std::string unusedRawKeyWarning(const std::string& key, bool fromCommandLine,
                                const std::set<std::string>& used);

}  // namespace htmlbuild
