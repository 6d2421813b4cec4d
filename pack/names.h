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

// Two names of an archive that Windows cannot both hold, as names_check finds them.
struct name_clash {
  enum class kind {
    one_file,         // the same name, or the same in another case
    file_and_folder,  // one is a file where the other needs a folder (x, and x\y)
  } what = kind::one_file;
  std::size_t earlier = 0;       // the earlier name's number among those added, from 0
  bool earlier_is_file = false;  // for file_and_folder: the earlier name is the file
};

// The names of an archive checked together as the launcher meets them, one after the other in
// archive order, and as Windows compares them (name_fold): a name met again is one file the
// launcher cannot make twice, and a file cannot stand where another name needs a folder, in
// either order. The launcher fails at the second name of such a pair. The packer's collection,
// --list and --extract all check through this one type, and word what it finds themselves.
class names_check {
 public:
  // The clash of name, met after every name added so far, with the first of them it clashes
  // with; nullopt when there is none. Every call counts as a name, but only one without a
  // clash is remembered.
  std::optional<name_clash> add(const std::u16string &name);

 private:
  std::size_t count_ = 0;
  std::map<std::u16string, std::size_t> files_;    // folded name: its number
  std::map<std::u16string, std::size_t> folders_;  // folded folder name: the first name below it
};

}  // namespace pack
