list(APPEND QV_GUEST_SOURCES
  movie/video.cpp
  movie/video_overlay.cpp
)
