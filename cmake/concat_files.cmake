# cmake -DOUTPUT=<file> "-DINPUTS=<file>|<file>|..." -P concat_files.cmake
# Writes the inputs one after another, byte for byte, to OUTPUT, which is replaced in one step.
string(REPLACE "|" ";" _inputs "${INPUTS}")
set(_partial "${OUTPUT}.part")
file(WRITE "${_partial}" "")
foreach(_input IN LISTS _inputs)
  file(READ "${_input}" _text)
  file(APPEND "${_partial}" "${_text}")
endforeach()
file(RENAME "${_partial}" "${OUTPUT}")
