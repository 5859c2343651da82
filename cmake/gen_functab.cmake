# Generates the guest function table: every recompiled function defined in the guest sources
# (a line "void f_<hex>(GuestContext* c)" that opens a definition), sorted by guest address.
# A guest address defined twice stops the build. HEADER names a header that declares every one of
# them, for guest code and tests that call a function of their own area directly.
#   cmake -DOUT=functab.cpp -DHEADER=functions.h -DSOURCES=a.cpp|b.cpp -P gen_functab.cmake

string(REPLACE "|" ";" sources "${SOURCES}")
set(keys)
foreach(src IN LISTS sources)
  file(STRINGS ${src} lines REGEX "^void f_[0-9a-f]+\\(GuestContext\\* *[A-Za-z_]*\\) *({.*)?$")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^void f_([0-9a-f]+)\\(.*$" "\\1" hex "${line}")
    math(EXPR offset "0x${hex}")
    math(EXPR address "0x200000 + ${offset}" OUTPUT_FORMAT HEXADECIMAL)
    # A fixed-width decimal key sorts numerically as text.
    math(EXPR decimal "0x200000 + ${offset}")
    string(LENGTH "${decimal}" width)
    math(EXPR pad "12 - ${width}")
    string(REPEAT "0" ${pad} zeros)
    set(key "${zeros}${decimal}")
    if(DEFINED seen_${key})
      message(FATAL_ERROR "guest function f_${hex} is defined twice: ${seen_${key}} and ${src}")
    endif()
    set(seen_${key} ${src})
    set(name_${key} ${hex})
    set(addr_${key} ${address})
    list(APPEND keys ${key})
  endforeach()
endforeach()
list(SORT keys)
list(LENGTH keys count)

set(decls "")
set(rows "")
foreach(key IN LISTS keys)
  string(APPEND decls "void f_${name_${key}}(GuestContext* c);\n")
  string(APPEND rows "    {${addr_${key}}, f_${name_${key}}},\n")
endforeach()

set(text "// Generated from the recompiled functions in guest/; do not edit.\n")
string(APPEND text "#include \"guest/functab.h\"\n\n${decls}\n")
string(APPEND text "const FuncTabRow g_functab[] = {\n${rows}};\n\n")
string(APPEND text "const int g_nfunc = ${count};\n")

set(header "// Generated from the recompiled functions in guest/; do not edit.\n")
string(APPEND header "// Every recompiled function of the build.\n#pragma once\n\n")
string(APPEND header "#include \"guest/guest.h\"\n\n${decls}")

# Rewrite only on change, so that an unchanged table does not relink or recompile everything.
function(write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()
write_if_changed(${OUT} "${text}")
write_if_changed(${HEADER} "${header}")
