# The sound player and the sound effects: start-up, commands, the half buffers and their
# timing, the channel voices, the effects, on the sound rig.
target_sources(qv_test_support PRIVATE support/sound_rig.cpp)
qv_test(test_sound_player test_sound_player.cpp TIMEOUT 60)
qv_test(test_sound_effects test_sound_effects.cpp TIMEOUT 60)
# The stream reader, the video player and the sound player playing a stream together.
qv_test(test_movie test_movie.cpp TIMEOUT 60)
# A headless run of the real program playing a movie with the test guest.
qv_test(test_movie_run test_movie_run.cpp TIMEOUT 60 ALONE_UNDER_EMULATOR)
add_dependencies(test_movie_run quillvane_testguest)
target_compile_definitions(test_movie_run PRIVATE QV_TESTGUEST="$<TARGET_FILE:quillvane_testguest>")
