# The guest library core: kernel stubs and item helpers, small messages, file block IO,
# allocators and the standard library.
target_sources(qv_test_support PRIVATE support/lib_rig.cpp)

qv_test(test_lib_kernel test_lib_kernel.cpp TIMEOUT 20)
qv_test(test_lib_messages test_lib_messages.cpp TIMEOUT 20)
qv_test(test_lib_fileio test_lib_fileio.cpp TIMEOUT 20)
qv_test(test_lib_alloc test_lib_alloc.cpp TIMEOUT 20)
qv_test(test_lib_stdio test_lib_stdio.cpp TIMEOUT 20)
qv_test(test_lib_contract test_lib_contract.cpp TIMEOUT 20)
qv_test(test_lib_integration test_lib_integration.cpp TIMEOUT 20)
