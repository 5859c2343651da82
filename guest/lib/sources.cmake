list(APPEND QV_GUEST_SOURCES
  lib/crt.cpp
)
