# Run by ctest (cmake -P): the platform knows no table, index or column of
# the store.  Every name store_layout.h gives (the text of each kStore...
# constant that is an identifier; a catalog prefix such as "ct_" as the start
# of a word) must not appear, in any case, in a source or header of
# src/platform.  The dialect translation is generic; what is the store's
# shape belongs to the store layer.
#
#   -DLAYOUT=include/korvex/store_layout.h  -DPLATFORM=src/platform
file(STRINGS ${LAYOUT} _lines REGEX "^constexpr char kStore[A-Za-z]*\\[\\] = \"")
set(_names "")
foreach(_line ${_lines})
  if(_line MATCHES "= \"([a-z_.]+)\";")
    string(REGEX REPLACE "^[a-z]+\\." "" _name "${CMAKE_MATCH_1}")  # system.vmq_instance
    list(APPEND _names ${_name})
  endif()
endforeach()
list(LENGTH _names _count)
if(_count LESS 10)
  message(FATAL_ERROR "found only ${_count} names in ${LAYOUT}: the pattern no longer matches it")
endif()

file(GLOB _files ${PLATFORM}/*.cpp ${PLATFORM}/*.h)
set(_found "")
foreach(_file ${_files})
  file(READ ${_file} _text)
  string(TOLOWER "${_text}" _text)
  foreach(_name ${_names})
    if(_name MATCHES "_$")
      set(_pattern "(^|[^a-z0-9_])${_name}[a-z0-9]")
    else()
      set(_pattern "(^|[^a-z0-9_])${_name}([^a-z0-9_]|$)")
    endif()
    if(_text MATCHES "${_pattern}")
      get_filename_component(_short ${_file} NAME)
      list(APPEND _found "${_short}: ${_name}")
    endif()
  endforeach()
endforeach()
if(_found)
  string(REPLACE ";" "\n  " _found "${_found}")
  message(FATAL_ERROR "src/platform names the store's layout:\n  ${_found}")
endif()
message(STATUS "src/platform names none of the ${_count} names of the store's layout")
