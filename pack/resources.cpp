// The launcher's manifest, and the check of an icon file.
#include "pack/resources.h"

namespace pack {

// Builds the launcher's manifest; execution_level goes into the requestedExecutionLevel attribute
// as given, with no escaping, so it has to be a plain level name without quotes.
std::string manifest_text(const std::string &execution_level, bool utf8_code_page) {
  // The active code page setting is read by Windows 10 1903 and later; older systems ignore it.
  const std::string code_page =
      utf8_code_page
          ? "\n      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>"
          : "";
  // The raw string is split in two places: the execution level goes into the attribute, and
  // code_page (empty, or one element on its own line) lands inside windowsSettings, straight after
  // longPathAware.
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
  // Two little-endian u16 reads joined into one value: the bytes 10 00 00 00 give 16.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint64_t>(u16(at)) | static_cast<std::uint64_t>(u16(at + 2)) << 16;
  };
  // The six-byte header is checked first so that the u16 reads below stay inside the vector.
  if (bytes.size() < 6) return "it is shorter than an icon header";
  if (u16(0) != 0 || u16(2) != 1) return "it does not start with an icon header";
  std::size_t count = u16(4);
  if (count == 0) return "it holds no image";
  // The end of the entry table, which is also the lowest offset an image may start at: with 2
  // images, 6 + 16 × 2 = 38.
  std::size_t images = 6 + 16 * count;
  if (images > bytes.size()) return "its header lists " + std::to_string(count) + " images, but the file ends first";
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t size = u32(6 + 16 * i + 8), offset = u32(6 + 16 * i + 12);
    // Since offset is already known not to pass the end, comparing size with bytes.size() - offset
    // cannot wrap, as offset + size could. With 1000 bytes, offset 900 and size 200, 200 > 100
    // refuses it.
    if (size == 0 || offset < images || offset > bytes.size() || size > bytes.size() - offset)
      return "image " + std::to_string(i + 1) + " lies outside the file";
  }
  // An empty string means no problem was found.
  return "";
}

}  // namespace pack
