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

# qarvelo_add_library(NAME SOURCES... LIBS...): one static library per subsystem.
function(qarvelo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC qarvelo_options ${ARG_LIBS})
endfunction()

# qarvelo_add_test(NAME SOURCES... LIBS... [GUI] [BROWSER] [TIMEOUT s] [LABELS ...])
# One test program per unit or workflow. GUI tests need the X display that
# scripts/test provides (Xvfb); the others run on the off-screen platform. BROWSER marks
# a test that starts Qt WebEngine (label "browser": the sanitizer run treats them apart).
function(qarvelo_add_test name)
  # FOCUS: the test needs its window active (keys, shortcuts) and runs alone, for another
  # test's window on the same display would take the focus from it.
  cmake_parse_arguments(ARG "GUI;BROWSER;FOCUS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ARG_BROWSER)
    list(APPEND ARG_LABELS browser)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qarvelo_options qarvelo_testsupport Qt6::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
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
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}"
    LABELS "${ARG_LABELS}")
  if(ARG_FOCUS)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
