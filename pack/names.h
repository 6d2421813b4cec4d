// Entry names: conversion between the host's UTF-8 file names and the archive's UTF-16LE
// names, and the rules a name must meet so that the launcher can write it on Windows.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "common/entry_name.h"
#include "pack/format.h"

namespace pack {

using format::name_max_units;

// The code point of the UTF-8 sequence at text[at] (at < text.size()) in code_point, and the
// sequence's length in bytes; 0 when the bytes there are no valid sequence (a stray or cut-short
// byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence(const std::string &text, std::size_t at, char32_t *code_point);
// Strict UTF-8 to UTF-16 (no overlong forms, no surrogates); nullopt when not valid.
std::optional<std::u16string> utf8_to_utf16(const std::string &text);
// UTF-16 to UTF-8; nullopt for an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(const std::u16string &text);

// The units of an archive name as common/entry_name.h takes them: char16_t, or on Windows the
// wchar_t of the same width that the launcher's build of those rules uses.
inline const entry_name_unit *entry_units(const std::u16string &name) {
  static_assert(sizeof(entry_name_unit) == sizeof(char16_t), "entry names are UTF-16");
  return reinterpret_cast<const entry_name_unit *>(name.data());
}

// Why one path component (as UTF-16) cannot be a Windows file name, or empty when it can:
// common/entry_name.h's rules (the launcher's), as the packer words them.
std::string component_problem(const std::u16string &component);
// The first problem of an archive name's components, split at backslashes (so a leading,
// doubled or trailing backslash gives an empty component), or empty when the launcher can
// write it inside its run directory.
std::string name_problem(const std::u16string &name);

// The name folded the way Windows compares file names (simple upper-casing per unit), so
// that names differing only in case meet.
std::u16string name_fold(const std::u16string &name);

// The names of an archive checked as the launcher meets them, one after the other in archive
// order: each on its own (name_problem), then against those before it as Windows compares
// names (name_fold). A name met again is one file the launcher cannot make twice, and a file
// cannot stand where another name needs a folder (x, and x\y, in either order). The packer's
// collection, --list and --extract all check through this one type.
class names_check {
 public:
  // Why the launcher refuses name, met after every name added so far: a sentence that names
  // the entry, and the earlier one it clashes with, as each one's shown text says (its quoted
  // path, say, or "entry 2" and its name); empty when the launcher writes it. Only a name
  // without a problem is added.
  std::string add(const std::u16string &name, const std::string &shown);

 private:
  struct met {
    std::u16string name;  // as the archive holds it
    std::string shown;
  };
  std::map<std::u16string, met> files_;    // by folded name
  std::map<std::u16string, met> folders_;  // by folded folder name: the first entry below it
};

}  // namespace pack
