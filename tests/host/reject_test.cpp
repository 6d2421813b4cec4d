// Bad input: one clear error line, a non-zero exit, and never a new or damaged OUT.exe, whether
// or not an older one was there.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/runtime_files.h"
#include "tests/host/support.h"

// Declared here for background_start, which copies every inherited environment entry from it into
// the child's environment before adding TMPDIR.
extern char **environ;

namespace {

// One row of bad_input_leaves_out_exe_alone: the loop builds the tree, runs the packer on it, then
// expects the exit code, the message on the last stderr line, and an unchanged scratch directory.
struct reject_case {
  // The row's label, shown by SCOPED_TRACE when one of its expectations fails.
  const char *what;
  std::function<void(const fs::path &app)> make;  // builds the tree under app (made empty first)
  std::vector<std::string> args;                  // after APP_DIR -o OUT.exe; "{dir}" is the scratch dir
  // The exit status the packer must end with; the rows use 1 and 2.
  int code;
  std::string message;                            // part of the error line; "{dir}" is the scratch dir
  // Picks "-o" or "--payload-out" in front of OUT.exe in the loop. Rows left false make only a
  // payload, so they need no launcher runtime.
  bool links = false;                             // OUT.exe is a launcher (-o), not a payload
};

// Any file name check only needs a file to exist, so a one-byte "x" is enough unless bytes are
// given.
void put(const fs::path &app, const std::string &name, const std::string &bytes = "x") {
  file_put(app / name, bytes);
}

// A main library the checks accept, so that a row fails for its own reason.
void with_main(const fs::path &app) { put(app, "main.dll", pe_main_library()); }

// Copies a prebuilt PE fixture into the tree. The string is built from the byte range, so zero
// bytes inside the image are kept.
void put_fixture(const fs::path &app, const std::string &name, const std::string &fixture) {
  std::vector<unsigned char> bytes = file_read(pe_fixture(fixture));
  put(app, name, std::string(bytes.begin(), bytes.end()));
}

// An image exporting exports, for machine, a DLL or a program.
pe_spec image_spec(std::vector<std::string> exports, std::uint16_t machine = 0x8664, bool dll = true) {
  // Only exports, machine and dll are set; every other pe_spec field keeps its default. The rows
  // pair machine 0x14C with the "built for x86" message.
  pe_spec spec;
  spec.exports = std::move(exports);
  spec.machine = machine;
  spec.dll = dll;
  return spec;
}

// An application holding one image, name, made from spec.
std::function<void(const fs::path &)> with_image(const std::string &name, const pe_spec &spec) {
  // name and spec are captured by value, because the lambda runs later in the loop, after the
  // temporaries that built the row are gone.
  return [name, spec](const fs::path &app) { put(app, name, pe_build(spec)); };
}

// A main library importing dll, and dll packed beside it with these bytes.
std::function<void(const fs::path &)> with_import(const std::string &dll, const std::string &bytes) {
  // The imported DLL sits at the top beside main.dll, where the search finds it. The row then
  // fails on the DLL's own bytes, not on where it is.
  return [dll, bytes](const fs::path &app) {
    put(app, "main.dll", pe_main_library({dll}));
    put(app, dll, bytes);
  };
}

// A good main library and, beside the application directory, an icon file of these bytes.
std::function<void(const fs::path &)> with_icon(const std::string &bytes) {
  // The icon goes beside the application directory, not in it, so it is reached as {dir}/app.ico
  // and is not one of the packed files.
  return [bytes](const fs::path &app) {
    with_main(app);
    file_put(app.parent_path() / "app.ico", bytes);
  };
}

// Builds the full table on each call. Each make lambda owns its captured strings, so the rows stay
// valid after this function returns.
std::vector<reject_case> reject_cases() {
  // A good main library plus one file of the given name, so a row fails only because of that name.
  auto named = [](const std::string &name) {
    return [name](const fs::path &app) {
      with_main(app);
      put(app, name);
    };
  };
  // Two names that collide once case is ignored. The main library is added so that a missing
  // main.dll is not the error the row reports.
  auto named_two = [](const std::string &first, const std::string &second) {
    return [first, second](const fs::path &app) {
      with_main(app);
      put(app, first);
      put(app, second);
    };
  };
  // Rows with links left false use --payload-out for OUT.exe. The rows marked true make a launcher
  // and mostly point --runtime at one of the runtimes that the test writes before its loop.
  return {
      {"missing directory", [](const fs::path &app) { fs::remove(app); }, {}, 1, "does not exist"},
      {"directory is a file", [](const fs::path &app) { fs::remove(app); file_put(app, "x"); }, {}, 1,
       "is not a directory"},
      {"empty directory", [](const fs::path &app) { fs::create_directory(app / "sub"); }, {}, 1, "contains no files"},
      {"main library missing", [](const fs::path &app) { put(app, "other.dll"); }, {}, 1,
       "main library \"main.dll\" not found"},
      {"main library is a directory", [](const fs::path &app) { put(app, "main.dll/x.dll"); }, {}, 1,
       "main library \"main.dll\" is not a regular file"},
      {"main library above the directory", with_main, {"--main", "../main.dll"}, 1,
       "main library \"../main.dll\" leaves the application directory"},
      {"main library climbing out through a sub-directory", with_main, {"--main", "sub/../../x.dll"}, 1,
       "leaves the application directory"},
      {"main library as an absolute path", with_main, {"--main", "{dir}/app/main.dll"}, 1,
       "leaves the application directory"},
      {"colon", named("c:x"), {}, 1, "forbids"},
      {"asterisk", named("a*b"), {}, 1, "forbids"},
      {"question mark", named("a?b"), {}, 1, "forbids"},
      {"double quote", named("a\"b"), {}, 1, "forbids"},
      {"less than", named("a<b"), {}, 1, "forbids"},
      {"greater than", named("a>b"), {}, 1, "forbids"},
      {"bar", named("a|b"), {}, 1, "forbids"},
      {"backslash", named("a\\b"), {}, 1, "forbids"},
      // A name is shown on the error's one line whatever it holds, a control character as \xNN.
      {"control character", named("a\x01z"), {}, 1, "app/a\\x01z\" contains a control character"},
      {"tab", named("a\tz"), {}, 1, "app/a\\x09z\" contains a control character"},
      {"newline", named("a\nb.txt"), {}, 1, "app/a\\x0ab.txt\" contains a control character"},
      {"newline in a directory's name", named("new\nline/x.txt"), {}, 1,
       "app/new\\x0aline\" contains a control character"},
      {"main library named with a newline", with_main, {"--main", "sub\nmain.dll"}, 1,
       "main library \"sub\\x0amain.dll\" not found in"},
      {"code page with a newline", with_main, {"--code-page", "utf\n8"}, 2, "--code-page \"utf\\x0a8\" is not utf8"},
      {"trailing dot", named("sub./x"), {}, 1, "ending in a dot or space"},
      {"trailing space", named("x "), {}, 1, "ending in a dot or space"},
      {"device name", named("con"), {}, 1, "device name"},
      {"device name with extension", named("sub/LPT1.txt"), {}, 1, "device name"},
      {"device name with digit zero", named("com0"), {}, 1, "device name"},
      {"device name with a superscript digit", named("LPT\xc2\xb9.log"), {}, 1, "device name"},
      {"console input device", named("CONIN$"), {}, 1, "device name"},
      {"console output device with extension", named("sub/conout$.txt"), {}, 1, "device name"},
      {"invalid UTF-8", named("bad\xff.bin"), {}, 1, "app/bad\\xff.bin\" is not valid UTF-8"},
      {"overlong UTF-8", named("slash\xc0\xaf"), {}, 1, "not valid UTF-8"},
      {"encoded surrogate", named("half\xed\xa0\x80"), {}, 1, "not valid UTF-8"},
      {"name of 1024 units",
       [](const fs::path &app) {
         // The main library is needed so that the length of the name is the only fault.
         with_main(app);
         std::string path;
         // Four segments of 200 letters, each followed by a slash, give 4 × 201 = 804 units.
         for (int i = 0; i < 4; ++i) path += std::string(200, static_cast<char>('a' + i)) + "/";
         // 804 + 220 = 1024 ASCII units below app, one more than the 1023 the message names.
         put(app, path + std::string(220, 'f'));
       },
       {}, 1, "longer than 1023 UTF-16 units"},
      {"names differing in case", named_two("Read.me", "READ.ME"), {}, 1, "differ only in case"},
      {"non-ASCII names differing in case", named_two("\xc3\x89t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"), {}, 1,
       "differ only in case"},  // Été.txt and été.txt
      {"main library differing in case", [](const fs::path &app) { with_main(app); put(app, "MAIN.DLL"); }, {}, 1,
       "differ only in case"},
      {"file and directory differing in case", named_two("lib", "LIB/x.dll"), {}, 1, "would share one name"},
      {"file and directory differing in case below the top", named_two("sub/lib", "SUB/LIB/x.dll"), {}, 1,
       "would share one name"},
      {"symbolic link leaving the directory",
       [](const fs::path &app) {
         with_main(app);
         // An absolute target outside the scratch directory, made through a link inside the tree.
         fs::create_symlink("/etc/hostname", app / "outside");
       },
       {}, 1, "leaves the application directory"},
      {"symbolic link to the directory's parent",
       [](const fs::path &app) {
         with_main(app);
         // "..", resolved from app/up, is the scratch directory itself, the parent of app.
         fs::create_directory_symlink("..", app / "up");
       },
       {}, 1, "leaves the application directory"},
      {"symbolic link into a sibling whose name starts like the directory's",
       [](const fs::path &app) {
         with_main(app);
         // A sibling named app-data whose path begins with the application directory's path as
         // text. Comparing path text by prefix would count it as inside, and the row expects it
         // refused.
         file_put(app.parent_path() / (app.filename().string() + "-data") / "f", "outside");
         // The relative target climbs out of app and into app-data/f, which exists.
         fs::create_symlink("../" + app.filename().string() + "-data/f", app / "sibling");
       },
       {}, 1, "leaves the application directory"},
      {"broken symbolic link",
       [](const fs::path &app) {
         with_main(app);
         // The relative target "nowhere" does not exist, so the link resolves to nothing.
         fs::create_symlink("nowhere", app / "dangling");
       },
       {}, 1, "broken symbolic link"},
      {"directory symbolic link loop",
       [](const fs::path &app) {
         with_main(app);
         // a/b is made first, so the link can be placed inside it.
         fs::create_directories(app / "a" / "b");
         // a/b/loop points to "..", which is a. Following it reaches a/b/loop again, without end.
         fs::create_directory_symlink("..", app / "a" / "b" / "loop");
       },
       {}, 1, "symbolic link loop"},
      {"named pipe",
       [](const fs::path &app) {
         with_main(app);
         // Makes a FIFO with owner read and write. Its return value is not checked.
         mkfifo((app / "pipe").c_str(), 0600);
       },
       {}, 1, "not a regular file or directory"},
      {"socket",
       [](const fs::path &app) {
         with_main(app);
         // A Unix-domain stream socket. Binding it to a path creates the socket file that the row
         // expects refused.
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         // Zero-initialized, so whatever copy leaves unwritten stays zero.
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = (app / "sock").string();
         // At most sizeof sun_path - 1 bytes are copied. The last byte stays zero, so the path is
         // always NUL-terminated, though a longer path would be cut short.
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         // The socket file appears on disk at bind time.
         bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
         // Closing the descriptor leaves the socket file in the tree for the packer to find.
         close(fd);
       },
       {}, 1, "not a regular file or directory"},
      {"window above 2^27", with_main, {"--window-log", "28"}, 2, "--window-log 28 is out of range 10..27"},
      {"level above the maximum", with_main, {"--level", "23"}, 2, "--level 23 is out of range"},
      {"level zero", with_main, {"--level", "0"}, 2, "--level 0 is out of range 1..22"},
      {"level not a number", with_main, {"--level", "19x"}, 2, "--level needs a number"},
      {"file version with five parts", with_main, {"--file-version", "1.2.3.4.5"}, 2, "is not a version"},
      {"product version part too large", with_main, {"--product-version", "1.65536"}, 2, "is not a version"},
      // The advice names what is missing, as an option and as the CMake package's keyword.
      {"version text not numeric", with_main, {"--version", "v1-beta"}, 2,
       "--version \"v1-beta\" is not a version: expected up to four dot-separated numbers 0..65535; it is also the "
       "file version and product version: give a numeric --file-version and --product-version (FILE_VERSION and "
       "PRODUCT_VERSION in CMake)\n"},
      {"version text beside a numeric file version", with_main, {"--version", "beta", "--file-version", "1.2"}, 2,
       "--version \"beta\" is not a version: expected up to four dot-separated numbers 0..65535; it is also the "
       "product version: give a numeric --product-version (PRODUCT_VERSION in CMake)\n"},
      {"version text beside a numeric product version", with_main, {"--version", "beta", "--product-version", "1.2"}, 2,
       "--version \"beta\" is not a version: expected up to four dot-separated numbers 0..65535; it is also the "
       "file version: give a numeric --file-version (FILE_VERSION in CMake)\n"},
      {"file version not numeric beside a numeric version", with_main, {"--version", "1.2", "--file-version", "x"}, 2,
       "--file-version \"x\" is not a version: expected up to four dot-separated numbers 0..65535\n"},
      {"text not valid UTF-8", with_main, {"--company", "bad\xff"}, 2, "--company text is not valid UTF-8"},
      {"unknown option", with_main, {"--frobnicate"}, 2, "unknown option --frobnicate"},
      {"unknown option with a value", with_main, {"--frobnicate=3"}, 2, "unknown option --frobnicate ("},
      {"unknown short option", with_main, {"-x"}, 2, "unknown option -x"},
      {"value for an option that takes none", with_main, {"--quiet=3"}, 2, "--quiet takes no value"},
      {"option without its value", with_main, {"--company"}, 2, "--company needs a value"},
      {"level with a sign", with_main, {"--level", "+3"}, 2, "--level needs a number, not \"+3\""},
      {"level beyond int", with_main, {"--threads", "99999999999"}, 2, "--threads 99999999999 is out of range"},
      {"unknown execution level", with_main, {"--execution-level", "admin"}, 2,
       "--execution-level \"admin\" is not one of asInvoker, highestAvailable, requireAdministrator"},
      {"main name neither .dll nor .exe", with_main, {"--main", "app"}, 2,
       "--main \"app\" names neither a .dll nor an .exe"},
      {"main name ending in .dll.txt", with_main, {"--main", "main.dll.txt"}, 2, "names neither a .dll nor an .exe"},
      {"unknown code page", with_main, {"--code-page", "1252"}, 2, "--code-page \"1252\" is not utf8"},
      {"option of one value given twice", with_main, {"--payload-out", "{dir}/second.bin"}, 2,
       "--payload-out given twice (\""},
      {"text given twice", with_main, {"--company", "A", "--company", "B"}, 2,
       "--company given twice (\"A\", then \"B\"): it takes one value"},
      {"number given twice, the same both times", with_main, {"--level", "3", "--level", "3"}, 2,
       "--level given twice (\"3\", then \"3\")"},
      {"setting given twice, in two cases", with_main, {"--execution-level", "asInvoker", "--execution-level", "ASINVOKER"},
       2, "--execution-level given twice"},
      {"--quiet-errors and no launcher", with_main, {"--quiet-errors"}, 2,
       "--quiet-errors: a launcher's setting, but no launcher is made (give -o)"},
      // From here on the rows are about what becomes a launcher, the outputs, the runtime and
      // the tools: they make a launcher (-o OUT.exe), whose main program is checked; the rows
      // above stop at the payload (--payload-out OUT.exe), so they need no launcher runtime.
      {"import of a MinGW runtime DLL", [](const fs::path &app) { put_fixture(app, "main.dll", "main_libstdcxx.dll"); },
       {"--runtime", "{dir}/fake-runtime"}, 1,
       "\"libstdc++-6.dll\", imported by \"main.dll\", is the MinGW-w64 runtime", true},
      {"import of the Visual C++ runtime",
       [](const fs::path &app) { put(app, "main.dll", pe_main_library({"VCRUNTIME140.dll"})); },
       {"--runtime", "{dir}/fake-runtime"}, 1,
       "\"VCRUNTIME140.dll\", imported by \"main.dll\", is the Visual C++ runtime", true},
      {"missing import of a packed DLL", with_import("middle.dll", pe_main_library({"libgcc_s_seh-1.dll"})), {"--runtime", "{dir}/fake-runtime"}, 1, "\"libgcc_s_seh-1.dll\", imported by \"middle.dll\", is the MinGW-w64 runtime", true},
      {"import named with a newline",
       [](const fs::path &app) { put(app, "main.dll", pe_main_library({"libgcc\n-1.dll"})); },
       {"--runtime", "{dir}/fake-runtime"}, 1,
       "\"libgcc\\x0a-1.dll\", imported by \"main.dll\", is neither packed where Windows looks for it", true},
      {"delay-loaded DLL named with a tab and an escape", with_image("main.dll", [] {
         // run_code is exported, so the only fault is the delay-loaded DLL.
         pe_spec main = image_spec({"run_code"});
         // The name holds a tab and an ESC byte. The row expects both shown escaped, as \x09 and
         // \x1b, while the printable "[2J" stays as it is.
         main.delay_imports = {"late\t\x1b[2J.dll"};
         return main;
       }()),
       {"--runtime", "{dir}/fake-runtime"}, 1,
       "\"late\\x09\\x1b[2J.dll\", delay-loaded by \"main.dll\", is neither", true},
      {"missing delay-loaded DLL", with_image("main.dll", [] {
         // Like the row above, but with a plain name, so the fault is only that late.dll is not
         // packed.
         pe_spec main = image_spec({"run_code"});
         // late.dll is never put in the tree.
         main.delay_imports = {"late.dll"};
         return main;
       }()),
       {"--runtime", "{dir}/fake-runtime"}, 1, "\"late.dll\", delay-loaded by \"main.dll\", is neither", true},
      {"import packed where Windows does not look",
       [](const fs::path &app) {
         // The fixture imports dep.dll.
         put_fixture(app, "main.dll", "main_uses_dep.dll");
         // dep.dll exists, but only in lib/, not beside main.dll, so the search does not find it.
         put_fixture(app, "lib/dep.dll", "dep.dll");
       },
       {"--runtime", "{dir}/fake-runtime"}, 1, "\"dep.dll\", imported by \"main.dll\", is neither", true},
      // A program started on its own finds DLLs in its directory; the run directory's top is
      // searched only for a main library, whose child run adds it.
      {"import at the top for a program in a sub-directory",
       [](const fs::path &app) {
         // A program in bin/ searches its own directory, bin/, for DLLs.
         put_fixture(app, "bin/tool.exe", "console.exe");
         // dep.dll at the top is not in bin/, so the row expects it reported as missing for
         // bin/tool.exe.
         put_fixture(app, "dep.dll", "dep.dll");
       },
       {"--runtime", "{dir}/fake-runtime", "--main", "bin/tool.exe"}, 1,
       "\"dep.dll\", imported by \"bin/tool.exe\", is neither packed where Windows looks for it (beside the main "
       "program) nor",
       true},
      {"packed import that is no DLL", with_import("data.dll", "plain data"), {"--runtime", "{dir}/fake-runtime"}, 1,
       "\"data.dll\", imported by \"main.dll\", is not a Windows program or DLL: it does not start with \"MZ\"", true},
      {"packed import built for x86", with_import("old.dll", pe_build(image_spec({}, 0x14C))),
       {"--runtime", "{dir}/fake-runtime"}, 1,
       "\"old.dll\", imported by \"main.dll\", is built for x86, the main library for x86-64", true},
      {"C++ run_code", [](const fs::path &app) { put_fixture(app, "main.dll", "main_mangled.dll"); },
       {"--runtime", "{dir}/fake-runtime"}, 1,
       "main library \"main.dll\" exports run_code only as the C++ name \"_Z8run_codeiPPwPKw\": declare it extern \"C\"",
       true},
      {"no run_code", with_image("main.dll", image_spec({"not_run_code"})),
       {"--runtime", "{dir}/fake-runtime"}, 1, "main library \"main.dll\" does not export run_code", true},
      {"main library built for x86", with_image("main.dll", image_spec({"run_code"}, 0x14C)),
       {"--runtime", "{dir}/fake-runtime"}, 1, "is built for x86: the launcher loads x86-64 DLLs only", true},
      {"main library that is a program", with_image("main.dll", image_spec({"run_code"}, 0x8664, false)),
       {"--runtime", "{dir}/fake-runtime"}, 1, "main library \"main.dll\" is a program, not a DLL", true},
      {"main library that is no DLL at all", [](const fs::path &app) { put(app, "main.dll", "x"); },
       {"--runtime", "{dir}/fake-runtime"}, 1, "main library \"main.dll\" is not a Windows program or DLL", true},
      // A window program passes the checks and takes the windowed launcher's image, which the
      // fake runtime shows by refusing it; --console takes the console one all the same.
      {"window program as the main program", [](const fs::path &app) { put_fixture(app, "gui.exe", "gui.exe"); },
       {"--runtime", "{dir}/fake-runtime", "--main", "gui.exe"}, 1,
       "fake-runtime/launcher-windowed.exe\": it is no PE image", true},
      {"window program found as the only .exe", [](const fs::path &app) { put_fixture(app, "gui.exe", "gui.exe"); },
       {"--runtime", "{dir}/fake-runtime"}, 1, "fake-runtime/launcher-windowed.exe\": it is no PE image", true},
      {"window program with --console", [](const fs::path &app) { put_fixture(app, "gui.exe", "gui.exe"); },
       {"--runtime", "{dir}/fake-runtime", "--console"}, 1, "fake-runtime/launcher-console.exe\": it is no PE image", true},
      {"main library with --windowed", with_main, {"--runtime", "{dir}/fake-runtime", "--windowed"}, 1,
       "fake-runtime/launcher-windowed.exe\": it is no PE image", true},
      {"main program of another subsystem", with_image("tool.exe", [] {
         // A program (dll = false) built for the same machine as the good rows, so only its
         // subsystem differs.
         pe_spec native = image_spec({}, 0x8664, false);
         // The message expects this value echoed as "(subsystem 1)".
         native.subsystem = 1;
         return native;
       }()),
       {"--runtime", "{dir}/fake-runtime", "--main", "tool.exe"}, 1,
       "main program \"tool.exe\" is neither a console program nor a window (GUI) program (subsystem 1)", true},
      {"UTF-8 code page for a packed program", [](const fs::path &app) { put_fixture(app, "tool.exe", "console.exe"); },
       {"--runtime", "{dir}/fake-runtime", "--code-page", "utf8"}, 2,
       "--code-page utf8 sets the launcher's own process, and the main program \"tool.exe\" runs in a process of its "
       "own under its own manifest",
       true},
      {"both launchers asked for", with_main, {"--console", "--windowed"}, 2,
       "--console and --windowed ask for different launchers: give one", true},
      // The windowed launcher's settings where the console launcher is made, or none.
      {"--quiet-errors with --console", with_main, {"--console", "--quiet-errors"}, 2,
       "--quiet-errors: the windowed launcher's setting, but --console asks for the console launcher", true},
      {"--no-progress for a main library", with_main, {"--runtime", "{dir}/fake-runtime", "--no-progress"}, 2,
       "--no-progress: the windowed launcher's setting, but the main program \"main.dll\" gets the console launcher "
       "(add --windowed)",
       true},
      {"both windowed settings for a console program",
       [](const fs::path &app) { put_fixture(app, "tool.exe", "console.exe"); },
       {"--runtime", "{dir}/fake-runtime", "--quiet-errors", "--no-progress"}, 2,
       "--quiet-errors and --no-progress: the windowed launcher's setting, but the main program \"tool.exe\"", true},
      {"main program that is a DLL", [](const fs::path &app) { put(app, "tool.exe", pe_main_library()); },
       {"--runtime", "{dir}/fake-runtime", "--main", "tool.exe"}, 1, "main program \"tool.exe\" is a DLL, not a program",
       true},
      {"no main.dll and two programs at the top",
       [](const fs::path &app) {
         // Written as b, then a. The message lists them as "a.exe, b.exe", so the listing does not
         // follow the order of writing.
         put_fixture(app, "b.exe", "console.exe");
         // Two .exe files at the top and no main.dll, so there is no single candidate for the main
         // program.
         put_fixture(app, "a.exe", "console.exe");
       },
       {"--runtime", "{dir}/fake-runtime"}, 1,
       "and its top holds more than one .exe (a.exe, b.exe): name the main program with --main", true},
      {"icon that is text", with_icon("not an icon at all"), {"--runtime", "{dir}/fake-runtime", "--icon", "{dir}/app.ico"},
       1, "app.ico\" is not an icon file: it does not start with an icon header", true},
      {"icon shorter than its header", with_icon(std::string(5, '\0')),
       {"--runtime", "{dir}/fake-runtime", "--icon", "{dir}/app.ico"}, 1, "is shorter than an icon header", true},
      {"cursor instead of an icon", with_icon(icon_bytes(2, 1, {{40, 22}}, 62)),
       {"--runtime", "{dir}/fake-runtime", "--icon", "{dir}/app.ico"}, 1, "does not start with an icon header", true},
      {"icon without images", with_icon(icon_bytes(1, 0, {}, 6)),
       {"--runtime", "{dir}/fake-runtime", "--icon", "{dir}/app.ico"}, 1, "it holds no image", true},
      {"icon listing more images than it holds", with_icon(icon_bytes(1, 2, {{40, 38}}, 0)),
       {"--runtime", "{dir}/fake-runtime", "--icon", "{dir}/app.ico"}, 1, "lists 2 images, but the file ends first",
       true},
      {"icon image past the end", with_icon(icon_bytes(1, 1, {{40, 23}}, 62)),
       {"--runtime", "{dir}/fake-runtime", "--icon", "{dir}/app.ico"}, 1, "image 1 lies outside the file", true},
      {"icon image inside the header", with_icon(icon_bytes(1, 1, {{40, 10}}, 62)),
       {"--runtime", "{dir}/fake-runtime", "--icon", "{dir}/app.ico"}, 1, "image 1 lies outside the file", true},
      {"icon image of no bytes", with_icon(icon_bytes(1, 1, {{0, 22}}, 62)),
       {"--runtime", "{dir}/fake-runtime", "--icon", "{dir}/app.ico"}, 1, "image 1 lies outside the file", true},
      // Every image is checked, not the first alone.
      {"icon whose second image lies past the end", with_icon(icon_bytes(1, 2, {{40, 38}, {40, 70}}, 100)),
       {"--runtime", "{dir}/fake-runtime", "--icon", "{dir}/app.ico"}, 1, "image 2 lies outside the file", true},
      {"icon file missing", with_main, {"--runtime", "{dir}/fake-runtime", "--icon", "{dir}/none.ico"}, 1,
       "none.ico\" cannot be read", true},
      {"output inside the application directory", with_main, {"--payload-out", "{dir}/app/./p.bin"}, 2,
       "/app/./p.bin\" lies inside the application directory", true},
      {"payload inside the application directory, named relative to it", with_main,
       {"--payload-out", "{dir}/app/../app/gen.bin"}, 2, "lies inside the application directory", true},
      {"payload written over the output", with_main, {"--payload-out", "{dir}/./OUT.exe"}, 2,
       "-o and --payload-out name the same file", true},
      {"output is a directory", with_main, {"--payload-out", "{dir}"}, 2, "is a directory, not a file", true},
      // Missing folders for an output are made (pack_test) just before it is opened, and removed
      // again when the pack fails: the runtime's image is refused after that. The listing of the
      // scratch directory, folders within included, must come out as it was.
      {"output folders made, then the runtime refused", with_main,
       {"--runtime", "{dir}/fake-runtime", "--payload-out", "{dir}/made/deeper/p.bin"}, 1, "it is no PE image", true},
      {"output in a folder that was there, empty, and one made below it, then the runtime refused",
       [](const fs::path &app) {
         // The main library, so the run gets as far as the outputs and the runtime.
         with_main(app);
         // An empty folder that exists before the run. The listing check needs it to survive the
         // failed pack, while made/ below it must be gone again.
         fs::create_directory(app.parent_path() / "empty");
       },
       {"--runtime", "{dir}/fake-runtime", "--payload-out", "{dir}/empty/made/p.bin"}, 1, "it is no PE image", true},
      {"output folder that cannot be made", with_main,
       {"--runtime", "{dir}/fake-runtime", "--payload-out", "/proc/made/p.bin"}, 1,
       "--payload-out \"/proc/made/p.bin\" cannot be written: the folder \"/proc/made\" cannot be made (", true},
      {"output below a file whose name holds a newline",
       [](const fs::path &app) { with_main(app); file_put(app.parent_path() / "new\nline", "x"); },
       {"--payload-out", "{dir}/new\nline/p.bin"}, 2,
       "\"{dir}/new\\x0aline/p.bin\" cannot be written: \"{dir}/new\\x0aline\" is a file, not a directory", true},
      {"output below a file", [](const fs::path &app) { with_main(app); file_put(app.parent_path() / "afile", "x"); },
       {"--payload-out", "afile/sub/p.bin"}, 2,
       "--payload-out \"afile/sub/p.bin\" cannot be written: \"afile\" is a file, not a directory", true},
      {"second -o", with_main, {"-o", "{dir}/second.exe"}, 2, "-o given twice (\"", true},
      {"--output after -o", with_main, {"--output", "{dir}/second.exe"}, 2, "--output given twice (-o \"", true},
      {"output in a directory that takes no files", with_main,
       {"--runtime", "{dir}/fake-runtime", "--payload-out", "/proc/p.bin"}, 1,
       "--payload-out \"/proc/p.bin\" cannot be written: \"/proc\" takes no new files (", true},
      {"runtime missing", with_main, {"--runtime", "{dir}/no-runtime"}, 1, "launcher runtime incomplete", true},
      {"runtime image that is no image", with_main, {"--runtime", "{dir}/fake-runtime"}, 1,
       "fake-runtime/launcher-console.exe\": it is no PE image (it does not start with \"MZ\")", true},
      {"runtime image refused after the payload was made", with_main,
       {"--runtime", "{dir}/fake-runtime", "--payload-out", "{dir}/p.bin"}, 1, "it is no PE image", true},
      {"runtime image that is a payload file", with_main, {"--runtime", "{dir}/payload-runtime"}, 1,
       "payload-runtime/launcher-console.exe\": it is no PE image", true},
  };
}

// The bool parameter says whether an older OUT.exe is in place before each row.
class reject_test : public scratch_test, public ::testing::WithParamInterface<bool> {};

TEST_P(reject_test, bad_input_leaves_out_exe_alone) {
  // true: OUT.exe must keep its old bytes; false: OUT.exe must never appear.
  const bool old_exe = GetParam();
  // Runtimes whose files exist but hold no launcher image: text, and a payload.
  fs::create_directories(dir / "fake-runtime");
  // Every file a runtime needs exists, so the runtime counts as complete and the check reaches the
  // image's bytes. The "runtime missing" row names no-runtime, which is never made.
  for (const char *file : runtime_file_names) file_put(dir / "fake-runtime" / file, "no image here");
  fs::create_directories(dir / "payload-runtime");
  // The same bytes the incomplete-command-line test writes as p.bin. The "runtime image that is a
  // payload file" row expects each image refused as no PE image.
  for (const char *file : runtime_file_names) file_put(dir / "payload-runtime" / file, "QEW");

  // The table is built once, before the first row runs.
  for (const reject_case &c : reject_cases()) {
    SCOPED_TRACE(c.what);
    // Each row starts from an empty app. Files that rows leave beside it stay, but each row's
    // listing is taken after its make, so they do not count against it.
    fs::path app = dir / "app", out = dir / "OUT.exe";
    // remove_all deletes the symbolic links, FIFOs and sockets of earlier rows as links and
    // special files, not their targets.
    fs::remove_all(app);
    fs::create_directory(app);
    // Some rows remove app again, or turn it into a file.
    c.make(app);
    // Written after make, so the older OUT.exe is part of the listing below.
    if (old_exe) file_put(out, "an older launcher");
    // Snapshot of every path under the scratch directory. recursive_directory_iterator does not
    // follow directory links by default, so app/up and the loop link are listed but not entered.
    std::set<fs::path> before{fs::recursive_directory_iterator(dir), fs::recursive_directory_iterator()};
    // OUT.exe always follows the application directory, as -o or --payload-out.
    std::vector<std::string> args = {app.string(), c.links ? "-o" : "--payload-out", out.string()};
    // arg is a copy, so the row's own arguments keep "{dir}" for the next parameter value.
    for (std::string arg : c.args) {
      // Only a leading "{dir}" is replaced; 5 is its length. Example: "{dir}/app.ico" becomes the
      // scratch path followed by "/app.ico".
      if (arg.rfind("{dir}", 0) == 0) arg = dir.string() + arg.substr(5);
      args.push_back(arg);
    }
    // Every "{dir}" in the message is replaced, since the newline-output row names it twice.
    std::string message = c.message;
    for (std::size_t at; (at = message.find("{dir}")) != std::string::npos;) message.replace(at, 5, dir.string());
    // In the scratch directory, for the rows that name an output relative to it.
    run_result r = pack_run(args, dir);
    // The stderr text goes with a failed expectation, so the real message is visible.
    EXPECT_EQ(r.code, c.code) << r.err;
    // The search starts at size() - 2 to skip the final newline. If there is no earlier newline,
    // rfind gives npos, npos + 1 wraps to 0, and the whole text is the last line.
    std::string last_line = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    // rfind at position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(last_line.rfind("stowaway-pack: error: ", 0), 0u) << r.err;
    EXPECT_NE(last_line.find(message), std::string::npos) << r.err;
    // Equal to the whole stderr only when nothing came before the last line.
    EXPECT_EQ(r.err, last_line) << "one line";
    if (old_exe) {
      // The older launcher must survive byte for byte, not just exist.
      std::vector<unsigned char> left = file_read(out);
      EXPECT_EQ(std::string(left.begin(), left.end()), "an older launcher");
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
    // Nothing half-written is left beside OUT.exe either, and no other output or folder appears.
    EXPECT_EQ((std::set<fs::path>{fs::recursive_directory_iterator(dir), fs::recursive_directory_iterator()}), before);
    // Cleared so that the next row's old_exe setting decides again whether OUT.exe exists.
    fs::remove(out);
  }
}

// Runs the table twice, with false and with true.
INSTANTIATE_TEST_SUITE_P(without_and_with_older_exe, reject_test, ::testing::Bool());

// With mode 0 the packer cannot open the file, and the whole pack must fail with one line and no
// payload.
TEST_F(scratch_test, unreadable_file_is_refused) {
  // The main library's content does not matter here, since reading secret fails.
  file_put(dir / "app" / "main.dll", "m");
  file_put(dir / "app" / "secret", "s");
  // Mode 0 removes every permission from every user except root.
  chmod((dir / "app" / "secret").c_str(), 0);
  std::vector<std::string> argv = {TEST_PACKER, (dir / "app").string(), "--payload-out", (dir / "p.bin").string()};
  // Root reads any file, so as root the packer runs as an ordinary user for this case.
  if (geteuid() == 0) {
    // Opens the scratch directory to everyone, so that uid 65534 can reach app and write p.bin's
    // folder.
    fs::permissions(dir, fs::perms::all);
    // setpriv drops to uid and gid 65534 with no extra groups before it runs the packer.
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  run_result r = program_run(argv);
  EXPECT_EQ(r.code, 1);
  // The whole stderr is compared, so exactly one line is allowed, with the system's error text.
  EXPECT_EQ(r.err, "stowaway-pack: error: \"" + (dir / "app" / "secret").string() + "\" cannot be read: Permission denied\n");
  EXPECT_FALSE(fs::exists(dir / "p.bin"));
}

// Templates the launcher could not turn into a fresh absolute directory are refused before
// anything is packed, with one line that names the template.
TEST_F(scratch_test, run_directory_templates_that_cannot_work_are_refused) {
  // A one-byte main library is enough: every template is refused before anything is read.
  file_put(dir / "app" / "main.dll", "m");
  struct {
    const char *run_dir;
    const char *message;
  } cases[] = {
      {"{TEMP}\\{APPDATA}_{PID}", "names an unknown variable {APPDATA}"},
      {"{TEMP}\\x{}_{PID}", "names an unknown variable {}"},
      {"{TEMP}\\run_{PID", "has a '{' that is never closed"},
      {"{TEMP}\\run_{PID}}", "has a '}' that closes no reference"},
      {"{TEMP}\\run_{{PID}", "opens a reference inside another"},
      {"{TEMP\\run_{PID}", "opens a reference inside another"},
      {"run_{PID}", "is not an absolute path"},
      {"\\run_{PID}", "is not an absolute path"},
      {"{PID}\\{TEMP}", "is not an absolute path"},
      {"{PROGRAM}_{PID}", "is not an absolute path"},
      {"", "is not an absolute path"},
      {"C:run_{PID}", "is not an absolute path"},
      {"1:\\run_{PID}", "is not an absolute path"},
      {"{TEMP}\\myapp", "has none of {PID}, {TIME_US}, {RANDOM}"},
      {"{TEMP}\\myapp_{TIME}", "has none of {PID}, {TIME_US}, {RANDOM}"},
      {"C:\\fixed", "has none of {PID}, {TIME_US}, {RANDOM}"},
      {"{TEMP}\\bad\xff_{PID}", "--run-dir text is not valid UTF-8"},
      {"{TEMP}\\what?_{PID}", "holds a character Windows forbids in paths"},
      {"{TEMP}\\a:b_{PID}", "holds a character Windows forbids in paths"},
      {"{TEMP}\\tab\t{PID}", "holds a character Windows forbids in paths"},
  };
  // Every case shares one command line, differing only in --run-dir.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.run_dir);
    run_result r = pack_run({(dir / "app").string(), "--run-dir", c.run_dir, "-o", (dir / "x.exe").string()});
    // Exit code 2, like the other refused options.
    EXPECT_EQ(r.code, 2);
    // The message always names the option first.
    EXPECT_EQ(r.err.rfind("stowaway-pack: error: --run-dir ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Exactly one newline in stderr, so the message is one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // x.exe is never created, not even a partial file.
    EXPECT_FALSE(fs::exists(dir / "x.exe"));
  }
}

// A command line that lacks a part the pack needs, or has parts that exclude each other, is
// refused with one line and exit code 2 before anything is read or written.
TEST_F(scratch_test, incomplete_or_conflicting_command_lines_are_refused) {
  // Files that exist, so a case fails on its command line alone and not on a missing path.
  file_put(dir / "app" / "main.dll", "m");
  // The same bytes the bad-input test uses for its payload runtime.
  file_put(dir / "p.bin", "QEW");
  struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{}, "no application directory given (or --add, --file-list; see --help)"},
      {{"-q"}, "no application directory given (or --add, --file-list; see --help)"},
      {{"app"}, "no output given: use -o OUT.exe"},
      {{"app", "--link-payload", "p.bin", "-o", "x.exe"}, "--link-payload takes no application directory, --add or --file-list"},
      {{"--add", "app", "--link-payload", "p.bin", "-o", "x.exe"},
       "--link-payload takes no application directory, --add or --file-list"},
      {{"--link-payload", "p.bin", "--payload-out", "q.bin"}, "--link-payload needs -o"},
      // Reading a launcher back takes no part of a pack.
      {{"--extract", "p.bin"}, "--extract needs the folder to write into: --extract FILE DIR"},
      {{"--extract", "p.bin", ""}, "--extract needs the folder to write into: --extract FILE DIR"},
      {{"--extract", "p.bin", "out", "more"}, "--extract writes one folder, but \"out\" and \"more\" are given"},
      {{"--extract", "p.bin", "out", "-o", "x.exe"}, "-o is an option for packing, not for --extract"},
      {{"--level", "3", "--extract", "p.bin", "out"}, "--level is an option for packing, not for --extract"},
      {{"--extract", "p.bin", "out", "--list", "p.bin"}, "--list and --extract read a launcher two ways: give one"},
      {{"--list", "p.bin", "--payload-out", "q.bin"}, "--payload-out is an option for packing, not for --list"},
      {{"--list", "p.bin", "app"}, "--list takes one file, given as its value; \"app\" is one too many"},
  };
  // The cases mix packing, --extract and --list. The expectations below are the same for all of
  // them.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Run in the scratch directory, so "app", "p.bin", "x.exe", "q.bin" and "out" resolve there.
    run_result r = pack_run(c.args, dir);
    EXPECT_EQ(r.code, 2);
    // The whole stderr is compared: the prefix, the message and one newline, nothing more.
    EXPECT_EQ(r.err, "stowaway-pack: error: " + std::string(c.message) + "\n");
    // Nothing goes to stdout either, not even help text.
    EXPECT_EQ(r.out, "");
    // None of the outputs the cases name may appear.
    EXPECT_FALSE(fs::exists(dir / "x.exe"));
    EXPECT_FALSE(fs::exists(dir / "q.bin"));
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// An output directory that cannot be written is found before the application directory is
// even read: here the application lacks its main library, and that is not what is reported.
TEST_F(scratch_test, unwritable_output_directory_is_found_before_packing) {
  // Only other.dll, so "main library not found" would be the error if the application were read
  // first.
  file_put(dir / "app" / "other.dll", "o");
  fs::create_directories(dir / "locked");
  // Read and execute for everyone, write for no one: files can be listed there but not created.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  std::vector<std::string> argv = {TEST_PACKER, (dir / "app").string(), "-o", (dir / "locked" / "x.exe").string()};
  // Root writes anywhere, so as root the packer runs as an ordinary user for this case.
  if (geteuid() == 0) {
    // Root writes anywhere, so the scratch directory is opened to everyone and the packer runs as
    // uid 65534, which can then reach the paths.
    fs::permissions(dir, fs::perms::all);
    // app is also opened, so that a run that reached it as uid 65534 would not fail for that
    // reason.
    fs::permissions(dir / "app", fs::perms::all);
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  run_result r = program_run(argv);
  // Exit code 1 here, not the 2 of the command-line cases.
  EXPECT_EQ(r.code, 1);
  // The prefix must name -o, its path and the locked folder. The cause in parentheses comes from
  // the system and is checked below.
  EXPECT_EQ(r.err.rfind("stowaway-pack: error: -o \"" + (dir / "locked" / "x.exe").string() + "\" cannot be written: \"" +
                            (dir / "locked").string() + "\" takes no new files (",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  // No file of any kind, finished or temporary, appears in the locked folder.
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

// The packer started in the background as a user would start it, with a private TMPDIR (so a
// test can see that nothing is left there) and its stderr to a file. The
// signals it handles start at their defaults, whatever the test runner ignores.
struct background_pack {
  // Stays -1 when the temporary file or the spawn failed, which ASSERT_GT in the tests catches.
  pid_t pid = -1;
  // An anonymous temporary file that becomes the child's stderr. background_wait reads it back and
  // closes it.
  std::FILE *err = nullptr;
};

// args is taken by value and changed in place. argv points into its strings, so they must live
// until posix_spawnp returns.
background_pack background_start(std::vector<std::string> args, const fs::path &tmp, const char *wrapper = nullptr) {
  background_pack p;
  fs::create_directories(tmp);
  // Kept in a local because envp points into its buffer.
  std::string tmpdir = "TMPDIR=" + tmp.string();
  args.insert(args.begin(), TEST_PACKER);
  // With a wrapper, the wrapper comes first, so argv[0] is the wrapper and the packer's path is
  // its first argument.
  if (wrapper) args.insert(args.begin(), wrapper);
  std::vector<char *> argv, envp;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The inherited entries are shared, not copied. TMPDIR is appended after them.
  for (char **e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(tmpdir.data());
  envp.push_back(nullptr);
  p.err = std::tmpfile();
  // pid is still -1 here, so the caller's ASSERT_GT fails.
  if (!p.err) return p;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input and output away from any terminal: nohup would otherwise redirect them and say so
  // on stderr.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The child's stderr becomes the temporary file. The two share one file offset, so
  // background_wait must rewind before it reads.
  posix_spawn_file_actions_adddup2(&actions, fileno(p.err), STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t handled, none;
  // Only the three signals the packer handles are reset to their defaults.
  sigemptyset(&handled);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, signal);
  sigemptyset(&none);
  // Without POSIX_SPAWN_SETSIGDEF below, this set would be ignored.
  posix_spawnattr_setsigdefault(&attributes, &handled);
  // An empty mask, so none of the three signals is blocked in the child, whatever the test runner
  // blocks.
  posix_spawnattr_setsigmask(&attributes, &none);
  // Both flags are needed; the attribute setters alone change nothing.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // posix_spawnp searches PATH, so a wrapper named only as "nohup" is found.
  if (posix_spawnp(&p.pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) p.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return p;
}

// Waits until compression is under way (the packer has read into the application's huge.bin);
// false when the packer ended before.
bool background_compressing(const background_pack &p) {
  // The packer's open descriptors, one symbolic link per descriptor. This only works where /proc
  // exists.
  const fs::path fds = "/proc/" + std::to_string(p.pid) + "/fd";
  for (;;) {
    // The error_code overloads are used because descriptors can close, or the process can end,
    // between listing and reading, and the loop must not throw then.
    std::error_code error;
    // A failed listing yields no items, and the loop falls through to the exit check.
    for (const auto &item : fs::directory_iterator(fds, error)) {
      // Only the descriptor whose target's file name is huge.bin is of interest.
      if (fs::read_symlink(item.path(), error).filename() != "huge.bin") continue;
      std::ifstream info("/proc/" + std::to_string(p.pid) + "/fdinfo/" + item.path().filename().string());
      std::string field;
      long long position = 0;
      // Skips fdinfo tokens until the "pos:" field. The number after it is the descriptor's
      // current file offset.
      while (info >> field && field != "pos:") {
      }
      // An offset above 0 means the packer has read part of huge.bin, so compression has started.
      if (info >> position && position > 0) return true;
    }
    int status;
    // With WNOHANG the call returns 0 while the child runs. A non-zero value means it has ended
    // and been reaped, or that waitpid failed.
    if (waitpid(p.pid, &status, WNOHANG) != 0) return false;
    // Polls every 10 ms.
    usleep(10000);
  }
}

// Waits for the packer's end: its wait status, and its stderr in err.
int background_wait(background_pack &p, std::string &err) {
  int status = 0;
  // -1 is returned if the wait fails or reaps some other child.
  if (waitpid(p.pid, &status, 0) != p.pid) status = -1;
  // The child's writes left the shared offset at the end, so the file is read from the start.
  std::rewind(p.err);
  char text[4096];
  // Reads at most 4096 bytes, enough for the one-line messages the tests expect.
  err.assign(text, std::fread(text, 1, sizeof text, p.err));
  std::fclose(p.err);
  return status;
}

// An application whose second file is a sparse one far too large to compress before the test
// acts on the packer.
void huge_app(const fs::path &app) {
  // A main library the checks accept, so the pack goes on to read huge.bin.
  file_put(app / "main.dll", pe_main_library());
  file_put(app / "huge.bin", "");
  // 64 << 30 = 68,719,476,736 bytes (64 GiB). Extending the empty file leaves it sparse: it takes
  // no disk space and reads as zeros.
  fs::resize_file(app / "huge.bin", 64ULL << 30);
}

// One application serves all three signals. The output and temporary folders must be empty again
// after each run.
TEST_F(scratch_test, interrupted_pack_leaves_nothing_behind) {
  huge_app(dir / "app");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    fs::create_directories(dir / "out");
    background_pack p = background_start(
        {(dir / "app").string(), "-o", (dir / "out" / "x.exe").string(), "--level", "1"}, dir / "tmp");
    // A failed spawn leaves pid at -1 and stops the test here.
    ASSERT_GT(p.pid, 0);
    // The signal is sent only once compression is under way, so the run is stopped mid-pack.
    ASSERT_TRUE(background_compressing(p)) << "the packer ended before it compressed";
    // Stopped as a user would stop it.
    kill(p.pid, signal);
    std::string err;
    // Also reads the one stderr line written before the signal ended the process.
    int status = background_wait(p, err);
    // The process must end killed by the same signal, not by an ordinary exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "ends as the signal would end it";
    // The private TMPDIR must hold nothing after the interrupted run.
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "nothing left in the temporary directory";
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no output, finished or not";
    // Exactly one line is written before the packer dies by the signal.
    EXPECT_EQ(err, "stowaway-pack: error: interrupted\n");
  }
}

// The data size of a record is written before its data: a file cut short while it is read
// fails the pack with a message that says so. Started through nohup, the packer leaves the
// hangup ignored, as its caller asked, so the same error ends it, not the signal.
TEST_F(scratch_test, file_cut_short_while_packed_is_reported) {
  // Each case starts the packer directly or through a wrapper, and may send a signal before
  // cutting the file short.
  struct {
    const char *wrapper;
    int signal;  // sent before the file is cut short; 0 for none
  } cases[] = {{nullptr, 0}, {"nohup", SIGHUP}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.wrapper ? c.wrapper : "started directly");
    // Rebuilt for each case, because the previous case cut huge.bin to nothing.
    huge_app(dir / "app");
    fs::create_directories(dir / "out");
    background_pack p = background_start(
        {(dir / "app").string(), "--payload-out", (dir / "out" / "p.bin").string(), "--level", "1"}, dir / "tmp",
        c.wrapper);
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(background_compressing(p)) << "the packer ended before it compressed";
    // Only the nohup case sends a signal.
    if (c.signal) kill(p.pid, c.signal);
    // Cut to zero while the packer is reading it, so the bytes read fall short of the size written
    // before the data.
    fs::resize_file(dir / "app" / "huge.bin", 0);
    std::string err;
    int status = background_wait(p, err);
    // An ordinary exit with status 1 in both cases, not death by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
    // The whole stderr is one line that names the file changed while it was packed.
    EXPECT_EQ(err, "stowaway-pack: error: \"huge.bin\" changed size while it was being packed\n");
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "nothing left in the temporary directory";
    // The payload named by --payload-out must not be left behind, finished or partial.
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no output";
  }
}

}  // namespace
