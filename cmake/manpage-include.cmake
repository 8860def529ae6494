# Writes the help2man include file of the kelvara(1) page: a section with each
# subcommand's own --help (so the page says what the tool says), then the
# hand-written sections of STATIC (stack syntax, units, examples).
#
#   cmake -DKELVARA=<tool> -DSTATIC=<file.h2m> -DOUTPUT=<file.h2m> -P manpage-include.cmake

# Text as roff inside .nf/.fi: backslashes escaped, and a line that starts
# with a control character made plain.
function(kelvara_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${KELVARA}" --help OUTPUT_VARIABLE top RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${KELVARA} --help failed (${status})")
endif()
string(FIND "${top}" "Subcommands:\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${KELVARA} --help lists no subcommands")
endif()
string(SUBSTRING "${top}" ${at} -1 listing)
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(commands)
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([a-z][a-z0-9-]*)  ")
    list(APPEND commands ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no subcommands found in ${KELVARA} --help")
endif()

set(page "[SUBCOMMANDS]\nEach subcommand's own help (kelvara SUBCOMMAND --help):\n")
foreach(command IN LISTS commands)
  execute_process(COMMAND "${KELVARA}" ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${KELVARA} ${command} --help failed (${status})")
  endif()
  kelvara_roff("${help}" help)
  string(APPEND page ".SS \"kelvara ${command}\"\n.nf\n${help}\n.fi\n")
endforeach()
file(READ "${STATIC}" static)
file(WRITE "${OUTPUT}" "${page}\n${static}")
