#: [{"name": "a(1)"}, {"name": "::x"}, {"name": "a"}, {"name": "a"}]
# TclParameter a 2 Again
