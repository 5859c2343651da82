list(APPEND QV_GUEST_SOURCES
  game/main.cpp
  game/state.cpp
  game/input.cpp
  game/menu.cpp
  game/control.cpp
  game/script.cpp
  game/points.cpp
  game/branches.cpp
  game/script_ops.cpp
)
