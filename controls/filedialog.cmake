# The program's locked-down open and save dialog.
target_sources(controls PRIVATE CFileDialog.cpp)
