list(APPEND QV_GUEST_SOURCES
  game/cels.cpp
  game/action.cpp
  game/enemies.cpp
  game/guns.cpp
  game/targets.cpp
  game/hud_setup.cpp
)
