list(APPEND QV_GUEST_SOURCES
  movie/stream.cpp
  movie/stream_reader.cpp
)
