# Locates CPython 3.12: the interpreter PYTHON names (environment, else cache),
# which must be CPython 3.12 or configuring fails; with none named, the pyenv
# install, or python3.12 on PATH. Defines the imported target Python312::Module
# (headers only, for extension modules) and Python312::Embed (headers and the
# shared library, for test programs that run an interpreter), and the
# variables Python312_EXECUTABLE, Python312_PREFIX, Python312_STDLIB (the
# standard library folder), Python312_LIBRARY and Python312_RUNTIME_LIBRARY
# (the shared library's own file, links resolved).

# The interpreter's implementation and version as "CPython 3.12" (empty when
# it does not run).
function(_python312_describe interpreter out)
  execute_process(COMMAND "${interpreter}" -c
                    "import platform, sys; print('%s %d.%d' % ((platform.python_implementation(),) + sys.version_info[:2]))"
                  OUTPUT_VARIABLE _what OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    set(_what "")
  endif()
  set(${out} "${_what}" PARENT_SCOPE)
endfunction()

# A named interpreter is used or refused, never passed over: the PYTHON
# environment variable, else the PYTHON cache entry. The environment variable
# is stored in the cache, so a later run without it keeps the same one.
set(PYTHON "" CACHE FILEPATH "CPython 3.12 interpreter (the PYTHON environment variable takes precedence)")
if(NOT "$ENV{PYTHON}" STREQUAL "")
  set(PYTHON "$ENV{PYTHON}" CACHE FILEPATH "CPython 3.12 interpreter (the PYTHON environment variable takes precedence)"
      FORCE)
endif()

set(Python312_EXECUTABLE "")
if(NOT PYTHON STREQUAL "")
  set(_named "${PYTHON}")
  if(NOT _named MATCHES "/")
    find_program(_on_path "${PYTHON}" NO_CACHE)  # a command name, looked up on PATH
    set(_named "${_on_path}")
  endif()
  set(_fix "Name a CPython 3.12 interpreter with PYTHON=/path/to/python3.12 (environment) or "
           "-DPYTHON=/path/to/python3.12, or search for one with -DPYTHON= and PYTHON unset.")
  if(NOT _named OR NOT EXISTS "${_named}" OR IS_DIRECTORY "${_named}")
    message(FATAL_ERROR "PYTHON names ${PYTHON}, which is not an existing file. " ${_fix})
  endif()
  _python312_describe("${_named}" _what)
  if(_what STREQUAL "")
    message(FATAL_ERROR "PYTHON names ${PYTHON}, which does not run as a Python interpreter. " ${_fix})
  elseif(NOT _what STREQUAL "CPython 3.12")
    message(FATAL_ERROR "PYTHON names ${PYTHON}, which is ${_what}, not CPython 3.12. " ${_fix})
  endif()
  set(Python312_EXECUTABLE "${_named}")
else()
  # Nothing named: the pyenv install, then python3.12 on PATH.
  find_program(_py312_on_path python3.12 NO_CACHE)
  foreach(_py IN ITEMS "/root/.pyenv/versions/3.12.1/bin/python3.12" "${_py312_on_path}")
    if(_py AND EXISTS "${_py}")
      _python312_describe("${_py}" _what)
      if(_what STREQUAL "CPython 3.12")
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
# For scripts that read the cache (scripts/build.sh names it when it is done).
set(Python312_INTERPRETER "${Python312_EXECUTABLE}" CACHE INTERNAL "The CPython 3.12 the build uses")

add_library(Python312::Module INTERFACE IMPORTED)
target_include_directories(Python312::Module INTERFACE "${Python312_INCLUDE_DIR}")

add_library(Python312::Embed INTERFACE IMPORTED)
target_include_directories(Python312::Embed INTERFACE "${Python312_INCLUDE_DIR}")
target_link_libraries(Python312::Embed INTERFACE "${Python312_LIBRARY}")
target_link_options(Python312::Embed INTERFACE "-Wl,-rpath,${_libdir}")
