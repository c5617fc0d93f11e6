# Playback controls: widget positioner, local date and time format,
# joysticks, labelled and time sliders, bitmap button, position picker.
target_sources(controls PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CWidgetPositioner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLocalTimeFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CCISBitmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JoyMath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CJoyBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CJoyEmu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CJoyEmu2D.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CHorzJoy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CJogCtrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SliderMath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLabeledSlider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTimeSlider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CBmpButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPosCtrl.cpp)
