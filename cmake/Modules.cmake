# Helpers shared by every folder: extension modules in the package tree,
# GoogleTest programs and Python unittest suites, all registered with CTest.

set(PACKAGE_TREE "${CMAKE_BINARY_DIR}/python" CACHE INTERNAL "importable package tree")
file(MAKE_DIRECTORY "${PACKAGE_TREE}")

# add_python_extension(<target> PACKAGE <pkg> MODULE <name> SOURCES ... [LIBS ...])
# Builds <pkg>.<name> into the package tree with the interpreter's suffix.
function(add_python_extension target)
  cmake_parse_arguments(ARG "" "PACKAGE;MODULE" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_MODULE)
    set(ARG_MODULE ${target})
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE Python312::Module kit ${ARG_LIBS})
  set(outdir "${PACKAGE_TREE}")
  if(ARG_PACKAGE)
    string(REPLACE "." "/" pkgdir "${ARG_PACKAGE}")
    set(outdir "${PACKAGE_TREE}/${pkgdir}")
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${ARG_MODULE}" SUFFIX "${Python312_EXT_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY "${outdir}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_dependencies(${target} python_tree)
  # Every extension module, the test modules included: the sanitizer build's target.
  if(NOT TARGET python_modules)
    add_custom_target(python_modules)
  endif()
  add_dependencies(python_modules ${target})
  # The module with everything it loads: see add_runtime_dependencies.
  add_custom_target(${target}_runtime)
  add_dependencies(${target}_runtime ${target})
endfunction()

# add_runtime_dependencies(<target> <module>...)
# <target> imports or binds the extension modules <module>... when it loads or
# runs. Building <target> does not need them, so they are not its build
# dependencies (a change to a header they share would otherwise rebuild them
# all with it): they hang on <target>_runtime for a module, and on <target>
# itself for a test program. <module>_runtime builds a module together with
# everything it loads, transitively.
function(add_runtime_dependencies target)
  list(TRANSFORM ARGN APPEND _runtime OUTPUT_VARIABLE deps)
  if(TARGET ${target}_runtime)
    add_dependencies(${target}_runtime ${deps})
  else()
    add_dependencies(${target} ${deps})
  endif()
endfunction()

# add_gtest(<target> SOURCES ... [LIBS ...] [PYTHON])
# A GoogleTest program whose cases CTest lists one by one. With PYTHON it runs
# an embedded CPython 3.12 (started before the first test) and sees the
# package tree on its path.
function(add_gtest target)
  cmake_parse_arguments(ARG "PYTHON" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock kit ${ARG_LIBS})
  if(ARG_PYTHON)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/python_main.cpp")
    target_link_libraries(${target} PRIVATE Python312::Embed)
    add_dependencies(${target} python_tree)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${target}."
    PROPERTIES ENVIRONMENT "PYTHONPATH=${PACKAGE_TREE};PYTHONHOME=${Python312_PREFIX}")
endfunction()

# add_python_tests(<dir> [INTERPRETERS <python>...] [PREFIX <name>] [SEPARATE_ONLY])
# Registers every test method of the unittest files test_*.py in <dir>, one
# CTest test each, under each interpreter (CPython 3.12 by default). Files that
# set OPTIMIZED_TOO = True also run under "python3.12 -O". Unless
# SEPARATE_ONLY is given, one more test, py.<prefix>.__folder__, runs all the
# folder's suites in one process under the first interpreter. Tests are
# found when CTest starts, so new files need no new CMake run.
function(add_python_tests dir)
  cmake_parse_arguments(ARG "SEPARATE_ONLY" "PREFIX" "INTERPRETERS" ${ARGN})
  get_filename_component(dir "${dir}" ABSOLUTE)
  if(NOT ARG_INTERPRETERS)
    set(ARG_INTERPRETERS "${Python312_EXECUTABLE}")
  endif()
  if(NOT ARG_PREFIX)
    file(RELATIVE_PATH ARG_PREFIX "${PROJECT_SOURCE_DIR}/tests" "${dir}")
    string(REPLACE "/" "." ARG_PREFIX "${ARG_PREFIX}")
  endif()
  string(MAKE_C_IDENTIFIER "${ARG_PREFIX}" id)
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/pytests_${id}_tests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/pytests_${id}_include.cmake")
  string(REPLACE ";" "|" interpreters "${ARG_INTERPRETERS}")
  set(folder_run "--folder-run")
  if(ARG_SEPARATE_ONLY)
    set(folder_run "")
  endif()
  file(WRITE "${include_file}"
    "execute_process(COMMAND \"${Python312_EXECUTABLE}\" \"${PROJECT_SOURCE_DIR}/scripts/discover_pytests.py\"\n"
    "  --dir \"${dir}\" --prefix \"${ARG_PREFIX}\" --interpreters \"${interpreters}\"\n"
    "  --optimized-python \"${Python312_EXECUTABLE}\"\n"
    "  --pythonpath \"${PACKAGE_TREE}:${PROJECT_SOURCE_DIR}/tests/support\"\n"
    "  --output \"${generated}\" ${folder_run} RESULT_VARIABLE rc)\n"
    "if(NOT rc EQUAL 0)\n  message(FATAL_ERROR \"finding the Python tests of ${dir} failed\")\nendif()\n"
    "include(\"${generated}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# add_child_folders(): adds every direct subfolder that has a CMakeLists.txt,
# in name order, so each module folder owns its own build rules.
function(add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
