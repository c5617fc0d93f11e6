# The audio manager, made first at start-up, and its settings.
qb_target_link(app DEPENDS audio)
