# TclParameter name value Title of it
#TclParameter	x 1 X
puts "$name $x"
