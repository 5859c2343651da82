# The support library's devices: display and VRAM helpers, folio openers and stubs, the pad
# client and the trigonometry.
target_sources(qv_test_support PRIVATE support/lib_devices_rig.cpp)
qv_test(test_lib_folios test_lib_folios.cpp TIMEOUT 20)
qv_test(test_lib_display test_lib_display.cpp TIMEOUT 20)
qv_test(test_lib_pad test_lib_pad.cpp TIMEOUT 20)
qv_test(test_lib_trig test_lib_trig.cpp TIMEOUT 20)
