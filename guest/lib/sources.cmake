list(APPEND QV_GUEST_SOURCES
  lib/crt.cpp
  lib/stubs.cpp
  lib/message.cpp
  lib/fileio.cpp
  lib/alloc.cpp
  lib/items.cpp
  lib/stdio.cpp
  lib/display.cpp
  lib/folios.cpp
  lib/eventclient.cpp
  lib/trig.cpp
)
