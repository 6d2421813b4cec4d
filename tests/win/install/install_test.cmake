# Installs both halves into WORK/prefix, builds a copy of the example project against the
# package with nothing but its toolchain file, runs its launchers, then changes, deletes and
# renames packed files and checks that the build packs again with exactly the files there are.
# Last, calls of stowaway_add_executable() that must fail, as rows.
include("${CMAKE_CURRENT_LIST_DIR}/steps.cmake")

set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
step("installing the host configuration" "${CMAKE_COMMAND}" --install "${HOST_BUILD}" --prefix "${prefix}")
step("installing the Windows configuration" "${CMAKE_COMMAND}" --install "${WIN_BUILD}" --prefix "${prefix}")
# The runtime's files as the packer looks for them.
include("${CMAKE_CURRENT_LIST_DIR}/../../../cmake/runtime_files.cmake")
list(TRANSFORM STOWAWAY_RUNTIME_FILES PREPEND lib/stowaway/ OUTPUT_VARIABLE runtime_files)
# The Windows packer lies beside the runtime's images, which it takes for its runtime.
foreach(file bin/stowaway-pack ${runtime_files} lib/stowaway/stowaway-pack.exe include/stowaway/run_code.h share/stowaway/include/stowaway/run_code.h
             share/stowaway/mingw-w64-x86_64.cmake lib/cmake/Stowaway/StowawayConfig.cmake
             lib/cmake/Stowaway/StowawayConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${prefix}/${file}")
  endif()
endforeach()

# A certificate of the test's own, so that the example signs its launchers (POST_PACK_COMMAND).
file(MAKE_DIRECTORY "${WORK}/cert")
step("making a certificate" openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Stowaway example"
     -addext "extendedKeyUsage=codeSigning" -keyout "${WORK}/cert/key.pem" -out "${WORK}/cert/cert.pem")

# A copy of the example, so the test can change its files: two more under assets, and a third
# launcher that packs assets in the other ways DIRECTORY takes, and keeps its run directory.
file(COPY "${EXAMPLE}/" DESTINATION "${WORK}/src")
file(WRITE "${WORK}/src/assets/old-name.txt" "renamed later")
file(WRITE "${WORK}/src/assets/sub/gone.txt" "deleted later")
file(APPEND "${WORK}/src/CMakeLists.txt" "
stowaway_add_executable(greeter-layout MAIN_LIBRARY greeter_main
  DIRECTORY assets/ assets/sub DIRECTORY assets DESTINATION share/./data/ EXECUTION_LEVEL asinvoker CACHE)
")
example_build_run("${WORK}/src" "${WORK}/build" "${prefix}/share/stowaway/mingw-w64-x86_64.cmake"
                  "-DGREETER_SIGN_CERT=${WORK}/cert/cert.pem" "-DGREETER_SIGN_KEY=${WORK}/cert/key.pem")
# Both launchers were signed on the way, before they took their final names.
foreach(launcher greeter greeter-cli)
  step("verifying the signature of ${launcher}.exe"
       osslsigncode verify -in "${WORK}/build/${launcher}.exe" -CAfile "${WORK}/cert/cert.pem")
endforeach()
step("listing the example" "${prefix}/bin/stowaway-pack" --list "${WORK}/build/greeter.exe")
expect_in("${step_out}" "run directory: {TEMP}\\greeter-{PID}-{RANDOM}")
expect_in("${step_out}" " greeter.dll\n")
expect_in("${step_out}" " words.dll\n")
expect_in("${step_out}" " notes.txt\n")
expect_in("${step_out}" " assets\\old-name.txt\n")
expect_in("${step_out}" " assets\\sub\\gone.txt\n")
expect_in("${step_out}" "icon: yes\n")
expect_in("${step_out}" "manifest: execution level asInvoker, code page (the system's), long paths yes\n")
# "assets/" packs what assets holds, "assets/sub" packs as sub, and both go under DESTINATION.
step("listing the launcher of the other layouts" "${prefix}/bin/stowaway-pack" --list "${WORK}/build/greeter-layout.exe")
expect_in("${step_out}" "run directory: {CACHE_DIR}\\{PRODUCT}\\{PAYLOAD_ID}\n")
expect_in("${step_out}" "kept run directory: yes, checked against a table of 8 files\n")
foreach(entry greeter.dll words.dll share\\data\\motd.txt share\\data\\old-name.txt share\\data\\sub\\gone.txt
              share\\data\\assets\\motd.txt share\\data\\assets\\sub\\gone.txt)
  expect_in("${step_out}" " ${entry}\n")
endforeach()
string(REGEX MATCH "\n([0-9]+) entries" entries "${step_out}")
if(NOT CMAKE_MATCH_1 EQUAL 8)
  message(FATAL_ERROR "expected 8 entries (greeter.dll, words.dll, 6 data files):\n${step_out}")
endif()

# The console program as the main program of its own launcher, the DLL it links packed beside
# it without being named.
step("listing the console program's launcher" "${prefix}/bin/stowaway-pack" --list "${WORK}/build/greeter-cli.exe")
string(REGEX MATCH "^[0-9]+ [^\n]*" first_entry "${step_out}")
expect_in("${first_entry}" " greeter_cli.exe")
expect_in("${step_out}" " words.dll\n")
# Its own manifest decides its code page: the launcher's stays the system's.
expect_in("${step_out}" "code page (the system's)")
step("running the console program's launcher" "${EMULATOR}" "${WORK}/build/greeter-cli.exe" one "two words")
expect_in("${step_out}" "from the greeter's console program.")
expect_in("${step_out}" "argument 1: one")
expect_in("${step_out}" "argument 2: two words")

# A build with nothing changed packs nothing and signs nothing: the launchers stay as they were.
file(READ "${WORK}/build/greeter.exe" before HEX)
step("building the example with nothing changed" "${CMAKE_COMMAND}" --build "${WORK}/build")
expect_not_in("${step_out}" "stowaway-pack:")
expect_not_in("${step_out}" "POST_PACK_COMMAND")
file(READ "${WORK}/build/greeter.exe" after HEX)
if(NOT after STREQUAL before)
  message(FATAL_ERROR "greeter.exe was written again by a build with nothing changed")
endif()

# A changed set of files is packed again by the next build, though no file that stays has
# changed: a file deleted or renamed is gone from the launcher, the new name there, and a file
# put into a new folder is packed.
file(REMOVE "${WORK}/src/assets/sub/gone.txt")
file(WRITE "${WORK}/src/assets/later/added.txt" "added later")
file(RENAME "${WORK}/src/assets/old-name.txt" "${WORK}/src/assets/new-name.txt")
step("building the example after a file was deleted and another renamed" "${CMAKE_COMMAND}" --build "${WORK}/build")
step("listing the example again" "${prefix}/bin/stowaway-pack" --list "${WORK}/build/greeter.exe")
expect_in("${step_out}" " assets\\new-name.txt\n")
expect_in("${step_out}" " assets\\later\\added.txt\n")
expect_not_in("${step_out}" "old-name.txt")
expect_not_in("${step_out}" "gone.txt")
# And so is a changed file, and one replaced by an older copy (as "cp -p" or an unpacked archive
# leaves it: older than the launcher).
file(WRITE "${WORK}/src/assets/motd.txt" "changed after the first build")
step("building the example after a file changed" "${CMAKE_COMMAND}" --build "${WORK}/build")
step("running the example again" "${EMULATOR}" "${WORK}/build/greeter.exe")
expect_in("${step_out}" "motd.txt: changed after the first build")
file(WRITE "${WORK}/motd.txt" "an older copy")
step("dating the older copy" touch -d "2001-01-01" "${WORK}/motd.txt")
file(RENAME "${WORK}/motd.txt" "${WORK}/src/assets/motd.txt")
step("building the example after a file was replaced by an older copy" "${CMAKE_COMMAND}" --build "${WORK}/build")
step("running the example once more" "${EMULATOR}" "${WORK}/build/greeter.exe")
expect_in("${step_out}" "motd.txt: an older copy")

# Every build text by its keyword, for the launcher greeter-texts (below), as rows: the keyword,
# its String in the version resource (none for VERSION), its value. VERSION is no numeric
# version, so the numeric ones are given.
set(texts
  "COMPANY|CompanyName|Example-Company" "PRODUCT|ProductName|Greeter-Texts" "VERSION||1.2.3-beta"
  "FILE_VERSION|FileVersion|1.2.3.4" "PRODUCT_VERSION|ProductVersion|1.2.3" "DESCRIPTION|FileDescription|The-greeter"
  "COPYRIGHT|LegalCopyright|Copyright-2024-Example" "INTERNAL_NAME|InternalName|greeter-internal"
  "ORIGINAL_FILENAME|OriginalFilename|greeter-original.exe")
# The table holds every build text the packer has: its keyword is the option's name in capitals.
step("the packer's help" "${prefix}/bin/stowaway-pack" --help)
string(REGEX MATCHALL "\n  --[a-z-]+ TEXT" options "${step_out}")
string(REGEX REPLACE "\n  --([a-z-]+) TEXT" "\\1" options "${options}")
string(TOUPPER "${options}" options)
string(REPLACE "-" "_" options "${options}")
string(REGEX REPLACE "\\|[^;]*" "" keywords "${texts}")
if(NOT options STREQUAL keywords)
  message(FATAL_ERROR "the packer's build texts are ${options}; the test's table has ${keywords}: a new text needs "
                      "its keyword in stowaway_add_executable() and a row here")
endif()
set(text_call "")
foreach(row IN LISTS texts)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 keyword)
  list(GET row 2 value)
  string(APPEND text_call " ${keyword} ${value}")
endforeach()

# The compression level by configuration, in a build tree of a multi-configuration generator
# (the one the suite's Ninja comes with), where it is chosen only when the build runs: without
# LEVEL, Debug packs at level 1 and Release at the packer's default (no --level); a plain LEVEL
# holds for both; a generator expression for the configurations it names, the default elsewhere.
# The packer's command lines in the verbose build log show what each launcher was packed with,
# greeter-texts's build texts and window among them.
file(COPY "${EXAMPLE}/" DESTINATION "${WORK}/levels/src")
file(APPEND "${WORK}/levels/src/CMakeLists.txt" "
stowaway_add_executable(greeter-level7 MAIN_LIBRARY greeter_main LEVEL 7)
stowaway_add_executable(greeter-release5 MAIN_LIBRARY greeter_main LEVEL $<$<CONFIG:Release>:5>)
stowaway_add_executable(greeter-windowed MAIN_LIBRARY greeter_main WINDOWED QUIET_ERRORS NO_PROGRESS)
stowaway_add_executable(greeter-texts MAIN_LIBRARY greeter_main WINDOW_LOG 10${text_call})
")
step("configuring the example for several configurations" "${CMAKE_COMMAND}" -S "${WORK}/levels/src" -B "${WORK}/levels/build"
     -G "Ninja Multi-Config" "-DCMAKE_TOOLCHAIN_FILE=${prefix}/share/stowaway/mingw-w64-x86_64.cmake")
# A launcher, then its level option in Debug, then in Release (empty: none).
set(levels "greeter|--level 1|" "greeter-level7|--level 7|--level 7" "greeter-release5|--level 1|--level 5")
foreach(config Debug Release)
  step("building the example's ${config} configuration" "${CMAKE_COMMAND}" --build "${WORK}/levels/build" --config ${config} --verbose)
  foreach(row IN LISTS levels)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 launcher)
    if(config STREQUAL Debug)
      list(GET row 1 wanted)
    else()
      list(GET row 2 wanted)
    endif()
    string(REGEX MATCH "stowaway-pack( [^\n]*)? --main [^\n]* -o [^\n]*/${launcher}\\.exe(\n|$)" command "${step_out}")
    if(NOT command)
      message(FATAL_ERROR "${config}: no packer command for ${launcher}.exe in:\n${step_out}")
    endif()
    string(REGEX MATCH "--level [^ ]+" level "${CMAKE_MATCH_1}")
    if(NOT level STREQUAL wanted)
      message(FATAL_ERROR "${config}: ${launcher}.exe was packed with \"${level}\", not \"${wanted}\":\n${command}")
    endif()
  endforeach()
  # The windowed launcher's keywords reach the packer as its options.
  string(REGEX MATCH "stowaway-pack [^\n]* -o [^\n]*/greeter-windowed\\.exe(\n|$)" command "${step_out}")
  if(NOT command MATCHES " --windowed --quiet-errors --no-progress ")
    message(FATAL_ERROR "${config}: greeter-windowed.exe was not packed with the windowed launcher's options:\n${command}")
  endif()
  # And so do the build texts and WINDOW_LOG.
  string(REGEX MATCH "stowaway-pack [^\n]* -o [^\n]*/greeter-texts\\.exe(\n|$)" command "${step_out}")
  expect_in("${command}" " --window-log 10 ")
  foreach(row IN LISTS texts)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 keyword)
    list(GET row 2 value)
    string(TOLOWER "--${keyword}" option)
    string(REPLACE "_" "-" option "${option}")
    expect_in("${command}" " ${option} ${value} ")
  endforeach()
  # Every configuration's launchers are written to one place: the Debug one runs before Release
  # replaces it.
  if(config STREQUAL Debug)
    step("running the example's Debug launcher" "${EMULATOR}" "${WORK}/levels/build/greeter.exe")
    expect_in("${step_out}" "Hello from the greeter.")
  endif()
endforeach()

# The texts are in the launcher's version resource, each under its String's key (the key and the
# value in UTF-16 with their NULs, padding to 32 bits between them), and the numeric versions in
# its fixed part (VS_FIXEDFILEINFO: signature, structure version, then the file and product
# versions as 32-bit most and least significant halves: 1.2 is 0x00010002).
function(utf16_hex text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} "${hex}0000" PARENT_SCOPE)
endfunction()
file(READ "${WORK}/levels/build/greeter-texts.exe" exe HEX)
foreach(row IN LISTS texts)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 1 key)
  list(GET row 2 value)
  if(key)
    utf16_hex("${key}" key_hex)
    utf16_hex("${value}" value_hex)
    if(NOT exe MATCHES "${key_hex}(0000)?${value_hex}")
      message(FATAL_ERROR "greeter-texts.exe's version resource has no ${key} \"${value}\"")
    endif()
  endif()
endforeach()
if(NOT exe MATCHES "bd04effe0000010002000100040003000200010000000300")
  message(FATAL_ERROR "greeter-texts.exe's version resource lacks file version 1.2.3.4 or product version 1.2.3")
endif()

# Two files for one place in the application directory fail the build of that launcher.
file(WRITE "${WORK}/src/more/notes.txt" "a second notes.txt")
file(APPEND "${WORK}/src/CMakeLists.txt" "
stowaway_add_executable(greeter-clash MAIN_LIBRARY greeter_main FILES notes.txt DIRECTORY more/)
")
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build" --target greeter-clash
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
if(code EQUAL 0)
  message(FATAL_ERROR "two files for notes.txt were packed:\n${said}")
endif()
expect_in("${said}" "\"${WORK}/src/notes.txt\" and \"${WORK}/src/more/notes.txt\" both go to \"notes.txt\"")

# A project that links a library of another package (imported, only its import library named,
# its DLL in that package's bin folder) and the shared C++ runtime, configured without the
# toolchain's static linking: its launcher packs with no line about either DLL, and runs.
find_program(mingw_gcc NAMES x86_64-w64-mingw32-gcc-win32 x86_64-w64-mingw32-gcc REQUIRED)
set(tally "${WORK}/tally")
file(MAKE_DIRECTORY "${tally}/bin" "${tally}/lib")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/imported/tally/tally.h" DESTINATION "${tally}/include")
step("building the other package's library" "${mingw_gcc}" -shared -o "${tally}/bin/libtally.dll"
     "-Wl,--out-implib,${tally}/lib/libtally.dll.a" "${CMAKE_CURRENT_LIST_DIR}/imported/tally/tally.c")
step("configuring the project that links it" "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/imported"
     -B "${WORK}/imported" -G "${GENERATOR}" "-DCMAKE_TOOLCHAIN_FILE=${prefix}/share/stowaway/mingw-w64-x86_64.cmake"
     "-DTALLY_ROOT=${tally}" "-DCMAKE_EXE_LINKER_FLAGS=")
step("building the project that links it" "${CMAKE_COMMAND}" --build "${WORK}/imported")
string(REGEX MATCH "added from --dll-path: [^\n]*" added "${step_out}")
foreach(dll libtally.dll libstdc++-6.dll libgcc_s_seh-1.dll)
  expect_in("${added}" "${dll} (")
endforeach()
step("running its launcher" "${EMULATOR}" "${WORK}/imported/counter-app.exe" two words)
expect_in("${step_out}" "letters in \"two words\": 8")

# Calls that must fail when the project is configured, each with the line that says why: the
# call's arguments after MAIN_LIBRARY, then the reason.
set(rows
  "VERSION 1.0 COMPANY x VERSION 2.0|VERSION is given 2 times, it takes one value"
  "DIRECTORY data DESTINATION a DESTINATION b|DESTINATION is given 2 times"
  "POST_PACK_COMMAND true POST_PACK_COMMAND false|POST_PACK_COMMAND is given 2 times"
  "MAIN_LIBRARY main_stand_in|MAIN_LIBRARY is given 2 times"
  "RUN_DIR|RUN_DIR needs a value"
  "DIRECTORY missing|DIRECTORY missing is not a directory"
  "DESTINATION data|DESTINATION places the DIRECTORY arguments: give DIRECTORY too"
  "DIRECTORY data DESTINATION ../up|DESTINATION ../up is not a path inside the application directory"
  "DIRECTORY data DESTINATION /abs|DESTINATION /abs is not a path inside the application directory"
  "DIRECTORY data/..|DIRECTORY data/.. would be placed outside the application directory"
  "LEVEL 0|LEVEL 0 is not a compression level, a number from 1 to 22"
  "LEVEL 23|LEVEL 23 is not a compression level, a number from 1 to 22"
  "LEVEL fast|LEVEL fast is not a compression level, a number from 1 to 22"
  "WINDOW_LOG 9|WINDOW_LOG 9 is not a window log, a number from 10 to 27 (a window of 2^n bytes)"
  "WINDOW_LOG 28|WINDOW_LOG 28 is not a window log, a number from 10 to 27"
  "WINDOW_LOG 20x|WINDOW_LOG 20x is not a window log, a number from 10 to 27"
  "FILE_VERSION 1.2 COPYRIGHT x FILE_VERSION 1.3|FILE_VERSION is given 2 times, it takes one value"
  "ORIGINAL_FILENAME|ORIGINAL_FILENAME needs a value"
  "WINDOWED CONSOLE|give WINDOWED or CONSOLE, not both"
  "QUIET_ERRORS|QUIET_ERRORS sets the windowed launcher, and this target gets the console one (give WINDOWED)"
  "CONSOLE NO_PROGRESS|NO_PROGRESS sets the windowed launcher, and this target gets the console one (give WINDOWED)")
set(keywords "${WORK}/keywords")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 call)
  list(GET row 1 wanted)
  separate_arguments(call UNIX_COMMAND "${call}")
  file(REMOVE_RECURSE "${keywords}")
  file(COPY "${CMAKE_CURRENT_LIST_DIR}/keywords/CMakeLists.txt" DESTINATION "${keywords}/src")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${keywords}/src" -B "${keywords}/bin" -G "${GENERATOR}"
                          "-DStowaway_DIR=${prefix}/lib/cmake/Stowaway" "-DCALL=${call}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
  if(code EQUAL 0)
    message(FATAL_ERROR "${call}: configured without an error:\n${said}")
  endif()
  expect_in("${said}" "stowaway_add_executable(app): ${wanted}")
endforeach()
