# The password dialog of protected recordings and the questions of the
# display frame's password loop.
target_sources(app PRIVATE CPasswordDlg.cpp)
