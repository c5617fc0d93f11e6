# The engine's core: the receiver object, displays, connections with their
# threads, clock, presenter and callback gates.
target_sources(receiver PRIVATE
  CRcvReceiver.cpp CRcvDisplay.cpp RcvDisplayJobs.cpp CRcvConnection.cpp RcvPlayState.cpp RcvDecodeLoop.cpp RcvPresenter.cpp RcvClock.cpp RcvClockDomain.cpp RcvConvert.cpp RcvSinkFrame.cpp
  RcvDecoderFactory.cpp RcvLogForwarder.cpp)
set_target_properties(receiver PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# The C entry points, apart from the core so that only the shared library
# exports them; tests that drive the engine in-process link the objects.
add_library(receiver_entries OBJECT RcvEntryPoints.cpp RcvEntryInfo.cpp)
target_link_libraries(receiver_entries PUBLIC receiver)
target_compile_options(receiver_entries PRIVATE -Wall -Wextra)
set_target_properties(receiver_entries PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# libPemoReceiver.so: the entry points over a private copy of the project's
# libraries (their process-wide state included), exporting PemoRcv* only and
# staying mapped after dlclose, since frames a sink still holds are released
# through it.
add_library(PemoReceiver SHARED $<TARGET_OBJECTS:receiver_entries>)
target_link_libraries(PemoReceiver PRIVATE receiver)
set_target_properties(PemoReceiver PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/PemoReceiver.map)
target_link_options(PemoReceiver PRIVATE
  -Wl,--exclude-libs,ALL
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/PemoReceiver.map
  -Wl,-z,nodelete)
# clang leaves the sanitizer runtimes to the executable that loads a shared
# library, so only a build without them can refuse undefined symbols.
if(NOT (QB_SANITIZE OR QB_TSAN OR QB_FUZZ) OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_link_options(PemoReceiver PRIVATE -Wl,--no-undefined)
endif()
