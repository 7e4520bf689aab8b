# The VST3 test plug-in (support/vst3): one source, several bundles. Each is a folder
# <name>.vst3/Contents/<architecture>-linux/<name>.so next to the test binaries (found by
# tests through support/vst3/TestVst3Plugin.h); the main one lists one class per behaviour,
# the others break the module contract in one way each.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(HOSTRIG_TEST_VST3_ARCHITECTURE i686-linux)
else()
  set(HOSTRIG_TEST_VST3_ARCHITECTURE x86_64-linux)
endif()
function(hostrig_add_test_vst3 target name)
  add_library(${target} MODULE support/vst3/TestVst3Plugin.cpp support/vst3/TestVst3InterfaceIds.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE ${ARGN})
  # The SDK's interface ids stay inside the bundle: a host defines the same symbols.
  target_compile_options(${target} PRIVATE -fvisibility=hidden)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  target_link_libraries(${target} PRIVATE vst3sdk Threads::Threads PkgConfig::HOSTRIG_X11)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name}
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}.vst3/Contents/${HOSTRIG_TEST_VST3_ARCHITECTURE})
endfunction()
hostrig_add_test_vst3(hostrig_test_vst3_plugin TestVst3Plugin)
hostrig_add_test_vst3(hostrig_test_vst3_entry_fails TestVst3EntryFails TEST_VST3_ENTRY_FAILS)
hostrig_add_test_vst3(hostrig_test_vst3_null_factory TestVst3NullFactory TEST_VST3_NULL_FACTORY)
hostrig_add_test_vst3(hostrig_test_vst3_no_entry TestVst3NoEntry TEST_VST3_NO_ENTRY)
set(HOSTRIG_TEST_VST3_PLUGINS hostrig_test_vst3_plugin hostrig_test_vst3_entry_fails hostrig_test_vst3_null_factory
    hostrig_test_vst3_no_entry)
