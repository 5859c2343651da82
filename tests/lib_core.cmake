# The guest library core: kernel stubs and item helpers, small messages, file block IO,
# allocators and the standard library.
target_sources(qv_test_support PRIVATE support/lib_rig.cpp)

qv_test(test_lib_kernel test_lib_kernel.cpp TIMEOUT 20)
