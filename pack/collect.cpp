// Gathers the files to pack from what the user gives (the application directory, --add, a
// --file-list), checks every name against the launcher's and Windows' rules, and orders the
// entries. Every problem is reported in one run: a user fixing names should not need a pack per
// name.
#include "pack/collect.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "pack/error.h"
#include "pack/file.h"
#include "pack/names.h"
#include "pack/platform.h"
#include "pack/program.h"

namespace pack {

namespace {

// An archive path's components, '/' or '\' separated; empty ones and "." dropped. nullopt for a
// path that leaves the archive: absolute, with a drive, or with "..".
std::optional<std::vector<std::string>> dest_components(const std::string &dest) {
  std::vector<std::string> parts;
  if (!dest.empty() && (dest[0] == '/' || dest[0] == '\\')) return std::nullopt;
  if (dest.size() >= 2 && dest[1] == ':') return std::nullopt;
  std::string part;
  for (std::size_t at = 0; at <= dest.size(); ++at) {
    if (at == dest.size() || dest[at] == '/' || dest[at] == '\\') {
      if (part == "..") return std::nullopt;
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += dest[at];
    }
  }
  return parts;
}

// Whether path opens for reading; if not, why is a problem.
bool readable_check(const fs::path &path, problem_list &problems) {
  try {
    file::read_open(path, in_quotes(path));
    return true;
  } catch (const std::exception &error) {
    problems.add(error.what());
    return false;
  }
}

// A file that can be read (or, without open_check, be looked at) is an entry in found; one that
// cannot is refused now, not half-way through compressing.
void file_add(std::vector<entry> &found, problem_list &problems, bool open_check, const fs::path &path,
              const std::u16string &name, const std::string &display) {
  if (open_check && !readable_check(path, problems)) return;
  std::string why;
  std::optional<file_state> state = file_state_read(path, &why);
  if (!state) return problems.add(in_quotes(path) + " cannot be examined: " + why);
  found.push_back({path, name, display, state->size, std::move(state->text)});
}

// Where an input was given, as the start of its messages.
std::string origin_prefix(const input &in) { return in.origin.empty() ? "" : in.origin + ": "; }

struct walker {
  fs::path root;                     // canonical directory being walked
  std::string root_noun;             // what it is, in messages: "the application directory"
  std::vector<fs::path> ancestors;   // canonical directories on the current walk path
  std::vector<entry> &found;
  problem_list &problems;
  bool open_check;

  void walk(const fs::path &dir, const std::string &prefix, const std::u16string &name_prefix) {
    std::error_code error;
    fs::directory_iterator it(dir, error), end;
    for (; !error && it != end; it.increment(error)) visit(*it, prefix, name_prefix);
    if (error) problems.add("cannot read directory " + in_quotes(dir) + ": " + error.message());
  }

  bool inside_root(const fs::path &canonical) const {
    auto mismatch = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
    return mismatch.first == root.end();
  }

  // One file or directory below the root, path as the user's root makes it; a refused one is
  // noted and skipped, so that the walk goes on to find the others. The directory's listing
  // tells most files' type, so a plain file costs one look (two when opened): a tree of 20,000
  // files is walked in a fraction of a second.
  void visit(const fs::directory_entry &listed, const std::string &prefix, const std::u16string &name_prefix) {
    const fs::path &path = listed.path();
    auto refuse = [&](const std::string &why) { problems.add(in_quotes(path) + " " + why); };
    std::string component = path.filename().u8string();
    std::optional<std::u16string> unit_name = utf8_to_utf16(component);
    if (!unit_name) return refuse("is not valid UTF-8");
    if (std::string problem = component_problem(*unit_name); !problem.empty()) return refuse(problem);
    std::u16string name = name_prefix + *unit_name;
    if (name.size() > name_max_units)
      return refuse("is longer than " + std::to_string(name_max_units) + " UTF-16 units in the archive");

    // The entry's is_ functions answer from the listing where it tells the type (libstdc++ on
    // Linux), its own status and symlink_status would look again.
    std::error_code error;
    const bool link = listed.is_symlink(error);
    if (error) return refuse("cannot be examined: " + error.message());
    if (link) {
      fs::path target = fs::canonical(path, error);
      if (error) return refuse("is a broken symbolic link");
      if (!inside_root(target)) return refuse("is a symbolic link that leaves " + root_noun);
    }
    fs::file_status status = link                                ? fs::status(path, error)
                             : listed.is_regular_file(error)     ? fs::file_status(fs::file_type::regular)
                             : !error && listed.is_directory(error) ? fs::file_status(fs::file_type::directory)
                                                                 : listed.status(error);
    if (error) return refuse("cannot be examined: " + error.message());

    std::string display = prefix + component;
    if (fs::is_directory(status)) {
      fs::path canonical = fs::canonical(path, error);
      if (error) return refuse("cannot be examined: " + error.message());
      if (std::find(ancestors.begin(), ancestors.end(), canonical) != ancestors.end())
        return refuse("is a symbolic link loop");
      ancestors.push_back(canonical);
      walk(path, display + "/", name + u"\\");
      ancestors.pop_back();
    } else if (fs::is_regular_file(status)) {
      file_add(found, problems, open_check, path, name, display);
    } else {
      refuse("is not a regular file or directory (sockets, pipes and devices cannot be packed)");
    }
  }
};

// One input's files into found. Its destination's components pass the same rules as the names
// below them.
void input_collect(const input &in, std::vector<entry> &found, problem_list &problems, bool open_check) {
  const std::string where = origin_prefix(in);
  std::optional<std::vector<std::string>> parts = dest_components(in.dest);
  if (!parts) {
    problems.add(where + "the name " + in_quotes(in.dest) + " leaves the archive: give a relative path without \"..\"");
    return;
  }
  std::string display;
  std::u16string name;
  for (const std::string &part : *parts) {
    std::optional<std::u16string> units = utf8_to_utf16(part);
    std::string problem = units ? component_problem(*units) : "is not valid UTF-8";
    if (!problem.empty()) {
      problems.add(where + "the name " + in_quotes(in.dest) + ": " + in_quotes(part) + " " + problem);
      return;
    }
    display += (display.empty() ? "" : "/") + part;
    name += (name.empty() ? u"" : u"\\") + *units;
  }

  std::error_code error;
  fs::file_status status = fs::status(in.source, error);
  if (!fs::exists(status)) {
    problems.add(in.origin.empty() ? "application directory " + in_quotes(in.source) + " does not exist"
                                   : where + in_quotes(in.source) + " does not exist");
  } else if (fs::is_directory(status)) {
    walker w{fs::canonical(in.source, error),
             in.origin.empty() ? "the application directory" : "the directory " + in.origin + " packs", {}, found,
             problems, open_check};
    if (error) {
      problems.add(where + "cannot resolve " + in_quotes(in.source) + ": " + error.message());
      return;
    }
    w.ancestors.push_back(w.root);
    w.walk(in.source, display.empty() ? "" : display + "/", name.empty() ? u"" : name + u"\\");
  } else if (fs::is_regular_file(status)) {
    if (in.origin.empty()) {
      problems.add(in_quotes(in.source) + " is not a directory");
    } else if (parts->empty()) {
      problems.add(where + "the file " + in_quotes(in.source) + " needs a name in the archive, not the top");
    } else if (name.size() > name_max_units) {
      problems.add(where + "the name " + in_quotes(in.dest) + " is longer than " + std::to_string(name_max_units) +
                   " UTF-16 units");
    } else {
      file_add(found, problems, open_check, in.source, name, display);
    }
  } else {
    problems.add(where + in_quotes(in.source) + " is not a regular file or directory");
  }
}

// The same file given twice for the same name (a DLL two targets link, a folder given as part of
// another) is one entry; found keeps the first.
void same_files_merge(std::vector<entry> &found) {
  std::map<std::u16string, std::size_t> first;  // name: its first entry's place in kept
  std::vector<entry> kept;
  kept.reserve(found.size());
  for (entry &e : found) {
    auto [it, fresh] = first.emplace(e.name, kept.size());
    std::error_code error;
    if (fresh || !fs::equivalent(kept[it->second].source, e.source, error)) kept.push_back(std::move(e));
  }
  found = std::move(kept);
}

// Windows compares names without regard to case, so two such names would land in one file,
// and a file whose name matches a directory's could not be created at all.
void case_collisions_check(const std::vector<entry> &entries, problem_list &problems) {
  names_check names;
  for (const entry &e : entries) {
    std::optional<name_clash> clash = names.add(e.name);
    if (!clash) continue;
    const entry &earlier = entries[clash->earlier];
    if (clash->what == name_clash::kind::one_file) {
      problems.add(in_quotes(earlier.source) + " and " + in_quotes(e.source) +
                   (earlier.display == e.display ? " both go to " + in_quotes(e.display)
                                                 : " go to " + in_quotes(earlier.display) + " and " +
                                                       in_quotes(e.display) +
                                                       ", which differ only in case and would be one file on Windows"));
    } else {
      const entry &file = clash->earlier_is_file ? earlier : e, &below = clash->earlier_is_file ? e : earlier;
      problems.add("file " + in_quotes(file.source) + " and a directory of " + in_quotes(below.source) +
                   " would share one name on Windows");
    }
  }
}

}  // namespace

input input_parse(const std::string &text, const std::string &origin) {
  input in;
  in.origin = origin;
  std::size_t equals = text.rfind('=');
  std::string source = equals == std::string::npos ? text : text.substr(0, equals);
  in.dest = equals == std::string::npos ? "" : text.substr(equals + 1);
  if (source.empty()) throw pack_error(origin + ": no file or directory before \"=\"");
  in.source = fs::u8path(source);
  if (in.dest.empty()) {
    // Its own name: the last component of the path as given ("data/" is "data").
    fs::path normal = in.source.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    std::string own = normal.filename().u8string();
    in.dest = own == "." || own == ".." ? "." : own;
  }
  if (!dest_components(in.dest))
    throw pack_error(origin + ": the name " + in_quotes(in.dest) +
                     " leaves the archive: give a relative path without \"..\"");
  return in;
}

std::vector<input> inputs_read(const fs::path &list) {
  std::ifstream stream(list, std::ios::binary);
  if (!stream) throw pack_error("--file-list " + in_quotes(list) + " cannot be read");
  const fs::path base = list.parent_path();
  std::vector<input> inputs;
  problem_list problems;
  std::string line;
  for (std::size_t number = 1; std::getline(stream, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string origin = list.u8string() + ":" + std::to_string(number);
    try {
      input in = input_parse(line, shown(origin));
      if (in.source.is_relative()) in.source = base / in.source;
      inputs.push_back(in);
    } catch (const pack_error &error) {
      problems.add(error.what());
    }
  }
  if (stream.bad()) throw pack_error("--file-list " + in_quotes(list) + " cannot be read");
  problems.throw_if_any();
  return inputs;
}

std::vector<entry> entries_collect(const std::vector<input> &inputs, const std::string &main_name, bool main_named,
                                   bool open_check) {
  std::vector<entry> found;
  problem_list problems;
  for (const input &in : inputs) input_collect(in, found, problems, open_check);
  same_files_merge(found);
  case_collisions_check(found, problems);
  problems.throw_if_any();

  // Where the main program is looked for, in messages: the application directory when it is
  // all there is.
  const bool app_alone = inputs.size() == 1 && inputs[0].origin.empty();
  const std::string among = app_alone ? "in " + in_quotes(inputs[0].source) : "among the files to pack";
  if (found.empty())
    throw pack_error(app_alone ? "application directory " + in_quotes(inputs[0].source) + " contains no files"
                               : "nothing to pack: the directories given contain no files");

  // The main program names an archive path. Windows finds MAIN.DLL when asked for main.dll, so
  // the name is matched the same way (names differing only in case were refused above, so at
  // most one entry matches) and the entry keeps its name as it is on disk.
  const std::string noun = main_noun(main_form_of(main_name));
  fs::path main_path = fs::u8path(main_name).lexically_normal();
  if (main_path.is_absolute() || (!main_path.empty() && *main_path.begin() == ".."))
    throw pack_error(noun + " " + in_quotes(main_name) +
                     (app_alone ? " leaves the application directory: give a path inside " + in_quotes(inputs[0].source)
                                : " leaves the archive: give its path in the archive"));
  std::optional<std::u16string> wanted = utf8_to_utf16(main_path.generic_u8string());
  if (wanted) std::replace(wanted->begin(), wanted->end(), u'/', u'\\');
  auto main_it = std::find_if(found.begin(), found.end(), [&](const entry &e) {
    return wanted && name_fold(e.name) == name_fold(*wanted);
  });
  if (main_it == found.end()) {
    std::error_code error;
    if (app_alone && fs::exists(fs::status(inputs[0].source / main_path, error)))
      throw pack_error(noun + " " + in_quotes(main_name) + " is not a regular file " + among);
    if (main_named) throw pack_error(noun + " " + in_quotes(main_name) + " not found " + among);
    // Without --main and without main.dll, a program alone at the top is the main program: an
    // application directory that holds one is packed as it is.
    std::vector<std::vector<entry>::iterator> programs;
    for (auto it = found.begin(); it != found.end(); ++it)
      if (it->name.find(u'\\') == std::u16string::npos && name_form(it->display) == main_form::program)
        programs.push_back(it);
    std::sort(programs.begin(), programs.end(), [](auto a, auto b) { return a->name < b->name; });
    if (programs.size() != 1) {
      std::string listed;
      for (const auto &it : programs) listed += (listed.empty() ? "" : ", ") + shown(it->display);
      const std::string top = app_alone ? "its top" : "the top";
      throw pack_error(noun + " " + in_quotes(main_name) + " not found " + among +
                       (programs.empty() ? ", nor an .exe at " + top + " to take its place"
                                         : ", and " + top + " holds more than one .exe (" + listed +
                                               "): name the main program with --main"));
    }
    main_it = programs.front();
  }
  std::vector<entry> ordered;
  ordered.reserve(found.size());
  ordered.push_back(std::move(*main_it));
  found.erase(main_it);
  std::sort(found.begin(), found.end(), [](const entry &a, const entry &b) { return a.name < b.name; });
  ordered.insert(ordered.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return ordered;
}

void entries_open_check(const std::vector<entry> &entries) {
  problem_list problems;
  for (const entry &e : entries) readable_check(e.source, problems);
  problems.throw_if_any();
}

std::uint64_t entries_stream_size(const std::vector<entry> &entries) {
  std::uint64_t total = 2;  // end marker
  for (const entry &e : entries) total += 2 * (e.name.size() + 1) + 8 + e.size;
  return total;
}

}  // namespace pack
