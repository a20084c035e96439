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
  # The program's own folders (the user's documents, the common documents
  # and data) lie below the build folder, so a test that writes there leaves
  # nothing behind outside it. Set after the discovered tests are read (the
  # discovery cannot carry an environment of several variables).
  set(folders "${CMAKE_BINARY_DIR}/test-folders")
  set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${env_file}" "if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT
    \"QT_QPA_PLATFORM=offscreen;QRX_DOCUMENTS_DIR=${folders}/documents;QRX_COMMON_DOCUMENTS_DIR=${folders}/common-documents;QRX_COMMON_APPDATA_DIR=${folders}/common-data\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
endfunction()
