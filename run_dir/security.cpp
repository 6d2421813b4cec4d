// The run directory's security: who may touch the files a run unpacks and then loads as code.
#include "run_dir/security.h"
#include "run_dir/security_internal.h"

#include <windows.h>
// After windows.h: it builds on its types.
#include <sddl.h>

#include "support/bounded.h"
#include "support/handle.h"

enum { RUN_DIR_SDDL_CAPACITY = 512 };

void run_dir_sddl_make(wchar_t *destination, size_t capacity_units, bool elevated,
                       const wchar_t *user_sid) {
  // P: protected, so nothing is inherited from the temporary folder, where other accounts may
  // have been granted access. OICI: every file and directory below inherits each entry.
  bounded_copy(destination, capacity_units, L"D:P");
  // An elevated run's files are loaded as code by an elevated child: a process of the same
  // user that is not elevated must not be able to replace them in between.
  if (!elevated) {
    bounded_append(destination, capacity_units, L"(A;OICI;FA;;;");
    bounded_append(destination, capacity_units, user_sid);
    bounded_append(destination, capacity_units, L")");
  }
  bounded_append(destination, capacity_units, L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
}

PSECURITY_DESCRIPTOR run_dir_security_make(void) {
  HANDLE token_opened = NULL;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_opened)) return NULL;
  handle_owned token(token_opened);
  TOKEN_ELEVATION elevation = {0};
  DWORD length = 0;
  BOOL known = GetTokenInformation(token.value,        /* TokenHandle */
                                   TokenElevation,     /* TokenInformationClass */
                                   &elevation,         /* TokenInformation */
                                   sizeof elevation,   /* TokenInformationLength */
                                   &length);           /* ReturnLength */
  // TOKEN_USER is followed by the SID it points to; this holds any SID.
  union {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } user;
  known = known && GetTokenInformation(token.value,    /* TokenHandle */
                                       TokenUser,      /* TokenInformationClass */
                                       &user,          /* TokenInformation */
                                       sizeof user,    /* TokenInformationLength */
                                       &length);       /* ReturnLength */
  token.handle_close();
  wchar_t *user_sid = NULL;
  if (!known || !ConvertSidToStringSidW(user.user.User.Sid, &user_sid)) return NULL;
  wchar_t sddl[RUN_DIR_SDDL_CAPACITY];
  run_dir_sddl_make(sddl, RUN_DIR_SDDL_CAPACITY, elevation.TokenIsElevated != 0, user_sid);
  LocalFree(user_sid);
  PSECURITY_DESCRIPTOR descriptor = NULL;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl,               /* StringSecurityDescriptor */
                                                            SDDL_REVISION_1,    /* StringSDRevision */
                                                            &descriptor,        /* SecurityDescriptor */
                                                            NULL)) {            /* SecurityDescriptorSize */
    return NULL;
  }
  return descriptor;
}
