// Writes a payload's files out: into a folder of its own beside the target, filled as the frame
// decodes, and renamed into place once the whole payload has passed every check.
#include "pack/extraction.h"

#include <algorithm>
#include <optional>
#include <string>

#include "pack/error.h"
#include "pack/file.h"
#include "pack/interrupt.h"
#include "pack/listing.h"
#include "pack/names.h"
#include "pack/output_file.h"
#include "pack/platform.h"

namespace pack {

namespace {

// The folder an extraction fills and has not yet handed over, removed with everything in it
// when it is dropped unless kept.
class extraction_scratch {
 public:
  extraction_scratch() = default;
  extraction_scratch(const extraction_scratch &) = delete;
  extraction_scratch &operator=(const extraction_scratch &) = delete;
  ~extraction_scratch() {
    std::error_code ignored;
    if (!kept_ && !folder_.empty()) fs::remove_all(folder_, ignored);
  }

  // Makes the folder to fill, new and private, beside target: ".NAME." and a unique suffix.
  const fs::path &folder_make(const fs::path &target) {
    fs::path hidden = ".";
    hidden += target.filename();
    hidden += ".";
    std::string why;
    if (!unique_dir_create(target.parent_path() / hidden, &folder_, &why))
      throw pack_error("cannot create " + in_quotes(target) + ": no new folder can be made beside it (" + why + ")");
    return folder_;
  }

  // Renames the filled folder to target, which must still not exist, and keeps what was made.
  void keep_as(const fs::path &target) {
    std::string why;
    if (!dir_rename_new(folder_, target, &why)) throw pack_error("cannot create " + in_quotes(target) + ": " + why);
    kept_ = true;
  }

 private:
  fs::path folder_;
  bool kept_ = false;
};

// Writes each record as a file below folder, which only this extraction fills; messages name
// the file by its place below target, where it is meant to end up.
class files_write : public record_visitor {
 public:
  files_write(fs::path folder, fs::path target) : folder_(std::move(folder)), target_(std::move(target)) {}

  void record_begin(const listed_entry &entry, std::size_t) override {
    // Checked here too, for records without data.
    interrupt_check();
    // The launcher stops at such a name before writing anything.
    if (!entry.problem.empty()) throw payload_unsafe(entry.problem);
    // A name that passed holds no unpaired surrogate, and no component that is empty, leads
    // up, names a drive or a device, or holds a slash: it stays below the folder.
    std::string relative = *utf16_to_utf8(entry.name);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const fs::path path = fs::u8path(relative);
    std::error_code error;
    fs::create_directories(folder_ / path.parent_path(), error);
    if (error) throw pack_error("cannot create " + in_quotes(target_ / path.parent_path()) + ": " + error.message());
    out_.emplace(file::new_create(folder_ / path, in_quotes(target_ / path)));
    ++totals.files;
  }

  void record_data(const unsigned char *data, std::size_t size) override {
    interrupt_check();
    out_->write(data, size);
    totals.bytes += size;
  }

  // Closed now, so that a failed close (a full disk reported late) fails the extraction.
  void record_end() override {
    out_->close();
    out_.reset();
  }

  extraction_totals totals;

 private:
  fs::path folder_, target_;
  std::optional<file> out_;  // the record being written
};

}  // namespace

extraction_totals payload_extract(const std::vector<unsigned char> &bytes, const fs::path &dir) {
  // "out/" names the folder "out".
  const fs::path target = dir.has_filename() ? dir : dir.parent_path();
  std::error_code error;
  if (target.empty()) throw pack_error("no folder to extract into");
  if (fs::exists(fs::symlink_status(target, error)))
    throw pack_error(in_quotes(dir) + " exists already: extraction writes a new folder");
  const payload_place place = payload_find(bytes);
  // The parents made for the target go last, each only when empty again (a file someone else
  // put there keeps it); the scratch folder before them, once the file being written is closed.
  output_dirs parents;
  parents.make(target, "--extract");
  extraction_scratch scratch;
  files_write writer(scratch.folder_make(target), target);
  payload_walk(bytes, place, writer);
  // An interrupt that came during the last checks still leaves nothing.
  interrupt_check();
  scratch.keep_as(target);
  parents.keep();
  return writer.totals;
}

}  // namespace pack
