# Helpers shared by every CMakeLists of the project.

# With CORVAN_SANITIZE every test gets options that make a sanitizer report fail
# it: the process stops at the first report with status 66, which no program of
# the project uses, so a report in a child (the recorder started by a process
# test, a Node.js worker) fails the test as well; children inherit them through
# the environment. The suppression files under tests/sanitizers cover
# third-party libraries only.
set(CORVAN_SANITIZER_ENVIRONMENT "")
set(CORVAN_SANITIZER_NODE_ENVIRONMENT "")
if(CORVAN_SANITIZE)
  set(corvan_suppressions ${CMAKE_SOURCE_DIR}/tests/sanitizers)
  set(corvan_halt "halt_on_error=1:exitcode=66")
  set(CORVAN_TSAN_OPTIONS
    "${corvan_halt}:second_deadlock_stack=1:suppressions=${corvan_suppressions}/tsan.supp")
  set(corvan_common
    "LSAN_OPTIONS=suppressions=${corvan_suppressions}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=${corvan_halt}:print_stacktrace=1"
    "TSAN_OPTIONS=${CORVAN_TSAN_OPTIONS}")
  set(CORVAN_SANITIZER_ENVIRONMENT "ASAN_OPTIONS=${corvan_halt}:detect_leaks=1" ${corvan_common})
  # Node.js itself is not instrumented: the runtime has to be loaded before it,
  # and Node.js frees little at exit, so leaks are not looked for there.
  if(CORVAN_SANITIZE MATCHES "address")
    set(corvan_runtime asan)
  elseif(CORVAN_SANITIZE MATCHES "thread")
    set(corvan_runtime tsan)
  else()
    set(corvan_runtime ubsan)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    string(REPLACE "ubsan" "ubsan_standalone" corvan_runtime ${corvan_runtime})
    set(corvan_runtime libclang_rt.${corvan_runtime}-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(corvan_runtime lib${corvan_runtime}.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${corvan_runtime}
    OUTPUT_VARIABLE corvan_runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${corvan_runtime_path}" OR NOT EXISTS "${corvan_runtime_path}")
    message(WARNING "CORVAN_SANITIZE: no ${corvan_runtime} to preload; the Node.js suites will fail")
    set(corvan_runtime_path "")
  endif()
  set(CORVAN_SANITIZER_NODE_ENVIRONMENT "ASAN_OPTIONS=${corvan_halt}:detect_leaks=0"
    ${corvan_common})
  if(corvan_runtime_path)
    list(APPEND CORVAN_SANITIZER_NODE_ENVIRONMENT "LD_PRELOAD=${corvan_runtime_path}")
  endif()
endif()

# corvan_platform_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One shared library per platform seam, so that every deliverable and every test
# control in one process sees the same state (the main queue, the window model).
# It exports its seam's namespace (the folder's name without dashes) and the
# layer's C interface (corvan_*), nothing else: its internals and the static
# libraries linked into it stay its own.
function(corvan_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  string(REPLACE "-" "" namespace ${name})
  string(LENGTH ${namespace} length)
  set(prefix "${length}${namespace}")
  # The namespace's functions and data by their C++ names; its typeinfo, vtables,
  # thunks, guard variables and thread-local wrappers by their mangled ones.
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
  file(CONFIGURE OUTPUT ${exports} CONTENT "{
  global:
    extern \"C++\" {
      ${namespace}::*;
    };
    corvan_*;
    _ZT[ISVT]N${prefix}*;
    _ZT[hv]*_N${prefix}*;
    _ZGVN${prefix}*;
    _ZGVZN${prefix}*;
    _ZT[HW]N${prefix}*;
  local:
    *;
};
")
  target_link_options(${name} PRIVATE -Wl,--version-script=${exports})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME corvan-${name} LINK_DEPENDS ${exports})
  add_library(corvan::${name} ALIAS ${name})
  set_property(GLOBAL APPEND PROPERTY CORVAN_PLATFORM_LIBRARIES ${name})
  install(TARGETS ${name} LIBRARY DESTINATION lib)
endfunction()

# corvan_test_double(<name> SOURCES ... LIBS ...)
# A seam's scripted backend and its controls: a static library that only tests
# and platform-host.node link. It installs itself into the slot of the seam's
# shared library, so it and the production code share one backend.
function(corvan_test_double name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  if(NOT CORVAN_BUILD_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  add_library(corvan::${name} ALIAS ${name})
endfunction()

# corvan_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable per area, registered with CTest as one test. Its
# labels default to the folder's (CORVAN_TEST_LABELS, see tests/CMakeLists.txt).
function(corvan_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} corvan_test_support GTest::gtest GTest::gtest_main
    Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT
    "CORVAN_BUILD_DIR=${CMAKE_BINARY_DIR};CORVAN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(CORVAN_SANITIZER_ENVIRONMENT)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${CORVAN_SANITIZER_ENVIRONMENT})
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS ${CORVAN_TEST_LABELS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# corvan_add_node_test(<name> <file.mjs> [DEPENDS targets...])
# A node:test suite run by the real Node.js against the built addons.
function(corvan_add_node_test name file)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPENDS" ${ARGN})
  find_program(NODE_EXECUTABLE node REQUIRED)
  add_test(NAME ${name} COMMAND ${NODE_EXECUTABLE} --test --test-reporter=spec ${file})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT
    "CORVAN_BUILD_DIR=${CMAKE_BINARY_DIR};CORVAN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(CORVAN_SANITIZER_NODE_ENVIRONMENT)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${CORVAN_SANITIZER_NODE_ENVIRONMENT})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${CORVAN_TEST_LABELS}")
endfunction()
