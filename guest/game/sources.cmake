list(APPEND QV_GUEST_SOURCES
  game/main.cpp
  game/state.cpp
  game/input.cpp
  game/menu.cpp
  game/control.cpp
)
