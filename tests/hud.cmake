# The HUD, targets and action tick: cel helpers and files, the set-up, targets, the tick with its
# enemies and guns, and the drawn frame.
target_sources(qv_test_support PRIVATE support/cel_file.cpp support/hud_rig.cpp)
qv_test(test_hud_cels test_hud_cels.cpp TIMEOUT 20)
qv_test(test_hud_setup test_hud_setup.cpp TIMEOUT 20)
qv_test(test_hud_targets test_hud_targets.cpp TIMEOUT 20)
qv_test(test_hud_action test_hud_action.cpp TIMEOUT 20)
qv_test(test_hud_frame test_hud_frame.cpp TIMEOUT 20)
