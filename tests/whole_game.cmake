# The whole game: the synthetic game's builder, its image checks, and the program that writes it.
target_sources(qv_test_support PRIVATE support/synthetic_game.cpp)
qv_test(test_whole_game test_whole_game.cpp TIMEOUT 60)
target_compile_definitions(test_whole_game PRIVATE QV_DISC_CRC=${QV_DISC_CRC}u)
