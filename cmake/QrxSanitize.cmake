# Sanitizer and fuzzing builds, each in a build folder of its own.
#
# QRX_SANITIZE: sanitizers every target is built with, as -fsanitize takes
# them ("address,undefined" or "thread"); scripts/check-sanitizers sets it.
# A finding stops the program (nothing recovers), so a test fails on it.
#
# QRX_FUZZ: the fuzz targets of tests/fuzz for AFL++ (scripts/fuzz). gcc has
# no coverage of its own that AFL++ reads, and clang cannot store texts as
# Windows-1251; so gcc instruments every block (-fsanitize-coverage=trace-pc)
# and a small library maps those calls onto AFL++'s coverage map, beside
# AFL++'s run time; AFL++'s libFuzzer driver calls the targets.
set(QRX_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")
option(QRX_FUZZ "Build the fuzz targets for AFL++ (with address,undefined)" OFF)
set(QRX_AFL_DIR /usr/lib/afl CACHE PATH "AFL++'s run time and libFuzzer driver")

if(QRX_FUZZ AND NOT QRX_SANITIZE)
  set(QRX_SANITIZE address,undefined)
endif()

if(QRX_SANITIZE)
  add_compile_options(-fsanitize=${QRX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QRX_SANITIZE})
endif()

if(QRX_FUZZ)
  foreach(f afl-compiler-rt-64.o libAFLDriver.a)
    if(NOT EXISTS ${QRX_AFL_DIR}/${f})
      message(FATAL_ERROR "QRX_FUZZ needs AFL++ (Debian package afl++): ${QRX_AFL_DIR}/${f} is missing")
    endif()
  endforeach()
  set(QRX_AFL_DRIVER ${QRX_AFL_DIR}/libAFLDriver.a)
  # Made before the coverage flags apply, and linked into every target made
  # after it, so that shared libraries built with --no-undefined link too.
  add_library(qrx_fuzz_coverage SHARED
    ${CMAKE_SOURCE_DIR}/tests/fuzz/afl_coverage.c
    ${QRX_AFL_DIR}/afl-compiler-rt-64.o)
  target_link_libraries(qrx_fuzz_coverage PRIVATE ${CMAKE_DL_LIBS} rt pthread)
  add_compile_options(-fsanitize-coverage=trace-pc)
  link_libraries(qrx_fuzz_coverage)
endif()
