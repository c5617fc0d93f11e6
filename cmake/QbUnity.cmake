# Sources that compile alone in the batched build (QB_UNITY): each defines a
# file-local helper or constant under a name another source of its target
# also uses, which would clash once the two are compiled as one.
set(QB_UNITY_ALONE
    app/CDlgLoopFiles.cpp
    app/CLoopBrowserModel.cpp
    app/CResourceTreeModel.cpp
    app/CTagViewDlg.cpp
    app/DisplayConfigDialogs.cpp
    app/EvidenceCommands.cpp
    app/MainFrameDvdExport.cpp
    db/CDBRecord.cpp
    export/DVDSimpleWriterIfo.cpp
    export/ui/CExportAnalogOutDlg.cpp
    media/CMatroskaSource.cpp
    media/CMkvRecordingWriter.cpp
    media/CMpgCircularBuffer.cpp
    receiver/RcvAvSource.cpp
    receiver/RcvDecoder.cpp
    tests/app/LoadFailureEngine_test.cpp
    tests/app/RecordingPagesWidgets_test.cpp
    tests/audio/AudioNetworkMix_test.cpp
    tests/audit/XAuditTrail_test.cpp
    tests/audit/XParser_test.cpp
    tests/media/CRtcpSchedule_test.cpp
    tests/playback/MotionConfigDlg_test.cpp
    tests/playback/PlayerWndOsd_test.cpp
    tests/receiver/RcvLiveStream_test.cpp
    tests/receiver/RcvMotionPlayback_test.cpp
    tests/receiver/RcvOptionFlags_test.cpp
    tests/receiver/RcvPresenter_test.cpp
    tests/receiver/RcvRecordingSet_test.cpp
    tests/storage/CChainMgr2_test.cpp
    tests/storage/CExtractionScheduler_test.cpp
    tests/storage/CMetaFileSystem2Check_test.cpp
    tests/storage/CMetaFileSystem2Fragments_test.cpp
    tests/storage/CMetaFileSystem2Lookups_test.cpp
    tests/storage/CMotionMgr_test.cpp
    tests/storage/COpenFileDataSet_test.cpp
)

# The telemetry drivers and their tests each keep their frame tables and
# helpers under the same few names (kFrames, Frame, Move...), overloads of
# one another once merged: they compile file by file.
set(QB_UNITY_OFF_TARGETS telemetry telemetry_tests)

# Marks them in the folder that compiles each (a source's properties belong
# to the folder whose target lists it).
function(qb_unity_alone)
  foreach(source IN LISTS QB_UNITY_ALONE)
    cmake_path(GET source PARENT_PATH dir)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${source} AND IS_DIRECTORY ${CMAKE_BINARY_DIR}/${dir})
      set_source_files_properties(${CMAKE_SOURCE_DIR}/${source} DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  foreach(target IN LISTS QB_UNITY_OFF_TARGETS)
    if(TARGET ${target})
      set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
    endif()
  endforeach()
endfunction()
