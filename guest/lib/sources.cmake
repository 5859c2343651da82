list(APPEND QV_GUEST_SOURCES
  lib/crt.cpp
  lib/display.cpp
  lib/folios.cpp
  lib/eventclient.cpp
  lib/trig.cpp
)
