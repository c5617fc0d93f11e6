# The tree-list control: rows and cells in a model, a delegate that paints
# runs of cells, the header menu, sort state and saved layout.
target_sources(controls PRIVATE
  TreeListCells.cpp CTreeListModel.cpp CTreeList.cpp)
