// Manifest, version resource script and the assembly source with the payload and build texts.
#include "pack/resources.h"

#include <cstdio>
#include <vector>

#include "common/payload_section.h"
#include "pack/names.h"
#include "pack/error.h"
#include "pack/payload_section.h"

namespace pack {

namespace {

std::u16string text_units(const std::string &text, const char *what) {
  std::optional<std::u16string> units = utf8_to_utf16(text);
  if (!units) throw pack_error(std::string(what) + " text is not valid UTF-8");
  return *units;
}

std::string hex4(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04x", value);
  return buffer;
}

// A wide string literal windres reads back unit for unit: printable ASCII stays readable,
// everything else (quotes and backslashes included) becomes a \x escape of four digits.
std::string rc_wide_literal(const std::string &text, const char *what) {
  std::string out = "L\"";
  for (char16_t unit : text_units(text, what)) {
    if (unit >= 0x20 && unit < 0x7F && unit != u'"' && unit != u'\\')
      out.push_back(static_cast<char>(unit));
    else
      out += "\\x" + hex4(unit);
  }
  return out + "\"";
}

// A path inside a double-quoted string of windres or as.
std::string quoted_path(const std::filesystem::path &path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::array<std::uint16_t, 4> version_parse(const std::string &text, const std::string &option) {
  std::array<std::uint16_t, 4> parts{};
  auto refuse = [&] {
    throw pack_error(option + " " + in_quotes(text) +
                     " is not a version: expected up to four dot-separated numbers 0..65535");
  };
  std::size_t part = 0, at = 0;
  for (;;) {
    std::size_t digits = 0;
    unsigned long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<unsigned long>(text[at++] - '0');
      if (value > 65535) refuse();
      ++digits;
    }
    if (digits == 0) refuse();
    parts[part++] = static_cast<std::uint16_t>(value);
    if (at == text.size()) return parts;
    if (text[at] != '.' || part == parts.size()) refuse();
    ++at;
  }
}

std::string manifest_text(const std::string &execution_level, bool utf8_code_page) {
  // The active code page setting is read by Windows 10 1903 and later; older systems ignore it.
  const std::string code_page =
      utf8_code_page
          ? "\n      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>"
          : "";
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Mini" version="1.0.0.0"/>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level=")" + execution_level + R"(" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)" +
         code_page + R"(
    </windowsSettings>
  </application>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <!-- Windows Vista -->
      <supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>
      <!-- Windows 7 -->
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
      <!-- Windows 8 -->
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
      <!-- Windows 8.1 -->
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <!-- Windows 10 and 11 -->
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
</assembly>
)";
}

std::string icon_problem(const std::vector<unsigned char> &bytes) {
  // ICONDIR: reserved 0, type 1 (2 is a cursor), the image count; then one 16-byte
  // ICONDIRENTRY per image, whose last two fields are the image's size and file offset.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint64_t>(u16(at)) | static_cast<std::uint64_t>(u16(at + 2)) << 16;
  };
  if (bytes.size() < 6) return "it is shorter than an icon header";
  if (u16(0) != 0 || u16(2) != 1) return "it does not start with an icon header";
  std::size_t count = u16(4);
  if (count == 0) return "it holds no image";
  std::size_t images = 6 + 16 * count;
  if (images > bytes.size()) return "its header lists " + std::to_string(count) + " images, but the file ends first";
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t size = u32(6 + 16 * i + 8), offset = u32(6 + 16 * i + 12);
    if (size == 0 || offset < images || offset > bytes.size() || size > bytes.size() - offset)
      return "image " + std::to_string(i + 1) + " lies outside the file";
  }
  return "";
}

std::string rc_text(const build_texts &texts, const std::filesystem::path &manifest_path,
                    const std::filesystem::path &icon_path) {
  auto file_version = version_parse(texts.file_version, "--file-version");
  auto product_version = version_parse(texts.product_version, "--product-version");
  auto numbers = [](const std::array<std::uint16_t, 4> &v) {
    return std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," + std::to_string(v[3]);
  };
  std::vector<std::pair<const char *, const std::string *>> values = {
      {"CompanyName", &texts.company},         {"FileDescription", &texts.description},
      {"FileVersion", &texts.file_version},    {"InternalName", &texts.internal_name},
      {"LegalCopyright", &texts.copyright},    {"OriginalFilename", &texts.original_filename},
      {"ProductName", &texts.product},         {"ProductVersion", &texts.product_version},
  };
  // 24 is RT_MANIFEST; id 1 is the manifest of a process.
  std::string rc = "1 24 " + quoted_path(manifest_path) + "\n\n";
  // The application's icon: the first icon group, which Explorer and the taskbar show.
  if (!icon_path.empty()) rc += "1 ICON " + quoted_path(icon_path) + "\n\n";
  // windres files resources under US English unless told otherwise; the version resource is
  // language neutral, like the translation it declares.
  rc += "LANGUAGE 0, 0\n1 VERSIONINFO\n";
  rc += "FILEVERSION " + numbers(file_version) + "\n";
  rc += "PRODUCTVERSION " + numbers(product_version) + "\n";
  rc += "FILEFLAGSMASK 0x3f\nFILEFLAGS 0x0\nFILEOS 0x40004\nFILETYPE 0x1\nFILESUBTYPE 0x0\n";
  rc += "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    // language neutral, UTF-16\n    BLOCK \"000004b0\"\n    BEGIN\n";
  for (const auto &[key, value] : values)
    rc += "      VALUE \"" + std::string(key) + "\", " + rc_wide_literal(*value, key) + "\n";
  rc += "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x0, 1200\n  END\nEND\n";
  return rc;
}

std::string asm_text(const build_texts &texts, const std::filesystem::path &payload_path, std::uint64_t payload_length) {
  payload_section_parts parts = payload_section_parts_make(texts, payload_length);
  auto bytes_text = [](const std::string &bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      out += i % 16 == 0 ? (i == 0 ? "\t.byte " : "\n\t.byte ") : ", ";
      out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return out + "\n";
  };
  std::string s = "# The payload section of a Stowaway launcher, written by stowaway-pack.\n";
  s += "\t.section " PAYLOAD_SECTION_NAME ",\"dr\"\n";
  s += "\t.globl " + std::string(PAYLOAD_SECTION_SYMBOL_NAME) + "\n\t.p2align 3\n" + PAYLOAD_SECTION_SYMBOL_NAME + ":\n";
  s += bytes_text(parts.head);
  s += "\t.incbin " + quoted_path(std::filesystem::absolute(payload_path)) + "\n";
  if (!parts.tail.empty()) s += bytes_text(parts.tail);
  return s;
}

}  // namespace pack
