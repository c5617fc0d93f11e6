# The sample recording that ./run.sh opens when given none: an ffmpeg test
# pattern with a running clock, written into a ".rec" image by the
# project's own writer. Made at build time; without ffmpeg there is none.
add_executable(make_sample_rec make_sample_rec.cpp)
target_link_libraries(make_sample_rec PRIVATE media)
target_compile_options(make_sample_rec PRIVATE -Wall -Wextra)

find_program(QB_FFMPEG_PROGRAM ffmpeg)
if(QB_FFMPEG_PROGRAM)
  set(QB_SAMPLE_RECORDING ${CMAKE_BINARY_DIR}/sample/sample.rec)
  add_custom_command(
    OUTPUT ${QB_SAMPLE_RECORDING}
    COMMAND make_sample_rec --ffmpeg ${QB_FFMPEG_PROGRAM} --seconds 20 --size 704x576
            --output ${QB_SAMPLE_RECORDING}
    DEPENDS make_sample_rec
    COMMENT "Making the sample recording"
    VERBATIM)
  add_custom_target(sample_recording ALL DEPENDS ${QB_SAMPLE_RECORDING})
endif()
