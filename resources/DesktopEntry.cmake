# Run at installation (install(CODE) in CMakeLists.txt): writes the menu entry with the
# launcher's full installed path, so that the entry works in the session it was installed
# in, also where the launcher's folder (~/.local/bin, say) is not yet on the PATH.
#
# Expects KWEL_ENTRY_IN (the entry's template), KWEL_ENTRY_OUT (where to write it),
# KWEL_ENTRY_BINDIR and KWEL_ENTRY_DATADIR (the install folders, relative to the prefix or
# absolute); CMAKE_INSTALL_PREFIX is the prefix of this installation.

foreach(dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${KWEL_ENTRY_${dir}}")
    set(_${dir} "${KWEL_ENTRY_${dir}}")
  else()
    set(_${dir} "${CMAKE_INSTALL_PREFIX}/${KWEL_ENTRY_${dir}}")
  endif()
endforeach()
set(_launcher "${_BINDIR}/kwel")

# The Exec value: the path as one argument, in double quotes with ", `, $ and \ escaped
# when it holds more than plain characters; then, as in every value of an entry, each \
# written \\ and each % written %%.
set(_exec "${_launcher}")
if(NOT _exec MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" _exec "${_exec}")
  set(_exec "\"${_exec}\"")
endif()
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "%" "%%" KWEL_ENTRY_EXEC "${_exec}")
# TryExec is a plain string: \ written \\.
string(REPLACE "\\" "\\\\" KWEL_ENTRY_TRYEXEC "${_launcher}")

configure_file("${KWEL_ENTRY_IN}" "${KWEL_ENTRY_OUT}" @ONLY)
file(INSTALL DESTINATION "${_DATADIR}/applications" TYPE FILE FILES "${KWEL_ENTRY_OUT}")
