# One static library per source folder: every .cpp below the folder,
# except main.cpp, goes into veltrim_<name>.
function(veltrim_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(veltrim_${name} STATIC ${sources})
  target_include_directories(veltrim_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_compile_options(veltrim_${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(veltrim_${name} PUBLIC ${ARG_LIBS})
endfunction()

# One test executable per tests/ folder: every *_test.cpp in it. SERIAL: its
# tests run alone, with nothing beside them. OWN_DISPLAY: each test runs on a
# virtual display of its own made by scripts/with-x.sh (given WITH_X options),
# so tests that move the pointer or read the screen may run beside others.
function(veltrim_tests name)
  cmake_parse_arguments(ARG "SERIAL;OWN_DISPLAY" "PLATFORM" "LIBS;LABELS;WITH_X" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock veltrim_test_support)
  if(NOT ARG_PLATFORM)
    set(ARG_PLATFORM offscreen)
  endif()
  target_compile_definitions(${name}_tests PRIVATE VELTRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELTRIM_TEST_PLATFORM="${ARG_PLATFORM}")
  target_sources(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  # Qt's test library puts the build folder into every file's flags
  # (QT_TESTCASE_BUILDDIR, where QFINDTESTDATA looks): the source folder
  # instead keeps the flags of the build trees alike, so they share compiled
  # objects.
  set_target_properties(${name}_tests PROPERTIES QT_TESTCASE_BUILDDIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(ARG_OWN_DISPLAY)
    # The listing of the tests and every test run go through with-x.sh.
    set_target_properties(${name}_tests PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-x.sh;${ARG_WITH_X};--")
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  # The `unit_tests` target builds every executable of the unit tests, and
  # nothing else: what `ctest -L unit` runs.
  if("unit" IN_LIST ARG_LABELS)
    add_dependencies(unit_tests ${name}_tests)
  endif()
  if(ARG_SERIAL)
    # The discovered tests are only known when ctest reads the directory, so
    # a file read after the discovery's own marks them.
    set(serial ${CMAKE_CURRENT_BINARY_DIR}/${name}_serial.cmake)
    file(WRITE ${serial} "if(DEFINED ${name}_tests_TESTS)\n  set_tests_properties(\${${name}_tests_TESTS} PROPERTIES RUN_SERIAL TRUE)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${serial})
  endif()
endfunction()

# A folder whose sources do not exist yet still gives a target to link against.
function(veltrim_library_or_interface name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    veltrim_library(${name} LIBS ${ARG_LIBS})
  else()
    add_library(veltrim_${name} INTERFACE)
    target_include_directories(veltrim_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(veltrim_${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()
