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
  game/cels.cpp
  game/action.cpp
  game/enemies.cpp
  game/guns.cpp
  game/targets.cpp
  game/hud_setup.cpp
  game/effects.cpp
)
