# The whole game: the synthetic game's builder, its image checks, and the program that writes it.
target_sources(qv_test_support PRIVATE support/synthetic_game.cpp)
qv_test(test_whole_game test_whole_game.cpp TIMEOUT 60)
target_compile_definitions(test_whole_game PRIVATE QV_DISC_CRC=${QV_DISC_CRC}u)
# Writes the synthetic game into a folder, for scripts/demo and for anyone to play.
add_executable(qv_mkgame tools/qv_mkgame.cpp)
target_link_libraries(qv_mkgame PRIVATE qv_test_support)
target_compile_definitions(qv_mkgame PRIVATE QV_DISC_CRC=${QV_DISC_CRC}u)

# Runs of the real program on the synthetic game, and the readers of their dumps and sound. The
# runs that record their sound run one at a time under wine.
add_library(qv_game_run STATIC support/game_run.cpp)
target_link_libraries(qv_game_run PUBLIC qv_test_support)
target_compile_definitions(qv_game_run PRIVATE QV_EXE="$<TARGET_FILE:quillvane>")
add_dependencies(qv_game_run quillvane)
function(qv_game_test name)
  qv_test(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qv_game_run)
  target_compile_definitions(${name} PRIVATE QV_DISC_CRC=${QV_DISC_CRC}u)
endfunction()
qv_game_test(test_whole_game_run test_whole_game_run.cpp TIMEOUT 60 ALONE_UNDER_EMULATOR)
target_compile_definitions(test_whole_game_run PRIVATE QV_EXE="$<TARGET_FILE:quillvane>")
# The hard cut and the end of the stream: a run of 7 s and one of 10 s.
qv_game_test(test_whole_game_end test_whole_game_end.cpp TIMEOUT 60 ALONE_UNDER_EMULATOR)
# Determinism: the test program plays the game in children of its own on the virtual clock.
qv_test(test_whole_game_replay test_whole_game_replay.cpp TIMEOUT 150)
target_compile_definitions(test_whole_game_replay PRIVATE QV_DISC_CRC=${QV_DISC_CRC}u
  QV_SELF="$<TARGET_FILE:test_whole_game_replay>")
# Scripted input, the pause and the HUD: three runs of 6 s.
qv_game_test(test_whole_game_play test_whole_game_play.cpp TIMEOUT 60 ALONE_UNDER_EMULATOR)
# The seeded sweep of corrupt game data: runs of the program side by side, each a few seconds.
qv_game_test(test_whole_game_sweep test_whole_game_sweep.cpp TIMEOUT 300)
target_compile_definitions(test_whole_game_sweep PRIVATE QV_EXE="$<TARGET_FILE:quillvane>")
