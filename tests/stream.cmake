# The stream reader: its ring, chunks, reads, segments, commands and thread.
target_sources(qv_test_support PRIVATE support/stream_file.cpp)
