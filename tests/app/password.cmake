# The password dialog and its loop against a stand-in receiver, offscreen.
if(TARGET playback)
  qb_add_test(app_password_tests
    SOURCES QtTestApp.cpp CPasswordDlg_test.cpp
    LIBS app playback Qt6::Widgets Qt6::Test)
endif()
