# The camera-control window of the live editions: built into the
# application, not offered in the file-player edition (no menu entry).
qb_target_link(app DEPENDS telemetry telemetry_ui)
