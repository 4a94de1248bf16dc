# Formats known by name and content whose readers are still to come
# (PostScript, PDF, the view's own vector and layer files). No library.
marvolin_format()
