list(APPEND QV_GUEST_SOURCES
  game/script.cpp
  game/points.cpp
  game/branches.cpp
  game/script_ops.cpp
)
