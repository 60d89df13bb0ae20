#: [{"name": "a"}, {"name": "b", "ui": "dial", "type": "integer"}]
# TclParameter c 1 C title
puts $a
