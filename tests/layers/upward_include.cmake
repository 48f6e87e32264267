# Run by ctest (cmake -P): a source of a lower layer that includes a header of
# a higher one must not compile with the lower layer's include flags, and the
# same source must compile with the higher layer's flags (so the failure is
# the missing header, not something else).
#
#   -DCXX=compiler -DWORK=scratch folder
#   -DLOWER=layer -DLOWER_INCLUDES=dir|dir...  (the lower target's include path)
#   -DUPPER=layer -DUPPER_INCLUDES=dir|dir...  -DHEADER=a public header of UPPER
string(REPLACE "|" ";" _lower_dirs "${LOWER_INCLUDES}")
string(REPLACE "|" ";" _upper_dirs "${UPPER_INCLUDES}")
file(MAKE_DIRECTORY ${WORK})
set(_src ${WORK}/${LOWER}_includes_${UPPER}.cpp)
file(WRITE ${_src} "#include \"korvex/${HEADER}\"\nint main() { return 0; }\n")

function(try_compile_with dirs out_rc out_text)
  set(_flags "")
  foreach(_d ${dirs})
    list(APPEND _flags "-I${_d}")
  endforeach()
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${_flags} ${_src}
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_VARIABLE _out)
  set(${out_rc} ${_rc} PARENT_SCOPE)
  set(${out_text} "${_err}${_out}" PARENT_SCOPE)
endfunction()

try_compile_with("${_upper_dirs}" _rc _text)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "korvex/${HEADER} does not compile even with the ${UPPER} layer's include path:\n${_text}")
endif()
try_compile_with("${_lower_dirs}" _rc _text)
if(_rc EQUAL 0)
  message(FATAL_ERROR "the ${LOWER} layer can include korvex/${HEADER} of the ${UPPER} layer above it")
endif()
if(NOT _text MATCHES "korvex/${HEADER}: No such file or directory|'korvex/${HEADER}' file not found")
  message(FATAL_ERROR "the ${LOWER} layer's include of korvex/${HEADER} failed, but not for want of the header:\n${_text}")
endif()
message(STATUS "${LOWER} cannot include korvex/${HEADER} of ${UPPER}: as it should be")
