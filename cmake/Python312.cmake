# Locates CPython 3.12: the PYTHON setting (cache or environment), the pyenv
# install, or python3.12 on PATH. Defines the imported target Python312::Module
# (headers only, for extension modules) and Python312::Embed (headers and the
# shared library, for test programs that run an interpreter), and the
# variables Python312_EXECUTABLE, Python312_PREFIX, Python312_STDLIB (the
# standard library folder), Python312_LIBRARY and Python312_RUNTIME_LIBRARY
# (the shared library's own file, links resolved).

set(PYTHON "$ENV{PYTHON}" CACHE FILEPATH "CPython 3.12 interpreter")
set(_candidates "${PYTHON}" "/root/.pyenv/versions/3.12.1/bin/python3.12")
find_program(_py312_on_path python3.12)
list(APPEND _candidates "${_py312_on_path}")

set(Python312_EXECUTABLE "")
foreach(_py IN LISTS _candidates)
  if(_py AND EXISTS "${_py}")
    execute_process(COMMAND "${_py}" -c "import sys; print('%d.%d' % sys.version_info[:2])"
                    OUTPUT_VARIABLE _ver OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    if(_rc EQUAL 0 AND _ver STREQUAL "3.12")
      set(Python312_EXECUTABLE "${_py}")
      break()
    endif()
  endif()
endforeach()

if(NOT Python312_EXECUTABLE)
  message(FATAL_ERROR
    "CPython 3.12 was not found. Install it (with its headers and shared library) "
    "or name its interpreter with -DPYTHON=/path/to/python3.12 or the PYTHON environment variable.")
endif()

execute_process(COMMAND "${Python312_EXECUTABLE}" -c
  "import sysconfig as s, sys; print(s.get_paths()['include']); print(s.get_config_var('EXT_SUFFIX')); print(s.get_config_var('LIBDIR')); print(s.get_config_var('LDLIBRARY')); print(sys.base_prefix); print(s.get_paths()['stdlib'])"
  OUTPUT_VARIABLE _info OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" _info "${_info}")
list(GET _info 0 Python312_INCLUDE_DIR)
list(GET _info 1 Python312_EXT_SUFFIX)
list(GET _info 2 _libdir)
list(GET _info 3 _ldlib)
list(GET _info 4 Python312_PREFIX)
list(GET _info 5 Python312_STDLIB)
set(Python312_LIBRARY "${_libdir}/${_ldlib}")
# The library file itself, not the link the linker uses.
get_filename_component(Python312_RUNTIME_LIBRARY "${Python312_LIBRARY}" REALPATH)

if(NOT EXISTS "${Python312_INCLUDE_DIR}/Python.h")
  message(FATAL_ERROR "CPython 3.12 at ${Python312_EXECUTABLE} has no headers (${Python312_INCLUDE_DIR}/Python.h).")
endif()
if(NOT EXISTS "${Python312_LIBRARY}")
  message(FATAL_ERROR "CPython 3.12 at ${Python312_EXECUTABLE} has no shared library (${Python312_LIBRARY}).")
endif()
message(STATUS "CPython 3.12: ${Python312_EXECUTABLE}")

add_library(Python312::Module INTERFACE IMPORTED)
target_include_directories(Python312::Module INTERFACE "${Python312_INCLUDE_DIR}")

add_library(Python312::Embed INTERFACE IMPORTED)
target_include_directories(Python312::Embed INTERFACE "${Python312_INCLUDE_DIR}")
target_link_libraries(Python312::Embed INTERFACE "${Python312_LIBRARY}")
target_link_options(Python312::Embed INTERFACE "-Wl,-rpath,${_libdir}")
