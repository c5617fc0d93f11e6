// The test programs' precompiled header is made for this target (tests/CMakeLists.txt).
