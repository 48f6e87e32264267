# The library's layers, lowest first.  Each layer is a static library that
# links only the layer below it, and compiles against an include tree made in
# the build directory that holds the headers of its own layer and the layers
# below, nothing above: an upward #include does not find its header and the
# build stops.  The headers stay where they are (include/korvex, one folder);
# the trees are links to them.
#
#   platform  src/platform: SQLite, libpq, ICU and POSIX
#   runtime   gslu, sgslu, core, lxi: context, memory, strings, files, threads
#   model     gsles, gsla, gslsb, gslsf (not gslsfcf_*): entries, schema,
#             normalization, filters, access directives
#   store     gsld, gsldl, store_layout.h, store_pack.h, store_value_scan.h:
#             the store's tables, ids, packed entries and value scans, store
#             connection, searches, entry assembly, LDIF lines
#   startup   gslsfcf_*: loading the configuration, schema and access rules
#
# The programs (src/s0gsl, src/tools/store) sit above all of them and see
# every header.  This file is the one place that says which file is in which
# layer; a source folder or public header it does not place stops the
# configuration.
set(KORVEX_LAYERS platform runtime model store startup)

# Which layer a public header (a name in include/korvex) and a source module
# folder (under src/) belong to: LAYER=REGEX, the first match wins.
set(KORVEX_HEADER_LAYERS
  "platform=^(dbrecords|os_[a-z]+)\\.h$"
  "runtime=^(gslu|sgslu|lht|sltsps|lxi|status)"
  "startup=^gslsfcf"
  "model=^(gsles|gsla|gslsb|gslsf)"
  "store=^(gsld|store_layout|store_pack|store_value_scan)")
set(KORVEX_FOLDER_LAYERS
  "platform=^platform$"
  "runtime=^(gsl/gslu|gsl/sgslu|core|lxi)$"
  "model=^gsl/(gsles|gsla|gslsb|gslsf)$"
  "store=^gsl/(gsld|gsldl)$")

function(korvex_layer_of rules key what out)
  foreach(_rule ${${rules}})
    string(FIND "${_rule}" "=" _eq)
    string(SUBSTRING "${_rule}" 0 ${_eq} _layer)
    math(EXPR _eq "${_eq} + 1")
    string(SUBSTRING "${_rule}" ${_eq} -1 _regex)
    if(key MATCHES "${_regex}")
      set(${out} ${_layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${what}: no layer for it in cmake/KorvexLayers.cmake")
endfunction()

set(KORVEX_LAYER_TREES ${CMAKE_BINARY_DIR}/layers)

# Collect every library source and private header folder, and the public
# headers, by layer.
file(GLOB_RECURSE _lib_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER _lib_sources EXCLUDE REGEX "/src/(s0gsl|tools)/")
foreach(_l ${KORVEX_LAYERS})
  set(_sources_${_l} "")
  set(_folders_${_l} "")
  set(_headers_${_l} "")
endforeach()
foreach(_src ${_lib_sources})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/src ${_src})
  get_filename_component(_folder ${_rel} DIRECTORY)
  get_filename_component(_name ${_rel} NAME)
  korvex_layer_of(KORVEX_FOLDER_LAYERS ${_folder} src/${_folder} _fl)
  list(APPEND _folders_${_fl} ${_folder})
  # The start-up loaders share gslsf's folder (and its private headers).
  set(_l ${_fl})
  if(_name MATCHES "^gslsfcf_")
    set(_l startup)
  endif()
  list(APPEND _sources_${_l} ${_src})
endforeach()
file(GLOB _public_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/korvex/*.h)
foreach(_h ${_public_headers})
  get_filename_component(_name ${_h} NAME)
  korvex_layer_of(KORVEX_HEADER_LAYERS ${_name} include/korvex/${_name} _l)
  list(APPEND _headers_${_l} ${_name})
endforeach()

# The include trees: <layer>/public/korvex/<header> and <layer>/private/<folder>
# for every layer at or below, as links into the source tree.
file(REMOVE_RECURSE ${KORVEX_LAYER_TREES})
set(_below "")
foreach(_l ${KORVEX_LAYERS})
  list(APPEND _below ${_l})
  foreach(_b ${_below})
    foreach(_name ${_headers_${_b}})
      file(MAKE_DIRECTORY ${KORVEX_LAYER_TREES}/${_l}/public/korvex)
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/include/korvex/${_name}
           ${KORVEX_LAYER_TREES}/${_l}/public/korvex/${_name} SYMBOLIC)
    endforeach()
    list(REMOVE_DUPLICATES _folders_${_b})
    foreach(_folder ${_folders_${_b}})
      get_filename_component(_parent ${KORVEX_LAYER_TREES}/${_l}/private/${_folder} DIRECTORY)
      file(MAKE_DIRECTORY ${_parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${_folder}
           ${KORVEX_LAYER_TREES}/${_l}/private/${_folder} SYMBOLIC)
    endforeach()
  endforeach()
  file(MAKE_DIRECTORY ${KORVEX_LAYER_TREES}/${_l}/public ${KORVEX_LAYER_TREES}/${_l}/private)
endforeach()

# One static library per layer, each linking the one below.
set(_lower "")
foreach(_l ${KORVEX_LAYERS})
  set(_t korvex_${_l})
  add_library(${_t} STATIC ${_sources_${_l}})
  set_target_properties(${_t} PROPERTIES OUTPUT_NAME korvex_${_l})
  target_include_directories(${_t} PRIVATE ${KORVEX_LAYER_TREES}/${_l}/public
                                           ${KORVEX_LAYER_TREES}/${_l}/private)
  target_compile_definitions(${_t} PRIVATE
    KORVEX_DATA_RELDIR="${KORVEX_DATA_SUBDIR}"
    KORVEX_VERSION="${PROJECT_VERSION}")
  if(_lower)
    target_link_libraries(${_t} PUBLIC korvex_${_lower})
  endif()
  set(_lower ${_l})
endforeach()
# libpq is not linked: the PostgreSQL driver loads it on its first logon
# (src/platform/pq_loader.h), so that a SQLite store never maps it.
target_link_libraries(korvex_platform PUBLIC Threads::Threads
                      PRIVATE PkgConfig::SQLITE3 PkgConfig::ICU ${CMAKE_DL_LIBS})
target_include_directories(korvex_platform PRIVATE ${PostgreSQL_INCLUDE_DIRS})

# libkorvex as the programs, tests and benchmarks see it: every layer, every
# public header.
add_library(korvex INTERFACE)
target_include_directories(korvex INTERFACE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(korvex INTERFACE korvex_startup)

# Every public header compiles alone, with nothing on the include path but its
# own layer's public tree: one generated source per header (included twice, so
# the guard is tried too), built with the library.
foreach(_l ${KORVEX_LAYERS})
  set(_check_sources "")
  foreach(_name ${_headers_${_l}})
    string(REPLACE "." "_" _stem ${_name})
    set(_file ${CMAKE_BINARY_DIR}/header_check/${_l}/${_stem}.cpp)
    file(CONFIGURE OUTPUT ${_file} CONTENT
         "// Generated: ${_name} compiles on its own.\n#include \"korvex/${_name}\"\n#include \"korvex/${_name}\"\n")
    list(APPEND _check_sources ${_file})
  endforeach()
  if(_check_sources)
    add_library(korvex_header_check_${_l} OBJECT ${_check_sources})
    target_include_directories(korvex_header_check_${_l} PRIVATE ${KORVEX_LAYER_TREES}/${_l}/public)
  endif()
endforeach()

# For the layering test: one public header of each layer.
foreach(_l ${KORVEX_LAYERS})
  list(GET _headers_${_l} 0 KORVEX_FIRST_HEADER_${_l})
endforeach()
