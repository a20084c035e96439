# qrx_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LOCK <resource>])
# One GoogleTest program per folder, discovered by CTest, run headless. LOCK
# names a resource (a fixed port) its tests must not share with each other.
function(qrx_add_test name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;LIBS" ${ARGN})
  set(lock "")
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QRX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QRX_BIN_DIR="${QRX_BIN_DIR}")
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()
