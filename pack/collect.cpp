// Walks the application directory, checks every name against the launcher's and Windows'
// rules, and orders the entries.
#include "pack/collect.h"

#include <algorithm>
#include <map>

#include "pack/names.h"
#include "pack/error.h"
#include "pack/file.h"
#include "pack/program.h"

namespace pack {

namespace {

struct walker {
  fs::path root;                     // canonical application directory
  std::vector<fs::path> ancestors;   // canonical directories on the current walk path
  std::vector<entry> found;

  [[noreturn]] void refuse(const std::string &display, const std::string &why) {
    throw pack_error(in_quotes(display) + " " + why);
  }

  bool inside_root(const fs::path &canonical) const {
    auto mismatch = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
    return mismatch.first == root.end();
  }

  void walk(const fs::path &dir, const std::string &prefix, const std::u16string &name_prefix) {
    std::error_code error;
    fs::directory_iterator it(dir, error), end;
    if (error) throw pack_error("cannot read directory " + in_quotes(dir) + ": " + error.message());
    for (; it != end; it.increment(error)) {
      if (error) break;
      visit(it->path(), prefix, name_prefix);
    }
    if (error) throw pack_error("cannot read directory " + in_quotes(dir) + ": " + error.message());
  }

  void visit(const fs::path &path, const std::string &prefix, const std::u16string &name_prefix) {
    std::string component = path.filename().u8string();
    std::string display = prefix + component;
    std::optional<std::u16string> unit_name = utf8_to_utf16(component);
    if (!unit_name) refuse(display, "is not valid UTF-8");
    std::string problem = component_problem(*unit_name);
    if (!problem.empty()) refuse(display, problem);
    std::u16string name = name_prefix + *unit_name;
    if (name.size() > name_max_units)
      refuse(display, "is longer than " + std::to_string(name_max_units) + " UTF-16 units");

    std::error_code error;
    fs::file_status link_status = fs::symlink_status(path, error);
    if (error) refuse(display, "cannot be examined: " + error.message());
    if (fs::is_symlink(link_status)) {
      fs::path target = fs::canonical(path, error);
      if (error) refuse(display, "is a broken symbolic link");
      if (!inside_root(target)) refuse(display, "is a symbolic link that leaves the application directory");
    }
    fs::file_status status = fs::status(path, error);
    if (error) refuse(display, "cannot be examined: " + error.message());

    if (fs::is_directory(status)) {
      fs::path canonical = fs::canonical(path, error);
      if (error) refuse(display, "cannot be examined: " + error.message());
      if (std::find(ancestors.begin(), ancestors.end(), canonical) != ancestors.end())
        refuse(display, "is a symbolic link loop");
      ancestors.push_back(canonical);
      walk(path, display + "/", name + u"\\");
      ancestors.pop_back();
    } else if (fs::is_regular_file(status)) {
      file::read_open(path, in_quotes(display));  // refused now, not half-way through compressing
      found.push_back({path, name, display, fs::file_size(path)});
    } else {
      refuse(display, "is not a regular file or directory (sockets, pipes and devices cannot be packed)");
    }
  }
};

// Windows compares names without regard to case, so two such names would land in one file,
// and a file whose name matches a directory's could not be created at all.
void case_collisions_check(const std::vector<entry> &entries) {
  std::map<std::u16string, const entry *> files;
  std::map<std::u16string, const entry *> dirs;
  for (const entry &e : entries) {
    std::u16string folded = name_fold(e.name);
    auto [it, fresh] = files.emplace(folded, &e);
    if (!fresh)
      throw pack_error(in_quotes(it->second->display) + " and " + in_quotes(e.display) +
                       " differ only in case and would be one file on Windows");
    for (std::size_t at = folded.find(u'\\'); at != std::u16string::npos; at = folded.find(u'\\', at + 1))
      dirs.emplace(folded.substr(0, at), &e);
  }
  for (const auto &[folded, e] : files) {
    auto dir = dirs.find(folded);
    if (dir != dirs.end())
      throw pack_error("file " + in_quotes(e->display) + " and a directory of " + in_quotes(dir->second->display) +
                       " would share one name on Windows");
  }
}

}  // namespace

std::vector<entry> entries_collect(const fs::path &app_dir, const std::string &main_name, bool main_named) {
  std::error_code error;
  fs::file_status status = fs::status(app_dir, error);
  if (!fs::exists(status)) throw pack_error("application directory " + in_quotes(app_dir) + " does not exist");
  if (!fs::is_directory(status)) throw pack_error(in_quotes(app_dir) + " is not a directory");

  walker w;
  w.root = fs::canonical(app_dir, error);
  if (error) throw pack_error("cannot resolve " + in_quotes(app_dir) + ": " + error.message());
  w.ancestors.push_back(w.root);
  w.walk(app_dir, "", u"");
  if (w.found.empty()) throw pack_error("application directory " + in_quotes(app_dir) + " contains no files");
  case_collisions_check(w.found);

  // The main program names a path below app_dir. Windows finds MAIN.DLL when asked for
  // main.dll, so the name is matched the same way (names differing only in case were refused
  // above, so at most one entry matches) and the entry keeps its name as it is on disk.
  const std::string noun = main_noun(main_form_of(main_name));
  fs::path main_path = fs::u8path(main_name).lexically_normal();
  if (main_path.is_absolute() || (!main_path.empty() && *main_path.begin() == ".."))
    throw pack_error(noun + " " + in_quotes(main_name) + " leaves the application directory: give a path inside " +
                     in_quotes(app_dir));
  std::optional<std::u16string> wanted = utf8_to_utf16(main_path.generic_u8string());
  if (wanted) std::replace(wanted->begin(), wanted->end(), u'/', u'\\');
  auto main_it = std::find_if(w.found.begin(), w.found.end(), [&](const entry &e) {
    return wanted && name_fold(e.name) == name_fold(*wanted);
  });
  if (main_it == w.found.end()) {
    fs::file_status main_status = fs::status(app_dir / main_path, error);
    if (fs::exists(main_status))
      throw pack_error(noun + " " + in_quotes(main_name) + " is not a regular file in " + in_quotes(app_dir));
    if (main_named) throw pack_error(noun + " " + in_quotes(main_name) + " not found in " + in_quotes(app_dir));
    // Without --main and without main.dll, a console program alone at the top is the main
    // program: an application directory that holds one is packed as it is.
    std::vector<std::vector<entry>::iterator> programs;
    for (auto it = w.found.begin(); it != w.found.end(); ++it)
      if (it->name.find(u'\\') == std::u16string::npos && name_form(it->display) == main_form::program)
        programs.push_back(it);
    std::sort(programs.begin(), programs.end(), [](auto a, auto b) { return a->name < b->name; });
    if (programs.size() != 1) {
      std::string listed;
      for (const auto &it : programs) listed += (listed.empty() ? "" : ", ") + shown(it->display);
      throw pack_error(noun + " " + in_quotes(main_name) + " not found in " + in_quotes(app_dir) +
                       (programs.empty() ? ", nor an .exe at its top to take its place"
                                         : ", and its top holds more than one .exe (" + listed +
                                               "): name the main program with --main"));
    }
    main_it = programs.front();
  }
  std::vector<entry> ordered;
  ordered.push_back(*main_it);
  w.found.erase(main_it);
  std::sort(w.found.begin(), w.found.end(), [](const entry &a, const entry &b) { return a.name < b.name; });
  ordered.insert(ordered.end(), w.found.begin(), w.found.end());
  return ordered;
}

std::uint64_t entries_stream_size(const std::vector<entry> &entries) {
  std::uint64_t total = 2;  // end marker
  for (const entry &e : entries) total += 2 * (e.name.size() + 1) + 8 + e.size;
  return total;
}

}  // namespace pack
