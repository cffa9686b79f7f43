# Settings every Qarvelo target shares: language level, warnings, Qt hygiene.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# The sanitizer build (scripts/build --sanitize): every target, tests included, with
# AddressSanitizer and UBSan. The fuzz targets need the libraries they drive instrumented
# for libFuzzer's coverage as well, so that build carries both.
option(QARVELO_SANITIZE "Build with AddressSanitizer and UBSan (clang)" OFF)
option(QARVELO_BUILD_FUZZ "Build the libFuzzer targets in fuzz/ (needs QARVELO_SANITIZE)" OFF)
if(QARVELO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QARVELO_BUILD_FUZZ)
  if(NOT QARVELO_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QARVELO_BUILD_FUZZ needs clang and QARVELO_SANITIZE")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

add_library(qarvelo_options INTERFACE)
target_compile_definitions(qarvelo_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_KEYWORDS
  QT_USE_QSTRINGBUILDER)
if(MSVC)
  target_compile_options(qarvelo_options INTERFACE /W4 /utf-8)
else()
  target_compile_options(qarvelo_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
endif()

# Precompiled headers (cmake/precompiled.h): the Qt headers are most of what a source file
# costs to compile. Each library precompiles them once for its own sources; the test
# programs, one source file each, share one precompiled header per set of libraries they
# link (the Qt modules a target links decide what the header holds and which definitions
# it was made with, and a precompiled header serves only a target made with the same).
option(QARVELO_PCH "Precompile the common Qt headers" ON)
set(QARVELO_PCH_HEADER ${CMAKE_CURRENT_LIST_DIR}/precompiled.h)

# qarvelo_add_library(NAME SOURCES... LIBS...): one static library per subsystem.
function(qarvelo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC qarvelo_options ${ARG_LIBS})
  if(QARVELO_PCH)
    target_precompile_headers(${name} PRIVATE ${QARVELO_PCH_HEADER})
  endif()
endfunction()

# Test programs share a precompiled header: those of one folder that link the same LIBS (with
# the test support and Qt Test) use one made by a small object library of its own, so that no
# test's own definitions go into it. Per folder, since Qt Test defines the folder's path
# (QT_TESTCASE_BUILDDIR) and clang refuses a precompiled header made with another value; and
# only for a set of libraries two programs or more link, since making one costs more than it
# saves a single program. qarvelo_add_test notes each program (qarvelo_note_pch); the end of
# its folder shares them out (qarvelo_share_pch).
function(qarvelo_note_pch target)
  set(libs ${ARGN})
  list(SORT libs)
  string(REPLACE ";" "_" key "${libs}")
  string(REGEX REPLACE "[:/]+" "_" key "${key}")
  set_property(DIRECTORY APPEND PROPERTY QARVELO_PCH_KEYS ${key})
  set_property(DIRECTORY APPEND PROPERTY QARVELO_PCH_TARGETS_${key} ${target})
  set_property(DIRECTORY PROPERTY QARVELO_PCH_LIBS_${key} ${libs})
endfunction()

function(qarvelo_share_pch)
  get_directory_property(keys QARVELO_PCH_KEYS)
  list(REMOVE_DUPLICATES keys)
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "[:/]+" "_" dir "${dir}")
  foreach(key IN LISTS keys)
    get_directory_property(targets QARVELO_PCH_TARGETS_${key})
    list(LENGTH targets count)
    if(count LESS 2)
      continue()
    endif()
    get_directory_property(libs QARVELO_PCH_LIBS_${key})
    set(host qarvelo_pch_${dir}_${key})
    set(src ${PROJECT_BINARY_DIR}/pch/${host}.cpp)
    file(WRITE ${src} "// The precompiled header's own source file.\n")
    add_library(${host} OBJECT ${src})
    set_target_properties(${host} PROPERTIES AUTOMOC OFF)
    target_link_libraries(${host} PRIVATE qarvelo_options qarvelo_testsupport Qt6::Test ${libs})
    target_precompile_headers(${host} PRIVATE ${QARVELO_PCH_HEADER})
    foreach(target IN LISTS targets)
      target_precompile_headers(${target} REUSE_FROM ${host})
    endforeach()
  endforeach()
endfunction()

# Gives the tests of the current directory their COST from QARVELO_TEST_COSTS (pairs of
# test name and seconds, tests/CMakeLists.txt); qarvelo_add_test defers a call to the end of
# each directory, after its last add_test.
function(qarvelo_test_costs)
  get_directory_property(tests TESTS)
  set(costs ${QARVELO_TEST_COSTS})
  while(costs)
    list(POP_FRONT costs test cost)
    if(test IN_LIST tests)
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
  endwhile()
endfunction()

# qarvelo_add_test(NAME SOURCES... LIBS... [GUI] [BROWSER] [TIMEOUT s] [LABELS ...])
# One test program per unit or workflow. GUI tests get an X display of their own (Xvfb);
# the others run on the off-screen platform (scripts/test still gives them the display the
# login window of a CLI test needs). BROWSER marks a test that starts Qt WebEngine (label
# "browser": the sanitizer run treats them apart).
function(qarvelo_add_test name)
  # GUI tests run each on an X server of its own (tests/support/own-display): no other
  # test's window can take the focus from theirs, and no other test's load slows their server.
  # FOCUS: the test needs its window active (keys, shortcuts); it says so, and is a GUI test.
  cmake_parse_arguments(ARG "GUI;BROWSER;FOCUS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ARG_BROWSER)
    list(APPEND ARG_LABELS browser)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qarvelo_options qarvelo_eventwait qarvelo_testsupport
    Qt6::Test ${ARG_LIBS})
  if(QARVELO_PCH)
    qarvelo_note_pch(${name} ${ARG_LIBS})
    # The moc's collection file of a test program is all but empty: the header would cost it
    # more than it saves.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(ARG_GUI OR ARG_FOCUS)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/own-display
      $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(QARVELO_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3") # the sanitizers slow everything down
  endif()
  set(env
    "QARVELO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "QTWEBENGINE_DISABLE_SANDBOX=1"
    "QTWEBENGINE_CHROMIUM_FLAGS=--disable-background-networking --disable-component-update --disable-sync --no-first-run --disable-gpu"
    "QT_LOGGING_RULES=qt.webenginecontext.debug=false"
    "QARVELO_PACE_PERCENT=0")
  if(NOT ARG_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(QARVELO_SANITIZE)
    if(ARG_BROWSER)
      # Qt WebEngine's prebuilt library, not built with ASan, frees objects inside its own
      # code with a delete that does not match their new, which ASan's
      # new-delete-type-mismatch check reports (in every browser test and in the CLI's
      # children); what these tests report as leaked was all allocated inside Qt WebEngine
      # (and the libudev and fontconfig handles it opens), none of it by Qarvelo. Those two
      # checks are off for the tests that start a browser, and only for them.
      list(APPEND env "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0")
    else()
      list(APPEND env "ASAN_OPTIONS=detect_leaks=1")
    endif()
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}"
    LABELS "${ARG_LABELS}")
  get_directory_property(deferred QARVELO_TESTS_DEFERRED)
  if(NOT deferred)
    set_directory_properties(PROPERTIES QARVELO_TESTS_DEFERRED ON)
    cmake_language(DEFER CALL qarvelo_test_costs)
    if(QARVELO_PCH)
      cmake_language(DEFER CALL qarvelo_share_pch)
    endif()
  endif()
endfunction()
