#: {"name": "Broken", "ui": [
# TclParameter p v Title
