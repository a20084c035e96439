# The tests measure texts with the fonts a station has, fonts-dejavu-core and
# nothing else: a font configuration of its own under the build folder names
# those six faces, so a face installed here alone (a metric twin of Courier
# New, say) cannot make a text fit that a station cuts.
set(QRX_STATION_FONTS ${CMAKE_BINARY_DIR}/station-fonts)
set(qrx_font_env "")
set(qrx_dejavu /usr/share/fonts/truetype/dejavu)
if(EXISTS ${qrx_dejavu}/DejaVuSans.ttf)
  file(MAKE_DIRECTORY ${QRX_STATION_FONTS}/faces)
  foreach(face DejaVuSans DejaVuSans-Bold DejaVuSansMono DejaVuSansMono-Bold DejaVuSerif DejaVuSerif-Bold)
    if(EXISTS ${qrx_dejavu}/${face}.ttf)
      file(CREATE_LINK ${qrx_dejavu}/${face}.ttf ${QRX_STATION_FONTS}/faces/${face}.ttf SYMBOLIC)
    endif()
  endforeach()
  file(WRITE ${QRX_STATION_FONTS}/fonts.conf
"<?xml version=\"1.0\"?>
<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">
<fontconfig>
  <dir>${QRX_STATION_FONTS}/faces</dir>
  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>
  <cachedir>${QRX_STATION_FONTS}/cache</cachedir>
</fontconfig>
")
  set(qrx_font_env "FONTCONFIG_FILE=${QRX_STATION_FONTS}/fonts.conf")
endif()

# qrx_path_definitions(<target> <NAME> <path> [<NAME> <path>...])
# Defines each NAME as a string literal of the path's UTF-8 bytes exactly:
# every byte above ASCII as an octal escape, which -fexec-charset leaves as
# it stands, so a checkout under a Cyrillic folder is named right. The test
# programs use such a folder only through tests/test_paths.h, which says
# whether it goes to the file system (UTF-8) or to the program (Windows-1251).
function(qrx_path_definitions target)
  set(defs "")
  while(ARGN)
    list(POP_FRONT ARGN name path)
    string(HEX "${path}" hex)
    string(LENGTH "${hex}" n)
    set(literal "")
    set(i 0)
    while(i LESS n)
      string(SUBSTRING "${hex}" ${i} 2 h)
      math(EXPR b "0x${h}")
      if(b GREATER_EQUAL 128 OR b EQUAL 34 OR b EQUAL 92)
        math(EXPR d1 "${b} / 64")
        math(EXPR d2 "${b} / 8 % 8")
        math(EXPR d3 "${b} % 8")
        string(APPEND literal "\\${d1}${d2}${d3}")
      else()
        string(ASCII ${b} c)
        string(APPEND literal "${c}")
      endif()
      math(EXPR i "${i} + 2")
    endwhile()
    list(APPEND defs "${name}=\"${literal}\"")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${defs})
endfunction()

# qrx_test_scratch(<target> [GTEST])
# Builds the scratch folder of tests/test_scratch.h into a test program or a
# fuzz replay: everything the test writes by the usual paths lands below the
# build folder. GTEST: every test of the program starts with folders of its own.
# Compiled once for all programs, linked as objects so that its set-up before
# main stays in.
function(qrx_test_scratch target)
  cmake_parse_arguments(S "GTEST" "" "" ${ARGN})
  set(lib qrx_test_scratch)
  if(S_GTEST)
    set(lib qrx_test_scratch_gtest)
  endif()
  if(NOT TARGET ${lib})
    add_library(${lib} OBJECT ${PROJECT_SOURCE_DIR}/tests/test_scratch.cpp)
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${lib} PRIVATE QRX_TEST_GID=${QRX_TEST_GID})
    qrx_path_definitions(${lib} QRX_TEST_SCRATCH_ROOT "${QRX_TEST_SCRATCH_ROOT}")
    if(S_GTEST)
      target_compile_definitions(${lib} PRIVATE QRX_TEST_SCRATCH_GTEST=1)
      target_link_libraries(${lib} PRIVATE GTest::gtest)
    endif()
  endif()
  target_link_libraries(${target} PRIVATE ${lib})
endfunction()

# qrx_test_compile(<target>)
# A test program's own code is compiled for a short build, not for speed:
# what it tests (our libraries) keeps the build type's optimisation. The
# standard library's headers are parsed once for all test programs (only
# those: the panel header's TEST must come before GoogleTest's in the tests
# that include it). Position-independent as the Qt programs must be, so that
# one precompiled header serves them all.
set(QRX_TEST_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <iomanip> <iostream> <limits> <map> <memory> <mutex> <optional>
  <ostream> <set> <sstream> <string> <thread> <tuple> <type_traits> <unordered_map> <utility> <vector>)
function(qrx_test_compile_options target)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT QRX_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  target_compile_options(${target} PRIVATE -fPIC)
endfunction()
function(qrx_test_compile target)
  qrx_test_compile_options(${target})
  if(NOT TARGET qrx_test_pch)
    add_executable(qrx_test_pch ${PROJECT_SOURCE_DIR}/tests/test_pch_main.cpp)
    qrx_test_compile_options(qrx_test_pch)
    set_target_properties(qrx_test_pch PROPERTIES QRX_NO_HOOKS 1)
    target_precompile_headers(qrx_test_pch PRIVATE ${QRX_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM qrx_test_pch)
endfunction()

# qrx_add_test(<name> SOURCES <files...> [LIBS <targets...>])
# One GoogleTest program per folder, discovered by CTest, run headless.
function(qrx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  qrx_test_compile(${name})
  qrx_path_definitions(${name}
    QRX_TEST_DATA_DIR "${CMAKE_CURRENT_SOURCE_DIR}/data"
    QRX_BIN_DIR "${QRX_BIN_DIR}")
  qrx_test_scratch(${name} GTEST)
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300
      FIXTURES_REQUIRED qrx_leftovers
    DISCOVERY_TIMEOUT 60)
  # The texts are measured with the station's fonts (the program's own
  # folders are the scratch folder's, set for every test). Set after the
  # discovered tests are read (the discovery cannot carry an environment of
  # several variables).
  set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${env_file}" "if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT
    \"QT_QPA_PLATFORM=offscreen;${qrx_font_env}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
endfunction()
