// Lists a payload by decoding it the way the launcher does, but checking every rule and
// reporting damage instead of stopping at the first record it needs.
#include "pack/listing.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <zstd.h>

#include "common/payload_section.h"
#include "pack/format.h"
#include "pack/names.h"
#include "pack/error.h"
#include "pack/payload_section.h"
#include "pack/pe.h"
#include "pack/program.h"
#include "pack/system_dlls.h"

namespace pack {

namespace {

using format::le_get;

// This deleter lets the unique_ptr free the zstd context on every exit, including the exceptions
// that refill throws.
struct dctx_free {
  void operator()(ZSTD_DCtx *dctx) const { ZSTD_freeDCtx(dctx); }
};

// Decoded bytes on demand, with the end of the frame as a hard stop.
class frame_reader {
 public:
  // in_ covers everything after the header, fill and trailer included. The decoder stops at the
  // frame's end by itself. window_ is zstd's recommended output chunk, so one refill yields at
  // most that many bytes.
  frame_reader(const unsigned char *frame, std::size_t size)
      : dctx_(ZSTD_createDCtx()), in_{frame, size, 0}, window_(ZSTD_DStreamOutSize()) {
    if (!dctx_) throw pack_error("zstd: cannot create a decompression context");
    // The launcher's decoder runs with the default limits; so does this one.
    ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_windowLogMax, format::window_log_max);
  }

  // Up to most bytes (most > 0) of what has decoded, in place and valid until the next call;
  // 0 when the frame ends first.
  std::size_t take(const unsigned char **data, std::uint64_t most) {
    // A new chunk is decoded only once every byte of the last one has been handed out. Each refill
    // overwrites window_, which is why an earlier pointer lasts only until the next call.
    if (have_ == used_ && !refill()) return 0;
    // Here have_ = 100, used_ = 90 and most = 25 give count 10. The next call then refills. The
    // count never exceeds have_ - used_, a size_t, so the cast keeps its value.
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(most, have_ - used_));
    *data = window_.data() + used_;
    used_ += count;
    // consumed_ counts every byte handed out, so at the end marker it equals the decoded stream's
    // length.
    consumed_ += count;
    return count;
  }

  // Fills destination completely, or returns false when the frame ends first.
  bool read(void *destination, std::size_t count) {
    auto *out = static_cast<unsigned char *>(destination);
    // A loop is needed because take may return less than asked: a 2-byte name unit can straddle
    // two chunks.
    while (count > 0) {
      const unsigned char *data = nullptr;
      std::size_t got = take(&data, count);
      // Bytes already copied stay in destination, but callers treat false as the archive ending
      // early.
      if (got == 0) return false;
      std::memcpy(out, data, got);
      out += got;
      count -= got;
    }
    return true;
  }

  bool frame_done() const { return done_; }
  std::uint64_t consumed() const { return consumed_; }

 private:
  // The loop is needed because a decode step can consume input and produce no output. It returns
  // only with output in hand or after the frame has ended.
  bool refill() {
    while (!done_) {
      ZSTD_outBuffer out{window_.data(), window_.size(), 0};
      std::size_t result = ZSTD_decompressStream(dctx_.get(), &out, &in_);
      if (ZSTD_isError(result)) throw pack_error(std::string("the frame does not decode: ") + ZSTD_getErrorName(result));
      // A result of 0 means the frame is fully decoded and flushed. Output from this same step is
      // still returned below, and the next refill then returns false.
      if (result == 0) done_ = true;
      else if (out.pos == 0 && in_.pos == in_.size) throw pack_error("the frame is truncated");
      // The whole window is replaced: have_ is the new chunk's length and handing out restarts at
      // its first byte.
      if (out.pos > 0) {
        have_ = out.pos;
        used_ = 0;
        return true;
      }
    }
    // This is reached only once done_ is set, so the frame has nothing more to give.
    return false;
  }

  std::unique_ptr<ZSTD_DCtx, dctx_free> dctx_;
  ZSTD_inBuffer in_;
  std::vector<unsigned char> window_;
  std::size_t have_ = 0, used_ = 0;
  std::uint64_t consumed_ = 0;
  bool done_ = false;
};

// Notes the records that are programs or DLLs ("MZ" first); the data passes by.
class modules_note : public record_visitor {
 public:
  // The first bytes are reset for every record, so one entry's bytes never leak into the next
  // one's test.
  void record_begin(const listed_entry &, std::size_t index) override {
    index_ = index;
    first_.clear();
  }
  void record_data(const unsigned char *data, std::size_t size) override {
    // Only the first two bytes are kept, gathered across pieces. A one-byte first piece gets its
    // second byte from the next call.
    while (size > 0 && first_.size() < 2) {
      first_.push_back(*data++);
      --size;
    }
  }
  void record_end() override {
    // An entry shorter than two bytes gives fewer bytes to test. Indices are added in archive
    // order, so modules comes out ascending.
    if (pe_looks_like(first_.data(), first_.size())) modules.push_back(index_);
  }
  std::vector<std::size_t> modules;

 private:
  std::size_t index_ = 0;
  std::vector<unsigned char> first_;
};

// Holds one noted module's bytes at a time, and hands them to show when its record ends; other
// data passes by.
class module_each : public record_visitor {
 public:
  // listing must come from payload_list over the same bytes, so that its modules indices match
  // this walk's record numbers.
  module_each(const payload_listing &listing, std::function<void(std::size_t, const std::vector<unsigned char> &)> show)
      : listing_(listing), show_(std::move(show)) {}
  void record_begin(const listed_entry &entry, std::size_t index) override {
    // Since modules is ascending and records arrive in order, comparing against the next noted
    // index alone finds each module, and next_ only moves forward.
    keeping_ = next_ < listing_.modules.size() && listing_.modules[next_] == index;
    index_ = index;
    bytes_ = {};
    // The size has been decoded once already (payload_list), and the frame backs it.
    if (keeping_ && entry.size == listing_.entries[index].size) bytes_.reserve(static_cast<std::size_t>(entry.size));
  }
  void record_data(const unsigned char *data, std::size_t size) override {
    if (keeping_) bytes_.insert(bytes_.end(), data, data + size);
  }
  void record_end() override {
    if (!keeping_) return;
    ++next_;
    // show_ gets the module's complete bytes. Clearing them afterwards means only one module is
    // held at a time.
    show_(index_, bytes_);
    bytes_ = {};
  }

 private:
  const payload_listing &listing_;
  std::function<void(std::size_t, const std::vector<unsigned char> &)> show_;
  std::size_t next_ = 0, index_ = 0;
  bool keeping_ = false;
  std::vector<unsigned char> bytes_;
};

// How messages name an entry of a payload: its number and its name.
std::string entry_shown(std::size_t index, const std::u16string &name) {
  // Numbers count from 1, so index 0 is shown as "entry 1". An empty optional from utf16_to_utf8
  // is shown as invalid UTF-16.
  std::optional<std::string> text = utf16_to_utf8(name);
  return "entry " + std::to_string(index + 1) + " " + (text ? in_quotes(*text) : "(name is not valid UTF-16)");
}

// Why the launcher refuses the name of the entry that follows those before (which names has
// met), as listed_entry::problem says it; empty when it writes it.
std::string entry_problem(const std::vector<listed_entry> &before, const std::u16string &name, names_check &names) {
  // before.size() is the index this entry will receive once it is appended.
  const std::string shown = entry_shown(before.size(), name);
  // Every name is added before its own problem is checked, so a refused name still counts when
  // later names are tested for clashes.
  std::optional<name_clash> clash = names.add(name);
  // A name's own problem is reported in place of any clash it also has.
  if (std::string problem = name_problem(name); !problem.empty()) return shown + " " + problem;
  if (!clash) return {};
  const std::u16string &earlier = before[clash->earlier].name;
  const std::string earlier_shown = entry_shown(clash->earlier, earlier);
  // One file means either the exact same name or names that differ only in case.
  if (clash->what == name_clash::kind::one_file)
    return earlier_shown + " and " + shown +
           (earlier == name ? " have the same name" : " differ only in case and would be one file on Windows");
  // Otherwise a file's name is a directory of the other entry. The wording puts whichever entry is
  // the file first, whatever their order.
  return "file " + (clash->earlier_is_file ? earlier_shown : shown) + " and a directory of " +
         (clash->earlier_is_file ? shown : earlier_shown) + " would share one name on Windows";
}

}  // namespace

// Bytes that start with the header are a payload file as a whole. Anything else must carry a
// payload section, or the call throws.
payload_place payload_find(const std::vector<unsigned char> &bytes) {
  if (bytes.size() >= format::header_size && std::memcmp(bytes.data(), format::header, format::header_size) == 0)
    return {0, bytes.size()};
  std::optional<payload_section_contents> section = payload_section_read(bytes);
  if (!section) throw pack_error("no payload found (neither a payload file nor a launcher that holds one)");
  return {section->payload_offset, section->payload_length};
}

payload_listing payload_walk(const std::vector<unsigned char> &bytes, payload_place place, record_visitor &visitor) {
  payload_listing listing;
  const std::size_t offset = place.offset;
  // The length is compared against the room left after offset instead of adding offset + length,
  // so the test cannot overflow.
  if (offset > bytes.size() || place.length > bytes.size() - offset) throw pack_error("the payload runs past the file's end");
  // The length is tested before memcmp, so memcmp never reads past the payload's end.
  if (place.length < format::header_size || std::memcmp(bytes.data() + offset, format::header, format::header_size) != 0)
    throw pack_error("the payload header \"QEW\" is missing");
  const unsigned char *frame = bytes.data() + offset + format::header_size;
  const std::size_t end = offset + static_cast<std::size_t>(place.length);
  std::size_t available = end - offset - format::header_size;

  ZSTD_frameHeader header;
  // A result of 0 means the frame header was read in full. A skippable frame fails the frame type
  // test.
  std::size_t header_result = ZSTD_getFrameHeader(&header, frame, available);
  if (ZSTD_isError(header_result) || header_result != 0 || header.frameType != ZSTD_frame)
    throw pack_error("no zstd frame follows the payload header");
  if (header.dictID != 0) throw pack_error("the frame names a dictionary");
  // A window over the limit is refused here, before decoding. The reader enforces the same limit
  // through ZSTD_d_windowLogMax.
  if (header.windowSize > format::window_size_max) 
    throw pack_error("the frame's window is larger than 2^" + std::to_string(format::window_log_max) + " bytes");

  frame_reader reader(frame, available);
  names_check names;
  for (;;) {
    listed_entry e;
    for (;;) {
      unsigned char unit[format::unit_width];
      if (!reader.read(unit, sizeof unit)) throw pack_error("the archive ends inside a name (no end marker)");
      char16_t c = static_cast<char16_t>(le_get(unit, sizeof unit));
      if (c == 0) break;
      // The length is tested before each unit is appended, so a name of exactly name_max_units
      // units passes. Only a further non-NUL unit fails.
      if (e.name.size() == name_max_units)
        throw pack_error("entry " + std::to_string(listing.entries.size() + 1) + " has a name longer than 1023 units");
      e.name.push_back(c);
    }
    // A NUL as the first unit is the end marker, which has no size after it.
    if (e.name.empty()) break;
    unsigned char size[format::size_width];
    if (!reader.read(size, sizeof size)) throw pack_error("the archive ends inside the size of an entry");
    e.size = le_get(size, sizeof size);
    // The problem is known before any data, so record_begin sees it. A refused name does not stop
    // the walk.
    e.problem = entry_problem(listing.entries, e.name, names);
    visitor.record_begin(e, listing.entries.size());
    // Data goes to the visitor straight from the decoder's window, without a copy. left is 64-bit,
    // and take limits each piece to what has decoded.
    for (std::uint64_t left = e.size; left > 0;) {
      const unsigned char *data = nullptr;
      std::size_t got = reader.take(&data, left);
      if (got == 0) throw pack_error("the archive ends inside the data of an entry");
      visitor.record_data(data, got);
      left -= got;
    }
    visitor.record_end();
    listing.entries.push_back(std::move(e));
  }
  // Nothing past the end marker has been read yet, so this is exactly the archive stream's length.
  listing.stream_size = reader.consumed();
  if (listing.entries.empty()) throw pack_error("the archive holds no entries");
  unsigned char extra;
  // A one-byte probe: if it succeeds, decoded bytes lie beyond the end marker.
  if (reader.read(&extra, 1)) throw pack_error("bytes follow the archive's end marker");
  if (!reader.frame_done()) throw pack_error("the frame does not end after the archive");

  // zstd finds where the frame ends within the available bytes. The trailer's place is computed
  // from that length.
  std::size_t frame_size = ZSTD_findFrameCompressedSize(frame, available);
  if (ZSTD_isError(frame_size)) throw pack_error("the frame's end cannot be found");
  listing.frame_size = frame_size;
  std::uint64_t trailer = format::trailer_offset(frame_size);
  if (offset + trailer + format::trailer_size > end) throw pack_error("the payload trailer is missing");
  // Every byte between the frame's end and the trailer must be zero.
  for (std::size_t i = offset + format::header_size + frame_size; i < offset + trailer; ++i)
    if (bytes[i] != 0) throw pack_error("the fill behind the frame is not zero");
  // The trailer must hold its own offset from the payload's first byte.
  if (le_get(bytes.data() + offset + trailer, format::trailer_size) != trailer)
    throw pack_error("the payload trailer does not hold its own offset");
  listing.payload_size = format::payload_size(frame_size);
  // The layout's computed size must equal the length given, so no bytes follow the trailer.
  if (listing.payload_size != place.length) throw pack_error("bytes follow the payload trailer");
  return listing;
}

payload_listing payload_list(const std::vector<unsigned char> &bytes, payload_place place) {
  modules_note note;
  payload_listing listing = payload_walk(bytes, place, note);
  listing.modules = std::move(note.modules);
  return listing;
}

// This returns the error instead of throwing it, so each caller throws it where the problem is
// known.
pack_error payload_unsafe(const std::string &problem) {
  return pack_error("the payload is unsafe: " + problem + "; the launcher refuses it");
}

payload_listing payload_list_show(const std::vector<unsigned char> &bytes, std::ostream &out) {
  payload_listing listing = payload_list(bytes, payload_find(bytes));
  std::uint64_t data = 0;
  const std::string *unsafe = nullptr;  // the first name the launcher refuses, and why
  // Every entry is printed, with the totals, before any throw, so a refused payload is still
  // listed in full. unsafe points into listing.entries, which does not change here.
  for (const listed_entry &e : listing.entries) {
    std::optional<std::string> name = utf16_to_utf8(e.name);
    out << e.size << ' ' << (name ? shown(*name) : "(name is not valid UTF-16)") << '\n';
    data += e.size;
    if (!unsafe && !e.problem.empty()) unsafe = &e.problem;
  }
  out << listing.entries.size() << " entries, " << data << " bytes of data, archive stream "
      << listing.stream_size << " bytes, frame " << listing.frame_size << " bytes, payload "
      << listing.payload_size << " bytes\n";
  // The launcher stops at such a name before writing it, so the payload cannot run.
  if (unsafe) throw payload_unsafe(*unsafe);
  return listing;
}

namespace {

// The text of the first element named tag in xml (the manifest the packer writes, or another
// one): its attribute's value when attribute is given, else its content; empty when absent.
std::string manifest_value(const std::string &xml, const std::string &tag, const std::string &attribute) {
  // A plain text search, not XML parsing. For <x level="a"/>, the tag x with attribute level gives
  // "a". Content is the text from the tag's '>' up to the next '<'.
  std::size_t at = xml.find("<" + tag);
  if (at == std::string::npos) return "";
  std::size_t end = xml.find('>', at);
  if (end == std::string::npos) return "";
  if (!attribute.empty()) {
    std::size_t value = xml.find(attribute + "=\"", at);
    // An attribute found past the opening tag's '>' belongs to some later element, so it counts as
    // absent.
    if (value == std::string::npos || value > end) return "";
    value += attribute.size() + 2;
    return xml.substr(value, xml.find('"', value) - value);
  }
  std::size_t close = xml.find('<', end);
  return close == std::string::npos ? "" : xml.substr(end + 1, close - end - 1);
}

}  // namespace

// An image that cannot be read gets one line instead of an exception, so the rest of --list still
// prints.
void launcher_settings_show(const std::vector<unsigned char> &launcher, std::ostream &out) {
  pe_image image;
  try {
    image = pe_read(launcher.data(), launcher.size());
  } catch (const pack_error &error) {
    out << "launcher image: cannot be read: " << error.what() << "\n";
    return;
  }
  out << "icon: " << (image.icon ? "yes" : "none") << "\n";
  if (image.manifest.empty()) {
    out << "manifest: none\n";
    return;
  }
  std::string level = manifest_value(image.manifest, "requestedExecutionLevel", "level");
  std::string code_page = manifest_value(image.manifest, "activeCodePage", "");
  std::string long_paths = manifest_value(image.manifest, "longPathAware", "");
  // Another tool's manifest may hold anything there.
  out << "manifest: execution level " << (level.empty() ? "(none)" : shown(level)) << ", code page "
      << (code_page.empty() ? "(the system's)" : shown(code_page)) << ", long paths "
      << (long_paths == "true" ? "yes" : "no") << "\n";
}

void modules_imports_show(const std::vector<unsigned char> &bytes, const payload_listing &listing, std::ostream &out) {
  if (listing.modules.empty()) return;
  std::vector<std::u16string> names;
  // These are the packed names: an import that packed_find finds among them is left out of the
  // line.
  for (const listed_entry &e : listing.entries) names.push_back(e.name);
  out << "imports from outside the payload:\n";
  module_each each(listing, [&](std::size_t index, const std::vector<unsigned char> &module) {
    std::optional<std::string> name = utf16_to_utf8(listing.entries[index].name);
    std::string name_shown = name ? shown(*name) : "(name is not valid UTF-16)";
    pe_image image;
    try {
      image = pe_read(module.data(), module.size());
    } catch (const pack_error &error) {
      // Data that merely starts like an image is no module; a damaged DLL or program is shown.
      if (name && name_form(*name)) out << "  " << name_shown << ": (cannot be read: " << error.what() << ")\n";
      return;
    }
    out << "  " << name_shown << ":";
    std::string line;
    // The first pass covers ordinary imports and the second delay-loaded ones, so delay-loaded
    // DLLs come last, each marked.
    for (int delayed = 0; delayed < 2; ++delayed)
      for (const std::string &dll : delayed ? image.delay_imports : image.imports) {
        if (packed_find(names, dll) != std::string::npos) continue;
        line += (line.empty() ? " " : ", ") + shown(dll);
        if (delayed) line += " (delay-loaded)";
        if (!system_dll_is(dll, {})) line += " (not a system DLL)";
      }
    out << (line.empty() ? " (none)" : line) << "\n";
  });
  // A second full walk runs, checking the payload as before, while module_each keeps only the
  // module at hand.
  payload_walk(bytes, payload_find(bytes), each);
}

namespace {

// Whether the launcher in bytes is the windowed one: of the GUI subsystem, as the system starts it.
bool launcher_windowed_is(const std::vector<unsigned char> &bytes) {
  // A launcher whose image cannot be read is taken as the console one.
  try {
    return pe_read(bytes.data(), bytes.size()).subsystem == pe_subsystem_gui;
  } catch (const pack_error &) {
    return false;
  }
}

}  // namespace

void listing_show(const std::vector<unsigned char> &bytes, std::ostream &out) {
  payload_listing listing = payload_list_show(bytes, out);
  // A payload file carries no template.
  std::optional<payload_section_contents> section = payload_section_read(bytes);
  // A payload file has no section, so its listing ends with the entries and totals.
  if (!section) return;
  out << "run directory: " << shown(section->texts.front()) << "\n";
  out << "payload id: " << shown(section->texts.back()) << "\n";
  if (launcher_windowed_is(bytes)) {
    const bool quiet_errors = section->launcher_flags & PAYLOAD_SECTION_FLAG_QUIET_ERRORS;
    out << "launcher: windowed (no console; its messages go to the console it was started from, else "
        << (quiet_errors ? "nowhere: --quiet-errors" : "into a box") << ")\n";
    out << "progress window: "
        << (section->launcher_flags & PAYLOAD_SECTION_FLAG_NO_PROGRESS ? "no (--no-progress)"
                                                                       : "while a first start unpacks for over 0.5 s")
        << "\n";
  } else {
    out << "launcher: console\n";
  }
  out << "kept run directory: "
      << (section->table_files > 0
              ? "yes, checked against a table of " + std::to_string(section->table_files) + " files"
              : "no")
      << "\n";
  launcher_settings_show(bytes, out);
  modules_imports_show(bytes, listing, out);
}

}  // namespace pack
