# The game's start, control loop, GameState, player input and pause menu.
target_sources(qv_test_support PRIVATE support/game_rig.cpp)
qv_test(test_game_state test_game_state.cpp)
qv_test(test_game_input test_game_input.cpp)
qv_test(test_game_menu test_game_menu.cpp TIMEOUT 20)
qv_test(test_game_control test_game_control.cpp TIMEOUT 20)
