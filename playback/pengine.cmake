# The receiver wrapper, the proxy with its command queue and worker, and the
# texts of the receiver's result codes.
target_sources(playback PRIVATE
  CPemoReceiver.cpp CPemoReceiverProxy.cpp RxCommands.cpp RxErrorText.cpp LoadFailure.cpp)

# The program loads the engine by absolute path from its own folder: keep a
# copy of libPemoReceiver.so beside the executables whenever playback builds.
if(TARGET PemoReceiver)
  add_custom_target(pemo_receiver_beside_program
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:PemoReceiver>
            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/$<TARGET_FILE_NAME:PemoReceiver>
    DEPENDS PemoReceiver
    COMMENT "Placing libPemoReceiver.so beside the program"
    VERBATIM)
  add_dependencies(playback pemo_receiver_beside_program)
endif()
