# Checks an engine DLL as Windows will see it, from its PE headers (read with the tool chain's
# objdump): the image kind (PE32+ for x86-64, PE32 for i686), exactly the seven ZE_ entry points
# exported, and no DLL imported beyond the system's own KERNEL32 and msvcrt (the runtimes are
# linked in, so the file stands alone beside the program).
#   cmake -DOBJDUMP=... -DDLL=... -DMAGIC=PE32+|PE32 -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${DLL}")
endif()

string(REGEX MATCH "Magic[ \t]+[0-9a-f]+[ \t]+\\(([A-Z0-9+]+)\\)" magic_line "${headers}")
if(NOT CMAKE_MATCH_1 STREQUAL MAGIC)
  message(FATAL_ERROR "${DLL} is a '${CMAKE_MATCH_1}' image, not ${MAGIC}")
endif()

# The name table of the export directory: lines "\t[   n] NAME".
string(FIND "${headers}" "[Ordinal/Name Pointer] Table" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${headers}" ${start} -1 names_part)
string(FIND "${names_part}" "\n\n" end)
string(SUBSTRING "${names_part}" 0 ${end} names_part)
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_0-9@]+" named "${names_part}")
set(exports)
foreach(line IN LISTS named)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND exports ${name})
endforeach()
list(SORT exports)
set(expected ZE_Abort ZE_Banner ZE_Exec ZE_Name ZE_Path ZE_PrivVersion ZE_Version)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "${DLL} exports '${exports}', expected '${expected}'")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imported "${headers}")
foreach(line IN LISTS imported)
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(TOUPPER "${dll}" dll)
  if(NOT dll MATCHES "^(KERNEL32|MSVCRT)\\.DLL$")
    message(FATAL_ERROR "${DLL} imports ${dll}, which a bare Windows may not have")
  endif()
endforeach()
message(STATUS "${DLL}: ${MAGIC}, exports ${exports}, imports only the system's DLLs")
