# The stream reader: its ring, chunks, reads, segments, commands and thread.
target_sources(qv_test_support PRIVATE support/stream_file.cpp)
target_sources(qv_test_support PRIVATE support/stream_rig.cpp)
qv_test(test_stream_ring test_stream_ring.cpp TIMEOUT 20)
qv_test(test_stream_reader test_stream_reader.cpp TIMEOUT 30)
