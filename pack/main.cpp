// stowaway-pack: turns an application directory into a Stowaway launcher executable. The
// stages, in order: options (options.cpp), outputs opened, collect (collect.cpp), payload
// (archive.cpp), the launcher image completed (payload_section.cpp, pe_resources.cpp,
// pe_write.cpp), summary; --list reads back (listing.cpp, payload_section.cpp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>

#include "common/runtime_files.h"
#include "pack/archive.h"
#include "pack/cache_table.h"
#include "pack/collect.h"
#include "pack/error.h"
#include "pack/file.h"
#include "pack/interrupt.h"
#include "pack/listing.h"
#include "pack/names.h"
#include "pack/options.h"
#include "pack/resources.h"
#include "pack/output_file.h"
#include "pack/payload_section.h"
#include "pack/platform.h"
#include "pack/pe_resources.h"
#include "pack/pe_write.h"
#include "pack/program.h"
#include "pack/run_dir.h"
#include "pack/scratch_dir.h"

namespace fs = std::filesystem;
using namespace pack;

namespace {

// The prebuilt launcher image in the runtime, which every launcher starts from.
const char *const launcher_image_file = runtime_file_names[RUNTIME_FILE_CONSOLE_IMAGE];

// Whether path lies below dir (both absolute and normal).
bool path_inside(const fs::path &path, const fs::path &dir) {
  auto rest = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return rest.first == dir.end() || (std::next(rest.first) == dir.end() && rest.first->empty());
}

// Why the directory that target names for itself is not one, in the words of the path as given:
// the first part of it that does not exist or is not a directory. Empty when it is a directory.
std::string output_dir_problem(const fs::path &target) {
  fs::path walked;
  for (const fs::path &part : target.parent_path()) {
    walked /= part;
    // A drive alone ("C:", on Windows) names that drive's current folder, which no status shows.
    if (walked == walked.root_name()) continue;
    std::error_code error;
    fs::file_status status = fs::status(walked, error);
    if (!fs::exists(status)) return in_quotes(walked) + " does not exist";
    if (fs::is_regular_file(status)) return in_quotes(walked) + " is a file, not a directory";
    if (!fs::is_directory(status)) return in_quotes(walked) + " is not a directory";
  }
  return "";
}

// Each output must be a file of its own: two outputs on one path would overwrite each other,
// and a directory is never replaced by a
// file, nor written into a directory that is not there. An output inside the application
// directory would be packed into the next build of it, so it is refused. Checked before
// anything is compressed, so such a mistake costs no time.
void outputs_check(const options &o) {
  std::vector<std::pair<std::string, fs::path>> targets;
  if (o.output) targets.emplace_back("-o", *o.output);
  if (o.payload_out) targets.emplace_back("--payload-out", *o.payload_out);
  std::error_code app_error;
  fs::path app = o.app_dir ? fs::weakly_canonical(fs::absolute(*o.app_dir), app_error) : fs::path();
  std::vector<fs::path> seen;
  for (const auto &[option, target] : targets) {
    std::error_code error;
    if (!target.has_filename() || fs::is_directory(target, error))
      throw usage_error(option + " " + in_quotes(target) + " is a directory, not a file");
    if (std::string problem = output_dir_problem(target); !problem.empty())
      throw usage_error(option + " " + in_quotes(target) + " cannot be written: " + problem);
    fs::path normal = fs::weakly_canonical(fs::absolute(target), error);
    if (error) normal = fs::absolute(target).lexically_normal();
    if (!app.empty() && !app_error && path_inside(normal, app))
      throw usage_error(option + " " + in_quotes(target) +
                        " lies inside the application directory, so the next build would pack it: write it elsewhere");
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == normal)
        throw usage_error(targets[i].first + " and " + option + " name the same file " + in_quotes(target));
    seen.push_back(normal);
  }
}

build_texts texts_resolve(const options &o) {
  const fs::path &named = o.output ? *o.output : *o.payload_out;
  auto text = [&](const char *option, const std::string &fallback) {
    auto it = o.texts.find(option);
    std::string value = it != o.texts.end() ? it->second : fallback;
    if (!utf8_to_utf16(value)) throw usage_error(std::string(option) + " text is not valid UTF-8");
    return value;
  };
  build_texts t;
  t.company = text("--company", "");
  t.product = text("--product", named.stem().string());
  t.version = text("--version", "1.0.0");
  t.file_version = text("--file-version", t.version);
  t.product_version = text("--product-version", t.version);
  t.description = text("--description", t.product);
  t.copyright = text("--copyright", "");
  t.internal_name = text("--internal-name", named.stem().string());
  t.original_filename = text("--original-filename", named.filename().string());
  t.run_dir = o.run_dir;
  // The numeric versions are --file-version and --product-version or, without them, --version:
  // a value that is no version is reported under the option it came from.
  auto numeric_check = [&](const std::string &value, const char *option) {
    bool own = o.texts.count(option) != 0;
    try {
      version_parse(value, own ? option : "--version");
    } catch (const pack_error &error) {
      throw usage_error(error.what() + std::string(own ? "" : "; it is also the file and product version unless "
                                                               "--file-version and --product-version are given"));
    }
  };
  numeric_check(t.file_version, "--file-version");
  numeric_check(t.product_version, "--product-version");
  return t;
}

fs::path runtime_resolve(const options &o) {
  fs::path dir;
  if (o.runtime) {
    dir = *o.runtime;
  } else {
    // Installed, the packer is PREFIX/bin/stowaway-pack beside PREFIX/lib/stowaway, and the
    // Windows packer lies in that folder itself.
    fs::path self_dir = self_path().parent_path();
    dir = fs::is_regular_file(self_dir / launcher_image_file) ? self_dir : self_dir / ".." / "lib" / "stowaway";
  }
  for (const char *file : runtime_file_names)
    if (!fs::is_regular_file(dir / file))
      throw pack_error("launcher runtime incomplete: " + in_quotes(dir / file) +
                       " is missing (build the Windows side, or give --runtime)");
  return fs::absolute(dir).lexically_normal();
}

void file_copy_into(const fs::path &source, output_file &target) {
  file in = file::read_open(source);
  std::vector<char> buffer(1 << 20);
  while (std::size_t got = in.read_some(buffer.data(), buffer.size())) {
    interrupt_check();
    target.write(buffer.data(), got);
  }
}

// Completes the launcher image of the runtime into exe: its payload section (the payload at
// payload, the launcher texts, the file table) and its resources (manifest, icon, version). The
// icon is the copy checked by icon_read, so a file changed since cannot slip in.
void launcher_write(const options &o, const build_texts &texts, const fs::path &runtime, const fs::path &payload,
                    std::uint64_t payload_size, const std::optional<std::string> &icon, output_file &exe) {
  const fs::path image_path = runtime / launcher_image_file;
  pe_prebuilt image = pe_prebuilt_read(file_bytes(image_path), in_quotes(image_path));
  payload_section_parts parts = payload_section_parts_make(texts, payload_size);
  std::vector<unsigned char> section;
  section.reserve(parts.head.size() + payload_size + parts.tail.size());
  section.insert(section.end(), parts.head.begin(), parts.head.end());
  std::vector<unsigned char> payload_bytes = file_bytes(payload);
  if (payload_bytes.size() != payload_size) throw pack_error("payload file " + in_quotes(payload) + " changed size");
  section.insert(section.end(), payload_bytes.begin(), payload_bytes.end());
  payload_bytes = std::vector<unsigned char>();
  section.insert(section.end(), parts.tail.begin(), parts.tail.end());
  const std::string manifest = manifest_text(o.execution_level, o.utf8_code_page);
  pe_launcher_write(
      image, section.data(), section.size(),
      [&](std::uint32_t rva) { return resource_section(rva, texts, manifest, icon); },
      [&](const void *data, std::size_t size) {
        interrupt_check();
        exe.write(data, size);
      });
}

// "--list FILE": the entries, and for a launcher the run-directory template behind its payload,
// its icon and manifest settings, and what its packed modules import from outside the payload.
void list_show(const fs::path &file) {
  std::error_code error;
  if (fs::is_directory(file, error))
    throw pack_error("--list " + in_quotes(file) + " is a directory; give a launcher executable or a payload file");
  payload_listing listing = payload_list_file(file.string(), std::cout);
  std::vector<unsigned char> bytes = file_bytes(file);
  // A payload file carries no template.
  std::optional<payload_section_contents> section = payload_section_read(bytes);
  if (!section) return;
  std::cout << "run directory: " << shown(section->texts.front()) << "\n";
  std::cout << "payload id: " << shown(section->texts.back()) << "\n";
  std::cout << "kept run directory: "
            << (section->table_files > 0
                    ? "yes, checked against a table of " + std::to_string(section->table_files) + " files"
                    : "no")
            << "\n";
  launcher_settings_show(bytes, std::cout);
  modules_imports_show(listing, std::cout);
}

// The icon file's bytes, refused with one line unless they are an icon.
std::string icon_read(const fs::path &path) {
  std::vector<unsigned char> bytes = file_bytes(path);
  std::string problem = icon_problem(bytes);
  if (!problem.empty()) throw pack_error("--icon " + in_quotes(path) + " is not an icon file: " + problem);
  return std::string(bytes.begin(), bytes.end());
}

// The line every pack ends with: what went in (the files packed, or a linked payload as one
// file), what came out, how long it took.
void summary_show(const options &o, std::size_t files, std::uint64_t input_bytes, const std::string &main_chosen,
                  std::chrono::steady_clock::time_point start) {
  const fs::path &main_output = o.output ? *o.output : *o.payload_out;
  std::error_code error;
  std::uintmax_t output_bytes = fs::file_size(main_output, error);
  if (error) output_bytes = 0;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char line[512];
  std::snprintf(line, sizeof line, "%zu file%s, %ju bytes -> %ju bytes (%.1f%%) in %.1f s", files,
                files == 1 ? "" : "s", static_cast<std::uintmax_t>(input_bytes), output_bytes,
                input_bytes ? 100.0 * static_cast<double>(output_bytes) / static_cast<double>(input_bytes) : 0.0,
                seconds);
  std::cerr << "stowaway-pack: " << shown(main_output.filename().string()) << ": " << line;
  if (!main_chosen.empty())
    std::cerr << "; main program " << shown(main_chosen) << " (no main.dll; the only .exe at the top)";
  std::cerr << "\n";
}

int run(int argc, char **argv) {
  const auto start = std::chrono::steady_clock::now();
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "stowaway-pack " STOWAWAY_PACK_VERSION "\n";
    return 0;
  }
  options o = options_parse(argc, argv);
  if (o.help) {
    std::cout << help_text();
    return 0;
  }
  if (o.list) {
    list_show(*o.list);
    return 0;
  }
  outputs_check(o);
  build_texts texts = texts_resolve(o);
  fs::path runtime = o.output ? runtime_resolve(o) : fs::path();
  std::optional<std::string> icon;
  if (o.icon) icon = icon_read(*o.icon);

  // Every output is opened under a temporary name beside its target first, so a directory that
  // cannot be written is found before anything is compressed; they appear together at the end.
  struct pending_output {
    std::unique_ptr<output_file> file;
    bool executable;
  };
  std::vector<pending_output> outputs;
  auto output_add = [&](const fs::path &target, const char *option, bool executable) -> output_file & {
    outputs.push_back({std::make_unique<output_file>(target, option), executable});
    return *outputs.back().file;
  };
  output_file *payload_output = o.payload_out ? &output_add(*o.payload_out, "--payload-out", false) : nullptr;
  output_file *exe_output = o.output ? &output_add(*o.output, "-o", true) : nullptr;

  scratch_dir work;
  fs::path payload;
  std::uint64_t payload_size = 0, input_bytes = 0;
  std::size_t files = 1;
  std::string main_chosen;  // the main program when it was found rather than named
  if (o.link_payload) {
    std::error_code error;
    payload = fs::absolute(*o.link_payload);
    if (!fs::is_regular_file(payload, error)) throw pack_error("payload file " + in_quotes(payload) + " not found");
    payload_size = input_bytes = fs::file_size(payload);
  } else {
    std::vector<entry> entries = entries_collect(*o.app_dir, o.main_name, o.main_named);
    // Without --main the main program is main.dll or, failing that, the .exe found at the top.
    if (!o.main_named && name_form(entries.front().display) == main_form::program)
      main_chosen = entries.front().display;
    // What becomes a launcher is checked as Windows will load it; a payload alone is data (for
    // --link-payload, which takes whatever it is given).
    if (o.output && !o.skip_checks) program_check(entries, o.system_dlls);
    files = entries.size();
    for (const entry &e : entries) input_bytes += e.size;
    payload = work.path() / "payload.bin";
    file out = file::write_create(payload);
    o.compress.progress = !o.quiet && stderr_terminal();
    payload_info written = payload_write(entries, o.compress, out);
    payload_size = written.payload_size;
    out.close();
    if (o.cache) texts.cache_table = cache_table_bytes(entries, written.content_hashes);
  }
  texts.payload_id = payload_id_of(payload);

  if (payload_output) file_copy_into(payload, *payload_output);
  if (exe_output) launcher_write(o, texts, runtime, payload, payload_size, icon, *exe_output);
  for (pending_output &output : outputs) output.file->commit(output.executable);
  if (!o.quiet) summary_show(o, files, input_bytes, main_chosen, start);
  return 0;
}

int main_guarded(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const usage_error &error) {
    std::cerr << "stowaway-pack: error: " << error.what() << "\n";
    return 2;
  } catch (const pack_error &error) {
    std::cerr << error.details << "stowaway-pack: error: " << error.what() << "\n";
    return 1;
  } catch (const std::exception &error) {
    // The library's own text (a filesystem_error names its paths as they are).
    std::cerr << "stowaway-pack: error: " << shown(error.what()) << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  output_streams_init();
  argv = arguments_utf8(&argc, argv);
  interrupt_catch();
  int code = main_guarded(argc, argv);
  // Everything is cleaned up by now; end the way the interrupt would have ended the packer.
  interrupt_end();
  return code;
}
