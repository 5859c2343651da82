# The video player: its thread, commands, play loop, overlays and holds, on the video rig.
target_sources(qv_test_support PRIVATE support/video_env.cpp)
qv_test(test_video_player test_video_player.cpp TIMEOUT 60)
