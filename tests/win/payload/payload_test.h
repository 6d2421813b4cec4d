// What the payload test programs share: a fixture payload mapped for the length of a case, a
// step's failure as text to compare, and test names from case descriptions.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/fail.h"
#include "tests/win/common/proc.h"
#include "tests/win/payload/payload_map.h"

// The payload file that a fixture script wrote, mapped read-only as a launcher's image holds its
// payload, until the value goes. A file that cannot be mapped fails the test (bytes NULL).
struct fixture_mapped {
  const unsigned char *bytes = nullptr;
  uint64_t length = 0;

  explicit fixture_mapped(const std::wstring &path) {
    DWORD error = ERROR_SUCCESS;
    bytes = payload_file_map(path.c_str(), &length, &error);
    if (bytes == nullptr) ADD_FAILURE() << "cannot map " << proc_narrow(path) << ": error " << error;
  }
  ~fixture_mapped() { payload_file_unmap(bytes, length); }
  fixture_mapped(const fixture_mapped &) = delete;
  fixture_mapped &operator=(const fixture_mapped &) = delete;
};

// The failure as the tests compare it: the ending it stands for and what its line says, e.g.
// "message: Error, couldn't decode attached data." or "open: C:\run\a.txt"; "none" for success.
inline std::string failure_describe(const failure &outcome) {
  const std::string subject = outcome.subject != nullptr ? proc_narrow(outcome.subject) : "";
  const std::string message = outcome.message != nullptr ? outcome.message : "";
  switch (outcome.kind) {
    case FAILURE_NONE:
      return "none";
    case FAILURE_MESSAGE:
      return "message: " + message;
    case FAILURE_OS_ERROR:
      return "os error: " + message + " [" + std::to_string(outcome.code) + "]";
    case FAILURE_OPEN:
      return "open: " + subject;
    default:
      return "kind " + std::to_string((int)outcome.kind) + ": " + message + " " + subject;
  }
}

const std::string kHeaderMissing = "message: Error, couldn't find attached data header.";
const std::string kDecodeFailed = "message: Error, couldn't decode attached data.";

// Test names are lower_snake_case, whatever the case's description says.
inline std::string case_name(const char *what) {
  std::string name = what;
  for (char &ch : name) {
    ch = std::isalnum((unsigned char)ch) ? (char)std::tolower((unsigned char)ch) : '_';
  }
  return name;
}
