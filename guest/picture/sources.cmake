list(APPEND QV_GUEST_SOURCES
  picture/picture.cpp
)
