# The event script: the runner and segment selection, the operations.
target_sources(qv_test_support PRIVATE support/event_script.cpp)
qv_test(test_script test_script.cpp TIMEOUT 20)
qv_test(test_script_ops test_script_ops.cpp TIMEOUT 20)
