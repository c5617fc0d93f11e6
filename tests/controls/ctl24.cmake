# The playback controls: positioner, date and time format, joysticks,
# sliders, bitmap button, position picker.
qb_add_test(controls_playback_tests
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CWidgetPositioner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLocalTimeFormat_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JoyMath_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CJoyBase_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SliderMath_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLabeledSlider_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CBmpButton_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CPosCtrl_test.cpp
  LIBS controls Qt6::Widgets Qt6::Test)

# A window with every control, for looking at them under Xvfb.
add_executable(controls_gallery ${CMAKE_CURRENT_LIST_DIR}/ControlsGallery.cpp)
target_link_libraries(controls_gallery PRIVATE controls Qt6::Widgets)
