// One table of archive entry names, safe and unsafe, shared by the packer's host tests and the
// launcher's Windows tests: the packer must refuse to write exactly the names the launcher
// refuses to extract. Names are archive names: relative paths with backslash separators.
#pragma once

struct entry_name_case {
  const char16_t *name;
  bool safe;
};

// 255 units of "n", the longest component Windows file systems take.
#define EN255_10 u"nnnnnnnnnn"
#define EN255_50 EN255_10 EN255_10 EN255_10 EN255_10 EN255_10
#define EN255 EN255_50 EN255_50 EN255_50 EN255_50 EN255_50 u"nnnnn"

static const entry_name_case entry_name_cases[] = {
    // Plain names, in directories, with dots and blanks inside, outside ASCII.
    {u"main.dll", true},
    {u"a", true},
    {u"sub\\deeper\\file.txt", true},
    {u".hidden", true},
    {u"..x", true},
    {u"x..y", true},
    {u"two words.txt", true},
    {u" leading blank", true},
    {u"d\u00e4t\u00e4\\\u00fcn\u00ef\u20ac.txt", true},
    {u"\U0001D11E.txt", true},
    // Names that merely start like a device.
    {u"CONSOLE", true},
    {u"con1", true},
    {u"COM10", true},
    {u"LPT", true},
    {u"nul_", true},
    {u"COM\u2074", true},  // superscript four is no device digit
    {u"auxiliary\\x", true},
    // Leaving the run directory, or not relative.
    {u"..\\x", false},
    {u"sub\\..\\..\\x", false},
    {u"\\..\\x", false},
    {u"\\x", false},
    {u"../x", false},
    {u"..", false},
    {u".", false},
    {u".\\x", false},
    {u"sub\\.\\x", false},
    {u"C:x", false},
    {u"C:\\x", false},
    {u"\\\\server\\share\\x", false},
    // Empty components.
    {u"sub\\\\x", false},
    {u"sub\\", false},
    // Characters Windows forbids in file names.
    {u"a/b", false},
    {u"a:b", false},
    {u"a<b", false},
    {u"a>b", false},
    {u"a\"b", false},
    {u"a|b", false},
    {u"a?b", false},
    {u"a*b", false},
    {u"a\x01z", false},
    {u"a\tz", false},
    {u"a\x1fz", false},
    // A trailing dot or blank, in the last component or one before it.
    {u"x.", false},
    {u"x ", false},
    {u"sub.\\x", false},
    {u"sub \\x", false},
    // Device names, any case, with or without an extension, in any component.
    {u"CON", false},
    {u"con", false},
    {u"Prn.txt", false},
    {u"aux.tar.gz", false},
    {u"NUL", false},
    {u"nul .txt", false},
    {u"sub\\NUL.dll", false},
    {u"lpt1\\x", false},
    {u"COM0", false},
    {u"com9.log", false},
    {u"LPT0", false},
    {u"lpt9", false},
    {u"COM\u00b9", false},
    {u"com\u00b2.txt", false},
    {u"LPT\u00b3", false},
    {u"lpt\u00b9.x", false},
    // The console's own devices, which open the console whatever the directory.
    {u"CONIN$", false},
    {u"conout$", false},
    {u"conin$.txt", false},
    {u"sub\\CONOUT$.log", false},
    {u"CONIN$x", true},
    {u"CONIN", true},
    {u"CONOUT", true},
    // Components of 255 units pass; one more does not, anywhere in the name.
    {u"" EN255, true},
    {u"" EN255 u"\\" EN255, true},
    {u"" EN255 u"x", false},
    {u"sub\\" EN255 u"x\\y", false},
    // Halves of UTF-16 pairs on their own: no character at all.
    {u"a\xd834" u"b", false},
    {u"a\xdd1e" u"b", false},
    {u"a\xd834", false},
    {u"\xdd1e\xd834", false},
    {u"\xd834\xdd1e\\x", true},
};
