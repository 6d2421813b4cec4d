// stowaway-pack: turns an application directory into a Stowaway launcher executable. The
// stages, in order: options (options.cpp), outputs opened, collect (collect.cpp), payload
// (archive.cpp), the launcher image completed (payload_section.cpp, pe_resources.cpp,
// pe_write.cpp), summary; --list reads back (listing.cpp, payload_section.cpp), and --extract
// writes the packed files out (extraction.cpp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>

#include "common/payload_section.h"
#include "common/runtime_files.h"
#include "pack/archive.h"
#include "pack/build_texts.h"
#include "pack/collect.h"
#include "pack/error.h"
#include "pack/extraction.h"
#include "pack/file.h"
#include "pack/file_table.h"
#include "pack/interrupt.h"
#include "pack/listing.h"
#include "pack/names.h"
#include "pack/options.h"
#include "pack/output_file.h"
#include "pack/payload_section.h"
#include "pack/pe.h"
#include "pack/pe_resources.h"
#include "pack/pe_write.h"
#include "pack/platform.h"
#include "pack/program.h"
#include "pack/resources.h"
#include "pack/run_dir_template.h"
#include "pack/stamp.h"

namespace fs = std::filesystem;
using namespace pack;

namespace {

// The prebuilt launcher images in the runtime, which every launcher starts from: the console
// launcher's, and the windowed launcher's (GUI subsystem, no console).
const char *const launcher_image_file = runtime_file_names[RUNTIME_FILE_CONSOLE_IMAGE];
const char *const windowed_image_file = runtime_file_names[RUNTIME_FILE_WINDOWED_IMAGE];

// Whether path lies below dir (both absolute and normal).
bool path_inside(const fs::path &path, const fs::path &dir) {
  auto rest = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return rest.first == dir.end() || (std::next(rest.first) == dir.end() && rest.first->empty());
}

// Why the directory that target names for itself cannot be one, in the words of the path as
// given: the first part of it that exists but is not a directory. Empty when every part is a
// directory or missing: output_dirs makes the missing ones.
std::string output_dir_problem(const fs::path &target) {
  fs::path walked;
  for (const fs::path &part : target.parent_path()) {
    walked /= part;
    // A drive alone ("C:", on Windows) names that drive's current folder, which no status shows.
    if (walked == walked.root_name()) continue;
    std::error_code error;
    fs::file_status status = fs::status(walked, error);
    if (!fs::exists(status)) return "";
    if (fs::is_regular_file(status)) return in_quotes(walked) + " is a file, not a directory";
    if (!fs::is_directory(status)) return in_quotes(walked) + " is not a directory";
  }
  return "";
}

// The outputs a pack writes, each under the option that names it; the first is the main one,
// which the summary names and the build texts take their defaults from.
struct output_spec {
  const char *option;
  fs::path path;
  bool executable;
};

std::vector<output_spec> outputs_of(const options &o) {
  std::vector<output_spec> outputs;
  if (o.output) outputs.push_back({"-o", *o.output, true});
  if (o.payload_out) outputs.push_back({"--payload-out", *o.payload_out, false});
  return outputs;
}

// Each output must be a file of its own: two outputs on one path would overwrite each other,
// and a directory is never replaced by a file, nor made where a file is.
// An output inside the application directory would be packed into the next build of it, so it
// is refused. Checked before anything is compressed, so such a mistake costs no time.
void outputs_check(const options &o, const std::vector<output_spec> &outputs) {
  // The directories packed: the application directory and any directory added.
  std::vector<std::pair<fs::path, const input *>> packed;
  for (const input &in : o.inputs) {
    std::error_code error;
    if (!fs::is_directory(in.source, error)) continue;
    fs::path dir = fs::weakly_canonical(fs::absolute(in.source), error);
    if (!error) packed.push_back({dir, &in});
  }
  std::vector<fs::path> seen;
  for (const output_spec &output : outputs) {
    const std::string option = output.option;
    const fs::path &target = output.path;
    std::error_code error;
    if (!target.has_filename() || fs::is_directory(target, error))
      throw usage_error(option + " " + in_quotes(target) + " is a directory, not a file");
    if (std::string problem = output_dir_problem(target); !problem.empty())
      throw usage_error(option + " " + in_quotes(target) + " cannot be written: " + problem);
    fs::path normal = fs::weakly_canonical(fs::absolute(target), error);
    if (error) normal = fs::absolute(target).lexically_normal();
    for (const auto &[dir, in] : packed)
      if (path_inside(normal, dir))
        throw usage_error(option + " " + in_quotes(target) + " lies inside " +
                          (in->origin.empty() ? std::string("the application directory")
                                              : in_quotes(in->source) + ", which " + in->origin + " packs") +
                          ", so the next build would pack it: write it elsewhere");
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == normal)
        throw usage_error(std::string(outputs[i].option) + " and " + option + " name the same file " +
                          in_quotes(target));
    seen.push_back(normal);
  }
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

// Where the payload goes as it is made, each byte once: hashed for its id, into the launcher
// image's payload section (behind its head, written as zeros until the payload's length is
// known) when a launcher is written, and into --payload-out's file when one is.
class payload_sink {
 public:
  payload_sink(pe_launcher_stream *launcher, output_file *file) : launcher_(launcher), file_(file) {
    if (launcher_) {
      const std::vector<unsigned char> head(payload_section_head_size());
      launcher_->contents(head.data(), head.size());
    }
  }
  void write(const void *data, std::size_t size) {
    interrupt_check();
    hash_.update(data, size);
    if (launcher_) launcher_->contents(data, size);
    if (file_) file_->write(data, size);
    size_ += size;
  }
  std::uint64_t size() const { return size_; }
  content_digest digest() const { return hash_.digest(); }

 private:
  pe_launcher_stream *launcher_;
  output_file *file_;
  content_hash hash_;
  std::uint64_t size_ = 0;
};

// The launcher image of the runtime, the windowed one or the console one, checked before
// anything is compressed.
pe_prebuilt launcher_image_read(const fs::path &runtime, bool windowed) {
  const fs::path image_path = runtime / (windowed ? windowed_image_file : launcher_image_file);
  return pe_prebuilt_read(file_bytes(image_path), in_quotes(image_path));
}

// Completes the launcher image written into exe, whose payload section holds the payload
// behind room for the head: the launcher texts and file table behind the payload, the head in
// its room, and the resources (manifest, icon, version). The icon is the copy checked by
// icon_read, so a file changed since cannot slip in.
void launcher_finish(const options &o, const build_texts &texts, std::uint64_t payload_size,
                     const std::optional<std::string> &icon, pe_launcher_stream &launcher, output_file &exe) {
  payload_section_parts parts = payload_section_parts_make(texts, payload_size);
  launcher.contents(parts.tail.data(), parts.tail.size());
  const std::string manifest = manifest_text(o.execution_level, o.utf8_code_page);
  launcher.finish(
      parts.head, [&](std::uint32_t rva) { return resource_section(rva, texts, manifest, icon); },
      [&](std::uint64_t offset, const void *data, std::size_t size) { exe.write_at(offset, data, size); });
}

// The bytes of the file that --list or --extract (option) reads a payload from.
std::vector<unsigned char> payload_file_read(const std::string &option, const fs::path &file) {
  std::error_code error;
  if (fs::is_directory(file, error))
    throw pack_error(option + " " + in_quotes(file) + " is a directory; give a launcher executable or a payload file");
  return file_bytes(file);
}

// "--list FILE": what the file carries (listing_show), on standard output.
void list_show(const fs::path &file) { listing_show(payload_file_read("--list", file), std::cout); }

// The icon file's bytes, refused with one line unless they are an icon.
std::string icon_read(const fs::path &path) {
  std::vector<unsigned char> bytes = file_bytes(path);
  std::string problem = icon_problem(bytes);
  if (!problem.empty()) throw pack_error("--icon " + in_quotes(path) + " is not an icon file: " + problem);
  return std::string(bytes.begin(), bytes.end());
}

// The seconds since start, as the summaries show them.
std::string seconds_since(std::chrono::steady_clock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return text;
}

// "--extract FILE DIR": the packed files written into DIR, a new folder, and a line saying so.
void extract_run(const options &o, std::chrono::steady_clock::time_point start) {
  extraction_totals totals = payload_extract(payload_file_read("--extract", *o.extract), *o.extract_dir);
  if (o.quiet) return;
  std::cerr << "stowaway-pack: " << shown(o.extract_dir->u8string()) << ": " << totals.files << " file"
            << (totals.files == 1 ? "" : "s") << ", " << totals.bytes << " bytes extracted in " << seconds_since(start)
            << "\n";
}

// The line every pack ends with: what went in (the files packed, or a linked payload as one
// file), the payload it became with its share of what went in, the whole launcher file when one
// was written (its image and resources around the payload: the size to ship), how long it took.
void summary_show(const fs::path &main_output, bool launcher_written, std::size_t files, std::uint64_t input_bytes,
                  std::uint64_t payload_bytes, const std::string &main_chosen, const std::string &launcher_chosen,
                  std::chrono::steady_clock::time_point start) {
  char line[512];
  std::snprintf(line, sizeof line, "%zu file%s, %ju bytes -> payload %ju bytes (%.1f%%)", files, files == 1 ? "" : "s",
                static_cast<std::uintmax_t>(input_bytes), static_cast<std::uintmax_t>(payload_bytes),
                input_bytes ? 100.0 * static_cast<double>(payload_bytes) / static_cast<double>(input_bytes) : 0.0);
  std::cerr << "stowaway-pack: " << shown(main_output.filename().string()) << ": " << line;
  if (launcher_written) {
    std::error_code error;
    std::uintmax_t launcher_bytes = fs::file_size(main_output, error);
    if (!error) std::cerr << ", launcher " << launcher_bytes << " bytes";
  }
  std::cerr << ", in " << seconds_since(start);
  if (!main_chosen.empty())
    std::cerr << "; main program " << shown(main_chosen) << " (no main.dll; the only .exe at the top)";
  if (!launcher_chosen.empty()) std::cerr << "; " << launcher_chosen;
  std::cerr << "\n";
}

// The files to pack for --stamp, looked at but not opened: the stamp may say there is nothing to
// pack. Should there be problems, they are reported as a pack reports them, the files that
// cannot be read among them.
std::vector<entry> stamped_entries_collect(const options &o) {
  try {
    return entries_collect(o.inputs, o.main_name, o.main_named, false);
  } catch (const pack_error &) {
    entries_collect(o.inputs, o.main_name, o.main_named);
    throw;
  }
}

// The digest of what a pack reads, as the stamp records it (stamp.h): the command line as given,
// the files packed, the other files read, and the folders DLLs are collected from.
std::string stamp_inputs_digest_of(const options &o, std::vector<std::string> arguments,
                                   const std::vector<entry> &entries, const fs::path &runtime) {
  stamp_inputs inputs;
  inputs.arguments = std::move(arguments);
  inputs.entries = &entries;
  if (o.link_payload) inputs.files.push_back(*o.link_payload);
  inputs.files.push_back(self_path());
  if (!runtime.empty())
    for (const char *file : runtime_file_names) inputs.files.push_back(runtime / file);
  if (o.icon) inputs.files.push_back(*o.icon);
  inputs.dll_path = o.dll_path;
  return stamp_inputs_digest(inputs);
}

int run(int argc, char **argv) {
  const auto start = std::chrono::steady_clock::now();
  // As given: the options parsed below reorder argv.
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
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
  if (o.extract) {
    extract_run(o, start);
    return 0;
  }
  const std::vector<output_spec> output_specs = outputs_of(o);
  {
    // The stamp is held to the outputs' rules: inside a directory packed, say, it would be a
    // changed file at every build.
    std::vector<output_spec> written = output_specs;
    if (o.stamp) written.push_back({"--stamp", *o.stamp, false});
    outputs_check(o, written);
  }
  const fs::path &main_output = output_specs.front().path;
  build_texts texts = build_texts_resolve(o.texts, main_output);
  texts.run_dir = o.run_dir;
  fs::path runtime = o.output ? runtime_resolve(o) : fs::path();
  std::optional<std::string> icon;
  if (o.icon) icon = icon_read(*o.icon);
  // With --stamp, a pack only when something has changed since the one that wrote the stamp,
  // which is known before any output is opened. Without, the outputs are opened first, so that a
  // folder that takes no file is found before the files are examined.
  std::vector<entry> entries;
  std::string inputs_digest;
  std::vector<fs::path> written;
  for (const output_spec &spec : output_specs) written.push_back(spec.path);
  if (o.stamp) {
    if (!o.link_payload) entries = stamped_entries_collect(o);
    inputs_digest = stamp_inputs_digest_of(o, arguments, entries, runtime);
    if (stamp_current(*o.stamp, stamp_text(inputs_digest, written))) return 0;
    entries_open_check(entries);
  }

  // Every output is opened under a temporary name beside its target first, in its folder made if
  // need be, so a directory that cannot be written is found before anything is compressed; they
  // appear together at the end. Declared first, dirs outlives the outputs, and removes the
  // folders it made once their temporary files are gone, should the pack fail.
  output_dirs dirs;
  std::vector<std::unique_ptr<output_file>> outputs;
  output_file *exe_output = nullptr, *payload_output = nullptr;
  for (const output_spec &spec : output_specs) {
    dirs.make(spec.path, spec.option);
    outputs.push_back(std::make_unique<output_file>(spec.path, spec.option));
    (spec.executable ? exe_output : payload_output) = outputs.back().get();
  }

  // The launcher image is written as the payload is made, into its payload section; its
  // prebuilt image is read once everything else has been checked.
  std::optional<pe_prebuilt> image;
  std::optional<pe_launcher_stream> launcher;
  std::optional<payload_sink> sink;
  // The windowed launcher when asked for, or for a main program that opens windows; the summary
  // says so whenever it is the one.
  bool windowed = o.launcher == launcher_choice::windowed;
  std::string launcher_chosen;
  auto payload_start = [&] {
    if (exe_output) {
      image = launcher_image_read(runtime, windowed);
      launcher.emplace(*image, [exe_output](const void *data, std::size_t size) {
        interrupt_check();
        exe_output->write(data, size);
      });
    }
    sink.emplace(launcher ? &*launcher : nullptr, payload_output);
  };
  std::uint64_t input_bytes = 0;
  std::size_t files = 1;
  std::string main_chosen;  // the main program when it was found rather than named
  if (o.link_payload) {
    const fs::path payload = fs::absolute(*o.link_payload);
    std::error_code error;
    if (!fs::is_regular_file(payload, error)) throw pack_error("payload file " + in_quotes(payload) + " not found");
    if (std::string settings = windowed_options_given(o); !settings.empty() && !windowed)
      throw usage_error(settings + ": the windowed launcher's setting, but a linked payload gets the console launcher (add --windowed)");
    file in = file::read_open(payload, "payload file " + in_quotes(payload));
    payload_start();
    std::vector<char> buffer(1 << 20);
    while (std::size_t got = in.read_some(buffer.data(), buffer.size())) sink->write(buffer.data(), got);
    input_bytes = sink->size();
  } else {
    if (!o.stamp) entries = entries_collect(o.inputs, o.main_name, o.main_named);
    // Without --main the main program is main.dll or, failing that, the .exe found at the top.
    if (!o.main_named && name_form(entries.front().display) == main_form::program)
      main_chosen = entries.front().display;
    if (o.launcher == launcher_choice::automatic && main_opens_windows(entries.front())) {
      windowed = true;
      launcher_chosen = "windowed launcher (the main program opens windows; --console for the console one)";
    }
    // The code page is the launcher's manifest's: a packed program runs in a process of its own,
    // under its own manifest, and would never see it.
    if (o.utf8_code_page && name_form(entries.front().display) == main_form::program)
      throw usage_error("--code-page utf8 sets the launcher's own process, and the main program " +
                        in_quotes(entries.front().display) +
                        " runs in a process of its own under its own manifest: give the program itself the "
                        "UTF-8 code page (activeCodePage in its manifest)");
    if (std::string settings = windowed_options_given(o); !settings.empty() && o.output && !windowed)
      throw usage_error(settings + ": the windowed launcher's setting, but the main program " +
                        in_quotes(entries.front().display) + " gets the console launcher (add --windowed)");
    // What becomes a launcher is checked as Windows will load it; a payload alone is data (for
    // --link-payload, which takes whatever it is given).
    if (o.output && !o.skip_checks) {
      std::vector<std::string> added = program_check(entries, o.system_dlls, o.dll_path);
      if (!added.empty() && !o.quiet) {
        std::string listed;
        for (const std::string &dll : added) listed += (listed.empty() ? "" : ", ") + shown(dll);
        std::cerr << "stowaway-pack: added from --dll-path: " << listed << "\n";
      }
    }
    files = entries.size();
    for (const entry &e : entries) input_bytes += e.size;
    o.compress.progress = !o.quiet && stderr_terminal();
    o.compress.content_hashes = o.cache;
    payload_start();
    payload_info written =
        payload_write(entries, o.compress, [&](const void *data, std::size_t size) { sink->write(data, size); });
    if (o.cache) texts.cache_table = cache_table_bytes(entries, written.content_hashes);
  }
  texts.payload_id = payload_id_text(sink->digest());

  if (windowed && launcher_chosen.empty()) launcher_chosen = "windowed launcher";
  if (o.quiet_errors) texts.launcher_flags |= PAYLOAD_SECTION_FLAG_QUIET_ERRORS;
  if (!o.progress_window) texts.launcher_flags |= PAYLOAD_SECTION_FLAG_NO_PROGRESS;
  if (launcher) launcher_finish(o, texts, sink->size(), icon, *launcher, *exe_output);
  for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i]->commit(output_specs[i].executable);
  dirs.keep();
  // Written last: should the pack stop before, the old stamp does not match what it left.
  if (o.stamp) stamp_write(*o.stamp, stamp_text(inputs_digest, written));
  if (!o.quiet)
    summary_show(main_output, exe_output != nullptr, files, input_bytes, sink->size(), main_chosen,
                 exe_output ? launcher_chosen : "", start);
  return 0;
}

int main_guarded(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const usage_error &error) {
    std::cerr << error.details << "stowaway-pack: error: " << error.what() << "\n";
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
