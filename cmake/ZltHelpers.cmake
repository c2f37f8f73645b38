include(GoogleTest)

set(ZLT_WARNINGS -Wall -Wextra)

# moc does not look again at a target when a globbed file is added to it, so a new header with Q_OBJECT would not
# be compiled on an incremental build. When the target's file list changes, its moc step is made to run again.
function(zlt_autogen_on_new_files target sources)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL "${sources}")
    file(WRITE ${list_file} "${sources}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# A sanitizer build's default options, linked into each executable.
function(zlt_link_sanitizer_defaults target)
  if(TARGET zlt_tsan_defaults)
    target_link_libraries(${target} PRIVATE zlt_tsan_defaults)
  endif()
endfunction()

# zlt_add_library(<name> DEPS <libs...>): one static library from every source file in the folder.
function(zlt_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB cpps CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A folder's main.cpp is its program's entry (zlt_add_program), not part of its library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER cpps EXCLUDE REGEX "/main\\.cpp$")
  if(NOT cpps)
    # A folder whose sources are not written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  zlt_autogen_on_new_files(${name} "${sources}")
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ZLT_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# zlt_add_tests(<label> DEPS <libs...>): one test executable for a folder's tests, every test labelled with the
# folder's name, run with an offscreen Qt platform and private data and configuration folders. SCREEN <file> gives
# the offscreen platform the screens of that configuration file instead of its default one.
function(zlt_add_tests label)
  cmake_parse_arguments(ARG "" "TIMEOUT;SCREEN" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  # A sanitizer build runs every test several times slower (the thread checker most); its limits grow with it, so
  # that only a test that hangs fails on time, as in a normal build.
  if(ZLT_TSAN)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 6")
  elseif(ZLT_ASAN)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set(platform "offscreen")
  if(ARG_SCREEN)
    set(platform "offscreen:configfile=${ARG_SCREEN}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    # A folder whose tests are not written yet.
    return()
  endif()
  set(exe tests_${label})
  add_executable(${exe} ${sources})
  zlt_autogen_on_new_files(${exe} "${sources}")
  target_compile_options(${exe} PRIVATE ${ZLT_WARNINGS})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} testsupport GTest::gtest GTest::gmock)
  zlt_link_sanitizer_defaults(${exe})
  target_compile_definitions(${exe} PRIVATE ZLT_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${exe}
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=${platform}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# zlt_add_program(<executable> DEPS <libs...>): the program whose entry is the folder's main.cpp.
function(zlt_add_program name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    return()
  endif()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_compile_options(${name} PRIVATE ${ZLT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  zlt_link_sanitizer_defaults(${name})
endfunction()
