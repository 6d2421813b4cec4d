// Fuzz target "template": the launcher's walk of a run-directory template (paths/template_walk),
// built natively, on any bytes: the first byte picks the buffer's room (1 to 256 units) and
// whether there is a program; the rest, as UTF-16LE units up to the first unit of 0, is the
// template. Each variable's value is its name in lower case behind "v:" (longer ones for a few),
// or a failure for an unknown name. The walk's output must stay within the room, end with its
// NUL, and match a plain model of the grammar: literal text as it is; "{" opens a reference (a
// second one opens it afresh); "}" closes it, or is literal text when none is open; a reference
// left open at the end is dropped.
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "paths/template_walk.h"

namespace {

// The variables' names, lower case, at their template_var.
const char *const variable_names[] = {
#define FUZZ_VAR_NAME(name, absolute, per_run) #name,
    TEMPLATE_VARS(FUZZ_VAR_NAME)
#undef FUZZ_VAR_NAME
};

std::wstring value_of(int var) {
  std::wstring value = L"v:";
  for (const char *c = variable_names[var]; *c; c++) value += static_cast<wchar_t>(*c | 0x20);
  // A few values long enough to fill a small room on their own.
  if (var % 3 == 0) value.append(40, L'x');
  return value;
}

template_append_result value_append(wchar_t *destination, std::size_t capacity, template_var var,
                                    const wchar_t *program) {
  if (var == TEMPLATE_VAR_UNKNOWN) return TEMPLATE_APPEND_FAILED;
  if ((var == TEMPLATE_VAR_PROGRAM || var == TEMPLATE_VAR_PROGRAM_BASE || var == TEMPLATE_VAR_PROGRAM_DIR) &&
      program == nullptr)
    return TEMPLATE_NO_PROGRAM;
  const std::wstring value = value_of(var);
  const std::size_t used = std::wcslen(destination);
  if (used + value.size() + 1 > capacity) return TEMPLATE_APPEND_FAILED;
  std::wmemcpy(destination + used, value.c_str(), value.size() + 1);
  return TEMPLATE_APPENDED;
}

// The variable a name stands for, its ASCII letters in any case; -1 for none.
int variable_find(const std::wstring &name) {
  for (int var = 0; var < TEMPLATE_VAR_UNKNOWN; var++) {
    const char *known = variable_names[var];
    std::size_t i = 0;
    for (; i < name.size() && known[i] != '\0'; i++) {
      wchar_t unit = name[i] >= L'a' && name[i] <= L'z' ? name[i] - 32 : name[i];
      if (unit != static_cast<unsigned char>(known[i])) break;
    }
    if (i == name.size() && known[i] == '\0') return var;
  }
  return -1;
}

// The model: the whole expansion, unbounded, or false at the first reference that fails.
bool model_expand(const std::wstring &text, bool program, std::wstring *out) {
  bool open = false;
  std::wstring name;
  for (wchar_t unit : text) {
    if (unit == L'{') {
      open = true;
      name.clear();
    } else if (unit == L'}' && open) {
      open = false;
      const int var = name.size() < TEMPLATE_NAME_CAPACITY ? variable_find(name) : -1;
      if (var < 0) return false;
      if (!program && (var == TEMPLATE_VAR_PROGRAM || var == TEMPLATE_VAR_PROGRAM_BASE || var == TEMPLATE_VAR_PROGRAM_DIR))
        return false;
      *out += value_of(var);
    } else if (open) {
      name += unit;
    } else {
      *out += unit;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t room = 1 + data[0] % 256;
  const bool program = data[0] & 0x80;
  std::wstring text;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    text += unit;
  }
  // Guards on both sides of the room: the walk must write nothing outside it.
  std::vector<wchar_t> buffer(room + 2, L'#');
  failure outcome = template_walk(buffer.data() + 1, room, text.c_str(), program ? L"C:\\dir\\app.exe" : nullptr,
                                  value_append);
  if (buffer.front() != L'#' || buffer.back() != L'#') std::abort();
  const wchar_t *out = buffer.data() + 1;
  if (std::wmemchr(out, L'\0', room) == nullptr) std::abort();
  std::wstring expected;
  const bool expands = model_expand(text, program, &expected);
  if (!failed(outcome)) {
    // The whole template went in: the model's expansion, which fits.
    if (!expands || expected != out) std::abort();
  } else if (outcome.kind == FAILURE_ABNORMAL) {
    if (program) std::abort();
  } else {
    // Out of room, or a reference that fails: what was written is where the model's begins.
    if (outcome.kind != FAILURE_EXPAND || outcome.subject != text.c_str()) std::abort();
    if ((expands && expected.size() + 1 <= room) || expected.compare(0, std::wcslen(out), out) != 0) std::abort();
  }
  return 0;
}
