# The resource views: the resource tree and the loop-file browser, with
# their models and the listing worker.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
set_target_properties(app PROPERTIES AUTOMOC ON)
target_sources(app PRIVATE
  CListingWorker.cpp FolderListing.cpp CResourceTreeModel.cpp CTreeView.cpp
  CLoopBrowserModel.cpp CDlgLoopFiles.cpp)
qb_target_link(app DEPENDS db storage EXTERNAL Qt6::Widgets)
