list(APPEND QV_GUEST_SOURCES
  movie/stream.cpp
  movie/stream_reader.cpp
  movie/stream_thread.cpp
  movie/video.cpp
  movie/video_overlay.cpp
  movie/sound.cpp
)
