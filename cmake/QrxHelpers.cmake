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
  # nothing behind outside it; the texts are measured with the station's
  # fonts. Set after the discovered tests are read (the
  # discovery cannot carry an environment of several variables).
  set(folders "${CMAKE_BINARY_DIR}/test-folders")
  set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${env_file}" "if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT
    \"QT_QPA_PLATFORM=offscreen;${qrx_font_env};QRX_DOCUMENTS_DIR=${folders}/documents;QRX_COMMON_DOCUMENTS_DIR=${folders}/common-documents;QRX_COMMON_APPDATA_DIR=${folders}/common-data\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
endfunction()
